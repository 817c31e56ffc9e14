// The main run loop: a FIFO queue of posted work that any thread may feed
// (waiting for it to run or not), timers, delayed performs with cancel, and
// the clock they read. The clock serves the host's time until a host
// installs a source of its own (the test driver's moves only when it is
// moved on, and a run then moves it past its timers); sleeps of worker
// threads stay real.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <orvo/base/Date.h>
#include <orvo/base/Object.h>

namespace orvo::base {

// A source of the clock's time; every member may be called on any thread.
class ClockSource {
public:
    virtual ~ClockSource() = default;
    // Seconds on a monotonic scale.
    virtual double monotonic() = 0;
    virtual Date wallNow() = 0;
    // A source whose time passes by itself is waited for; one whose time
    // does not is moved on by the run loop (moveOn) when only its timers
    // are left to run.
    virtual bool passesByItself() const = 0;
    virtual void moveOn(double seconds) = 0;
};

class Clock {
public:
    // Seconds on a monotonic scale: the timers' clock.
    static double monotonic();
    static Date wallNow();
    // Makes the source the clock (none: the host's time again) and wakes
    // the main run loop.
    static void install(std::shared_ptr<ClockSource> source);
};

class RunLoop {
public:
    using Work = std::function<void()>;

    static RunLoop& main();
    // The thread that runs the main loop: the first thread that binds it.
    void bindToCurrentThread();
    bool isMainThread() const;

    void post(Work work);
    // Runs the work on the main thread and returns once it has run; on the
    // main thread itself it runs at once.
    void postAndWait(Work work);

    // One-shot or repeating work on the monotonic clock; the result cancels it.
    class TimerToken {
    public:
        TimerToken() = default;
        void cancel();
        bool active() const;

    private:
        friend class RunLoop;
        std::shared_ptr<struct TimerState> state_;
    };
    TimerToken schedule(double delaySeconds, Work work, double repeatSeconds = 0);
    // Delayed performs of an action on a target, cancellable by target and action.
    void performAfter(double delaySeconds, const Id& target, std::string action,
                      const Id& argument);
    void cancelPerforms(const Object* target, std::string_view action);
    void cancelPerforms(const Object* target);

    // Runs one piece of ready work (a post first, else the earliest due
    // timer); may be called from inside work. With mayWait it waits for
    // work on the real clock. True when something ran.
    bool runOnce(bool mayWait);
    // Runs until the condition holds or the clock passes timeout seconds.
    // On the virtual clock, while no platform thread runs, the clock jumps
    // to the next timer; while one runs, the loop waits for its posts.
    bool runUntil(const std::function<bool()>& condition, double timeoutSeconds);
    // Runs ready work and waits on the real clock for posts until the
    // condition holds or realSeconds pass; the virtual clock does not move.
    bool runWhileWaiting(const std::function<bool()>& condition, double realSeconds);
    // Runs everything that is ready now.
    void drain();
    // The application's loop: runs until stop().
    void run();
    void stop();
    void wake();

    // A descriptor the loop waits on as well while it sleeps (the window's
    // display connection), and looks at every 10 ms while work keeps it
    // busy: once it is readable, the work runs on the loop as a piece of
    // work, and must read what came (it is watched again after). `held`,
    // where given, is asked at the same times whether the owner already
    // read in what came with something else (a display library reads
    // events with the replies it waits for) and holds it: that too makes
    // the work due. It is asked with the loop's lock held and must not call
    // the loop. One descriptor at a time; -1 or no work watches none. A
    // descriptor that hangs up or fails is told once more, then no longer
    // watched. Main thread only; false when the descriptor cannot be
    // watched.
    bool watchReadable(int fd, Work readable, std::function<bool()> held = nullptr);
    // Called after every piece of work that ran (the interface's layout pass).
    void setAfterWork(Work hook);
    std::size_t pendingTimers() const;

private:
    RunLoop();
    struct Impl;
    Impl* impl_;
};

// Runs the target's action with the argument on the main thread; a target
// without the action does nothing. The target and argument stay alive until
// the call has run.
void performOnMainThread(const Id& target, std::string_view action, const Id& argument, bool wait);
void performAfterDelay(const Id& target, std::string_view action, const Id& argument,
                       double delaySeconds);
void cancelPerforms(const Id& target, std::string_view action);

// A timer on the main run loop that performs its target's action with the
// timer as argument. The run loop keeps a valid timer and its target alive.
class Timer : public Object {
    ORVO_OBJECT(Timer, Object)
public:
    static Ref<Timer> scheduled(double interval, const Id& target, std::string action,
                                const Id& userInfo, bool repeats);
    void invalidate();
    bool isValid() const { return valid_; }
    double interval() const { return interval_; }
    Id userInfo() const { return userInfo_; }
    void fire();

private:
    double interval_ = 0;
    bool repeats_ = false;
    bool valid_ = true;
    Id target_;
    std::string action_;
    Id userInfo_;
    RunLoop::TimerToken token_;
};

}  // namespace orvo::base
