/*
 * Maps the lock interface onto one POSIX mutex. The read forms forward to the exclusive ones, so
 * two readers shut each other out and the same Unlock fits every way of taking it.
 */
#include "Locker/CMutexLocker.h"

namespace orvo::app {

CMutexLocker::CMutexLocker(int type) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, type);
    pthread_mutex_init(&m_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

CMutexLocker::~CMutexLocker() {
    pthread_mutex_destroy(&m_mutex);
}

void CMutexLocker::Lock() {
    pthread_mutex_lock(&m_mutex);
}

void CMutexLocker::ReadLock() {
    Lock();
}

void CMutexLocker::Unlock() {
    pthread_mutex_unlock(&m_mutex);
}

bool CMutexLocker::TryLock() {
    return pthread_mutex_trylock(&m_mutex) == 0;
}

bool CMutexLocker::TryReadLock() {
    return TryLock();
}

}  // namespace orvo::app
