/*
 * Blocks in the constructor until the chosen side is held; the destructor releases it.
 */
#include "Locker/CScopeLock.h"

namespace orvo::app {

CScopeLock::CScopeLock(CLocker& locker, bool read) : m_locker(locker) {
    if (read)
        m_locker.ReadLock();
    else
        m_locker.Lock();
}

CScopeLock::~CScopeLock() {
    m_locker.Unlock();
}

}  // namespace orvo::app
