/*
 * Converts between seconds since 1970 and calendar fields in the local time zone, and formats
 * dates by a small pattern. Both conversions share one mutex around reloading the time zone and
 * using it; formatDate gets its fields through localComponents.
 */
#include <orvo/base/Date.h>

#include <cmath>
#include <ctime>
#include <mutex>

namespace orvo::base {

namespace {
std::mutex& tzMutex() {
    static std::mutex m;
    return m;
}
}  // namespace

std::optional<Date> calendar::localDate(const DateComponents& f) {
    std::tm tm{};
    // tm counts years from 1900 and months from zero: December 2026 is 126 and 11.
    tm.tm_year = f.year - 1900;
    tm.tm_mon = f.month - 1;
    tm.tm_mday = f.day;
    tm.tm_hour = f.hour;
    tm.tm_min = f.minute;
    tm.tm_sec = f.second;
    // A negative value lets mktime work out whether daylight saving time applies. mktime also
    // carries fields that are out of range, so 30 February becomes a day in March.
    tm.tm_isdst = -1;
    std::time_t t;
    {
        std::lock_guard lock(tzMutex());
        tzset();  // a changed TZ counts from the next call on
        t = std::mktime(&tm);
    }
    if (t == static_cast<std::time_t>(-1) &&
        !(tm.tm_year == 69 && tm.tm_mon == 11 && tm.tm_mday == 31))
        return std::nullopt;
    return Date{static_cast<double>(t)};
}

DateComponents calendar::localComponents(const Date& date) {
    // Rounding down matters before 1970: -0.5 must give second -1, where a plain cast would give
    // 0.
    std::time_t t = static_cast<std::time_t>(std::floor(date.secondsSince1970));
    std::tm tm{};
    {
        std::lock_guard lock(tzMutex());
        tzset();
        localtime_r(&t, &tm);
    }
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

String formatDate(const Date& date, const char* pattern) {
    DateComponents c = calendar::localComponents(date);
    // A null pattern gives an empty string.
    std::string p = pattern ? pattern : "";
    std::string out;
    char buf[16];
    for (std::size_t i = 0; i < p.size();) {
        // Case counts, as MM is the month and mm the minute. There is no quoting, so "ss" inside a
        // word is replaced too.
        auto is = [&](const char* token) {
            return p.compare(i, std::char_traits<char>::length(token), token) == 0;
        };
        if (is("yyyy")) {
            std::snprintf(buf, sizeof buf, "%04d", c.year);
            i += 4;
        } else if (is("MM")) {
            std::snprintf(buf, sizeof buf, "%02d", c.month);
            i += 2;
        } else if (is("dd")) {
            std::snprintf(buf, sizeof buf, "%02d", c.day);
            i += 2;
        } else if (is("HH")) {
            std::snprintf(buf, sizeof buf, "%02d", c.hour);
            i += 2;
        } else if (is("mm")) {
            std::snprintf(buf, sizeof buf, "%02d", c.minute);
            i += 2;
        } else if (is("ss")) {
            std::snprintf(buf, sizeof buf, "%02d", c.second);
            i += 2;
        } else {
            // Other bytes are copied one at a time, which leaves multi-byte UTF-8 characters
            // intact.
            buf[0] = p[i++];
            buf[1] = 0;
        }
        out += buf;
    }
    return String::fromUTF8(out);
}

}  // namespace orvo::base
