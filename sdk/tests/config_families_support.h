// Shared helpers of the configuration family suites: caller and wire
// records of a given size, host and big-endian fields, texts.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "module/config/ConfigHelpers.h"
#include <encrypt/sdk_encrypt.h>

namespace families_test {

using namespace netsdk;
using namespace netsdk::config;
using Buf = std::vector<uint8_t>;

inline constexpr uint32_t kXor = 0x1B2C3D4Eu;

inline void InstallSecrets() {
    orvo::encrypt::CredentialSecrets s;
    s.simple_xor = kXor;
    s.magic_multiplier = 1;
    orvo::encrypt::SetCredentialSecrets(s);
}

// A caller record of n bytes with its dwSize.
inline Buf Caller(uint32_t n, uint32_t size) {
    Buf c(n, 0);
    StoreHost32(c.data(), size);
    return c;
}
inline Buf Caller(uint32_t n) {
    return Caller(n, n);
}
// A wire record of n bytes with its length word.
inline Buf Wire(uint32_t n) {
    Buf w(n, 0);
    PutBE32(w.data(), n);
    return w;
}
inline uint16_t H16(const Buf& b, size_t off) {
    return LoadHost16(&b[off]);
}
inline uint32_t H32(const Buf& b, size_t off) {
    return LoadHost32(&b[off]);
}
inline Buf Slice(const Buf& b, size_t off, size_t n) {
    return Buf(b.begin() + static_cast<long>(off), b.begin() + static_cast<long>(off + n));
}
inline void Text(Buf& b, size_t off, const char* s) {
    std::memcpy(&b[off], s, std::strlen(s));
}
inline std::string TextAt(const Buf& b, size_t off, size_t max) {
    return std::string(reinterpret_cast<const char*>(&b[off]),
                       strnlen(reinterpret_cast<const char*>(&b[off]), max));
}

}  // namespace families_test
