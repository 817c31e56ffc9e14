// Flat dequantisation and inverse transforms with SSE2: the 4x4 and 8x8
// luma residuals and the chroma residual with its 2x2 DC transform. The
// transforms give exactly what the portable kernels' wrapping 32-bit sums
// give (which keeps a damaged stream's results identical too): the 8x8 and
// the chroma blocks run in 16-bit lanes when the sum of the dequantised
// magnitudes bounds every sum of the transform within 16 bits, and in
// 32-bit lanes otherwise; the add to the prediction saturates through 16
// bits, which clips the same way. Coefficients are column-major: a column of
// the block is a register whose lanes are its rows.
#include "kernels.h"

#if defined(__SSE2__)

#include <emmintrin.h>

#include <cstring>
#include <utility>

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

// The lane arithmetic of the passes: 32-bit lanes, or 16-bit lanes where
// the values bound every sum within 16 bits.
struct Lanes32 {
    static __m128i Add(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
    static __m128i Sub(__m128i a, __m128i b) { return _mm_sub_epi32(a, b); }
    template <int N>
    static __m128i Shift(__m128i a) {
        return _mm_srai_epi32(a, N);
    }
};
struct Lanes16 {
    static __m128i Add(__m128i a, __m128i b) { return _mm_add_epi16(a, b); }
    static __m128i Sub(__m128i a, __m128i b) { return _mm_sub_epi16(a, b); }
    template <int N>
    static __m128i Shift(__m128i a) {
        return _mm_srai_epi16(a, N);
    }
};

// One 4-point pass of clause 8.5.12.2 on four registers, lane by lane.
template <class L = Lanes32>
inline void Pass4(__m128i* v) {
    const __m128i e = L::Add(v[0], v[2]);
    const __m128i f = L::Sub(v[0], v[2]);
    const __m128i g = L::Sub(L::template Shift<1>(v[1]), v[3]);
    const __m128i h = L::Add(v[1], L::template Shift<1>(v[3]));
    v[0] = L::Add(e, h);
    v[1] = L::Add(f, g);
    v[2] = L::Sub(f, g);
    v[3] = L::Sub(e, h);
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

// Clears n coefficients with plain stores, written out rather than looped
// (the compiler turns a zeroing loop into a string store, whose start-up
// costs more than all of them).
template <int... K>
inline void ClearCoeffs(int16_t* c, std::integer_sequence<int, K...>) {
    const __m128i z = _mm_setzero_si128();
    (_mm_storeu_si128(reinterpret_cast<__m128i*>(c + 8 * K), z), ...);
}

template <int N>
inline void ClearCoeffs(int16_t* c) {
    ClearCoeffs(c, std::make_integer_sequence<int, N / 8>{});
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
template <class L = Lanes32>
inline void Pass8(__m128i* v) {
    const auto half = [](__m128i x) { return L::template Shift<1>(x); };
    const auto quarter = [](__m128i x) { return L::template Shift<2>(x); };
    const auto add = [](__m128i a, __m128i b) { return L::Add(a, b); };
    const auto sub = [](__m128i a, __m128i b) { return L::Sub(a, b); };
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

// The 8x8 residual in 32-bit lanes, for any coefficients.
void Luma8x8Dequant32(uint8_t* dst, int16_t* coeffs, const int16_t* factors, int stride) {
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
    ClearCoeffs<64>(coeffs);
}

// The largest sum of the dequantised magnitudes of an 8x8 block whose
// transform stays within 16 bits: every sum of the two passes is a sum of
// the values with factors of at most 9/4, off by at most 28 through the
// halvings and quarterings, and the rounding adds 32.
constexpr int kIdct8Sum16 = 14000;
static_assert(kIdct8Sum16 * 9 / 4 + 28 + 32 <= 32767, "an 8x8 sum may leave 16 bits");
// The same for a 4x4 block, whose sums take each value at most once.
constexpr int kIdct4Sum16 = 32000;
static_assert(kIdct4Sum16 + 8 + 32 <= 32767, "a 4x4 sum may leave 16 bits");

// The 16-bit lanes' magnitudes summed in 32-bit lanes (-32768 counts as
// 32767, which no bound here admits).
inline __m128i AbsSum16(__m128i sum, __m128i v) {
    const __m128i mag = _mm_max_epi16(v, _mm_subs_epi16(_mm_setzero_si128(), v));
    return _mm_add_epi32(sum, _mm_madd_epi16(mag, _mm_set1_epi16(1)));
}

inline int Lanes32Sum(__m128i v) {
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(v);
}

// An 8x8 transpose of 16-bit lanes.
inline void Transpose8x16(__m128i* v) {
    __m128i a[8];
    __m128i b[8];
    for (int k = 0; k < 4; ++k) {
        a[k] = _mm_unpacklo_epi16(v[2 * k], v[2 * k + 1]);
        a[k + 4] = _mm_unpackhi_epi16(v[2 * k], v[2 * k + 1]);
    }
    for (int k = 0; k < 2; ++k) {
        b[k] = _mm_unpacklo_epi32(a[2 * k], a[2 * k + 1]);
        b[k + 2] = _mm_unpackhi_epi32(a[2 * k], a[2 * k + 1]);
        b[k + 4] = _mm_unpacklo_epi32(a[4 + 2 * k], a[4 + 2 * k + 1]);
        b[k + 6] = _mm_unpackhi_epi32(a[4 + 2 * k], a[4 + 2 * k + 1]);
    }
    for (int k = 0; k < 4; ++k) {
        v[2 * k] = _mm_unpacklo_epi64(b[2 * k], b[2 * k + 1]);
        v[2 * k + 1] = _mm_unpackhi_epi64(b[2 * k], b[2 * k + 1]);
    }
}

void Luma8x8Dequant(uint8_t* dst, int16_t* coeffs, const int16_t* factors, int stride) {
    // col[k]: column k, lanes rows 0-7, dequantised as the 32-bit lanes do
    // and narrowed to 16 bits with saturation (a saturated value fails the
    // bound).
    __m128i col[8];
    __m128i sum = _mm_setzero_si128();
    const __m128i two = _mm_set1_epi32(2);
    for (int c = 0; c < 8; ++c) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs + 8 * c));
        const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(factors + 8 * c));
        const __m128i low = _mm_mullo_epi16(a, f);
        const __m128i high = _mm_mulhi_epi16(a, f);
        const __m128i p0 = _mm_srai_epi32(_mm_add_epi32(_mm_unpacklo_epi16(low, high), two), 2);
        const __m128i p1 = _mm_srai_epi32(_mm_add_epi32(_mm_unpackhi_epi16(low, high), two), 2);
        col[c] = _mm_packs_epi32(p0, p1);
        sum = AbsSum16(sum, col[c]);
    }
    if (Lanes32Sum(sum) > kIdct8Sum16) {
        Luma8x8Dequant32(dst, coeffs, factors, stride);
        return;
    }
    Pass8<Lanes16>(col);  // lane r of col[k]: row r, column k after the horizontal pass
    Transpose8x16(col);
    Pass8<Lanes16>(col);
    const __m128i round = _mm_set1_epi16(32);
    for (int r = 0; r < 8; ++r) {
        AddRow<8>(dst + r * stride, _mm_srai_epi16(_mm_add_epi16(col[r], round), 6));
    }
    ClearCoeffs<64>(coeffs);
}

// Two 4x4 transposes side by side: the columns of two blocks (lanes 0-3 the
// first block's rows, 4-7 the second's) to their rows (lanes 0-3 the first
// block's columns, 4-7 the second's).
inline void TransposePairs4x16(__m128i* v) {
    const __m128i a = _mm_unpacklo_epi16(v[0], v[1]);  // first block, columns 0 and 1
    const __m128i b = _mm_unpacklo_epi16(v[2], v[3]);  // first block, columns 2 and 3
    const __m128i c = _mm_unpackhi_epi16(v[0], v[1]);  // second block
    const __m128i d = _mm_unpackhi_epi16(v[2], v[3]);
    const __m128i first01 = _mm_unpacklo_epi32(a, b);  // rows 0 and 1
    const __m128i first23 = _mm_unpackhi_epi32(a, b);
    const __m128i second01 = _mm_unpacklo_epi32(c, d);
    const __m128i second23 = _mm_unpackhi_epi32(c, d);
    v[0] = _mm_unpacklo_epi64(first01, second01);
    v[1] = _mm_unpackhi_epi64(first01, second01);
    v[2] = _mm_unpacklo_epi64(first23, second23);
    v[3] = _mm_unpackhi_epi64(first23, second23);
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
        }
        // Both blocks in 16-bit lanes, Cb in lanes 0-3 and Cr in 4-7, where
        // their values bound the sums.
        __m128i pair[4];
        __m128i sum = _mm_setzero_si128();
        for (int c = 0; c < 4; ++c) {
            pair[c] = _mm_packs_epi32(rows[0][c], rows[1][c]);
            sum = AbsSum16(sum, pair[c]);
        }
        if (Lanes32Sum(sum) <= kIdct4Sum16) {
            Pass4<Lanes16>(pair);
            TransposePairs4x16(pair);
            Pass4<Lanes16>(pair);
            const __m128i round = _mm_set1_epi16(32);
            for (int r = 0; r < 4; ++r) {
                const __m128i res = _mm_srai_epi16(_mm_add_epi16(pair[r], round), 6);
                AddRow<8>(d + r * stride, _mm_unpacklo_epi16(res, _mm_srli_si128(res, 8)));
            }
            continue;
        }
        Idct4(rows[0]);
        Idct4(rows[1]);
        // Cb and Cr residuals interleaved like the samples.
        for (int r = 0; r < 4; ++r) {
            const __m128i cb = _mm_packs_epi32(rows[0][r], rows[0][r]);
            const __m128i cr = _mm_packs_epi32(rows[1][r], rows[1][r]);
            AddRow<8>(d + r * stride, _mm_unpacklo_epi16(cb, cr));
        }
    }
    ClearCoeffs<128>(coeffs);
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
