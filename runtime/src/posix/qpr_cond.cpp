// Condition variables (the timed wait lives with the other timed waits).
#include <pthread.h>

#include "qpr_internal.h"

// Thin layer over the platform condition calls: a null argument gives -1, any other failure
// returns the platform's error number, so test for non-zero.
int32_t QPR_CondCreate(QPR_COND_T* pCond) noexcept {
    if (pCond == nullptr) return -1;
    return pthread_cond_init(pCond, nullptr);
}

int32_t QPR_CondDestroy(QPR_COND_T* pCond) noexcept {
    if (pCond == nullptr) return -1;
    return pthread_cond_destroy(pCond);
}

// Call it with pMutex locked; the wait releases it while blocked. Wake-ups can be spurious, so
// loop on the predicate.
int32_t QPR_CondWait(QPR_COND_T* pCond, QPR_MUTEX_T* pMutex) noexcept {
    if (pCond == nullptr || pMutex == nullptr) return -1;
    return pthread_cond_wait(pCond, pMutex);
}

int32_t QPR_CondSignal(QPR_COND_T* pCond) noexcept {
    if (pCond == nullptr) return -1;
    return pthread_cond_signal(pCond);
}

int32_t QPR_CondBroadCast(QPR_COND_T* pCond) noexcept {
    if (pCond == nullptr) return -1;
    return pthread_cond_broadcast(pCond);
}
