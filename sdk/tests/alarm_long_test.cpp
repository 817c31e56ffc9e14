// Silence on an alarm link at the real time scale: six receive time-outs
// of 5 s, then within one 5-second poll the re-arming (0x8006, 0x8016).
#include <thread>

#include "alarm_support.h"
#include "login_support.h"

using namespace netsdk;
using namespace alarm_test;

namespace {

const auto* const g_logCapture =
    ::testing::AddGlobalTestEnvironment(new logintest::LogCapture({kUser, kPassword}));

class AlarmRealScaleTest : public AlarmFixture {};

TEST_F(AlarmRealScaleTest, ThirtySecondsOfSilenceReArm) {
    // The time-out proxy's poll starts with the process's first arming, so
    // its 5-second polls fall at whole periods after Arm. The last record
    // arrives one second into a period: the link then reaches its limit of
    // 6 receive time-outs of 5 s one second into a period too, and the next
    // poll re-arms 4 s later. A poll of twice the period would re-arm 9 s
    // after the limit, beyond the upper bound below.
    const devsim::Device d = AddDevice();
    const LONG user = Login(d);
    const auto armed = std::chrono::steady_clock::now();
    const LONG h = Arm(user);
    ASSERT_GE(h, 0) << NET_DVR_GetLastError();
    ASSERT_LT(std::chrono::steady_clock::now() - armed, 900ms)
        << "arming too slow to place the record";
    std::this_thread::sleep_until(armed + 1s);
    Push(d, Json::array({Json::object({{"type", 20}})}));
    ASSERT_TRUE(Messages::Get().WaitCount(user, 1));
    const auto silent = std::chrono::steady_clock::now();
    ASSERT_TRUE(Exceptions::Get().Wait(EXCEPTION_ALARM_RECONNECTING, h, 60s));
    const auto waited = std::chrono::steady_clock::now() - silent;
    ASSERT_TRUE(Exceptions::Get().Wait(EXCEPTION_ALARM_RECONNECTED, h, 30s));
    EXPECT_EQ(Sim().wait_log(d.id, 0x111020, 2).size(), 2u);
    // At least the limit of 6 times the 5-second receive time-out; at most
    // that plus one 5-second poll, with 1.5 s for a loaded machine.
    EXPECT_GE(waited, 30s - 200ms);
    EXPECT_LE(waited, 30s + 5s + 1500ms);
}

}  // namespace
