// Helpers shared by the configuration conversions and by the modules that
// read device records (search, playback, alarms): byte-order access to
// packed wire bytes, IPv4 and IPv6 addresses between their binary wire form
// and the caller's text, times between the wire and __fTIME, and the
// thousandths encoding of normalised coordinates.
//
// Wire pointers are plain byte pointers: wire records are packed, so a
// field may sit at any offset and is read and written with memcpy.
#ifndef NET_SDK_CONFIG_HELPERS_H
#define NET_SDK_CONFIG_HELPERS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <netsdk/NetSdkConfig.h>
#include "base/globalcontrol/GlobalCtrl.h"
#include "base/protocol/ByteOrder.h"

namespace netsdk {

// Wire address (24 bytes): u32 IPv4 (order stated per record), 16 IPv6 bytes,
// 4 reserved bytes.
struct U_IN_ADDR {
    uint8_t byIPv4[4];
    uint8_t byIPv6[16];
    uint8_t byRes[4];
};
static_assert(sizeof(U_IN_ADDR) == 24);

// Caller address (144 bytes): IPv4 text, IPv6 text.
using __IPADDR = NET_DVR_IPADDR;
static_assert(sizeof(__IPADDR) == 144);

// Wire time (24 bytes): year, month, day, hour, minute, second, each a u32
// in network order.
struct INTER_TIME {
    uint8_t byField[6][4];
};
static_assert(sizeof(INTER_TIME) == 24);

}  // namespace netsdk

namespace netsdk::config {

// Direction flag of every conversion.
constexpr int kDeviceToCaller = 1;
constexpr int kCallerToDevice = 0;

constexpr size_t kIpv4TextLen = 16;
constexpr size_t kIpv6TextLen = 128;

inline uint32_t LoadHost32(const void* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void StoreHost32(void* p, uint32_t v) {
    std::memcpy(p, &v, 4);
}
inline uint16_t LoadHost16(const void* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline void StoreHost16(void* p, uint16_t v) {
    std::memcpy(p, &v, 2);
}
// Clears 16 bytes of text and writes "%u.%u.%u.%u", bits 24-31 first.
void g_Ipv4toStr(uint32_t address, char* text) noexcept;
// Parses "%d.%d.%d.%d"; 0 when fewer than four numbers are read or one is
// outside 0..255; otherwise the octets in text order in memory (the first
// octet in the least significant byte of the host value).
[[nodiscard]] uint32_t g_StrtoIpv4(const char* text) noexcept;
// The same for a text field of width bytes that need not hold a zero byte:
// the parse never reads past the field.
[[nodiscard]] uint32_t StrtoIpv4Field(const char* field, size_t width) noexcept;
// The runtime's text of an IPv6 address, at most 128 bytes copied into
// text; text is left as it was when the runtime gives none (-1).
[[nodiscard]] int g_Ipv6toStr(const uint8_t* address16, char* text) noexcept;
// The 16 bytes of an IPv6 text (read within its 128-byte field); a text
// that does not parse stores 16 zero bytes and gives -1.
[[nodiscard]] int g_StrtoIpv6(const char* text, uint8_t* address16) noexcept;

// IPv4 between a 4-byte wire address and its 16-byte text. reversed 1: the
// wire holds the first octet in its last byte; 0: network order. A text
// that does not parse stores 0.
void ipv4Convert(void* wire, char* text, int direction, int reversed) noexcept;
// IPv6 between 16 wire bytes and the 128-byte text.
void ipv6Convert(void* wire16, char* text, int direction) noexcept;
// A whole address: IPv6 first, then IPv4 in the given order.
void ipv4_6Convert(U_IN_ADDR* wire, __IPADDR* caller, int direction, int reversed) noexcept;

// Swaps the six fields in the direction given; always 0.
int ConvertTimeStru(INTER_TIME* wire, __fTIME* caller, int direction) noexcept;
// Seconds since 1970 (u32, network order on the wire) and __fTIME.
// Caller to device: the time is read as local time (the zone's own rule
// decides on daylight saving) and stored in network order. Device to
// caller: the word is read in network order and written back in host
// order; 0 gives -1 with the caller record untouched; otherwise the time
// is expanded as UTC (utc non-zero) or local time. Null pointers give -1.
[[nodiscard]] int TimeConvert(void* wireSeconds, __fTIME* caller, int direction, int utc) noexcept;
// round(value x 1000) as a u16 in network order (a normalised coordinate
// in thousandths). NaN counts as 0; the value is kept within 0 to 65.535.
void FloatToWordConvert(void* wire, float value) noexcept;

}  // namespace netsdk::config

#endif
