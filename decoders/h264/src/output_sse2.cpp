// The output split with SSE2: interleaved chroma rows into the Cb and Cr
// planes, 16 pairs at a time; bit-identical with the portable kernel.
#include "kernels.h"

#if defined(__SSE2__)

#include <emmintrin.h>

namespace avcdec {

namespace {

void SplitChroma(const uint8_t* src, uint8_t* cb, uint8_t* cr, int pairs, int rows,
                 int src_stride) {
    const __m128i low = _mm_set1_epi16(0x00ff);
    for (int y = 0; y < rows; ++y) {
        const uint8_t* s = src + y * src_stride;
        uint8_t* u = cb + y * pairs;
        uint8_t* v = cr + y * pairs;
        int x = 0;
        for (; x + 16 <= pairs; x += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * x));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * x + 16));
            const __m128i even = _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low));
            const __m128i odd = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(u + x), even);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(v + x), odd);
        }
        for (; x < pairs; ++x) {
            u[x] = s[2 * x];
            v[x] = s[2 * x + 1];
        }
    }
}

}  // namespace

void AVCDEC264_fill_output_sse2(KernelTable* t) {
    t->nv12toyv12_cr.store(SplitChroma, std::memory_order_relaxed);
}

}  // namespace avcdec

#endif
