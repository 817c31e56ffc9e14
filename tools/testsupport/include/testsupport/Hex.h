// Bytes as lower-case hex text and back, for tests that compare wire
// layouts with the hex a table or a peer gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvo::testsupport {

inline std::string ToHex(const uint8_t* p, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    s.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// Pairs of hex digits; a trailing odd digit is ignored.
inline std::vector<uint8_t> FromHex(const std::string& h) {
    std::vector<uint8_t> b;
    b.reserve(h.size() / 2);
    for (size_t i = 0; i + 1 < h.size(); i += 2) {
        b.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
    }
    return b;
}

}  // namespace orvo::testsupport
