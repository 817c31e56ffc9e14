// 512 armings of one login at once; the 513th fails with 46, a freed slot
// arms again, and the logout disarms them all.
#include "alarm_support.h"
#include "login_support.h"
#include "base/usercontrol/CloseLinkProxy.h"
#include "base/usercontrol/UserCtrl.h"
#include "module/alarm/TimeoutProxy.h"

using namespace netsdk;
using namespace alarm_test;

namespace {

const auto* const g_logCapture =
    ::testing::AddGlobalTestEnvironment(new logintest::LogCapture({kUser, kPassword}));

class AlarmScaleTest : public AlarmFixture {};

TEST_F(AlarmScaleTest, FiveHundredTwelveArmingsAndNoMore) {
    // Heartbeats keep the 512 links from falling silent while the test runs.
    const devsim::Device d =
        AddDevice(Json::object({{"alarm", Json::object({{"heartbeat_ms", 2000}})}}));
    const LONG user = Login(d);
    ASSERT_GE(user, 0);
    std::vector<LONG> handles;
    for (int i = 0; i < 512; ++i) {
        const LONG h = NET_DVR_SetupAlarmChan_V30(user);
        ASSERT_GE(h, 0) << "arming " << i << ": " << NET_DVR_GetLastError();
        handles.push_back(h);
    }
    EXPECT_EQ(NET_DVR_SetupAlarmChan_V30(user), -1);
    EXPECT_EQ(NET_DVR_GetLastError(), 46u);
    EXPECT_EQ(GetUserCtrl()->GetUserLongLinkNumByType(user, 7), 512);
    EXPECT_EQ(GetTimeoutProxy()->RegisteredCount(), 512);
    ASSERT_TRUE(NET_DVR_CloseAlarmChan_V30(handles[100]));
    const LONG again = NET_DVR_SetupAlarmChan_V30(user);
    EXPECT_GE(again, 0) << NET_DVR_GetLastError();
    EXPECT_TRUE(Logout(user));
    EXPECT_EQ(ICloseLinkProxy::RetrieveLongLinkNumByUIDType(UID_LINK_ALARM), 0);
    EXPECT_EQ(GetTimeoutProxy()->RegisteredCount(), 0);
    EXPECT_TRUE(WaitUntil([&] { return AlarmLinksOpen(d) == 0; }, 30s));
}

}  // namespace
