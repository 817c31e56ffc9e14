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
inline constexpr uint8_t AVC_CABAD_RANGE_LPS[64][4] = {
    {128, 176, 208, 240}, {128, 167, 197, 227}, {128, 158, 187, 216}, {123, 150, 178, 205},
    {116, 142, 169, 195}, {111, 135, 160, 185}, {105, 128, 152, 175}, {100, 122, 144, 166},
    {95, 116, 137, 158},  {90, 110, 130, 150},  {85, 104, 123, 142},  {81, 99, 117, 135},
    {77, 94, 111, 128},   {73, 89, 105, 122},   {69, 85, 100, 116},   {66, 80, 95, 110},
    {62, 76, 90, 104},    {59, 72, 86, 99},     {56, 69, 81, 94},     {53, 65, 77, 89},
    {51, 62, 73, 85},     {48, 59, 69, 80},     {46, 56, 66, 76},     {43, 53, 63, 72},
    {41, 50, 59, 69},     {39, 48, 56, 65},     {37, 45, 54, 62},     {35, 43, 51, 59},
    {33, 41, 48, 56},     {32, 39, 46, 53},     {30, 37, 43, 50},     {29, 35, 41, 48},
    {27, 33, 39, 45},     {26, 31, 37, 43},     {24, 30, 35, 41},     {23, 28, 33, 39},
    {22, 27, 32, 37},     {21, 26, 30, 35},     {20, 24, 29, 33},     {19, 23, 27, 31},
    {18, 22, 26, 30},     {17, 21, 25, 28},     {16, 20, 23, 27},     {15, 19, 22, 25},
    {14, 18, 21, 24},     {14, 17, 20, 23},     {13, 16, 19, 22},     {12, 15, 18, 21},
    {12, 14, 17, 20},     {11, 14, 16, 19},     {11, 13, 15, 18},     {10, 12, 15, 17},
    {10, 12, 14, 16},     {9, 11, 13, 15},      {9, 11, 12, 14},      {8, 10, 12, 14},
    {8, 9, 11, 13},       {7, 9, 11, 12},       {7, 9, 10, 12},       {7, 8, 10, 11},
    {6, 8, 9, 11},        {6, 7, 9, 10},        {6, 7, 8, 9},         {2, 2, 2, 2},
};

inline constexpr uint8_t AVC_CABAD_TRANSITION_LPS[64] = {
    0,  0,  1,  2,  2,  4,  4,  5,  6,  7,  8,  9,  9,  11, 11, 12, 13, 13, 15, 15, 16, 16,
    18, 18, 19, 19, 21, 21, 22, 22, 23, 24, 24, 25, 26, 26, 27, 27, 28, 29, 29, 30, 30, 30,
    31, 32, 32, 33, 33, 33, 34, 34, 35, 35, 35, 36, 36, 36, 37, 37, 37, 38, 38, 63,
};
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

// rangeTabLPS by qCodIRangeIdx and context byte: [128 q + s].
struct CabacLpsTable {
    uint8_t v[512];
};
// The context byte after a bin: [s] after the most probable symbol,
// [255 - s] after the least probable one, so the context byte inverted
// after the least probable symbol is the index.
struct CabacNextTable {
    uint8_t v[256];
};

constexpr CabacLpsTable MakeLpsTable(const uint8_t (&lps)[64][4]) {
    CabacLpsTable t{};
    for (int q = 0; q < 4; ++q) {
        for (int s = 0; s < 128; ++s) {
            t.v[128 * q + s] = lps[s >> 1][q];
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
        t.v[255 - s] = CabacState(trans_lps[idx], idx == 0 ? 1 - mps : mps);
    }
    return t;
}

// The renormalisation shift by codIRange (up to 510): the count that brings
// it to 256 or more.
struct CabacShiftTable {
    uint8_t v[512];
};

constexpr CabacShiftTable MakeShiftTable() {
    CabacShiftTable t{};
    for (int r = 1; r < 512; ++r) {
        int n = 0;
        while ((r << n) < 256) {
            ++n;
        }
        t.v[r] = static_cast<uint8_t>(n);
    }
    return t;
}

inline constexpr CabacShiftTable kCabacShift = MakeShiftTable();

inline constexpr CabacLpsTable kCabacLps = MakeLpsTable(AVC_CABAD_RANGE_LPS);
inline constexpr CabacNextTable kCabacNext = MakeNextTable(AVC_CABAD_TRANSITION_LPS);

// The column of rangeTabLPS (its 128 entries by context byte) that
// codIRange selects after its renormalisation, by codIRange before it (up to
// 510): a bin finds the next bin's column and its own shift at once, so that
// the next bin's lookup waits for neither the shift nor the masking of the
// shifted range.
struct CabacColumnTable {
    const uint8_t* v[512];
};

constexpr CabacColumnTable MakeColumnTable() {
    CabacColumnTable t{};
    for (int r = 0; r < 512; ++r) {
        const int normalised = r << kCabacShift.v[r];
        t.v[r] = kCabacLps.v + ((normalised & 0xC0) << 1);
    }
    return t;
}

inline constexpr CabacColumnTable kCabacColumn = MakeColumnTable();

// The three tables every bin reads, side by side: one base register reaches
// them all at fixed offsets, where tables of their own hold a register each
// through a run of bins (the significance loops ran out of registers and
// reloaded a table's address from the stack for every bin).
struct CabacBinTables {
    CabacColumnTable column;
    CabacShiftTable shift;
    CabacNextTable next;
};
inline constexpr CabacBinTables kCabacBin = {kCabacColumn, kCabacShift, kCabacNext};

// The column of a codIRange of 256 to 510.
constexpr const uint8_t* CabacColumn(uint32_t range) {
    return kCabacLps.v + ((range & 0xC0) << 1);
}

constexpr bool ColumnsAgree() {
    for (uint32_t r = 256; r < 512; ++r) {
        if (kCabacColumn.v[r] != CabacColumn(r) || kCabacColumn.v[r >> 1] != CabacColumn(r)) {
            return false;
        }
    }
    return true;
}
static_assert(ColumnsAgree(), "a renormalised codIRange's column differs from its own bits");

// The widest renormalisation of an adaptive bin, whose pStateIdx stays at
// 62 or below: the bins without their own refill count on it.
constexpr int kCabacMaxBinBits = 6;
constexpr bool LpsShiftsFit() {
    for (int q = 0; q < 4; ++q) {
        for (int s = 0; s < 2 * 63; ++s) {
            if (kCabacShift.v[kCabacLps.v[128 * q + s]] > kCabacMaxBinBits) {
                return false;
            }
        }
    }
    return true;
}
static_assert(LpsShiftsFit(), "an adaptive bin renormalises by more than kCabacMaxBinBits");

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

// The engine copied out for a run of bins in registers, field by field:
// each field was last written by a store of its own, and a load of the same
// width takes the value straight from that store, where a wider load (a
// block copy of the fields) would wait for the stores to reach the cache.
inline Cabac CabacLoad(const Cabac* home) {
    const volatile Cabac* h = home;
    Cabac e;
    e.value = h->value;
    e.range = h->range;
    e.bits = h->bits;
    e.range_col = h->range_col;
    e.data = h->data;
    e.next = h->next;
    e.size = h->size;
    e.bs = h->bs;
    e.states = h->states;
    return e;
}

// Initialises the 460 context bytes for the slice (clause 9.3.1.1).
void AVCDEC264_init_cabad_context(uint8_t* states, int slice_type, int slice_qp, int init_idc);

// Starts the engine at the reader's position: codIRange 510, codIOffset the
// next 9 bits; 0 when the offset is 510 or 511 (no valid arithmetic code).
[[nodiscard]] Status AVCDEC264_cabad_decode_init(Cabac* e, Bitstream* b, uint8_t* states);

// One bin with the adaptive context byte st (clause 9.3.3.2.1), without
// the refill: a bin takes at most kCabacMaxBinBits (no adaptive context
// reaches pStateIdx 63), and a refill leaves at least 16, so after one two
// of these bins, or one and a bypass bin, may follow before the next.
[[gnu::always_inline]] inline int AVCDEC264_cabad_decode_decision_nofill(Cabac* e, uint8_t* st) {
    const uint32_t s = *st;
    const uint32_t lps = e->range_col[s];
    const uint32_t mps_range = e->range - lps;
    const uint64_t scaled = static_cast<uint64_t>(mps_range) << 32;
    const uint64_t value = e->value;
    // All ones after the least probable symbol: the outcome as masks, with
    // no branch to mispredict. (The offset's high word against the range
    // unshifted: the comparison need not wait for the shift.)
    const uint64_t mask = 0 - static_cast<uint64_t>((value >> 32) >= mps_range);
    const uint32_t mask32 = static_cast<uint32_t>(mask);
    e->value = value - (scaled & mask);
    const uint32_t range = mps_range ^ ((mps_range ^ lps) & mask32);
    // The context byte, inverted after the least probable symbol: its low
    // bit is the bin and it picks the next state.
    const uint32_t t = s ^ mask32;
    const detail::CabacBinTables& tab = detail::kCabacBin;
    *st = tab.next.v[static_cast<uint8_t>(t)];
    const int n = tab.shift.v[range];
    e->range_col = tab.column.v[range];
    e->range = range << n;
    e->value <<= n;
    e->bits -= n;
    return static_cast<int>(t & 1);
}

// One bin with the adaptive context byte st (clause 9.3.3.2.1).
[[gnu::always_inline]] inline int AVCDEC264_cabad_decode_decision_at(Cabac* e, uint8_t* st) {
    const int bin = AVCDEC264_cabad_decode_decision_nofill(e, st);
    detail::CabacRefill(e);
    return bin;
}

[[gnu::always_inline]] inline int AVCDEC264_cabad_decode_decision(Cabac* e, int ctx_idx) {
    return AVCDEC264_cabad_decode_decision_at(e, e->states + ctx_idx);
}

// One equiprobable bin (clause 9.3.3.2.3).
[[gnu::always_inline]] inline int AVCDEC264_cabad_decode_bypass(Cabac* e) {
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

// The value with the sign of one equiprobable bin (1 negative), without
// the refill (see AVCDEC264_cabad_decode_decision_nofill).
[[gnu::always_inline]] inline int AVCDEC264_cabad_decode_bypass_sign_nofill(Cabac* e, int v) {
    e->value <<= 1;
    e->bits -= 1;
    const uint64_t scaled = static_cast<uint64_t>(e->range) << 32;
    const int neg = e->value >= scaled ? -1 : 0;
    e->value -= scaled & static_cast<uint64_t>(static_cast<int64_t>(neg));
    return (v ^ neg) - neg;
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
        e->range_col = detail::CabacColumn(e->range);
    }
    e->bs->pos = detail::CabacPos(e);
    return bin;
}

}  // namespace avcdec
