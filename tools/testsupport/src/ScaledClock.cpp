/*
 * Makes the runtime's clock run faster by a whole divisor: the time read grows faster, and timed
 * waits are shortened by the same factor before they reach the host's clock. Each timed wait is
 * also counted under the length asked for, before scaling, so a test can look up how often a given
 * wait was made.
 */
#include <testsupport/ScaledClock.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>

#include <qpr/qpr_clock.h>

namespace orvo::testsupport {
namespace {

struct Scale {
    uint32_t divisor;
    uint64_t origin;  // host time at the install
};

const QPR_CLOCK& Host() {
    return *QPR_Clock_Host();
}

uint64_t HostNow() {
    return Host().MonoMicroSeconds(Host().pContext);
}

uint64_t Now(void* ctx) {
    const Scale& s = *static_cast<const Scale*>(ctx);
    // With divisor 10, origin 1000 and host time 1500 this gives 1000 + 500 * 10 = 6000; at the
    // install it equals host time, so the clock does not jump.
    return s.origin + (HostNow() - s.origin) * s.divisor;
}

uint32_t Span(void* ctx, uint32_t ms) {
    const Scale& s = *static_cast<const Scale*>(ctx);
    // No wait and an endless wait keep their meaning and are not divided.
    if (ms == 0 || ms == QPR_INFINITE) {
        return ms;
    }
    const uint32_t v = ms / s.divisor;
    // A short wait must not become no wait: 5 ms at divisor 10 divides to 0 and is made 1.
    return v == 0 ? 1 : v;
}

std::mutex g_countLock;
std::map<uint32_t, uint64_t>* g_waits = new std::map<uint32_t, uint64_t>;

void Count(uint32_t ms) {
    std::lock_guard<std::mutex> g(g_countLock);
    ++(*g_waits)[ms];
}

int32_t Sleep(void* ctx, uint32_t ms) {
    Count(ms);
    return Host().Sleep(Host().pContext, Span(ctx, ms));
}

int32_t SemTimedWait(void* ctx, QPR_HANDLE* sem, uint32_t ms) {
    Count(ms);
    return Host().SemTimedWait(Host().pContext, sem, Span(ctx, ms));
}

int32_t CondTimedWait(void* ctx, QPR_COND_T* cond, QPR_MUTEX_T* mutex, uint32_t ms) {
    Count(ms);
    return Host().CondTimedWait(Host().pContext, cond, mutex, Span(ctx, ms));
}

std::mutex g_lock;
// The runtime may call a replaced clock until the process ends: contexts
// are kept, never freed.
std::deque<Scale>* g_scales = new std::deque<Scale>;
std::atomic<uint32_t> g_divisor{1};

}  // namespace

void SetClockScale(uint32_t divisor) {
    std::lock_guard<std::mutex> g(g_lock);
    if (divisor <= 1) {
        if (QPR_Clock_Install(nullptr) != 0) {
            std::abort();
        }
        g_divisor.store(1);
        return;
    }
    // Growing a deque at its end leaves its elements in place, so the pointers given to earlier
    // installs stay valid.
    Scale& s = g_scales->emplace_back(Scale{divisor, HostNow()});
    const QPR_CLOCK clock = {&s, Now, Span, Sleep, SemTimedWait, CondTimedWait};
    if (QPR_Clock_Install(&clock) != 0) {
        std::abort();
    }
    g_divisor.store(divisor);
}

uint32_t ClockScale() {
    return g_divisor.load();
}

uint64_t ClockWaits(uint32_t ms) {
    std::lock_guard<std::mutex> g(g_countLock);
    const auto it = g_waits->find(ms);
    return it == g_waits->end() ? 0 : it->second;
}

}  // namespace orvo::testsupport
