// Start-up and final clean-up: every export called before NET_DVR_Init
// fails with error 3; the final clean-up closes the users' links and deletes
// them without sending a logout, so that vanished devices cannot hold it up.
// Its own binary, because the final clean-up ends the log for the process.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <netsdk/NetSdk.h>
#include "base/globalcontrol/GlobalCtrl.h"
#include "base/usercontrol/CloseLinkProxy.h"
#include "base/usercontrol/UserCtrl.h"
#include "login_support.h"
#include <testsupport/Shell.h>
#include <testsupport/TempFiles.h>

using namespace netsdk;

using devsim::Json;
using logintest::Sim;

namespace {

struct ExportCase {
    const char* name;
    std::function<bool()> call;  // true when the call reported failure
};

std::vector<ExportCase> Exports() {
    static std::string host = "127.0.0.1", user = logintest::kUser, pw = logintest::kPassword,
                       dir = "./";
    static BYTE name[] = "cam";
    static char ip[128];
    static DWORD port;
    return {
        {"Login",
         [] {
             return NET_DVR_Login_V30(host.data(), 8000, user.data(), pw.data(), nullptr) == -1;
         }},
        {"Logout", [] { return NET_DVR_Logout_V30(0) == FALSE; }},
        {"SDKVersion", [] { return NET_DVR_GetSDKVersion() == static_cast<DWORD>(-1); }},
        {"ConnectTime", [] { return NET_DVR_SetConnectTime(3000, 3) == FALSE; }},
        {"Reconnect", [] { return NET_DVR_SetReconnect(5000, TRUE) == FALSE; }},
        {"LogToFile", [] { return NET_DVR_SetLogToFile(3, dir.data(), TRUE) == FALSE; }},
        {"LogPrint", [] { return NET_DVR_SetLogPrint(TRUE) == FALSE; }},
        {"ExceptionCallBack",
         [] { return NET_DVR_SetExceptionCallBack_V30(0, nullptr, nullptr, nullptr) == FALSE; }},
        {"MessageCallBack",
         [] { return NET_DVR_SetDVRMessageCallBack_V30(nullptr, nullptr) == FALSE; }},
        {"ResolveSvr",
         [] {
             return NET_DVR_GetDVRIPByResolveSvr_EX(host.data(), 7071, name, 3, nullptr, 0, ip,
                                                    &port) == FALSE;
         }},
        {"RealPlay",
         [] {
             NET_DVR_CLIENTINFO info{};
             return NET_DVR_RealPlay_V30(0, &info, nullptr, nullptr, TRUE) == -1;
         }},
        {"StopRealPlay", [] { return NET_DVR_StopRealPlay(0) == FALSE; }},
        {"PTZControlWithSpeed", [] { return NET_DVR_PTZControlWithSpeed(0, 21, 0, 1) == FALSE; }},
        {"PTZControlWithSpeedOther",
         [] { return NET_DVR_PTZControlWithSpeed_Other(0, 1, 21, 0, 1) == FALSE; }},
        {"PTZPreset", [] { return NET_DVR_PTZPreset(0, 8, 1) == FALSE; }},
        {"PTZPresetOther", [] { return NET_DVR_PTZPreset_Other(0, 1, 8, 1) == FALSE; }},
        {"GetVideoEffect",
         [] {
             DWORD b, c, s, h;
             return NET_DVR_ClientGetVideoEffect(0, &b, &c, &s, &h) == FALSE;
         }},
        {"SetVideoEffect", [] { return NET_DVR_ClientSetVideoEffect(0, 5, 5, 5, 5) == FALSE; }},
        {"Cleanup", [] { return NET_DVR_Cleanup() == FALSE; }},
    };
}

void ExpectAllRefusedWith3(const char* when) {
    for (const ExportCase& c : Exports()) {
        GetGlobalCtrl()->SetLastError(0);
        EXPECT_TRUE(c.call()) << c.name << " " << when;
        EXPECT_EQ(NET_DVR_GetLastError(), static_cast<DWORD>(NET_DVR_ERR_NOT_INITIALIZED))
            << c.name << " " << when;
    }
}

std::atomic<int> g_closed{0};
int CloseLinks(int userID) {
    if (userID >= 0) {
        g_closed.fetch_add(1);
        GetUserCtrl()->DecreaseLongLinkNumByUIDType(24, userID).Ignore();
    }
    return 0;
}

// Before the first start-up, then a start-up with two logged-in users of
// which one device vanishes, the final clean-up, and the exports again.
TEST(StartUp, ExportsBeforeInitAndCleanupWithoutLogout) {
    logintest::Get();  // secrets and simulator, before the first start-up
    ExpectAllRefusedWith3("before the first start-up");

    ASSERT_TRUE(NET_DVR_Init());
    char dir[] = "./";
    ASSERT_TRUE(NET_DVR_SetLogToFile(3, dir, TRUE));
    EXPECT_EQ(NET_DVR_GetSDKVersion(), 0x00040001u);
    ASSERT_TRUE(NET_DVR_SetReconnect(7000, FALSE));
    int enable = -1;
    uint32_t interval = 0;
    GetGlobalCtrl()->GetReconnectPara(&enable, &interval);
    EXPECT_EQ(enable, 0);
    EXPECT_EQ(interval, 7000u);

    const auto kept = Sim().add_device(Json::object({{"users", logintest::Users()}}));
    const auto gone = Sim().add_device(Json::object({{"users", logintest::Users()}}));
    const LONG a = logintest::Login(kept.port);
    const LONG b = logintest::Login(gone.port);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_EQ(ICloseLinkProxy::RigisterUIDCloseFunc(static_cast<UIDLINKTYPE>(24), &CloseLinks), 0);
    ASSERT_EQ(GetUserCtrl()->IncreaseLongLinkNumByUIDType(24, a).code(), 0u);
    // The second device stops answering at all.
    Sim().set_fault(gone.id, Json::object({{"fault", "silence"}}));

    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(NET_DVR_Cleanup());
    const auto spent = std::chrono::steady_clock::now() - start;
    EXPECT_LT(spent, std::chrono::seconds(2));
    EXPECT_EQ(g_closed.load(), 1);
    EXPECT_TRUE(Sim().log(kept.id, 0x10100).empty());
    EXPECT_TRUE(Sim().log(gone.id, 0x10100).empty());
    EXPECT_EQ(GetUserCtrl()->RetrieveTotalUserNum(), 0);
    EXPECT_FALSE(GetUserCtrl()->IsKeepAliveRunning());

    ExpectAllRefusedWith3("after the final clean-up");

    // A new start-up begins with an empty table.
    ASSERT_TRUE(NET_DVR_Init());
    EXPECT_FALSE(NET_DVR_Logout_V30(a));
    EXPECT_EQ(NET_DVR_GetLastError(), static_cast<DWORD>(NET_DVR_ERR_USER_NOT_EXIST));
    Sim().clear_fault(gone.id);
    EXPECT_EQ(logintest::Login(kept.port), 0);
    ASSERT_TRUE(NET_DVR_Logout_V30(0));
    ASSERT_TRUE(NET_DVR_Cleanup());
    Sim().remove_device(kept.id);
    Sim().remove_device(gone.id);
}

// The clear-text step of the login's version ladder is off unless the
// settings file switches it on; a device that accepts only clear text is
// reachable with the switch and refused (error 1) without it.
TEST(StartUp, ClearTextLoginIsSwitchedOnByTheSettingsFile) {
    logintest::Get();
    const std::string secrets = orvo::testsupport::ReadFile(logintest::Get().secretsPath());
    ASSERT_FALSE(secrets.empty());
    orvo::testsupport::TempDir dir("sdk_settings");
    struct Case {
        const char* name;
        std::string file;
        bool allowed;
        uint32_t error;  // of the login
    } cases[] = {
        {"Absent", dir.Write("absent.conf", secrets), false, 1},
        {"Off", dir.Write("off.conf", secrets + "clear_text_login=off\n"), false, 1},
        {"On", dir.Write("on.conf", secrets + "clear_text_login=on\n"), true, 0},
        // A bad value makes the whole file unusable: no secrets, nothing on.
        {"BadValue", dir.Write("bad.conf", secrets + "clear_text_login=yes\n"), false, 41},
    };
    const auto dev = Sim().add_device(Json::object(
        {{"users", logintest::Users()}, {"login", Json::object({{"require", "clear"}})}}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.file.empty());
        setenv("ORVO_SDK_SECRETS", c.file.c_str(), 1);
        ASSERT_TRUE(NET_DVR_Init());
        EXPECT_EQ(GetGlobalCtrl()->IsClearTextLoginAllowed(), c.allowed);
        const LONG id = logintest::Login(dev.port);
        EXPECT_EQ(NET_DVR_GetLastError(), c.error);
        if (id >= 0) {
            EXPECT_TRUE(NET_DVR_Logout_V30(id));
        }
        EXPECT_EQ(id >= 0, c.error == 0);
        EXPECT_TRUE(NET_DVR_Cleanup());
    }
    setenv("ORVO_SDK_SECRETS", logintest::Get().secretsPath().c_str(), 1);
    Sim().remove_device(dev.id);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new logintest::LogCapture);
    return RUN_ALL_TESTS();
}
