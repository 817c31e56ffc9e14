/*
 * Runs posted work and timers one piece at a time, over a clock that can be replaced by one that
 * moves only when told. Other threads hand work in through post() or schedule(), which change the
 * shared state under the loop's mutex and then notify; runOnce() takes one piece out under that
 * mutex and runs it unlocked. Waiting posts go before due timers, and a watched descriptor that
 * becomes readable turns into a post of its own. The waiting functions are loops around runOnce()
 * that differ in whose time they count and in whether they push a virtual clock forward.
 */
#include <orvo/base/RunLoop.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

#include <orvo/base/Thread.h>

namespace orvo::base {

// ---- clock ----

namespace {
class HostClock final : public ClockSource {
public:
    // Counts from the steady clock, so setting the system time does not shift timers.
    double monotonic() override {
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    }
    Date wallNow() override {
        using namespace std::chrono;
        return {duration<double>(system_clock::now().time_since_epoch()).count()};
    }
    bool passesByItself() const override { return true; }
    void moveOn(double) override {}
};

struct ClockState {
    std::mutex mutex;
    std::shared_ptr<ClockSource> source = std::make_shared<HostClock>();
};
ClockState& clockState() {
    static ClockState* s = new ClockState;
    return *s;
}
// Hands out a shared pointer, so a source that install() replaces meanwhile lives until the call
// on it has returned.
std::shared_ptr<ClockSource> clockSource() {
    auto& s = clockState();
    std::lock_guard lock(s.mutex);
    return s.source;
}
}  // namespace

double Clock::monotonic() {
    return clockSource()->monotonic();
}

Date Clock::wallNow() {
    return clockSource()->wallNow();
}

// A null source brings the host clock back.
void Clock::install(std::shared_ptr<ClockSource> source) {
    {
        auto& s = clockState();
        std::lock_guard lock(s.mutex);
        s.source = source ? std::move(source) : std::make_shared<HostClock>();
    }
    // Called after the clock's lock is released. runOnce() reads the clock while it holds the
    // loop's mutex, so taking the two locks here in the opposite order could deadlock. The wake
    // makes a sleeping loop work out its wait again by the new clock.
    RunLoop::main().wake();
}

Date Date::now() {
    return Clock::wallNow();
}

// ---- run loop ----

struct TimerState {
    double fireAt = 0;
    // Zero stands for a timer that fires once.
    double repeat = 0;
    RunLoop::Work work;
    bool cancelled = false;
    // Breaks ties between timers due at the same moment: the lower number goes first.
    std::uint64_t seq = 0;
    // Compared by address and not followed. The reference captured in work keeps the target alive
    // while the timer is pending, so the address cannot pass to another object in that time.
    const Object* target = nullptr;
    std::string action;
};

struct RunLoop::Impl {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Work> posts;
    std::vector<std::shared_ptr<TimerState>> timers;
    std::uint64_t seq = 0;
    // A count and not a flag: a waiter compares it with the value it saw before sleeping, so
    // nobody has to reset it.
    std::uint64_t wakes = 0;
    std::thread::id mainId;
    bool bound = false;
    bool stopping = false;
    Work afterWork;

    // The watched descriptor (-1: none), its work, and whether a look found
    // it readable (its work is then posted, behind the posts already there).
    // While the loop sleeps on it, `polling` is set and a notify writes
    // `wakeFd` once.
    int watchFd = -1;
    Work whenReadable;
    std::function<bool()> held;
    bool readable = false;
    std::chrono::steady_clock::time_point lastLook{};
    int wakeFd = -1;
    std::atomic<bool> polling{false};
    std::atomic<bool> signalled{false};

    // Wakes the loop from a wait on the condition or on the descriptors;
    // the change it is told of is made under the lock before.
    void notify() {
        cv.notify_all();
        if (polling.load() && !signalled.exchange(true)) {
            const std::uint64_t one = 1;
            while (write(wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
            }
        }
    }

    // Whether the descriptor, or its owner, holds something, without
    // waiting; lock held.
    void look() {
        // While readable is set, a post for the descriptor is already queued; looking again would
        // queue a second one for the same data.
        if (watchFd < 0 || readable) return;
        lastLook = std::chrono::steady_clock::now();
        if (holdsRead()) return;
        pollfd fd{watchFd, POLLIN, 0};
        if (poll(&fd, 1, 0) > 0 && fd.revents != 0) tookReadiness(fd.revents);
    }
    // What the descriptor brought that its owner read in with something
    // else and holds: due as if the descriptor were readable; lock held.
    bool holdsRead() {
        // held() runs with the loop's mutex locked, so it must not call back into the run loop.
        if (watchFd < 0 || readable || !held || !held()) return false;
        tookReadiness(POLLIN);
        return true;
    }
    void tookReadiness(short revents) {
        readable = true;
        posts.push_back([this] {
            Work work;
            {
                std::lock_guard lock(mutex);
                // Cleared before the work runs, so data that arrives during the work is noticed by
                // a later look. The work is copied out under the lock because watchReadable() may
                // replace it, or leave it empty when the watch has ended.
                readable = false;
                work = whenReadable;
            }
            if (work) work();
        });
        // A connection that broke stays readable: told once, then left.
        if ((revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) watchFd = -1;
    }

    // Waits, the lock held, until ready() or the time passes; wakes also
    // when the watched descriptor becomes readable. May return early: the
    // callers look again.
    template <class Ready>
    void wait(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point until,
              Ready ready) {
        auto due = [&] { return !posts.empty() || ready(); };
        if (watchFd < 0) {
            cv.wait_until(lock, until, due);
            return;
        }
        if (due() || holdsRead()) return;
        // Set before the lock is released. A notify that comes between the unlock and ppoll then
        // already sees it and writes wakeFd, so ppoll returns at once instead of sleeping through
        // the change.
        polling = true;
        pollfd fds[2] = {{wakeFd, POLLIN, 0}, {watchFd, POLLIN, 0}};
        lock.unlock();
        // A moment already past becomes zero, which lets ppoll look without sleeping; a negative
        // time would make it fail.
        const auto left = std::max(std::chrono::nanoseconds(0),
                                   std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       until - std::chrono::steady_clock::now()));
        // Splits the nanoseconds as ppoll wants them: 1500000000 left become 1 second and
        // 500000000 nanoseconds.
        const timespec limit{static_cast<time_t>(left.count() / 1000000000),
                             static_cast<long>(left.count() % 1000000000)};
        const int n = ppoll(fds, 2, &limit, nullptr);
        lock.lock();
        polling = false;
        if (signalled.exchange(false)) {
            std::uint64_t count = 0;
            (void)!read(wakeFd, &count, sizeof count);
        }
        lastLook = std::chrono::steady_clock::now();
        // The watch may have changed while the loop slept.
        if (n > 0 && fds[1].revents != 0 && fds[1].fd == watchFd) tookReadiness(fds[1].revents);
    }
    template <class Ready>
    void waitFor(std::unique_lock<std::mutex>& lock, double seconds, Ready ready) {
        wait(lock,
             std::chrono::steady_clock::now() +
                 std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                     std::chrono::duration<double>(std::max(0.0, seconds))),
             ready);
    }

    // The earliest live timer, cancelled ones dropped; lock held.
    std::shared_ptr<TimerState> earliest() {
        // Cancelling only marks a timer; this is where marked ones leave the list.
        std::erase_if(timers, [](const auto& t) { return t->cancelled; });
        std::shared_ptr<TimerState> best;
        for (const auto& t : timers)
            if (!best || t->fireAt < best->fireAt ||
                (t->fireAt == best->fireAt && t->seq < best->seq))
                best = t;
        return best;
    }
};

RunLoop::RunLoop() : impl_(new Impl) {}

RunLoop& RunLoop::main() {
    static RunLoop* loop = new RunLoop;  // lives as long as the process
    return *loop;
}

// Until this is called, isMainThread() is false on every thread; run() calls it for its own
// thread.
void RunLoop::bindToCurrentThread() {
    std::lock_guard lock(impl_->mutex);
    impl_->mainId = std::this_thread::get_id();
    impl_->bound = true;
}

bool RunLoop::isMainThread() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->bound && impl_->mainId == std::this_thread::get_id();
}

// Posts run in the order they were queued. The notify comes after the lock is released, so the
// woken thread does not run straight into a locked mutex.
void RunLoop::post(Work work) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->posts.push_back(std::move(work));
    }
    impl_->notify();
}

// Needs another thread that is running the loop, or the wait does not end. On the main thread the
// work runs on the spot, since waiting there would block the very thread that has to run it.
void RunLoop::postAndWait(Work work) {
    if (isMainThread()) {
        work();
        return;
    }
    // Shared because a promise cannot be copied, while the loop's work has to be copyable.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    post([work = std::move(work), done] {
        try {
            work();
        } catch (...) {
            // The waiting thread is let go even when the work throws. It learns nothing of the
            // exception, which goes on up through the loop's thread.
            done->set_value();
            throw;
        }
        done->set_value();
    });
    finished.wait();
}

void RunLoop::TimerToken::cancel() {
    if (!state_) return;
    // The work is swapped out and destroyed after the lock is gone: it may hold the last reference
    // to an object whose destructor calls the run loop, which would lock the same mutex twice. A
    // firing already in progress is not disturbed, as runOnce() runs its own copy.
    Work gone;
    {
        std::lock_guard lock(RunLoop::main().impl_->mutex);
        state_->cancelled = true;
        gone.swap(state_->work);
    }
}

// A timer that fires once is inactive from the moment runOnce() picks it, so this is already false
// while its work runs.
bool RunLoop::TimerToken::active() const {
    if (!state_) return false;
    std::lock_guard lock(RunLoop::main().impl_->mutex);
    return !state_->cancelled;
}

RunLoop::TimerToken RunLoop::schedule(double delaySeconds, Work work, double repeatSeconds) {
    auto t = std::make_shared<TimerState>();
    t->fireAt = Clock::monotonic() + std::max(0.0, delaySeconds);
    // Zero or less means no repetition. Shorter intervals are raised to 0.0001 seconds, so a tiny
    // one cannot keep the timer due without pause.
    t->repeat = repeatSeconds > 0 ? std::max(repeatSeconds, 0.0001) : 0;
    t->work = std::move(work);
    {
        std::lock_guard lock(impl_->mutex);
        t->seq = ++impl_->seq;
        impl_->timers.push_back(t);
    }
    impl_->notify();
    TimerToken token;
    token.state_ = t;
    return token;
}

// The target must not be null; performAfterDelay() checks that before it calls. Action and target
// are also stored beside the work so that cancelPerforms() can find the timer.
void RunLoop::performAfter(double delaySeconds, const Id& target, std::string action,
                           const Id& argument) {
    auto t = std::make_shared<TimerState>();
    t->fireAt = Clock::monotonic() + std::max(0.0, delaySeconds);
    t->target = target.get();
    t->action = action;
    t->work = [target, action, argument] { target->perform(action, argument); };
    {
        std::lock_guard lock(impl_->mutex);
        t->seq = ++impl_->seq;
        impl_->timers.push_back(t);
    }
    impl_->notify();
}

void RunLoop::cancelPerforms(const Object* target, std::string_view action) {
    std::vector<Work> gone;  // released outside the lock
    std::lock_guard lock(impl_->mutex);
    for (auto& t : impl_->timers)
        if (t->target == target && !t->cancelled && t->action == action) {
            t->cancelled = true;
            gone.push_back(std::move(t->work));
        }
}

// Timers made by schedule() carry no action, and the test for an empty one leaves them alone even
// when target is null.
void RunLoop::cancelPerforms(const Object* target) {
    std::vector<Work> gone;
    std::lock_guard lock(impl_->mutex);
    for (auto& t : impl_->timers)
        if (t->target == target && !t->cancelled && !t->action.empty()) {
            t->cancelled = true;
            gone.push_back(std::move(t->work));
        }
}

// Runs at most one post or timer and tells whether it did. After a wait it returns false even if
// something arrived meanwhile; the caller is expected to call again.
bool RunLoop::runOnce(bool mayWait) {
    Work work;
    Work after;
    {
        std::unique_lock lock(impl_->mutex);
        // While posts keep the loop busy, the descriptor is looked at every
        // 10 ms.
        if (impl_->watchFd >= 0 && !impl_->readable &&
            std::chrono::steady_clock::now() - impl_->lastLook >= std::chrono::milliseconds(10))
            impl_->look();
        if (!impl_->posts.empty()) {
            work = std::move(impl_->posts.front());
            impl_->posts.pop_front();
        } else {
            // The clock source is asked with the loop's mutex held, so its monotonic() must not
            // call into the run loop.
            double now = Clock::monotonic();
            auto t = impl_->earliest();
            if (t && t->fireAt <= now) {
                // Copied, not moved, since a repeating timer needs its work again. For a single
                // firing the copy also keeps the captured objects alive when the stored work is
                // cleared below, so they are not destroyed under the lock.
                work = t->work;
                if (t->repeat > 0) {
                    // Missed firings are skipped, not made up in a burst;
                    // the timer keeps its schedule (the next multiple of
                    // its interval after now).
                    t->fireAt += t->repeat;
                    // With fireAt 1.0, an interval of 0.5 and now 2.3, the line above gives 1.5;
                    // floor(0.8 / 0.5) + 1 is 2 intervals more, so the next firing is at 2.5.
                    if (t->fireAt <= now)
                        t->fireAt += t->repeat * (std::floor((now - t->fireAt) / t->repeat) + 1);
                    // A new number puts the timer behind others due at the same moment, so timers
                    // with equal times take turns.
                    t->seq = ++impl_->seq;
                } else {
                    t->cancelled = true;
                    std::erase(impl_->timers, t);
                    t->work = nullptr;
                }
            } else if (mayWait) {
                std::uint64_t wakes = impl_->wakes;
                auto ready = [&] {
                    return !impl_->posts.empty() || impl_->wakes != wakes || impl_->stopping;
                };
                // Only a clock that passes by itself says how long to sleep in real time. Under a
                // virtual clock, or without a timer, the loop sleeps in slices of 0.2 seconds and
                // looks again.
                if (t && clockSource()->passesByItself()) {
                    impl_->waitFor(lock, t->fireAt - now, ready);
                } else {
                    impl_->waitFor(lock, 0.2, ready);
                }
                return false;
            } else {
                return false;
            }
        }
        // Fetched under the lock and run outside it, so the hook may itself use the run loop. It
        // follows a post or a timer, not an idle pass.
        after = impl_->afterWork;
    }
    if (work) work();
    if (after) after();
    return true;
}

// Counts the timeout in Clock time. The condition is tested between pieces of work and once more
// when time runs out, so a result that arrives at the last moment still counts.
bool RunLoop::runUntil(const std::function<bool()>& condition, double timeoutSeconds) {
    const double deadline = Clock::monotonic() + timeoutSeconds;
    // A platform thread that never posts must not hold a virtual run for ever.
    const auto realLimit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        if (condition()) return true;
        if (runOnce(false)) continue;
        double now = Clock::monotonic();
        if (now >= deadline) return condition();
        std::unique_lock lock(impl_->mutex);
        // A post may have come in between runOnce() and this lock; sleeping or moving the clock
        // now would pass it over.
        if (!impl_->posts.empty()) continue;
        auto t = impl_->earliest();
        double next = t ? t->fireAt : std::numeric_limits<double>::infinity();
        std::uint64_t wakes = impl_->wakes;
        auto ready = [&] { return !impl_->posts.empty() || impl_->wakes != wakes; };
        if (const auto source = clockSource(); !source->passesByItself()) {
            // While such threads run, virtual time stands still, as they may still post work that
            // belongs before the next timer. The loop gives them real time in steps of 0.1
            // seconds, up to realLimit.
            if (Thread::runningCount() > 0) {
                if (std::chrono::steady_clock::now() > realLimit) return condition();
                impl_->waitFor(lock, 0.1, ready);
                continue;
            }
            // moveOn() is called unlocked, so the source may use the run loop while it moves.
            lock.unlock();
            // Jumps to the next timer or the deadline, whichever is nearer: at 10 with a timer at
            // 12 and the deadline at 11, the clock moves by 1.
            source->moveOn(std::min(next, deadline) - now);
            wake();
        } else {
            impl_->waitFor(lock, std::min(next, deadline) - now, ready);
        }
    }
}

// Counts its limit in real time and does not move a virtual clock, unlike runUntil().
bool RunLoop::runWhileWaiting(const std::function<bool()>& condition, double realSeconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(realSeconds);
    for (;;) {
        if (condition()) return true;
        if (runOnce(false)) continue;
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        std::unique_lock lock(impl_->mutex);
        std::uint64_t wakes = impl_->wakes;
        impl_->wait(lock,
                    std::chrono::time_point_cast<std::chrono::steady_clock::duration>(deadline),
                    [&] { return !impl_->posts.empty() || impl_->wakes != wakes; });
    }
}

// Returns when no post and no due timer is left, so work that keeps posting new work keeps it
// going.
void RunLoop::drain() {
    while (runOnce(false)) {
    }
}

void RunLoop::run() {
    bindToCurrentThread();
    {
        std::lock_guard lock(impl_->mutex);
        // Forgets a stop() made before run() began.
        impl_->stopping = false;
    }
    for (;;) {
        {
            std::lock_guard lock(impl_->mutex);
            // Checked between pieces of work: after stop() the current piece finishes, and posts
            // still queued stay in the queue.
            if (impl_->stopping) return;
        }
        if (!runOnce(false)) runOnce(true);
    }
}

void RunLoop::stop() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->notify();
}

void RunLoop::wake() {
    {
        std::lock_guard lock(impl_->mutex);
        ++impl_->wakes;
    }
    impl_->notify();
}

// There is one watch at a time, and a new call replaces the old one. A negative descriptor or an
// empty readable ends the watch. The result tells whether a descriptor is now watched.
bool RunLoop::watchReadable(int fd, Work readable, std::function<bool()> held) {
    Work gone;  // released outside the lock
    std::function<bool()> goneHeld;
    bool watched = false;
    {
        std::lock_guard lock(impl_->mutex);
        if (fd >= 0 && impl_->wakeFd < 0) {
            // Made at the first watch and kept from then on. Being non-blocking, it lets wait()
            // read it without the danger of hanging. If it cannot be made, nothing is watched,
            // because a sleep on the descriptor could not be interrupted.
            impl_->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            if (impl_->wakeFd < 0) fd = -1;
        }
        impl_->watchFd = readable ? fd : -1;
        impl_->readable = false;
        gone.swap(impl_->whenReadable);
        goneHeld.swap(impl_->held);
        if (impl_->watchFd >= 0) {
            impl_->whenReadable = std::move(readable);
            impl_->held = std::move(held);
        }
        watched = impl_->watchFd >= 0;
    }
    // Gets a loop that sleeps on the old descriptor out of ppoll, so that its next wait uses the
    // new one.
    impl_->notify();
    return watched;
}

void RunLoop::setAfterWork(Work hook) {
    std::lock_guard lock(impl_->mutex);
    impl_->afterWork = std::move(hook);
}

// Cancelled timers can stay in the list until the next earliest(), so they are left out of the
// count.
std::size_t RunLoop::pendingTimers() const {
    std::lock_guard lock(impl_->mutex);
    return static_cast<std::size_t>(std::count_if(impl_->timers.begin(), impl_->timers.end(),
                                                  [](const auto& t) { return !t->cancelled; }));
}

void performOnMainThread(const Id& target, std::string_view action, const Id& argument, bool wait) {
    if (!target || !target->respondsTo(action)) return;
    // Copied because the view may point to text that is gone by the time the work runs.
    std::string name(action);
    auto work = [target, name, argument] { target->perform(name, argument); };
    if (wait)
        RunLoop::main().postAndWait(std::move(work));
    else
        RunLoop::main().post(std::move(work));
}

void performAfterDelay(const Id& target, std::string_view action, const Id& argument,
                       double delaySeconds) {
    if (!target || !target->respondsTo(action)) return;
    RunLoop::main().performAfter(delaySeconds, target, std::string(action), argument);
}

void cancelPerforms(const Id& target, std::string_view action) {
    RunLoop::main().cancelPerforms(target.get(), action);
}

// ---- timer ----

ORVO_DEFINE_CLASS(Timer, Object, [](ClassInfo&) {})

Ref<Timer> Timer::scheduled(double interval, const Id& target, std::string action,
                            const Id& userInfo, bool repeats) {
    auto t = make<Timer>();
    t->interval_ = interval;
    t->repeats_ = repeats;
    t->target_ = target;
    t->action_ = std::move(action);
    t->userInfo_ = userInfo;
    // The run loop holds the timer while it is valid.
    auto holder = t;
    t->token_ = RunLoop::main().schedule(
        interval, [holder] { holder->fire(); }, repeats ? interval : 0);
    return t;
}

void Timer::fire() {
    if (!valid_) return;
    // Keeps the timer alive to the end of this method, even if the action drops the other
    // references to it.
    auto keep = selfAs<Timer>();
    if (target_) target_->perform(action_, keep);
    if (!repeats_) invalidate();
}

void Timer::invalidate() {
    if (!valid_) return;
    valid_ = false;
    token_.cancel();  // drops the run loop's hold on the timer
    target_.reset();
}

}  // namespace orvo::base
