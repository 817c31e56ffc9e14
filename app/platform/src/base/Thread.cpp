/*
 * Runs a function on a thread of its own and counts how many such threads are running. The Thread
 * object and the running thread share one State, so either may let go of it first. Once start()
 * has succeeded, further calls return false. When the body is done, the thread marks the State
 * finished, lowers the count and wakes the main run loop.
 */
#include <orvo/base/Thread.h>

#include <chrono>
#include <system_error>
#include <thread>

#include <orvo/base/RunLoop.h>

namespace orvo::base {

namespace {
std::atomic<std::size_t> gRunning{0};
}

struct Thread::State {
    std::function<void()> body;
    std::thread thread;
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    // When the last reference goes on another thread, this waits for the thread to end. Destroying
    // a std::thread that is still joinable would end the program.
    ~State() {
        if (!thread.joinable()) return;
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();  // the thread let go of its own last reference
        else
            thread.join();
    }
};

ORVO_DEFINE_CLASS(Thread, Object, [](ClassInfo&) {})

Thread::Thread(std::function<void()> body) : state_(std::make_shared<State>()) {
    state_->body = std::move(body);
}

Thread::~Thread() = default;

Ref<Thread> Thread::create(std::function<void()> body) {
    return make<Thread>(std::move(body));
}

Ref<Thread> Thread::create(const Id& target, std::string action, const Id& argument) {
    return create([target, action = std::move(action), argument] {
        if (target) target->perform(action, argument);
    });
}

bool Thread::start() {
    if (state_->started.exchange(true)) return false;
    ++gRunning;
    auto st = state_;
    try {
        st->thread = std::thread([st] {
            {
                // Moved to a local so that the captures die at the closing brace, even while the
                // Thread object lives on.
                auto body = std::move(st->body);
                st->body = nullptr;
                if (body) body();
                // The body and what it held go before the thread counts as finished.
            }
            st->finished = true;
            --gRunning;
            RunLoop::main().wake();
        });
    } catch (const std::system_error&) {
        --gRunning;
        // The body is moved out only on the new thread, so it is still in place and start() may be
        // tried again.
        state_->started = false;
        return false;
    }
    return true;
}

bool Thread::isExecuting() const {
    return state_->started && !state_->finished;
}
bool Thread::isFinished() const {
    return state_->finished;
}

void Thread::sleepFor(double seconds) {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

bool Thread::isMainThread() {
    return RunLoop::main().isMainThread();
}

std::size_t Thread::runningCount() {
    return gRunning;
}

Ref<Thread> performInBackground(const Id& target, std::string action, const Id& argument) {
    auto t = Thread::create(target, std::move(action), argument);
    if (!t->start()) return nullptr;
    return t;
}

}  // namespace orvo::base
