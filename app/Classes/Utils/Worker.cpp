/*
 * Runs one job at a time on a thread of its own. The thread shares the Job record with the worker,
 * so the record stays valid even if the worker goes first. Where both mutexes are held, mutex_ is
 * taken before the job's.
 */
#include "Worker.h"

#include <thread>

namespace orvo::app {

struct Worker::Job {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::thread::id thread;
};

bool Worker::start(std::function<void()> body) {
    std::lock_guard lock(mutex_);
    if (job_) {
        std::lock_guard hold(job_->mutex);
        if (!job_->done) return false;
    }
    auto job = std::make_shared<Job>();
    auto thread = base::Thread::create([job, body = std::move(body)]() mutable {
        {
            std::lock_guard hold(job->mutex);
            // Stored before the body runs, so a join made from inside the body recognises its own
            // thread.
            job->thread = std::this_thread::get_id();
        }
        body();
        // What the job held goes before anyone that joined carries on.
        body = nullptr;
        {
            std::lock_guard hold(job->mutex);
            job->done = true;
        }
        job->ended.notify_all();
    });
    if (!thread->start()) return false;
    job_ = std::move(job);
    thread_ = std::move(thread);
    return true;
}

bool Worker::running() const {
    std::lock_guard lock(mutex_);
    if (!job_) return false;
    std::lock_guard hold(job_->mutex);
    return !job_->done;
}

void Worker::join() {
    std::shared_ptr<Job> job;
    {
        std::lock_guard lock(mutex_);
        // Waiting on a copy leaves mutex_ free, so running and start stay usable meanwhile.
        job = job_;
    }
    if (!job) return;
    {
        std::unique_lock hold(job->mutex);
        if (job->thread == std::this_thread::get_id()) return;
        job->ended.wait(hold, [&] { return job->done; });
    }
    std::lock_guard lock(mutex_);
    // Another start may have replaced the job during the wait; the newer one is kept.
    if (job_ == job) {
        job_.reset();
        thread_.reset();
    }
}

base::Ref<base::Thread> Worker::thread() const {
    std::lock_guard lock(mutex_);
    return thread_;
}

}  // namespace orvo::app
