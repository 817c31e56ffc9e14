// The inverse transform with SSE2: the 32-bit stages in two registers.
#include "../kernels.h"
#include "idct_simd.h"

namespace mp4dec {

namespace {

// Supplies the same eight-lane operations to the Idct template as the AVX2 type, with every step
// done on two registers. Lane r belongs to row or column r throughout, so lo and hi must never be
// swapped between Madd and the final pack. The fill function stores the overwriting form as intra
// and the adding form as inter.
struct Sse2Lanes {
    __m128i lo;  // lanes 0..3
    __m128i hi;  // lanes 4..7

    static Sse2Lanes Splat(int32_t v) { return {_mm_set1_epi32(v), _mm_set1_epi32(v)}; }
    static Sse2Lanes Madd(__m128i a, __m128i b, int32_t weights) {
        const __m128i w = _mm_set1_epi32(weights);
        // Each 32-bit weight holds a's factor in its low half and b's in the high half, matching
        // the interleaved a, b order.
        return {_mm_madd_epi16(_mm_unpacklo_epi16(a, b), w),
                _mm_madd_epi16(_mm_unpackhi_epi16(a, b), w)};
    }
    static Sse2Lanes Add(Sse2Lanes a, Sse2Lanes b) {
        return {_mm_add_epi32(a.lo, b.lo), _mm_add_epi32(a.hi, b.hi)};
    }
    static Sse2Lanes Sub(Sse2Lanes a, Sse2Lanes b) {
        return {_mm_sub_epi32(a.lo, b.lo), _mm_sub_epi32(a.hi, b.hi)};
    }
    static Sse2Lanes And(Sse2Lanes a, Sse2Lanes b) {
        return {_mm_and_si128(a.lo, b.lo), _mm_and_si128(a.hi, b.hi)};
    }
    static Sse2Lanes Srai(Sse2Lanes a, int n) {
        return {_mm_srai_epi32(a.lo, n), _mm_srai_epi32(a.hi, n)};
    }
    // 181 v = 128 v + 32 v + 16 v + 4 v + v (no 32-bit multiply in SSE2).
    static __m128i Mul181(__m128i v) {
        // The shifts and adds wrap modulo 2^32 like a low 32-bit multiply, so negative lanes come
        // out right too.
        const __m128i a = _mm_add_epi32(_mm_slli_epi32(v, 7), _mm_slli_epi32(v, 5));
        const __m128i b = _mm_add_epi32(_mm_slli_epi32(v, 4), _mm_slli_epi32(v, 2));
        return _mm_add_epi32(_mm_add_epi32(a, b), v);
    }
    static Sse2Lanes Mul181(Sse2Lanes a) { return {Mul181(a.lo), Mul181(a.hi)}; }
    static __m128i Wrap16(Sse2Lanes a) {
        // Shifting up and back keeps just the low 16 bits with their sign, so packs finds every
        // lane in range and cannot clamp.
        return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a.lo, 16), 16),
                               _mm_srai_epi32(_mm_slli_epi32(a.hi, 16), 16));
    }
    // Clamping loses nothing here, since Transform limits the column results to -256..255 straight
    // afterwards.
    static __m128i Saturate16(Sse2Lanes a) { return _mm_packs_epi32(a.lo, a.hi); }
};

}  // namespace

void MP4DEC_fill_idct_sse2(KernelTable* t) {
    t->idct_intra.store(Idct<Sse2Lanes, false>, std::memory_order_relaxed);
    t->idct_inter.store(Idct<Sse2Lanes, true>, std::memory_order_relaxed);
}

}  // namespace mp4dec
