// Half-sample prediction with SSE2, bit-identical with interpolate.cpp: the
// two-sample averages by pavgb, less one where rounding control is set and
// the sum is odd; the four-sample average in 16-bit lanes. Included by the
// SSE2 and the AVX2 files, each building its own copy with internal linkage.
#pragma once

#include <emmintrin.h>

#include <atomic>
#include <cstdint>

namespace mp4dec {
namespace {

// Rows of 8 (W 8) or 16 (W 16) samples.
template <int W>
inline __m128i LoadRow(const uint8_t* p) {
    if constexpr (W == 8) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    } else {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
}

template <int W>
inline void StoreRow(uint8_t* p, __m128i v) {
    if constexpr (W == 8) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
    } else {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    }
}

// (a + b + 1 - r) >> 1.
inline __m128i Average2(__m128i a, __m128i b, __m128i odd_mask) {
    const __m128i avg = _mm_avg_epu8(a, b);
    return _mm_sub_epi8(avg, _mm_and_si128(_mm_xor_si128(a, b), odd_mask));
}

// (a + b + c + d + 2 - r) >> 2 of 8 samples in 16-bit lanes.
inline __m128i Average4Half(__m128i a, __m128i b, __m128i c, __m128i d, __m128i bias) {
    const __m128i s = _mm_add_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, d));
    return _mm_srli_epi16(_mm_add_epi16(s, bias), 2);
}

inline __m128i Average4(__m128i a, __m128i b, __m128i c, __m128i d, __m128i bias) {
    const __m128i z = _mm_setzero_si128();
    const __m128i lo = Average4Half(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z),
                                    _mm_unpacklo_epi8(c, z), _mm_unpacklo_epi8(d, z), bias);
    const __m128i hi = Average4Half(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z),
                                    _mm_unpackhi_epi8(c, z), _mm_unpackhi_epi8(d, z), bias);
    return _mm_packus_epi16(lo, hi);
}

// Kind 0 copy, 1 horizontal, 2 vertical, 3 both; W x W samples; kAdd
// averages the prediction into the destination.
template <int W, int kKind, bool kAdd>
void Halfpel(uint8_t* dst, const uint8_t* src, int stride, int rounding) {
    const __m128i odd = _mm_set1_epi8(static_cast<char>(rounding & 1));
    const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(2 - rounding));
    __m128i above = _mm_setzero_si128();
    __m128i above_right = _mm_setzero_si128();
    if constexpr (kKind >= 2) {
        above = LoadRow<W>(src);
    }
    if constexpr (kKind == 3) {
        above_right = LoadRow<W>(src + 1);
    }
    for (int r = 0; r < W; ++r) {
        const uint8_t* s = src + r * stride;
        __m128i p;
        if constexpr (kKind == 0) {
            p = LoadRow<W>(s);
        } else if constexpr (kKind == 1) {
            p = Average2(LoadRow<W>(s), LoadRow<W>(s + 1), odd);
        } else if constexpr (kKind == 2) {
            const __m128i below = LoadRow<W>(s + stride);
            p = Average2(above, below, odd);
            above = below;
        } else {
            const __m128i below = LoadRow<W>(s + stride);
            const __m128i below_right = LoadRow<W>(s + stride + 1);
            p = Average4(above, above_right, below, below_right, bias);
            above = below;
            above_right = below_right;
        }
        uint8_t* d = dst + r * stride;
        if constexpr (kAdd) {
            p = _mm_avg_epu8(LoadRow<W>(d), p);
        }
        StoreRow<W>(d, p);
    }
}

template <int W, bool kAdd>
void FillHalfpel(std::atomic<HalfpelFn>* slots) {
    slots[0].store(Halfpel<W, 0, kAdd>, std::memory_order_relaxed);
    slots[1].store(Halfpel<W, 1, kAdd>, std::memory_order_relaxed);
    slots[2].store(Halfpel<W, 2, kAdd>, std::memory_order_relaxed);
    slots[3].store(Halfpel<W, 3, kAdd>, std::memory_order_relaxed);
}

}  // namespace
}  // namespace mp4dec
