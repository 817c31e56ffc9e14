/*
 * Installs a clock source that moves only when a test calls advance, so timers can be driven
 * without waiting. Monotonic and wall time move together under one mutex.
 */
#include <orvo/testing/VirtualClock.h>

namespace orvo::testing {

class VirtualClock::Source final : public base::ClockSource {
public:
    explicit Source(base::Date wallStart) : wall_(wallStart.secondsSince1970) {}
    double monotonic() override {
        std::lock_guard lock(mutex_);
        return mono_;
    }
    base::Date wallNow() override {
        std::lock_guard lock(mutex_);
        return {wall_};
    }
    bool passesByItself() const override { return false; }
    void moveOn(double seconds) override {
        // Zero and negative steps are ignored, so neither time runs backwards.
        if (seconds <= 0) return;
        std::lock_guard lock(mutex_);
        mono_ += seconds;
        wall_ += seconds;
    }

private:
    std::mutex mutex_;
    double mono_ = 1000;  // any start; timers only compare
    double wall_;
};

VirtualClock::VirtualClock(base::Date wallStart) : source_(std::make_shared<Source>(wallStart)) {
    base::Clock::install(source_);
}

VirtualClock::~VirtualClock() {
    base::Clock::install(nullptr);
}

void VirtualClock::advance(double seconds) {
    source_->moveOn(seconds);
    // Waking comes after the move, so the loop sees the new time.
    base::RunLoop::main().wake();
}

}  // namespace orvo::testing
