// CABAC arithmetic decoding engine (ITU-T H.264 clauses 9.3.1.1, 9.3.1.2 and
// 9.3.3.2). codIRange keeps its 9-bit form; codIOffset is held scaled by
// 2^32 in a 64-bit value whose lower bits carry the next bits of the code,
// refilled 16 at a time, so a renormalisation is two shifts and a count.
// Each context is one byte, pStateIdx << 1 | valMPS, and one lookup gives
// rangeTabLPS and one the next state for either outcome. The slice's bit
// reader is brought to the next unread bit of the arithmetic code by every
// terminate bin (the end of a macroblock and the bin before I_PCM samples),
// so the I_PCM reader and the slice loop's overrun check see the position
// the bins read so far leave.
#pragma once

#include <cstdint>

#include "bitstream.h"
#include "context.h"

namespace avcdec {

using Cabac = Context::Cabac;

// Number of context variables (no 4:4:4 extension).
constexpr int kCabacContexts = 460;

// Table 9-44 (rangeTabLPS by pStateIdx and qCodIRangeIdx), Table 9-45
// (transIdxLPS; transIdxMPS is pStateIdx + 1 up to 62).
extern const uint8_t AVC_CABAD_RANGE_LPS[64][4];
extern const uint8_t AVC_CABAD_TRANSITION_LPS[64];
// (m, n) of every context: I slices, then P and B slices by cabac_init_idc.
extern const int8_t CABAD_CTX_INIT_I[kCabacContexts][2];
extern const int8_t CABAD_CTX_INIT_PB[3][kCabacContexts][2];

// A context byte and its parts.
constexpr uint8_t CabacState(int state_idx, int mps) {
    return static_cast<uint8_t>(state_idx << 1 | mps);
}
constexpr int CabacStateIdx(uint8_t s) {
    return s >> 1;
}
constexpr int CabacMps(uint8_t s) {
    return s & 1;
}

namespace detail {

// rangeTabLPS by qCodIRangeIdx and context byte.
struct CabacLpsTable {
    uint8_t v[4][128];
};
// The context byte after a bin: [s] after the most probable symbol,
// [128 + s] after the least probable one.
struct CabacNextTable {
    uint8_t v[256];
};

constexpr CabacLpsTable MakeLpsTable(const uint8_t (&lps)[64][4]) {
    CabacLpsTable t{};
    for (int q = 0; q < 4; ++q) {
        for (int s = 0; s < 128; ++s) {
            t.v[q][s] = lps[s >> 1][q];
        }
    }
    return t;
}

constexpr CabacNextTable MakeNextTable(const uint8_t (&trans_lps)[64]) {
    CabacNextTable t{};
    for (int s = 0; s < 128; ++s) {
        const int idx = s >> 1;
        const int mps = s & 1;
        t.v[s] = CabacState(idx < 62 ? idx + 1 : idx, mps);
        t.v[128 + s] = CabacState(trans_lps[idx], idx == 0 ? 1 - mps : mps);
    }
    return t;
}

extern const CabacLpsTable kCabacLps;
extern const CabacNextTable kCabacNext;

// The two bytes at data[next], zero past the readable bytes.
inline uint32_t Cabac16(const Cabac* e) {
    const uint32_t n = e->next;
    if (n + 2 <= e->size) {
        return static_cast<uint32_t>(e->data[n]) << 8 | e->data[n + 1];
    }
    return (n < e->size ? static_cast<uint32_t>(e->data[n]) << 8 : 0u) |
           (n + 1 < e->size ? e->data[n + 1] : 0u);
}

// Keeps at least 16 bits of the code below codIOffset.
[[gnu::always_inline]] inline void CabacRefill(Cabac* e) {
    if (e->bits < 16) {
        e->value |= static_cast<uint64_t>(Cabac16(e)) << (16 - e->bits);
        e->bits += 16;
        e->next += 2;
    }
}

// Bit position of the next unread bit of the code, counted from the data's
// start.
inline uint32_t CabacPos(const Cabac* e) {
    return 8 * e->next - static_cast<uint32_t>(e->bits);
}

}  // namespace detail

// Initialises the 460 context bytes for the slice (clause 9.3.1.1).
void AVCDEC264_init_cabad_context(uint8_t* states, int slice_type, int slice_qp, int init_idc);

// Starts the engine at the reader's position: codIRange 510, codIOffset the
// next 9 bits; 0 when the offset is 510 or 511 (no valid arithmetic code).
[[nodiscard]] Result AVCDEC264_cabad_decode_init(Cabac* e, Bitstream* b, uint8_t* states);

// One bin with the adaptive context byte st (clause 9.3.3.2.1).
[[gnu::always_inline]] inline int AVCDEC264_cabad_decode_decision_at(Cabac* e, uint8_t* st) {
    const uint32_t s = *st;
    uint32_t range = e->range;
    const uint32_t lps = detail::kCabacLps.v[(range >> 6) & 3][s];
    range -= lps;
    const uint64_t scaled = static_cast<uint64_t>(range) << 32;
    const uint32_t is_lps = e->value >= scaled ? 1u : 0u;
    e->value -= scaled & (0 - static_cast<uint64_t>(is_lps));
    range = is_lps ? lps : range;
    *st = detail::kCabacNext.v[s | is_lps << 7];
    const int n = __builtin_clz(range) - 23;
    e->range = range << n;
    e->value <<= n;
    e->bits -= n;
    detail::CabacRefill(e);
    return static_cast<int>((s & 1) ^ is_lps);
}

inline int AVCDEC264_cabad_decode_decision(Cabac* e, int ctx_idx) {
    return AVCDEC264_cabad_decode_decision_at(e, e->states + ctx_idx);
}

// One equiprobable bin (clause 9.3.3.2.3).
inline int AVCDEC264_cabad_decode_bypass(Cabac* e) {
    e->value <<= 1;
    e->bits -= 1;
    detail::CabacRefill(e);
    const uint64_t scaled = static_cast<uint64_t>(e->range) << 32;
    if (e->value >= scaled) {
        e->value -= scaled;
        return 1;
    }
    return 0;
}

// n equiprobable bins (n up to 16), first bin most significant.
inline uint32_t AVCDEC264_cabad_decode_bypass_bits(Cabac* e, int n) {
    if (e->bits < n) {
        e->value |= static_cast<uint64_t>(detail::Cabac16(e)) << (16 - e->bits);
        e->bits += 16;
        e->next += 2;
    }
    e->bits -= n;
    const uint64_t scaled = static_cast<uint64_t>(e->range) << 32;
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
        e->value <<= 1;
        const uint32_t one = e->value >= scaled ? 1u : 0u;
        e->value -= scaled & (0 - static_cast<uint64_t>(one));
        v = v << 1 | one;
    }
    detail::CabacRefill(e);
    return v;
}

// The value with the sign of one equiprobable bin (1 negative).
[[gnu::always_inline]] inline int AVCDEC264_cabad_decode_bypass_sign(Cabac* e, int v) {
    e->value <<= 1;
    e->bits -= 1;
    detail::CabacRefill(e);
    const uint64_t scaled = static_cast<uint64_t>(e->range) << 32;
    const int neg = e->value >= scaled ? -1 : 0;
    e->value -= scaled & static_cast<uint64_t>(static_cast<int64_t>(neg));
    return (v ^ neg) - neg;
}

// end_of_slice_flag and the bin before I_PCM samples (clause 9.3.3.2.4): 1
// without renormalisation, which leaves the reader after the last bit of
// the arithmetic code.
inline int AVCDEC264_cabad_decode_terminal(Cabac* e) {
    e->range -= 2;
    const uint64_t scaled = static_cast<uint64_t>(e->range) << 32;
    int bin = 1;
    if (e->value < scaled) {
        bin = 0;
        if (e->range < 256) {
            e->range <<= 1;
            e->value <<= 1;
            e->bits -= 1;
            detail::CabacRefill(e);
        }
    }
    e->bs->pos = detail::CabacPos(e);
    return bin;
}

}  // namespace avcdec
