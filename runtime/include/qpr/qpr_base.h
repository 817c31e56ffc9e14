// Portable runtime: common types, byte order, utilities, debug output and time.
//
// Conventions of every QPR_ function:
//  - 0 is success and -1 failure; a null pointer where an object is required
//    gives -1 (null from functions returning pointers) and leaves errno alone.
//  - thin wrappers of system calls return the call's own result and leave the
//    reason in the calling thread's system error (QPR_GetSystemLastError).
//  - diagnostics go to standard error, one line each, prefixed "plorin !!! ".
#ifndef QPR_BASE_H
#define QPR_BASE_H

#include <stdint.h>
#include <stddef.h>

#ifdef __cplusplus
#define QPR_BEGIN_DECLS extern "C" {
#define QPR_END_DECLS }
#define QPR_NOEXCEPT noexcept
#else
#define QPR_BEGIN_DECLS
#define QPR_END_DECLS
#define QPR_NOEXCEPT
#endif

#ifdef __cplusplus
#define QPR_STATIC_ASSERT(cond, text) static_assert(cond, text)
#else
#define QPR_STATIC_ASSERT(cond, text) _Static_assert(cond, text)
#endif

#if defined(__GNUC__) || defined(__clang__)
#define QPR_PRINTF_LIKE(f, a) __attribute__((format(printf, f, a)))
#else
#define QPR_PRINTF_LIKE(f, a)
#endif

// Marks a function of a path that runs for every packet a stream brings.
// The compiler places such functions side by side, so that a thread woken
// for one packet touches a few code pages instead of one per source file.
#if defined(__GNUC__) || defined(__clang__)
#define QPR_HOT __attribute__((hot))
#else
#define QPR_HOT
#endif

// Handle of a thread, a thread-local key or a semaphore. Threads and keys
// carry the platform id; a semaphore handle points at a runtime-owned record.
typedef void* QPR_HANDLE;
// The "none" value of every QPR_HANDLE (-1).
#define QPR_INVALID_HANDLE ((QPR_HANDLE)(intptr_t)-1)

// Expanded calendar time: eleven signed 32-bit fields in this order.
typedef struct QPR_TIME_EXP {
    int32_t tm_usec;    // microseconds 0..999999
    int32_t tm_sec;     // second 0..60
    int32_t tm_min;     // minute 0..59
    int32_t tm_hour;    // hour 0..23
    int32_t tm_mday;    // day of month 1..31
    int32_t tm_mon;     // month 0..11
    int32_t tm_year;    // years since 1900
    int32_t tm_wday;    // day of week, 0 = Sunday
    int32_t tm_yday;    // day of year 0..365
    int32_t tm_isdst;   // daylight-saving flag
    int32_t tm_gmtoff;  // offset from GMT in seconds, east positive
} QPR_TIME_EXP;
QPR_STATIC_ASSERT(sizeof(QPR_TIME_EXP) == 44, "QPR_TIME_EXP is eleven 32-bit fields");
QPR_STATIC_ASSERT(offsetof(QPR_TIME_EXP, tm_usec) == 0 && offsetof(QPR_TIME_EXP, tm_gmtoff) == 40,
                  "QPR_TIME_EXP field order");

QPR_BEGIN_DECLS

// Byte order between host order and big-endian network order.
uint32_t QPR_Htonl(uint32_t hostlong) QPR_NOEXCEPT;
uint32_t QPR_Ntohl(uint32_t netlong) QPR_NOEXCEPT;
uint16_t QPR_Htons(uint16_t hostshort) QPR_NOEXCEPT;
uint16_t QPR_Ntohs(uint16_t netshort) QPR_NOEXCEPT;

// Fills nLen bytes with zero (nothing for a null pointer or nLen <= 0).
void QPR_ZeroMemory(void* pMem, int32_t nLen) QPR_NOEXCEPT;
// Suspends the calling thread once: 0, or -1 with the system error (EINTR
// when a signal ended the sleep early).
int32_t QPR_Sleep(int32_t nMilliSeconds) QPR_NOEXCEPT;
int32_t QPR_USleep(int32_t nMicroSeconds) QPR_NOEXCEPT;
// Fills 16 bytes with a new random (version 4) RFC 4122 UUID; 0, -1 for null.
int32_t QPR_GetUUID(uint8_t byUUID[16]) QPR_NOEXCEPT;
// Writes the text unchanged to standard error.
void QPR_OutputDebugString(const char* pText) QPR_NOEXCEPT;
// Formats at most 5118 characters, appends a line feed, writes to stderr.
void QPR_OutputDebug(const char* pFormat, ...) QPR_NOEXCEPT QPR_PRINTF_LIKE(1, 2);
// The calling thread's system error number (errno).
int32_t QPR_GetSystemLastError(void) QPR_NOEXCEPT;

// Millisecond tick (u32, wraps); taken from the monotonic clock, so compare
// ticks only by unsigned 32-bit difference.
uint32_t QPR_GetTimeTick(void) QPR_NOEXCEPT;
// Wall-clock time now: microseconds since 1970-01-01 00:00:00 UTC.
int64_t QPR_TimeNow(void) QPR_NOEXCEPT;
// Seconds since 1970 to runtime time (seconds x 1000000).
int64_t QPR_TimeFromAnsiTime(int64_t tSeconds) QPR_NOEXCEPT;
// Break a runtime time down in the local zone / as UTC / as UTC + offset.
int32_t QPR_ExpTimeFromTimeLocal(int64_t tTime, QPR_TIME_EXP* pExp) QPR_NOEXCEPT;
int32_t QPR_ExpTimeFromTimeGMT(int64_t tTime, QPR_TIME_EXP* pExp) QPR_NOEXCEPT;
int32_t QPR_ExpTimeFromTime(int64_t tTime, int32_t nOffset, QPR_TIME_EXP* pExp) QPR_NOEXCEPT;

QPR_END_DECLS

#endif
