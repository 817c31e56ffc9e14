// Silence on an alarm link at the real time scale: six receive time-outs
// of 5 s, then within one 5-second poll the re-arming (0x8006, 0x8016).
#include "alarm_support.h"
#include "login_support.h"

using namespace netsdk;
using namespace alarm_test;

namespace {

const auto* const g_logCapture =
    ::testing::AddGlobalTestEnvironment(new logintest::LogCapture({kUser, kPassword}));

class AlarmRealScaleTest : public AlarmFixture {};

TEST_F(AlarmRealScaleTest, ThirtySecondsOfSilenceReArm) {
    const devsim::Device d = AddDevice();
    const LONG user = Login(d);
    const LONG h = Arm(user);
    ASSERT_GE(h, 0) << NET_DVR_GetLastError();
    Push(d, Json::array({Json::object({{"type", 20}})}));
    ASSERT_TRUE(Messages::Get().WaitCount(user, 1));
    const auto silent = std::chrono::steady_clock::now();
    ASSERT_TRUE(Exceptions::Get().Wait(EXCEPTION_ALARM_RECONNECTING, h, 60s));
    const auto waited = std::chrono::steady_clock::now() - silent;
    ASSERT_TRUE(Exceptions::Get().Wait(EXCEPTION_ALARM_RECONNECTED, h, 30s));
    EXPECT_EQ(Sim().wait_log(d.id, 0x111020, 2).size(), 2u);
    // The limit of 6 times the 5-second receive time-out, plus at most one
    // poll.
    EXPECT_GE(waited, 29s);
    EXPECT_LE(waited, 45s);
}

}  // namespace
