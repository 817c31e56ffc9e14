// Luma quarter-sample interpolation with SSSE3: the 6-tap filters as three
// byte-pair multiply-adds (pmaddubsw) with the coefficient pairs (1, -5),
// (20, 20) and (-5, 1). The horizontal pairs come from one byte shuffle of
// the row, the vertical ones from two neighbouring rows interleaved once
// and used by three output rows. Reads exactly the samples the portable
// kernels read; bit-identical with them.
//
// This file is compiled for SSSE3; its kernels and helpers have internal
// linkage, so that no function built for SSSE3 can stand in for a
// baseline one elsewhere.
#include "kernels.h"

#if defined(__x86_64__)

#include <tmmintrin.h>

#include "luma_simd.h"
#include "sse2_bytes.h"

namespace avcdec {

namespace {

using sse2::LoadBytes;
using sse2::StoreBytes;

// The coefficient pairs of the taps (E, F), (G, H) and (I, J).
inline __m128i Coef01() {
    return _mm_set1_epi16(static_cast<int16_t>((-5 << 8) | 1));
}
inline __m128i Coef23() {
    return _mm_set1_epi16(static_cast<int16_t>((20 << 8) | 20));
}
inline __m128i Coef45() {
    return _mm_set1_epi16(static_cast<int16_t>((1 << 8) | 0xFB));
}

// The shuffle giving, for the eight outputs x, the samples p[x + t] and
// p[x + t + 1] of one tap pair (t = -2, 0 or 2). A `split` window holds
// p[-2 .. 5] and p[3 .. 10] in its two halves (p[3 .. 6] for four lanes);
// any other holds 16 samples from p[-shift].
inline __m128i PairMask(int t, bool split, int shift) {
    auto index = [&](int k) {
        const int i = split ? (k <= 5 ? k + 2 : k + 5) : k + shift;
        // Lanes past the four of a narrow block pick anything in range.
        return static_cast<int8_t>(i > 15 ? 15 : i);
    };
    alignas(16) int8_t m[16];
    for (int x = 0; x < 8; ++x) {
        m[2 * x] = index(x + t);
        m[2 * x + 1] = index(x + t + 1);
    }
    return _mm_load_si128(reinterpret_cast<const __m128i*>(m));
}

struct HorMasks {
    __m128i m01, m23, m45;
    HorMasks(bool split, int shift)
        : m01(PairMask(-2, split, shift)),
          m23(PairMask(0, split, shift)),
          m45(PairMask(2, split, shift)) {}
};

// E - 5F + 20G + 20H - 5I + J of the pairs of one window, 8 lanes of 16
// bits (at most 10710, at least -2550: each multiply-add and the sum fit).
inline __m128i HorSum(__m128i window, const HorMasks& m) {
    const __m128i s01 = _mm_maddubs_epi16(_mm_shuffle_epi8(window, m.m01), Coef01());
    const __m128i s23 = _mm_maddubs_epi16(_mm_shuffle_epi8(window, m.m23), Coef23());
    const __m128i s45 = _mm_maddubs_epi16(_mm_shuffle_epi8(window, m.m45), Coef45());
    return _mm_add_epi16(_mm_add_epi16(s01, s45), s23);
}

// The window of N outputs at p (N = 8 or 4): p[-2 .. N + 2] and no more.
template <int N>
inline __m128i SplitWindow(const uint8_t* p) {
    return _mm_unpacklo_epi64(LoadBytes<8>(p - 2), LoadBytes<N>(p + 3));
}

// The horizontal sums of one row of W outputs, 8 lanes per register.
template <int W>
struct HorRow {
    static constexpr int kRegs = W == 16 ? 2 : 1;
    HorMasks a, b;
    // Sixteen outputs: p[-2 .. 13] for the first eight, p[3 .. 18] for the
    // others (output 8 + x reads from p[6 + x]).
    HorRow() : a(W != 16, 2), b(false, 5) {}
    void operator()(const uint8_t* p, __m128i* out) const {
        if constexpr (W == 16) {
            out[0] = HorSum(LoadBytes<16>(p - 2), a);
            out[1] = HorSum(LoadBytes<16>(p + 3), b);
        } else {
            out[0] = HorSum(SplitWindow<Lanes(W)>(p), a);
        }
    }
};

inline __m128i Round5(__m128i sum) {
    return _mm_srai_epi16(_mm_add_epi16(sum, _mm_set1_epi16(16)), 5);
}

template <int W>
inline void StoreRounded(uint8_t* d, const __m128i* sums) {
    if constexpr (W == 16) {
        StoreBytes<16>(d, _mm_packus_epi16(Round5(sums[0]), Round5(sums[1])));
    } else {
        const __m128i v = Round5(sums[0]);
        StoreBytes<W>(d, _mm_packus_epi16(v, v));
    }
}

struct Ssse3Filters : LumaFilterCommon {
    template <int W, int H>
    static void HalfHor(const uint8_t* src, int sp, uint8_t* dst, int dp) {
        const HorRow<W> row;
        for (int y = 0; y < H; ++y) {
            __m128i sums[HorRow<W>::kRegs];
            row(src + y * sp, sums);
            StoreRounded<W>(dst + y * dp, sums);
        }
    }

    // Rows y and y + 1 interleaved byte by byte are the pairs of one tap
    // for output rows y + 2, y and y - 2.
    template <int W, int H>
    static void HalfVer(const uint8_t* src, int sp, uint8_t* dst, int dp) {
        constexpr int R = W == 16 ? 2 : 1;
        const __m128i c01 = Coef01();
        const __m128i c23 = Coef23();
        const __m128i c45 = Coef45();
        auto pairs = [](__m128i upper, __m128i lower, __m128i* out) {
            out[0] = _mm_unpacklo_epi8(upper, lower);
            if constexpr (R == 2) {
                out[1] = _mm_unpackhi_epi8(upper, lower);
            }
        };
        // pr[i] holds the pairs of rows y - 2 + i and y - 1 + i.
        __m128i pr[5][R];
        const uint8_t* s = src - 2 * sp;
        __m128i rows[6];
        for (int i = 0; i < 5; ++i) {
            rows[i] = LoadBytes<W>(s + i * sp);
        }
        for (int i = 0; i < 4; ++i) {
            pairs(rows[i], rows[i + 1], pr[i]);
        }
        __m128i last = rows[4];
        for (int y = 0; y < H; ++y) {
            const __m128i next = LoadBytes<W>(s + (y + 5) * sp);
            pairs(last, next, pr[4]);
            last = next;
            __m128i sums[R];
            for (int h = 0; h < R; ++h) {
                sums[h] = _mm_add_epi16(_mm_add_epi16(_mm_maddubs_epi16(pr[0][h], c01),
                                                      _mm_maddubs_epi16(pr[4][h], c45)),
                                        _mm_maddubs_epi16(pr[2][h], c23));
            }
            StoreRounded<W>(dst + y * dp, sums);
            for (int i = 0; i < 4; ++i) {
                for (int h = 0; h < R; ++h) {
                    pr[i][h] = pr[i + 1][h];
                }
            }
        }
    }

    // The unrounded horizontal sums of the rows from 2 above to 3 below the
    // block, then the vertical filter on them in 32-bit sums.
    template <int W, int H>
    static void HalfDiag(const uint8_t* src, int sp, uint8_t* dst, int dp) {
        constexpr int M = CentreSums<W, H>::kPitch;
        CentreSums<W, H> mid;
        const uint8_t* s = src - 2 * sp;
        const HorRow<W> row;
        for (int y = 0; y < H + 5; ++y) {
            __m128i sums[HorRow<W>::kRegs];
            row(s + y * sp, sums);
            for (int h = 0; h < HorRow<W>::kRegs; ++h) {
                _mm_store_si128(reinterpret_cast<__m128i*>(mid.rows + y * M + 8 * h), sums[h]);
            }
        }
        CentreVertical<W, H>(mid, dst, dp);
    }

    template <int W, int H>
    static void Average(uint8_t* dst, int dp, const uint8_t* other, int op) {
        for (int y = 0; y < H; ++y) {
            uint8_t* d = dst + y * dp;
            StoreBytes<W>(d, _mm_avg_epu8(LoadBytes<W>(d), LoadBytes<W>(other + y * op)));
        }
    }
};

}  // namespace

void AVCDEC264_fill_luma_ssse3(KernelTable* t) {
    FillLumaSlots<Ssse3Filters>(t);
}

}  // namespace avcdec

#endif
