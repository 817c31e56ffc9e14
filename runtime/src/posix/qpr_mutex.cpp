// Mutexes and the QPR_Mutex class.
#include <errno.h>
#include <pthread.h>

#include "qpr_internal.h"

// Puts the platform mutex behind 0 / -1 results and builds two classes on it: QPR_Mutex owns its
// mutex, QPR_MutexGuard only borrows one. The pthread calls return their error instead of setting
// errno; creation copies it there, while the other calls reduce it to -1.
int32_t QPR_MutexCreate(QPR_MUTEX_T* pMutex, int32_t nType) noexcept {
    if (pMutex == nullptr) return -1;
    pthread_mutexattr_t attr;
    int rc = pthread_mutexattr_init(&attr);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    // Only -1 is translated; another value goes to the platform as it is, and one it rejects
    // leaves pMutex uninitialised.
    rc = pthread_mutexattr_settype(&attr,
                                   nType == QPR_MUTEX_RECURSIVE ? PTHREAD_MUTEX_RECURSIVE : nType);
    if (rc == 0) rc = pthread_mutex_init(pMutex, &attr);
    // The mutex does not need the attributes after its creation, so they are released on success
    // and failure alike; rc still holds the earlier result.
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return 0;
}

int32_t QPR_MutexDestroy(QPR_MUTEX_T* pMutex) noexcept {
    if (pMutex == nullptr) return -1;
    return pthread_mutex_destroy(pMutex) == 0 ? 0 : -1;
}

int32_t QPR_MutexLock(QPR_MUTEX_T* pMutex) noexcept {
    if (pMutex == nullptr) return -1;
    return pthread_mutex_lock(pMutex) == 0 ? 0 : -1;
}

int32_t QPR_MutexTryLock(QPR_MUTEX_T* pMutex) noexcept {
    if (pMutex == nullptr) return -1;
    return pthread_mutex_trylock(pMutex) == 0 ? 0 : -1;
}

int32_t QPR_MutexUnlock(QPR_MUTEX_T* pMutex) noexcept {
    if (pMutex == nullptr) return -1;
    return pthread_mutex_unlock(pMutex) == 0 ? 0 : -1;
}

QPR_Mutex::QPR_Mutex() noexcept : m_mutex() {
    QPR_MutexCreate(&m_mutex, QPR_MUTEX_RECURSIVE);
}

QPR_Mutex::QPR_Mutex(uint32_t nType) noexcept : m_mutex() {
    // QPR_MUTEX_RECURSIVE arrives here as 0xFFFFFFFF and the cast turns it back into -1.
    QPR_MutexCreate(&m_mutex, static_cast<int32_t>(nType));
}

QPR_Mutex::~QPR_Mutex() {
    QPR_MutexDestroy(&m_mutex);
}

int32_t QPR_Mutex::Lock() noexcept {
    return QPR_MutexLock(&m_mutex);
}

int32_t QPR_Mutex::Unlock() noexcept {
    return QPR_MutexUnlock(&m_mutex);
}

void QPR_Mutex::lock() noexcept {
    QPR_MutexLock(&m_mutex);
}

void QPR_Mutex::unlock() noexcept {
    QPR_MutexUnlock(&m_mutex);
}

bool QPR_Mutex::try_lock() noexcept {
    return QPR_MutexTryLock(&m_mutex) == 0;
}

// The mutex must outlive the guard. With a null pointer both the lock and the unlock return -1 and
// nothing is held.
QPR_MutexGuard::QPR_MutexGuard(QPR_MUTEX_T* pMutex) noexcept : m_pMutex(pMutex) {
    QPR_MutexLock(m_pMutex);
}

QPR_MutexGuard::~QPR_MutexGuard() {
    QPR_MutexUnlock(m_pMutex);
}
