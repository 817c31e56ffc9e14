// The time-out proxy on its own (registration, the polling thread started
// by the first entry and ended by the last, the ticks it gives) and the
// receive statuses of an alarm session that is not linked.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <netsdk/NetSdk.h>
#include "event_support.h"
#include "base/globalcontrol/GlobalCtrl.h"
#include "module/alarm/AlarmSession.h"
#include "module/alarm/TimeoutProxy.h"
#include <testsupport/ScaledClock.h>

using namespace netsdk;
using namespace std::chrono_literals;
using sdk_test::WaitUntil;

namespace {

// What one registration's callback saw.
struct Ticks {
    std::atomic<int> calls{0};
    std::atomic<int> bad{0};  // calls with data, a length or another status
    static int OnTick(void* ctx, const void* data, uint32_t length, uint32_t status) {
        auto* t = static_cast<Ticks*>(ctx);
        t->calls.fetch_add(1);
        if (data != nullptr || length != 0 || status != 10) {
            t->bad.fetch_add(1);
        }
        return 0;
    }
};

class TimeoutProxyTest : public ::testing::Test {
protected:
    void SetUp() override { orvo::testsupport::SetClockScale(100); }  // a poll every 50 ms
    void TearDown() override {
        for (int i : {3, 7, 511}) {
            GetTimeoutProxy()->UnRigisterCommandIndex(i).Ignore();
        }
        orvo::testsupport::SetClockScale(1);
    }
};

TEST_F(TimeoutProxyTest, ThePollerRunsFromTheFirstRegistrationToTheLast) {
    ITimeoutProxy* p = GetTimeoutProxy();
    ASSERT_EQ(p->RegisteredCount(), 0);
    EXPECT_FALSE(p->PollerRunning());
    Ticks a, b, other;
    const ALARMCHECKPARAM ra{3, &Ticks::OnTick, &a};
    const ALARMCHECKPARAM rb{7, &Ticks::OnTick, &b};
    ASSERT_TRUE(p->RigisterCommandIndex(&ra).ok());
    EXPECT_TRUE(p->PollerRunning());
    // An index already registered keeps its first registration.
    const ALARMCHECKPARAM again{3, &Ticks::OnTick, &other};
    ASSERT_TRUE(p->RigisterCommandIndex(&again).ok());
    ASSERT_TRUE(p->RigisterCommandIndex(&rb).ok());
    EXPECT_EQ(p->RegisteredCount(), 2);
    ASSERT_TRUE(WaitUntil([&] { return a.calls.load() >= 3 && b.calls.load() >= 3; }));
    EXPECT_EQ(other.calls.load(), 0);
    EXPECT_EQ(a.bad.load() + b.bad.load(), 0);

    ASSERT_TRUE(p->UnRigisterCommandIndex(3).ok());
    EXPECT_TRUE(p->PollerRunning());
    const int aAfter = a.calls.load();
    const int bBefore = b.calls.load();
    ASSERT_TRUE(WaitUntil([&] { return b.calls.load() >= bBefore + 2; }));
    EXPECT_EQ(a.calls.load(), aAfter);
    // The last one ends the poller before it returns: no tick after it.
    ASSERT_TRUE(p->UnRigisterCommandIndex(7).ok());
    EXPECT_FALSE(p->PollerRunning());
    EXPECT_EQ(p->RegisteredCount(), 0);
    const int bLast = b.calls.load();
    // A fresh registration starts a fresh poller.
    ASSERT_TRUE(p->RigisterCommandIndex(&ra).ok());
    ASSERT_TRUE(WaitUntil([&] { return a.calls.load() >= aAfter + 2; }));
    EXPECT_EQ(b.calls.load(), bLast);
    ASSERT_TRUE(p->UnRigisterCommandIndex(3).ok());
    EXPECT_FALSE(p->PollerRunning());
}

TEST_F(TimeoutProxyTest, IndexesOutsideTheTableAndUnknownEntriesAreRefused) {
    ITimeoutProxy* p = GetTimeoutProxy();
    Ticks t;
    for (int index : {512, -1, 4096}) {
        const ALARMCHECKPARAM r{index, &Ticks::OnTick, &t};
        EXPECT_EQ(p->RigisterCommandIndex(&r), Fail(NET_DVR_ERR_PARAMETER)) << index;
        EXPECT_EQ(p->UnRigisterCommandIndex(index), Fail(NET_DVR_ERR_PARAMETER)) << index;
    }
    EXPECT_EQ(p->RigisterCommandIndex(nullptr), Fail(NET_DVR_ERR_PARAMETER));
    EXPECT_EQ(p->UnRigisterCommandIndex(511), Fail(NET_DVR_ERR_PARAMETER));
    EXPECT_EQ(p->RegisteredCount(), 0);
    EXPECT_FALSE(p->PollerRunning());
    // The last slot works like any other.
    const ALARMCHECKPARAM last{511, &Ticks::OnTick, &t};
    ASSERT_TRUE(p->RigisterCommandIndex(&last).ok());
    ASSERT_TRUE(WaitUntil([&] { return t.calls.load() >= 1; }));
    ASSERT_TRUE(p->UnRigisterCommandIndex(511).ok());
    EXPECT_FALSE(p->PollerRunning());
}

TEST_F(TimeoutProxyTest, RegistrationsRacingThePoll) {
    ITimeoutProxy* p = GetTimeoutProxy();
    orvo::testsupport::SetClockScale(1000);  // a poll every 5 ms
    std::vector<std::unique_ptr<Ticks>> ticks;
    for (int i = 0; i < 8; ++i) {
        ticks.push_back(std::make_unique<Ticks>());
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            const ALARMCHECKPARAM r{100 + i, &Ticks::OnTick, ticks[static_cast<size_t>(i)].get()};
            for (int k = 0; k < 50; ++k) {
                EXPECT_TRUE(p->RigisterCommandIndex(&r).ok());
                std::this_thread::sleep_for(std::chrono::microseconds(200 * (k % 5)));
                EXPECT_TRUE(p->UnRigisterCommandIndex(100 + i).ok());
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(p->RegisteredCount(), 0);
    EXPECT_FALSE(p->PollerRunning());
    for (const auto& t : ticks) {
        EXPECT_EQ(t->bad.load(), 0);
    }
}

// ---------------------------------------------------------------- receive statuses

// Returns of the receive callback of a session that was never linked: the
// time-out count runs to the limit of 6, a record resets it, failures put
// it at the limit; a stopped session ends the thread.
TEST(AlarmReceiveStatus, TimeOutsCountToTheLimitAndFailuresJumpToIt) {
    struct Step {
        uint32_t status;
        int result;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const uint8_t heartbeat[8] = {0, 0, 0, 8, 0, 0, 0, 2};
    const Case cases[] = {
        {"six time-outs end the link", {{10, 0}, {10, 0}, {10, 0}, {10, 0}, {10, 0}, {10, -1}}},
        {"a record starts the count again",
         {{10, 0}, {10, 0}, {10, 0}, {10, 0}, {10, 0}, {0, 0}, {10, 0}, {10, 0}}},
        {"a closed link ends it at once", {{73, -1}, {10, -1}}},
        {"a receive error likewise", {{9, -1}}},
        {"an allocation failure likewise", {{41, -1}, {10, -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CAlarmSession> s(new CAlarmSession());
        for (const Step& st : c.steps) {
            const void* data = st.status == 0 ? heartbeat : nullptr;
            EXPECT_EQ(CAlarmSession::AlarmRecvCallBack(s.get(), data, data ? 8 : 0, st.status),
                      st.result)
                << "status " << st.status;
        }
    }
    EXPECT_EQ(CAlarmSession::AlarmRecvCallBack(nullptr, nullptr, 0, 10), -1);
}

TEST(AlarmReceiveStatus, ATimeOutTickBelowTheLimitStartsNothing) {
    std::unique_ptr<CAlarmSession> s(new CAlarmSession());
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(CAlarmSession::AlarmRecvCallBack(s.get(), nullptr, 0, 10), 0);
        EXPECT_EQ(CAlarmSession::TimeoutCallBack(s.get(), nullptr, 0, 10), 0);
    }
    EXPECT_EQ(CAlarmSession::TimeoutCallBack(nullptr, nullptr, 0, 10), -1);
}

}  // namespace
