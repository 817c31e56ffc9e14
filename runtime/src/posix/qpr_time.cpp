// Wall-clock time, the millisecond tick and calendar expansion.
#include <errno.h>
#include <time.h>

#include "qpr_internal.h"

namespace qpr {

// Reads the monotonic clock for ticks and deadlines and the wall clock for dates, which are kept
// as microseconds since 1970. Calendar expansion splits off the microseconds, lets the C library
// expand the whole seconds and joins both again in CopyTm.
uint64_t MonoMilliSeconds() noexcept {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

timespec MonoDeadline(uint32_t nMilliSeconds) noexcept {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += static_cast<time_t>(nMilliSeconds / 1000);
    ts.tv_nsec += static_cast<long>(nMilliSeconds % 1000) * 1000000L;
    // tv_nsec must stay below one second or a timed wait rejects the deadline: 700000000 ns plus
    // 500 ms is 1200000000, which becomes one more second and 200000000.
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

namespace {

// Seconds and microseconds of a runtime time; floor division so that the
// microseconds stay in 0..999999 also before 1970.
void SplitTime(int64_t tTime, time_t& tSeconds, int32_t& nMicro) noexcept {
    int64_t sec = tTime / 1000000;
    int64_t usec = tTime % 1000000;
    // Division rounds towards zero, so a time of -1 first gives second 0 and -1 us; this turns it
    // into second -1 and 999999 us.
    if (usec < 0) {
        usec += 1000000;
        sec -= 1;
    }
    tSeconds = static_cast<time_t>(sec);
    nMicro = static_cast<int32_t>(usec);
}

void CopyTm(const tm& t, int32_t nMicro, int32_t nGmtOff, QPR_TIME_EXP* pExp) noexcept {
    pExp->tm_usec = nMicro;
    pExp->tm_sec = t.tm_sec;
    pExp->tm_min = t.tm_min;
    pExp->tm_hour = t.tm_hour;
    pExp->tm_mday = t.tm_mday;
    pExp->tm_mon = t.tm_mon;
    pExp->tm_year = t.tm_year;
    pExp->tm_wday = t.tm_wday;
    pExp->tm_yday = t.tm_yday;
    pExp->tm_isdst = t.tm_isdst;
    pExp->tm_gmtoff = nGmtOff;
}

}  // namespace
}  // namespace qpr

// Keeps the low 32 bits, so the tick wraps after about 49.7 days. Unsigned subtraction of two
// ticks still gives the right distance across one wrap.
uint32_t QPR_GetTimeTick(void) noexcept {
    return static_cast<uint32_t>(qpr::MonoMilliSeconds());
}

int64_t QPR_TimeNow(void) noexcept {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int64_t QPR_TimeFromAnsiTime(int64_t tSeconds) noexcept {
    return tSeconds * 1000000;
}

int32_t QPR_ExpTimeFromTimeLocal(int64_t tTime, QPR_TIME_EXP* pExp) noexcept {
    if (pExp == nullptr) return -1;
    time_t sec = 0;
    int32_t usec = 0;
    qpr::SplitTime(tTime, sec, usec);
    tm t{};
    if (localtime_r(&sec, &t) == nullptr) return -1;
    // The offset that belongs to this instant, so that the fields and the
    // offset describe the same moment also across daylight-saving changes.
    qpr::CopyTm(t, usec, static_cast<int32_t>(t.tm_gmtoff), pExp);
    return 0;
}

int32_t QPR_ExpTimeFromTime(int64_t tTime, int32_t nOffset, QPR_TIME_EXP* pExp) noexcept {
    if (pExp == nullptr) return -1;
    time_t sec = 0;
    int32_t usec = 0;
    qpr::SplitTime(tTime, sec, usec);
    // Shifting first and expanding as GMT gives the local fields: time 0 with offset 3600 reads
    // 01:00.
    sec += nOffset;
    tm t{};
    if (gmtime_r(&sec, &t) == nullptr) return -1;
    qpr::CopyTm(t, usec, nOffset, pExp);
    return 0;
}

int32_t QPR_ExpTimeFromTimeGMT(int64_t tTime, QPR_TIME_EXP* pExp) noexcept {
    return QPR_ExpTimeFromTime(tTime, 0, pExp);
}
