// Re-arming on a scaled clock: silence, a closed or reset link and
// an allocation failure on the receive path give 0x8006, 0x8016 and a
// second arming; status 30 at the re-arm logs in again; reconnecting off
// gives exactly one 0x8002; a stop during the wait after a refused re-arm
// returns at once; the receive time-out log; and arming, disarming, logout,
// broken links and the time-out poll racing.
#include <atomic>
#include <string>
#include <thread>

#include "alarm_support.h"
#include "base/globalcontrol/ExceptionSink.h"
#include "base/usercontrol/CloseLinkProxy.h"
#include "base/usercontrol/UserCtrl.h"
#include "login_support.h"
#include "module/alarm/TimeoutProxy.h"
#include <testsupport/ScaledClock.h>

using namespace netsdk;
using namespace alarm_test;

namespace {

using logintest::LogCapture;

constexpr uint32_t kArm = 0x111020;

Json HeartbeatEvery(int ms) {
    return Json::object({{"alarm", Json::object({{"heartbeat_ms", ms}})}});
}

size_t Occurrences(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

void DrainExceptions() {
    ASSERT_TRUE(sdk_test::DrainExceptions());
}

class AlarmReconnectTest : public AlarmFixture {
protected:
    // The device armed, a record delivered (the link stands).
    LONG ArmAndCheck(const devsim::Device& d, LONG user) {
        const LONG h = Arm(user);
        EXPECT_GE(h, 0) << NET_DVR_GetLastError();
        Push(d, Json::array({Json::object({{"type", 20}})}));
        EXPECT_TRUE(Messages::Get().WaitCount(user, 1));
        return h;
    }
    // 0x8006 and 0x8016 came, the device saw a second arming, and the new
    // link delivers.
    void ExpectArmedAgain(const devsim::Device& d, LONG user, LONG h) {
        EXPECT_TRUE(Exceptions::Get().Wait(EXCEPTION_ALARM_RECONNECTING, h));
        EXPECT_TRUE(Exceptions::Get().Wait(EXCEPTION_ALARM_RECONNECTED, h));
        EXPECT_GE(Sim().wait_log(d.id, kArm, 2).size(), 2u);
        const size_t before = Messages::Get().Of(user).size();
        EXPECT_TRUE(WaitUntil([&] { return AlarmLinksOpen(d) == 1; }));
        Push(d, Json::array({Json::object({{"type", 104}})}));
        EXPECT_TRUE(Messages::Get().WaitCount(user, before + 1));
    }
};

TEST_F(AlarmReconnectTest, SilenceReArms) {
    orvo::testsupport::SetClockScale(50);  // 100 ms receive time-out, 100 ms poll
    const devsim::Device d = AddDevice(HeartbeatEvery(20));
    const LONG user = Login(d);
    const LONG h = ArmAndCheck(d, user);
    Sim().set_device(d.id, Json::object({{"alarm", Json::object({{"silence", true}})}}));
    ASSERT_TRUE(Exceptions::Get().Wait(EXCEPTION_ALARM_RECONNECTING, h));
    Sim().set_device(d.id, Json::object({{"alarm", Json::object({{"silence", false}})}}));
    ExpectArmedAgain(d, user, h);
    const std::string slot = "[" + std::to_string(h) + "]";
    EXPECT_TRUE(LogCapture::WaitForText("Alarm chan " + slot + " reconnect thread start!"));
    EXPECT_TRUE(LogCapture::WaitForText("Alarm chan " + slot + " reconnect thread Exit!"));
    EXPECT_EQ(Exceptions::Get().Count(EXCEPTION_ALARM_LINK, h), 0u);
}

enum class Break { kClose, kReset, kAllocFailure };

struct BreakCase {
    const char* name;
    Break how;
};
void PrintTo(const BreakCase& c, std::ostream* os) {
    *os << c.name;
}

class AlarmBreakTest : public AlarmReconnectTest,
                       public ::testing::WithParamInterface<BreakCase> {};

TEST_P(AlarmBreakTest, ABrokenLinkIsArmedAgain) {
    const BreakCase& c = GetParam();
    // The allocation failure is fed to a silent link: re-arming must not
    // wait for its six receive time-outs (one second each here).
    const bool silent = c.how == Break::kAllocFailure;
    orvo::testsupport::SetClockScale(silent ? 5 : 50);
    const devsim::Device d = AddDevice(silent ? Json::object() : HeartbeatEvery(20));
    const LONG user = Login(d);
    const LONG h = ArmAndCheck(d, user);
    switch (c.how) {
        case Break::kClose:
            Sim().close_link(d.id);
            break;
        case Break::kReset:
            Sim().close_link(d.id, -1, true);
            break;
        case Break::kAllocFailure: {
            CAlarmSession* s = CAlarmModule::SessionManage().Session(h);
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(CAlarmSession::AlarmRecvCallBack(s, nullptr, 0, 41), -1);
            break;
        }
    }
    ExpectArmedAgain(d, user, h);
    const std::string slot = "[" + std::to_string(h) + "]";
    if (silent) {
        EXPECT_TRUE(LogCapture::WaitForText("Alarm chan " + slot + " err 41 alloc!"));
        EXPECT_EQ(LogCapture::Text().find("Alarm chan " + slot + " recv timeout[6]!"),
                  std::string::npos);
    } else {
        EXPECT_TRUE(LogCapture::WaitForText("Alarm chan " + slot + " recv error["));
    }
}

INSTANTIATE_TEST_SUITE_P(Breaks, AlarmBreakTest,
                         ::testing::Values(BreakCase{"closed", Break::kClose},
                                           BreakCase{"reset", Break::kReset},
                                           BreakCase{"allocation failure", Break::kAllocFailure}),
                         [](const auto& info) {
                             return std::string(info.param.how == Break::kClose   ? "Closed"
                                                : info.param.how == Break::kReset ? "Reset"
                                                                                  : "Status41");
                         });

TEST_F(AlarmReconnectTest, StatusThirtyAtTheReArmLogsInAgain) {
    orvo::testsupport::SetClockScale(50);
    const devsim::Device d = AddDevice(HeartbeatEvery(20));
    const LONG user = Login(d);
    const LONG h = ArmAndCheck(d, user);
    const size_t logins = Sim().log(d.id, 0x10000).size();
    Sim().set_device(d.id, Json::object({{"alarm", Json::object({{"forget_on_arm", 1}})}}));
    Sim().close_link(d.id);
    ExpectArmedAgain(d, user, h);
    EXPECT_EQ(Sim().state(d.id)["alarm"]["forgotten"].as_int(), 1);
    EXPECT_EQ(Sim().log(d.id, 0x10000).size(), logins + 1);
    const auto arms = Sim().log(d.id, kArm);
    ASSERT_EQ(arms.size(), 3u);
    EXPECT_EQ(arms[1].status.value_or(0), 30u);
    EXPECT_EQ(arms[2].status.value_or(0), 1u);
}

TEST_F(AlarmReconnectTest, ReconnectingOffGivesExactlyOneAlarmLinkException) {
    orvo::testsupport::SetClockScale(50);
    GetGlobalCtrl()->SetReconnectPara(0, 5000);
    const devsim::Device d = AddDevice(HeartbeatEvery(20));
    const LONG user = Login(d);
    const LONG h = ArmAndCheck(d, user);
    Sim().close_link(d.id);
    ASSERT_TRUE(Exceptions::Get().Wait(EXCEPTION_ALARM_LINK, h));
    // Three more polls (each begins with the proxy's 5-second wait) find the
    // session unarmed and start nothing.
    const std::string slot = "[" + std::to_string(h) + "]";
    ASSERT_TRUE(LogCapture::WaitForText("Alarm chan " + slot + " reconnect thread Exit!"));
    const uint64_t rounds = orvo::testsupport::ClockWaits(5000);
    ASSERT_TRUE(WaitUntil([&] { return orvo::testsupport::ClockWaits(5000) >= rounds + 3; }));
    DrainExceptions();
    EXPECT_EQ(Exceptions::Get().Count(EXCEPTION_ALARM_LINK, h), 1u);
    EXPECT_EQ(Exceptions::Get().Count(EXCEPTION_ALARM_RECONNECTING, h), 0u);
    EXPECT_EQ(Occurrences(LogCapture::Text(), slot + " QPR_Thread_Create ReConnectThread"), 1u);
    EXPECT_EQ(Sim().log(d.id, kArm).size(), 1u);
    // The session stays in its slot until it is closed.
    EXPECT_EQ(CAlarmModule::SessionManage().m_sessionCount.load(), 1);
    EXPECT_TRUE(Close(h));
}

TEST_F(AlarmReconnectTest, ACloseDuringTheWaitAfterARefusedReArmReturnsAtOnce) {
    orvo::testsupport::SetClockScale(10);
    GetGlobalCtrl()->SetReconnectPara(1, 200000);  // a wait of 20 s under this scale
    const devsim::Device d = AddDevice(HeartbeatEvery(20));
    const LONG user = Login(d);
    const LONG h = ArmAndCheck(d, user);
    Sim().set_fault(d.id, Json::object({{"fault", "refuse"}}));
    Sim().close_link(d.id);
    const std::string slot = "[" + std::to_string(h) + "]";
    ASSERT_TRUE(LogCapture::WaitForText("Alarm chan " + slot + " LinkToDVR failed!", 10s));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(Close(h));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    Sim().clear_fault(d.id);
    EXPECT_TRUE(LogCapture::WaitForText("Alarm chan " + slot + " reconnect thread Exit!"));
    DrainExceptions();
    EXPECT_EQ(Exceptions::Get().Count(EXCEPTION_ALARM_RECONNECTING, h), 1u);
    EXPECT_EQ(Exceptions::Get().Count(EXCEPTION_ALARM_RECONNECTED, h), 0u);
    EXPECT_EQ(Exceptions::Get().Count(EXCEPTION_ALARM_LINK, h), 0u);
}

TEST_F(AlarmReconnectTest, EveryAttemptRaisesReconnectingAndTheLastOneReconnected) {
    orvo::testsupport::SetClockScale(50);
    GetGlobalCtrl()->SetReconnectPara(1, 5000);  // 100 ms between attempts here
    const devsim::Device d = AddDevice(HeartbeatEvery(20));
    const LONG user = Login(d);
    const LONG h = ArmAndCheck(d, user);
    Sim().set_fault(d.id, Json::object({{"fault", "refuse"}}));
    Sim().close_link(d.id);
    const std::string failed = "Alarm chan [" + std::to_string(h) + "] LinkToDVR failed!";
    ASSERT_TRUE(WaitUntil([&] { return Occurrences(LogCapture::Text(), failed) >= 3; }));
    Sim().clear_fault(d.id);
    ASSERT_TRUE(Exceptions::Get().Wait(EXCEPTION_ALARM_RECONNECTED, h));
    // The log is written in order: with the thread's last line every
    // attempt's line is there.
    ASSERT_TRUE(
        LogCapture::WaitForText("Alarm chan [" + std::to_string(h) + "] reconnect thread Exit!"));
    DrainExceptions();
    // One 0x8006 per attempt: each refused one and the last.
    EXPECT_EQ(Exceptions::Get().Count(EXCEPTION_ALARM_RECONNECTING, h),
              Occurrences(LogCapture::Text(), failed) + 1);
    EXPECT_EQ(Exceptions::Get().Count(EXCEPTION_ALARM_RECONNECTED, h), 1u);
    EXPECT_EQ(Sim().log(d.id, kArm).size(), 2u);
}

TEST_F(AlarmReconnectTest, TheFirstTimeOutAfterARecordIsNotLoggedTheSecondIs) {
    orvo::testsupport::SetClockScale(50);
    const devsim::Device d = AddDevice();
    const LONG user = Login(d);
    const LONG h = ArmAndCheck(d, user);
    const std::string chan = "Alarm chan [" + std::to_string(h) + "] recv timeout[";
    ASSERT_TRUE(LogCapture::WaitForText(chan + "2]!"));
    EXPECT_EQ(LogCapture::Text().find(chan + "1]!"), std::string::npos);
}

// Arming and closing on several devices, a logout with armed sessions and
// links broken by the device, while the poll and the reconnects run.
TEST_F(AlarmReconnectTest, ArmCloseLogoutReconnectAndPollRace) {
    orvo::testsupport::SetClockScale(50);
    const int before = ICloseLinkProxy::RetrieveLongLinkNumByUIDType(UID_LINK_ALARM);
    constexpr int kDevices = 3;
    std::vector<devsim::Device> devs;
    std::vector<LONG> users;
    for (int i = 0; i < kDevices; ++i) {
        devs.push_back(AddDevice(HeartbeatEvery(20)));
        users.push_back(Login(devs.back()));
        ASSERT_GE(users.back(), 0);
    }
    std::atomic<bool> done{false};
    std::atomic<int> armed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kDevices; ++i) {
        threads.emplace_back([&, i] {
            for (int k = 0; k < 12; ++k) {
                const LONG h = NET_DVR_SetupAlarmChan_V30(users[i]);
                if (h < 0) {
                    continue;
                }
                armed.fetch_add(1);
                std::this_thread::sleep_for(std::chrono::milliseconds(10 * (k % 4)));
                EXPECT_TRUE(NET_DVR_CloseAlarmChan_V30(h)) << NET_DVR_GetLastError();
            }
        });
    }
    // A second login of device 0 armed twice and logged out, again and again.
    threads.emplace_back([&] {
        for (int k = 0; k < 6; ++k) {
            std::string host = "127.0.0.1", u = kUser, p = kPassword;
            const LONG other =
                NET_DVR_Login_V30(host.data(), devs[0].port, u.data(), p.data(), nullptr);
            if (other < 0) {
                continue;
            }
            const LONG a = NET_DVR_SetupAlarmChan_V30(other);
            const LONG b = NET_DVR_SetupAlarmChan_V30(other);
            std::this_thread::sleep_for(std::chrono::milliseconds(20 * (k % 3)));
            EXPECT_TRUE(NET_DVR_Logout_V30(other));
            if (a >= 0) {
                EXPECT_FALSE(NET_DVR_CloseAlarmChan_V30(a));
            }
            if (b >= 0) {
                EXPECT_FALSE(NET_DVR_CloseAlarmChan_V30(b));
            }
        }
    });
    // The devices break links under the sessions (re-arms) until the
    // others are done.
    std::thread breaker([&] {
        int k = 0;
        while (!done.load()) {
            try {
                Sim().close_link(devs[static_cast<size_t>(k % kDevices)].id, -1, k % 2 == 0);
            } catch (const devsim::Error&) {
                // no open link just now
            }
            ++k;
            std::this_thread::sleep_for(15ms);
        }
    });
    // Two threads stop the same handle at once: one of them does.
    threads.emplace_back([&] {
        for (int k = 0; k < 8; ++k) {
            const LONG h = NET_DVR_SetupAlarmChan_V30(users[1]);
            if (h < 0) {
                continue;
            }
            std::atomic<int> closed{0};
            std::thread a([&] { closed.fetch_add(NET_DVR_CloseAlarmChan_V30(h)); });
            std::thread b([&] { closed.fetch_add(NET_DVR_CloseAlarmChan_V30(h)); });
            a.join();
            b.join();
            EXPECT_EQ(closed.load(), 1);
        }
    });
    for (std::thread& t : threads) {
        t.join();
    }
    done.store(true);
    breaker.join();
    EXPECT_GT(armed.load(), 0);
    EXPECT_EQ(CAlarmModule::SessionManage().m_sessionCount.load(), 0);
    EXPECT_EQ(ICloseLinkProxy::RetrieveLongLinkNumByUIDType(UID_LINK_ALARM), before);
    EXPECT_EQ(GetTimeoutProxy()->RegisteredCount(), 0);
}

}  // namespace
