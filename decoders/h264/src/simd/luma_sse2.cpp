// Luma quarter-sample interpolation with SSE2: the 6-tap filters on eight
// (or four) samples at a time in 16-bit lanes, the second pass of the
// centre sample in 32-bit multiply-adds, and the rounding average;
// bit-identical with the portable kernels.
#include "kernels.h"

#if defined(__SSE2__)

#include <emmintrin.h>

#include "luma_simd.h"
#include "sse2_bytes.h"

namespace avcdec {

namespace {

using sse2::LoadBytes;

// N bytes widened to 16-bit lanes.
template <int N>
inline __m128i Load(const uint8_t* p) {
    return _mm_unpacklo_epi8(LoadBytes<N>(p), _mm_setzero_si128());
}

template <int N>
inline void Store(uint8_t* p, __m128i v) {
    sse2::StoreBytes<N>(p, v);
}

// E - 5F + 20G + 20H - 5I + J in 16-bit lanes (at most 10710, at least
// -2550 on 8-bit samples).
inline __m128i Tap6(__m128i e, __m128i f, __m128i g, __m128i h, __m128i i, __m128i j) {
    const __m128i outer = _mm_add_epi16(e, j);
    const __m128i five = _mm_mullo_epi16(_mm_add_epi16(f, i), _mm_set1_epi16(5));
    const __m128i twenty = _mm_mullo_epi16(_mm_add_epi16(g, h), _mm_set1_epi16(20));
    return _mm_sub_epi16(_mm_add_epi16(outer, twenty), five);
}

// The 6-tap sum around p[0] with samples `step` apart, N lanes.
template <int N>
inline __m128i Taps(const uint8_t* p, int step) {
    return Tap6(Load<N>(p - 2 * step), Load<N>(p - step), Load<N>(p), Load<N>(p + step),
                Load<N>(p + 2 * step), Load<N>(p + 3 * step));
}

inline __m128i RoundHalf(__m128i sum) {
    const __m128i v = _mm_srai_epi16(_mm_add_epi16(sum, _mm_set1_epi16(16)), 5);
    return _mm_packus_epi16(v, v);
}

struct Sse2Filters : LumaFilterCommon {
    template <int W, int H>
    static void HalfHor(const uint8_t* src, int sp, uint8_t* dst, int dp) {
        constexpr int N = Lanes(W);
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; x += N) {
                Store<N>(dst + y * dp + x, RoundHalf(Taps<N>(src + y * sp + x, 1)));
            }
        }
    }

    template <int W, int H>
    static void HalfVer(const uint8_t* src, int sp, uint8_t* dst, int dp) {
        constexpr int N = Lanes(W);
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; x += N) {
                Store<N>(dst + y * dp + x, RoundHalf(Taps<N>(src + y * sp + x, sp)));
            }
        }
    }

    // The unrounded horizontal sums of the rows from 2 above to 3 below the
    // block, then the vertical filter on them in 32-bit sums.
    template <int W, int H>
    static void HalfDiag(const uint8_t* src, int sp, uint8_t* dst, int dp) {
        constexpr int N = Lanes(W);
        constexpr int M = CentreSums<W, H>::kPitch;
        CentreSums<W, H> mid;
        const uint8_t* s = src - 2 * sp;
        for (int y = 0; y < H + 5; ++y) {
            for (int x = 0; x < W; x += N) {
                _mm_store_si128(reinterpret_cast<__m128i*>(mid.rows + y * M + x),
                                Taps<N>(s + y * sp + x, 1));
            }
        }
        CentreVertical<W, H>(mid, dst, dp);
    }

    template <int W, int H>
    static void Average(uint8_t* dst, int dp, const uint8_t* other, int op) {
        constexpr int N = Lanes(W);
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; x += N) {
                uint8_t* d = dst + y * dp + x;
                Store<N>(d, _mm_avg_epu8(LoadBytes<N>(d), LoadBytes<N>(other + y * op + x)));
            }
        }
    }
};

}  // namespace

void AVCDEC264_fill_luma_sse2(KernelTable* t) {
    FillLumaSlots<Sse2Filters>(t);
}

}  // namespace avcdec

#endif
