// 512 RTSP previews at once against the device's RTSP dialect: all open,
// each delivers its header and then packets, all stop with one TEARDOWN
// each; the 513th start fails with error 46. One test process in a network
// namespace of its own.
#include <algorithm>
#include <array>
#include <atomic>
#include <thread>

#include "base/protocol/CommandLink.h"
#include <testsupport/DialectSupport.h>
#include "module/preview/NetPreviewEngine.h"
#include "rtsp_support.h"
#include <testsupport/DeviceSimulator.h>

using namespace netsdk;
using namespace rtsp_test;

namespace {

const bool g_netns = stctest::EnterNamespace();

// The highest number of previews open at once: the start after these must be refused.
constexpr int kPreviews = 512;

// One set per preview. The members are atomic because the data callback writes them while the
// test's thread polls them.
struct Counters {
    std::atomic<uint32_t> headers{0};
    std::atomic<uint32_t> packets{0};
    // Once set it stays set, so a packet that came too early is still seen when the test checks at
    // the end.
    std::atomic<bool> dataBeforeHeader{false};
};
std::array<Counters, kPreviews> g_counters;

// The user pointer leads straight to the preview's own counters, so the callback needs no lock and
// no lookup by handle.
void CALLBACK OnData(LONG, DWORD type, BYTE*, DWORD, void* user) {
    auto* c = static_cast<Counters*>(user);
    if (type == kTypeHeader) {
        c->headers.fetch_add(1);
        return;
    }
    if (c->headers.load() == 0) {
        c->dataBeforeHeader = true;
    }
    c->packets.fetch_add(1);
}

TEST(RtspScale, FiveHundredTwelvePreviewsStreamAndStop) {
    if (!stctest::InNamespace()) {
        GTEST_SKIP() << "needs a network namespace of its own (ip netns add failed)";
    }
    orvo::testsupport::DeviceSimulator simulator;
    devsim::Simulator& sim = *simulator;
    ASSERT_TRUE(NET_DVR_Init());
    const devsim::Device d = sim.add_device(
        RtspDeviceOptions(Json::object({{"count", 100}, {"pps", 20}, {"loop", true}})));
    const LONG user = LoginAs("127.0.0.1", d.port);
    ASSERT_GE(user, 0) << NET_DVR_GetLastError();

    std::vector<LONG> handles;
    for (int i = 0; i < kPreviews; ++i) {
        // Every eighth one over a separate TCP connection, the others
        // interleaved.
        NET_DVR_CLIENTINFO info{};
        // Channels run from 1 to 16 and start over: i = 15 gives 16, i = 16 gives 1 again.
        info.lChannel = 1 + i % 16;
        // Of 512 previews, 64 use mode 0 and 448 use mode 4.
        info.lLinkMode = i % 8 == 0 ? 0 : 4;
        const LONG h = NET_DVR_RealPlay_V30(user, &info, &OnData, &g_counters[i], TRUE);
        ASSERT_GE(h, 0) << "preview " << i << " error " << NET_DVR_GetLastError();
        handles.push_back(h);
    }
    NET_DVR_CLIENTINFO info{};
    info.lChannel = 1;
    info.lLinkMode = 4;
    // The counters of preview 0 are passed again. If this start delivered a header after all, the
    // check for exactly one header would fail.
    EXPECT_EQ(NET_DVR_RealPlay_V30(user, &info, &OnData, &g_counters[0], TRUE), -1);
    EXPECT_EQ(NET_DVR_GetLastError(), 46u);

    auto streaming = [] {
        return std::count_if(g_counters.begin(), g_counters.end(),
                             [](const Counters& c) { return c.packets.load() >= 5; });
    };
    const auto until = std::chrono::steady_clock::now() + 60s;
    // Polling ends as soon as all previews have five packets, a quarter of a second of stream at
    // 20 per second. The limit of 60 seconds leaves room for a loaded machine.
    while (streaming() < kPreviews && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(streaming(), kPreviews);
    for (int i = 0; i < kPreviews; ++i) {
        // A second header would mean that the preview had lost its link and reconnected under
        // load.
        EXPECT_EQ(g_counters[i].headers.load(), 1u) << i;
        EXPECT_FALSE(g_counters[i].dataBeforeHeader.load()) << i;
    }
    for (LONG h : handles) {
        EXPECT_TRUE(NET_DVR_StopRealPlay(h)) << h;
    }
    // The counts are read right after the last stop, so each stop must have released its session
    // before returning.
    EXPECT_EQ(CNetPreviewModule::SessionManage().m_sessionCount.load(), 0);
    EXPECT_EQ(GetLongLinkCount(), 0);
    const Json teardowns = sim.call(
        "rtsp_log", Json::object({{"id", d.id}, {"kind", "request"}, {"method", "TEARDOWN"}}));
    EXPECT_EQ(teardowns["entries"].size(), static_cast<size_t>(kPreviews));
    EXPECT_TRUE(NET_DVR_Logout_V30(user));
    EXPECT_TRUE(NET_DVR_Cleanup());
}

}  // namespace
