// Holds a locker, read or write side, for the guard's scope.
#pragma once

#include "Locker/CLocker.h"

namespace orvo::app {

class CScopeLock {
public:
    CScopeLock(CLocker& locker, bool read);
    ~CScopeLock();
    CScopeLock(const CScopeLock&) = delete;
    CScopeLock& operator=(const CScopeLock&) = delete;

private:
    CLocker& m_locker;
};

}  // namespace orvo::app
