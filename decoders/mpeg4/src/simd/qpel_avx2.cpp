// The quarter-sample passes with AVX2: 16 outputs of a line in one register.
#include <immintrin.h>

#include "../kernels.h"
#include "qpel_simd.h"

namespace mp4dec {

namespace {

// Gives the quarter-sample templates 16 outputs per line, in 16-bit lanes for the filter and as
// plain bytes for the averaging that follows. The fill function uses it for the 16-wide table
// slots and leaves the 8-wide ones to QpelLanes8, for both the plain and averaging tables.
struct QpelLanes16 {
    using Lanes = __m256i;
    static constexpr int kCount = 16;
    static Lanes Load(const uint8_t* p) {
        return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    static Lanes Add(Lanes a, Lanes b) { return _mm256_add_epi16(a, b); }
    static Lanes Sub(Lanes a, Lanes b) { return _mm256_sub_epi16(a, b); }
    static Lanes Mul(Lanes a, int16_t k) { return _mm256_mullo_epi16(a, _mm256_set1_epi16(k)); }
    static __m128i Round(Lanes s, __m128i bias) {
        // The 128-bit bias is copied to both halves. The largest sum, 11730, gives 11746 >> 5 =
        // 367 with bias 16, and packus clips it to 255.
        const __m256i v =
            _mm256_srai_epi16(_mm256_add_epi16(s, _mm256_broadcastsi128_si256(bias)), 5);
        return _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    }
    static __m128i LoadBytes(const uint8_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    static void StoreBytes(uint8_t* p, __m128i v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    }
};

}  // namespace

void MP4DEC_fill_qpel_avx2(KernelTable* t) {
    FillQpel<QpelLanes16, QpelLanes8, false>(t->qpel);
    FillQpel<QpelLanes16, QpelLanes8, true>(t->qpel_add);
}

}  // namespace mp4dec
