// Keep-alive of logged-in users against the device simulator, with the
// a scaled clock (one round every 3 s): a device that stops
// answering raises 0x8000 and, answering again, 0x8017; a forgotten session
// is logged in again; a user whose check is still running is not queued a
// second time; the thread runs exactly while users are logged in. Built a
// second time with KEEPALIVE_REAL_SCALE for the same behaviour at the real
// 120-second period.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <netsdk/NetSdk.h>
#include "base/globalcontrol/GlobalCtrl.h"
#include "base/usercontrol/UserCtrl.h"
#include "login_support.h"
#include "reply_wait_support.h"
#include <testsupport/ScaledClock.h>
#include <qpr/qpr_clock.h>

using namespace netsdk;

using devsim::Json;
using logintest::Sim;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t kKeepAlive = 0x10200;
#ifdef KEEPALIVE_REAL_SCALE
constexpr uint32_t kScale = 1;
#else
constexpr uint32_t kScale = 40;
#endif
// One keep-alive round at this scale.
constexpr auto kPeriod = std::chrono::milliseconds(120000 / kScale);

struct Event {
    DWORD type;
    LONG user;
    LONG handle;
};

class Exceptions {
public:
    static void CALLBACK Callback(DWORD type, LONG user, LONG handle, void* self) {
        auto* e = static_cast<Exceptions*>(self);
        std::lock_guard<std::mutex> lock(e->m_mutex);
        e->m_events.push_back({type, user, handle});
        e->m_cv.notify_all();
    }
    bool WaitFor(DWORD type, LONG user, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, timeout, [&] {
            for (const Event& ev : m_events) {
                if (ev.type == type && ev.user == user && ev.handle == user) return true;
            }
            return false;
        });
    }
    int Count(DWORD type) {
        std::lock_guard<std::mutex> lock(m_mutex);
        int n = 0;
        for (const Event& ev : m_events) n += ev.type == type ? 1 : 0;
        return n;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.clear();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Event> m_events;
};

class KeepAliveTest : public ::testing::Test {
protected:
    void SetUp() override {
        logintest::KeepSdkStarted();
        ASSERT_TRUE(NET_DVR_Init());
        orvo::testsupport::SetClockScale(kScale);
        m_exceptions.Clear();
        ASSERT_TRUE(
            NET_DVR_SetExceptionCallBack_V30(0, nullptr, &Exceptions::Callback, &m_exceptions));
        m_dev = Sim().add_device(Json::object({{"users", logintest::Users()}}));
        m_user = Login();
        ASSERT_GE(m_user, 0) << NET_DVR_GetLastError();
    }
    void TearDown() override {
        if (m_user >= 0) {
            EXPECT_TRUE(NET_DVR_Logout_V30(m_user));
        }
        EXPECT_FALSE(GetUserCtrl()->IsKeepAliveRunning());
        NET_DVR_SetExceptionCallBack_V30(0, nullptr, nullptr, nullptr);
        orvo::testsupport::SetClockScale(1);
        Sim().remove_device(m_dev.id);
        EXPECT_TRUE(NET_DVR_Cleanup());
    }

    // Logs in with the reply wait of the real clock; the keep-alive thread
    // the login starts runs on the scaled clock from its first round.
    LONG Login() {
        const sdktest::RealReplyWait real;
        return logintest::Login(m_dev.port);
    }

    // Never destroyed: a dispatch thread may still be inside the
    // callback when a test removes it, or at process exit.
    static inline Exceptions& m_exceptions = *new Exceptions;
    devsim::Device m_dev;
    LONG m_user = -1;
};

TEST_F(KeepAliveTest, SilentDeviceRaisesLostAndThenResumed) {
    Sim().set_fault(m_dev.id,
                    Json::object({{"fault", "silence"}, {"commands", Json::array({kKeepAlive})}}));
    ASSERT_TRUE(m_exceptions.WaitFor(EXCEPTION_KEEPALIVE_LOST, m_user, kPeriod * 3));
    EXPECT_TRUE(GetUserCtrl()->IsKeepAliveFailed(m_user));
    EXPECT_EQ(m_exceptions.Count(EXCEPTION_KEEPALIVE_RESUMED), 0);
    // A failed check never removes the user.
    EXPECT_EQ(GetUserCtrl()->CheckUserIndex(m_user).code(), 0u);
    Sim().clear_fault(m_dev.id);
    ASSERT_TRUE(m_exceptions.WaitFor(EXCEPTION_KEEPALIVE_RESUMED, m_user, kPeriod * 3));
    EXPECT_FALSE(GetUserCtrl()->IsKeepAliveFailed(m_user));
}

#ifndef KEEPALIVE_REAL_SCALE

// Resumed (0x8017) follows a failed check only: rounds that all succeed
// post no exception at all.
TEST_F(KeepAliveTest, GoodChecksRaiseNothing) {
    ASSERT_GE(Sim().wait_log(m_dev.id, kKeepAlive, 2, kPeriod * 3).size(), 2u);
    EXPECT_FALSE(m_exceptions.WaitFor(0x8017, m_user, kPeriod / 2));
    EXPECT_EQ(m_exceptions.Count(0x8017), 0);
    EXPECT_EQ(m_exceptions.Count(0x8000), 0);
}

TEST_F(KeepAliveTest, ChecksEveryRoundWithTheSessionOfTheUser) {
    const auto log = Sim().wait_log(m_dev.id, kKeepAlive, 2, kPeriod * 3);
    ASSERT_GE(log.size(), 2u);
    uint32_t dvrUser = 0;
    ASSERT_EQ(GetUserCtrl()->GetDvrUserId(m_user, &dvrUser).code(), 0u);
    for (const auto& e : log) {
        EXPECT_EQ(e.header["user_id"].as_int(), static_cast<int64_t>(dvrUser));
        EXPECT_EQ(e.status.value_or(0), 1u);
    }
    const double gap = log[1].t - log[0].t;
    EXPECT_GT(gap, 0.5 * kPeriod.count() / 1000.0);
    EXPECT_LT(gap, 2.0 * kPeriod.count() / 1000.0);
    EXPECT_EQ(m_exceptions.Count(EXCEPTION_KEEPALIVE_LOST), 0);
}

TEST_F(KeepAliveTest, ForgottenSessionIsLoggedInAgainByTheCheck) {
    constexpr uint32_t kLogin = 0x10000;
    Sim().clear_log(m_dev.id);
    Sim().forget_user(m_dev.id);
    ASSERT_TRUE(m_exceptions.WaitFor(EXCEPTION_KEEPALIVE_LOST, m_user, kPeriod * 3));
    ASSERT_TRUE(m_exceptions.WaitFor(EXCEPTION_KEEPALIVE_RESUMED, m_user, 5s));
    EXPECT_EQ(Sim().log(m_dev.id, kLogin).size(), 1u);
    uint32_t dvrUser = 0;
    ASSERT_EQ(GetUserCtrl()->GetDvrUserId(m_user, &dvrUser).code(), 0u);
    const auto state = Sim().state(m_dev.id);
    EXPECT_EQ(state["sessions"].size(), 1u);
}

TEST_F(KeepAliveTest, UserWhoseCheckIsStillRunningIsNotQueuedAgain) {
    // Hold the user's relogin lock: the check that meets a forgotten
    // session then waits about 5 s for it, which spans more than one round.
    ASSERT_EQ(GetUserCtrl()->LockUserByIndex(m_user).code(), 0u);
    Sim().forget_user(m_dev.id);
    const auto first = Sim().wait_log(m_dev.id, kKeepAlive, 1, kPeriod * 3);
    ASSERT_EQ(first.size(), 1u);
    Sim().clear_log(m_dev.id);
    std::this_thread::sleep_for(kPeriod * 3 / 2);
    EXPECT_TRUE(Sim().log(m_dev.id, kKeepAlive).empty())
        << "a second check of the same user was queued";
    ASSERT_EQ(GetUserCtrl()->UnlockUserByIndex(m_user).code(), 0u);
}

TEST_F(KeepAliveTest, ThreadRunsExactlyWhileUsersAreLoggedIn) {
    for (int i = 0; i < 50 && !GetUserCtrl()->IsKeepAliveRunning(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(GetUserCtrl()->IsKeepAliveRunning());
    const LONG second = Login();
    ASSERT_GE(second, 0);
    ASSERT_TRUE(NET_DVR_Logout_V30(m_user));
    m_user = -1;
    EXPECT_TRUE(GetUserCtrl()->IsKeepAliveRunning());
    ASSERT_TRUE(NET_DVR_Logout_V30(second));
    EXPECT_FALSE(GetUserCtrl()->IsKeepAliveRunning());
}

TEST_F(KeepAliveTest, LogoutDuringAFailingCheckIsSafe) {
    Sim().set_fault(m_dev.id,
                    Json::object({{"fault", "silence"}, {"commands", Json::array({kKeepAlive})}}));
    Sim().wait_log(m_dev.id, kKeepAlive, 1, kPeriod * 3);
    EXPECT_TRUE(NET_DVR_Logout_V30(m_user));
    m_user = -1;
    Sim().clear_fault(m_dev.id);
}

TEST_F(KeepAliveTest, EachFailedCheckRaisesLostOnce) {
    Sim().clear_log(m_dev.id);
    Sim().set_fault(m_dev.id,
                    Json::object({{"fault", "silence"}, {"commands", Json::array({kKeepAlive})}}));
    ASSERT_EQ(Sim().wait_log(m_dev.id, kKeepAlive, 2, kPeriod * 4).size(), 2u);
    // Let the second check run out its receive time-out (1/40 of 5 s); the
    // third is a whole round away.
    std::this_thread::sleep_for(kPeriod / 6);
    const size_t checks = Sim().log(m_dev.id, kKeepAlive).size();
    EXPECT_EQ(checks, 2u);
    EXPECT_EQ(m_exceptions.Count(EXCEPTION_KEEPALIVE_LOST), static_cast<int>(checks));
    EXPECT_EQ(m_exceptions.Count(EXCEPTION_KEEPALIVE_RESUMED), 0);
    Sim().clear_fault(m_dev.id);
}

// Logout and the SDK's final clean-up (which deletes the users without a
// logout) while a check waits on a device that does not answer. The last
// user's delete waits for the keep-alive thread, and that for its worker:
// the delete returns once the check's receive time-out has run out.
struct EndCase {
    const char* name;
    bool logout;
};

class KeepAliveEndTest : public KeepAliveTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(KeepAliveEndTest, EndsWithinTheReceiveTimeOutOfTheCheck) {
    // A receive time-out long enough that the check surely is still waiting.
    const uint32_t savedRecv = GetGlobalCtrl()->GetDefaultRecvTimeOut();
    GetGlobalCtrl()->SetDefaultRecvTimeOut(40000);
    const auto recvTimeOut = std::chrono::milliseconds(QPR_Clock_Span(40000));
    Sim().clear_log(m_dev.id);
    Sim().set_fault(m_dev.id,
                    Json::object({{"fault", "silence"}, {"commands", Json::array({kKeepAlive})}}));
    ASSERT_EQ(Sim().wait_log(m_dev.id, kKeepAlive, 1, kPeriod * 3).size(), 1u);
    const auto start = std::chrono::steady_clock::now();
    if (GetParam().logout) {
        EXPECT_TRUE(NET_DVR_Logout_V30(m_user));
    } else {
        EXPECT_EQ(GetUserCtrl()->ForceCloseAllUsers(), 0);
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    const LONG user = m_user;
    m_user = -1;
    GetGlobalCtrl()->SetDefaultRecvTimeOut(savedRecv);
    Sim().clear_fault(m_dev.id);
    EXPECT_EQ(GetUserCtrl()->RetrieveTotalUserNum(), 0);
    EXPECT_FALSE(GetUserCtrl()->IsKeepAliveRunning());
    // One receive time-out (1 s here) and a margin for a loaded machine.
    EXPECT_LT(took, recvTimeOut + 1500ms) << "took " << took.count() << " ms";
    // The check that was waiting still counts as one failure.
    EXPECT_TRUE(m_exceptions.WaitFor(EXCEPTION_KEEPALIVE_LOST, user, 2s));
    EXPECT_EQ(m_exceptions.Count(EXCEPTION_KEEPALIVE_LOST), 1);
}

INSTANTIATE_TEST_SUITE_P(Ends, KeepAliveEndTest,
                         ::testing::Values(EndCase{"Logout", true}, EndCase{"CleanUp", false}),
                         [](const auto& info) { return std::string(info.param.name); });

#endif

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new logintest::LogCapture);
    return RUN_ALL_TESTS();
}
