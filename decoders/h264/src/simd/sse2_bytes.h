// Loads and stores of 16, 8 or 4 bytes for the vector kernels (the low
// bytes of a register). Files built for SSSE3 or AVX2 include this too: the
// functions are static so that each file keeps its own copies, and no copy
// built for a newer CPU can stand in for a baseline one elsewhere.
#pragma once

#if defined(__SSE2__)

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace avcdec {
namespace sse2 {

template <int N>
static inline __m128i LoadBytes(const uint8_t* p) {
    static_assert(N == 16 || N == 8 || N == 4);
    if constexpr (N == 16) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    } else if constexpr (N == 8) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    } else {
        int32_t w;
        std::memcpy(&w, p, 4);
        return _mm_cvtsi32_si128(w);
    }
}

template <int N>
static inline void StoreBytes(uint8_t* p, __m128i v) {
    static_assert(N == 16 || N == 8 || N == 4);
    if constexpr (N == 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    } else if constexpr (N == 8) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
    } else {
        const int32_t w = _mm_cvtsi128_si32(v);
        std::memcpy(p, &w, 4);
    }
}

}  // namespace sse2
}  // namespace avcdec

#endif
