// The cross-platform layer: aligned memory, files, mutexes, threads and the timer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <xzcp/XZ_CrossPlatform.h>
#include <testsupport/StreamCapture.h>
#include <testsupport/Timing.h>

namespace {

using orvo::testsupport::kTimingTries;
using orvo::testsupport::ShortestTry;

// Microseconds on the steady clock. The origin is arbitrary, so callers use differences only, and
// a change of the wall clock cannot bend a measured gap.
int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Powers of two must give a usable block, the other alignments a null one. Alignment 1 is held to
// multiples of 8, while 2 is held only to multiples of 4.
TEST(AlignedMemory, AddressesFollowTheAlignment) {
    struct Case {
        size_t align;
        size_t expectMultiple;  // 0: refused
    };
    const Case cases[] = {{1, 8},   {2, 4},       {4, 4},  {8, 8}, {16, 16},
                          {64, 64}, {4096, 4096}, {48, 0}, {3, 0}, {100, 0}};
    for (const Case& c : cases) {
        // Length 0 is part of the rule: with an accepted alignment it must still give a block that
        // can be freed.
        for (size_t len : {size_t{0}, size_t{1}, size_t{63}, size_t{1000}, size_t{1} << 20}) {
            void* p = XZ_Aligned_Malloc(len, c.align);
            if (c.expectMultiple == 0) {
                EXPECT_EQ(p, nullptr) << "alignment " << c.align;
                continue;
            }
            ASSERT_NE(p, nullptr) << "alignment " << c.align << " length " << len;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.expectMultiple, 0u)
                << "alignment " << c.align;
            std::memset(p, 0x5A,
                        len);  // the whole length is usable (the sanitizer build checks the bounds)
            XZ_Aligned_Free(p);
        }
    }
    XZ_Aligned_Free(nullptr);
}

TEST(AlignedMemory, HugeLengthIsRefusedNotWrapped) {
    // Room for the alignment added to this length would wrap: SIZE_MAX - 8 + 64 comes out as 55,
    // and a tiny block would pass for a huge one.
    EXPECT_EQ(XZ_Aligned_Malloc(SIZE_MAX - 8, 64), nullptr);
}

TEST(AlignedMemory, ManyBlocksFreeBackToTheirHeapAddress) {
    std::vector<void*> blocks;
    // Lengths run from 1 to 6994 bytes and alignments from 1 to 4096. All blocks are live together
    // before the first is freed, so each free has to find the start of its own block.
    for (int i = 0; i < 1000; ++i)
        blocks.push_back(XZ_Aligned_Malloc(static_cast<size_t>(i * 7 + 1), size_t{1} << (i % 13)));
    for (void* p : blocks) {
        ASSERT_NE(p, nullptr);
        XZ_Aligned_Free(p);
    }
}

TEST(Files, OpenWriteCloseAndModes) {
    // mkstemp writes the chosen name over the six X's, so this has to be a writable array and not
    // a literal.
    char path[] = "/tmp/xz_io_testXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // Only the unique name is wanted. The file must be gone for the checks below that expect a
    // missing path.
    unlink(path);

    EXPECT_EQ(XZ_OpenFile(nullptr, XZ_IO_CREATE), nullptr);
    EXPECT_EQ(XZ_OpenFile(path, 3), nullptr);
    EXPECT_NE(access(path, F_OK), 0) << "mode 3 must not touch the file system";
    EXPECT_EQ(XZ_OpenFile(path, XZ_IO_READ), nullptr) << "reading a missing file";

    void* f = XZ_OpenFile(path, XZ_IO_CREATE);
    ASSERT_NE(f, nullptr);
    const char text[] = "player";
    EXPECT_EQ(XZ_WriteFile(f, 6, text), 6u);
    // An empty write, a null buffer and a null handle each report 0 bytes. The read below finds
    // exactly 6 bytes, which shows that none of them added to the file.
    EXPECT_EQ(XZ_WriteFile(f, 0, text), 0u);
    EXPECT_EQ(XZ_WriteFile(f, 6, nullptr), 0u);
    EXPECT_EQ(XZ_WriteFile(nullptr, 6, text), 0u);
    EXPECT_EQ(XZ_CloseFile(f), 0);

    f = XZ_OpenFile(path, XZ_IO_READ);
    ASSERT_NE(f, nullptr);
    // The terminator is not written to the file; the zero fill supplies it for the string
    // comparison.
    char back[16] = {};
    // The handle is used directly as a C stream here, so XZ_OpenFile has to keep returning a FILE
    // pointer.
    EXPECT_EQ(std::fread(back, 1, sizeof(back), static_cast<std::FILE*>(f)), 6u);
    EXPECT_STREQ(back, "player");
    XZ_CloseFile(f);
    unlink(path);
}

// The owner enters twice and leaves twice. The other thread may get in only after the second
// leave, so the hold count matters and not just the owner.
TEST(Mutex, IsRecursiveAndExcludesOtherThreads) {
    XZ_MUTEX m;
    ASSERT_EQ(XZ_InitializeMutex(&m), 0);
    ASSERT_EQ(XZ_EnterMutex(&m), 0);
    ASSERT_EQ(XZ_EnterMutex(&m), 0) << "re-entry by the owner";
    std::atomic<bool> got{false};
    std::thread other([&] {
        XZ_EnterMutex(&m);
        got = true;
        XZ_LeaveMutex(&m);
    });
    // Gives the other thread time to reach the lock. If it starts later than that, the check still
    // holds, so a slow machine does not fail the test.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(got.load());
    XZ_LeaveMutex(&m);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(got.load()) << "still held once";
    XZ_LeaveMutex(&m);
    // The thread uses the mutex and the flag by reference, so it must end before the flag is
    // judged and the mutex deleted.
    other.join();
    EXPECT_TRUE(got.load());
    EXPECT_EQ(XZ_DeleteMutex(&m), 0);
}

TEST(Threads, RunWaitAndFree) {
    std::atomic<int> ran{0};
    // The lambda captures nothing, so it converts to a plain function pointer; the counter travels
    // as the argument and must outlive the thread.
    void* t = XZ_CreateThread(
        nullptr,
        [](void* arg) -> void* {
            static_cast<std::atomic<int>*>(arg)->fetch_add(1);
            return nullptr;
        },
        &ran);
    ASSERT_NE(t, nullptr);
    // The wait comes before the count is read and the handle destroyed. Without it the thread
    // might not have run yet.
    EXPECT_EQ(XZ_WaitForThreadEnd(t), 0);
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(XZ_DestroyThread(t), 0);
    // A null handle gives 1 where a real one gives 0, and a thread without a routine is not
    // created.
    EXPECT_EQ(XZ_DestroyThread(nullptr), 1);
    EXPECT_EQ(XZ_CreateThread(nullptr, nullptr, nullptr), nullptr);
}

// Shared by the timer thread, which writes it in Tick, and the test thread, which polls it. The
// time array is not atomic: slot i is filled before the count becomes i + 1, so a reader that has
// seen a count above i may read it.
struct TickLog {
    std::atomic<int> calls{0};
    int64_t at[64] = {};
    // Set before the timer is made, since the callback reads it without a lock.
    int workMs = 0;
    std::atomic<bool> inside{false};
};

// Notes the start time first and raises the count last. Gaps therefore run from start to start and
// include the work, and a counted call has finished its work.
void Tick(void* user) {
    auto* log = static_cast<TickLog*>(user);
    log->inside = true;
    // A load and a later store are enough because one timer makes its calls one after another.
    const int i = log->calls.load();
    if (i < 64) log->at[i] = NowUs();
    if (log->workMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(log->workMs));
    log->calls.store(i + 1);
    log->inside = false;
}

// Needs at least two calls in [from, to), or there is no gap to index. Calls 4 to 23 give 19 gaps,
// and the result is the tenth in order.
int64_t MedianGap(const TickLog& log, int from, int to) {
    std::vector<int64_t> gaps;
    for (int i = from + 1; i < to; ++i) gaps.push_back(log.at[i] - log.at[i - 1]);
    std::sort(gaps.begin(), gaps.end());
    return gaps[gaps.size() / 2];
}

// The timer waits after each call ends, so lateness (a loaded machine runs
// the timer thread or the callback's own sleep late) only lengthens a gap:
// the shortest gap of a run bounds the period from above, on the best of a
// few runs; every gap bounds it from below.
int64_t ShortestGap(const TickLog& log, int from, int to) {
    // A range with fewer than two calls has no gap and returns this maximum.
    int64_t shortest = std::numeric_limits<int64_t>::max();
    for (int i = from + 1; i < to; ++i) shortest = std::min(shortest, log.at[i] - log.at[i - 1]);
    return shortest;
}

// One timer run: made with `interval` ms, its callback working `workMs`;
// once `changeAfter` calls were made the interval becomes `changedTo`. Returns
// the shortest gap (us) between the calls [from, to) and checks that none is
// shorter than `lowUs`.
struct TimerRun {
    uint32_t interval;
    int workMs;
    // The run also waits until `to` calls are made, and the log keeps 64 times, so `to` must not
    // exceed 64.
    int from, to;
    int64_t lowUs;
    // A negative value leaves the interval as it was made.
    int changeAfter = -1;
    uint32_t changedTo = 0;
};

int64_t ShortestGapOfARun(const TimerRun& r, int64_t* firstCallUs = nullptr) {
    TickLog log;
    log.workMs = r.workMs;
    const int64_t t0 = NowUs();
    void* timer = XZ_CreateTimer(TIMER_PRECISION_NORMAL, r.interval, &Tick, &log);
    EXPECT_NE(timer, nullptr);
    // A function that returns a value cannot use ASSERT, so the failure is recorded above and the
    // run ends here.
    if (timer == nullptr) return 0;
    if (r.changeAfter >= 0) {
        while (log.calls.load() < r.changeAfter)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(XZ_ChangeInterval(timer, r.changedTo), 1);
    }
    while (log.calls.load() < r.to) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Destroyed before the times are read: the callback writes to a log on this stack frame, and
    // no call may come after it is gone.
    EXPECT_EQ(XZ_DestroyTimer(timer), 1);
    if (firstCallUs != nullptr) *firstCallUs = log.at[0] - t0;
    for (int i = r.from + 1; i < r.to; ++i)
        EXPECT_GE(log.at[i] - log.at[i - 1], r.lowUs) << "gap before call " << i;
    return ShortestGap(log, r.from, r.to);
}

TEST(Timer, FirstCallAtOnceThenPeriodShortenedByOneMillisecond) {
    // 10 ms of work, then 40 - 10 - 1 ms of wait.
    const TimerRun run{40, 10, 1, 12, 36000};
    const int64_t firstUs = ShortestTry(kTimingTries, 15000, [&] {
        int64_t first = 0;
        // One call and no work: the range holds no gap, so only the time of the first call counts.
        ShortestGapOfARun(TimerRun{40, 0, 0, 1, 0}, &first);
        return first;
    });
    EXPECT_LE(firstUs, 15000) << "the first call is made at once";
    // The expected gap is 10 + 29 = 39 ms, inside the limits of 36 and 42 ms.
    const int64_t gap = ShortestTry(kTimingTries, 42000, [&] { return ShortestGapOfARun(run); });
    EXPECT_LE(gap, 42000);
}

TEST(Timer, SlowCallbackIsCalledAgainAtOnce) {
    // 30 ms of work against a 20 ms interval: no wait at all (a wait after it
    // would make 49 ms).
    const TimerRun run{20, 30, 1, 8, 29000};
    const int64_t gap = ShortestTry(kTimingTries, 34000, [&] { return ShortestGapOfARun(run); });
    EXPECT_LE(gap, 34000);
}

TEST(Timer, ChangedIntervalTakesEffect) {
    // Measuring starts at call 4, after the change made at call 2, so a wait begun with 60 ms is
    // left out. The new gap is 20 - 1 = 19 ms, against 59 ms for the old interval.
    TimerRun run{60, 0, 4, 14, 16000};
    run.changeAfter = 2;
    run.changedTo = 20;
    const int64_t gap = ShortestTry(kTimingTries, 22000, [&] { return ShortestGapOfARun(run); });
    EXPECT_LE(gap, 22000);
    EXPECT_EQ(XZ_ChangeInterval(nullptr, 20), 0);
    EXPECT_EQ(XZ_DestroyTimer(nullptr), 0);
}

// Taking one millisecond off an interval of 0 or 1 leaves nothing to wait for, yet the timer must
// not spin.
TEST(Timer, IntervalsBelowTwoMillisecondsStillWait) {
    struct Case {
        const char* name;
        uint32_t created;
        int changedTo;  // -1: not changed
    };
    const Case cases[] = {
        {"made with 0", 0, -1},
        {"made with 1", 1, -1},
        {"changed to 0", 40, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TickLog log;
        void* timer = XZ_CreateTimer(TIMER_PRECISION_NORMAL, c.created, &Tick, &log);
        ASSERT_NE(timer, nullptr);
        // Waits for the first call, so that the change reaches a timer that is already running.
        if (c.changedTo >= 0) {
            while (log.calls.load() < 1) std::this_thread::yield();
            EXPECT_EQ(XZ_ChangeInterval(timer, static_cast<uint32_t>(c.changedTo)), 1);
        }
        const int64_t t0 = NowUs();
        while (log.calls.load() < 24) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const int64_t took = NowUs() - t0;
        XZ_DestroyTimer(timer);
        // A timer without a wait would make the 24 calls in microseconds.
        EXPECT_GE(static_cast<double>(MedianGap(log, 4, 24)), 800.0);
        // The total is checked beside the median: 23 gaps of about a millisecond exceed 15 ms.
        EXPECT_GE(took, 15000);
    }
}

// Destroys the timer from another thread while its callback sleeps. The flag must be down on
// return, which shows that the call was waited for.
TEST(Timer, DestroyWaitsForTheCallInProgressAndNoCallFollows) {
    TickLog log;
    log.workMs = 50;
    void* timer = XZ_CreateTimer(TIMER_PRECISION_NORMAL, 10, &Tick, &log);
    ASSERT_NE(timer, nullptr);
    while (!log.inside.load()) std::this_thread::yield();
    XZ_DestroyTimer(timer);
    EXPECT_FALSE(log.inside.load());
    const int calls = log.calls.load();
    // Calls are counted when they end, so this pause has to be longer than the 50 ms of work for a
    // stray call to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    EXPECT_EQ(log.calls.load(), calls);
}

// After the first call the timer sits in a wait of about 5 seconds; destroying it must break that
// wait and not sit it out.
TEST(Timer, LongWaitDoesNotDelayTheStop) {
    TickLog log;
    void* timer = XZ_CreateTimer(TIMER_PRECISION_NORMAL, 5000, &Tick, &log);
    ASSERT_NE(timer, nullptr);
    while (log.calls.load() < 1) std::this_thread::yield();
    const int64_t t0 = NowUs();
    XZ_DestroyTimer(timer);
    EXPECT_LT(NowUs() - t0, 1000000);
}

// What a host's sink gets: each message whole.
struct Messages {
    std::mutex lock;
    std::vector<std::string> got;
    static void Sink(const char* message, void* user) {
        auto* m = static_cast<Messages*>(user);
        // The timer's messages may come from its own thread, so the list is locked here and where
        // the test reads it.
        const std::lock_guard<std::mutex> g(m->lock);
        m->got.emplace_back(message);
    }
};

// Ignores its argument, so the timer can be made with a null user pointer; Tick would dereference
// it.
void NoTick(void*) {}

TEST(Messages, GoToTheHostsSinkWholeOrNowhere) {
    Messages m;
    XZ_SetPrintSink(&Messages::Sink, &m);
    // A timer's end and its deletion are two messages, not one line.
    void* timer = XZ_CreateTimer(TIMER_PRECISION_NORMAL, 40, &NoTick, nullptr);
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(XZ_DestroyTimer(timer), 1);
    XZ_Print("value %d of %s", 7, "eight");
    {
        const std::lock_guard<std::mutex> g(m.lock);
        EXPECT_EQ(m.got, (std::vector<std::string>{"timer end ", "delete", "value 7 of eight"}));
    }

    // Captures descriptor 1 to see what the sinks leave on standard output.
    orvo::testsupport::StreamCapture out(1);
    XZ_SetPrintSink(&XZ_SilentPrintSink, nullptr);
    XZ_Print("silenced");
    // A null sink brings back the default output, which ends a message with a line break unless it
    // has one already. It also drops the pointer to the local message list.
    XZ_SetPrintSink(nullptr, nullptr);
    XZ_Print("timer end ");
    XZ_Print("kept as it is\n");
    out.Stop();
    EXPECT_EQ(out.Text(), "timer end \nkept as it is\n");
    EXPECT_EQ(m.got.size(), 3u) << "the old sink is no longer called";
}

}  // namespace
