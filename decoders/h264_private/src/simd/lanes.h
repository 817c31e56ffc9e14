// Loads, stores and rows of sixteen 16-bit lanes for the vector kernels.
// Included by each instruction-set file of this folder, which builds its own
// copy with internal linkage: a function built for AVX2 never stands in for
// a baseline one. Built for AVX2, a row of 16 samples is one 256-bit
// register; built for SSE2, two 128-bit ones.
#pragma once

#include <emmintrin.h>
#if defined(__AVX2__)
#include <immintrin.h>
#endif

#include <cstdint>
#include <cstring>

#define XZ264_SIMD_INLINE inline __attribute__((always_inline))

namespace xz264 {

namespace {

XZ264_SIMD_INLINE __m128i Load16(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
XZ264_SIMD_INLINE void Store16(uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
XZ264_SIMD_INLINE __m128i Load8(const uint8_t* p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
XZ264_SIMD_INLINE void Store8(uint8_t* p, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}
XZ264_SIMD_INLINE __m128i Load4(const uint8_t* p) {
    int32_t w;
    std::memcpy(&w, p, 4);
    return _mm_cvtsi32_si128(w);
}
XZ264_SIMD_INLINE void Store4(uint8_t* p, __m128i v) {
    const int32_t w = _mm_cvtsi128_si32(v);
    std::memcpy(p, &w, 4);
}
// Bits of `yes` where `mask` is set, of `no` elsewhere.
XZ264_SIMD_INLINE __m128i Select(__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}
// Eight samples widened to 16-bit lanes.
XZ264_SIMD_INLINE __m128i Widen8(const uint8_t* p) {
    return _mm_unpacklo_epi8(Load8(p), _mm_setzero_si128());
}

// Sixteen signed 16-bit lanes in two 128-bit registers.
struct Lanes128 {
    using Word = __m128i;  // the loop filters' lanes: eight lines
    struct V {
        __m128i lo, hi;
    };
    static XZ264_SIMD_INLINE V Widen(const uint8_t* p) {
        const __m128i b = Load16(p);
        const __m128i z = _mm_setzero_si128();
        return {_mm_unpacklo_epi8(b, z), _mm_unpackhi_epi8(b, z)};
    }
    static XZ264_SIMD_INLINE V Set(int16_t k) { return {_mm_set1_epi16(k), _mm_set1_epi16(k)}; }
    static XZ264_SIMD_INLINE V Add(V a, V b) {
        return {_mm_add_epi16(a.lo, b.lo), _mm_add_epi16(a.hi, b.hi)};
    }
    static XZ264_SIMD_INLINE V Sub(V a, V b) {
        return {_mm_sub_epi16(a.lo, b.lo), _mm_sub_epi16(a.hi, b.hi)};
    }
    static XZ264_SIMD_INLINE V AddSat(V a, V b) {
        return {_mm_adds_epi16(a.lo, b.lo), _mm_adds_epi16(a.hi, b.hi)};
    }
    static XZ264_SIMD_INLINE V Mul(V a, V k) {
        return {_mm_mullo_epi16(a.lo, k.lo), _mm_mullo_epi16(a.hi, k.hi)};
    }
    template <int n>
    static XZ264_SIMD_INLINE V Sra(V a) {
        return {_mm_srai_epi16(a.lo, n), _mm_srai_epi16(a.hi, n)};
    }
    // The 16 lanes clipped to 0..255, as bytes.
    static XZ264_SIMD_INLINE __m128i Narrow(V a) { return _mm_packus_epi16(a.lo, a.hi); }
    // (t0 a + t1 b + t2 c + t3 d + round) >> shift in 32 bits, lane by lane;
    // taps holds (t0, t1) and (t2, t3) as pairs of 16-bit values.
    static XZ264_SIMD_INLINE V Taps4(V a, V b, V c, V d, __m128i t01, __m128i t23, __m128i round,
                                     int shift) {
        const auto half = [&](__m128i a8, __m128i b8, __m128i c8, __m128i d8) {
            const __m128i shift_by = _mm_cvtsi32_si128(shift);
            const __m128i lo = _mm_sra_epi32(
                _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a8, b8), t01),
                                            _mm_madd_epi16(_mm_unpacklo_epi16(c8, d8), t23)),
                              round),
                shift_by);
            const __m128i hi = _mm_sra_epi32(
                _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a8, b8), t01),
                                            _mm_madd_epi16(_mm_unpackhi_epi16(c8, d8), t23)),
                              round),
                shift_by);
            return _mm_packs_epi32(lo, hi);
        };
        return {half(a.lo, b.lo, c.lo, d.lo), half(a.hi, b.hi, c.hi, d.hi)};
    }
};

#if defined(__AVX2__)
// Sixteen signed 16-bit lanes in one 256-bit register.
struct Lanes256 {
    using Word = __m256i;  // the loop filters' lanes: sixteen lines
    using V = __m256i;
    static XZ264_SIMD_INLINE V Widen(const uint8_t* p) { return _mm256_cvtepu8_epi16(Load16(p)); }
    static XZ264_SIMD_INLINE V Set(int16_t k) { return _mm256_set1_epi16(k); }
    static XZ264_SIMD_INLINE V Add(V a, V b) { return _mm256_add_epi16(a, b); }
    static XZ264_SIMD_INLINE V Sub(V a, V b) { return _mm256_sub_epi16(a, b); }
    static XZ264_SIMD_INLINE V AddSat(V a, V b) { return _mm256_adds_epi16(a, b); }
    static XZ264_SIMD_INLINE V Mul(V a, V k) { return _mm256_mullo_epi16(a, k); }
    template <int n>
    static XZ264_SIMD_INLINE V Sra(V a) {
        return _mm256_srai_epi16(a, n);
    }
    static XZ264_SIMD_INLINE __m128i Narrow(V a) {
        // packus works within each 128-bit half: lanes 0-7 and 8-15 land in
        // quadwords 0 and 2.
        return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(a, a), 0x08));
    }
    static XZ264_SIMD_INLINE V Taps4(V a, V b, V c, V d, __m128i t01, __m128i t23, __m128i round,
                                     int shift) {
        const __m256i p01 = _mm256_broadcastsi128_si256(t01);
        const __m256i p23 = _mm256_broadcastsi128_si256(t23);
        const __m256i r = _mm256_broadcastsi128_si256(round);
        const __m128i shift_by = _mm_cvtsi32_si128(shift);
        const __m256i lo = _mm256_sra_epi32(
            _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), p01),
                                              _mm256_madd_epi16(_mm256_unpacklo_epi16(c, d), p23)),
                             r),
            shift_by);
        const __m256i hi = _mm256_sra_epi32(
            _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), p01),
                                              _mm256_madd_epi16(_mm256_unpackhi_epi16(c, d), p23)),
                             r),
            shift_by);
        // Unpack and pack both work within 128-bit halves: the lane order
        // comes back as it was.
        return _mm256_packs_epi32(lo, hi);
    }
};
#endif

}  // namespace

}  // namespace xz264
