#include "audio/Backend.h"

namespace orvo::audio::detail {

bool Pacer::waitUntil(SteadyClock::time_point when) {
    std::unique_lock lock(mutex_);
    cv_.wait_until(lock, when, [&] { return stop_; });
    return !stop_;
}

void Pacer::requestStop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
}

void Pacer::reset() {
    std::lock_guard lock(mutex_);
    stop_ = false;
}

bool Pacer::stopping() const {
    std::lock_guard lock(mutex_);
    return stop_;
}

SteadyClock::time_point StreamClock::advance(uint32_t bytes) {
    auto now = SteadyClock::now();
    // After a gap (nothing to play, nobody to take the input) time goes on
    // from now instead of catching up in a burst.
    if (!started_ || now > due()) {
        origin_ = now;
        bytes_ = 0;
        started_ = true;
    }
    bytes_ += bytes;
    return due();
}

SteadyClock::time_point StreamClock::due() const {
    auto offset = std::chrono::duration<double>(static_cast<double>(bytes_) / rate_);
    return origin_ + std::chrono::duration_cast<SteadyClock::duration>(offset);
}

}  // namespace orvo::audio::detail
