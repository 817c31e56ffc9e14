// Chroma eighth-sample prediction with SSE2: the bilinear weights of
// ITU-T H.264 equation 8-266 on interleaved Cb/Cr rows, eight bytes at a
// time in 16-bit lanes, and the rounding average for the second list;
// bit-identical with the portable kernels.
#include "kernels.h"

#if defined(__SSE2__)

#include <emmintrin.h>

#include "sse2_bytes.h"

namespace avcdec {

namespace {

using sse2::LoadBytes;
using sse2::StoreBytes;

// (a r0[x] + b r0[x + 2] + c r1[x] + d r1[x + 2] + 32) >> 6 of eight
// samples widened to 16 bits (at most 64 * 255 + 32).
inline __m128i Bilinear(__m128i r0, __m128i r0n, __m128i r1, __m128i r1n, __m128i a, __m128i b,
                        __m128i c, __m128i d) {
    __m128i s = _mm_add_epi16(_mm_mullo_epi16(r0, a), _mm_mullo_epi16(r0n, b));
    s = _mm_add_epi16(s, _mm_add_epi16(_mm_mullo_epi16(r1, c), _mm_mullo_epi16(r1n, d)));
    return _mm_srli_epi16(_mm_add_epi16(s, _mm_set1_epi16(32)), 6);
}

// One row of B bytes (16, 8 or 4) of the prediction.
template <int B>
inline __m128i PredRow(const uint8_t* r0, const uint8_t* r1, __m128i a, __m128i b, __m128i c,
                       __m128i d) {
    const __m128i z = _mm_setzero_si128();
    const __m128i x0 = LoadBytes<B>(r0);
    const __m128i x0n = LoadBytes<B>(r0 + 2);
    const __m128i x1 = LoadBytes<B>(r1);
    const __m128i x1n = LoadBytes<B>(r1 + 2);
    const __m128i lo = Bilinear(_mm_unpacklo_epi8(x0, z), _mm_unpacklo_epi8(x0n, z),
                                _mm_unpacklo_epi8(x1, z), _mm_unpacklo_epi8(x1n, z), a, b, c, d);
    if constexpr (B == 16) {
        const __m128i hi =
            Bilinear(_mm_unpackhi_epi8(x0, z), _mm_unpackhi_epi8(x0n, z), _mm_unpackhi_epi8(x1, z),
                     _mm_unpackhi_epi8(x1n, z), a, b, c, d);
        return _mm_packus_epi16(lo, hi);
    } else {
        return _mm_packus_epi16(lo, lo);
    }
}

// W pairs (2W bytes) by H rows; Avg averages the prediction into dst.
template <int W, int H, bool Avg>
void PredChroma(const uint8_t* ref, uint8_t* dst, int sp, int dp, const int16_t* mv) {
    constexpr int B = 2 * W;
    const uint8_t* s = ref + (mv[1] >> 3) * sp + 2 * (mv[0] >> 3);
    const int dx = mv[0] & 7;
    const int dy = mv[1] & 7;
    if (dx == 0 && dy == 0) {
        for (int y = 0; y < H; ++y) {
            uint8_t* o = dst + y * dp;
            __m128i v = LoadBytes<B>(s + y * sp);
            if (Avg) {
                v = _mm_avg_epu8(v, LoadBytes<B>(o));
            }
            StoreBytes<B>(o, v);
        }
        return;
    }
    const __m128i a = _mm_set1_epi16(static_cast<int16_t>((8 - dx) * (8 - dy)));
    const __m128i b = _mm_set1_epi16(static_cast<int16_t>(dx * (8 - dy)));
    const __m128i c = _mm_set1_epi16(static_cast<int16_t>((8 - dx) * dy));
    const __m128i d = _mm_set1_epi16(static_cast<int16_t>(dx * dy));
    for (int y = 0; y < H; ++y) {
        const uint8_t* r0 = s + y * sp;
        uint8_t* o = dst + y * dp;
        __m128i v = PredRow<B>(r0, r0 + sp, a, b, c, d);
        if (Avg) {
            v = _mm_avg_epu8(v, LoadBytes<B>(o));
        }
        StoreBytes<B>(o, v);
    }
}

template <int W, int H>
void ChromaPut(const uint8_t* ref, uint8_t* dst, int sp, int dp, const int16_t* mv) {
    PredChroma<W, H, false>(ref, dst, sp, dp, mv);
}

template <int W, int H>
void ChromaAvg(const uint8_t* ref, uint8_t* dst, int sp, int dp, const int16_t* mv) {
    PredChroma<W, H, true>(ref, dst, sp, dp, mv);
}

constexpr InterPredFn kChromaPut[kInterSizes] = {ChromaPut<8, 8>, ChromaPut<8, 4>, ChromaPut<4, 8>,
                                                 ChromaPut<4, 4>, ChromaPut<2, 2>};
constexpr InterPredFn kChromaAvg[kInterSizes] = {ChromaAvg<8, 8>, ChromaAvg<8, 4>, ChromaAvg<4, 8>,
                                                 ChromaAvg<4, 4>, ChromaAvg<2, 2>};

}  // namespace

void AVCDEC264_fill_chroma_sse2(KernelTable* t) {
    constexpr auto r = std::memory_order_relaxed;
    for (int i = 0; i < kInterSizes; ++i) {
        t->chroma_mc_put[i].store(kChromaPut[i], r);
        t->chroma_mc_avg[i].store(kChromaAvg[i], r);
    }
}

}  // namespace avcdec

#endif
