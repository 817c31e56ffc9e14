// Flat dequantisation and inverse transforms with SSE2: the 4x4 and 8x8
// luma residuals and the chroma residual with its 2x2 DC transform. The
// transforms run in 32-bit lanes with wrapping sums, exactly as the
// portable kernels do (which keeps a damaged stream's results identical
// too); the add to the prediction saturates through 16 bits, which clips
// the same way. Coefficients are column-major: a column of the block is a
// register whose lanes are its rows.
#include "kernels.h"

#if defined(__SSE2__)

#include <emmintrin.h>

#include <cstring>

namespace avcdec {

namespace {

inline __m128i Load8(const void* p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

// Four 16-bit coefficients times four 16-bit factors, as 32-bit products.
inline __m128i Mul4(const int16_t* c, const int16_t* f) {
    const __m128i a = Load8(c);
    const __m128i b = Load8(f);
    return _mm_unpacklo_epi16(_mm_mullo_epi16(a, b), _mm_mulhi_epi16(a, b));
}

inline void Transpose4(__m128i* v) {
    const __m128i a = _mm_unpacklo_epi32(v[0], v[1]);
    const __m128i b = _mm_unpacklo_epi32(v[2], v[3]);
    const __m128i c = _mm_unpackhi_epi32(v[0], v[1]);
    const __m128i d = _mm_unpackhi_epi32(v[2], v[3]);
    v[0] = _mm_unpacklo_epi64(a, b);
    v[1] = _mm_unpackhi_epi64(a, b);
    v[2] = _mm_unpacklo_epi64(c, d);
    v[3] = _mm_unpackhi_epi64(c, d);
}

// One 4-point pass of clause 8.5.12.2 on four registers, lane by lane.
inline void Pass4(__m128i* v) {
    const __m128i e = _mm_add_epi32(v[0], v[2]);
    const __m128i f = _mm_sub_epi32(v[0], v[2]);
    const __m128i g = _mm_sub_epi32(_mm_srai_epi32(v[1], 1), v[3]);
    const __m128i h = _mm_add_epi32(v[1], _mm_srai_epi32(v[3], 1));
    v[0] = _mm_add_epi32(e, h);
    v[1] = _mm_add_epi32(f, g);
    v[2] = _mm_sub_epi32(f, g);
    v[3] = _mm_sub_epi32(e, h);
}

// The columns of a dequantised 4x4 block (lanes rows) to its residual rows
// (lanes columns): rows first, then columns, then (x + 32) >> 6.
inline void Idct4(__m128i* v) {
    Pass4(v);  // lane r of v[k]: row r, column k after the horizontal pass
    Transpose4(v);
    Pass4(v);
    const __m128i round = _mm_set1_epi32(32);
    for (int r = 0; r < 4; ++r) {
        v[r] = _mm_srai_epi32(_mm_add_epi32(v[r], round), 6);
    }
}

// Adds 16-bit residuals to n (4 or 8) bytes of a row, clipped to 0..255.
template <int N>
inline void AddRow(uint8_t* p, __m128i res16) {
    const __m128i z = _mm_setzero_si128();
    if constexpr (N == 8) {
        const __m128i s = _mm_adds_epi16(_mm_unpacklo_epi8(Load8(p), z), res16);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(s, s));
    } else {
        int32_t w;
        std::memcpy(&w, p, 4);
        const __m128i s = _mm_adds_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(w), z), res16);
        w = _mm_cvtsi128_si32(_mm_packus_epi16(s, s));
        std::memcpy(p, &w, 4);
    }
}

// Whether coefficients 1 to 15 of a block are all zero.
inline bool AcZero(const int16_t* c) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 8));
    const __m128i ac = _mm_or_si128(_mm_andnot_si128(_mm_cvtsi32_si128(0xffff), a), b);
    return _mm_movemask_epi8(_mm_cmpeq_epi8(ac, _mm_setzero_si128())) == 0xffff;
}

// The residual of a block whose only coefficient is the dequantised DC d:
// both passes spread d unchanged, so every sample gets (d + 32) >> 6 (in
// wrapping 32-bit lanes), saturated to 16 bits like the full path's pack.
inline int16_t DcResidual(uint32_t d) {
    const int32_t r = static_cast<int32_t>(d + 32u) >> 6;
    return static_cast<int16_t>(r < -32768 ? -32768 : (r > 32767 ? 32767 : r));
}

inline void Luma4x4(uint8_t* dst, int16_t* coeffs, const int16_t* factors, int stride) {
    if (AcZero(coeffs)) {
        const int16_t r = DcResidual(static_cast<uint32_t>(coeffs[0] * factors[0]));
        coeffs[0] = 0;
        if (r != 0) {
            const __m128i res = _mm_set1_epi16(r);
            for (int y = 0; y < 4; ++y) {
                AddRow<4>(dst + y * stride, res);
            }
        }
        return;
    }
    __m128i v[4];
    for (int c = 0; c < 4; ++c) {
        v[c] = Mul4(coeffs + 4 * c, factors + ((c & 1) ? 4 : 0));
    }
    Idct4(v);
    for (int r = 0; r < 4; ++r) {
        AddRow<4>(dst + r * stride, _mm_packs_epi32(v[r], v[r]));
    }
    const __m128i z = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i*>(coeffs), z);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(coeffs + 8), z);
}

void Luma4x4Dequant(uint8_t* dst, int16_t* coeffs, const int16_t* factors, int stride) {
    Luma4x4(dst, coeffs, factors, stride);
}

void Luma8x8As4x4Dequant(uint8_t* dst, int16_t* coeffs, const int16_t* factors, int stride) {
    Luma4x4(dst, coeffs, factors, stride);
    Luma4x4(dst + 4, coeffs + 16, factors, stride);
    Luma4x4(dst + 4 * stride, coeffs + 64, factors, stride);
    Luma4x4(dst + 4 * stride + 4, coeffs + 80, factors, stride);
}

// One 8-point pass of clause 8.5.13.2 on eight registers, lane by lane.
inline void Pass8(__m128i* v) {
    const auto half = [](__m128i x) { return _mm_srai_epi32(x, 1); };
    const auto quarter = [](__m128i x) { return _mm_srai_epi32(x, 2); };
    const auto add = [](__m128i a, __m128i b) { return _mm_add_epi32(a, b); };
    const auto sub = [](__m128i a, __m128i b) { return _mm_sub_epi32(a, b); };
    const __m128i a0 = add(v[0], v[4]);
    const __m128i a4 = sub(v[0], v[4]);
    const __m128i a2 = sub(half(v[2]), v[6]);
    const __m128i a6 = add(v[2], half(v[6]));
    const __m128i b0 = add(a0, a6);
    const __m128i b2 = add(a4, a2);
    const __m128i b4 = sub(a4, a2);
    const __m128i b6 = sub(a0, a6);
    const __m128i a1 = sub(sub(sub(v[5], v[3]), v[7]), half(v[7]));
    const __m128i a3 = sub(sub(add(v[1], v[7]), v[3]), half(v[3]));
    const __m128i a5 = add(add(sub(v[7], v[1]), v[5]), half(v[5]));
    const __m128i a7 = add(add(add(v[3], v[5]), v[1]), half(v[1]));
    const __m128i b1 = add(a1, quarter(a7));
    const __m128i b7 = sub(a7, quarter(a1));
    const __m128i b3 = add(a3, quarter(a5));
    const __m128i b5 = sub(quarter(a3), a5);
    v[0] = add(b0, b7);
    v[1] = add(b2, b5);
    v[2] = add(b4, b3);
    v[3] = add(b6, b1);
    v[4] = sub(b6, b1);
    v[5] = sub(b4, b3);
    v[6] = sub(b2, b5);
    v[7] = sub(b0, b7);
}

void Luma8x8Dequant(uint8_t* dst, int16_t* coeffs, const int16_t* factors, int stride) {
    // lo[k], hi[k]: column k, rows 0-3 and 4-7.
    __m128i lo[8];
    __m128i hi[8];
    const __m128i two = _mm_set1_epi32(2);
    for (int c = 0; c < 8; ++c) {
        lo[c] = _mm_srai_epi32(_mm_add_epi32(Mul4(coeffs + 8 * c, factors + 8 * c), two), 2);
        hi[c] =
            _mm_srai_epi32(_mm_add_epi32(Mul4(coeffs + 8 * c + 4, factors + 8 * c + 4), two), 2);
    }
    Pass8(lo);  // lane r of lo[k]: row r, column k after the horizontal pass
    Pass8(hi);
    // Transpose: row r (lanes columns 0-3 and 4-7) into left[r], right[r].
    __m128i left[8];
    __m128i right[8];
    for (int q = 0; q < 2; ++q) {
        __m128i* src = q == 0 ? lo : hi;  // rows 4q .. 4q + 3
        __m128i a[4] = {src[0], src[1], src[2], src[3]};
        __m128i b[4] = {src[4], src[5], src[6], src[7]};
        Transpose4(a);
        Transpose4(b);
        for (int k = 0; k < 4; ++k) {
            left[4 * q + k] = a[k];
            right[4 * q + k] = b[k];
        }
    }
    Pass8(left);
    Pass8(right);
    const __m128i round = _mm_set1_epi32(32);
    for (int r = 0; r < 8; ++r) {
        const __m128i a = _mm_srai_epi32(_mm_add_epi32(left[r], round), 6);
        const __m128i b = _mm_srai_epi32(_mm_add_epi32(right[r], round), 6);
        AddRow<8>(dst + r * stride, _mm_packs_epi32(a, b));
    }
    std::memset(coeffs, 0, 64 * sizeof(int16_t));
}

// Lane 0 of v replaced by x.
inline __m128i WithLane0(__m128i v, int32_t x) {
    return _mm_castps_si128(
        _mm_move_ss(_mm_castsi128_ps(v), _mm_castsi128_ps(_mm_cvtsi32_si128(x))));
}

void ChromaDequant(uint8_t* dst, int16_t* coeffs, const int16_t* factors_cb,
                   const int16_t* factors_cr, int stride) {
    // The DC of each block after the 2x2 transform, halved (in 32-bit
    // wrapping sums like the rest).
    uint32_t dc[2][4];
    for (int plane = 0; plane < 2; ++plane) {
        const int16_t* blocks = coeffs + 64 * plane;
        const int32_t f = (plane == 0 ? factors_cb : factors_cr)[0];
        uint32_t c[4];
        for (int b = 0; b < 4; ++b) {
            c[b] = static_cast<uint32_t>(blocks[16 * b] * f);
        }
        dc[plane][0] = static_cast<uint32_t>(static_cast<int32_t>(c[0] + c[1] + c[2] + c[3]) >> 1);
        dc[plane][1] = static_cast<uint32_t>(static_cast<int32_t>(c[0] - c[1] + c[2] - c[3]) >> 1);
        dc[plane][2] = static_cast<uint32_t>(static_cast<int32_t>(c[0] + c[1] - c[2] - c[3]) >> 1);
        dc[plane][3] = static_cast<uint32_t>(static_cast<int32_t>(c[0] - c[1] - c[2] + c[3]) >> 1);
    }
    for (int b = 0; b < 4; ++b) {
        uint8_t* d = dst + (b >> 1) * 4 * stride + (b & 1) * 8;
        if (AcZero(coeffs + 16 * b) && AcZero(coeffs + 64 + 16 * b)) {
            // Both blocks hold only their DC: one residual pair for all samples.
            const int16_t cb = DcResidual(dc[0][b]);
            const int16_t cr = DcResidual(dc[1][b]);
            if ((cb | cr) != 0) {
                const __m128i res = _mm_unpacklo_epi16(_mm_set1_epi16(cb), _mm_set1_epi16(cr));
                for (int r = 0; r < 4; ++r) {
                    AddRow<8>(d + r * stride, res);
                }
            }
            continue;
        }
        __m128i rows[2][4];
        for (int plane = 0; plane < 2; ++plane) {
            const int16_t* blk = coeffs + 64 * plane + 16 * b;
            const int16_t* f = plane == 0 ? factors_cb : factors_cr;
            __m128i* v = rows[plane];
            for (int c = 0; c < 4; ++c) {
                v[c] = Mul4(blk + 4 * c, f + ((c & 1) ? 4 : 0));
            }
            v[0] = WithLane0(v[0], static_cast<int32_t>(dc[plane][b]));
            Idct4(v);
        }
        // Cb and Cr residuals interleaved like the samples.
        for (int r = 0; r < 4; ++r) {
            const __m128i cb = _mm_packs_epi32(rows[0][r], rows[0][r]);
            const __m128i cr = _mm_packs_epi32(rows[1][r], rows[1][r]);
            AddRow<8>(d + r * stride, _mm_unpacklo_epi16(cb, cr));
        }
    }
    std::memset(coeffs, 0, 128 * sizeof(int16_t));
}

}  // namespace

void AVCDEC264_fill_idct_sse2(KernelTable* t) {
    constexpr auto r = std::memory_order_relaxed;
    t->luma4x4_dequant_idct4x4.store(Luma4x4Dequant, r);
    t->luma8x8_dequant_idct4x4.store(Luma8x8As4x4Dequant, r);
    t->luma8x8_dequant_idct8x8.store(Luma8x8Dequant, r);
    t->cr8x8_dequant_idct4x4.store(ChromaDequant, r);
}

}  // namespace avcdec

#endif
