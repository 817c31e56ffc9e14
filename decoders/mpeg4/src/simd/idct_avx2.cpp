// The inverse transform with AVX2: the 32-bit stages in one register.
#include <immintrin.h>

#include "../kernels.h"
#include "idct_simd.h"

namespace mp4dec {

namespace {

// Supplies the eight 32-bit lanes on which the shared Idct template runs its row and column
// passes. Madd forms the weighted coefficient pairs, the arithmetic helpers serve the butterflies
// and rotation, and Wrap16 and Saturate16 return rows and columns to 16 bits.
struct Avx2Lanes {
    __m256i v;

    static Avx2Lanes Splat(int32_t x) { return {_mm256_set1_epi32(x)}; }
    static Avx2Lanes Madd(__m128i a, __m128i b, int32_t weights) {
        // Low pairs go in the low half, so lane r holds pair r and Pack can restore the order
        // without a permute.
        const __m256i pairs = _mm256_set_m128i(_mm_unpackhi_epi16(a, b), _mm_unpacklo_epi16(a, b));
        return {_mm256_madd_epi16(pairs, _mm256_set1_epi32(weights))};
    }
    static Avx2Lanes Add(Avx2Lanes a, Avx2Lanes b) { return {_mm256_add_epi32(a.v, b.v)}; }
    static Avx2Lanes Sub(Avx2Lanes a, Avx2Lanes b) { return {_mm256_sub_epi32(a.v, b.v)}; }
    static Avx2Lanes And(Avx2Lanes a, Avx2Lanes b) { return {_mm256_and_si256(a.v, b.v)}; }
    static Avx2Lanes Srai(Avx2Lanes a, int n) { return {_mm256_srai_epi32(a.v, n)}; }
    static Avx2Lanes Mul181(Avx2Lanes a) {
        return {_mm256_mullo_epi32(a.v, _mm256_set1_epi32(181))};
    }
    static __m128i Pack(__m256i v) {
        return _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    }
    static __m128i Wrap16(Avx2Lanes a) {
        // Sign-extending the low 16 bits first keeps packs from saturating: 40000 becomes -25536,
        // not 32767.
        return Pack(_mm256_srai_epi32(_mm256_slli_epi32(a.v, 16), 16));
    }
    static __m128i Saturate16(Avx2Lanes a) { return Pack(a.v); }
};

}  // namespace

void MP4DEC_fill_idct_avx2(KernelTable* t) {
    t->idct_intra.store(Idct<Avx2Lanes, false>, std::memory_order_relaxed);
    t->idct_inter.store(Idct<Avx2Lanes, true>, std::memory_order_relaxed);
}

}  // namespace mp4dec
