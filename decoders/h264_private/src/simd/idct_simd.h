// Vector dequantisation and inverse transforms, bit-identical with the
// portable kernels of dct.cpp: each 4x4 block in four registers of 32-bit
// lanes (the products of 16-bit levels and factors need more than 16 bits),
// the 8x8 block in sixteen. A block of zeros adds nothing and is passed
// over; an 8x8 block whose products could leave 32 bits in the transform
// goes to the portable kernel, which computes in 64 bits.
#pragma once

#include <cstdlib>

#include "kernels.h"
#include "simd/lanes.h"

namespace xz264 {

namespace {

// Four 32-bit vectors r0..r3 transposed in place.
XZ264_SIMD_INLINE void Transpose4(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3) {
    const __m128i a = _mm_unpacklo_epi32(r0, r1);
    const __m128i b = _mm_unpacklo_epi32(r2, r3);
    const __m128i c = _mm_unpackhi_epi32(r0, r1);
    const __m128i d = _mm_unpackhi_epi32(r2, r3);
    r0 = _mm_unpacklo_epi64(a, b);
    r1 = _mm_unpackhi_epi64(a, b);
    r2 = _mm_unpacklo_epi64(c, d);
    r3 = _mm_unpackhi_epi64(c, d);
}

// The four 32-bit products of 16-bit values a and b in the low (or high)
// four 16-bit lanes.
XZ264_SIMD_INLINE __m128i MulLo(__m128i a, __m128i b) {
    return _mm_unpacklo_epi16(_mm_mullo_epi16(a, b), _mm_mulhi_epi16(a, b));
}
XZ264_SIMD_INLINE __m128i MulHi(__m128i a, __m128i b) {
    return _mm_unpackhi_epi16(_mm_mullo_epi16(a, b), _mm_mulhi_epi16(a, b));
}

// One pass of the 4-point transform over x0..x3 lane by lane.
XZ264_SIMD_INLINE void Pass4(__m128i& x0, __m128i& x1, __m128i& x2, __m128i& x3) {
    const __m128i e0 = _mm_add_epi32(x0, x2);
    const __m128i e1 = _mm_sub_epi32(x0, x2);
    const __m128i e2 = _mm_sub_epi32(_mm_srai_epi32(x1, 1), x3);
    const __m128i e3 = _mm_add_epi32(x1, _mm_srai_epi32(x3, 1));
    x0 = _mm_add_epi32(e0, e3);
    x1 = _mm_add_epi32(e1, e2);
    x2 = _mm_sub_epi32(e1, e2);
    x3 = _mm_sub_epi32(e0, e3);
}

// Adds (r + 32) >> 6 of two rows of four to the picture, clipped.
XZ264_SIMD_INLINE void AddRows4(uint8_t* dst, int stride, __m128i r0, __m128i r1) {
    const __m128i k32 = _mm_set1_epi32(32);
    const __m128i r = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(r0, k32), 6),
                                      _mm_srai_epi32(_mm_add_epi32(r1, k32), 6));
    const __m128i z = _mm_setzero_si128();
    const __m128i p = _mm_unpacklo_epi8(_mm_unpacklo_epi32(Load4(dst), Load4(dst + stride)), z);
    const __m128i sum = _mm_packus_epi16(_mm_adds_epi16(p, r), z);
    Store4(dst, sum);
    Store4(dst + stride, _mm_srli_si128(sum, 4));
}

// The factors of a 4x4 block by coefficient (index 4x + y): for columns x
// and x + 1, factor[x], factor[4 + x] twice, then factor[x + 1], factor[5 + x]
// twice.
struct Factors4 {
    __m128i x01, x23;
};
XZ264_SIMD_INLINE Factors4 LoadFactors4(const int16_t* q) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const __m128i paired = _mm_unpacklo_epi16(v, _mm_srli_si128(v, 8));  // q0 q4 q1 q5 ...
    return {_mm_unpacklo_epi32(paired, paired), _mm_unpackhi_epi32(paired, paired)};
}

// Dequantised columns m0..m3 of a block (lanes: vertical frequency), its
// coefficients cleared; false when they are all zero.
XZ264_SIMD_INLINE bool Dequant4(int16_t* c, const Factors4& f, __m128i* m) {
    const __m128i c01 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
    const __m128i c23 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 8));
    const __m128i z = _mm_setzero_si128();
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_or_si128(c01, c23), z)) == 0xFFFF) {
        return false;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c), z);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c + 8), z);
    m[0] = MulLo(c01, f.x01);
    m[1] = MulHi(c01, f.x01);
    m[2] = MulLo(c23, f.x23);
    m[3] = MulHi(c23, f.x23);
    return true;
}

// The transform of dequantised columns: the horizontal pass first (across
// the columns, lane by lane), then the vertical one on the transposed rows.
XZ264_SIMD_INLINE void TransformAdd4(uint8_t* dst, int stride, __m128i* m) {
    Pass4(m[0], m[1], m[2], m[3]);
    Transpose4(m[0], m[1], m[2], m[3]);
    Pass4(m[0], m[1], m[2], m[3]);
    AddRows4(dst, stride, m[0], m[1]);
    AddRows4(dst + 2 * stride, stride, m[2], m[3]);
}

XZ264_SIMD_INLINE void Idct4(uint8_t* dst, int16_t* c, const Factors4& f, int stride) {
    __m128i m[4];
    if (Dequant4(c, f, m)) {
        TransformAdd4(dst, stride, m);
    }
}

void LumaIdct(uint8_t* dst, void*, int16_t* coeffs, const int16_t* dequant, int stride) {
    Idct4(dst, coeffs, LoadFactors4(dequant), stride);
}

void LumaIdctInter8x8(uint8_t* dst, void*, int16_t* coeffs, const int16_t* dequant, int stride) {
    const Factors4 f = LoadFactors4(dequant);
    Idct4(dst, coeffs, f, stride);
    Idct4(dst + 4, coeffs + 16, f, stride);
    Idct4(dst + 4 * stride, coeffs + 64, f, stride);
    Idct4(dst + 4 * stride + 4, coeffs + 80, f, stride);
}

void ChromaIdct(uint8_t* dst, void*, int16_t* coeffs, const int16_t* dequant, int stride) {
    const Factors4 f = LoadFactors4(dequant);
    __m128i m[4][4];
    bool coded[4];
    int32_t dc[4];
    for (int k = 0; k < 4; ++k) {
        dc[k] = int32_t{coeffs[16 * k]} * dequant[0];
        coded[k] = Dequant4(coeffs + 16 * k, f, m[k]);
    }
    // 2x2 Hadamard over the block DCs, halved towards zero.
    const int32_t h[4] = {(dc[0] + dc[1] + dc[2] + dc[3]) / 2, (dc[0] - dc[1] + dc[2] - dc[3]) / 2,
                          (dc[0] + dc[1] - dc[2] - dc[3]) / 2, (dc[0] - dc[1] - dc[2] + dc[3]) / 2};
    const __m128i keep = _mm_set_epi32(-1, -1, -1, 0);
    for (int k = 0; k < 4; ++k) {
        if (!coded[k]) {
            if (h[k] == 0) {
                continue;
            }
            for (__m128i& v : m[k]) {
                v = _mm_setzero_si128();
            }
        }
        m[k][0] = _mm_or_si128(_mm_and_si128(m[k][0], keep), _mm_cvtsi32_si128(h[k]));
        TransformAdd4(dst + (k >> 1) * 4 * stride + (k & 1) * 4, stride, m[k]);
    }
}

// 8x8: the 8-point pass over x0..x7 lane by lane (ITU-T H.264 clause
// 8.5.13.2).
XZ264_SIMD_INLINE void Pass8(__m128i* x) {
    const auto add = [](__m128i a, __m128i b) { return _mm_add_epi32(a, b); };
    const auto sub = [](__m128i a, __m128i b) { return _mm_sub_epi32(a, b); };
    const auto half = [](__m128i a) { return _mm_srai_epi32(a, 1); };
    const auto quarter = [](__m128i a) { return _mm_srai_epi32(a, 2); };
    const __m128i a0 = add(x[0], x[4]);
    const __m128i a1 = sub(sub(sub(x[5], x[3]), x[7]), half(x[7]));
    const __m128i a2 = sub(x[0], x[4]);
    const __m128i a3 = sub(sub(add(x[1], x[7]), x[3]), half(x[3]));
    const __m128i a4 = sub(half(x[2]), x[6]);
    const __m128i a5 = add(add(sub(x[7], x[1]), x[5]), half(x[5]));
    const __m128i a6 = add(x[2], half(x[6]));
    const __m128i a7 = add(add(add(x[3], x[5]), x[1]), half(x[1]));
    const __m128i b0 = add(a0, a6);
    const __m128i b1 = add(a1, quarter(a7));
    const __m128i b2 = add(a2, a4);
    const __m128i b3 = add(a3, quarter(a5));
    const __m128i b4 = sub(a2, a4);
    const __m128i b5 = sub(quarter(a3), a5);
    const __m128i b6 = sub(a0, a6);
    const __m128i b7 = sub(a7, quarter(a1));
    x[0] = add(b0, b7);
    x[1] = add(b2, b5);
    x[2] = add(b4, b3);
    x[3] = add(b6, b1);
    x[4] = sub(b6, b1);
    x[5] = sub(b4, b3);
    x[6] = sub(b2, b5);
    x[7] = sub(b0, b7);
}

// The largest dequantised magnitude the 32-bit 8x8 transform takes: each
// pass multiplies magnitudes by at most 8, so 2^24 stays below 2^31 (with
// room for the rounding).
constexpr int64_t kIdct8Bound = int64_t{1} << 24;

void LumaIdct8x8(uint8_t* dst, void* unused, int16_t* coeffs, const int16_t* dequant, int stride) {
    int max_level = 0;
    for (int i = 0; i < 64; ++i) {
        max_level = std::max(max_level, std::abs(int{coeffs[i]}));
    }
    if (max_level == 0) {
        return;
    }
    int max_factor = 0;
    for (int i = 0; i < 24; ++i) {
        max_factor = std::max(max_factor, std::abs(int{dequant[i]}));
    }
    if (int64_t{max_level} * max_factor >= kIdct8Bound) {
        H264_luma_idct8x8_C(dst, unused, coeffs, dequant, stride);
        return;
    }
    // Column x of the coefficients (index 8x + y) holds the vertical
    // frequencies y = 0..7, whose factor groups are 0, 1, 2, 1, 0, 1, 2, 1.
    // lo[x], hi[x]: the dequantised column, y 0..3 and 4..7.
    __m128i lo[8];
    __m128i hi[8];
    for (int x = 0; x < 8; ++x) {
        const int16_t f0 = dequant[x];
        const int16_t f1 = dequant[8 + x];
        const int16_t f2 = dequant[16 + x];
        const __m128i f = _mm_setr_epi16(f0, f1, f2, f1, f0, f1, f2, f1);
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs + 8 * x));
        lo[x] = MulLo(c, f);
        hi[x] = MulHi(c, f);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(coeffs + 8 * x), _mm_setzero_si128());
    }
    // The horizontal pass across the columns, then the rows (lanes x) by
    // transposing the four 4x4 quarters.
    Pass8(lo);
    Pass8(hi);
    __m128i row_lo[8];  // row y, x 0..3
    __m128i row_hi[8];  // row y, x 4..7
    for (int q = 0; q < 2; ++q) {
        __m128i* src = q == 0 ? lo : hi;  // rows y 0..3 or 4..7 in the lanes
        __m128i a[4] = {src[0], src[1], src[2], src[3]};
        __m128i b[4] = {src[4], src[5], src[6], src[7]};
        Transpose4(a[0], a[1], a[2], a[3]);
        Transpose4(b[0], b[1], b[2], b[3]);
        for (int k = 0; k < 4; ++k) {
            row_lo[4 * q + k] = a[k];
            row_hi[4 * q + k] = b[k];
        }
    }
    Pass8(row_lo);
    Pass8(row_hi);
    const __m128i k32 = _mm_set1_epi32(32);
    const __m128i z = _mm_setzero_si128();
    for (int y = 0; y < 8; ++y) {
        const __m128i r = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(row_lo[y], k32), 6),
                                          _mm_srai_epi32(_mm_add_epi32(row_hi[y], k32), 6));
        uint8_t* p = dst + y * stride;
        const __m128i sum = _mm_adds_epi16(_mm_unpacklo_epi8(Load8(p), z), r);
        Store8(p, _mm_packus_epi16(sum, sum));
    }
}

}  // namespace

}  // namespace xz264
