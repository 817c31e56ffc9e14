// Silence on a preview link at the real time scale: keep-alives every 5 s,
// three receive time-outs of 10 s, then the reconnect (0x8005, 0x8015) and
// the header again.
#include <algorithm>

#include "base/globalcontrol/GlobalCtrl.h"
#include "preview_support.h"
#include <testsupport/DeviceSimulator.h>
#include <testsupport/ScaledClock.h>

using namespace netsdk;

using namespace preview_test;

namespace {

TEST(PreviewRealScale, SilenceOf30SecondsReconnects) {
    orvo::testsupport::DeviceSimulator simulator;
    devsim::Simulator& sim = *simulator;
    ASSERT_TRUE(NET_DVR_Init());
    NET_DVR_SetExceptionCallBack_V30(0, nullptr, &Exceptions::OnException, nullptr);
    orvo::testsupport::SetClockScale(1);
    const devsim::Device d = sim.add_device(Json::object(
        {{"media", Json::object({{"fault_after", 4096}, {"stream_fault", "silence"}})}}));
    const LONG user = Login("127.0.0.1", d.port);
    ASSERT_GE(user, 0) << NET_DVR_GetLastError();
    Collector c;
    NET_DVR_CLIENTINFO info = ClientInfo(1, 0);
    const LONG h = NET_DVR_RealPlay_V30(user, &info, &Collector::OnData, &c, TRUE);
    ASSERT_GE(h, 0) << NET_DVR_GetLastError();
    ASSERT_TRUE(c.WaitStreamBytes(4096));
    const auto silent = std::chrono::steady_clock::now();
    ASSERT_TRUE(Exceptions::Get().Wait(EXCEPTION_PREVIEW_RECONNECTING, h, 60s));
    const auto waited = std::chrono::steady_clock::now() - silent;
    int keepalives = 0;
    const Json links = sim.links(d.id);
    for (const Json& l : links.as_array()) {
        keepalives = std::max(keepalives, static_cast<int>(l["keepalives"].as_int()));
    }
    ASSERT_TRUE(Exceptions::Get().Wait(EXCEPTION_PREVIEW_RECONNECTED, h, 30s));
    ASSERT_TRUE(c.WaitHeaders(2));
    EXPECT_TRUE(NET_DVR_StopRealPlay(h));
    EXPECT_TRUE(NET_DVR_Logout_V30(user));
    // Three time-outs of 10 s (the stream went quiet a little after the
    // first data arrived).
    EXPECT_GE(waited, 28s);
    EXPECT_LE(waited, 40s);
    EXPECT_GE(keepalives, 5);
    NET_DVR_Cleanup();
}

}  // namespace
