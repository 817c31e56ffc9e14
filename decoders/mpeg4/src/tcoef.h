// The transform coefficient codes shared by intra and inter blocks: a
// prefix lookup built from a (last, run, level) code table, and the reader
// of one code with the three escape forms (ISO/IEC 14496-2 clause 6.3.8).
#pragma once

#include <array>
#include <cstdint>

#include "bitstream.h"

namespace mp4dec {

struct TcoefCode {
    uint16_t code;
    uint8_t len;
};

// The codes of levels 1, 2, ... of one (last, run), without the sign bit.
template <int N>
struct TcoefRun {
    uint8_t last;
    uint8_t run;
    uint8_t count;
    TcoefCode codes[N];
};

// One entry per 12-bit prefix: code length (0: no code), last, run, level.
struct TcoefEntry {
    uint8_t len;
    uint8_t last;
    uint8_t run;
    uint8_t level;
};
using TcoefLookup = std::array<TcoefEntry, 4096>;

constexpr uint32_t kTcoefEscape = 0x3;  // 0000011
constexpr uint32_t kTcoefEscapeLen = 7;

template <int N, size_t M>
constexpr TcoefLookup BuildTcoefLookup(const TcoefRun<N> (&table)[M]) {
    TcoefLookup t{};
    for (const TcoefRun<N>& rc : table) {
        for (uint32_t i = 0; i < rc.count; ++i) {
            const TcoefCode c = rc.codes[i];
            const uint32_t first = static_cast<uint32_t>(c.code) << (12 - c.len);
            for (uint32_t k = 0; k < (1u << (12 - c.len)); ++k) {
                if (t[first + k].len != 0 || (first + k) >> 5 == kTcoefEscape) {
                    throw "the code table is not prefix-free";
                }
                t[first + k] = TcoefEntry{c.len, rc.last, rc.run, static_cast<uint8_t>(i + 1)};
            }
        }
    }
    return t;
}

// LMAX and RMAX of a table (the escape offsets of forms 1 and 2).
using TcoefMaxFn = int (*)(uint32_t last, uint32_t value);

// Reads one code, escapes included: last, run, signed level. An invalid
// pattern reads as last 1, run 0, level 0.
void MP4DEC_read_tcoef(Bitstream* bs, const TcoefLookup& lookup, TcoefMaxFn lmax, TcoefMaxFn rmax,
                       uint32_t* last, uint32_t* run, int* level);

}  // namespace mp4dec
