/*
 * Makes one attempt in the constructor and keeps its outcome, which decides whether the destructor
 * unlocks.
 */
#include "Locker/CScopeTryLock.h"

namespace orvo::app {

CScopeTryLock::CScopeTryLock(CLocker& locker, bool read)
    : m_locker(locker), m_bLocked(read ? locker.TryReadLock() : locker.TryLock()) {}

CScopeTryLock::~CScopeTryLock() {
    if (m_bLocked) m_locker.Unlock();
}

}  // namespace orvo::app
