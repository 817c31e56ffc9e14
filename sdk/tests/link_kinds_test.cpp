// The link kinds and the factory that picks one.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/globalcontrol/GlobalCtrl.h"
#include "base/protocol/CommandLink.h"
#include "base/protocol/LinkKinds.h"
#include "module/SessionLink.h"
#include "base/protocol/rtsp/RtspProtocolInstance.h"
#include "link_support.h"

using namespace linktest;

// ------------------------------------------------------------------ factory

TEST_F(LinkTest, LinkObjectOpensOnceAndFactoryChecksItsInput) {
    const __HEADER_COND head{LINK_MODE_TCP, 0x20C04};
    ICommandInterface* link = CreateCommandInstance(&head);
    ASSERT_NE(link, nullptr);
    __CONNECT_COND c = Cond(m_dev.port, 0x20C04);
    ASSERT_EQ(link->OpenConnection(&c).code(), 0u);
    EXPECT_EQ(link->OpenConnection(&c).code(), 12u);
    EXPECT_EQ(link->CloseConnection().code(), 0u);
    EXPECT_EQ(DestroyCommandInstance(link).code(), 0u);
    // An RTSP mode for a command that RTSP does not carry gives a private
    // link, which refuses the mode.
    const __HEADER_COND notRtsp{5, 0x111020};
    ICommandInterface* r = CreateCommandInstance(&notRtsp);
    ASSERT_NE(r, nullptr);
    __CONNECT_COND rc = Cond(m_dev.port, 0x111020);
    rc.dwLinkMode = 5;
    EXPECT_EQ(r->OpenConnection(&rc).code(), 17u);
    EXPECT_EQ(DestroyCommandInstance(r).code(), 0u);
    EXPECT_EQ(CreateCommandInstance(nullptr), nullptr);
    EXPECT_EQ(DestroyCommandInstance(nullptr).code(), 17u);
    // A failed open leaves no long link behind.
    __CONNECT_COND refused = Cond(1, 0x111020);  // nothing listens on port 1
    int id = 77;
    EXPECT_EQ(OpenCommandConnection(&refused, &Sink::Callback, nullptr, &id).code(), 7u);
    EXPECT_EQ(id, 77);
    EXPECT_EQ(GetLongLinkCount(), 0);
    EXPECT_EQ(OpenCommandConnection(nullptr, nullptr, nullptr, &id).code(), 17u);
}

// ------------------------------------------------------------------ registration

namespace {

// A link kind that talks to nothing: it counts what is done with it.
std::atomic<int> g_fakeMade{0};
std::atomic<int> g_fakeDestroyed{0};
std::atomic<int> g_fakeUnloads{0};

// Holds the opens of fake links while closed: a call caught half-way.
class OpenGate {
public:
    void Close() {
        std::lock_guard<std::mutex> g(m_lock);
        m_open = false;
    }
    void Open() {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_open = true;
        }
        m_cond.notify_all();
    }
    void Pass() {
        std::unique_lock<std::mutex> g(m_lock);
        ++m_waiting;
        m_cond.notify_all();
        m_cond.wait(g, [&] { return m_open; });
        --m_waiting;
    }
    bool WaitHeld(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> g(m_lock);
        return m_cond.wait_for(g, limit, [&] { return m_waiting > 0; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cond;
    bool m_open = true;
    int m_waiting = 0;
};
OpenGate g_openGate;
std::atomic<int> g_fakeClosed{0};

class FakeRtspLink final : public ICommandInterface {
public:
    Result OpenConnection(__CONNECT_COND* cond) override {
        g_openGate.Pass();
        m_mode = cond->dwLinkMode;
        return kOk;
    }
    Result SendHeaderWithRecv(uint32_t, __DATA_BUF*, __RECV_COND*) override { return kOk; }
    Result UpdateConnectPara(__CONNECT_COND*) override { return kOk; }
    Result SendHeaderWithoutRecv(uint32_t, __DATA_BUF*) override { return kOk; }
    Result SendContentWithRecv(__DATA_BUF*, __RECV_COND*) override { return kOk; }
    Result SendContentWithoutRecv(__DATA_BUF*, uint32_t) override { return kOk; }
    Result SetRecvDataCallBack(RECV_DATA_CALLBACK, void*) override { return kOk; }
    Result StopLinkInConnection() override { return kOk; }
    Result CloseConnection() override {
        ++g_fakeClosed;
        return kOk;
    }
    Result EnlargeBufferSize(uint32_t, uint32_t) override { return kOk; }
    Result NarrowBufferSize(uint32_t, uint32_t) override { return kOk; }
    Result AdjustRecvTimeOut(uint32_t) override { return kOk; }
    Result AbandonDataInSocketBuffer() override { return kOk; }
    Result CallBackContrl(int) override { return kOk; }
    Result EnableCallBack(int) override { return kOk; }
    uint32_t m_mode = 0;
};

ICommandInterface* MakeFake() {
    ++g_fakeMade;
    return new FakeRtspLink();
}
void DestroyFake(ICommandInterface* link) {
    ++g_fakeDestroyed;
    delete static_cast<FakeRtspLink*>(link);
}
int IsFake(const ICommandInterface* link) {
    return dynamic_cast<const FakeRtspLink*>(link) != nullptr ? 0 : -1;
}
void UnloadFake() {
    ++g_fakeUnloads;
}

}  // namespace

// The RTSP kind registers with the proxy registry; from then on the factory
// makes it for the stream commands in link modes 4 to 8, and the private
// kind for everything else.
TEST(LinkKinds, ARegisteredRtspKindServesTheRtspModesOfTheStreamCommands) {
    const __HEADER_COND rtsp{5, 0x30000};
    // The factory registers the built-in kinds it lacks.
    ICommandInterface* builtIn = CreateCommandInstance(&rtsp);
    ASSERT_NE(builtIn, nullptr);
    EXPECT_EQ(IdentifyRtspLink(builtIn), 0);
    EXPECT_EQ(DestroyCommandInstance(builtIn).code(), 0u);
    // Another kind registered in its place replaces it.
    ASSERT_EQ(IProtocolProxy::ICreateClassInstance(PROXY_RTSP, &MakeFake, &DestroyFake, &IsFake,
                                                   &UnloadFake),
              0);
    struct Case {
        uint32_t mode;
        uint32_t command;
        bool rtsp;
    } cases[] = {
        {4, 0x30000, true},   {5, 0x30001, true},  {6, 0x30002, true},  {7, 0x30003, true},
        {8, 0x30000, true},   {5, 0x30101, true},  {5, 0x30102, true},  {5, 0x30123, true},
        {5, 0x30124, true},   {5, 0x11610A, true}, {7, 0x130000, true}, {7, 0x130003, true},
        {3, 0x30000, false},  {0, 0x30000, false}, {5, 0x30004, false}, {5, 0x111020, false},
        {5, 0x130004, false}, {5, 0x20C04, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "mode " << c.mode << " command " << std::hex << c.command);
        const int made = g_fakeMade.load();
        const int destroyed = g_fakeDestroyed.load();
        const __HEADER_COND head{c.mode, c.command};
        ICommandInterface* link = CreateCommandInstance(&head);
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(IsFake(link) == 0, c.rtsp);
        EXPECT_EQ(DestroyCommandInstance(link).code(), 0u);
        EXPECT_EQ(g_fakeMade.load() - made, c.rtsp ? 1 : 0);
        EXPECT_EQ(g_fakeDestroyed.load() - destroyed, c.rtsp ? 1 : 0);
    }
    // A long link of the RTSP kind goes into the table like any other.
    __CONNECT_COND cond{};
    cond.dwLinkMode = 7;
    cond.dwCommand = 0x30000;
    int id = -1;
    ASSERT_EQ(OpenCommandConnection(&cond, &Sink::Callback, nullptr, &id).code(), 0u);
    EXPECT_EQ(GetLongLinkCount(), 1);
    EXPECT_EQ(GetLinkSocket(id), -1);  // no private socket behind it
    const int destroyed = g_fakeDestroyed.load();
    EXPECT_EQ(CloseCommandConnection(id).code(), 0u);
    EXPECT_EQ(g_fakeDestroyed.load() - destroyed, 1);
    // The final clean-up unloads it once.
    UnloadLinkKinds();
    EXPECT_EQ(g_fakeUnloads.load(), 1);
    // A kind is registered with all three functions or not at all: a
    // refused registration leaves the kind before it in place.
    EXPECT_EQ(IProtocolProxy::ICreateClassInstance(PROXY_RTSP, &MakeFake, nullptr, &IsFake), -1);
    EXPECT_EQ(
        IProtocolProxy::ICreateClassInstance(PROXY_TYPE_NUM, &MakeFake, &DestroyFake, &IsFake), -1);
    EXPECT_EQ(IProtocolProxy::ICreateClassInstance(PROXY_RTSP, &CreateRtspLink, nullptr,
                                                   &IdentifyRtspLink),
              -1);
    ICommandInterface* link = CreateCommandInstance(&rtsp);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(IsFake(link), 0);
    EXPECT_EQ(DestroyCommandInstance(link).code(), 0u);
    // The built-in kind registered again serves once more.
    ASSERT_EQ(IProtocolProxy::ICreateClassInstance(PROXY_RTSP, &CreateRtspLink, &DestroyRtspLink,
                                                   &IdentifyRtspLink, &UnloadRtspLinks),
              0);
    link = CreateCommandInstance(&rtsp);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(IdentifyRtspLink(link), 0);
    EXPECT_EQ(DestroyCommandInstance(link).code(), 0u);
}

// A stop that begins while a session's link is being opened: the open ends,
// and the link is closed instead of published (error 12). Without a stop
// the same open publishes its link.
TEST_F(LinkTest, AStopDuringASessionLinksOpenLeavesNoLinkPublished) {
    ASSERT_EQ(IProtocolProxy::ICreateClassInstance(PROXY_RTSP, &MakeFake, &DestroyFake, &IsFake),
              0);
    __CONNECT_COND cond{};
    cond.dwLinkMode = 5;
    cond.dwCommand = 0x30000;
    CSessionLink link;
    std::atomic<int32_t> stopping{0};
    g_openGate.Close();
    const int closed = g_fakeClosed.load();
    auto opened = std::async(std::launch::async, [&] {
        int id = -2;
        const uint32_t code = link.Open(&cond, nullptr, nullptr, &stopping, &id).code();
        return std::make_pair(code, id);
    });
    ASSERT_TRUE(g_openGate.WaitHeld(std::chrono::seconds(10)));
    // The stop: marked, then the published link retired (none yet).
    stopping.store(1);
    link.Close();
    g_openGate.Open();
    const auto [code, id] = opened.get();
    EXPECT_EQ(code, 12u);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(link.Load(), -1);
    EXPECT_EQ(GetLongLinkCount(), 0);
    EXPECT_EQ(g_fakeClosed.load() - closed, 1);

    stopping.store(0);
    int published = -1;
    ASSERT_EQ(link.Open(&cond, nullptr, nullptr, &stopping, &published).code(), 0u);
    EXPECT_GE(published, 0);
    EXPECT_EQ(link.Load(), published);
    link.Close();
    EXPECT_EQ(link.Load(), -1);
    EXPECT_EQ(GetLongLinkCount(), 0);
    ASSERT_EQ(IProtocolProxy::ICreateClassInstance(PROXY_RTSP, &CreateRtspLink, &DestroyRtspLink,
                                                   &IdentifyRtspLink, &UnloadRtspLinks),
              0);
}
