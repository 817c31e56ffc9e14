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

#include "chroma_simd.h"
#include "sse2_bytes.h"

namespace avcdec {

namespace {

using sse2::LoadBytes;

// (a r0[x] + b r0[x + 2] + c r1[x] + d r1[x + 2] + 32) >> 6; every weight
// is at most 64, so each multiply-add and their sum stay below 64 * 255 + 32.
inline __m128i Bilinear(__m128i upper, __m128i lower, __m128i ab, __m128i cd) {
    const __m128i s = _mm_add_epi16(_mm_maddubs_epi16(upper, ab), _mm_maddubs_epi16(lower, cd));
    return _mm_srli_epi16(_mm_add_epi16(s, _mm_set1_epi16(32)), 6);
}

inline __m128i WeightPair(int first, int second) {
    return _mm_set1_epi16(static_cast<int16_t>((second << 8) | first));
}

// A row as the pairs (r[x], r[x + 2]), 8 pairs a register.
struct Ssse3Rows {
    struct Weights {
        __m128i ab, cd;
        Weights(int dx, int dy)
            : ab(WeightPair((8 - dx) * (8 - dy), dx * (8 - dy))),
              cd(WeightPair((8 - dx) * dy, dx * dy)) {}
    };
    template <int B>
    struct Row {
        static constexpr int kRegs = B == 16 ? 2 : 1;
        __m128i v[kRegs];
    };
    template <int B>
    static Row<B> Load(const uint8_t* r) {
        const __m128i x = LoadBytes<B>(r);
        const __m128i xn = LoadBytes<B>(r + 2);
        Row<B> p;
        p.v[0] = _mm_unpacklo_epi8(x, xn);
        if constexpr (B == 16) {
            p.v[1] = _mm_unpackhi_epi8(x, xn);
        }
        return p;
    }
    template <int B>
    static __m128i Predict(const Row<B>& upper, const Row<B>& lower, const Weights& w) {
        const __m128i lo = Bilinear(upper.v[0], lower.v[0], w.ab, w.cd);
        if constexpr (B == 16) {
            return _mm_packus_epi16(lo, Bilinear(upper.v[1], lower.v[1], w.ab, w.cd));
        } else {
            return _mm_packus_epi16(lo, lo);
        }
    }
};

}  // namespace

void AVCDEC264_fill_chroma_ssse3(KernelTable* t) {
    FillChromaSlots<Ssse3Rows>(t);
}

}  // namespace avcdec

#endif
