// A clock for tests: its wall time starts at a given instant and both its
// times move only when moved on, by the test or by a run of the main loop
// that has nothing but timers left. Installed while it lives.
#pragma once

#include <memory>
#include <mutex>

#include <orvo/base/RunLoop.h>

namespace orvo::testing {

class VirtualClock {
public:
    explicit VirtualClock(base::Date wallStart);
    ~VirtualClock();
    VirtualClock(const VirtualClock&) = delete;
    VirtualClock& operator=(const VirtualClock&) = delete;

    // Moves both times forward and wakes the main run loop.
    void advance(double seconds);

private:
    class Source;
    std::shared_ptr<Source> source_;
};

}  // namespace orvo::testing
