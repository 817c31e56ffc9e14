// Background threads with a finished query (screens join their workers by
// polling it), real-time sleeps and performs in the background.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include <orvo/base/Object.h>

namespace orvo::base {

class Thread : public Object {
    ORVO_OBJECT(Thread, Object)
public:
    struct State;
    explicit Thread(std::function<void()> body);
    ~Thread() override;
    static Ref<Thread> create(std::function<void()> body);
    // A thread that performs the target's action with the argument (nothing
    // when the target lacks it); target and argument live until it ends.
    static Ref<Thread> create(const Id& target, std::string action, const Id& argument);

    // Starts the thread once; false when it cannot be started.
    bool start();
    bool isExecuting() const;
    bool isFinished() const;

    // Sleeps the calling thread on the real clock.
    static void sleepFor(double seconds);
    static bool isMainThread();
    // Platform threads started and not finished yet.
    static std::size_t runningCount();

private:
    std::shared_ptr<State> state_;
};

// Starts a new thread that performs the target's action with the argument.
Ref<Thread> performInBackground(const Id& target, std::string action, const Id& argument);

}  // namespace orvo::base
