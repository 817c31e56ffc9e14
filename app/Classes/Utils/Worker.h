// One background job of a screen or a window: the platform thread that runs
// it, a weak reference to its owner, a join that waits for the end without
// polling, and results handed to the main thread that act only if their
// owner still lives there.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include <orvo/base/Object.h>
#include <orvo/base/RunLoop.h>
#include <orvo/base/Thread.h>

namespace orvo::app {

class Worker {
public:
    Worker() = default;
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Runs the job on a new thread. False when a job of this worker still
    // runs or no thread can be started (the job is then dropped unrun).
    bool start(std::function<void()> job);
    // Runs job(owner) on a new thread if the owner still lives when the
    // thread begins; the job holds it while it runs, the worker only weakly.
    template <class T, class F>
    bool start(const base::Ref<T>& owner, F job) {
        base::WeakRef<T> weak = owner;
        return start(std::function<void()>([weak, job = std::move(job)] {
            if (auto o = weak.lock()) job(o);
        }));
    }

    // A started job that has not ended.
    bool running() const;
    // Waits until the job has ended and forgets it: at once when none runs,
    // or when called on the job's own thread (which goes on).
    void join();
    // The thread of the running or last job; none before the first start
    // and after a join.
    base::Ref<base::Thread> thread() const;

    // Hands fn to the main thread; it runs there with the owner only if the
    // owner still lives then.
    template <class T, class F>
    static void post(const base::WeakRef<T>& owner, F fn) {
        base::RunLoop::main().post([owner, fn = std::move(fn)]() mutable {
            if (auto o = owner.lock()) fn(o);
        });
    }

private:
    struct Job;
    mutable std::mutex mutex_;
    std::shared_ptr<Job> job_;
    base::Ref<base::Thread> thread_;
};

}  // namespace orvo::app
