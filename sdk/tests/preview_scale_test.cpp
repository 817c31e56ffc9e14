// A full preview table: 512 previews of one device open, stream for a few
// seconds and stop cleanly; the 513th start fails with error 46.
#include <algorithm>
#include <array>
#include <atomic>

#include "base/protocol/CommandLink.h"
#include "module/preview/NetPreviewEngine.h"
#include "preview_support.h"
#include <testsupport/DeviceSimulator.h>

using namespace netsdk;

using namespace preview_test;

namespace {

constexpr int kPreviews = 512;

struct Counters {
    std::atomic<uint32_t> headers{0};
    std::atomic<uint64_t> bytes{0};
    std::atomic<bool> dataBeforeHeader{false};
};
std::array<Counters, kPreviews> g_counters;

void CALLBACK OnData(LONG handle, DWORD type, BYTE*, DWORD len, void* user) {
    auto* c = static_cast<Counters*>(user);
    (void)handle;
    if (type == DATATYPE_SYSTEM_HEADER) {
        c->headers.fetch_add(1);
    } else {
        if (c->headers.load() == 0) {
            c->dataBeforeHeader = true;
        }
        c->bytes.fetch_add(len);
    }
}

TEST(PreviewScale, FullTableStreamsAndStops) {
    orvo::testsupport::DeviceSimulator simulator;
    devsim::Simulator& sim = *simulator;
    ASSERT_TRUE(NET_DVR_Init());
    const devsim::Device d = sim.add_device(Json::object(
        {{"media", Json::object({{"rate", 4000}, {"chunk_min", 256}, {"chunk_max", 1024}})}}));
    const LONG user = Login("127.0.0.1", d.port);
    ASSERT_GE(user, 0) << NET_DVR_GetLastError();

    std::vector<LONG> handles;
    // Whatever ends the test (a failed assertion returns at once), the
    // previews it started stop and the SDK lets go before the simulator
    // goes.
    struct StopAll {
        std::vector<LONG>& handles;
        LONG user;
        bool done = false;
        ~StopAll() {
            if (done) {
                return;
            }
            for (LONG h : handles) {
                NET_DVR_StopRealPlay(h);
            }
            NET_DVR_Logout_V30(user);
            NET_DVR_Cleanup();
        }
    } stopAll{handles, user};
    for (int i = 0; i < kPreviews; ++i) {
        NET_DVR_CLIENTINFO info = ClientInfo(1 + i % 16, 0);
        const LONG h = NET_DVR_RealPlay_V30(user, &info, &OnData, &g_counters[i], TRUE);
        ASSERT_GE(h, 0) << "preview " << i << " error " << NET_DVR_GetLastError();
        handles.push_back(h);
    }
    NET_DVR_CLIENTINFO info = ClientInfo(1, 0);
    EXPECT_EQ(NET_DVR_RealPlay_V30(user, &info, &OnData, &g_counters[0], TRUE), -1);
    EXPECT_EQ(NET_DVR_GetLastError(), 46u);

    // Stream for a few seconds (longer while some preview has seen nothing
    // yet, on a loaded machine).
    auto streaming = [] {
        return std::count_if(g_counters.begin(), g_counters.end(),
                             [](const Counters& c) { return c.bytes.load() > 0; });
    };
    const auto until = std::chrono::steady_clock::now() + 15s;
    std::this_thread::sleep_for(3s);
    while (streaming() < kPreviews && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(streaming(), kPreviews);
    for (int i = 0; i < kPreviews; ++i) {
        EXPECT_EQ(g_counters[i].headers.load(), 1u) << i;
        EXPECT_FALSE(g_counters[i].dataBeforeHeader.load()) << i;
    }

    for (LONG h : handles) {
        EXPECT_TRUE(NET_DVR_StopRealPlay(h)) << h;
    }
    EXPECT_EQ(CNetPreviewModule::SessionManage().m_sessionCount.load(), 0);
    EXPECT_TRUE(NET_DVR_Logout_V30(user));
    EXPECT_EQ(GetLongLinkCount(), 0);
    EXPECT_TRUE(NET_DVR_Cleanup());
    stopAll.done = true;
}

}  // namespace
