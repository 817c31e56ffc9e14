// An exclusive lock over a POSIX mutex of the given type (0: the normal
// type). Its read operations are the exclusive ones.
#pragma once

#include <pthread.h>

#include "Locker/CLocker.h"

namespace orvo::app {

class CMutexLocker : public CLocker {
public:
    explicit CMutexLocker(int type);
    ~CMutexLocker() override;
    CMutexLocker(const CMutexLocker&) = delete;
    CMutexLocker& operator=(const CMutexLocker&) = delete;

    void Lock() override;
    void ReadLock() override;
    void Unlock() override;
    bool TryLock() override;
    bool TryReadLock() override;

private:
    pthread_mutex_t m_mutex{};
};

}  // namespace orvo::app
