// The clock door: a replaced clock is what the clock's reads and waits reach,
// its time never goes back across a replacement, and the host's clock comes
// back when asked.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <qpr/qpr.h>
#include <qpr/qpr_clock.h>
#include <testsupport/ScaledClock.h>

namespace {

using Steady = std::chrono::steady_clock;

int64_t MsSince(Steady::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - t0).count();
}

// A clock whose time moves only when the test says, and that records the
// waits it is asked for (none of them waits).
struct FakeClock {
    std::atomic<uint64_t> now{0};
    std::atomic<int> sleeps{0};
    std::atomic<int> semWaits{0};
    std::atomic<int> condWaits{0};
    std::atomic<uint32_t> lastWait{0};
    const QPR_HANDLE* lastSem = nullptr;

    static FakeClock& Of(void* ctx) { return *static_cast<FakeClock*>(ctx); }
    QPR_CLOCK Record() {
        QPR_CLOCK c{};
        c.pContext = this;
        c.MonoMicroSeconds = [](void* ctx) -> uint64_t { return Of(ctx).now.load(); };
        c.Span = [](void*, uint32_t ms) -> uint32_t { return ms / 4; };
        c.Sleep = [](void* ctx, uint32_t ms) -> int32_t {
            Of(ctx).lastWait = ms;
            ++Of(ctx).sleeps;
            return 0;
        };
        c.SemTimedWait = [](void* ctx, QPR_HANDLE* sem, uint32_t ms) -> int32_t {
            Of(ctx).lastWait = ms;
            Of(ctx).lastSem = sem;
            ++Of(ctx).semWaits;
            return -1;
        };
        c.CondTimedWait = [](void* ctx, QPR_COND_T*, QPR_MUTEX_T*, uint32_t ms) -> int32_t {
            Of(ctx).lastWait = ms;
            ++Of(ctx).condWaits;
            return -1;
        };
        return c;
    }
};

class ClockDoor : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(QPR_SemCreate(&m_sem, 0), 0);
        ASSERT_EQ(QPR_MutexCreate(&m_mutex, QPR_MUTEX_NORMAL), 0);
        ASSERT_EQ(QPR_CondCreate(&m_cond), 0);
    }
    void TearDown() override {
        EXPECT_EQ(QPR_Clock_Install(nullptr), 0);
        QPR_CondDestroy(&m_cond);
        QPR_MutexDestroy(&m_mutex);
        QPR_SemDestroy(&m_sem);
    }

    // A timed wait of 50 ms on the installed clock that nobody ends: its
    // real length in ms.
    int64_t TimedOutCondWait() {
        QPR_MutexLock(&m_mutex);
        const auto t0 = Steady::now();
        EXPECT_EQ(QPR_Clock_CondTimedWait(&m_cond, &m_mutex, 50), -1);
        const int64_t ms = MsSince(t0);
        QPR_MutexUnlock(&m_mutex);
        return ms;
    }

    QPR_HANDLE m_sem = QPR_INVALID_HANDLE;
    QPR_MUTEX_T m_mutex;
    QPR_COND_T m_cond;
};

TEST_F(ClockDoor, TheHostClockServesUntilAnotherIsInstalled) {
    EXPECT_EQ(QPR_Clock_Span(5000), 5000u);
    auto t0 = Steady::now();
    EXPECT_EQ(QPR_Clock_SemTimedWait(&m_sem, 50), -1);
    EXPECT_GE(MsSince(t0), 50);
    EXPECT_GE(TimedOutCondWait(), 50);
    const uint32_t tick = QPR_Clock_Tick();
    t0 = Steady::now();
    EXPECT_EQ(QPR_Clock_Sleep(30), 0);
    EXPECT_GE(MsSince(t0), 30);
    EXPECT_GE(QPR_Clock_Tick() - tick, 30u);
}

TEST_F(ClockDoor, AReplacedClockIsWhatTheReadsAndWaitsReach) {
    FakeClock fake;
    fake.now = 7000000;
    const QPR_CLOCK record = fake.Record();
    ASSERT_EQ(QPR_Clock_Install(&record), 0);

    const uint32_t tick = QPR_Clock_Tick();
    fake.now += 2500000;
    EXPECT_EQ(QPR_Clock_Tick() - tick, 2500u);
    EXPECT_EQ(QPR_Clock_Span(4000), 1000u);

    EXPECT_EQ(QPR_Clock_SemTimedWait(&m_sem, 60000), -1);
    EXPECT_EQ(fake.semWaits.load(), 1);
    EXPECT_EQ(fake.lastSem, &m_sem);
    EXPECT_EQ(fake.lastWait.load(), 60000u);

    QPR_MutexLock(&m_mutex);
    const auto t0 = Steady::now();
    EXPECT_EQ(QPR_Clock_CondTimedWait(&m_cond, &m_mutex, 120000), -1);
    QPR_MutexUnlock(&m_mutex);
    EXPECT_LT(MsSince(t0), 60000);  // the fake answered, nobody waited
    EXPECT_EQ(fake.condWaits.load(), 1);
    EXPECT_EQ(fake.lastWait.load(), 120000u);

    EXPECT_EQ(QPR_Clock_Sleep(40000), 0);
    EXPECT_EQ(fake.sleeps.load(), 1);
    EXPECT_EQ(fake.lastWait.load(), 40000u);
}

TEST_F(ClockDoor, TimeNeverGoesBackWhenTheClockIsReplaced) {
    FakeClock ahead;
    ahead.now = 0;
    const QPR_CLOCK record = ahead.Record();
    const uint32_t before = QPR_Clock_Tick();
    ASSERT_EQ(QPR_Clock_Install(&record), 0);
    // The fake's own time is 0, far behind the host's: the door carries on
    // from where the host's clock was.
    const uint32_t installed = QPR_Clock_Tick();
    EXPECT_LT(installed - before, 1000u);
    ahead.now = 3600000000u;  // an hour on the fake
    const uint32_t later = QPR_Clock_Tick();
    EXPECT_EQ(later - installed, 3600000u);

    ASSERT_EQ(QPR_Clock_Install(nullptr), 0);
    const uint32_t restored = QPR_Clock_Tick();
    EXPECT_LT(restored - later, 1000u);  // not an hour back
}

TEST_F(ClockDoor, RestoringTheHostClockEndsTheReplacement) {
    FakeClock fake;
    const QPR_CLOCK record = fake.Record();
    ASSERT_EQ(QPR_Clock_Install(&record), 0);
    ASSERT_EQ(QPR_Clock_Install(nullptr), 0);
    EXPECT_EQ(QPR_Clock_Span(5000), 5000u);
    auto t0 = Steady::now();
    EXPECT_EQ(QPR_Clock_SemTimedWait(&m_sem, 50), -1);
    EXPECT_GE(MsSince(t0), 50);
    EXPECT_EQ(fake.semWaits.load(), 0);
    // A post still wakes a wait on the host's clock.
    std::thread poster([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        QPR_SemPost(&m_sem);
    });
    EXPECT_EQ(QPR_Clock_SemTimedWait(&m_sem, 60000), 0);
    poster.join();
}

TEST_F(ClockDoor, AnIncompleteClockIsRefusedAndTheInstalledOneStays) {
    FakeClock fake;
    const QPR_CLOCK good = fake.Record();
    ASSERT_EQ(QPR_Clock_Install(&good), 0);
    for (int missing = 0; missing < 5; ++missing) {
        QPR_CLOCK bad = fake.Record();
        switch (missing) {
            case 0:
                bad.MonoMicroSeconds = nullptr;
                break;
            case 1:
                bad.Span = nullptr;
                break;
            case 2:
                bad.Sleep = nullptr;
                break;
            case 3:
                bad.SemTimedWait = nullptr;
                break;
            default:
                bad.CondTimedWait = nullptr;
                break;
        }
        EXPECT_EQ(QPR_Clock_Install(&bad), -1) << missing;
    }
    EXPECT_EQ(QPR_Clock_Span(4000), 1000u);  // still the fake
}

TEST_F(ClockDoor, WaitersOnTheOldClockFinishWhileItIsReplaced) {
    orvo::testsupport::SetClockScale(10);
    std::atomic<int> result{1};
    std::thread waiter([&] { result = QPR_Clock_SemTimedWait(&m_sem, 2000); });  // 200 ms real
    for (int i = 0; i < 100; ++i) {
        orvo::testsupport::SetClockScale(i % 2 == 0 ? 1 : 20);
    }
    waiter.join();
    EXPECT_EQ(result.load(), -1);
}

// The test clock that the libraries' timing suites install.
TEST(ScaledClock, DividesEveryWaitAndNeverToZero) {
    using orvo::testsupport::ClockScale;
    using orvo::testsupport::SetClockScale;
    EXPECT_EQ(ClockScale(), 1u);
    EXPECT_EQ(QPR_Clock_Span(5000), 5000u);
    SetClockScale(100);
    EXPECT_EQ(ClockScale(), 100u);
    EXPECT_EQ(QPR_Clock_Span(5000), 50u);
    EXPECT_EQ(QPR_Clock_Span(30), 1u);  // never 0
    EXPECT_EQ(QPR_Clock_Span(0), 0u);   // a try stays a try
    EXPECT_EQ(QPR_Clock_Span(QPR_INFINITE), QPR_INFINITE);

    QPR_HANDLE sem = QPR_INVALID_HANDLE;
    ASSERT_EQ(QPR_SemCreate(&sem, 0), 0);
    const auto t0 = Steady::now();
    const uint32_t tick = QPR_Clock_Tick();
    EXPECT_EQ(QPR_Clock_SemTimedWait(&sem, 3000), -1);  // 30 ms real
    const int64_t real = MsSince(t0);
    EXPECT_GE(real, 30);
    EXPECT_LT(real, 3000);
    EXPECT_GE(QPR_Clock_Tick() - tick, 3000u);  // the clock saw its 3 s pass
    QPR_SemDestroy(&sem);

    SetClockScale(1);
    EXPECT_EQ(ClockScale(), 1u);
    EXPECT_EQ(QPR_Clock_Span(5000), 5000u);
}

}  // namespace
