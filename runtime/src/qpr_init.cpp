// Use-counted start-up and shutdown of the runtime's facilities.
#include <pthread.h>

#include "qpr_internal.h"

namespace {

// Serialises start-up and shutdown (the stream client and the SDK may start
// the runtime from different threads).
pthread_mutex_t g_initLock = PTHREAD_MUTEX_INITIALIZER;
int32_t g_useCount = 0;
bool g_started = false;
bool g_netUp = false;
bool g_poolTableUp = false;
bool g_timedWaitUp = false;
bool g_atomicUp = false;

// Callers hold g_initLock. Shuts down just the facilities whose flag is set and clears each flag,
// so the same routine serves a start-up that failed half-way and the last QPR_FiniEx.
void TakeDown() noexcept {
    if (g_netUp) {
        qpr::NetShutdown();
        g_netUp = false;
    }
    if (g_poolTableUp) {
        qpr::PoolTableShutdown();
        g_poolTableUp = false;
    }
    if (g_timedWaitUp) {
        qpr::TimedWaitShutdown();
        g_timedWaitUp = false;
    }
    if (g_atomicUp) {
        qpr::AtomicLockShutdown();
        g_atomicUp = false;
    }
}

}  // namespace

int32_t QPR_InitEx(void) noexcept {
    pthread_mutex_lock(&g_initLock);
    if (g_started) {
        QPR_AtomicInc(&g_useCount);
        pthread_mutex_unlock(&g_initLock);
        return 0;
    }
    g_netUp = g_poolTableUp = g_timedWaitUp = g_atomicUp = false;
    // Each flag takes the result of its comparison with 0, and the chain stops at the first
    // failure. If PoolTableStartup fails, g_netUp is true and the other three stay false, so
    // TakeDown calls NetShutdown alone.
    bool ok = (g_netUp = qpr::NetStartup() == 0) &&
              (g_poolTableUp = qpr::PoolTableStartup() == 0) &&
              (g_timedWaitUp = qpr::TimedWaitStartup() == 0) &&
              (g_atomicUp = qpr::AtomicLockStartup() == 0);
    if (!ok) {
        TakeDown();
        pthread_mutex_unlock(&g_initLock);
        return -1;
    }
    g_started = true;
    QPR_AtomicInc(&g_useCount);
    pthread_mutex_unlock(&g_initLock);
    return 0;
}

int32_t QPR_FiniEx(void) noexcept {
    pthread_mutex_lock(&g_initLock);
    // A call without a matching start succeeds and leaves the count alone, so it cannot go below
    // zero here.
    if (!g_started) {
        pthread_mutex_unlock(&g_initLock);
        return 0;
    }
    QPR_AtomicDec(&g_useCount);
    // After two QPR_InitEx calls the first QPR_FiniEx leaves the count at 1 and the facilities up;
    // the second reaches 0 and takes them down.
    if (__atomic_load_n(&g_useCount, __ATOMIC_SEQ_CST) <= 0) {
        QPR_AtomicSet(&g_useCount, 0);
        TakeDown();
        g_started = false;
    }
    pthread_mutex_unlock(&g_initLock);
    return 0;
}

int32_t QPR_Fini(void) noexcept {
    return QPR_FiniEx();
}
