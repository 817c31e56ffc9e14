// Chroma eighth-sample prediction with SSSE3: each interleaved Cb/Cr row
// is paired byte by byte with itself one pair to the right, so that one
// byte-pair multiply-add (pmaddubsw) gives a r[x] + b r[x + 2] of a row;
// a row's pairs serve it as the upper row of one output row and as the
// lower row of the one above. Bit-identical with the portable kernels.
//
// This file is compiled for SSSE3; its kernels and helpers have internal
// linkage, so that no function built for SSSE3 can stand in for a
// baseline one elsewhere.
#include "kernels.h"

#if defined(__x86_64__)

#include <tmmintrin.h>

#include "sse2_bytes.h"

namespace avcdec {

namespace {

using sse2::LoadBytes;
using sse2::StoreBytes;

// The pairs (r[x], r[x + 2]) of one row of B bytes, 8 pairs a register.
template <int B>
struct RowPairs {
    static constexpr int kRegs = B == 16 ? 2 : 1;
    __m128i v[kRegs];
};

template <int B>
inline RowPairs<B> Pairs(const uint8_t* r) {
    const __m128i x = LoadBytes<B>(r);
    const __m128i xn = LoadBytes<B>(r + 2);
    RowPairs<B> p;
    p.v[0] = _mm_unpacklo_epi8(x, xn);
    if constexpr (B == 16) {
        p.v[1] = _mm_unpackhi_epi8(x, xn);
    }
    return p;
}

// (a r0[x] + b r0[x + 2] + c r1[x] + d r1[x + 2] + 32) >> 6; every weight
// is at most 64, so each multiply-add and their sum stay below 64 * 255 + 32.
inline __m128i Bilinear(__m128i upper, __m128i lower, __m128i ab, __m128i cd) {
    const __m128i s = _mm_add_epi16(_mm_maddubs_epi16(upper, ab), _mm_maddubs_epi16(lower, cd));
    return _mm_srli_epi16(_mm_add_epi16(s, _mm_set1_epi16(32)), 6);
}

inline __m128i WeightPair(int first, int second) {
    return _mm_set1_epi16(static_cast<int16_t>((second << 8) | first));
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
    const __m128i ab = WeightPair((8 - dx) * (8 - dy), dx * (8 - dy));
    const __m128i cd = WeightPair((8 - dx) * dy, dx * dy);
    RowPairs<B> upper = Pairs<B>(s);
    for (int y = 0; y < H; ++y) {
        const RowPairs<B> lower = Pairs<B>(s + (y + 1) * sp);
        uint8_t* o = dst + y * dp;
        const __m128i lo = Bilinear(upper.v[0], lower.v[0], ab, cd);
        __m128i v;
        if constexpr (B == 16) {
            v = _mm_packus_epi16(lo, Bilinear(upper.v[1], lower.v[1], ab, cd));
        } else {
            v = _mm_packus_epi16(lo, lo);
        }
        if (Avg) {
            v = _mm_avg_epu8(v, LoadBytes<B>(o));
        }
        StoreBytes<B>(o, v);
        upper = lower;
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

void AVCDEC264_fill_chroma_ssse3(KernelTable* t) {
    constexpr auto r = std::memory_order_relaxed;
    for (int i = 0; i < kInterSizes; ++i) {
        t->chroma_mc_put[i].store(kChromaPut[i], r);
        t->chroma_mc_avg[i].store(kChromaAvg[i], r);
    }
}

}  // namespace avcdec

#endif
