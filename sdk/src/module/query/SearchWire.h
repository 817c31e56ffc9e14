// Small wire helpers of the search sessions.
#ifndef NET_SDK_SEARCHWIRE_H
#define NET_SDK_SEARCHWIRE_H

#include <cstdint>
#include <cstring>

#include "module/config/ConfigHelpers.h"

namespace netsdk::search_wire {

using config::StoreHost16;
using config::StoreHost32;

// A caller time as six u32 in network order.
inline void PutTime(uint8_t* wire, __fTIME t) {
    config::ConvertTimeStru(reinterpret_cast<INTER_TIME*>(wire), &t, config::kCallerToDevice);
}

// Six u32 in network order into a caller time.
inline void GetTime(const uint8_t* wire, __fTIME* t) {
    INTER_TIME w;
    std::memcpy(&w, wire, sizeof w);
    config::ConvertTimeStru(&w, t, config::kDeviceToCaller);
}

// Seconds since 1970 (u32, network order) expanded as UTC; 0 leaves the
// time as it is.
inline void GetUtc(const uint8_t* wire, __fTIME* t) {
    uint8_t seconds[4];
    std::memcpy(seconds, wire, sizeof seconds);
    (void)config::TimeConvert(seconds, t, config::kDeviceToCaller, 1);
}

// A text field of width bytes up to its first zero byte (all of it when it
// has none) into out, which holds at least width bytes and was cleared.
inline void GetText(const uint8_t* wire, size_t width, char* out) {
    std::memcpy(out, wire, strnlen(reinterpret_cast<const char*>(wire), width));
}

// flags caller bytes as bits: flag i in bit i % 8 of byte i / 8 (a
// non-zero byte sets its bit alone).
inline void PutFlags(uint8_t* wire, const uint8_t* flags, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        if (flags[i] != 0) {
            wire[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
        }
    }
}

// count bits into one byte each (0 or 1).
inline void GetFlags(const uint8_t* wire, uint8_t* flags, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        flags[i] = (wire[i / 8] >> (i % 8)) & 1u;
    }
}

// The row of a command table for a device command; null when none.
template <typename Row, size_t N>
const Row* FindRow(const Row (&rows)[N], uint32_t command) {
    for (const Row& r : rows) {
        if (r.command == command) {
            return &r;
        }
    }
    return nullptr;
}

template <typename T>
T Load(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace netsdk::search_wire

#endif
