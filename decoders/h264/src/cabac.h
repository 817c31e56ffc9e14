// CABAC arithmetic decoding engine (ITU-T H.264 clauses 9.3.1.1, 9.3.1.2 and
// 9.3.3.2). The engine keeps codIOffset and codIRange in their 9-bit form and
// takes every renormalisation bit from the slice's bit reader, so the
// reader's position is always the next unread bit of the arithmetic code
// (I_PCM samples are read with the ordinary reader). A small window of the
// bits at that position is kept to spare a load per renormalisation; it is
// dropped whenever the engine is started.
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

// Initialises the 460 context states for the slice (clause 9.3.1.1).
void AVCDEC264_init_cabad_context(uint8_t* states, int slice_type, int slice_qp, int init_idc);

// Starts the engine at the reader's position: codIRange 510, codIOffset the
// next 9 bits; 0 when the offset is 510 or 511 (no valid arithmetic code).
[[nodiscard]] Result AVCDEC264_cabad_decode_init(Cabac* e, Bitstream* b, uint8_t* states);

namespace detail {

inline uint32_t CabacBits(Cabac* e, int n) {
    if (e->avail < n) {
        e->window = Window64(e->bs);
        e->avail = 56;
    }
    const uint32_t v = static_cast<uint32_t>(e->window >> (64 - n));
    e->window <<= n;
    e->avail -= n;
    e->bs->pos += static_cast<uint32_t>(n);
    return v;
}

}  // namespace detail

// One bin with the adaptive context ctx_idx (clause 9.3.3.2.1).
inline int AVCDEC264_cabad_decode_decision(Cabac* e, int ctx_idx) {
    uint8_t* st = e->states + 2 * ctx_idx;
    const int s = st[0];
    int bin = st[1];
    const uint32_t lps = AVC_CABAD_RANGE_LPS[s][(e->range >> 6) & 3];
    e->range -= lps;
    if (e->offset < e->range) {
        st[0] = static_cast<uint8_t>(s < 62 ? s + 1 : s);
        if (e->range >= 256) {
            return bin;
        }
    } else {
        e->offset -= e->range;
        e->range = lps;
        if (s == 0) {
            st[1] = static_cast<uint8_t>(1 - bin);
        }
        st[0] = AVC_CABAD_TRANSITION_LPS[s];
        bin = 1 - bin;
    }
    const int n = __builtin_clz(e->range) - 23;
    e->range <<= n;
    e->offset = (e->offset << n) | detail::CabacBits(e, n);
    return bin;
}

// One equiprobable bin (clause 9.3.3.2.3).
inline int AVCDEC264_cabad_decode_bypass(Cabac* e) {
    e->offset = (e->offset << 1) | detail::CabacBits(e, 1);
    if (e->offset >= e->range) {
        e->offset -= e->range;
        return 1;
    }
    return 0;
}

// end_of_slice_flag and the bin before I_PCM samples (clause 9.3.3.2.4): 1
// without renormalisation, which leaves the reader after the last bit of
// the arithmetic code.
inline int AVCDEC264_cabad_decode_terminal(Cabac* e) {
    e->range -= 2;
    if (e->offset >= e->range) {
        return 1;
    }
    if (e->range < 256) {
        e->range <<= 1;
        e->offset = (e->offset << 1) | detail::CabacBits(e, 1);
    }
    return 0;
}

}  // namespace avcdec
