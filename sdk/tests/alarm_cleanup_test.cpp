// The exports before start-up, and the final clean-up disarming every
// armed device (alone in its process: the clean-up is the final one).
#include "alarm_support.h"
#include "base/usercontrol/CloseLinkProxy.h"
#include "module/alarm/TimeoutProxy.h"

using namespace netsdk;
using namespace alarm_test;

namespace {

// Both sessions are armed on separate devices and left open on purpose, with no close or logout,
// so NET_DVR_Cleanup alone has to bring the link count, the sessions, the time-out registrations
// and the poller back to nothing.
TEST(AlarmCleanup, ExportsNeedTheSdkAndTheFinalCleanUpDisarms) {
    // These calls must stay ahead of NET_DVR_Init, since error 3 is expected only while the SDK is
    // not started.
    EXPECT_EQ(NET_DVR_SetupAlarmChan_V30(0), -1);
    EXPECT_EQ(NET_DVR_GetLastError(), 3u);
    EXPECT_FALSE(NET_DVR_CloseAlarmChan_V30(0));
    EXPECT_EQ(NET_DVR_GetLastError(), 3u);

    devsim::Simulator& sim = logintest::Sim();
    ASSERT_TRUE(NET_DVR_Init());
    std::vector<devsim::Device> devs;
    for (int i = 0; i < 2; ++i) {
        devs.push_back(sim.add_device(Json::object({{"users", logintest::Users()}})));
        const LONG user = logintest::Login(devs.back().port);
        ASSERT_GE(user, 0) << NET_DVR_GetLastError();
        ASSERT_GE(NET_DVR_SetupAlarmChan_V30(user), 0) << NET_DVR_GetLastError();
    }
    // One long link per arming gives 2; these checks make the zeros after the clean-up meaningful.
    EXPECT_EQ(ICloseLinkProxy::RetrieveLongLinkNumByUIDType(UID_LINK_ALARM), 2);
    EXPECT_TRUE(GetTimeoutProxy()->PollerRunning());
    ASSERT_TRUE(NET_DVR_Cleanup());
    EXPECT_EQ(ICloseLinkProxy::RetrieveLongLinkNumByUIDType(UID_LINK_ALARM), 0);
    EXPECT_EQ(CAlarmModule::SessionManage().m_sessionCount.load(), 0);
    EXPECT_EQ(GetTimeoutProxy()->RegisteredCount(), 0);
    EXPECT_FALSE(GetTimeoutProxy()->PollerRunning());
    // The simulator may see its links close a little later than the SDK does, hence the wait.
    for (const devsim::Device& d : devs) {
        EXPECT_TRUE(WaitUntil([&] { return sim.state(d.id)["alarm"]["links"].as_int() == 0; }));
    }
}

}  // namespace
