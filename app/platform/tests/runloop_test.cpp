// Objects and the main run loop: action tables, performs, timers on the
// virtual clock, waiting posts from several threads, a watched descriptor,
// threads' finished state, notifications and autorelease pools.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <thread>

#include <orvo/base/Notification.h>
#include <orvo/base/RunLoop.h>
#include <orvo/base/Thread.h>
#include <orvo/testing/VirtualClock.h>

namespace base = orvo::base;
using base::Id;
using base::Ref;

namespace {

class Receiver : public base::Object {
    ORVO_OBJECT(Receiver, base::Object)
public:
    std::vector<std::string> calls;
    Id lastArgument;
    int fires = 0;
    void ping(const Id& a) {
        calls.push_back("ping:");
        lastArgument = a;
    }
    void tick(const Id& timer) {
        ++fires;
        lastArgument = timer;
    }
    void bare() { calls.push_back("bare"); }
    Ref<base::Object> child;
};

// An object whose Object part is not at its start: actions and outlets reach
// its members through the class's own layout, not the Object part's.
struct Tally {
    virtual ~Tally() = default;
    long long marks[3] = {1, 2, 3};
};
class Mixed : public Tally, public base::Object {
    ORVO_OBJECT(Mixed, base::Object)
public:
    void count() { ++counted; }
    void take(const Id& a) { taken = a; }
    int counted = 0;
    Id taken;
    Ref<base::Number> number;
    base::WeakRef<Receiver> watched;
};

class SubReceiver : public Receiver {
    ORVO_OBJECT(SubReceiver, Receiver)
public:
    void extra() { calls.push_back("extra"); }
};

// Runs each test on a virtual clock bound to this thread.
class MainLoop : public ::testing::Test {
protected:
    void SetUp() override {
        loop.bindToCurrentThread();
        loop.drain();
        clock.emplace(base::Date{1346666400});
    }
    void TearDown() override {
        loop.drain();
        clock.reset();
    }
    base::RunLoop& loop = base::RunLoop::main();
    std::optional<orvo::testing::VirtualClock> clock;
};

}  // namespace

ORVO_DEFINE_CLASS(Receiver, base::Object, [](base::ClassInfo& c) {
    c.factory<Receiver>();
    c.action("ping:", &Receiver::ping);
    c.action("tick:", &Receiver::tick);
    c.action("bare", &Receiver::bare);
    c.outlet("child", &Receiver::child);
})
ORVO_DEFINE_CLASS(Mixed, base::Object, [](base::ClassInfo& c) {
    c.action("count", &Mixed::count);
    c.action("take:", &Mixed::take);
    c.outlet("number", &Mixed::number);
    c.weakOutlet("watched", &Mixed::watched);
})
ORVO_DEFINE_CLASS(SubReceiver, Receiver,
                  [](base::ClassInfo& c) { c.action("extra", &SubReceiver::extra); })

TEST(Objects, ActionTableIsPerClassAndInherited) {
    auto r = base::make<SubReceiver>();
    EXPECT_TRUE(r->respondsTo("ping:"));
    EXPECT_TRUE(r->respondsTo("extra"));
    EXPECT_FALSE(base::make<Receiver>()->respondsTo("extra"));
    EXPECT_TRUE(r->perform("bare"));
    EXPECT_FALSE(r->perform("missing:"));  // a receiver without the action does nothing
    EXPECT_EQ(r->calls, (std::vector<std::string>{"bare"}));
    auto n = base::Number::withInt(4);
    EXPECT_TRUE(r->perform("ping:", n));
    EXPECT_EQ(r->lastArgument, n);
    EXPECT_EQ(r->className(), "SubReceiver");
    EXPECT_TRUE(r->classInfo().isKindOf(Receiver::classInfoStatic()));
}

TEST(Objects, OutletsAreKeysThatCheckTheirClass) {
    auto r = base::make<Receiver>();
    auto child = base::make<Receiver>();
    EXPECT_TRUE(r->setValueForKey("child", child));
    EXPECT_EQ(r->valueForKey("child"), child);
    EXPECT_FALSE(r->setValueForKey("nothing", child));
    EXPECT_EQ(r->valueForKey("nothing"), nullptr);
    base::registerClass(Receiver::classInfoStatic());
    auto made = base::findClass("Receiver")->create();
    EXPECT_EQ(made->className(), "Receiver");
    EXPECT_EQ(base::findClass("NoSuchClass"), nullptr);
}

TEST(Objects, ActionsAndOutletsReachTheMembersOfTheirOwnClass) {
    auto m = base::make<Mixed>();
    EXPECT_TRUE(m->perform("count"));
    auto n = base::Number::withInt(7);
    EXPECT_TRUE(m->perform("take:", n));
    EXPECT_EQ(m->counted, 1);
    EXPECT_EQ(m->taken, n);

    auto r = base::make<Receiver>();
    {  // the table's copies of r end here
        const Id kNone;
        struct Case {
            const char* key;
            Id value;
            bool taken;
            Id readBack;
        };
        const Case cases[] = {
            {"number", n, true, n},           // taken
            {"number", r, false, n},          // another class: refused, the value stays
            {"number", kNone, true, kNone},   // cleared
            {"watched", r, true, r},          // held without a count
            {"watched", n, false, r},         // another class: refused
            {"watched", kNone, true, kNone},  // cleared
            {"watched", r, true, r},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.key);
            EXPECT_EQ(m->setValueForKey(c.key, c.value), c.taken);
            EXPECT_EQ(m->valueForKey(c.key), c.readBack);
        }
    }
    EXPECT_EQ(m->number, nullptr);
    EXPECT_EQ(m->watched.lock(), r);
    std::weak_ptr<Receiver> watch = r;
    r.reset();
    EXPECT_TRUE(watch.expired());  // the weak outlet did not keep it
    EXPECT_EQ(m->valueForKey("watched"), nullptr);
    EXPECT_EQ(m->marks[0] + m->marks[1] * 10 + m->marks[2] * 100, 321);  // the other base untouched
}

TEST(Objects, AutoreleasePoolsKeepObjectsUntilTheyEnd) {
    std::weak_ptr<base::Object> watch;
    {
        base::AutoreleasePool outer;
        {
            base::AutoreleasePool inner;
            watch = base::autorelease(base::make<Receiver>());
            EXPECT_EQ(base::AutoreleasePool::heldByCurrentPool(), 1u);
            EXPECT_FALSE(watch.expired());
        }
        EXPECT_TRUE(watch.expired());
        EXPECT_EQ(base::AutoreleasePool::heldByCurrentPool(), 0u);
    }
}

TEST_F(MainLoop, DelayedPerformRunsOnceAfterTheDelay) {
    auto r = base::make<Receiver>();
    base::performAfterDelay(r, "ping:", base::Number::withInt(1), 0.3);
    loop.drain();
    EXPECT_TRUE(r->calls.empty());
    clock->advance(0.29);
    loop.drain();
    EXPECT_TRUE(r->calls.empty());
    clock->advance(0.01);
    loop.drain();
    EXPECT_EQ(r->calls.size(), 1u);
}

TEST_F(MainLoop, DelayedPerformOfAMissingActionDoesNothing) {
    auto r = base::make<Receiver>();
    std::weak_ptr<Receiver> watch = r;
    base::performAfterDelay(r, "noSuchAction:", nullptr, 0.5);
    EXPECT_EQ(loop.pendingTimers(), 0u);  // nothing was scheduled, nothing is held
    r.reset();
    EXPECT_TRUE(watch.expired());
    base::performOnMainThread(base::make<Receiver>(), "noSuchAction:", nullptr, true);
}

TEST_F(MainLoop, CancelledPerformsNeverRunAndReleaseTheirTarget) {
    auto r = base::make<Receiver>();
    base::performAfterDelay(r, "ping:", nullptr, 0.3);
    base::performAfterDelay(r, "ping:", nullptr, 0.4);
    base::performAfterDelay(r, "bare", nullptr, 0.4);
    base::cancelPerforms(r, "ping:");
    clock->advance(1);
    loop.drain();
    EXPECT_EQ(r->calls, (std::vector<std::string>{"bare"}));
    EXPECT_EQ(r.use_count(), 1);
}

TEST_F(MainLoop, RepeatingTimerFiresEveryIntervalOfVirtualTime) {
    auto r = base::make<Receiver>();
    auto timer = base::Timer::scheduled(2.0, r, "tick:", nullptr, true);
    EXPECT_TRUE(loop.runUntil([&] { return r->fires == 5; }, 60));
    EXPECT_EQ(r->lastArgument, timer);  // the timer is the action's argument
    double t0 = base::Clock::monotonic();
    loop.runUntil([] { return false; }, 7);
    EXPECT_DOUBLE_EQ(base::Clock::monotonic() - t0, 7);
    EXPECT_EQ(r->fires, 8);  // 2, 4, 6 seconds later
    timer->invalidate();
    clock->advance(10);
    loop.drain();
    EXPECT_EQ(r->fires, 8);
    EXPECT_FALSE(timer->isValid());
}

// A repeating timer whose firings were missed (the loop was busy for 3.5
// intervals) fires once, not once for each missed firing, and keeps its own
// schedule: the next firing is at the next multiple of the interval.
TEST_F(MainLoop, RepeatingTimerThatFellBehindFiresOnceAndKeepsItsSchedule) {
    auto r = base::make<Receiver>();
    auto timer = base::Timer::scheduled(2.0, r, "tick:", nullptr, true);
    clock->advance(7);  // firings due at 2, 4 and 6 s are all late
    loop.drain();
    EXPECT_EQ(r->fires, 1);
    clock->advance(0.9);  // 7.9 s
    loop.drain();
    EXPECT_EQ(r->fires, 1);
    clock->advance(0.1);  // 8 s: the timer's next firing
    loop.drain();
    EXPECT_EQ(r->fires, 2);
    clock->advance(2);  // 10 s
    loop.drain();
    EXPECT_EQ(r->fires, 3);
    timer->invalidate();
}

TEST_F(MainLoop, OneShotTimerAndDateNowFollowTheVirtualClock) {
    auto r = base::make<Receiver>();
    base::Date before = base::Date::now();
    auto timer = base::Timer::scheduled(0.5, r, "tick:", nullptr, false);
    EXPECT_TRUE(loop.runUntil([&] { return r->fires == 1; }, 1));
    EXPECT_DOUBLE_EQ(base::Date::now().secondsSince(before), 0.5);
    EXPECT_FALSE(timer->isValid());
    EXPECT_FALSE(loop.runUntil([&] { return r->fires == 2; }, 5));
}

TEST_F(MainLoop, WaitingPostsFromSeveralThreadsRunInOrderOnTheMainThread) {
    constexpr int kThreads = 4, kPosts = 50;
    std::vector<std::pair<int, int>> seen;
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPosts; ++i) {
                bool wait = i % 2 == 0;
                auto work = [&, t, i] {
                    EXPECT_TRUE(loop.isMainThread());
                    seen.emplace_back(t, i);
                };
                if (wait)
                    loop.postAndWait(work);
                else
                    loop.post(work);
            }
            ++done;
            loop.wake();
        });
    EXPECT_TRUE(loop.runWhileWaiting(
        [&] { return done == kThreads && seen.size() == kThreads * kPosts; }, 60));
    for (auto& th : threads) th.join();
    loop.drain();
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kPosts));
    std::vector<int> next(kThreads, 0);
    for (auto [t, i] : seen)
        EXPECT_EQ(i, next[t]++) << "thread " << t;  // each thread's posts keep their order
}

TEST_F(MainLoop, WaitingPostOnTheMainThreadRunsAtOnce) {
    int ran = 0;
    loop.post([&] { ran = 2; });
    loop.postAndWait([&] { ran = 1; });
    EXPECT_EQ(ran, 1);
    loop.drain();
    EXPECT_EQ(ran, 2);
}

TEST_F(MainLoop, RunOnceIsReentrant) {
    std::vector<int> order;
    loop.post([&] {
        order.push_back(1);
        loop.runOnce(false);  // a handler lets queued work run before it blocks
        order.push_back(3);
    });
    loop.post([&] { order.push_back(2); });
    loop.drain();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(MainLoop, BackgroundThreadReportsFinishedAndPostsBack) {
    auto r = base::make<Receiver>();
    std::atomic<bool> release{false};
    auto t = base::Thread::create([&, r] {
        while (!release) base::Thread::sleepFor(0.001);
        base::performOnMainThread(r, "ping:", nullptr, false);
    });
    EXPECT_FALSE(t->isFinished());
    ASSERT_TRUE(t->start());
    EXPECT_FALSE(t->start());
    EXPECT_TRUE(t->isExecuting());
    release = true;
    // While a platform thread runs, the virtual clock waits for it.
    EXPECT_TRUE(loop.runUntil([&] { return t->isFinished() && r->calls.size() == 1; }, 0.1));
    EXPECT_FALSE(t->isExecuting());
    EXPECT_EQ(base::Thread::runningCount(), 0u);
}

TEST_F(MainLoop, PerformInBackgroundRunsTheActionOffTheMainThread) {
    auto r = base::make<Receiver>();
    auto t = base::performInBackground(r, "ping:", base::Number::withBool(true));
    ASSERT_TRUE(t);
    EXPECT_TRUE(loop.runUntil([&] { return t->isFinished(); }, 1));
    EXPECT_EQ(r->calls, (std::vector<std::string>{"ping:"}));
    EXPECT_TRUE(base::Thread::isMainThread());
}

TEST(Notifications, ObserversGetTheNotificationAndAreNotKeptAlive) {
    auto& center = base::NotificationCenter::defaultCenter();
    auto r = base::make<Receiver>();
    auto sender = base::make<Receiver>();
    center.addObserver(r, "ping:", "Something");
    center.addObserver(r, "bare", "FromSender", sender);
    center.post("Something", nullptr, {{"k", 5}});
    center.post("FromSender", base::make<Receiver>());
    center.post("FromSender", sender);
    ASSERT_EQ(r->calls, (std::vector<std::string>{"ping:", "bare"}));
    auto note = std::dynamic_pointer_cast<base::Notification>(r->lastArgument);
    ASSERT_TRUE(note);
    EXPECT_EQ(*note->info<int>("k"), 5);
    center.removeObserver(r.get(), "Something");
    center.post("Something");
    EXPECT_EQ(r->calls.size(), 2u);
    r.reset();
    EXPECT_EQ(center.observerCount("FromSender"), 0u);
}

namespace {

// A socket pair, one end watched by the main loop: its work reads what came.
class WatchedSocket : public MainLoop {
protected:
    void SetUp() override {
        MainLoop::SetUp();
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0);
        ASSERT_TRUE(loop.watchReadable(fds_[0], [this] {
            EXPECT_TRUE(loop.isMainThread());
            ++told;
            char buf[64];
            const ssize_t n = recv(fds_[0], buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) got.append(buf, static_cast<size_t>(n));
        }));
    }
    void TearDown() override {
        loop.watchReadable(-1, nullptr);
        for (int fd : fds_)
            if (fd >= 0) close(fd);
        MainLoop::TearDown();
    }
    void send(const std::string& bytes) {
        ASSERT_EQ(write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void hangUp() {
        close(fds_[1]);
        fds_[1] = -1;
    }
    int fds_[2] = {-1, -1};
    int told = 0;
    std::string got;
};

}  // namespace

TEST_F(WatchedSocket, BytesFromAnotherThreadWakeTheWaitingLoopAndItsWorkTakesThem) {
    std::thread peer([this] { send("abc"); });
    EXPECT_TRUE(loop.runWhileWaiting([&] { return got == "abc"; }, 30));
    peer.join();
    send("de");
    EXPECT_TRUE(loop.runWhileWaiting([&] { return got == "abcde"; }, 30));
    // Unwatched, bytes wake nothing.
    const int before = told;
    loop.watchReadable(-1, nullptr);
    send("f");
    loop.runWhileWaiting([] { return false; }, 0.05);
    EXPECT_EQ(told, before);
}

// Posts, timers and a stop still wake a loop that sleeps on the descriptor.
TEST_F(WatchedSocket, PostsAndTimersStillWakeTheLoopOnTheHostClock) {
    clock.reset();
    std::vector<std::string> order;
    std::thread poster([&] {
        loop.post([&] {
            order.push_back("post");
            loop.schedule(0.02, [&] {
                order.push_back("timer");
                loop.stop();
            });
        });
    });
    loop.run();
    poster.join();
    EXPECT_EQ(order, (std::vector<std::string>{"post", "timer"}));
}

// Work that keeps the loop from ever sleeping (each piece posts the next)
// does not keep the descriptor's work from running.
TEST_F(WatchedSocket, IsLookedAtWhilePostsKeepTheLoopBusy) {
    std::function<void()> again = [&] {
        if (told == 0) loop.post(again);
    };
    loop.post(again);
    send("x");
    EXPECT_TRUE(loop.runWhileWaiting([&] { return told > 0; }, 30));
    EXPECT_EQ(got, "x");
}

// What the owner already read in with something else and holds is due as
// if it were on the descriptor: nothing comes on it here.
TEST_F(WatchedSocket, WhatTheOwnerHoldsMakesTheWorkDueWithoutBytes) {
    int held = 0;  // pieces the owner holds; its work takes them
    ASSERT_TRUE(loop.watchReadable(
        fds_[0], [&] { held = 0, ++told; }, [&] { return held > 0; }));
    std::thread peer([&] { loop.post([&] { held = 2; }); });
    EXPECT_TRUE(loop.runWhileWaiting([&] { return told == 1; }, 30));
    peer.join();
    // Taken, they are not told again.
    loop.runWhileWaiting([] { return false; }, 0.05);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(held, 0);
}

// A peer that hangs up leaves the descriptor readable for ever: its work
// runs once and the loop goes back to sleeping.
TEST_F(WatchedSocket, AHangUpIsToldOnceAndThenNoLongerWatched) {
    hangUp();
    EXPECT_TRUE(loop.runWhileWaiting([&] { return told == 1; }, 30));
    loop.runWhileWaiting([] { return false; }, 0.1);
    EXPECT_EQ(told, 1);
}
