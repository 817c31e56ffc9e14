// Chroma eighth-sample prediction with SSE2: the bilinear weights on
// interleaved Cb/Cr rows, eight bytes at a time in 16-bit lanes;
// bit-identical with the portable kernels.
#include "kernels.h"

#if defined(__SSE2__)

#include <emmintrin.h>

#include "chroma_simd.h"
#include "sse2_bytes.h"

namespace avcdec {

namespace {

using sse2::LoadBytes;

// (a r0[x] + b r0[x + 2] + c r1[x] + d r1[x + 2] + 32) >> 6 of eight
// samples widened to 16 bits (at most 64 * 255 + 32).
inline __m128i Bilinear(__m128i r0, __m128i r0n, __m128i r1, __m128i r1n, __m128i a, __m128i b,
                        __m128i c, __m128i d) {
    __m128i s = _mm_add_epi16(_mm_mullo_epi16(r0, a), _mm_mullo_epi16(r0n, b));
    s = _mm_add_epi16(s, _mm_add_epi16(_mm_mullo_epi16(r1, c), _mm_mullo_epi16(r1n, d)));
    return _mm_srli_epi16(_mm_add_epi16(s, _mm_set1_epi16(32)), 6);
}

// A row as its bytes at x and at x + 2.
struct Sse2Rows {
    struct Weights {
        __m128i a, b, c, d;
        Weights(int dx, int dy)
            : a(_mm_set1_epi16(static_cast<int16_t>((8 - dx) * (8 - dy)))),
              b(_mm_set1_epi16(static_cast<int16_t>(dx * (8 - dy)))),
              c(_mm_set1_epi16(static_cast<int16_t>((8 - dx) * dy))),
              d(_mm_set1_epi16(static_cast<int16_t>(dx * dy))) {}
    };
    template <int B>
    struct Row {
        __m128i x, xn;
    };
    template <int B>
    static Row<B> Load(const uint8_t* r) {
        return {LoadBytes<B>(r), LoadBytes<B>(r + 2)};
    }
    template <int B>
    static __m128i Predict(const Row<B>& r0, const Row<B>& r1, const Weights& w) {
        const __m128i z = _mm_setzero_si128();
        const __m128i lo =
            Bilinear(_mm_unpacklo_epi8(r0.x, z), _mm_unpacklo_epi8(r0.xn, z),
                     _mm_unpacklo_epi8(r1.x, z), _mm_unpacklo_epi8(r1.xn, z), w.a, w.b, w.c, w.d);
        if constexpr (B == 16) {
            const __m128i hi = Bilinear(_mm_unpackhi_epi8(r0.x, z), _mm_unpackhi_epi8(r0.xn, z),
                                        _mm_unpackhi_epi8(r1.x, z), _mm_unpackhi_epi8(r1.xn, z),
                                        w.a, w.b, w.c, w.d);
            return _mm_packus_epi16(lo, hi);
        } else {
            return _mm_packus_epi16(lo, lo);
        }
    }
};

}  // namespace

void AVCDEC264_fill_chroma_sse2(KernelTable* t) {
    FillChromaSlots<Sse2Rows>(t);
}

}  // namespace avcdec

#endif
