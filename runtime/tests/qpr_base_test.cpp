// Byte order, utilities, debug output and time, checked against glibc.
#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <qpr/qpr.h>

namespace {

using Clock = std::chrono::steady_clock;

// The cast drops the fraction, so 30.9 ms counts as 30. A check such as "at least 30" therefore
// passes only once 30 full milliseconds have gone by.
int64_t MsSince(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

TEST(ByteOrder, MatchesTheSocketLibrary) {
    // This literal holds only on a little-endian host, where the two bytes swap. The comparisons
    // with the socket library in the loop hold for either byte order.
    EXPECT_EQ(QPR_Htons(0x1234), 0x3412);
    // The fixed seed gives the same 1000 values on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int i = 0; i < 1000; ++i) {
        const uint32_t v = rng();
        EXPECT_EQ(QPR_Htonl(v), htonl(v));
        EXPECT_EQ(QPR_Ntohl(v), ntohl(v));
        EXPECT_EQ(QPR_Htons(static_cast<uint16_t>(v)), htons(static_cast<uint16_t>(v)));
        EXPECT_EQ(QPR_Ntohs(static_cast<uint16_t>(v)), ntohs(static_cast<uint16_t>(v)));
        EXPECT_EQ(QPR_Ntohl(QPR_Htonl(v)), v);
    }
}

TEST(Utilities, ZeroMemoryClearsOnlyTheGivenLength) {
    char buf[8];
    memset(buf, 'x', sizeof buf);
    QPR_ZeroMemory(buf, 5);
    EXPECT_EQ(std::string(buf + 5, 3), "xxx");
    for (int i = 0; i < 5; ++i) EXPECT_EQ(buf[i], 0);
    QPR_ZeroMemory(nullptr, 5);  // no crash
    // A negative length must write nothing. Taken as an unsigned size it would become huge and run
    // far past the buffer, so the byte at the start address is checked afterwards.
    QPR_ZeroMemory(buf + 5, -1);
    EXPECT_EQ(buf[5], 'x');
}

TEST(Utilities, SleepsLastAtLeastTheAskedTime) {
    auto t0 = Clock::now();
    EXPECT_EQ(QPR_Sleep(30), 0);
    EXPECT_GE(MsSince(t0), 30);
    t0 = Clock::now();
    EXPECT_EQ(QPR_USleep(20000), 0);
    EXPECT_GE(MsSince(t0), 20);
    EXPECT_EQ(QPR_Sleep(-1), -1);
}

// The handler has to exist although it does nothing: by default SIGUSR1 ends the process, and an
// ignored signal would not interrupt a sleep.
void NoSignalAction(int) {}

// A signal ends a sleep early: the sleep gives the platform's -1 and EINTR
// instead of sleeping on.
TEST(Utilities, SignalEndsASleepWithEintr) {
    struct sigaction sa {};
    struct sigaction old {};
    sa.sa_handler = NoSignalAction;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
    const std::function<int32_t()> sleeps[] = {[] { return QPR_Sleep(3000); },
                                               [] { return QPR_USleep(3000000); }};
    for (const auto& sleep : sleeps) {
        std::atomic<bool> done{false};
        // These three are plain variables because the main thread reads them only after the join.
        // Only the flag polled while the thread still runs has to be atomic.
        int32_t rc = 0;
        int err = 0;
        int64_t took = 0;
        std::thread t([&] {
            const auto t0 = Clock::now();
            rc = sleep();
            // errno belongs to the thread that slept, so it is copied there, and straight after
            // the sleep, before another call can change it.
            err = errno;
            took = MsSince(t0);
            done = true;
        });
        // Keep signalling: the first signal may come before the sleep starts.
        while (!done) {
            // The handle stays valid until the join below, so signalling is still allowed if the
            // thread finishes between the check of the flag and this call.
            pthread_kill(t.native_handle(), SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        t.join();
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(err, EINTR);
        // Both sleeps ask for 3 seconds, so ending below 2 shows that the signal cut them short.
        EXPECT_LT(took, 2000);
    }
    sigaction(SIGUSR1, &old, nullptr);
}

// A null pointer where an object is needed gives -1 and leaves the system
// error as it was.
TEST(SystemError, NullPointersLeaveItUntouched) {
    char buf[4] = {};
    QPR_ADDR_T addr{};
    // Each row passes a null where the call needs an object. The two create calls return a handle
    // or an id instead of a status, so their lambdas turn the failure value into -1 and one loop
    // can check every row.
    const struct {
        const char* name;
        std::function<int64_t()> call;
    } cases[] = {
        {"QPR_Send", [] { return QPR_Send(0, nullptr, 4); }},
        {"QPR_Recv", [] { return QPR_Recv(0, nullptr, 4); }},
        {"QPR_RecvNoWait", [] { return QPR_RecvNoWait(0, nullptr, 4); }},
        {"QPR_SendTo data", [&] { return QPR_SendTo(0, nullptr, 4, &addr); }},
        {"QPR_SendTo address", [&] { return QPR_SendTo(0, buf, 4, nullptr); }},
        {"QPR_RecvFrom", [&] { return QPR_RecvFrom(0, nullptr, 4, &addr); }},
        {"QPR_PollEx", [] { return QPR_PollEx(nullptr, 1, nullptr); }},
        {"QPR_Thread_Create",
         [] { return QPR_Thread_Create(nullptr, nullptr, 0, 0) == QPR_INVALID_HANDLE ? -1 : 0; }},
        {"QPR_ThreadDetached_Create",
         [] { return QPR_ThreadDetached_Create(nullptr, nullptr, 0) == 0 ? -1 : 0; }},
    };
    constexpr int kMarker = 4711;
    for (const auto& c : cases) {
        // Set anew before each call, so a call that writes errno, even to 0, is caught in its own
        // row and not blamed on the next.
        errno = kMarker;
        EXPECT_EQ(c.call(), -1) << c.name;
        EXPECT_EQ(errno, kMarker) << c.name;
    }
}

TEST(Utilities, UuidsAreVersion4AndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        uint8_t u[16];
        ASSERT_EQ(QPR_GetUUID(u), 0);
        // The high half of byte 6 holds the version. The top two bits of byte 8 must be 10, which
        // puts that byte between 0x80 and 0xBF.
        EXPECT_EQ(u[6] >> 4, 4);
        EXPECT_EQ(u[8] & 0xC0, 0x80);
        // The length is given because the bytes may include zeros, which would otherwise end the
        // string early. A repeated UUID would leave the set smaller than 200.
        seen.insert(std::string(reinterpret_cast<char*>(u), 16));
    }
    EXPECT_EQ(seen.size(), 200u);
    EXPECT_EQ(QPR_GetUUID(nullptr), -1);
}

TEST(DebugOutput, FormatsOneLineAndCutsLongText) {
    testing::internal::CaptureStderr();
    QPR_OutputDebug("plorin !!! %s error, return %d %d", "QPR_Test", -1, 2);
    // The raw call adds no newline, while the formatting call above ends its text with one; the
    // expected string depends on both.
    QPR_OutputDebugString("raw text");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "plorin !!! QPR_Test error, return -1 2\nraw text");

    const std::string longText(6000, 'a');
    testing::internal::CaptureStderr();
    // Of the 6000 characters 5118 remain, and the newline is still added after the cut, giving
    // 5119 in all.
    QPR_OutputDebug("%s", longText.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(5118, 'a') + "\n");
}

TEST(SystemError, IsPerThreadAndLeftByFailures) {
    EXPECT_EQ(QPR_CloseSocket(-1, 0), -1);
    EXPECT_EQ(QPR_GetSystemLastError(), EBADF);
    // Starts at -1 so that the 0 expected below can only come from the other thread.
    int other = -1;
    std::thread([&] {
        errno = 0;
        other = QPR_GetSystemLastError();
    }).join();
    EXPECT_EQ(other, 0);
    EXPECT_EQ(QPR_GetSystemLastError(), EBADF);
}

TEST(Time, NowFollowsTheWallClockAndTicksTheMonotonicClock) {
    timespec before{}, after{};
    clock_gettime(CLOCK_REALTIME, &before);
    // The reading is taken between two readings of the system clock and must lie between them, so
    // the check needs no tolerance however slowly the test runs.
    const int64_t now = QPR_TimeNow();
    clock_gettime(CLOCK_REALTIME, &after);
    EXPECT_GE(now, int64_t{before.tv_sec} * 1000000 + before.tv_nsec / 1000);
    EXPECT_LE(now, int64_t{after.tv_sec} * 1000000 + after.tv_nsec / 1000);

    clock_gettime(CLOCK_MONOTONIC, &before);
    const uint32_t tick = QPR_GetTimeTick();
    clock_gettime(CLOCK_MONOTONIC, &after);
    // Cuts the milliseconds to 32 bits, as the tick is, so both wrap at the same point, after
    // about 49.7 days.
    const auto ms = [](const timespec& t) {
        return static_cast<uint32_t>(static_cast<uint64_t>(t.tv_sec) * 1000u +
                                     static_cast<uint64_t>(t.tv_nsec) / 1000000u);
    };
    // Comparing distances from the first reading keeps this right across a wrap: with before
    // 4294967290, tick 4 and after 6, it compares 10 with 12. A tick earlier than the first
    // reading would give a distance close to 2^32 and fail.
    EXPECT_LE(static_cast<uint32_t>(tick - ms(before)),
              static_cast<uint32_t>(ms(after) - ms(before)));

    const uint32_t t0 = QPR_GetTimeTick();
    QPR_Sleep(40);
    const uint32_t elapsed = QPR_GetTimeTick() - t0;
    EXPECT_GE(elapsed, 40u);
    EXPECT_LT(elapsed, 1000u);

    EXPECT_EQ(QPR_TimeFromAnsiTime(1), 1000000);
    EXPECT_EQ(QPR_TimeFromAnsiTime(-3), -3000000);
}

// Sets TZ for one test and restores it afterwards.
class TimeZone : public testing::Test {
protected:
    void SetUp() override {
        const char* tz = getenv("TZ");
        // Remembers whether TZ was set at all, since an unset TZ and an empty one are different
        // states to restore. The value is copied because later setenv calls may invalidate the
        // pointer.
        m_had = tz != nullptr;
        if (m_had) m_old = tz;
    }
    void TearDown() override {
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // tzset is needed after the change because localtime_r is not required to read TZ again by
    // itself.
    static void Use(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }

private:
    bool m_had = false;
    std::string m_old;
};

// Instants spread over 1901..2242, the epoch, and the New York
// daylight-saving changes of 2021 and 2038 to the second.
std::vector<int64_t> Instants() {
    std::vector<int64_t> v = {0,      1,       -1,       1500000,
                              999999, -999999, -1000000, 951782400000000 /* 2000-02-29 */};
    // Each change gives five instants, from two seconds before to two seconds after, all with a
    // fraction of 123456 microseconds.
    for (int64_t edge : {int64_t{1615705200}, int64_t{1636264800}, int64_t{2152162800}}) {
        for (int64_t d = -2; d <= 2; ++d) v.push_back((edge + d) * 1000000 + 123456);
    }
    std::mt19937_64 rng(2024);
    // Seconds up to 2^33 - 1 go past the 32-bit range, yet their microseconds, about 8.6e15, fit
    // easily in 64 bits.
    std::uniform_int_distribution<int64_t> sec(-2147483647LL, 8589934591LL);
    std::uniform_int_distribution<int64_t> usec(0, 999999);
    for (int i = 0; i < 5000; ++i) v.push_back(sec(rng) * 1000000 + usec(rng));
    return v;
}

void ExpectSame(const QPR_TIME_EXP& e, const tm& t, int64_t us, long gmtoff) {
    // Rounds down, where plain division would round toward zero, so the fraction is never
    // negative. For -1 the second is -1 and the fraction 999999; for -1000000 the second is -1 and
    // the fraction 0.
    const int64_t sec = us >= 0 || us % 1000000 == 0 ? us / 1000000 : us / 1000000 - 1;
    SCOPED_TRACE(testing::Message() << "time " << us);
    EXPECT_EQ(e.tm_usec, us - sec * 1000000);
    EXPECT_EQ(e.tm_sec, t.tm_sec);
    EXPECT_EQ(e.tm_min, t.tm_min);
    EXPECT_EQ(e.tm_hour, t.tm_hour);
    EXPECT_EQ(e.tm_mday, t.tm_mday);
    EXPECT_EQ(e.tm_mon, t.tm_mon);
    EXPECT_EQ(e.tm_year, t.tm_year);
    EXPECT_EQ(e.tm_wday, t.tm_wday);
    EXPECT_EQ(e.tm_yday, t.tm_yday);
    EXPECT_EQ(e.tm_isdst, t.tm_isdst);
    EXPECT_EQ(e.tm_gmtoff, gmtoff);
}

// Must round exactly as ExpectSame does, because glibc's reference fields are built from this
// second and the expected fraction from that one.
time_t Seconds(int64_t us) {
    return static_cast<time_t>(us >= 0 || us % 1000000 == 0 ? us / 1000000 : us / 1000000 - 1);
}

TEST_F(TimeZone, ExpansionMatchesGlibcInTwoZones) {
    for (const char* zone : {"UTC", "America/New_York"}) {
        SCOPED_TRACE(zone);
        Use(zone);
        for (int64_t us : Instants()) {
            const time_t s = Seconds(us);
            tm ref{};
            QPR_TIME_EXP e{};
            ASSERT_NE(localtime_r(&s, &ref), nullptr);
            ASSERT_EQ(QPR_ExpTimeFromTimeLocal(us, &e), 0);
            ExpectSame(e, ref, us, ref.tm_gmtoff);

            ASSERT_NE(gmtime_r(&s, &ref), nullptr);
            ASSERT_EQ(QPR_ExpTimeFromTimeGMT(us, &e), 0);
            ExpectSame(e, ref, us, 0);

            const int32_t offset = 28800;
            // glibc has no call for a fixed offset, so the reference is the UTC expansion of the
            // shifted instant: second 0 becomes 08:00 on 1 January 1970. The offset is whole
            // seconds, so the fraction is still taken from the unshifted time.
            const time_t shifted = s + offset;
            ASSERT_NE(gmtime_r(&shifted, &ref), nullptr);
            ASSERT_EQ(QPR_ExpTimeFromTime(us, offset, &e), 0);
            ExpectSame(e, ref, us, offset);
            // Stops at the first instant that differs; otherwise one fault could be reported for
            // thousands of instants in each zone.
            if (HasFailure()) return;
        }
    }
}

// Fixed instants with their local fields written out: the epoch and the
// second before it, a leap day, and both sides of New York's 2021
// daylight-saving changes and of 2^31 seconds.
TEST_F(TimeZone, LocalExpansionAtFixedInstants) {
    // Fields count as in struct tm: years from 1900, months and days of the year from 0, weekdays
    // from Sunday as 0. So 121, 2, 14 is 14 March 2021.
    struct Case {
        const char* zone;
        int64_t seconds;
        int32_t year, mon, mday, hour, min, sec, wday, yday, isdst, gmtoff;
    };
    // In New York 01:59:59 is followed by 03:00:00 in March and by 01:00:00 in November, so the
    // November hour occurs twice and only isdst and gmtoff tell the two apart.
    const Case cases[] = {
        {"UTC", 0, 70, 0, 1, 0, 0, 0, 4, 0, 0, 0},
        {"UTC", -1, 69, 11, 31, 23, 59, 59, 3, 364, 0, 0},
        {"UTC", 951782400, 100, 1, 29, 0, 0, 0, 2, 59, 0, 0},
        {"UTC", 1615705199, 121, 2, 14, 6, 59, 59, 0, 72, 0, 0},
        {"UTC", 1615705200, 121, 2, 14, 7, 0, 0, 0, 72, 0, 0},
        {"UTC", 1636264799, 121, 10, 7, 5, 59, 59, 0, 310, 0, 0},
        {"UTC", 1636264800, 121, 10, 7, 6, 0, 0, 0, 310, 0, 0},
        {"UTC", 2147483648, 138, 0, 19, 3, 14, 8, 2, 18, 0, 0},
        {"America/New_York", 0, 69, 11, 31, 19, 0, 0, 3, 364, 0, -18000},
        {"America/New_York", -1, 69, 11, 31, 18, 59, 59, 3, 364, 0, -18000},
        {"America/New_York", 951782400, 100, 1, 28, 19, 0, 0, 1, 58, 0, -18000},
        {"America/New_York", 1615705199, 121, 2, 14, 1, 59, 59, 0, 72, 0, -18000},
        {"America/New_York", 1615705200, 121, 2, 14, 3, 0, 0, 0, 72, 1, -14400},
        {"America/New_York", 1636264799, 121, 10, 7, 1, 59, 59, 0, 310, 1, -14400},
        {"America/New_York", 1636264800, 121, 10, 7, 1, 0, 0, 0, 310, 0, -18000},
        {"America/New_York", 2147483648, 138, 0, 18, 22, 14, 8, 1, 17, 0, -18000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.zone << " " << c.seconds);
        Use(c.zone);
        QPR_TIME_EXP e{};
        // The added quarter second also tests rounding before the epoch: second -1 becomes -750000
        // microseconds, which must still expand to 23:59:59 UTC with a fraction of 250000.
        ASSERT_EQ(QPR_ExpTimeFromTimeLocal(QPR_TimeFromAnsiTime(c.seconds) + 250000, &e), 0);
        EXPECT_EQ(e.tm_usec, 250000);
        EXPECT_EQ(e.tm_year, c.year);
        EXPECT_EQ(e.tm_mon, c.mon);
        EXPECT_EQ(e.tm_mday, c.mday);
        EXPECT_EQ(e.tm_hour, c.hour);
        EXPECT_EQ(e.tm_min, c.min);
        EXPECT_EQ(e.tm_sec, c.sec);
        EXPECT_EQ(e.tm_wday, c.wday);
        EXPECT_EQ(e.tm_yday, c.yday);
        EXPECT_EQ(e.tm_isdst, c.isdst);
        EXPECT_EQ(e.tm_gmtoff, c.gmtoff);
    }
}

TEST_F(TimeZone, NewYorkOffsetFollowsTheInstant) {
    Use("America/New_York");
    // Both instants are expanded under one zone setting, so the differing offsets, -5 and -4
    // hours, must come from the instant and not from the date of the run.
    QPR_TIME_EXP winter{}, summer{};
    ASSERT_EQ(QPR_ExpTimeFromTimeLocal(QPR_TimeFromAnsiTime(1610000000), &winter),
              0);  // January 2021
    ASSERT_EQ(QPR_ExpTimeFromTimeLocal(QPR_TimeFromAnsiTime(1625000000), &summer), 0);  // June 2021
    EXPECT_EQ(winter.tm_gmtoff, -18000);
    EXPECT_EQ(winter.tm_isdst, 0);
    EXPECT_EQ(summer.tm_gmtoff, -14400);
    EXPECT_EQ(summer.tm_isdst, 1);
}

TEST(Time, EpochAndNullRecords) {
    QPR_TIME_EXP e{};
    ASSERT_EQ(QPR_ExpTimeFromTimeGMT(0, &e), 0);
    EXPECT_EQ(e.tm_year, 70);
    EXPECT_EQ(e.tm_mon, 0);
    EXPECT_EQ(e.tm_mday, 1);
    EXPECT_EQ(e.tm_hour, 0);
    // The epoch was a Thursday, which is 4 when Sunday is 0.
    EXPECT_EQ(e.tm_wday, 4);
    EXPECT_EQ(e.tm_gmtoff, 0);
    ASSERT_EQ(QPR_ExpTimeFromTimeGMT(1500000, &e), 0);
    EXPECT_EQ(e.tm_sec, 1);
    EXPECT_EQ(e.tm_usec, 500000);
    EXPECT_EQ(QPR_ExpTimeFromTimeGMT(0, nullptr), -1);
    EXPECT_EQ(QPR_ExpTimeFromTimeLocal(0, nullptr), -1);
    EXPECT_EQ(QPR_ExpTimeFromTime(0, 3600, nullptr), -1);
}

}  // namespace
