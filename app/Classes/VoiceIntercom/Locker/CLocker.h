// The lock interface of two-way audio: an exclusive or a reader-writer lock
// behind the same five operations. No POSIX status is checked; the try
// operations report true only when the lock was taken.
#pragma once

namespace orvo::app {

class CLocker {
public:
    virtual ~CLocker() {}
    virtual void Lock() = 0;
    virtual void ReadLock() = 0;
    virtual void Unlock() = 0;
    virtual bool TryLock() = 0;
    virtual bool TryReadLock() = 0;
};

}  // namespace orvo::app
