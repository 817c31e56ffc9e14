// Message and exception dispatcher: synchronous alarm messages, exceptions on
// a pool of at most five workers, dropping while no callback is installed.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <netsdk/NetSdk.h>
#include "base/globalcontrol/GlobalCtrl.h"
#include "module/messcallback/MsgCallBack.h"

using namespace netsdk;

namespace {

// Shared by the pool's workers and the test thread. The mutex guards the containers and hold,
// while the two counters are atomic because they are updated before the lock is taken. Its address
// is passed as the callback context, so it must outlive every delivery.
struct Seen {
    std::mutex m;
    std::condition_variable cv;
    std::vector<DWORD> types;
    std::vector<LONG> users;
    std::set<std::thread::id> threads;
    std::atomic<int> running{0};
    std::atomic<int> maxRunning{0};
    bool hold = false;
};

// Counts itself in, waits while hold is set, then records the call. Waiting releases the mutex, so
// several workers can be held inside the callback together.
void CALLBACK OnException(DWORD type, LONG user, LONG handle, void* ctx) {
    Seen* s = static_cast<Seen*>(ctx);
    const int now = ++s->running;
    int prev = s->maxRunning.load();
    // Raises the maximum without a lock. A failed exchange reloads prev, so with now at 4 and
    // another worker storing 5 first, the loop ends and 5 stays.
    while (now > prev && !s->maxRunning.compare_exchange_weak(prev, now)) {
    }
    std::unique_lock<std::mutex> lock(s->m);
    s->cv.wait(lock, [s] { return !s->hold; });
    s->types.push_back(type);
    s->users.push_back(user);
    // The tests in this file that use this callback post a handle 100 above the user, which shows
    // that the two arguments arrive unmixed.
    EXPECT_EQ(handle, user + 100);
    s->threads.insert(std::this_thread::get_id());
    --s->running;
    s->cv.notify_all();
}

// Returns true once at least n calls are recorded, or false after ms milliseconds. It takes the
// mutex itself, so the caller must not hold it.
bool WaitCount(Seen& s, size_t n, int ms = 3000) {
    std::unique_lock<std::mutex> lock(s.m);
    return s.cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return s.types.size() >= n; });
}

class CallbackTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(NET_DVR_Init()); }
    void TearDown() override { EXPECT_TRUE(NET_DVR_Cleanup()); }
};

}  // namespace

// The return value is 0 whether a message is delivered or dropped, so the test has to look at what
// arrived.
TEST_F(CallbackTest, ExceptionWithoutCallbackIsDroppedAndNotReplayed) {
    Seen seen;
    EXPECT_EQ(MsgOrCallBack(EXCEPTION_KEEPALIVE_LOST, 1, 101), 0);
    ASSERT_TRUE(NET_DVR_SetExceptionCallBack_V30(0x1234, reinterpret_cast<void*>(0x99),
                                                 &OnException, &seen));
    // Leaves time for a wrongly kept message to turn up; an immediate check could pass too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
        std::lock_guard<std::mutex> lock(seen.m);
        EXPECT_TRUE(seen.types.empty());
    }
    EXPECT_EQ(MsgOrCallBack(EXCEPTION_KEEPALIVE_RESUMED, 2, 102), 0);
    ASSERT_TRUE(WaitCount(seen, 1));
    EXPECT_EQ(seen.types[0], static_cast<DWORD>(EXCEPTION_KEEPALIVE_RESUMED));
    EXPECT_EQ(seen.users[0], 2);
    EXPECT_NE(*seen.threads.begin(), std::this_thread::get_id());  // never on the poster's thread

    // A null callback switches delivery off again.
    ASSERT_TRUE(NET_DVR_SetExceptionCallBack_V30(0, nullptr, nullptr, nullptr));
    EXPECT_EQ(MsgOrCallBack(EXCEPTION_PLAYBACK, 3, 103), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard<std::mutex> lock(seen.m);
    EXPECT_EQ(seen.types.size(), 1u);
}

// Holds five callbacks open to fill the pool, then shows that a sixth post blocks until one of
// them is let go.
TEST_F(CallbackTest, AtMostFiveExceptionsRunAtOnceAndTheSixthPosterWaits) {
    Seen seen;
    {
        std::lock_guard<std::mutex> lock(seen.m);
        seen.hold = true;
    }
    ASSERT_TRUE(NET_DVR_SetExceptionCallBack_V30(0, nullptr, &OnException, &seen));
    for (LONG u = 0; u < 5; ++u) {
        ASSERT_EQ(MsgOrCallBack(EXCEPTION_PREVIEW_LINK, u, u + 100), 0);
    }
    // Posting returns before the callback has begun, so this polls for up to 3 seconds (300 times
    // 10 ms) until all five are inside.
    for (int i = 0; i < 300 && seen.running.load() < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(seen.running.load(), 5);
    std::atomic<bool> sixthPosted{false};
    // The blocked post needs a thread of its own. On the test thread it would wait for workers
    // that only this thread can release.
    std::thread poster([&] {
        EXPECT_EQ(MsgOrCallBack(EXCEPTION_ALARM_LINK, 5, 105), 0);
        sixthPosted.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_FALSE(sixthPosted.load());  // all five workers are held by the callback
    {
        std::lock_guard<std::mutex> lock(seen.m);
        // Changed under the mutex, so that a worker can't test hold, miss the notification and
        // then sleep on.
        seen.hold = false;
    }
    seen.cv.notify_all();
    poster.join();
    EXPECT_TRUE(sixthPosted.load());
    ASSERT_TRUE(WaitCount(seen, 6));
    EXPECT_EQ(seen.maxRunning.load(), 5);
    // Fewer than five is possible in principle, as one worker may deliver several exceptions; more
    // would mean the pool had grown.
    EXPECT_LE(seen.threads.size(), 5u);
    // Delivery order among workers is not fixed, so the users are compared as a sorted collection
    // that still reveals a lost or doubled one.
    std::multiset<LONG> users(seen.users.begin(), seen.users.end());
    EXPECT_EQ(users, (std::multiset<LONG>{0, 1, 2, 3, 4, 5}));
}

namespace {
// Needs no lock, unlike Seen, because the alarm callback runs on the thread that posts the
// message.
struct AlarmSeen {
    LONG command = 0;
    NET_DVR_ALARMER* alarmer = nullptr;
    std::string record;
    std::thread::id thread;
    void* user = nullptr;
};
void CALLBACK OnAlarm(LONG command, NET_DVR_ALARMER* alarmer, char* info, DWORD len, void* user) {
    AlarmSeen* s = static_cast<AlarmSeen*>(user);
    s->command = command;
    s->alarmer = alarmer;
    // Copied by length, so the record doesn't depend on a terminator.
    s->record.assign(info, len);
    s->thread = std::this_thread::get_id();
    s->user = user;
}
}  // namespace

TEST_F(CallbackTest, AlarmMessageIsHandedOverOnTheCallingThread) {
    MSG_HEADER header{};
    header.lCommand = NET_DVR_ALARM_MSG_V30;
    header.struAlarmer.lUserID = 7;
    char record[] = "alarm-record";
    // Without a callback nothing happens.
    EXPECT_EQ(MessageCallBack(&header, record, 12).code(), 0u);
    AlarmSeen seen;
    ASSERT_TRUE(NET_DVR_SetDVRMessageCallBack_V30(&OnAlarm, &seen));
    // The length 12 is the text without its terminator.
    EXPECT_EQ(MessageCallBack(&header, record, 12).code(), 0u);
    EXPECT_EQ(seen.command, NET_DVR_ALARM_MSG_V30);
    // Compares addresses: the callback must get the alarmer inside the caller's header, not a
    // copy.
    EXPECT_EQ(seen.alarmer, &header.struAlarmer);
    EXPECT_EQ(seen.alarmer->lUserID, 7);
    EXPECT_EQ(seen.record, "alarm-record");
    EXPECT_EQ(seen.thread, std::this_thread::get_id());
    EXPECT_EQ(seen.user, &seen);
    EXPECT_EQ(MessageCallBack(nullptr, record, 12).code(), 17u);
    EXPECT_EQ(MessageCallBack(&header, nullptr, 0).code(), 17u);
}

// Follows the dispatcher through a whole cycle: created at start-up, destroyed by the final
// clean-up, created again with no callback.
TEST(CallbackLifetime, FinalCleanupDestroysTheDispatcherAndItsPool) {
    Seen seen;
    ASSERT_TRUE(NET_DVR_Init());
    ASSERT_NE(GetMsgCallBack(), nullptr);
    ASSERT_TRUE(NET_DVR_SetExceptionCallBack_V30(0, nullptr, &OnException, &seen));
    for (LONG u = 0; u < 20; ++u) {
        MsgOrCallBack(EXCEPTION_PREVIEW_RECONNECTING, u, u + 100);
    }
    // All 20 deliveries must be in before the clean-up, or the count compared at the end would not
    // be settled.
    ASSERT_TRUE(WaitCount(seen, 20));
    EXPECT_TRUE(NET_DVR_Cleanup());
    EXPECT_EQ(GetMsgCallBack(), nullptr);
    EXPECT_EQ(MsgOrCallBack(EXCEPTION_PREVIEW_RECONNECTING, 1, 101), 0);  // nothing to post to
    EXPECT_FALSE(NET_DVR_SetExceptionCallBack_V30(0, nullptr, &OnException, &seen));
    EXPECT_EQ(NET_DVR_GetLastError(), 3u);
    // A new start-up makes a fresh dispatcher with no callback.
    ASSERT_TRUE(NET_DVR_Init());
    EXPECT_EQ(MsgOrCallBack(EXCEPTION_PREVIEW_RECONNECTING, 1, 101), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
        std::lock_guard<std::mutex> lock(seen.m);
        EXPECT_EQ(seen.types.size(), 20u);
    }
    EXPECT_TRUE(NET_DVR_Cleanup());
}

namespace {
// Atomic because several pool workers may add to it at once.
std::atomic<int> g_raceExceptions{0};
void CALLBACK CountException(DWORD, LONG, LONG, void*) {
    g_raceExceptions.fetch_add(1);
}
}  // namespace

// Messages and exceptions posted by other threads while the final clean-up
// destroys the dispatcher: each call reaches a whole dispatcher or none.
TEST(CallbackLifetime, PostsRacingTheFinalCleanupAreSafe) {
    std::atomic<bool> done{false};
    std::vector<std::thread> posters;
    for (int t = 0; t < 2; ++t) {
        posters.emplace_back([&] {
            MSG_HEADER header{};
            header.lCommand = NET_DVR_ALARM_MSG_V30;
            char record[] = "r";
            // The posters run across all rounds, so their calls also fall between a clean-up and
            // the next start-up, when no dispatcher exists.
            while (!done.load()) {
                MsgOrCallBack(EXCEPTION_PREVIEW_RECONNECTING, 1, 101);
                MessageCallBack(&header, record, 1).Ignore();
            }
        });
    }
    for (int round = 0; round < 100; ++round) {
        if (!NET_DVR_Init()) {
            // Records the failure and leaves the loop instead of returning. Returning here would
            // destroy threads that are still joinable, which ends the process.
            ADD_FAILURE() << "start-up failed in round " << round;
            break;
        }
        EXPECT_TRUE(NET_DVR_SetExceptionCallBack_V30(0, nullptr, &CountException, nullptr));
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        EXPECT_TRUE(NET_DVR_Cleanup());
    }
    done.store(true);
    for (auto& th : posters) {
        th.join();
    }
    // Shows that some posts did reach a live dispatcher, without which the rounds would have
    // tested nothing.
    EXPECT_GT(g_raceExceptions.load(), 0);
}
