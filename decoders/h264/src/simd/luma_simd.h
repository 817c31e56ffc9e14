// Luma quarter-sample interpolation pieces that the SSE2 and the SSSE3
// sets share: the full-sample copy, the vertical pass of the centre sample
// over the unrounded horizontal sums in 32-bit multiply-adds, the rounding
// average of N bytes, and the table fill from a set's sample filters (see
// luma_pred.h). Included by both files, each building its own copy with
// internal linkage, as deblock_simd.h is.
#pragma once

#include <emmintrin.h>

#include <cstring>

#include "kernels.h"
#include "luma_pred.h"
#include "sse2_bytes.h"

namespace avcdec {

namespace {

// Eight lanes of a block at least 8 wide, four of a 4-wide one.
constexpr int Lanes(int w) {
    return w >= 8 ? 8 : 4;
}

struct LumaFilterCommon {
    template <int W, int H>
    static void Copy(const uint8_t* src, int sp, uint8_t* dst, int dp) {
        for (int y = 0; y < H; ++y) {
            std::memcpy(dst + y * dp, src + y * sp, W);
        }
    }
};

// The rows of unrounded horizontal sums that the centre sample of a W x H
// block filters: H + 5 rows (2 above to 3 below), rows of 8 lanes even
// when the block is 4 wide (the upper lanes unused).
template <int W, int H>
struct CentreSums {
    static constexpr int kPitch = W >= 8 ? W : 8;
    alignas(16) int16_t rows[(H + 5) * kPitch];
};

// The vertical 6-tap filter over the horizontal sums, (sum + 512) >> 10.
template <int W, int H>
inline void CentreVertical(const CentreSums<W, H>& mid, uint8_t* dst, int dp) {
    constexpr int N = Lanes(W);
    constexpr int M = CentreSums<W, H>::kPitch;
    const __m128i w01 = _mm_setr_epi16(1, -5, 1, -5, 1, -5, 1, -5);
    const __m128i w23 = _mm_set1_epi16(20);
    const __m128i w45 = _mm_setr_epi16(-5, 1, -5, 1, -5, 1, -5, 1);
    const __m128i round = _mm_set1_epi32(512);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; x += N) {
            const int16_t* m = mid.rows + y * M + x;
            __m128i r[6];
            for (int k = 0; k < 6; ++k) {
                r[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(m + k * M));
            }
            __m128i lo =
                _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(r[0], r[1]), w01),
                                            _mm_madd_epi16(_mm_unpacklo_epi16(r[2], r[3]), w23)),
                              _mm_madd_epi16(_mm_unpacklo_epi16(r[4], r[5]), w45));
            __m128i hi =
                _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(r[0], r[1]), w01),
                                            _mm_madd_epi16(_mm_unpackhi_epi16(r[2], r[3]), w23)),
                              _mm_madd_epi16(_mm_unpackhi_epi16(r[4], r[5]), w45));
            lo = _mm_srai_epi32(_mm_add_epi32(lo, round), 10);
            hi = _mm_srai_epi32(_mm_add_epi32(hi, round), 10);
            const __m128i words = _mm_packs_epi32(lo, hi);
            sse2::StoreBytes<N>(dst + y * dp + x, _mm_packus_epi16(words, words));
        }
    }
}

// The luma slots of a set from its sample filters F.
template <class F>
void FillLumaSlots(KernelTable* t) {
    static constexpr InterPredFn kPut[kInterSizes] = {
        lumapred::LumaPut<F, 16, 16>, lumapred::LumaPut<F, 16, 8>, lumapred::LumaPut<F, 8, 16>,
        lumapred::LumaPut<F, 8, 8>, lumapred::LumaPut<F, 4, 4>};
    static constexpr InterPredFn kAvg[kInterSizes] = {
        lumapred::LumaAvg<F, 16, 16>, lumapred::LumaAvg<F, 16, 8>, lumapred::LumaAvg<F, 8, 16>,
        lumapred::LumaAvg<F, 8, 8>, lumapred::LumaAvg<F, 4, 4>};
    constexpr auto r = std::memory_order_relaxed;
    for (int i = 0; i < kInterSizes; ++i) {
        t->luma_mc_put[i].store(kPut[i], r);
        t->luma_mc_avg[i].store(kAvg[i], r);
    }
}

}  // namespace

}  // namespace avcdec
