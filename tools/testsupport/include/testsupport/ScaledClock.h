// A clock for tests on which the libraries' long timers run faster: it is
// installed through the runtime's clock door (qpr/qpr_clock.h), so that
// silence, keep-alive and reconnect behaviour is seen in seconds.
#pragma once

#include <cstdint>

namespace orvo::testsupport {

// Installs a clock on which time passes `divisor` times as fast as on the
// host's: a wait of n ms lasts n / divisor real milliseconds (at least 1; a
// wait of 0 or without limit keeps its meaning). 1 (or 0) puts the host's
// clock back.
void SetClockScale(uint32_t divisor);
// The divisor installed last (1 for the host's clock).
uint32_t ClockScale();
// How many sleeps and timed waits of `ms` (on the clock) have begun on a
// scaled clock in this process: a periodic thread's rounds, seen from
// outside.
uint64_t ClockWaits(uint32_t ms);

// Holds a scale for its scope and puts the host's clock back at its end.
class ClockScaleScope {
public:
    explicit ClockScaleScope(uint32_t divisor) { SetClockScale(divisor); }
    ~ClockScaleScope() { SetClockScale(1); }
    ClockScaleScope(const ClockScaleScope&) = delete;
    ClockScaleScope& operator=(const ClockScaleScope&) = delete;
};

// Runs its scope on the host's clock and puts back the scale it found:
// a login, a start or another exchange that waits for a reply keeps its
// real limit in a test that scales only the silence it is about. A wait
// another thread begins inside the scope lasts its real length.
class RealClockScope {
public:
    RealClockScope() : m_saved(ClockScale()) {
        if (m_saved > 1) SetClockScale(1);
    }
    ~RealClockScope() {
        if (m_saved > 1) SetClockScale(m_saved);
    }
    RealClockScope(const RealClockScope&) = delete;
    RealClockScope& operator=(const RealClockScope&) = delete;

private:
    uint32_t m_saved;
};

}  // namespace orvo::testsupport
