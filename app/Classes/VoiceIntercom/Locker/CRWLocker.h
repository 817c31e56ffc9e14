// A reader-writer lock over a POSIX rwlock: many readers or one writer.
#pragma once

#include <pthread.h>

#include "Locker/CLocker.h"

namespace orvo::app {

class CRWLocker : public CLocker {
public:
    CRWLocker();
    ~CRWLocker() override;
    CRWLocker(const CRWLocker&) = delete;
    CRWLocker& operator=(const CRWLocker&) = delete;

    void Lock() override;
    void ReadLock() override;
    void Unlock() override;
    bool TryLock() override;
    bool TryReadLock() override;

private:
    pthread_rwlock_t m_lock{};
};

}  // namespace orvo::app
