// Timed waits on semaphores and conditions.
//
// Every waiter sleeps in the kernel on its own absolute deadline taken from
// the monotonic clock, so a time-out wakes exactly the waiter whose time ran
// out, nothing polls while nobody waits, and setting the wall clock moves no
// deadline.
#include <errno.h>
#include <pthread.h>
#include <semaphore.h>

#include "qpr_internal.h"

#ifdef QPR_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace qpr {
namespace {
pthread_mutex_t g_semCreateLock = PTHREAD_MUTEX_INITIALIZER;
bool g_timedWaitUp = false;
}  // namespace

void SemCreateLock() noexcept {
    pthread_mutex_lock(&g_semCreateLock);
}
void SemCreateUnlock() noexcept {
    pthread_mutex_unlock(&g_semCreateLock);
}

int TimedWaitStartup() noexcept {
    g_timedWaitUp = true;
    return 0;
}

void TimedWaitShutdown() noexcept {
    g_timedWaitUp = false;
}

int TimedSemWait(sem_t* pSem, uint32_t nMilliSeconds) noexcept {
    const timespec deadline = MonoDeadline(nMilliSeconds);
    for (;;) {
        if (sem_clockwait(pSem, CLOCK_MONOTONIC, &deadline) == 0) {
#ifdef QPR_TSAN
            // The sanitizer sees the post but not this kind of wait.
            __tsan_acquire(pSem);
#endif
            return 0;
        }
        if (errno != EINTR) return -1;
    }
}

}  // namespace qpr

int32_t QPR_CondTimedWait(QPR_COND_T* pCond, QPR_MUTEX_T* pMutex, uint32_t nMilliSeconds) noexcept {
    if (pCond == nullptr || pMutex == nullptr) return -1;
    if (nMilliSeconds == QPR_INFINITE) return pthread_cond_wait(pCond, pMutex);
    const timespec deadline = qpr::MonoDeadline(nMilliSeconds);
    int rc = pthread_cond_clockwait(pCond, pMutex, CLOCK_MONOTONIC, &deadline);
    if (rc == ETIMEDOUT) return -1;
    return rc;
}
