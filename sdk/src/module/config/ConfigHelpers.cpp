// Address, time and coordinate helpers of the configuration conversions.
#include "module/config/ConfigHelpers.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include <qpr/qpr.h>

namespace netsdk::config {

// Moves single values between packed wire bytes and the caller's text, time or float. Where a
// routine takes a direction, any value other than kCallerToDevice means device to caller.
// ipv4_6Convert handles a whole address through ipv6Convert and ipv4Convert, which in turn choose
// a formatter or a parser. Each routine tests its pointers first, and none keeps state of its own
// between calls.
void g_Ipv4toStr(uint32_t address, char* text) noexcept {
    if (text == nullptr) {
        return;
    }
    std::memset(text, 0, kIpv4TextLen);
    std::snprintf(text, kIpv4TextLen, "%u.%u.%u.%u", (address >> 24) & 0xFFu,
                  (address >> 16) & 0xFFu, (address >> 8) & 0xFFu, address & 0xFFu);
}

uint32_t g_StrtoIpv4(const char* text) noexcept {
    if (text == nullptr) {
        return 0;
    }
    int n[4] = {};
    if (std::sscanf(text, "%d.%d.%d.%d", &n[0], &n[1], &n[2], &n[3]) != 4) {
        return 0;
    }
    uint8_t octets[4];
    for (int i = 0; i < 4; ++i) {
        // The cast to unsigned turns a negative number into a huge one, so a single comparison
        // rejects both -1 and 256.
        if (static_cast<unsigned>(n[i]) > 255u) {
            return 0;
        }
        octets[i] = static_cast<uint8_t>(n[i]);
    }
    return LoadHost32(octets);
}

uint32_t StrtoIpv4Field(const char* field, size_t width) noexcept {
    if (field == nullptr) {
        return 0;
    }
    // The buffer is zeroed and one byte longer than the most that is copied, so the parser finds
    // an end even when the field is full.
    char text[kIpv6TextLen + 1] = {};
    std::memcpy(text, field, width < kIpv6TextLen ? width : kIpv6TextLen);
    return g_StrtoIpv4(text);
}

int g_Ipv6toStr(const uint8_t* address16, char* text) noexcept {
    if (address16 == nullptr || text == nullptr) {
        return -1;
    }
    QPR_ADDR_T addr;
    if (QPR_MakeAddr6ByInt(address16, 0, &addr) != 0) {
        return -1;
    }
    const char* s = QPR_GetAddrString(&addr);
    if (s == nullptr) {
        return -1;
    }
    std::strncpy(text, s, kIpv6TextLen);
    return 0;
}

int g_StrtoIpv6(const char* text, uint8_t* address16) noexcept {
    if (address16 == nullptr) {
        return -1;
    }
    // Cleared before the text is looked at, so a null or unparsable text leaves zeros and not an
    // earlier address.
    std::memset(address16, 0, 16);
    if (text == nullptr) {
        return -1;
    }
    char field[kIpv6TextLen + 1] = {};
    std::memcpy(field, text, strnlen(text, kIpv6TextLen));
    QPR_ADDR_T addr;
    if (field[0] == '\0' || QPR_MakeAddrByString(QPR_AF_INET6, field, 0, &addr) != 0) {
        return -1;
    }
    return QPR_GetAddr6Int(&addr, address16) == 0 ? 0 : -1;
}

void ipv4Convert(void* wire, char* text, int direction, int reversed) noexcept {
    if (wire == nullptr || text == nullptr) {
        return;
    }
    if (direction != kCallerToDevice) {
        const uint32_t word = LoadHost32(wire);
        g_Ipv4toStr(reversed != 0 ? word : QPR_Ntohl(word), text);
    } else {
        const uint32_t value = StrtoIpv4Field(text, kIpv4TextLen);
        StoreHost32(wire, reversed != 0 ? QPR_Htonl(value) : value);
    }
}

void ipv6Convert(void* wire16, char* text, int direction) noexcept {
    if (wire16 == nullptr || text == nullptr) {
        return;
    }
    if (direction != kCallerToDevice) {
        (void)g_Ipv6toStr(static_cast<const uint8_t*>(wire16), text);
    } else {
        (void)g_StrtoIpv6(text, static_cast<uint8_t*>(wire16));
    }
}

void ipv4_6Convert(U_IN_ADDR* wire, __IPADDR* caller, int direction, int reversed) noexcept {
    if (wire == nullptr || caller == nullptr) {
        return;
    }
    ipv6Convert(wire->byIPv6, reinterpret_cast<char*>(caller->byIPv6), direction);
    ipv4Convert(wire->byIPv4, caller->sIpV4, direction, reversed);
}

int ConvertTimeStru(INTER_TIME* wire, __fTIME* caller, int direction) noexcept {
    if (wire == nullptr || caller == nullptr) {
        return 0;
    }
    uint32_t* fields[6] = {&caller->dwYear, &caller->dwMonth,  &caller->dwDay,
                           &caller->dwHour, &caller->dwMinute, &caller->dwSecond};
    for (int i = 0; i < 6; ++i) {
        if (direction != kCallerToDevice) {
            *fields[i] = GetBE32(wire->byField[i]);
        } else {
            PutBE32(wire->byField[i], *fields[i]);
        }
    }
    return 0;
}

int TimeConvert(void* wireSeconds, __fTIME* caller, int direction, int utc) noexcept {
    if (wireSeconds == nullptr || caller == nullptr) {
        return -1;
    }
    if (direction == kCallerToDevice) {
        struct tm t {};
        // struct tm counts years from 1900 and months from 0, so March 2024 becomes 124 and 2.
        t.tm_year = static_cast<int>(caller->dwYear) - 1900;
        t.tm_mon = static_cast<int>(caller->dwMonth) - 1;
        t.tm_mday = static_cast<int>(caller->dwDay);
        t.tm_hour = static_cast<int>(caller->dwHour);
        t.tm_min = static_cast<int>(caller->dwMinute);
        t.tm_sec = static_cast<int>(caller->dwSecond);
        t.tm_isdst = -1;  // the zone's rule decides
        const time_t seconds = mktime(&t);
        PutBE32(wireSeconds, static_cast<uint32_t>(seconds));
        return 0;
    }
    const uint32_t seconds = GetBE32(wireSeconds);
    // The wire word changes even though this direction reads it, and before the test for 0. A
    // second call on the same bytes would swap them again, so convert each word once.
    StoreHost32(wireSeconds, seconds);
    if (seconds == 0) {
        return -1;
    }
    QPR_TIME_EXP e{};
    const int64_t t = QPR_TimeFromAnsiTime(static_cast<int64_t>(seconds));
    const int32_t r = utc != 0 ? QPR_ExpTimeFromTimeGMT(t, &e) : QPR_ExpTimeFromTimeLocal(t, &e);
    if (r != 0) {
        return -1;
    }
    caller->dwYear = static_cast<uint32_t>(e.tm_year + 1900);
    caller->dwMonth = static_cast<uint32_t>(e.tm_mon + 1);
    caller->dwDay = static_cast<uint32_t>(e.tm_mday);
    caller->dwHour = static_cast<uint32_t>(e.tm_hour);
    caller->dwMinute = static_cast<uint32_t>(e.tm_min);
    caller->dwSecond = static_cast<uint32_t>(e.tm_sec);
    return 0;
}

void FloatToWordConvert(void* wire, float value) noexcept {
    if (wire == nullptr) {
        return;
    }
    constexpr float kMax = 65.535f;
    // NaN compares false with everything, so it needs a test of its own before the integer
    // conversions below, which are undefined for it.
    if (std::isnan(value) || value < 0.0f) {
        value = 0.0f;
    } else if (value > kMax) {
        value = kMax;
    }
    const float thousandths = value * 1000;
    const auto a = static_cast<uint32_t>(thousandths);
    const auto b = static_cast<uint32_t>(value * 10000);
    // The fourth decimal decides the rounding: 0.12367 gives a = 123 and b = 1236, and 1236 - 1230
    // = 6 is above 4, so the word is 124. Testing b >= 10 * a first keeps the unsigned subtraction
    // from wrapping.
    uint32_t word = b >= 10 * a && b - 10 * a > 4 ? a + 1 : a;
    // Rounding up at the top of the range must not reach 65536, which the u16 cast would turn into
    // 0.
    if (word > 0xFFFFu) {
        word = 0xFFFFu;
    }
    PutBE16(wire, static_cast<uint16_t>(word));
}

}  // namespace netsdk::config
