// The installed clock and the door that replaces it.
//
// Readers take the installed record with one atomic load and call through
// it; nothing is locked on their way. An installed record is never freed: a
// thread may still be in one of its waits when the next clock comes, and the
// records chain to each other, so that they all stay reachable.
#include <time.h>

#include <atomic>
#include <climits>
#include <mutex>
#include <new>

#include <qpr/qpr_clock.h>
#include "qpr_internal.h"

namespace qpr {
namespace {

uint64_t HostMonoMicroSeconds(void*) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

uint32_t HostSpan(void*, uint32_t nMilliSeconds) {
    return nMilliSeconds;
}

int32_t HostSleep(void*, uint32_t nMilliSeconds) {
    return QPR_Sleep(nMilliSeconds > INT32_MAX ? INT32_MAX : static_cast<int32_t>(nMilliSeconds));
}

int32_t HostSemTimedWait(void*, QPR_HANDLE* pSem, uint32_t nMilliSeconds) {
    return QPR_SemTimedWait(pSem, nMilliSeconds);
}

int32_t HostCondTimedWait(void*, QPR_COND_T* pCond, QPR_MUTEX_T* pMutex, uint32_t nMilliSeconds) {
    return QPR_CondTimedWait(pCond, pMutex, nMilliSeconds);
}

constexpr QPR_CLOCK kHostClock = {nullptr,   HostMonoMicroSeconds, HostSpan,
                                  HostSleep, HostSemTimedWait,     HostCondTimedWait};

struct Installed {
    QPR_CLOCK clock;
    // Added to the clock's time so that the time read never goes back
    // across a replacement.
    uint64_t offset;
    const Installed* previous;
};

const Installed g_hostRecord = {kHostClock, 0, nullptr};
std::atomic<const Installed*> g_installed{&g_hostRecord};
std::mutex g_installLock;

const QPR_CLOCK& Current() noexcept {
    return g_installed.load(std::memory_order_acquire)->clock;
}

uint64_t NowMicroSeconds(const Installed& r) noexcept {
    return r.clock.MonoMicroSeconds(r.clock.pContext) + r.offset;
}

bool Complete(const QPR_CLOCK& c) noexcept {
    return c.MonoMicroSeconds != nullptr && c.Span != nullptr && c.Sleep != nullptr &&
           c.SemTimedWait != nullptr && c.CondTimedWait != nullptr;
}

}  // namespace
}  // namespace qpr

int32_t QPR_Clock_Install(const QPR_CLOCK* pClock) noexcept {
    const QPR_CLOCK& next = pClock != nullptr ? *pClock : qpr::kHostClock;
    if (!qpr::Complete(next)) return -1;
    std::lock_guard<std::mutex> g(qpr::g_installLock);
    const qpr::Installed* current = qpr::g_installed.load(std::memory_order_acquire);
    auto* rec = new (std::nothrow) qpr::Installed{next, 0, current};
    if (rec == nullptr) return -1;
    // Unsigned wrap-around gives the difference whichever clock is ahead.
    rec->offset = qpr::NowMicroSeconds(*current) - next.MonoMicroSeconds(next.pContext);
    qpr::g_installed.store(rec, std::memory_order_release);
    return 0;
}

const QPR_CLOCK* QPR_Clock_Host(void) noexcept {
    return &qpr::kHostClock;
}

uint32_t QPR_Clock_Tick(void) noexcept {
    const qpr::Installed& r = *qpr::g_installed.load(std::memory_order_acquire);
    return static_cast<uint32_t>(qpr::NowMicroSeconds(r) / 1000u);
}

QPR_HOT uint32_t QPR_Clock_Span(uint32_t nMilliSeconds) noexcept {
    // Receive loops ask this before every read: on the host's clock the
    // answer is the duration itself, with no call through the record.
    const qpr::Installed* r = qpr::g_installed.load(std::memory_order_acquire);
    if (r == &qpr::g_hostRecord) return nMilliSeconds;
    return r->clock.Span(r->clock.pContext, nMilliSeconds);
}

int32_t QPR_Clock_Sleep(uint32_t nMilliSeconds) noexcept {
    const QPR_CLOCK& c = qpr::Current();
    return c.Sleep(c.pContext, nMilliSeconds);
}

int32_t QPR_Clock_SemTimedWait(QPR_HANDLE* pSem, uint32_t nMilliSeconds) noexcept {
    const QPR_CLOCK& c = qpr::Current();
    return c.SemTimedWait(c.pContext, pSem, nMilliSeconds);
}

int32_t QPR_Clock_CondTimedWait(QPR_COND_T* pCond, QPR_MUTEX_T* pMutex,
                                uint32_t nMilliSeconds) noexcept {
    const QPR_CLOCK& c = qpr::Current();
    return c.CondTimedWait(c.pContext, pCond, pMutex, nMilliSeconds);
}
