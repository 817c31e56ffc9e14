// The 16x16 four-sample average with AVX2: a row's 16 sums in one register.
#include <immintrin.h>

#include "../kernels.h"

namespace mp4dec {

namespace {

// Averages each 2x2 neighbourhood of a 16x16 block, reading 17 rows of 17 samples. Each row's
// horizontal pair sums are kept for the next output row, so a source row is loaded and summed
// once. The fill function replaces only slot 3, the both-directions case, in the plain and
// averaging tables.
inline __m256i Widen(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

template <bool kAdd>
void Halfpel16Both(uint8_t* dst, const uint8_t* src, int stride, int rounding) {
    // Samples 1, 2, 3, 4 sum to 10: rounding 0 gives 12 >> 2 = 3, rounding 1 gives 11 >> 2 = 2.
    const __m256i bias = _mm256_set1_epi16(static_cast<int16_t>(2 - rounding));
    __m256i above = _mm256_add_epi16(Widen(src), Widen(src + 1));
    for (int r = 0; r < 16; ++r) {
        const uint8_t* s = src + (r + 1) * stride;
        const __m256i below = _mm256_add_epi16(Widen(s), Widen(s + 1));
        const __m256i sum =
            _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(above, below), bias), 2);
        __m128i p = _mm_packus_epi16(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
        uint8_t* d = dst + r * stride;
        if constexpr (kAdd) {
            // This second average rounds up whatever `rounding` is.
            p = _mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d)), p);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), p);
        above = below;
    }
}

}  // namespace

void MP4DEC_fill_halfpel_avx2(KernelTable* t) {
    t->halfpel16[3].store(Halfpel16Both<false>, std::memory_order_relaxed);
    t->halfpel16_add[3].store(Halfpel16Both<true>, std::memory_order_relaxed);
}

}  // namespace mp4dec
