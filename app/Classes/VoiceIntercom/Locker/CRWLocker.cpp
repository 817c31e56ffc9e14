/*
 * Maps the lock interface onto a POSIX rwlock; one unlock call serves both sides, and the try
 * forms turn any nonzero status, such as busy, into false.
 */
#include "Locker/CRWLocker.h"

namespace orvo::app {

CRWLocker::CRWLocker() {
    pthread_rwlock_init(&m_lock, nullptr);
}

CRWLocker::~CRWLocker() {
    pthread_rwlock_destroy(&m_lock);
}

void CRWLocker::Lock() {
    pthread_rwlock_wrlock(&m_lock);
}

void CRWLocker::ReadLock() {
    pthread_rwlock_rdlock(&m_lock);
}

void CRWLocker::Unlock() {
    pthread_rwlock_unlock(&m_lock);
}

bool CRWLocker::TryLock() {
    return pthread_rwlock_trywrlock(&m_lock) == 0;
}

bool CRWLocker::TryReadLock() {
    return pthread_rwlock_tryrdlock(&m_lock) == 0;
}

}  // namespace orvo::app
