// Login against the device simulator: every protection kind, the version
// ladder and its clear-text step, challenges, the device description for
// each reply length, user IDs, the full table, relogin after a forgotten
// session, logout order and the argument and user-ID errors.
#include <netdb.h>
#include <sys/socket.h>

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

#include <netsdk/NetSdk.h>
#include "base/globalcontrol/GlobalCtrl.h"
#include "base/protocol/CommandLink.h"
#include "base/protocol/LinkKinds.h"
#include "base/protocol/PrivateLink.h"
#include "base/usercontrol/CloseLinkProxy.h"
#include "base/usercontrol/UserCtrl.h"
#include "login_support.h"
#include <encrypt/sdk_encrypt.h>

using orvo::encrypt::ClearCredentialSecrets;
using orvo::encrypt::CredentialSecrets;
using orvo::encrypt::LoadCredentialSecretsFromEnvironment;
using orvo::encrypt::SetCredentialSecrets;

using namespace netsdk;

using devsim::Json;
using logintest::Login;
using logintest::Sim;

namespace {

// These words match the command field of the simulator's log entries, so the tests compare what
// the device saw rather than what the SDK claims. kRtspPort stands in for an ordinary command of a
// logged-in user: the relogin and user-ID tests send it.
constexpr uint32_t kLogin = 0x10000;
constexpr uint32_t kLoginDes = 0x10010;
constexpr uint32_t kLogout = 0x10100;
constexpr uint32_t kKeepAlive = 0x10200;
constexpr uint32_t kRtspPort = 0x20C04;

// Fixture that starts and ends each test with an empty user table. Devices and logins recorded
// through Add and LoginKept are undone in TearDown; a test that calls Login directly has to log
// out itself, or the count checks there fail.
class LoginTest : public ::testing::Test {
protected:
    void SetUp() override {
        logintest::KeepSdkStarted();
        // This start-up is the test's own, paired with the NET_DVR_Cleanup in TearDown. The one
        // held by KeepSdkStarted stays open beneath it, so that clean-up is not the final one.
        ASSERT_TRUE(NET_DVR_Init());
        // Several tests expect particular user IDs, such as 0 for the first login, which holds
        // just when the table starts out empty.
        ASSERT_EQ(GetUserCtrl()->RetrieveTotalUserNum(), 0);
    }
    // Runs after a failed ASSERT as well, so the state a test leaves behind does not spill into
    // the next one. Users go before devices, because a logout sends a request that the device must
    // still be there to answer.
    void TearDown() override {
        // Both switches are process-wide, and tests turn them the other way: clear text on for the
        // ladder, relogin off for error 47.
        GetGlobalCtrl()->SetClearTextLoginAllowed(false);
        GetGlobalCtrl()->EnableRelogon(1);
        for (int id : m_users) {
            NET_DVR_Logout_V30(id);
        }
        for (int d : m_devices) {
            Sim().remove_device(d);
        }
        EXPECT_EQ(GetUserCtrl()->RetrieveTotalUserNum(), 0);
        // A long link still counted here means that a test raised a counter without lowering it
        // again, or that the logout did not close the link.
        EXPECT_EQ(GetLongLinkCount(), 0);
        EXPECT_TRUE(NET_DVR_Cleanup());
    }
    // Puts the test account into the options, replacing any "users" entry the caller set, and
    // records the device for removal. The options are taken by value, so the caller's object stays
    // as it was.
    devsim::Device Add(Json options = Json::object()) {
        options.set("users", logintest::Users());
        devsim::Device d = Sim().add_device(options);
        m_devices.push_back(d.id);
        return d;
    }
    // Logs in and leaves the logout to TearDown. A failed login returns -1, which is not recorded,
    // so TearDown does not try to log out an ID that was never given.
    LONG LoginKept(uint16_t port, NET_DVR_LOGIN_DEVICEINFO* info = nullptr) {
        const LONG id = Login(port, info);
        if (id >= 0) {
            m_users.push_back(id);
        }
        return id;
    }
    // To be called once a test has logged out a kept user itself. Otherwise TearDown would log out
    // the same ID again, and by then the entry is free or may belong to someone else.
    void Forget(LONG id) { std::erase(m_users, static_cast<int>(id)); }

    std::vector<int> m_devices;
    std::vector<int> m_users;
};

// Gives the version word of each logged request in the order of arrival, so one comparison checks
// the values, their order and the number of attempts. The caller passes a log already limited to
// login requests.
std::vector<int64_t> ClientVersions(const std::vector<devsim::LogEntry>& log) {
    std::vector<int64_t> v;
    for (const auto& e : log) {
        v.push_back(e.header["client_version"].as_int());
    }
    return v;
}

// ------------------------------------------------------------ kinds

struct KindCase {
    // Becomes the last part of the test's name, so it must be unique and hold just letters and
    // digits.
    const char* name;
    // Goes into the simulator's "login" options and sets which protection the device insists on.
    const char* require;
    // Set on the SDK before the login; the clear-text case cannot succeed without it, since the
    // ladder would stop one step earlier.
    bool allowClear;
    std::vector<uint32_t> commands;  // login requests the device sees
};

// Adds the case parameter to LoginTest, so each protection kind runs with the same set-up and
// clean-up as the other login tests.
class LoginKindTest : public LoginTest, public ::testing::WithParamInterface<KindCase> {};

// Takes the log before logging out, so that its last entry is the accepted login. The logout then
// shows that the session the SDK stored is one the device knows: with a wrong session ID the
// device would not answer status 1.
TEST_P(LoginKindTest, SucceedsAndTheDeviceAcceptsWhatIsSent) {
    const KindCase& c = GetParam();
    GetGlobalCtrl()->SetClearTextLoginAllowed(c.allowClear);
    const auto dev = Add(Json::object({{"login", Json::object({{"require", c.require}})}}));
    const LONG id = LoginKept(dev.port);
    ASSERT_GE(id, 0) << NET_DVR_GetLastError();
    EXPECT_EQ(NET_DVR_GetLastError(), 0u);

    std::vector<devsim::LogEntry> log = Sim().log(dev.id);
    std::vector<uint32_t> commands;
    for (const auto& e : log) {
        // The command of an entry is optional, so it is tested before it is read; entries without
        // one are passed over.
        if (e.command && (*e.command == kLogin || *e.command == kLoginDes)) {
            commands.push_back(*e.command);
            EXPECT_TRUE(e.json["version_ok"].as_bool())
                << "version byte of request " << commands.size();
            EXPECT_TRUE(e.header["reserved_ok"].as_bool());
        }
    }
    EXPECT_EQ(commands, c.commands);
    ASSERT_FALSE(log.empty());
    // An entry without a status reads as 0 here and fails the check instead of passing unnoticed.
    EXPECT_EQ(log.back().status.value_or(0), 1u);  // the last one was accepted

    ASSERT_TRUE(NET_DVR_Logout_V30(id));
    // Comes after the ASSERT on purpose: if the logout fails, the ID stays in the list and
    // TearDown tries once more.
    Forget(id);
    const auto out = Sim().log(dev.id, kLogout);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].status.value_or(0), 1u);  // the device knew the session
}

// Whatever the protection kind, the refusal must surface as the same error and leave no entry in
// the table. Login is used instead of LoginKept, as no ID is expected.
TEST_P(LoginKindTest, WrongPasswordIsRefusedWithError1) {
    const KindCase& c = GetParam();
    GetGlobalCtrl()->SetClearTextLoginAllowed(c.allowClear);
    const auto dev = Add(Json::object({{"login", Json::object({{"require", c.require}})}}));
    EXPECT_EQ(Login(dev.port, nullptr, logintest::kWrongPassword), -1);
    EXPECT_EQ(NET_DVR_GetLastError(), static_cast<DWORD>(NET_DVR_ERR_USER_OR_PASSWORD));
    EXPECT_EQ(GetUserCtrl()->RetrieveTotalUserNum(), 0);
}

// The command lists follow the exchange. With "hmac" the first login brings a challenge and the
// second carries the answer; with "des" the device asks for the other command, so kLoginDes
// follows; with "clear" the words 0x04012E05 and 0x010214CF are refused before the third,
// 0x01001284, is accepted.
INSTANTIATE_TEST_SUITE_P(
    Kinds, LoginKindTest,
    ::testing::Values(KindCase{"ByClientVersion", "version", false, {kLogin}},
                      KindCase{"ChallengeHmac", "hmac", false, {kLogin, kLogin}},
                      KindCase{"TripleDes", "des", false, {kLogin, kLoginDes}},
                      KindCase{"ClearTextWhenAllowed", "clear", true, {kLogin, kLogin, kLogin}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoginTest, ChallengeAnswerGoesOnTheSameLinkWithTheNewVersionByte) {
    const auto dev = Add(Json::object({{"login", Json::object({{"require", "hmac"}})}}));
    ASSERT_GE(LoginKept(dev.port), 0);
    const auto log = Sim().log(dev.id, kLogin);
    ASSERT_EQ(log.size(), 2u);
    // Equal connection numbers show that the answer did not open a new link. The version byte then
    // tells the two requests apart: 90 on the opening one, 99 on the answer.
    EXPECT_EQ(log[0].conn, log[1].conn);
    EXPECT_EQ(log[0].header["version"].as_int(), 90);
    EXPECT_EQ(log[1].header["version"].as_int(), 99);
}

// ------------------------------------------------------------ the ladder

TEST_F(LoginTest, VersionLadderStopsBeforeClearTextByDefault) {
    // The device refuses everything but clear text, which pushes the ladder as far down as it will
    // go with the switch off.
    const auto dev = Add(Json::object({{"login", Json::object({{"require", "clear"}})}}));
    EXPECT_EQ(Login(dev.port), -1);
    EXPECT_EQ(NET_DVR_GetLastError(), static_cast<DWORD>(NET_DVR_ERR_USER_OR_PASSWORD));
    const auto log = Sim().log(dev.id, kLogin);
    // The next word would be 0x01001284, the clear-text step. The login gives up before it, so two
    // requests are seen and the caller gets the ordinary password error.
    EXPECT_EQ(ClientVersions(log), (std::vector<int64_t>{0x04012E05, 0x010214CF}));
    // Nothing ever left in clear text: the password bytes appear in no request.
    const std::string pw = logintest::kPassword;
    for (const auto& e : log) {
        // Built from the whole byte range, so zero bytes inside a binary request do not cut the
        // search short.
        const std::string raw(e.raw.begin(), e.raw.end());
        EXPECT_EQ(raw.find(pw), std::string::npos);
    }
}

TEST_F(LoginTest, VersionLadderWithClearTextAllowedMakesThreeAttempts) {
    GetGlobalCtrl()->SetClearTextLoginAllowed(true);
    const auto dev = Add();
    // This device would accept the right password at once, so three scripted refusals drive the
    // ladder to its end. Value 0 is what lets each word step down: 0x04012E05 to 0x010214CF, then
    // to 0x01001284.
    std::vector<Json> refusals(3, Json::object({{"status", 3}, {"value", 0}}));
    Sim().script(dev.id, kLogin, refusals);
    EXPECT_EQ(Login(dev.port), -1);
    EXPECT_EQ(NET_DVR_GetLastError(), static_cast<DWORD>(NET_DVR_ERR_USER_OR_PASSWORD));
    EXPECT_EQ(ClientVersions(Sim().log(dev.id, kLogin)),
              (std::vector<int64_t>{0x04012E05, 0x010214CF, 0x01001284}));
}

TEST_F(LoginTest, RefusalWithANewDeviceVersionEndsTheLadder) {
    // For the first word, 0x04012E05, a refusal carrying 0x0300209C makes
    // AdjustVersionWhenVersionMismatch return -1. No lower word is tried, hence the single request
    // in the log.
    const auto dev = Add(Json::object({{"login", Json::object({{"refuse_value", 0x0300209C}})}}));
    EXPECT_EQ(Login(dev.port, nullptr, logintest::kWrongPassword), -1);
    EXPECT_EQ(NET_DVR_GetLastError(), static_cast<DWORD>(NET_DVR_ERR_USER_OR_PASSWORD));
    EXPECT_EQ(Sim().log(dev.id, kLogin).size(), 1u);
}

TEST_F(LoginTest, StatusSixIsAVersionMismatch) {
    const auto dev = Add(Json::object({{"login", Json::object({{"refuse_status", 6}})}}));
    EXPECT_EQ(Login(dev.port, nullptr, logintest::kWrongPassword), -1);
    EXPECT_EQ(NET_DVR_GetLastError(), static_cast<DWORD>(NET_DVR_ERR_VERSION_MISMATCH));
    // Status 6 still lets the ladder take its second step; what differs from status 3 is the error
    // reported at the end.
    EXPECT_EQ(Sim().log(dev.id, kLogin).size(), 2u);
}

// A reply status the login does not act on, whose own error is 0, fails
// the login with the table's error for bad data: status 0 to the first
// request, and a challenge (100) or another triple-DES request (39) in
// answer to the triple-DES login.
TEST_F(LoginTest, StatusesItDoesNotActOnFailWith11) {
    struct Row {
        const char* name;
        // Decides how far the login gets: with "des" the first request is answered normally and
        // moves the login on to kLoginDes, where the scripted reply waits.
        const char* require;
        uint32_t command;  // the request answered with status
        uint32_t status;
    };
    const Row rows[] = {
        {"ZeroToTheFirstRequest", "version", kLogin, 0},
        {"ChallengeToTripleDes", "des", kLoginDes, 100},
        {"TripleDesAgain", "des", kLoginDes, 39},
        {"ZeroToTripleDes", "des", kLoginDes, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto dev = Add(Json::object({{"login", Json::object({{"require", r.require}})}}));
        // Just the row's own command is scripted, so the requests before it get the device's
        // normal answer. Each row has a fresh device, and no script or log carries over.
        Sim().script(dev.id, r.command, {Json::object({{"status", r.status}})});
        EXPECT_EQ(Login(dev.port), -1);
        EXPECT_EQ(NET_DVR_GetLastError(), 11u);
        EXPECT_EQ(GetUserCtrl()->RetrieveTotalUserNum(), 0);
    }
}

// Calls the ladder function directly, without fixture, device or login. It returns 0 when it has
// lowered the word in place, and -1 when the ladder ends, in which case the word must be left
// unchanged.
TEST(VersionLadder, LowersByTheDeviceAnswer) {
    struct Row {
        // The word the client offered, and the one the device sent back with its refusal.
        uint32_t client, device;
        int result;
        uint32_t after;
    };
    // The device's answer counts differently by client word. With 0x0300209C from the device,
    // 0x04012E05 ends the ladder, while 0x010214CF and 0x0200191B still step down, to 0x01001284
    // and 0x010214CF. With 0 from the device, 0x04012E05 steps down too.
    const Row rows[] = {
        {0x04012E05, 0, 0, 0x010214CF},           {0x010214CF, 0, 0, 0x01001284},
        {0x04012E05, 0x0300209C, -1, 0x04012E05}, {0x010214CF, 0x0300209C, 0, 0x01001284},
        {0x01061A0E, 0x02011A0E, -1, 0x01061A0E}, {0x0200191B, 0x0300209C, 0, 0x010214CF},
    };
    for (const Row& r : rows) {
        // Works on a copy, as the function changes its first argument and the row's own value is
        // needed for the failure message.
        uint32_t v = r.client;
        EXPECT_EQ(AdjustVersionWhenVersionMismatch(v, r.device), r.result) << std::hex << r.client;
        EXPECT_EQ(v, r.after) << std::hex << r.client;
    }
}

// ------------------------------------------------------------ challenges

TEST_F(LoginTest, ChallengeThatFillsTheBufferStillWorks) {
    // 63 characters is the longest challenge that works; the next test takes one more and must
    // fail.
    const std::string c63(63, 'k');
    const auto dev =
        Add(Json::object({{"login", Json::object({{"require", "hmac"}, {"challenge", c63}})}}));
    EXPECT_GE(LoginKept(dev.port), 0) << NET_DVR_GetLastError();
}

TEST_F(LoginTest, ChallengeTooLongForTheBufferFailsCleanly) {
    const std::string c64(64, 'k');
    const auto dev =
        Add(Json::object({{"login", Json::object({{"require", "hmac"}, {"challenge", c64}})}}));
    EXPECT_EQ(Login(dev.port), -1);
    // A challenge that does not fit counts as bad data, not as a refused password, and it does not
    // send the login down the ladder either.
    EXPECT_EQ(NET_DVR_GetLastError(), static_cast<DWORD>(NET_DVR_ERR_BAD_DATA));
    EXPECT_EQ(Sim().log(dev.id, kLogin).size(), 1u);  // no answer under a cut challenge
}

TEST_F(LoginTest, DeviceThatKeepsChallengingDoesNotHoldTheLogin) {
    // The device answers each reply with a new challenge, far more often than the login may go
    // along with. Without a limit of its own the login would keep the caller waiting.
    const auto dev = Add(
        Json::object({{"login", Json::object({{"require", "hmac"}, {"challenge_rounds", 1000}})}}));
    EXPECT_EQ(Login(dev.port), -1);
    EXPECT_EQ(NET_DVR_GetLastError(), static_cast<DWORD>(NET_DVR_ERR_BAD_DATA));
    // An upper bound rather than the exact count, so the login's limit can change a little without
    // breaking the test.
    EXPECT_LE(Sim().log(dev.id, kLogin).size(), 6u);
}

// ------------------------------------------------------------ failure lines

std::string LoginErrorPrefix(uint16_t port) {
    // The captured text covers the whole process, so the port is what ties a line to one test's
    // device. The text stops right after "cmd=", and callers go on with the command word.
    return "[LogonDevice]login 127.0.0.1:" + std::to_string(port) + " error, cmd=";
}

TEST_F(LoginTest, RefusalsThatEndTheLoginWriteTheLoginErrorLine) {
    struct Row {
        const char* name;
        Json login;
        // The tail of the expected line. The command ID printed between "cmd_id=" and this part
        // varies, and matching in parts leaves it unchecked.
        const char* status;
    };
    const Row rows[] = {
        // The ladder stops before the clear-text word.
        {"ClearTextStep", Json::object({{"require", "clear"}}), ", status=3"},
        // A challenge that does not fit its buffer.
        {"UnusableChallenge",
         Json::object({{"require", "hmac"}, {"challenge", std::string(64, 'k')}}), ", status=100"},
    };
    for (const Row& r : rows) {
        const auto dev = Add(Json::object({{"login", r.login}}));
        EXPECT_EQ(Login(dev.port), -1) << r.name;
        // The log is written by a separate thread, so the line may not be there yet when Login
        // returns; hence the wait instead of a direct look at the text.
        EXPECT_TRUE(logintest::LogCapture::WaitForLine(
            {LoginErrorPrefix(dev.port), "0x10000, cmd_id=", r.status}))
            << r.name;
    }
}

TEST_F(LoginTest, CredentialsThatCannotBeProtectedWriteTheLoginErrorLine) {
    // The device asks for triple-DES after a delay; the settings vanish in
    // between, so the second attempt cannot protect the credentials.
    CredentialSecrets saved{};
    // The settings are process-wide and the test wipes them, so a copy is taken first. This check
    // also stands before the thread starts: an ASSERT leaving the function with the thread still
    // unjoined would end the process.
    ASSERT_EQ(LoadCredentialSecretsFromEnvironment(&saved, nullptr), 0);
    const auto dev = Add(Json::object({{"login", Json::object({{"require", "des"}})}}));
    // Holding the first reply back for 600 ms opens the window in which the settings are cleared.
    // The first request has been protected by then; the triple-DES one has not.
    Sim().script(dev.id, kLogin, {Json::object({{"delay_ms", 600}})});
    LONG id = 0;
    std::thread login([&] { id = Login(dev.port); });
    // Clear the settings while the first reply is still held back: the log
    // lists a request as soon as it arrives, before it is answered.
    std::vector<devsim::LogEntry> first;
    // If no request turns up within 3 seconds, the loop ends with an empty list. The size check
    // further down reports that, after the thread is joined and the settings are back.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while ((first = Sim().log(dev.id, kLogin)).empty() &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ClearCredentialSecrets();
    login.join();
    // Put back before the first ASSERT, which could leave the test early and let each later login
    // fail for want of settings.
    SetCredentialSecrets(saved);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(Sim().log(dev.id, kLoginDes).size(), 0u);  // nothing sent unprotected
    // The line names the triple-DES command although the device never saw it: it reports the step
    // that failed, and status 0 because no reply exists.
    EXPECT_TRUE(logintest::LogCapture::WaitForLine(
        {LoginErrorPrefix(dev.port), "0x10010, cmd_id=", ", status=0"}));
}

TEST_F(LoginTest, MissingCredentialSettingsFailBeforeAnyTraffic) {
    CredentialSecrets saved{};
    ASSERT_EQ(LoadCredentialSecretsFromEnvironment(&saved, nullptr), 0);
    const auto dev = Add();
    ClearCredentialSecrets();
    EXPECT_EQ(Login(dev.port), -1);
    // Read right after the login, before SetCredentialSecrets runs and before any later call could
    // change the last error. The comparison waits until the settings are restored.
    const DWORD err = NET_DVR_GetLastError();
    SetCredentialSecrets(saved);
    EXPECT_EQ(err, static_cast<DWORD>(NET_DVR_ERR_RESOURCE));
    EXPECT_TRUE(Sim().log(dev.id).empty());
    // With no request sent there is no command ID either, and the line shows 0xffffffff. As that
    // value is fixed, the whole tail can be matched as one piece.
    EXPECT_TRUE(logintest::LogCapture::WaitForLine(
        {LoginErrorPrefix(dev.port), "0x10000, cmd_id=0xffffffff, status=0"}));
}

// The serial number comes from the device: a device cannot forge log lines
// or send terminal escapes with it.
TEST_F(LoginTest, SerialNumberIsLoggedWithItsControlBytesEscaped) {
    // A line break followed by what looks like a log line of its own, then an escape sequence. At
    // 46 bytes it fits the 48-byte serial field, so nothing is cut off. The '[' after \x1b is no
    // hex digit and therefore ends the escape in the source.
    const std::string serial = "SN\r\n[2024-01-01 00:00:00.000][ERR] forged\x1b[31m";
    const auto dev = Add(Json::object({{"info", Json::object({{"serial", serial}})}}));
    ASSERT_GE(LoginKept(dev.port), 0) << NET_DVR_GetLastError();
    // Each control byte must appear as four printable characters: the carriage return as \x0d, the
    // line feed as \x0a and the escape byte as \x1b. The printable rest stays as it was.
    EXPECT_TRUE(logintest::LogCapture::WaitForLine(
        {"[LogonDevice]login ", "sn=SN\\x0d\\x0a[2024-01-01 00:00:00.000][ERR] forged\\x1b[31m"}));
    const std::string text = logintest::LogCapture::Text();
    // The leading line feed matters. The escaped serial also contains the forged text, but in the
    // middle of a line; a match right after a real line break would mean the forgery worked.
    EXPECT_EQ(text.find("\n[2024-01-01 00:00:00.000][ERR] forged"), std::string::npos);
    // Searches all that was captured so far, not just this login's line, so a raw escape byte
    // printed by an earlier test fails here too.
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
}

// ------------------------------------------------------------ device description

struct InfoCase {
    // Length of the login reply body the device sends. The fields the body is too short to hold
    // must come out as 0 or as their default.
    int bodyLen;
    // The type the device reports; 0 and 9 make the difference for extType.
    int deviceType;
    // Expected result of GetStreamProtocol: the main stream's byte above the sub stream's.
    uint32_t streamWord;
    uint8_t byteA, byteB, byteC, support1, support2, mainRtsp, subRtsp;
    // Expected extended type. The device sends 0x1234 in each case, but a type other than 0 wins:
    // type 9 gives 9, while type 0 gives 0x1234 once the body is long enough to hold it.
    uint16_t extType;
};

class DeviceInfoTest : public LoginTest, public ::testing::WithParamInterface<InfoCase> {};

// Compares the filled structure byte by byte with one built from the case, then asks the user
// table for the same facts. So what the caller receives and what the SDK keeps cannot drift apart.
TEST_P(DeviceInfoTest, EightyBytesFilledExactly) {
    const InfoCase& c = GetParam();
    const auto dev = Add(Json::object({{"info", Json::object({{"serial", "SN-LOGIN-0042"},
                                                              {"device_type", c.deviceType},
                                                              {"channels", 8},
                                                              {"first_channel", 1},
                                                              {"alarm_in", 4},
                                                              {"alarm_out", 2},
                                                              {"disks", 3},
                                                              {"main_proto", 240},
                                                              {"sub_proto", 15},
                                                              {"byte_a", 5},
                                                              {"byte_b", 6},
                                                              {"byte_c", 7},
                                                              {"support1", 0x11},
                                                              {"support2", 0x22},
                                                              {"ext_type", 0x1234},
                                                              {"body_len", c.bodyLen}})}}));
    NET_DVR_LOGIN_DEVICEINFO got;
    // Filled with a value no field should end up with, so a byte the login fails to write shows as
    // a difference instead of passing for zero.
    memset(&got, 0xEE, sizeof got);
    const LONG id = LoginKept(dev.port, &got);
    ASSERT_GE(id, 0) << NET_DVR_GetLastError();

    NET_DVR_LOGIN_DEVICEINFO want;
    memset(&want, 0, sizeof want);
    const char serial[] = "SN-LOGIN-0042";
    // Copies the 13 characters without their terminator; the bytes behind them are 0 already.
    memcpy(want.serialNumber, serial, sizeof serial - 1);
    want.deviceType = static_cast<BYTE>(c.deviceType);
    // Each of these fields takes one byte, and each length adds one. A body of 55 bytes therefore
    // gives 8 channels and first channel 1, while alarm inputs, alarm outputs and disks stay 0.
    if (c.bodyLen >= 54) want.channelCount = 8;
    if (c.bodyLen >= 55) want.firstChannel = 1;
    if (c.bodyLen >= 56) want.alarmInputs = 4;
    if (c.bodyLen >= 57) want.alarmOutputs = 2;
    if (c.bodyLen >= 58) want.diskCount = 3;
    want.deviceByteA = c.byteA;
    want.deviceByteB = c.byteB;
    want.deviceByteC = c.byteC;
    want.mainStreamRtsp = c.mainRtsp;
    want.subStreamRtsp = c.subRtsp;
    want.support1 = c.support1;
    want.support2 = c.support2;
    want.extDeviceType = c.extType;
    EXPECT_EQ(memcmp(&got, &want, sizeof got), 0) << "body length " << c.bodyLen;
    // The comparison above just says that some byte differs; these two repeat single fields so
    // that a failure shows their values.
    EXPECT_EQ(got.deviceByteA, want.deviceByteA);
    EXPECT_EQ(got.extDeviceType, want.extDeviceType);

    uint32_t word = 0;
    ASSERT_EQ(GetUserCtrl()->GetStreamProtocol(id, &word).code(), 0u);
    // The device sends 240 (0xF0) for the main and 15 (0x0F) for the sub stream. Up to 58 bytes
    // neither arrives and the word is 0x0F0F; at 59 the main value serves both, 0xF0F0; from 60
    // each has its own, 0xF00F. The two RTSP flags are 1 where the byte is 0xF0.
    EXPECT_EQ(word, c.streamWord) << std::hex << word;
    uint8_t s1 = 0, s2 = 0;
    // The getter names are one off from the fields: GetDvrSupport returns support1 and
    // GetDvrSupport1 returns support2.
    ASSERT_EQ(GetUserCtrl()->GetDvrSupport(id, &s1).code(), 0u);
    ASSERT_EQ(GetUserCtrl()->GetDvrSupport1(id, &s2).code(), 0u);
    EXPECT_EQ(s1, c.support1);
    EXPECT_EQ(s2, c.support2);
    // The serial is a field of 48 bytes with no room for a terminator, so it is compared with
    // memcmp and not as a string.
    uint8_t sn[48] = {};
    ASSERT_EQ(GetUserCtrl()->GetDvrSerialNumber(id, sn).code(), 0u);
    EXPECT_EQ(memcmp(sn, want.serialNumber, 48), 0);
}

// The lengths sit on both sides of the points where new fields begin: 58, 59 and 60 for the stream
// bytes, 80 for byte A, the support bytes and the extended type, 92 for bytes B and C. Below 80,
// byte A reads as 1 and not as 0.
INSTANTIATE_TEST_SUITE_P(BodyLengths, DeviceInfoTest,
                         ::testing::Values(
                             //       len type word    A  B  C  s1    s2    mR sR ext
                             InfoCase{58, 0, 0x0F0F, 1, 0, 0, 0, 0, 0, 0, 0},
                             InfoCase{59, 0, 0xF0F0, 1, 0, 0, 0, 0, 1, 1, 0},
                             InfoCase{60, 0, 0xF00F, 1, 0, 0, 0, 0, 1, 0, 0},
                             InfoCase{80, 0, 0xF00F, 5, 0, 0, 0x11, 0x22, 1, 0, 0x1234},
                             InfoCase{80, 9, 0xF00F, 5, 0, 0, 0x11, 0x22, 1, 0, 9},
                             InfoCase{92, 0, 0xF00F, 5, 6, 7, 0x11, 0x22, 1, 0, 0x1234},
                             InfoCase{92, 9, 0xF00F, 5, 6, 7, 0x11, 0x22, 1, 0, 9},
                             // Short bodies: what is missing reads as 0.
                             InfoCase{55, 0, 0x0F0F, 1, 0, 0, 0, 0, 0, 0, 0}),
                         [](const auto& info) {
                             // Names such as Len80Type9 are unique because no two rows share both
                             // length and type. A row that repeats a pair needs a longer name.
                             return "Len" + std::to_string(info.param.bodyLen) + "Type" +
                                    std::to_string(info.param.deviceType);
                         });

TEST_F(LoginTest, ReplyBodyLongerThanTheLoginBufferFailsWith43) {
    // Unlike a short body, which is filled up with defaults, a body too long for the buffer fails
    // the whole login and leaves no user behind.
    const auto dev = Add(Json::object({{"info", Json::object({{"body_len", 1100}})}}));
    EXPECT_EQ(Login(dev.port), -1);
    EXPECT_EQ(NET_DVR_GetLastError(), static_cast<DWORD>(NET_DVR_ERR_BUFFER_TOO_SMALL));
    EXPECT_EQ(GetUserCtrl()->RetrieveTotalUserNum(), 0);
}

// ------------------------------------------------------------ user IDs

TEST_F(LoginTest, UserIdsAreHandedOutInTurn) {
    const auto dev = Add();
    const LONG a = Login(dev.port);
    const LONG b = Login(dev.port);
    // Holds whatever ran before, because the numbering starts again at 0 once the table is empty.
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    ASSERT_TRUE(NET_DVR_Logout_V30(a));
    ASSERT_TRUE(NET_DVR_Logout_V30(b));
    const LONG c = Login(dev.port);
    EXPECT_EQ(c, 0);  // the table became empty
    const LONG d = Login(dev.port);
    EXPECT_EQ(d, 1);
    // With 0 free and 1 still in use, the search goes on from the last filled entry and finds 2.
    // Reusing the lowest free entry would give 0.
    ASSERT_TRUE(NET_DVR_Logout_V30(c));
    const LONG e = Login(dev.port);
    EXPECT_EQ(e, 2);  // after the one filled last, not the freed 0
    ASSERT_TRUE(NET_DVR_Logout_V30(d));
    ASSERT_TRUE(NET_DVR_Logout_V30(e));
}

TEST_F(LoginTest, FullTableRefusesThe2049thLoginAndFreesItsSession) {
    const auto dev = Add();
    // Several logins at once, to fill the table quickly; every ID is
    // handed out exactly once.
    constexpr int kThreads = 8;
    // One list for each thread, all created before the threads start. No thread touches another's
    // list, so no lock is needed.
    std::vector<std::vector<LONG>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value, since the loop goes on changing it while the
        // threads run.
        threads.emplace_back([&, t] {
            // 8 threads with 256 logins each make exactly 2048, the size of the table.
            for (int i = 0; i < 2048 / kThreads; ++i) {
                got[t].push_back(Login(dev.port));
            }
        });
    }
    for (auto& th : threads) th.join();
    std::vector<LONG> ids;
    for (const auto& g : got) ids.insert(ids.end(), g.begin(), g.end());
    std::sort(ids.begin(), ids.end());
    // The size alone proves little, as failed logins add their -1 too. Together with the loop
    // below it shows that the sorted IDs are exactly 0 to 2047, with no gap, repeat or failure.
    ASSERT_EQ(ids.size(), static_cast<size_t>(2048));
    for (int i = 0; i < 2048; ++i) {
        ASSERT_EQ(ids[i], i);
    }
    // Drops the 2048 logins from the log, leaving the two requests of the refused one to look at.
    Sim().clear_log(dev.id);
    // The device accepts this login; it is the SDK that finds no free entry afterwards. It then
    // has to log out again, or the device would keep a session that nobody can end.
    EXPECT_EQ(Login(dev.port), -1);
    EXPECT_EQ(NET_DVR_GetLastError(), static_cast<DWORD>(NET_DVR_ERR_SDK_LIMIT));
    const auto log = Sim().log(dev.id);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(*log[0].command, kLogin);
    EXPECT_EQ(*log[1].command, kLogout);
    EXPECT_EQ(log[1].status.value_or(0), 1u);  // the device knew that session
    // The refused session's device-side ID, not another user's.
    const auto state = Sim().state(dev.id);
    EXPECT_EQ(state["sessions"].size(), static_cast<size_t>(2048));
    std::atomic<int> loggedOut{0};
    threads.clear();
    for (int t = 0; t < kThreads; ++t) {
        // These users came from Login and are unknown to TearDown, so the test ends them itself.
        // The counter is atomic because all the threads add to it.
        threads.emplace_back([&, t] {
            for (LONG id : got[t]) loggedOut.fetch_add(NET_DVR_Logout_V30(id) ? 1 : 0);
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(loggedOut.load(), 2048);
}

// ------------------------------------------------------------ relogin

TEST_F(LoginTest, ForgottenSessionIsLoggedInAgainOnceAndTheCommandSucceeds) {
    const auto dev = Add();
    const LONG id = LoginKept(dev.port);
    ASSERT_GE(id, 0);
    uint32_t before = 0;
    // The device's own number for the session, as opposed to id, which is the entry in the SDK's
    // table. A relogin changes the first and keeps the second.
    ASSERT_EQ(GetUserCtrl()->GetDvrUserId(id, &before).code(), 0u);
    Sim().clear_log(dev.id);
    // The device drops its sessions without telling the SDK, which finds out when the next command
    // is refused.
    Sim().forget_user(dev.id);
    uint8_t reply[60] = {};
    uint32_t got = 0;
    ASSERT_EQ(SimpleCommandToDvr(id, kRtspPort, nullptr, 0, 0, reply, sizeof reply, &got).code(),
              0u);
    EXPECT_EQ(got, 60u);
    const auto log = Sim().log(dev.id);
    std::vector<uint32_t> seen;
    for (const auto& e : log) {
        seen.push_back(*e.command);
    }
    // The command is refused, a keep-alive follows, then a login, and the command goes out a
    // second time. The caller notices none of this and gets the reply of the second try.
    EXPECT_EQ(seen, (std::vector<uint32_t>{kRtspPort, kKeepAlive, kLogin, kRtspPort}));
    uint32_t after = 0;
    ASSERT_EQ(GetUserCtrl()->GetDvrUserId(id, &after).code(), 0u);
    EXPECT_NE(after, before);
    // The repeated command has to carry the new session number; with the old one the device would
    // refuse it again.
    EXPECT_EQ(log.back().header["user_id"].as_int(), static_cast<int64_t>(after));
}

TEST_F(LoginTest, DeviceThatKeepsForgettingGetsOneReloginPerCall) {
    const auto dev = Add();
    const LONG id = LoginKept(dev.port);
    ASSERT_GE(id, 0);
    Sim().clear_log(dev.id);
    // Status 30 is the answer for a session the device does not know. The first one sets off the
    // relogin, and the second hits the repeated command, which must then give up with the error
    // instead of logging in again.
    Sim().script(dev.id, kRtspPort,
                 {Json::object({{"status", 30}}), Json::object({{"status", 30}})});
    uint8_t reply[60];
    EXPECT_EQ(SimpleCommandToDvr(id, kRtspPort, nullptr, 0, 0, reply, sizeof reply, nullptr).code(),
              static_cast<uint32_t>(NET_DVR_ERR_USER_NOT_EXIST));
    EXPECT_EQ(Sim().log(dev.id, kRtspPort).size(), 2u);
}

TEST_F(LoginTest, ShortCommandReplyBuffers) {
    const auto dev = Add();
    const LONG id = LoginKept(dev.port);
    ASSERT_GE(id, 0);
    uint32_t got = 0;
    EXPECT_EQ(SimpleCommandToDvr(id, kRtspPort, nullptr, 0, 0, nullptr, 0, &got).code(), 0u);
    EXPECT_EQ(got, 60u);  // no buffer: the body is read and dropped
    // The reply has 60 bytes, so 10 are too few. The call reports that instead of handing out a
    // cut reply.
    uint8_t small[10];
    EXPECT_EQ(SimpleCommandToDvr(id, kRtspPort, nullptr, 0, 0, small, sizeof small, &got).code(),
              static_cast<uint32_t>(NET_DVR_ERR_BUFFER_TOO_SMALL));
    // SimpleCommandToDvrEx provides the buffer itself and sets pointer and size. The caller owns
    // it from then on and gives it back with FreeRecvBuffer.
    void* buf = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(SimpleCommandToDvrEx(id, kRtspPort, nullptr, 0, 0, buf, size, &got).code(), 0u);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(size, 60u);
    // The port sits in bytes 4 and 5, high byte first: 2 * 256 + 42 = 554.
    EXPECT_EQ(static_cast<uint8_t*>(buf)[4] * 256 + static_cast<uint8_t*>(buf)[5], 554);
    FreeRecvBuffer(buf);
}

// The private link kind with one held call: after arming, the next login
// answered by the device stops on its way back, until released. Registered
// in the built-in kind's place for the life of the object.
class HeldLogins {
public:
    // The object is published before its functions are registered, so a link made right afterwards
    // already finds it.
    HeldLogins() {
        s_self = this;
        IProtocolProxy::ICreateClassInstance(PROXY_PRIVATE, &Create, &Destroy, &Identify);
    }
    // Undoes the constructor in reverse: the built-in kind is back in place before the pointer is
    // cleared.
    ~HeldLogins() {
        IProtocolProxy::ICreateClassInstance(PROXY_PRIVATE, &CreateZanLink, &DestroyZanLink,
                                             &IdentifyZanLink);
        s_self = nullptr;
    }
    // Resets all three flags together, so one object can serve several rounds. To be called before
    // the command whose login is to be caught.
    void Arm() {
        std::lock_guard<std::mutex> g(m_lock);
        m_armed = true;
        m_held = false;
        m_released = false;
    }
    // Returns at once when the login is held already, since the flag is checked before sleeping.
    // After 20 seconds it gives up with false, so a login that never comes fails the test instead
    // of hanging it.
    bool WaitHeld() {
        std::unique_lock<std::mutex> g(m_lock);
        return m_cond.wait_for(g, std::chrono::seconds(20), [&] { return m_held; });
    }
    void Release() {
        {
            std::lock_guard<std::mutex> g(m_lock);
            // Set under the lock so that the change cannot fall between Hold's check of the flag
            // and its going to sleep, where the wake-up would be lost.
            m_released = true;
        }
        // WaitHeld and Hold share one condition variable, each with its own flag, so everyone is
        // woken and checks for himself.
        m_cond.notify_all();
    }

private:
    // Wraps a link of the built-in kind and passes each call on unchanged. The one addition is the
    // stop after an accepted login.
    class Link final : public ICommandInterface {
    public:
        explicit Link(ICommandInterface* inner) : m_inner(inner) {}
        // The inner link came from CreateZanLink, so it goes back through the matching function
        // and not through delete.
        ~Link() override { DestroyZanLink(m_inner); }
        Result OpenConnection(__CONNECT_COND* c) override { return m_inner->OpenConnection(c); }
        Result SendHeaderWithRecv(uint32_t command, __DATA_BUF* send, __RECV_COND* recv) override {
            const Result r = m_inner->SendHeaderWithRecv(command, send, recv);
            // Stops after the inner call has returned: by then the device has opened the new
            // session, but the SDK has not stored it yet. That is the gap the racing logout needs.
            if (r.ok() && command == kLogin && s_self != nullptr) {
                s_self->Hold();
            }
            return r;
        }
        Result UpdateConnectPara(__CONNECT_COND* c) override {
            return m_inner->UpdateConnectPara(c);
        }
        Result SendHeaderWithoutRecv(uint32_t command, __DATA_BUF* send) override {
            return m_inner->SendHeaderWithoutRecv(command, send);
        }
        Result SendContentWithRecv(__DATA_BUF* send, __RECV_COND* recv) override {
            return m_inner->SendContentWithRecv(send, recv);
        }
        Result SendContentWithoutRecv(__DATA_BUF* send, uint32_t ms) override {
            return m_inner->SendContentWithoutRecv(send, ms);
        }
        Result SetRecvDataCallBack(RECV_DATA_CALLBACK callback, void* ctx) override {
            return m_inner->SetRecvDataCallBack(callback, ctx);
        }
        Result StopLinkInConnection() override { return m_inner->StopLinkInConnection(); }
        Result CloseConnection() override { return m_inner->CloseConnection(); }
        Result EnlargeBufferSize(uint32_t r, uint32_t s) override {
            return m_inner->EnlargeBufferSize(r, s);
        }
        Result NarrowBufferSize(uint32_t r, uint32_t s) override {
            return m_inner->NarrowBufferSize(r, s);
        }
        Result AdjustRecvTimeOut(uint32_t ms) override { return m_inner->AdjustRecvTimeOut(ms); }
        Result AbandonDataInSocketBuffer() override { return m_inner->AbandonDataInSocketBuffer(); }
        Result CallBackContrl(int on) override { return m_inner->CallBackContrl(on); }
        Result EnableCallBack(int on) override { return m_inner->EnableCallBack(on); }

    private:
        // Owned by this wrapper and set for its whole life.
        ICommandInterface* m_inner;
    };

    // Passes on a failure of the built-in kind as null instead of wrapping it.
    static ICommandInterface* Create() {
        ICommandInterface* inner = CreateZanLink();
        return inner != nullptr ? new Link(inner) : nullptr;
    }
    static void Destroy(ICommandInterface* link) { delete static_cast<Link*>(link); }
    // Answers 0 for a link made by Create and -1 for any other, going by the real type of the
    // object.
    static int Identify(const ICommandInterface* link) {
        return dynamic_cast<const Link*>(link) != nullptr ? 0 : -1;
    }
    void Hold() {
        std::unique_lock<std::mutex> g(m_lock);
        // Logins that come while nothing is armed run through untouched, among them the test's
        // own.
        if (!m_armed) {
            return;
        }
        // Disarmed before waiting, so exactly one login is caught. In the race test the second
        // login must get through while the first is still held.
        m_armed = false;
        m_held = true;
        m_cond.notify_all();
        // Waiting gives up the lock, which lets other logins and Release take it meanwhile. There
        // is no time limit, so each login that is held needs a Release.
        m_cond.wait(g, [&] { return m_released; });
    }

    // The registered functions are plain pointers without a context argument, so the links find
    // the object through this. It also means that one HeldLogins can exist at a time.
    static inline HeldLogins* s_self = nullptr;
    std::mutex m_lock;
    std::condition_variable m_cond;
    // The three flags follow one round: armed until a login is caught, held once it has stopped,
    // released when it may go on. All are read and written under m_lock.
    bool m_armed = false;
    bool m_held = false;
    bool m_released = false;
};

// A logout (and in the second case a new login that takes the same entry)
// between the relogin's fresh login and storing it.
TEST_F(LoginTest, ReloginRacingALogoutStoresNothingAndEndsItsSession) {
    // Created before the first login, and one object covers both rounds of the loop.
    HeldLogins held;
    for (const bool again : {false, true}) {
        SCOPED_TRACE(again ? "entry taken by a new login" : "logged out");
        const auto dev = Add();
        const LONG id = Login(dev.port);
        ASSERT_GE(id, 0);
        Sim().forget_user(dev.id);
        Sim().clear_log(dev.id);
        held.Arm();
        // Declared before the future below. The future's destructor waits for the command to end,
        // so the buffer is still there as long as the command may write to it.
        uint8_t reply[60];
        auto command = std::async(std::launch::async, [&] {
            return SimpleCommandToDvr(id, kRtspPort, nullptr, 0, 0, reply, sizeof reply, nullptr)
                .code();
        });
        ASSERT_TRUE(held.WaitHeld());
        // The device has forgotten this session, so the request is answered with status 30. The
        // entry in the table is freed all the same, and that is what the test needs.
        NET_DVR_Logout_V30(id);
        LONG newUser = -1;
        if (again) {
            // The table has just become empty, so this login gets the same ID as before. The
            // relogin cannot rely on the ID still being in use; it has to notice that the entry
            // now belongs to another login.
            newUser = Login(dev.port);
        }
        // The relogin goes on with a session for a user who is gone. It must not store it, must
        // end it on the device and must fail the command.
        held.Release();
        EXPECT_EQ(command.get(), static_cast<uint32_t>(NET_DVR_ERR_USER_NOT_EXIST));
        // The logout of the forgotten session, then the relogin's own one.
        const auto outs = Sim().log(dev.id, kLogout);
        ASSERT_EQ(outs.size(), 2u);
        EXPECT_EQ(outs[0].status.value_or(0), 30u);
        // Status 1 shows that the device knew this session: the relogin logged out its own fresh
        // one and not the old one or the new user's.
        EXPECT_EQ(outs[1].status.value_or(0), 1u);
        const auto state = Sim().state(dev.id);
        if (!again) {
            EXPECT_EQ(state["sessions"].size(), 0u);
            EXPECT_FALSE(GetUserCtrl()->CheckUserIndex(id).ok());
            continue;
        }
        // The new login got the same entry and keeps its own session.
        ASSERT_EQ(newUser, id);
        // Recorded so that TearDown cleans up if an ASSERT further down ends the test; Forget
        // takes it out again after the regular logout.
        m_users.push_back(id);
        EXPECT_EQ(state["sessions"].size(), 1u);
        // If the relogin had overwritten the new user's session, the next command would be refused
        // and bring another login. An unchanged count shows that it did not.
        const size_t logins = Sim().log(dev.id, kLogin).size();
        EXPECT_EQ(
            SimpleCommandToDvr(id, kRtspPort, nullptr, 0, 0, reply, sizeof reply, nullptr).code(),
            0u);
        EXPECT_EQ(Sim().log(dev.id, kLogin).size(), logins);  // no relogin needed
        ASSERT_TRUE(NET_DVR_Logout_V30(id));
        Forget(id);
    }
}

TEST_F(LoginTest, ReloginSwitchedOffFailsWith47) {
    const auto dev = Add();
    const LONG id = LoginKept(dev.port);
    ASSERT_GE(id, 0);
    GetGlobalCtrl()->EnableRelogon(0);
    Sim().forget_user(dev.id);
    uint8_t reply[60];
    EXPECT_EQ(SimpleCommandToDvr(id, kRtspPort, nullptr, 0, 0, reply, sizeof reply, nullptr).code(),
              static_cast<uint32_t>(NET_DVR_ERR_USER_NOT_EXIST));
    // A relogin begins with a keep-alive, so finding none shows that it was not even started,
    // rather than tried and failed.
    EXPECT_TRUE(Sim().log(dev.id, kKeepAlive).empty());
}

// ------------------------------------------------------------ logout

std::atomic<int> g_closeCalls{0};
// Starts at -1, so the later check for 0 cannot pass by accident when the callback never ran.
std::atomic<int> g_logoutsSeenAtClose{-1};
// The callback is given just the user ID, so the test leaves the device to look at here before
// logging out.
std::atomic<int> g_closeDevice{0};

// Stands in for a module that has links open. It notes how many logouts the device has seen at
// this moment, then lowers the count the test raised, as closing a real link would. 0 reports
// success.
int CloseTestLinks(int userID) {
    g_closeCalls.fetch_add(1);
    g_logoutsSeenAtClose.store(static_cast<int>(Sim().log(g_closeDevice.load(), kLogout).size()));
    return GetUserCtrl()->DecreaseLongLinkNumByUIDType(25, userID).ok() ? 0 : -1;
}

TEST_F(LoginTest, LogoutClosesTheUsersLinksBeforeTheLogout) {
    const auto dev = Add();
    g_closeDevice.store(dev.id);
    ASSERT_EQ(ICloseLinkProxy::RigisterUIDCloseFunc(static_cast<UIDLINKTYPE>(25), &CloseTestLinks),
              0);
    const LONG id = Login(dev.port);
    ASSERT_GE(id, 0);
    // Counts one link of type 25 for the user without opening a real one, which is enough for the
    // logout to have something to close.
    ASSERT_EQ(GetUserCtrl()->IncreaseLongLinkNumByUIDType(25, id).code(), 0u);
    EXPECT_EQ(GetUserCtrl()->GetUserLongLinkNum(id), 1);
    ASSERT_TRUE(NET_DVR_Logout_V30(id));
    EXPECT_EQ(g_closeCalls.load(), 1);
    // No logout had reached the device when the links were closed. In the other order the links
    // would still be running on a session that has ended.
    EXPECT_EQ(g_logoutsSeenAtClose.load(), 0);
    EXPECT_EQ(Sim().log(dev.id, kLogout).size(), 1u);
    EXPECT_EQ(GetUserCtrl()->RetrieveLongLinkNumByUIDType(25), 0);
}

TEST_F(LoginTest, LogoutToleratesADeviceThatForgotTheSession) {
    const auto dev = Add();
    const LONG id = Login(dev.port);
    ASSERT_GE(id, 0);
    Sim().forget_user(dev.id);
    // The device refuses the logout, yet the caller's goal is reached, so the call succeeds and
    // leaves no error. The second call then fails because the entry is already free.
    EXPECT_TRUE(NET_DVR_Logout_V30(id));
    EXPECT_EQ(NET_DVR_GetLastError(), 0u);
    EXPECT_FALSE(NET_DVR_Logout_V30(id));
    EXPECT_EQ(NET_DVR_GetLastError(), static_cast<DWORD>(NET_DVR_ERR_USER_NOT_EXIST));
}

// ------------------------------------------------------------ argument errors

TEST_F(LoginTest, ArgumentErrors) {
    // A working device with a valid account, so bad arguments are the sole cause of failure and
    // the empty log at the end proves that nothing was sent.
    const auto dev = Add();
    std::string host = "127.0.0.1", user = logintest::kUser, pw = logintest::kPassword;
    EXPECT_EQ(NET_DVR_Login_V30(host.data(), dev.port, user.data(), nullptr, nullptr), -1);
    EXPECT_EQ(NET_DVR_GetLastError(), static_cast<DWORD>(NET_DVR_ERR_PARAMETER));
    EXPECT_EQ(NET_DVR_Login_V30(host.data(), dev.port, nullptr, pw.data(), nullptr), -1);
    EXPECT_EQ(NET_DVR_GetLastError(), static_cast<DWORD>(NET_DVR_ERR_PARAMETER));
    std::string zero = "0.0.0.0";
    EXPECT_EQ(NET_DVR_Login_V30(zero.data(), dev.port, user.data(), pw.data(), nullptr), -1);
    EXPECT_EQ(NET_DVR_GetLastError(), static_cast<DWORD>(NET_DVR_ERR_PARAMETER));
    // One character more than 128. The length is refused as a bad parameter, not passed on to the
    // resolver.
    std::string tooLong(129, '1');
    EXPECT_EQ(NET_DVR_Login_V30(tooLong.data(), dev.port, user.data(), pw.data(), nullptr), -1);
    EXPECT_EQ(NET_DVR_GetLastError(), static_cast<DWORD>(NET_DVR_ERR_PARAMETER));
    EXPECT_EQ(NET_DVR_Login_V30(nullptr, dev.port, user.data(), pw.data(), nullptr), -1);
    EXPECT_EQ(NET_DVR_GetLastError(), static_cast<DWORD>(NET_DVR_ERR_PARAMETER));
    EXPECT_TRUE(Sim().log(dev.id).empty());
}

TEST_F(LoginTest, UnreachableDeviceGivesError7) {
    const auto dev = Add();
    // The device stays registered but turns connections away, so the failure comes from connecting
    // and not from the login exchange.
    Sim().set_fault(dev.id, Json::object({{"fault", "refuse"}}));
    EXPECT_EQ(Login(dev.port), -1);
    EXPECT_EQ(NET_DVR_GetLastError(), static_cast<DWORD>(NET_DVR_ERR_CONNECT));
}

TEST_F(LoginTest, LoginOverIPv6AndByHostName) {
    const auto v6 = Add(Json::object({{"ipv6", true}}));
    const LONG a = LoginKept(v6.port, nullptr);
    EXPECT_EQ(a, -1);  // "127.0.0.1" is not where the IPv6 device listens
    std::string host = "::1", user = logintest::kUser, pw = logintest::kPassword;
    const LONG b = NET_DVR_Login_V30(host.data(), v6.port, user.data(), pw.data(), nullptr);
    ASSERT_GE(b, 0) << NET_DVR_GetLastError();
    m_users.push_back(b);
    EXPECT_EQ(Sim().log(v6.id, kLogin).back().header["family"].as_int(), 1);

    // By host name: the login uses the first address the resolver gives,
    // so ask the resolver which of the two devices that is.
    const auto v4 = Add();
    // The address family is left at 0, so the resolver may return IPv4 and IPv6 addresses in its
    // own order, which depends on the machine.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    std::string first;
    if (getaddrinfo("localhost", nullptr, &hints, &list) == 0 && list != nullptr) {
        char text[INET6_ADDRSTRLEN] = {};
        // Asks for the numeric form; otherwise the resolver could turn the address back into a
        // name and the comparison below would fail.
        if (getnameinfo(list->ai_addr, list->ai_addrlen, text, sizeof text, nullptr, 0,
                        NI_NUMERICHOST) == 0) {
            first = text;
        }
        freeaddrinfo(list);
    }
    uint16_t port = 0;
    // The two devices listen on different ports, so the port has to match the family that the
    // login will end up using.
    if (first == "127.0.0.1") {
        port = v4.port;
    } else if (first == "::1") {
        port = v6.port;
    } else {
        GTEST_SKIP() << "localhost resolves first to \"" << first
                     << "\", where no simulated device listens";
    }
    std::string name = "localhost";
    const LONG c = NET_DVR_Login_V30(name.data(), port, user.data(), pw.data(), nullptr);
    ASSERT_GE(c, 0) << "localhost as " << first << ": " << NET_DVR_GetLastError();
    m_users.push_back(c);
    int found = -1;
    // The table also holds the user logged in as "::1", so finding c shows that the search goes by
    // the host text given at login.
    EXPECT_EQ(GetUserCtrl()->GetFirstUserIndexByDvrIp("localhost", &found).code(), 0u);
    EXPECT_EQ(found, c);
}

// Every operation that takes a user ID, with an ID out of range and with a
// free entry.
struct UserIdCase {
    // Last part of the test's name, so it must be unique among the rows.
    const char* name;
    uint32_t (*call)(int id);  // the error code, 0 for success
};

// The public call returns a success flag and leaves its error in NET_DVR_GetLastError; the wrapper
// brings both into the form of the other operations, a bare code.
uint32_t CallLogout(int id) {
    return NET_DVR_Logout_V30(id) ? 0 : NET_DVR_GetLastError();
}
uint32_t CallSimpleCommand(int id) {
    uint8_t buf[16];
    return SimpleCommandToDvr(id, kRtspPort, nullptr, 0, 0, buf, sizeof buf, nullptr).code();
}
uint32_t CallRelogon(int id) {
    return ReLogonDevice(id).code();
}
uint32_t CallLogoff(int id) {
    return LogoffDevice(id).code();
}
uint32_t CallGetUserId(int id) {
    uint32_t v;
    return GetUserCtrl()->GetDvrUserId(id, &v).code();
}
uint32_t CallGetAddress(int id) {
    QPR_ADDR_T a;
    return GetUserCtrl()->GetDvrAddress(id, &a).code();
}
uint32_t CallGetVersion(int id) {
    uint32_t v;
    return GetUserCtrl()->GetDvrProtocolVersion(id, &v).code();
}
uint32_t CallGetRecord(int id) {
    static USER_RECORD r;
    return GetUserCtrl()->GetUserDataByIndex(id, &r).code();
}
// Type 0 is a valid link type: a free entry gives 47, so the 17 for the other IDs comes from the
// user ID and not from the type.
uint32_t CallLinkCount(int id) {
    return GetUserCtrl()->IncreaseLongLinkNumByUIDType(0, id).code();
}
uint32_t CallRefresh(int id) {
    return GetUserCtrl()->RefreshDvrAddress(id).code();
}

// Uses LoginTest for its empty table; no device is added, as each call has to fail before it needs
// one.
class BadUserIdTest : public LoginTest, public ::testing::WithParamInterface<UserIdCase> {};

TEST_P(BadUserIdTest, OutOfRangeIs17AndFreeIs47) {
    const UserIdCase& c = GetParam();
    // -1 and 2048 are the nearest values outside the range, and 100000 lies far beyond it.
    for (int id : {-1, 2048, 100000}) {
        EXPECT_EQ(c.call(id), 17u) << id;
    }
    // 0 and 2047 are the first and last entries. They are in range but free, and each operation
    // must tell this apart from a bad ID.
    for (int id : {0, 7, 2047}) {
        EXPECT_EQ(c.call(id), 47u) << id;
    }
}

// A new operation that takes a user ID should get a wrapper above and a row here, which holds it
// to the same two error codes.
INSTANTIATE_TEST_SUITE_P(Operations, BadUserIdTest,
                         ::testing::Values(UserIdCase{"Logout", CallLogout},
                                           UserIdCase{"SimpleCommand", CallSimpleCommand},
                                           UserIdCase{"Relogon", CallRelogon},
                                           UserIdCase{"Logoff", CallLogoff},
                                           UserIdCase{"DvrUserId", CallGetUserId},
                                           UserIdCase{"DvrAddress", CallGetAddress},
                                           UserIdCase{"ProtocolVersion", CallGetVersion},
                                           UserIdCase{"UserData", CallGetRecord},
                                           UserIdCase{"LinkCount", CallLinkCount},
                                           UserIdCase{"RefreshAddress", CallRefresh}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoginTest, TableGettersReturnWhatTheLoginStored) {
    const auto dev = Add();
    const LONG id = LoginKept(dev.port);
    ASSERT_GE(id, 0);
    QPR_ADDR_T a{};
    ASSERT_EQ(GetUserCtrl()->GetDvrAddress(id, &a).code(), 0u);
    EXPECT_EQ(QPR_GetAddrPort(&a), dev.port);
    uint32_t v = 0;
    ASSERT_EQ(GetUserCtrl()->GetDvrProtocolVersion(id, &v).code(), 0u);
    // The device's version, not the word 0x04012E05 that the client offered when logging in.
    EXPECT_EQ(v, 0x0300209Cu);
    // One byte longer than the key and zeroed, so the text stays terminated even when the key
    // fills its whole length.
    char key[kStreamKeyLen + 1] = {};
    ASSERT_EQ(GetUserCtrl()->GetStreamSecretKey(id, key).code(), 0u);
    EXPECT_STREQ(key, kStreamKeyNotEncrypted);
    ASSERT_EQ(GetUserCtrl()->UpdateStreamSecretKey(id, "0123456789abcdefXYZ").code(), 0u);
    ASSERT_EQ(GetUserCtrl()->GetStreamSecretKey(id, key).code(), 0u);
    // 19 characters were given and the first 16 are kept; the rest is dropped without an error.
    EXPECT_STREQ(key, "0123456789abcdef");
    int found = -1;
    EXPECT_EQ(GetUserCtrl()->GetFirstUserIndexByDvrIp("127.0.0.1", &found).code(), 0u);
    EXPECT_EQ(found, id);
    EXPECT_EQ(GetUserCtrl()->GetFirstUserIndexByDvrIp("127.0.0.9", &found).code(), 47u);
    // Link types end at 25, the one the logout test uses, so 26 is the first to be refused.
    EXPECT_EQ(GetUserCtrl()->IncreaseLongLinkNumByUIDType(26, id).code(), 17u);
    EXPECT_EQ(GetUserCtrl()->RetrieveTotalUserNum(), 1);
}

TEST_F(LoginTest, GettersNeverReturnARecordThatIsBeingDeleted) {
    // Entries are filled and freed as fast as possible while another thread
    // reads them: a read that succeeds sees the whole record, never the
    // wiped one of a delete that ran between the check and the read.
    UserCtrlInstance* t = GetUserCtrl();
    // Each field the reader looks at gets a value that a wiped record cannot have. Records are
    // added straight to the table, so no device or login slows the loop down.
    USER_RECORD rec{};
    strcpy(rec.userName, "stress-user");
    strcpy(rec.addressText, "127.0.0.1");
    // Fills all 48 bytes, so the reader can look at the last one: a copy that stops halfway shows
    // there as well as a wiped record.
    memset(rec.userData.serialNumber, 'S', sizeof rec.userData.serialNumber);
    int keep = -1;  // keeps the keep-alive thread running
    ASSERT_EQ(t->AddUser(&rec, &keep).code(), 0u);
    // Keeps the many additions and deletions from filling the log; the level is set back after the
    // reader has ended.
    AdjustLogLevel(LOG_LEVEL_ERR);
    std::atomic<int> current{-1};
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::atomic<int> hits{0};
    std::thread reader([&] {
        while (!stop.load()) {
            const int id = current.load();
            // Nothing has been added yet, or it is the entry that stays for the whole test and so
            // has no race to offer.
            if (id < 0 || id == keep) continue;
            USER_RECORD out{};
            // A read may well fail here, as the entry is often gone already, and that is no error.
            // What counts is that a successful read returns a complete record.
            if (t->GetUserDataByIndex(id, &out).ok()) {
                hits.fetch_add(1);
                if (strcmp(out.userName, "stress-user") != 0) bad.fetch_add(1);
            }
            // Cleared afresh in each round, so that a value left from an earlier read cannot hide
            // a bad one.
            uint8_t sn[48] = {};
            if (t->GetDvrSerialNumber(id, sn).ok() && sn[47] != 'S') bad.fetch_add(1);
            char name[kUserNameLen + 1] = {};
            if (t->GetDvrUserName(id, name).ok() && name[0] != 's') bad.fetch_add(1);
        }
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < end) {
        int id = -1;
        ASSERT_EQ(t->AddUser(&rec, &id).code(), 0u);
        // Published between adding and deleting, so the reader's calls fall on the entry just as
        // it is being freed.
        current.store(id);
        ASSERT_EQ(t->DelUser(id).code(), 0u);
    }
    stop.store(true);
    reader.join();
    AdjustLogLevel(LOG_LEVEL_INF);
    EXPECT_EQ(t->DelUser(keep).code(), 0u);
    // The number of successful reads is part of the message, so a failure shows how often the two
    // threads really met.
    EXPECT_EQ(bad.load(), 0) << "of " << hits.load() << " successful reads";
}

TEST_F(LoginTest, LinkCountersNeverGoBelowZero) {
    UserCtrlInstance* t = GetUserCtrl();
    USER_RECORD rec{};
    int id = -1;
    ASSERT_EQ(t->AddUser(&rec, &id).code(), 0u);
    // A type for which nothing in this test opens a real link, so the counts move just by the
    // calls below.
    constexpr uint32_t kType = 24;
    // The registry counts links of a type over all users, so it is compared with its starting
    // value and not with 0.
    const int registry = t->RetrieveLongLinkNumByUIDType(kType);
    // Lowering a count of 0 is refused, and the refusal must change none of the three counts: the
    // user's for this type, the user's total and the registry's.
    EXPECT_EQ(t->DecreaseLongLinkNumByUIDType(kType, id).code(), 17u);
    EXPECT_EQ(t->GetUserLongLinkNumByType(id, kType), 0);
    EXPECT_EQ(t->GetUserLongLinkNum(id), 0);
    EXPECT_EQ(t->RetrieveLongLinkNumByUIDType(kType), registry);
    ASSERT_EQ(t->IncreaseLongLinkNumByUIDType(kType, id).code(), 0u);
    EXPECT_EQ(t->RetrieveLongLinkNumByUIDType(kType), registry + 1);
    EXPECT_EQ(t->DecreaseLongLinkNumByUIDType(kType, id).code(), 0u);
    // After one increase and one decrease the count is back at 0, so a second decrease is refused
    // like the very first one.
    EXPECT_EQ(t->DecreaseLongLinkNumByUIDType(kType, id).code(), 17u);
    EXPECT_EQ(t->GetUserLongLinkNumByType(id, kType), 0);
    EXPECT_EQ(t->GetUserLongLinkNum(id), 0);
    EXPECT_EQ(t->RetrieveLongLinkNumByUIDType(kType), registry);
    EXPECT_EQ(t->DelUser(id).code(), 0u);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new logintest::LogCapture);
    // The environment registered above is set up before the first test and so before the first
    // start-up and the simulator child. GoogleTest owns it and deletes it, so it is created with
    // new and not freed here.
    return RUN_ALL_TESTS();
}
