// The one device login that live view, search, alarms and configuration
// share: concurrent callers of one device make one login, each caller's
// connect time and warm-up apply to the login it makes, addresses are
// resolved by register mode, and a logout leaves no stale handle.
#include <atomic>
#include <thread>

#include "CDeviceLoginService.h"
#include <orvo/base/Settings.h>
#include <testsupport/AppShell.h>

using namespace shelltest;
using app::CDeviceLoginService;

namespace {

// Builds a device record that is not logged in. The port, login name and device name set here
// reappear in the call texts the tests expect, and the password is the string the log test
// searches for, so a change here must be carried into those expectations. Tests of register mode 2
// replace the DNS address with a host of their own.
Ref<orvo::model::DeviceInfo> device(const char* addr, int regType = 0) {
    auto d = base::make<orvo::model::DeviceInfo>();
    d->setChDeviceName("Gate");
    d->setNRegType(regType);
    d->setChDeviceAddr(addr);
    d->setNDevicePort(8000);
    d->setChLoginName("admin");
    d->setChPassWord("Dev_pw_51");
    d->setChDNSAddr("ddns.example.net");
    return d;
}

TEST(DeviceLogin, FourWindowsOfOneDeviceShareOneLogin) {
    App a;
    auto d = device("127.0.0.5");
    fake::pushOutcome("NET_DVR_Login_V30", {41, 0});
    // The hold must be in place before the threads start: the first login then stays inside the
    // SDK call while the other windows arrive. A window that comes later still finds the device
    // logged in, so the count of one login holds for either timing.
    fake::hold("NET_DVR_Login_V30");
    std::vector<CDeviceLoginService::Result> results(4);
    std::vector<std::thread> windows;
    for (int i = 0; i < 4; ++i)
        windows.emplace_back([&, i] {
            CDeviceLoginService::Request r;
            r.warmUp = i == 0;
            results[static_cast<std::size_t>(i)] = CDeviceLoginService::shared().login(d, r);
        });
    ASSERT_TRUE(fake::waitForHeld("NET_DVR_Login_V30", 1, 10));
    fake::release("NET_DVR_Login_V30");
    for (auto& t : windows) t.join();
    EXPECT_EQ(fake::countOf("NET_DVR_Login_V30"), 1u);
    int made = 0;
    for (const auto& r : results) {
        EXPECT_EQ(r.userID, 41);
        // Only the caller that made the login gets loggedIn, so the flags of the four windows must
        // add up to one. Which window that is depends on thread timing, so the test names none.
        made += r.loggedIn;
    }
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(d->bLogined());
    EXPECT_EQ(d->lUserID(), 41);
    CDeviceLoginService::shared().logout(d);
    // The second logout finds no login and must not reach the SDK; the whole list of logout calls
    // is compared, so a repeated call for 41 would fail here.
    CDeviceLoginService::shared().logout(d);
    EXPECT_EQ(fake::callTexts("NET_DVR_Logout"),
              (std::vector<std::string>{"NET_DVR_Logout_V30(41)"}));
}

TEST(DeviceLogin, TwoDevicesLogInSideBySide) {
    App a;
    auto d1 = device("127.0.0.5"), d2 = device("127.0.0.6");
    fake::hold("NET_DVR_Login_V30");
    std::thread t1([&] { CDeviceLoginService::shared().login(d1, {}); });
    std::thread t2([&] { CDeviceLoginService::shared().login(d2, {}); });
    // Both wait inside the SDK at once: one device's login holds no other.
    EXPECT_TRUE(fake::waitForHeld("NET_DVR_Login_V30", 2, 10));
    fake::release("NET_DVR_Login_V30");
    t1.join();
    t2.join();
    // No outcome is queued here, so the fake hands out the user IDs itself. They are read only
    // after both joins, when the threads have finished with the devices.
    EXPECT_NE(d1->lUserID(), d2->lUserID());
}

TEST(DeviceLogin, EachCallerBringsItsOwnConnectTime) {
    App a;
    auto d = device("127.0.0.5");
    CDeviceLoginService::Request configuration;
    configuration.connectTime = std::make_pair(DWORD{8000}, DWORD{3});
    // The live view keeps what the SDK has.
    CDeviceLoginService::Request live;
    // Makes only the first login fail, with error 7, which must come back in the result and leave
    // the device logged out.
    fake::pushOutcome("NET_DVR_Login_V30", {-1, 7});
    auto failed = CDeviceLoginService::shared().login(d, live);
    EXPECT_FALSE(failed.ok());
    EXPECT_EQ(failed.error, 7u);
    EXPECT_FALSE(d->bLogined());
    // A failure is not remembered: this call goes to the SDK again, now with the connect time of
    // its own request.
    auto ok = CDeviceLoginService::shared().login(d, configuration);
    EXPECT_TRUE(ok.ok());
    EXPECT_TRUE(ok.loggedIn);
    // A reused login sets nothing and reads nothing.
    auto again = CDeviceLoginService::shared().login(d, configuration);
    EXPECT_FALSE(again.loggedIn);
    // The complete list in order proves three things: the live view's login has no connect time
    // call before it, the configuration's pair (8000, 3) is set directly before its own login, and
    // the third request adds no call. The 1 in the last call is the user ID of the second login.
    EXPECT_EQ(
        fake::callTexts("NET_DVR_"),
        (std::vector<std::string>{"NET_DVR_Login_V30(\"127.0.0.5\", 8000, \"admin\", \"***\", ptr)",
                                  "NET_DVR_SetConnectTime(8000, 3)",
                                  "NET_DVR_Login_V30(\"127.0.0.5\", 8000, \"admin\", \"***\", ptr)",
                                  "NET_DVR_GetDVRConfig(1, 1060, 0, ptr, 10660)"}));
}

TEST(DeviceLogin, AddressByRegisterMode) {
    App a;
    struct Row {
        int regType;
        const char* host;       // the device's address, or the address server's host
        const char* loginCall;  // null: no login
        const char* resolveCall;
    } rows[] = {
        {0, "10.1.2.3", "NET_DVR_Login_V30(\"10.1.2.3\", 8000, \"admin\", \"***\", ptr)", nullptr},
        {1, "http://localhost:81/x",
         "NET_DVR_Login_V30(\"127.0.0.1\", 8000, \"admin\", \"***\", ptr)", nullptr},
        {1, "no-such-host.invalid", nullptr, nullptr},
        // The address server is asked at its resolved address.
        {2, "localhost", "NET_DVR_Login_V30(\"192.0.2.77\", 8123, \"admin\", \"***\", ptr)",
         "NET_DVR_GetDVRIPByResolveSvr_EX(\"127.0.0.1\", 8000, \"Gate\", 4, null, 0)"},
        {2, "no-such-host.invalid", nullptr, nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.host);
        // Each row compares whole call lists, so the calls of the row before must be gone.
        fake::reset();
        fake::setResolveAnswer("192.0.2.77", 8123);
        auto d = device(r.regType == 2 ? "" : r.host, r.regType);
        if (r.regType == 2) d->setChDNSAddr(r.host);
        auto result = CDeviceLoginService::shared().login(d, {});
        EXPECT_EQ(result.ok(), r.loginCall != nullptr);
        // A host name that does not resolve is no SDK error.
        if (!r.loginCall) {
            EXPECT_EQ(result.error, 0u);
        }
        EXPECT_EQ(fake::callTexts("NET_DVR_Login"),
                  r.loginCall ? std::vector<std::string>{r.loginCall} : std::vector<std::string>{});
        EXPECT_EQ(fake::callTexts("NET_DVR_GetDVRIP"), r.resolveCall
                                                           ? std::vector<std::string>{r.resolveCall}
                                                           : std::vector<std::string>{});
    }
    // Here the server's host resolves but the SDK's question to it fails. Unlike an unknown host
    // name, which reports 0, this failure carries the SDK's error 92, and resolved stays false
    // because no device address was found.
    fake::pushOutcome("NET_DVR_GetDVRIPByResolveSvr_EX", {0, 92});
    auto d = device("", 2);
    d->setChDNSAddr("localhost");
    auto failed = CDeviceLoginService::shared().login(d, {});
    EXPECT_FALSE(failed.ok());
    EXPECT_FALSE(failed.resolved);
    EXPECT_EQ(failed.error, 92u);
}

TEST(DeviceLogin, LoginFillsTheDeviceInformationAndReadsTheChannelRecordOnce) {
    App a;
    NET_DVR_LOGIN_DEVICEINFO info{};
    info.channelCount = 8;
    info.firstChannel = 1;
    fake::setLoginDeviceInfo("127.0.0.5", info);
    auto d = device("127.0.0.5");
    CDeviceLoginService::shared().login(d, {});
    CDeviceLoginService::shared().login(d, {});
    // The second login reuses the first and must not read the record again. User ID 0 is the one
    // given to the first login of this test.
    EXPECT_EQ(fake::callTexts("NET_DVR_GetDVRConfig"),
              (std::vector<std::string>{"NET_DVR_GetDVRConfig(0, 1060, 0, ptr, 10660)"}));
    EXPECT_EQ(d->lpDeviceInfo()->channelCount, 8);
    EXPECT_EQ(d->lpDeviceInfo()->firstChannel, 1);
}

TEST(DeviceLogin, LogoutLeavesNoStaleHandles) {
    App a;
    auto d = device("127.0.0.5");
    CDeviceLoginService::shared().login(d, {});
    // Stands for an alarm handle obtained during the login. It belongs to that login, so the
    // logout must set it back to -1 along with the user ID.
    d->setLAlarmHandle(3);
    CDeviceLoginService::shared().logout(d);
    EXPECT_FALSE(d->bLogined());
    EXPECT_EQ(d->lUserID(), -1);
    EXPECT_EQ(d->lAlarmHandle(), -1);
    // The next caller logs in again.
    CDeviceLoginService::shared().login(d, {});
    EXPECT_EQ(fake::countOf("NET_DVR_Login_V30"), 2u);
}

TEST(DeviceLogin, ThePasswordIsNeverLogged) {
    App a;
    LogLines log;
    auto d = device("127.0.0.5");
    // A refused login takes the path that writes to the log.
    fake::pushOutcome("NET_DVR_Login_V30", {-1, 1});
    CDeviceLoginService::shared().login(d, {});
    // Without this check the loop below would also pass on a log that holds no line at all.
    EXPECT_TRUE(log.has("login fail"));
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("Dev_pw_51"), std::string::npos);
}

}  // namespace
