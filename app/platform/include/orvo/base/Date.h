// Instants, the Gregorian calendar in the local time zone (TZ is honoured on
// every call) and the date text format "yyyy-MM-dd HH:mm:ss".
#pragma once

#include <optional>

#include <orvo/base/String.h>

namespace orvo::base {

// An instant as seconds since 1970-01-01 00:00:00 UTC.
struct Date {
    double secondsSince1970 = 0;

    // The current instant of the platform clock (the virtual one in tests).
    static Date now();
    Date adding(double seconds) const { return {secondsSince1970 + seconds}; }
    double secondsSince(const Date& earlier) const {
        return secondsSince1970 - earlier.secondsSince1970;
    }
    friend auto operator<=>(const Date&, const Date&) = default;
};

struct DateComponents {
    int year = 0;
    int month = 0;  // 1 to 12
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    friend bool operator==(const DateComponents&, const DateComponents&) = default;
};

namespace calendar {
// The instant with these Gregorian fields in the local time zone; fields out
// of range roll over into the next larger one. nullopt when the system
// cannot represent it.
std::optional<Date> localDate(const DateComponents& fields);
// The Gregorian fields of an instant in the local time zone (the fraction
// of a second dropped).
DateComponents localComponents(const Date& date);
}  // namespace calendar

// Formats a date in the local time zone. The pattern letters yyyy, MM, dd,
// HH, mm and ss stand for the fields; every other character is copied.
String formatDate(const Date& date, const char* pattern = "yyyy-MM-dd HH:mm:ss");

}  // namespace orvo::base
