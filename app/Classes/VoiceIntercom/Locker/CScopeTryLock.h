// Tries a locker, read or write side, without blocking; releases it at the
// end of the scope only when the try succeeded (LockUp()).
#pragma once

#include "Locker/CLocker.h"

namespace orvo::app {

class CScopeTryLock {
public:
    CScopeTryLock(CLocker& locker, bool read);
    ~CScopeTryLock();
    CScopeTryLock(const CScopeTryLock&) = delete;
    CScopeTryLock& operator=(const CScopeTryLock&) = delete;

    bool LockUp() const { return m_bLocked; }

private:
    CLocker& m_locker;
    bool m_bLocked;
};

}  // namespace orvo::app
