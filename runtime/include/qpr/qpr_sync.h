// Portable runtime: mutexes, conditions, atomics and semaphores.
#ifndef QPR_SYNC_H
#define QPR_SYNC_H

#include <pthread.h>

#include <qpr/qpr_base.h>

// One platform mutex, embedded by value in the caller's records.
typedef pthread_mutex_t QPR_MUTEX_T;
// One platform condition variable, embedded by value.
typedef pthread_cond_t QPR_COND_T;

// Mutex type for QPR_MutexCreate: -1 recursive, else the platform type.
#define QPR_MUTEX_RECURSIVE (-1)
#define QPR_MUTEX_NORMAL 0

// Time-out value meaning "wait without limit".
#define QPR_INFINITE 0xFFFFFFFFu

QPR_BEGIN_DECLS

// Mutexes: 0 / -1; a null pointer gives -1.
int32_t QPR_MutexCreate(QPR_MUTEX_T* pMutex, int32_t nType) QPR_NOEXCEPT;
int32_t QPR_MutexDestroy(QPR_MUTEX_T* pMutex) QPR_NOEXCEPT;
int32_t QPR_MutexLock(QPR_MUTEX_T* pMutex) QPR_NOEXCEPT;
// 0 when taken at once, -1 when held elsewhere.
int32_t QPR_MutexTryLock(QPR_MUTEX_T* pMutex) QPR_NOEXCEPT;
int32_t QPR_MutexUnlock(QPR_MUTEX_T* pMutex) QPR_NOEXCEPT;

// Conditions: a null argument gives -1; otherwise 0 or the platform error.
int32_t QPR_CondCreate(QPR_COND_T* pCond) QPR_NOEXCEPT;
int32_t QPR_CondDestroy(QPR_COND_T* pCond) QPR_NOEXCEPT;
int32_t QPR_CondWait(QPR_COND_T* pCond, QPR_MUTEX_T* pMutex) QPR_NOEXCEPT;
// QPR_INFINITE waits like QPR_CondWait; otherwise 0 when woken before the
// time-out, -1 when the time-out passed first (measured on the monotonic
// clock). Re-check the predicate after every return.
int32_t QPR_CondTimedWait(QPR_COND_T* pCond, QPR_MUTEX_T* pMutex,
                          uint32_t nMilliSeconds) QPR_NOEXCEPT;
int32_t QPR_CondSignal(QPR_COND_T* pCond) QPR_NOEXCEPT;
int32_t QPR_CondBroadCast(QPR_COND_T* pCond) QPR_NOEXCEPT;

// Atomics on a 32-bit word: each one indivisible read-modify-write; 0
// (-1 for a null pointer).
int32_t QPR_AtomicCas(int32_t* pValue, int32_t nNewValue, int32_t nExpected) QPR_NOEXCEPT;
int32_t QPR_AtomicSet(int32_t* pValue, int32_t nNewValue) QPR_NOEXCEPT;
int32_t QPR_AtomicInc(int32_t* pValue) QPR_NOEXCEPT;
int32_t QPR_AtomicDec(int32_t* pValue) QPR_NOEXCEPT;

// Counting semaphores. The caller keeps the QPR_HANDLE and passes its address.
int32_t QPR_SemCreate(QPR_HANDLE* pSem, uint32_t nInitCount) QPR_NOEXCEPT;
int32_t QPR_SemDestroy(QPR_HANDLE* pSem) QPR_NOEXCEPT;
int32_t QPR_SemPost(QPR_HANDLE* pSem) QPR_NOEXCEPT;
int32_t QPR_SemWait(QPR_HANDLE* pSem) QPR_NOEXCEPT;
// 0 a unit was taken, -1 not taken. 0 tries once, QPR_INFINITE waits without
// limit, any other value waits at most that many milliseconds.
int32_t QPR_SemTimedWait(QPR_HANDLE* pSem, uint32_t nMilliSeconds) QPR_NOEXCEPT;

QPR_END_DECLS

#ifdef __cplusplus
// Holds exactly one QPR_MUTEX_T; recursive unless built with another type.
// It is a standard Lockable: std::lock_guard and std::unique_lock take it.
class QPR_Mutex {
public:
    QPR_Mutex() noexcept;
    explicit QPR_Mutex(uint32_t nType) noexcept;
    ~QPR_Mutex();
    QPR_Mutex(const QPR_Mutex&) = delete;
    QPR_Mutex& operator=(const QPR_Mutex&) = delete;

    int32_t Lock() noexcept;
    int32_t Unlock() noexcept;

    void lock() noexcept;
    void unlock() noexcept;
    bool try_lock() noexcept;

private:
    QPR_MUTEX_T m_mutex;
};

// Holds a QPR_MUTEX_T made elsewhere for its scope.
class QPR_MutexGuard {
public:
    explicit QPR_MutexGuard(QPR_MUTEX_T* pMutex) noexcept;
    ~QPR_MutexGuard();
    QPR_MutexGuard(const QPR_MutexGuard&) = delete;
    QPR_MutexGuard& operator=(const QPR_MutexGuard&) = delete;

private:
    QPR_MUTEX_T* m_pMutex;
};
#endif

#endif
