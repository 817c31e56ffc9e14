// The 8x8 inverse transform of idct_8x8_0.cpp with vector instructions,
// giving its results bit for bit. Each product sum of the portable form is
// one multiply-add of a coefficient pair (W1 c1 + W7 c7 in place of
// W7 (c1 + c7) + (W1 - W7) c1: the same integer, formed without rounding),
// the rows' outputs keep their low 16 bits as the portable store to int16
// does, and the 1/sqrt(2) rotation is split at bit 8 so that it never needs
// more than 32 bits. `V` is eight 32-bit lanes (lane r: row or column r)
// with the operations below, for SSE2 (two registers) or AVX2 (one). The
// SSE2 and the AVX2 files each build their own copy, with internal linkage.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "../idct.h"

namespace mp4dec {
namespace {

// 8x8 transpose of 16-bit lanes: r[k] lane j becomes r[j] lane k.
inline void Transpose8x8(__m128i* r) {
    const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]);
    const __m128i a1 = _mm_unpackhi_epi16(r[0], r[1]);
    const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]);
    const __m128i a3 = _mm_unpackhi_epi16(r[2], r[3]);
    const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]);
    const __m128i a5 = _mm_unpackhi_epi16(r[4], r[5]);
    const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]);
    const __m128i a7 = _mm_unpackhi_epi16(r[6], r[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2);
    const __m128i b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3);
    const __m128i b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6);
    const __m128i b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7);
    const __m128i b7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(b0, b4);
    r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5);
    r[3] = _mm_unpackhi_epi64(b1, b5);
    r[4] = _mm_unpacklo_epi64(b2, b6);
    r[5] = _mm_unpackhi_epi64(b2, b6);
    r[6] = _mm_unpacklo_epi64(b3, b7);
    r[7] = _mm_unpackhi_epi64(b3, b7);
}

// The two 16-bit weights of a multiply-add pair.
constexpr int32_t Pair(int a, int b) {
    return static_cast<int32_t>((static_cast<uint32_t>(b) << 16) |
                                (static_cast<uint32_t>(a) & 0xFFFF));
}

// (181 v + 128) >> 8 for every 32-bit v: with v = 256 h + l (0 <= l < 256)
// it is 181 h + ((181 l + 128) >> 8), and neither part passes 32 bits.
template <typename V>
inline V Rotate(V v) {
    const V h = V::Srai(v, 8);
    const V l = V::And(v, V::Splat(255));
    return V::Add(V::Mul181(h), V::Srai(V::Add(V::Mul181(l), V::Splat(128)), 8));
}

// One pass over eight lines x[0..7] (lane r: line r's coefficient k in
// x[k]): the portable row form (kColumn false) or column form.
template <typename V, bool kColumn>
inline void Pass(const __m128i* x, V* out) {
    constexpr int kShift = kColumn ? 3 : 0;
    const V round = V::Splat(kColumn ? 4 : 0);
    auto product = [&](__m128i a, __m128i b, int32_t weights) {
        const V p = V::Madd(a, b, weights);
        return kColumn ? V::Srai(V::Add(p, round), kShift) : p;
    };
    const int dc = kColumn ? 256 : 2048;
    const V bias = V::Splat(kColumn ? 8192 : 128);
    V x8 = V::Add(V::Madd(x[0], x[4], Pair(dc, dc)), bias);
    V x0 = V::Add(V::Madd(x[0], x[4], Pair(dc, -dc)), bias);
    V x4 = product(x[1], x[7], Pair(kIdctW1, kIdctW7));
    V x5 = product(x[1], x[7], Pair(kIdctW7, -kIdctW1));
    V x6 = product(x[3], x[5], Pair(kIdctW3, kIdctW5));
    V x7 = product(x[3], x[5], Pair(-kIdctW5, kIdctW3));
    V x2 = product(x[2], x[6], Pair(kIdctW6, -kIdctW2));
    V x3 = product(x[2], x[6], Pair(kIdctW2, kIdctW6));
    V x1 = V::Add(x4, x6);
    x4 = V::Sub(x4, x6);
    x6 = V::Add(x5, x7);
    x5 = V::Sub(x5, x7);
    x7 = V::Add(x8, x3);
    x8 = V::Sub(x8, x3);
    x3 = V::Add(x0, x2);
    x0 = V::Sub(x0, x2);
    x2 = Rotate(V::Add(x4, x5));
    x4 = Rotate(V::Sub(x4, x5));
    constexpr int kOut = kColumn ? 14 : 8;
    out[0] = V::Srai(V::Add(x7, x1), kOut);
    out[1] = V::Srai(V::Add(x3, x2), kOut);
    out[2] = V::Srai(V::Add(x0, x4), kOut);
    out[3] = V::Srai(V::Add(x8, x6), kOut);
    out[4] = V::Srai(V::Sub(x8, x6), kOut);
    out[5] = V::Srai(V::Sub(x0, x4), kOut);
    out[6] = V::Srai(V::Sub(x3, x2), kOut);
    out[7] = V::Srai(V::Sub(x7, x1), kOut);
}

// The transform of one block: the output rows as 16-bit lanes, each value
// limited to -256..255.
template <typename V>
inline void Transform(const int16_t* blk, __m128i* rows) {
    __m128i x[8];
    __m128i any = _mm_setzero_si128();
    for (int i = 0; i < 8; ++i) {
        x[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blk + 8 * i));
        any = _mm_or_si128(any, i == 0 ? _mm_srli_si128(x[0], 2) : x[i]);
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF) {
        // The DC alone: the portable form's shortcuts, a row of DC x 8 (in
        // 16 bits) and every column (v + 32) >> 6, limited.
        const int v = (static_cast<int16_t>(blk[0] * 8) + 32) >> 6;
        const __m128i fill =
            _mm_set1_epi16(static_cast<int16_t>(v < -256 ? -256 : (v > 255 ? 255 : v)));
        for (int i = 0; i < 8; ++i) {
            rows[i] = fill;
        }
        return;
    }
    Transpose8x8(x);  // x[k] lane r: coefficient k of row r
    V t[8];
    Pass<V, false>(x, t);
    for (int k = 0; k < 8; ++k) {
        x[k] = V::Wrap16(t[k]);  // x[k] lane r: output k of row r
    }
    Transpose8x8(x);  // x[i] lane j: row i, column j
    Pass<V, true>(x, t);
    const __m128i lo = _mm_set1_epi16(-256);
    const __m128i hi = _mm_set1_epi16(255);
    for (int i = 0; i < 8; ++i) {
        rows[i] = _mm_min_epi16(_mm_max_epi16(V::Saturate16(t[i]), lo), hi);
    }
}

// Stores (intra) or adds (inter) `count` transformed blocks and clears them.
template <typename V, bool kAdd>
void Idct(int16_t* blocks, uint8_t* const* dst, const int* stride, int count) {
    const __m128i zero = _mm_setzero_si128();
    for (int b = 0; b < count; ++b) {
        int16_t* blk = blocks + 64 * b;
        __m128i rows[8];
        Transform<V>(blk, rows);
        for (int i = 0; i < 8; ++i) {
            uint8_t* line = dst[b] + i * stride[b];
            __m128i v = rows[i];
            if constexpr (kAdd) {
                const __m128i pred = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(line));
                v = _mm_add_epi16(_mm_unpacklo_epi8(pred, zero), v);
            }
            _mm_storel_epi64(reinterpret_cast<__m128i*>(line), _mm_packus_epi16(v, v));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(blk + 8 * i), zero);
        }
    }
}

}  // namespace
}  // namespace mp4dec
