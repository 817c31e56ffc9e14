// Portable runtime: the clock that the libraries' timers run on.
//
// Keep-alive periods, reply and receive time-outs, reconnect waits and the
// like are durations on this clock. A library reads the clock's monotonic
// time and waits through it; where it waits on something the clock does not
// own (a socket, a standard condition variable) it waits QPR_Clock_Span of
// the duration instead.
//
// The runtime serves the host's monotonic clock until a host installs
// another one through QPR_Clock_Install (a test process, say, installs a
// clock on which long timers run faster). The time read through
// QPR_Clock_Tick never goes back when a clock is replaced.
#ifndef QPR_CLOCK_H
#define QPR_CLOCK_H

#include <qpr/qpr_base.h>
#include <qpr/qpr_sync.h>

// A clock: its context and its operations; every member is required.
// Durations are milliseconds; 0 and QPR_INFINITE keep their meaning in
// every wait (try once, wait without limit).
typedef struct QPR_CLOCK {
    void* pContext;
    // Monotonic time in microseconds (any origin).
    uint64_t (*MonoMicroSeconds)(void* pContext);
    // The real milliseconds that a wait of nMilliSeconds on this clock lasts
    // on an object the clock does not own.
    uint32_t (*Span)(void* pContext, uint32_t nMilliSeconds);
    // The clock's QPR_Sleep, QPR_SemTimedWait and QPR_CondTimedWait.
    int32_t (*Sleep)(void* pContext, uint32_t nMilliSeconds);
    int32_t (*SemTimedWait)(void* pContext, QPR_HANDLE* pSem, uint32_t nMilliSeconds);
    int32_t (*CondTimedWait)(void* pContext, QPR_COND_T* pCond, QPR_MUTEX_T* pMutex,
                             uint32_t nMilliSeconds);
} QPR_CLOCK;

QPR_BEGIN_DECLS

// ---- the door for hosts and tests ------------------------------------------

// Makes *pClock the clock of the process (the runtime keeps a copy of the
// record; its context must stay valid for as long as the process runs); a
// null pointer restores the host's clock. 0; -1 when a member is missing.
int32_t QPR_Clock_Install(const QPR_CLOCK* pClock) QPR_NOEXCEPT;
// The host's clock, for a replacement that forwards to it.
const QPR_CLOCK* QPR_Clock_Host(void) QPR_NOEXCEPT;

// ---- reading and waiting ----------------------------------------------------

// Milliseconds on the installed clock (u32, wraps; compare by unsigned
// difference).
uint32_t QPR_Clock_Tick(void) QPR_NOEXCEPT;
// The real length of a wait of nMilliSeconds on the installed clock.
uint32_t QPR_Clock_Span(uint32_t nMilliSeconds) QPR_NOEXCEPT;
// QPR_Sleep, QPR_SemTimedWait and QPR_CondTimedWait on the installed clock.
int32_t QPR_Clock_Sleep(uint32_t nMilliSeconds) QPR_NOEXCEPT;
int32_t QPR_Clock_SemTimedWait(QPR_HANDLE* pSem, uint32_t nMilliSeconds) QPR_NOEXCEPT;
int32_t QPR_Clock_CondTimedWait(QPR_COND_T* pCond, QPR_MUTEX_T* pMutex,
                                uint32_t nMilliSeconds) QPR_NOEXCEPT;

QPR_END_DECLS

#endif
