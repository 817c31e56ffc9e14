// Chroma eighth-sample prediction that the SSE2 and the SSSE3 sets share
// (ITU-T H.264 equation 8-266 on interleaved Cb/Cr rows): the full-sample
// copy, the walk down the rows and the rounding average for the second
// list, and the table fill; each set supplies the bilinear filter of two
// rows as a class R with
//   struct Weights (built from the eighth-sample fractions dx, dy),
//   template <int B> struct Row (what a row of B bytes is kept as),
//   template <int B> static Row<B> Load(const uint8_t* row),
//   template <int B> static __m128i Predict(upper, lower, weights),
// a row's form serving once as the lower and once as the upper row.
// Included by both files, each building its own copy with internal
// linkage, as deblock_simd.h is.
#pragma once

#include <emmintrin.h>

#include "kernels.h"
#include "sse2_bytes.h"

namespace avcdec {

namespace {

// W pairs (2W bytes) by H rows; Avg averages the prediction into dst.
template <class R, int W, int H, bool Avg>
void PredChroma(const uint8_t* ref, uint8_t* dst, int sp, int dp, const int16_t* mv) {
    constexpr int B = 2 * W;
    const uint8_t* s = ref + (mv[1] >> 3) * sp + 2 * (mv[0] >> 3);
    const int dx = mv[0] & 7;
    const int dy = mv[1] & 7;
    if (dx == 0 && dy == 0) {
        for (int y = 0; y < H; ++y) {
            uint8_t* o = dst + y * dp;
            __m128i v = sse2::LoadBytes<B>(s + y * sp);
            if (Avg) {
                v = _mm_avg_epu8(v, sse2::LoadBytes<B>(o));
            }
            sse2::StoreBytes<B>(o, v);
        }
        return;
    }
    const typename R::Weights weights(dx, dy);
    typename R::template Row<B> upper = R::template Load<B>(s);
    for (int y = 0; y < H; ++y) {
        const typename R::template Row<B> lower = R::template Load<B>(s + (y + 1) * sp);
        uint8_t* o = dst + y * dp;
        __m128i v = R::template Predict<B>(upper, lower, weights);
        if (Avg) {
            v = _mm_avg_epu8(v, sse2::LoadBytes<B>(o));
        }
        sse2::StoreBytes<B>(o, v);
        upper = lower;
    }
}

template <class R, int W, int H>
void ChromaPut(const uint8_t* ref, uint8_t* dst, int sp, int dp, const int16_t* mv) {
    PredChroma<R, W, H, false>(ref, dst, sp, dp, mv);
}

template <class R, int W, int H>
void ChromaAvg(const uint8_t* ref, uint8_t* dst, int sp, int dp, const int16_t* mv) {
    PredChroma<R, W, H, true>(ref, dst, sp, dp, mv);
}

// The chroma slots of a set from its row filter R.
template <class R>
void FillChromaSlots(KernelTable* t) {
    static constexpr InterPredFn kPut[kInterSizes] = {ChromaPut<R, 8, 8>, ChromaPut<R, 8, 4>,
                                                      ChromaPut<R, 4, 8>, ChromaPut<R, 4, 4>,
                                                      ChromaPut<R, 2, 2>};
    static constexpr InterPredFn kAvg[kInterSizes] = {ChromaAvg<R, 8, 8>, ChromaAvg<R, 8, 4>,
                                                      ChromaAvg<R, 4, 8>, ChromaAvg<R, 4, 4>,
                                                      ChromaAvg<R, 2, 2>};
    constexpr auto r = std::memory_order_relaxed;
    for (int i = 0; i < kInterSizes; ++i) {
        t->chroma_mc_put[i].store(kPut[i], r);
        t->chroma_mc_avg[i].store(kAvg[i], r);
    }
}

}  // namespace

}  // namespace avcdec
