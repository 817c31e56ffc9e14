// The transform coefficient codes shared by intra and inter blocks: a
// prefix lookup built from a (last, run, level) code table, and the reader
// of one code with the three escape forms (ISO/IEC 14496-2 clause 6.3.8).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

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

// Where the codes of a block are read: the reader itself, bounded by its
// unit (BitsOfUnit), or a 64-bit cache of the next bits refilled four bytes
// at a time (CachedBits), for a block with room in its unit (BitstreamRoom:
// 240 bytes, 64 codes of at most 30 bits, and the cache's 8 bytes ahead).
// Window() gives at least 32 bits from the position, most significant first.
struct BitsOfUnit {
    Bitstream* bs;

    uint64_t Window() const { return BitstreamPeek64(*bs); }
    void Skip(uint32_t n) { BitstreamSkip(bs, n); }
    void Finish() {}
};

struct CachedBits {
    Bitstream* bs;
    const uint8_t* next = nullptr;  // the first byte not in the cache
    uint64_t cache = 0;             // the next bits, most significant first
    uint32_t valid = 0;             // bits of the cache taken from the unit

    explicit CachedBits(Bitstream* reader) : bs(reader) {
        // The 8 bytes at the position, less the bits already read of the first.
        const uint8_t* p = reader->unit_start + reader->byte_pos;
        cache = Load64(p) << reader->bit_pos;
        valid = 64 - reader->bit_pos;
        next = p + 8;
    }
    static uint64_t Load64(const uint8_t* p) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        return __builtin_bswap64(w);
    }
    uint64_t Window() {
        if (valid < 32) {
            uint32_t w;
            std::memcpy(&w, next, 4);
            cache |= static_cast<uint64_t>(__builtin_bswap32(w)) << (32 - valid);
            next += 4;
            valid += 32;
        }
        return cache;
    }
    void Skip(uint32_t n) {
        cache <<= n;
        valid -= n;
    }
    // The reader at the position reached.
    void Finish() {
        const uint32_t consumed = static_cast<uint32_t>(next - bs->unit_start) * 8 - valid;
        bs->byte_pos = consumed >> 3;
        bs->bit_pos = consumed & 7;
    }
};

// Reads one code, escapes included: last, run, signed level; advances past
// it. An invalid pattern reads as last 1, run 0, level 0 and takes 12 bits.
// `lmax` and `rmax` are the table's escape offsets (LMAX by last and run,
// RMAX by last and level).
template <typename Bits, typename Lmax, typename Rmax>
inline __attribute__((always_inline)) void MP4DEC_read_tcoef(Bits& in, const TcoefLookup& lookup,
                                                             Lmax lmax, Rmax rmax, uint32_t* last,
                                                             uint32_t* run, int* level) {
    const uint64_t w = in.Window();
    // A plain code with its sign bit, `at` bits into the window.
    auto plain = [&](uint32_t at) {
        const uint32_t bits = static_cast<uint32_t>((w << at) >> 51);  // 13 bits
        const TcoefEntry e = lookup[bits >> 1];
        if (e.len == 0) {
            *last = 1;
            *run = 0;
            *level = 0;
            return at + 12;
        }
        const uint32_t sign = (bits >> (12 - e.len)) & 1;
        *last = e.last;
        *run = e.run;
        *level = sign != 0 ? -static_cast<int>(e.level) : static_cast<int>(e.level);
        return at + e.len + 1;
    };
    uint32_t used;
    if ((w >> (64 - kTcoefEscapeLen)) != kTcoefEscape) {
        used = plain(0);
    } else if (((w >> 56) & 1) == 0) {  // form 1: level offset
        used = plain(kTcoefEscapeLen + 1);
        const int add = lmax(*last, *run);
        *level = *level < 0 ? *level - add : *level + add;
    } else if (((w >> 55) & 1) == 0) {  // form 2: run offset
        used = plain(kTcoefEscapeLen + 2);
        *run += static_cast<uint32_t>(
            rmax(*last, static_cast<uint32_t>(*level < 0 ? -*level : *level)) + 1);
    } else {  // form 3: last (1), run (6), marker, level (12), marker
        const uint32_t f = static_cast<uint32_t>(w >> (64 - 30)) & 0x1FFFFF;
        *last = f >> 20;
        *run = (f >> 14) & 63;
        const uint32_t v = (f >> 1) & 0xFFF;
        *level = (v & 0x800) != 0 ? static_cast<int>(v) - 4096 : static_cast<int>(v);
        used = 30;
    }
    in.Skip(used);
}

}  // namespace mp4dec
