// Shared internals of the portable runtime.
#ifndef QPR_INTERNAL_H
#define QPR_INTERNAL_H

#include <netinet/in.h>
#include <semaphore.h>
#include <sys/socket.h>
#include <time.h>

#include <cstdint>

#include <qpr/qpr.h>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QPR_TSAN 1
#endif
#endif
#if !defined(QPR_TSAN) && defined(__SANITIZE_THREAD__)
#define QPR_TSAN 1
#endif

namespace qpr {

// Host socket address <-> QPR_ADDR_T (family codes 2 / 30 on our side).
// Returns the host address length, 0 for an unknown family.
socklen_t ToSockaddr(const QPR_ADDR_T& in, sockaddr_storage& out) noexcept;
// Returns false for a family other than IPv4 / IPv6.
bool FromSockaddr(const sockaddr* in, QPR_ADDR_T& out) noexcept;
// Family code (2 / 30) to host family; other values pass unchanged.
int ToHostFamily(int32_t nFamily) noexcept;
// Host family to family code; other values pass unchanged.
int32_t FromHostFamily(int af) noexcept;

// Monotonic clock.
uint64_t MonoMilliSeconds() noexcept;
timespec MonoDeadline(uint32_t nMilliSeconds) noexcept;

// Facilities brought up by QPR_InitEx and taken down by QPR_FiniEx.
int NetStartup() noexcept;
void NetShutdown() noexcept;
int PoolTableStartup() noexcept;
void PoolTableShutdown() noexcept;
int TimedWaitStartup() noexcept;
void TimedWaitShutdown() noexcept;
int AtomicLockStartup() noexcept;
void AtomicLockShutdown() noexcept;

// Semaphore create lock (leaf lock).
void SemCreateLock() noexcept;
void SemCreateUnlock() noexcept;

// Timed wait on a platform semaphore: 0 a unit was taken, -1 not taken
// (time-out or failure, errno set). Retries after signals.
int TimedSemWait(sem_t* pSem, uint32_t nMilliSeconds) noexcept;

// Keeps errno across a block of clean-up calls.
class ErrnoKeeper {
public:
    ErrnoKeeper() noexcept;
    ~ErrnoKeeper();
    ErrnoKeeper(const ErrnoKeeper&) = delete;
    ErrnoKeeper& operator=(const ErrnoKeeper&) = delete;

private:
    int m_saved;
};

}  // namespace qpr

#endif
