// Deblocking filter (ITU-T H.264 clause 8.7), run macroblock by macroblock.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "context.h"

namespace avcdec {

// True when any of a macroblock's 32 boundary strengths is not 0: two
// register loads, the size of the stores that wrote the strengths.
inline bool AnyStrength(const uint8_t* bs) {
#if defined(__SSE2__)
    const __m128i v = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bs)),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(bs + 16)));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) != 0xFFFF;
#else
    uint64_t w[4];
    std::memcpy(w, bs, sizeof w);
    return (w[0] | w[1] | w[2] | w[3]) != 0;
#endif
}

// Fills the slice's deblocking thresholds and chroma QPs (the tables of the
// vector filters) from its filter offsets and the picture parameter set's
// chroma QP offsets.
void AVCDEC264_init_deblock_limits(Context* ctx, const Pps* pps);

// Boundary strengths of an intra macroblock: 4 on the macroblock's left and
// top edges inside the picture (3 on the top edge of field pictures; 0 at a
// slice edge under disable_deblocking_filter_idc 2), 3 on internal edges.
void AVCDEC264_get_strength_intra(const Context* ctx, const MbInfo* mb, uint8_t* bs);

// Boundary strengths of an inter macroblock (clause 8.7.2.1): 4 against
// intra neighbours (3 on the top edge of field pictures), 2 where either
// 4x4 block (8x8 block with the 8x8 transform) has coefficients, else 1
// where the blocks use other reference pictures or another number of
// vectors, or vectors of the same picture differ by 4 quarter samples or
// more (vertically 2 in field pictures), else 0.
void AVCDEC264_get_strength_inter(const Context* ctx, const MbInfo* mb, uint8_t* bs);

// Chooses the slice's motion comparison: vectors only when its list 0
// holds a single picture, else reference identities and vectors.
void AVCDEC264_init_get_bs_func(Context* ctx);

// The two motion comparisons.
int AVCDEC264_strng_mvridx_fast_c(const EdgeMotion& e, int mvy_limit);
int AVCDEC264_strng_mvridx_slow_c(const EdgeMotion& e, int mvy_limit);

}  // namespace avcdec
