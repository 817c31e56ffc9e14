// The bit reader: most significant bit first, a 32-bit window at the byte
// pointer shifted by the bit offset. Bytes beyond the slice read as zero.
#pragma once

#include <cstdint>

#include "context.h"

namespace xz264 {

inline uint32_t show_bits32(const BitReader* bs) {
    const uint8_t* p = bs->cur;
    uint32_t w;
    if (p + 4 <= bs->end) {
        w = static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
            static_cast<uint32_t>(p[2]) << 8 | p[3];
    } else {
        w = 0;
        for (int i = 0; i < 4; ++i) {
            w = (w << 8) | (p + i < bs->end ? p[i] : 0u);
        }
    }
    return w << bs->bit;
}

inline void skip_n_bits(BitReader* bs, int n) {
    const int b = bs->bit + n;
    bs->cur += b >> 3;
    bs->bit = b & 7;
}

// The next n bits (1 to 25).
inline uint32_t read_n_bits(BitReader* bs, int n) {
    const uint32_t v = show_bits32(bs) >> (32 - n);
    skip_n_bits(bs, n);
    return v;
}

}  // namespace xz264
