// Threads, thread-local keys, fixed pools and flexible pools.
#include <dirent.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <qpr/qpr.h>
#include <testsupport/Timing.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Cuts off to whole milliseconds, so a reading of 300 means that at least 300 ms have passed. The
// checks that something did not happen too early depend on this.
int64_t MsSince(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// Threads of this process, counted by the kernel.
int TaskCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            // The directory has one entry for each thread, named by its id; this skips "." and
            // "..".
            if (e->d_name[0] != '.') ++n;
        }
        closedir(d);
    }
    return n;
}

// The task count once threads that are still ending have gone (detached
// workers of earlier cases end shortly after their pool reported them gone).
int StableTaskCount() {
    std::thread([] {}).join();  // a sanitizer starts its helper thread with the first thread
    int last = TaskCount();
    // Ten equal readings in a row, 5 ms apart, are needed, so the count must hold still for about
    // 50 ms. One change starts the count of equal readings again. There is no upper time limit.
    for (int same = 0; same < 10;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const int now = TaskCount();
        same = now == last ? same + 1 : 0;
        last = now;
    }
    return last;
}

// Waits until the task count equals want (threads end asynchronously).
bool WaitForTasks(int want, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (TaskCount() == want) return true;
        std::this_thread::sleep_for(5ms);
    }
    // One last look after the deadline, in case the count became right during the final sleep.
    return TaskCount() == want;
}

// Asks the running thread for its real attributes, so a job can report the stack that its pool
// gave it. The result is 0 if they cannot be read, which fails the lower bounds in the tests.
size_t OwnStackSize() {
    pthread_attr_t attr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
    }
    return size;
}

// The kernel's id of the thread. JobLog collects these ids to count how many different workers ran
// jobs.
long Tid() {
    return static_cast<long>(syscall(SYS_gettid));
}

// A gate that jobs wait at until the test opens it.
class Gate {
public:
    // Reports the arrival before blocking, both under the same mutex, so a test that sees n
    // arrivals knows that n jobs have reached the gate.
    void Wait() {
        std::unique_lock<std::mutex> l(m_mutex);
        ++m_waiting;
        // Jobs and the test sleep on the same condition variable, so waking just one thread could
        // pick another job instead of the test.
        m_cv.notify_all();
        m_cv.wait(l, [&] { return m_open; });
    }
    // m_waiting counts arrivals and does not go down when the gate opens. False means that fewer
    // than n arrived within the limit.
    bool WaitForWaiting(int n, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> l(m_mutex);
        return m_cv.wait_for(l, limit, [&] { return m_waiting >= n; });
    }
    // The gate stays open for good: a job that comes later passes without blocking, and opening it
    // twice, as a test and then TearDown do, does no harm.
    void Open() {
        std::lock_guard<std::mutex> l(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }
    int Waiting() {
        std::lock_guard<std::mutex> l(m_mutex);
        return m_waiting;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_waiting = 0;
    bool m_open = false;
};

// What the jobs of one test leave behind for it to check. gate and sleepMs are the test's settings
// for holding a job or making it last; the test sets them before it hands out the work they apply
// to. The set and the vector need the mutex, the other results are atomic.
struct JobLog {
    std::mutex mutex;
    std::set<long> tids;
    std::vector<intptr_t> order;
    std::atomic<int> done{0};
    std::atomic<int> running{0};
    std::atomic<int> maxRunning{0};
    std::atomic<size_t> stack{0};
    Gate* gate = nullptr;
    int sleepMs = 0;

    void Run(intptr_t id) {
        const int now = ++running;
        int seen = maxRunning.load();
        while (now > seen && !maxRunning.compare_exchange_weak(seen, now)) {
        }
        {
            std::lock_guard<std::mutex> l(mutex);
            tids.insert(Tid());
            // The ids are noted as the jobs start, so with a single worker this is the order in
            // which the queue was served.
            order.push_back(id);
        }
        stack = OwnStackSize();
        // The thread id and stack size are recorded before the gate, so a test can check them
        // while the jobs are still held.
        if (gate) gate->Wait();
        if (sleepMs) std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
        --running;
        // Raised last, so a test that sees done reach its number knows that those jobs have
        // finished with the log.
        ++done;
    }
    size_t Threads() {
        std::lock_guard<std::mutex> l(mutex);
        return tids.size();
    }
};

// The jobs reach the log through a global because their one argument already carries the job's
// number. The fixtures set it before each test and clear it once the pool is gone.
JobLog* g_log = nullptr;  // the log of the current test

void LogJob(void* arg) {
    // The argument is a small number packed into a pointer and is not followed, so job 0 being a
    // null pointer is fine.
    g_log->Run(reinterpret_cast<intptr_t>(arg));
}

bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    // The condition is looked at before the clock, so it is tested at least once and once more
    // after the last sleep.
    while (!cond()) {
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

TEST(Thread, CreateRunsWithTheArgumentAndTheStackSize) {
    struct Arg {
        int value;
        // The thread works on this local object, so the test must wait for it before reading the
        // results or returning. 41 raised once gives the 42 checked below.
        size_t stack;
    } arg{41, 0};
    QPR_HANDLE h = QPR_Thread_Create(
        [](void* p) -> void* {
            auto* a = static_cast<Arg*>(p);
            a->value++;
            a->stack = OwnStackSize();
            return nullptr;
        },
        &arg, 512 * 1024, 0);
    ASSERT_NE(h, QPR_INVALID_HANDLE);
    EXPECT_EQ(QPR_Thread_Wait(h), 0);
    EXPECT_EQ(arg.value, 42);
    EXPECT_GE(arg.stack, 512u * 1024u);
    // The stack may come out larger than the 512 KB asked for, but by less than 64 KB.
    EXPECT_LT(arg.stack, 512u * 1024u + 0x10000u);
    EXPECT_EQ(QPR_Thread_Wait(QPR_INVALID_HANDLE), -1);
    EXPECT_EQ(QPR_Thread_Create(nullptr, nullptr, 0, 0), QPR_INVALID_HANDLE);
}

TEST(Thread, DetachedThreadRuns) {
    // A function without captures can reach the counter because it is static. That also keeps it
    // alive for a detached thread, which nobody joins. It is reset below because its value lasts
    // from run to run.
    static std::atomic<int> ran{0};
    ran = 0;
    // This call answers 1 for success and 0 for failure, unlike the 0 and -1 of most calls around
    // it.
    EXPECT_EQ(QPR_ThreadDetached_Create(
                  [](void*) -> void* {
                      ran = 1;
                      return nullptr;
                  },
                  nullptr, 0),
              1);
    EXPECT_TRUE(WaitFor([] { return ran.load() == 1; }, 2000ms));
    EXPECT_EQ(QPR_ThreadDetached_Create(nullptr, nullptr, 0), 0);
}

TEST(ThreadTls, ValuesArePerThread) {
    QPR_HANDLE key = QPR_ThreadTls_Create();
    ASSERT_NE(key, QPR_INVALID_HANDLE);
    int a = 1, b = 2;
    EXPECT_EQ(QPR_ThreadTls_GetValue(key), nullptr);
    EXPECT_EQ(QPR_ThreadTls_SetValue(key, &a), 0);
    // Starts as something other than null, so the null expected below must really come from the
    // new thread's read.
    void* seenFresh = &a;
    void* seenSet = nullptr;
    std::thread([&] {
        seenFresh = QPR_ThreadTls_GetValue(key);
        QPR_ThreadTls_SetValue(key, &b);
        seenSet = QPR_ThreadTls_GetValue(key);
    }).join();
    EXPECT_EQ(seenFresh, nullptr);
    EXPECT_EQ(seenSet, &b);
    // The other thread stored &b under the same key; this thread still sees its own value.
    EXPECT_EQ(QPR_ThreadTls_GetValue(key), &a);
    EXPECT_EQ(QPR_ThreadTls_Destroy(key), 0);

    EXPECT_EQ(QPR_ThreadTls_GetValue(QPR_INVALID_HANDLE), nullptr);
    EXPECT_EQ(QPR_ThreadTls_SetValue(QPR_INVALID_HANDLE, &a), -1);
    EXPECT_EQ(QPR_ThreadTls_Destroy(QPR_INVALID_HANDLE), -1);
}

class FixedPool : public testing::Test {
protected:
    void SetUp() override { g_log = &m_log; }
    void TearDown() override {
        // The gate opens first, because destroying the pool waits for its busy workers: a job
        // still held there would block the test forever. This matters when a failed assertion ends
        // a test early.
        m_gate.Open();
        if (m_pool) {
            EXPECT_EQ(QPR_ThreadPool_Destroy(m_pool), 0);
        }
        g_log = nullptr;
    }
    JobLog m_log;
    Gate m_gate;
    THREAD_POOL_T* m_pool = nullptr;
};

TEST_F(FixedPool, GrowsToTheMaximumAndThenWaitsInSteps) {
    // Taken before the pool exists, so each later count minus base gives the pool's workers.
    const int base = StableTaskCount();
    m_pool = QPR_ThreadPool_CreateEx(1, 5, 0x20000);
    ASSERT_NE(m_pool, nullptr);
    EXPECT_TRUE(WaitForTasks(base + 1, 1000ms)) << "one initial worker";

    m_log.gate = &m_gate;
    // Each job stays at the gate and keeps its worker busy, so the pool has to go from one worker
    // to five to accept them all.
    for (intptr_t i = 0; i < 5; ++i)
        EXPECT_EQ(QPR_ThreadPool_WorkEx(m_pool, LogJob, reinterpret_cast<void*>(i), 1), 0);
    ASSERT_TRUE(m_gate.WaitForWaiting(5, 2000ms));
    EXPECT_EQ(m_log.Threads(), 5u);
    EXPECT_EQ(TaskCount(), base + 5);
    // The 0x20000 asked for is 128 KB; the size found must lie between that and 256 KB.
    EXPECT_GE(m_log.stack.load(), 0x20000u);
    EXPECT_LT(m_log.stack.load(), 0x40000u);

    // All busy at the maximum: without waiting the job is refused at once.
    EXPECT_LT(orvo::testsupport::ShortestTry(
                  orvo::testsupport::kTimingTries, 49,
                  [&] {
                      auto t0 = Clock::now();
                      // With the last argument 0 the call may not wait for a worker, and the time
                      // check makes sure that the refusal comes at once.
                      EXPECT_EQ(
                          QPR_ThreadPool_WorkEx(m_pool, LogJob, reinterpret_cast<void*>(5), 0), -1);
                      return MsSince(t0);
                  }),
              50);

    // With the wait flag the sixth job waits until a worker is free again.
    std::atomic<int> sixth{1};
    std::thread giver(
        [&] { sixth = QPR_ThreadPool_WorkEx(m_pool, LogJob, reinterpret_cast<void*>(6), 1); });
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(sixth.load(), 1) << "must still be waiting";
    m_gate.Open();
    giver.join();
    EXPECT_EQ(sixth.load(), 0);
    // Five held jobs and the waiting one make six. The job refused above must not have run, or the
    // count would pass six.
    EXPECT_TRUE(WaitFor([&] { return m_log.done.load() == 6; }, 2000ms));
    EXPECT_EQ(m_log.Threads(), 5u) << "no sixth worker";
    // The joined giver may stay listed among the tasks for a moment.
    EXPECT_TRUE(WaitFor([&] { return TaskCount() == base + 5; }, 2000ms))
        << "without idle time-out the workers stay: " << TaskCount();
}

TEST_F(FixedPool, ShrinksBackToTheInitialWorkersAfterTheIdleTimeOut) {
    const int base = StableTaskCount();
    // One worker to start with, four at most, the default stack size and an idle time-out of 300
    // ms.
    m_pool = QPR_ThreadPool_CreateFlex(1, 4, 0, 300);
    ASSERT_NE(m_pool, nullptr);
    m_log.gate = &m_gate;
    for (intptr_t i = 0; i < 4; ++i)
        ASSERT_EQ(QPR_ThreadPool_WorkEx(m_pool, LogJob, reinterpret_cast<void*>(i), 1), 0);
    ASSERT_TRUE(m_gate.WaitForWaiting(4, 2000ms));
    EXPECT_EQ(TaskCount(), base + 4);
    EXPECT_GE(m_log.stack.load(), 1024u * 1024u) << "stack size 0 means 1 MB";
    EXPECT_LT(m_log.stack.load(), 1024u * 1024u + 0x10000u);
    // Read before the gate opens, so it lies before the moment the workers go idle. The time
    // measured from here cannot be shorter than their idle time.
    const auto released = Clock::now();
    m_gate.Open();
    ASSERT_TRUE(WaitFor([&] { return m_log.done.load() == 4; }, 2000ms));
    // Half the idle time-out: all four workers must still be there.
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(TaskCount(), base + 4) << "too early to leave";
    EXPECT_TRUE(WaitForTasks(base + 1, 2000ms)) << "extra workers leave after one idle time-out";
    EXPECT_GE(MsSince(released), 300);
    // The pool still works and grows again.
    m_log.gate = nullptr;
    for (intptr_t i = 0; i < 3; ++i)
        EXPECT_EQ(QPR_ThreadPool_WorkEx(m_pool, LogJob, reinterpret_cast<void*>(i), 1), 0);
    // The counter goes on from the first four jobs, so three more make seven.
    EXPECT_TRUE(WaitFor([&] { return m_log.done.load() == 7; }, 2000ms));
}

TEST_F(FixedPool, DestroyLetsBusyJobsFinishAndJoinsEveryWorker) {
    const int base = StableTaskCount();
    m_pool = QPR_ThreadPool_CreateEx(2, 3, 0);
    ASSERT_NE(m_pool, nullptr);
    m_log.sleepMs = 100;
    for (intptr_t i = 0; i < 3; ++i)
        ASSERT_EQ(QPR_ThreadPool_WorkEx(m_pool, LogJob, reinterpret_cast<void*>(i), 0), 0);
    // Waits until all three jobs are running, so the destroy below meets busy workers and not jobs
    // about to start.
    ASSERT_TRUE(WaitFor([&] { return m_log.running.load() == 3; }, 2000ms));
    EXPECT_EQ(QPR_ThreadPool_Destroy(m_pool), 0);
    // Keeps TearDown from destroying the pool a second time.
    m_pool = nullptr;
    EXPECT_EQ(m_log.done.load(), 3);
    // Checked once without polling, because a joined worker is expected to be gone when the
    // destroy returns.
    EXPECT_EQ(TaskCount(), base);
}

std::atomic<int> g_ran{0};
std::atomic<bool> g_destroyed{false};
std::atomic<int> g_ranLate{0};  // jobs that ran after their pool's destroy returned

void CountJob(void*) {
    // The flag is set after the destroy has returned, so a job that sees it was run by a worker
    // which the destroy did not wait for.
    if (g_destroyed) ++g_ranLate;
    ++g_ran;
}

// A job accepted just before the pool is destroyed still runs: the worker
// may see the quit flag in the same wake-up as the job.
TEST(FixedPoolRace, AcceptedJobRunsWhenDestroyFollowsAtOnce) {
    g_ran = 0;
    int accepted = 0;
    for (int i = 0; i < 300; ++i) {
        THREAD_POOL_T* pool = QPR_ThreadPool_CreateEx(1, 1, 0);
        ASSERT_NE(pool, nullptr);
        if (QPR_ThreadPool_WorkEx(pool, CountJob, nullptr, 0) == 0) ++accepted;
        ASSERT_EQ(QPR_ThreadPool_Destroy(pool), 0);
        // Both totals run on over all rounds. A refused job leaves both as they were; an accepted
        // one must have raised g_ran by the time the destroy returns.
        ASSERT_EQ(g_ran.load(), accepted) << "round " << i;
    }
    // If every job had been refused, the rounds would have passed without testing anything.
    EXPECT_GT(accepted, 0);
}

// Handing out work while another thread destroys the pool: a job is either
// refused or run before the destroy returns, never left to a worker that the
// destroy did not join.
TEST(FixedPoolRace, WorkDuringDestroyIsRefusedOrJoined) {
    g_ran = 0;
    g_ranLate = 0;
    for (int i = 0; i < 300; ++i) {
        // The pool starts with no workers, so accepting the job means starting one while the
        // destroy may already be under way.
        THREAD_POOL_T* pool = QPR_ThreadPool_CreateEx(0, 2, 0);
        ASSERT_NE(pool, nullptr);
        g_destroyed = false;
        // Both threads add one and spin until they see 2, so handing out the work and destroying
        // the pool begin as close together as possible.
        std::atomic<int> go{0};
        int rc = -1;
        std::thread giver([&] {
            ++go;
            while (go.load() < 2) {
            }
            rc = QPR_ThreadPool_WorkEx(pool, CountJob, nullptr, 0);
        });
        ++go;
        while (go.load() < 2) {
        }
        ASSERT_EQ(QPR_ThreadPool_Destroy(pool), 0);
        g_destroyed = true;
        // rc is a plain int written by the giver, so it may be read after this join but not
        // before.
        giver.join();
        if (rc == 0) std::this_thread::sleep_for(1ms);  // a stray worker would run now
        ASSERT_EQ(g_ranLate.load(), 0) << "round " << i;
    }
}

TEST_F(FixedPool, BadArgumentsAndLimits) {
    // The messages are compared as one text, so their wording and the order of the three calls are
    // both part of the test.
    testing::internal::CaptureStderr();
    EXPECT_EQ(QPR_ThreadPool_CreateEx(1, 513, 0), nullptr);
    EXPECT_EQ(QPR_ThreadPool_WorkEx(nullptr, LogJob, nullptr, 0), -1);
    EXPECT_EQ(QPR_ThreadPool_Destroy(nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "plorin !!! QPR_ThreadPool_Create nMaxCount > MAX_THREAD_PER_THREADPOOL error, "
              "return -1 1\n"
              "plorin !!! QPR_ThreadPool_Work param error, return -1 1\n"
              "plorin !!! QPR_ThreadPool_Destroy pThreadPool == NULL return\n");

    // The table holds 64 pools.
    std::vector<THREAD_POOL_T*> pools;
    // Filling the table to exactly 64 needs every slot free at the start, so earlier tests have to
    // destroy their pools.
    for (int i = 0; i < 64; ++i) {
        THREAD_POOL_T* p = QPR_ThreadPool_CreateEx(0, 1, 0);
        ASSERT_NE(p, nullptr) << i;
        pools.push_back(p);
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(QPR_ThreadPool_CreateEx(0, 1, 0), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "plorin !!! QPR_ThreadPool_Create QPR_GetIdleThreadPool_Local error, return -1 2\n");
    for (auto* p : pools) EXPECT_EQ(QPR_ThreadPool_Destroy(p), 0);
    // Kept in m_pool so that TearDown destroys it. The call below has a valid pool and is refused
    // for its missing function.
    m_pool = QPR_ThreadPool_CreateEx(0, 1, 0);
    EXPECT_NE(m_pool, nullptr) << "slots are free again";
    EXPECT_EQ(QPR_ThreadPool_WorkEx(m_pool, nullptr, nullptr, 0), -1);
}

class FlexPool : public testing::Test {
protected:
    void SetUp() override { g_log = &m_log; }
    void TearDown() override {
        m_gate.Open();
        if (m_pool) {
            EXPECT_EQ(QPR_ThreadPoolFlex_Destroy(m_pool), 0);
        }
        g_log = nullptr;
    }
    JobLog m_log;
    Gate m_gate;
    THREAD_POOL_FLEX_T* m_pool = nullptr;
};

TEST_F(FlexPool, OneJobAtATimeUsesOneWorkerWithAOneMegabyteStack) {
    // The stack asked for is 128 KB, yet the checks below expect 1 MB: this kind of pool does not
    // go below that.
    m_pool = QPR_ThreadPoolFlex_Create(8, 30000, LogJob, 0x20000);
    ASSERT_NE(m_pool, nullptr);
    for (intptr_t i = 0; i < 10; ++i) {
        ASSERT_EQ(QPR_ThreadPoolFlex_Work(m_pool, reinterpret_cast<void*>(i)), 0);
        ASSERT_TRUE(WaitFor([&] { return m_log.done.load() == i + 1; }, 2000ms));
        // done is raised inside the job, a little before its worker is idle again. Without the
        // pause the next job could find no idle worker and start a second one.
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(m_log.Threads(), 1u);
    EXPECT_GE(m_log.stack.load(), 1024u * 1024u);
    EXPECT_LT(m_log.stack.load(), 1024u * 1024u + 0x10000u);
}

TEST_F(FlexPool, GrowsUnderLoadAndShrinksToOneWorker) {
    const int base = StableTaskCount();
    m_pool = QPR_ThreadPoolFlex_Create(3, 200, LogJob, 0);
    ASSERT_NE(m_pool, nullptr);
    m_log.gate = &m_gate;
    // Six jobs for at most three workers: three stand at the gate and three stay in the queue
    // until it opens.
    for (intptr_t i = 0; i < 6; ++i)
        ASSERT_EQ(QPR_ThreadPoolFlex_Work(m_pool, reinterpret_cast<void*>(i)), 0);
    ASSERT_TRUE(m_gate.WaitForWaiting(3, 2000ms));
    // Time for a fourth worker to turn up, if the pool wrongly started one.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(m_gate.Waiting(), 3) << "at most three workers";
    EXPECT_EQ(TaskCount(), base + 3);
    m_gate.Open();
    ASSERT_TRUE(WaitFor([&] { return m_log.done.load() == 6; }, 2000ms));
    EXPECT_TRUE(WaitForTasks(base + 1, 3000ms)) << "idle workers leave, the last one stays";
    // More than two idle time-outs of 200 ms, so a last worker that was going to leave would have
    // left.
    std::this_thread::sleep_for(450ms);
    EXPECT_EQ(TaskCount(), base + 1) << "the last worker never leaves on idle";
}

TEST_F(FlexPool, QueuedItemsRunFirstInFirstOut) {
    // With a single worker the jobs cannot overtake each other, so the order in the log is the
    // order of the queue.
    m_pool = QPR_ThreadPoolFlex_Create(1, 1000, LogJob, 0);
    ASSERT_NE(m_pool, nullptr);
    m_log.gate = &m_gate;
    for (intptr_t i = 0; i < 6; ++i)
        ASSERT_EQ(QPR_ThreadPoolFlex_Work(m_pool, reinterpret_cast<void*>(i)), 0);
    ASSERT_TRUE(m_gate.WaitForWaiting(1, 2000ms));
    m_gate.Open();
    ASSERT_TRUE(WaitFor([&] { return m_log.done.load() == 6; }, 2000ms));
    std::lock_guard<std::mutex> l(m_log.mutex);
    EXPECT_EQ(m_log.order, (std::vector<intptr_t>{0, 1, 2, 3, 4, 5}));
}

// Many workers timing out at the same moment still leave one behind.
TEST_F(FlexPool, SimultaneousTimeOutsKeepTheLastWorker) {
    const int base = StableTaskCount();
    m_pool = QPR_ThreadPoolFlex_Create(8, 100, LogJob, 0);
    ASSERT_NE(m_pool, nullptr);
    m_log.gate = &m_gate;
    for (intptr_t i = 0; i < 8; ++i)
        ASSERT_EQ(QPR_ThreadPoolFlex_Work(m_pool, reinterpret_cast<void*>(i)), 0);
    ASSERT_TRUE(m_gate.WaitForWaiting(8, 2000ms));
    m_gate.Open();  // all eight go idle together and time out together
    ASSERT_TRUE(WaitFor([&] { return m_log.done.load() == 8; }, 2000ms));
    std::this_thread::sleep_for(400ms);
    // The steady count is used so that workers still on their way out are not taken for ones that
    // stayed.
    EXPECT_EQ(StableTaskCount(), base + 1);
    m_log.gate = nullptr;
    ASSERT_EQ(QPR_ThreadPoolFlex_Work(m_pool, nullptr), 0);
    EXPECT_TRUE(WaitFor([&] { return m_log.done.load() == 9; }, 2000ms))
        << "the remaining worker serves new work";
}

TEST_F(FlexPool, DestroyWaitsForBusyWorkersAndDropsQueuedItems) {
    m_pool = QPR_ThreadPoolFlex_Create(1, 1000, LogJob, 0);
    ASSERT_NE(m_pool, nullptr);
    m_log.sleepMs = 100;
    for (intptr_t i = 0; i < 4; ++i)
        ASSERT_EQ(QPR_ThreadPoolFlex_Work(m_pool, reinterpret_cast<void*>(i)), 0);
    // Job 0 has started and the other three are queued when the destroy begins.
    ASSERT_TRUE(WaitFor([&] { return m_log.running.load() == 1; }, 2000ms));
    auto t0 = Clock::now();
    EXPECT_EQ(QPR_ThreadPoolFlex_Destroy(m_pool), 0);
    m_pool = nullptr;
    EXPECT_EQ(m_log.done.load(), 1) << "the busy job finished, queued ones never ran";
    // The job lasts 100 ms and was seen running soon after its start, so much of it is still
    // ahead. A destroy that did not wait would return far sooner than 50 ms.
    EXPECT_GE(MsSince(t0), 50);
}

void SlowJob(void*) {
    std::this_thread::sleep_for(1ms);
    ++g_ran;
}

// Workers that time out while the pool is being destroyed must not touch
// the pool once the destroy may free it. A timing race: the address
// sanitizer build sees a fault in some of the runs.

TEST(FlexPoolRace, DestroyRightAfterIdleTimeOuts) {
    g_ran = 0;
    // Jobs that last 1 ms make every job start its own worker; the workers
    // finish together and time out together about when the destroy comes.
    std::atomic<bool> ok{true};
    std::vector<std::thread> users;
    for (int t = 0; t < 4; ++t) {
        users.emplace_back([&ok] {
            for (int i = 0; i < 150 && ok; ++i) {
                THREAD_POOL_FLEX_T* pool = QPR_ThreadPoolFlex_Create(8, 1, SlowJob, 0);
                if (pool == nullptr) {
                    ok = false;
                    break;
                }
                for (int j = 0; j < 8; ++j) {
                    if (QPR_ThreadPoolFlex_Work(pool, nullptr) != 0) ok = false;
                }
                // The pauses run from 1500 to 2400 microseconds; round 13 waits 1800. A job of 1
                // ms and an idle time of 1 ms end at about 2000, so the rounds put the destroy
                // shortly before, at and after the time-outs.
                std::this_thread::sleep_for(std::chrono::microseconds(1500 + 100 * (i % 10)));
                if (QPR_ThreadPoolFlex_Destroy(pool) != 0) ok = false;
            }
        });
    }
    for (auto& u : users) u.join();
    EXPECT_TRUE(ok);
    // No exact number can be asked for, since destroying this kind of pool drops jobs that are
    // still queued.
    EXPECT_GT(g_ran.load(), 0);
}

TEST_F(FlexPool, BadArgumentsAreRefused) {
    EXPECT_EQ(QPR_ThreadPoolFlex_Create(0, 100, LogJob, 0), nullptr);
    EXPECT_EQ(QPR_ThreadPoolFlex_Create(2, 100, nullptr, 0), nullptr);
    EXPECT_EQ(QPR_ThreadPoolFlex_Create(2, 100, LogJob, -1), nullptr);
    EXPECT_EQ(QPR_ThreadPoolFlex_Work(nullptr, nullptr), -1);
    // Destroying a null pool counts as success here, whereas QPR_ThreadPool_Destroy answers -1.
    EXPECT_EQ(QPR_ThreadPoolFlex_Destroy(nullptr), 0);
}

}  // namespace
