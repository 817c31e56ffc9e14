// Vector loop filters, bit-identical with the portable ones of
// loopfilter_jm61e.cpp and loopfilter.cpp: the 16 lines across an edge (16
// luma lines, or the 8 Cb and 8 Cr lines of a chroma edge) in the bytes of
// one register per sample position, a vertical edge transposed on load and
// back on store, and filtered in 16-bit lanes, eight lines at a time, with
// the portable formulas. A line's strength picks its tC0 and whether it is
// filtered at all; the edges go in the portable order.
#pragma once

#include "kernels.h"
#include "simd/lanes.h"

namespace xz264 {

namespace {

// Sixteen rows of eight bytes (the low halves of r[0..15]) as eight
// registers of sixteen bytes, one per column, and back.
XZ264_SIMD_INLINE void Transpose16x8(const __m128i* r, __m128i* col) {
    __m128i a[8];
    for (int k = 0; k < 8; ++k) {
        a[k] = _mm_unpacklo_epi8(r[2 * k], r[2 * k + 1]);
    }
    __m128i b[8];
    for (int k = 0; k < 4; ++k) {
        b[2 * k] = _mm_unpacklo_epi16(a[2 * k], a[2 * k + 1]);
        b[2 * k + 1] = _mm_unpackhi_epi16(a[2 * k], a[2 * k + 1]);
    }
    // c: rows 0-7, d: rows 8-15; columns 0-1, 2-3, 4-5, 6-7.
    const __m128i c[4] = {_mm_unpacklo_epi32(b[0], b[2]), _mm_unpackhi_epi32(b[0], b[2]),
                          _mm_unpacklo_epi32(b[1], b[3]), _mm_unpackhi_epi32(b[1], b[3])};
    const __m128i d[4] = {_mm_unpacklo_epi32(b[4], b[6]), _mm_unpackhi_epi32(b[4], b[6]),
                          _mm_unpacklo_epi32(b[5], b[7]), _mm_unpackhi_epi32(b[5], b[7])};
    for (int k = 0; k < 4; ++k) {
        col[2 * k] = _mm_unpacklo_epi64(c[k], d[k]);
        col[2 * k + 1] = _mm_unpackhi_epi64(c[k], d[k]);
    }
}

XZ264_SIMD_INLINE void Transpose8x16(const __m128i* col, __m128i* r) {
    __m128i e[8];  // column pairs, rows 0-7 then 8-15
    for (int k = 0; k < 4; ++k) {
        e[2 * k] = _mm_unpacklo_epi8(col[2 * k], col[2 * k + 1]);
        e[2 * k + 1] = _mm_unpackhi_epi8(col[2 * k], col[2 * k + 1]);
    }
    for (int h = 0; h < 2; ++h) {
        const __m128i f0 = _mm_unpacklo_epi16(e[h], e[2 + h]);
        const __m128i f1 = _mm_unpackhi_epi16(e[h], e[2 + h]);
        const __m128i f2 = _mm_unpacklo_epi16(e[4 + h], e[6 + h]);
        const __m128i f3 = _mm_unpackhi_epi16(e[4 + h], e[6 + h]);
        const __m128i g[4] = {_mm_unpacklo_epi32(f0, f2), _mm_unpackhi_epi32(f0, f2),
                              _mm_unpacklo_epi32(f1, f3), _mm_unpackhi_epi32(f1, f3)};
        for (int k = 0; k < 4; ++k) {
            r[8 * h + 2 * k] = g[k];
            r[8 * h + 2 * k + 1] = _mm_srli_si128(g[k], 8);
        }
    }
}

// The samples p3, p2, p1, p0, q0, q1, q2, q3 of 16 lines, one register each.
struct Lines {
    __m128i s[8];
};

// A luma edge: `at` the first q0 sample; lines `along` apart, samples
// `across` apart (a vertical edge: along = stride, across = 1).
XZ264_SIMD_INLINE Lines LoadLumaEdge(const uint8_t* at, int stride, bool vertical) {
    Lines l;
    if (vertical) {
        __m128i r[16];
        for (int k = 0; k < 16; ++k) {
            r[k] = Load8(at + k * stride - 4);
        }
        Transpose16x8(r, l.s);
    } else {
        for (int k = 0; k < 8; ++k) {
            l.s[k] = Load16(at + (k - 4) * stride);
        }
    }
    return l;
}

XZ264_SIMD_INLINE void StoreLumaEdge(uint8_t* at, int stride, bool vertical, const Lines& l) {
    if (vertical) {
        __m128i r[16];
        Transpose8x16(l.s, r);
        for (int k = 0; k < 16; ++k) {
            Store8(at + k * stride - 4, r[k]);
        }
    } else {
        for (int k = 1; k < 7; ++k) {
            Store16(at + (k - 4) * stride, l.s[k]);
        }
    }
}

// A chroma edge of Cb at `u` and Cr at `v`: lines 0-7 Cb, 8-15 Cr.
XZ264_SIMD_INLINE Lines LoadChromaEdge(const uint8_t* u, const uint8_t* v, int stride,
                                       bool vertical) {
    Lines l;
    if (vertical) {
        __m128i r[16];
        for (int k = 0; k < 8; ++k) {
            r[k] = Load8(u + k * stride - 4);
            r[8 + k] = Load8(v + k * stride - 4);
        }
        Transpose16x8(r, l.s);
    } else {
        for (int k = 0; k < 8; ++k) {
            l.s[k] = _mm_unpacklo_epi64(Load8(u + (k - 4) * stride), Load8(v + (k - 4) * stride));
        }
    }
    return l;
}

// Stores p2 to q2 of a chroma edge.
XZ264_SIMD_INLINE void StoreChromaEdge(uint8_t* u, uint8_t* v, int stride, bool vertical,
                                       const Lines& l) {
    if (vertical) {
        __m128i r[16];
        Transpose8x16(l.s, r);
        for (int k = 0; k < 8; ++k) {
            Store8(u + k * stride - 4, r[k]);
            Store8(v + k * stride - 4, r[8 + k]);
        }
    } else {
        for (int k = 1; k < 7; ++k) {
            Store8(u + (k - 4) * stride, l.s[k]);
            Store8(v + (k - 4) * stride, _mm_srli_si128(l.s[k], 8));
        }
    }
}

// Per line: each byte of four (one per strength segment) repeated over its
// lines, four each (luma) or two each for Cb and again for Cr (chroma).
XZ264_SIMD_INLINE __m128i SpreadSegments(const uint8_t* four, bool chroma) {
    const __m128i v = _mm_unpacklo_epi8(Load4(four), Load4(four));  // each twice
    return chroma ? _mm_unpacklo_epi64(v, v) : _mm_unpacklo_epi16(v, v);
}

// 16-bit lane operations on eight lines (__m128i) or sixteen (__m256i).
template <class V>
V Splat(int16_t k);
template <>
XZ264_SIMD_INLINE __m128i Splat<__m128i>(int16_t k) {
    return _mm_set1_epi16(k);
}
XZ264_SIMD_INLINE __m128i Add16(__m128i a, __m128i b) {
    return _mm_add_epi16(a, b);
}
XZ264_SIMD_INLINE __m128i Sub16(__m128i a, __m128i b) {
    return _mm_sub_epi16(a, b);
}
XZ264_SIMD_INLINE __m128i Min16(__m128i a, __m128i b) {
    return _mm_min_epi16(a, b);
}
XZ264_SIMD_INLINE __m128i Max16(__m128i a, __m128i b) {
    return _mm_max_epi16(a, b);
}
XZ264_SIMD_INLINE __m128i Lt16(__m128i a, __m128i b) {
    return _mm_cmplt_epi16(a, b);
}
XZ264_SIMD_INLINE __m128i Gt16(__m128i a, __m128i b) {
    return _mm_cmpgt_epi16(a, b);
}
XZ264_SIMD_INLINE __m128i Avg16(__m128i a, __m128i b) {
    return _mm_avg_epu16(a, b);
}
XZ264_SIMD_INLINE __m128i And(__m128i a, __m128i b) {
    return _mm_and_si128(a, b);
}
XZ264_SIMD_INLINE __m128i AndNot(__m128i a, __m128i b) {
    return _mm_andnot_si128(a, b);
}
XZ264_SIMD_INLINE __m128i Or(__m128i a, __m128i b) {
    return _mm_or_si128(a, b);
}
template <int n>
XZ264_SIMD_INLINE __m128i Sra16(__m128i a) {
    return _mm_srai_epi16(a, n);
}
template <int n>
XZ264_SIMD_INLINE __m128i Srl16(__m128i a) {
    return _mm_srli_epi16(a, n);
}
template <int n>
XZ264_SIMD_INLINE __m128i Sll16(__m128i a) {
    return _mm_slli_epi16(a, n);
}
// The bytes of the 16 lines in 16-bit lanes: part 0 and 1 (__m128i) or all.
template <class V>
V WidenBytes(__m128i b, int part);
template <>
XZ264_SIMD_INLINE __m128i WidenBytes<__m128i>(__m128i b, int part) {
    return part == 0 ? _mm_unpacklo_epi8(b, _mm_setzero_si128())
                     : _mm_unpackhi_epi8(b, _mm_setzero_si128());
}
// Bytes clipped to 0..255 of lanes a (lines 0-7) and b (8-15).
XZ264_SIMD_INLINE __m128i NarrowWords(__m128i a, __m128i b) {
    return _mm_packus_epi16(a, b);
}
#if defined(__AVX2__)
template <>
XZ264_SIMD_INLINE __m256i Splat<__m256i>(int16_t k) {
    return _mm256_set1_epi16(k);
}
XZ264_SIMD_INLINE __m256i Add16(__m256i a, __m256i b) {
    return _mm256_add_epi16(a, b);
}
XZ264_SIMD_INLINE __m256i Sub16(__m256i a, __m256i b) {
    return _mm256_sub_epi16(a, b);
}
XZ264_SIMD_INLINE __m256i Min16(__m256i a, __m256i b) {
    return _mm256_min_epi16(a, b);
}
XZ264_SIMD_INLINE __m256i Max16(__m256i a, __m256i b) {
    return _mm256_max_epi16(a, b);
}
XZ264_SIMD_INLINE __m256i Lt16(__m256i a, __m256i b) {
    return _mm256_cmpgt_epi16(b, a);
}
XZ264_SIMD_INLINE __m256i Gt16(__m256i a, __m256i b) {
    return _mm256_cmpgt_epi16(a, b);
}
XZ264_SIMD_INLINE __m256i Avg16(__m256i a, __m256i b) {
    return _mm256_avg_epu16(a, b);
}
XZ264_SIMD_INLINE __m256i And(__m256i a, __m256i b) {
    return _mm256_and_si256(a, b);
}
XZ264_SIMD_INLINE __m256i AndNot(__m256i a, __m256i b) {
    return _mm256_andnot_si256(a, b);
}
XZ264_SIMD_INLINE __m256i Or(__m256i a, __m256i b) {
    return _mm256_or_si256(a, b);
}
XZ264_SIMD_INLINE __m256i Select(__m256i mask, __m256i yes, __m256i no) {
    return _mm256_blendv_epi8(no, yes, mask);
}
template <int n>
XZ264_SIMD_INLINE __m256i Sra16(__m256i a) {
    return _mm256_srai_epi16(a, n);
}
template <int n>
XZ264_SIMD_INLINE __m256i Srl16(__m256i a) {
    return _mm256_srli_epi16(a, n);
}
template <int n>
XZ264_SIMD_INLINE __m256i Sll16(__m256i a) {
    return _mm256_slli_epi16(a, n);
}
template <>
XZ264_SIMD_INLINE __m256i WidenBytes<__m256i>(__m128i b, int) {
    return _mm256_cvtepu8_epi16(b);
}
XZ264_SIMD_INLINE __m128i NarrowWords(__m256i a) {
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(a, a), 0x08));
}
#endif

// Eight lines in 16-bit lanes: the samples p3..q3 as w[0..7].
template <class V>
struct Words {
    V w[8];
};

template <class V>
XZ264_SIMD_INLINE V AbsDiff(V a, V b) {
    const V d = Sub16(a, b);
    return Max16(d, Sub16(Splat<V>(0), d));
}
template <class V>
XZ264_SIMD_INLINE V Below(V a, V b, V limit) {
    return Lt16(AbsDiff(a, b), limit);
}
template <class V>
XZ264_SIMD_INLINE V Clamp(V v, V lo, V hi) {
    return Min16(Max16(v, lo), hi);
}

enum Sample { kP3, kP2, kP1, kP0, kQ0, kQ1, kQ2, kQ3 };

template <class V>
struct Thresholds16 {
    V alpha, beta;
};

// |p0 - q0| < alpha, |p1 - p0| < beta, |q1 - q0| < beta.
template <class V>
XZ264_SIMD_INLINE V FilterOn(const Words<V>& h, const Thresholds16<V>& t) {
    return And(Below(h.w[kP0], h.w[kQ0], t.alpha),
               And(Below(h.w[kP1], h.w[kP0], t.beta), Below(h.w[kQ1], h.w[kQ0], t.beta)));
}

// Clip3(-tc, tc, (4 (q0 - p0) + (p1 - q1) + 4) >> 3).
template <class V>
XZ264_SIMD_INLINE V Delta(const Words<V>& h, V tc) {
    const V d = Sra16<3>(
        Add16(Add16(Sll16<2>(Sub16(h.w[kQ0], h.w[kP0])), Sub16(h.w[kP1], h.w[kQ1])), Splat<V>(4)));
    return Clamp(d, Sub16(Splat<V>(0), tc), tc);
}

template <class V>
XZ264_SIMD_INLINE V Clip255(V v) {
    return Clamp(v, Splat<V>(0), Splat<V>(255));
}

// The normal filter of the jm61e kind (bS 1 to 3 and macroblock edges not
// all 4): `on` the lines with a strength, tc0 theirs. Luma corrects p1 and
// q1 from the unfiltered p0 and q0; chroma takes tC = tC0 + 1.
template <class V>
XZ264_SIMD_INLINE void Normal61(Words<V>& h, const Thresholds16<V>& t, V on, V tc0, bool luma) {
    on = And(on, FilterOn(h, t));
    const V p0 = h.w[kP0];
    const V q0 = h.w[kQ0];
    if (!luma) {
        const V d = And(Delta(h, Add16(tc0, Splat<V>(1))), on);
        h.w[kP0] = Add16(p0, d);
        h.w[kQ0] = Sub16(q0, d);
        return;
    }
    const V ap = And(on, Below(h.w[kP2], p0, t.beta));
    const V aq = And(on, Below(h.w[kQ2], q0, t.beta));
    const V tc = Sub16(Sub16(tc0, ap), aq);
    const V d = And(Delta(h, tc), on);
    const V avg = Avg16(p0, q0);
    const V neg = Sub16(Splat<V>(0), tc0);
    const V dp = Clamp(Sra16<1>(Sub16(Add16(h.w[kP2], avg), Add16(h.w[kP1], h.w[kP1]))), neg, tc0);
    const V dq = Clamp(Sra16<1>(Sub16(Add16(h.w[kQ2], avg), Add16(h.w[kQ1], h.w[kQ1]))), neg, tc0);
    h.w[kP1] = Add16(h.w[kP1], And(dp, ap));
    h.w[kQ1] = Add16(h.w[kQ1], And(dq, aq));
    h.w[kP0] = Add16(p0, d);
    h.w[kQ0] = Sub16(q0, d);
}

// round + the terms, in 16-bit lanes.
template <class V, typename... T>
XZ264_SIMD_INLINE V Sum(int round, V first, T... terms) {
    V s = Add16(Splat<V>(static_cast<int16_t>(round)), first);
    ((s = Add16(s, terms)), ...);
    return s;
}

// The strong filter of the jm61e kind (a macroblock edge with all four
// strengths 4), every line.
template <class V>
XZ264_SIMD_INLINE void Strong61(Words<V>& h, const Thresholds16<V>& t, bool luma) {
    const V on = FilterOn(h, t);
    const V p3 = h.w[kP3], p2 = h.w[kP2], p1 = h.w[kP1], p0 = h.w[kP0];
    const V q0 = h.w[kQ0], q1 = h.w[kQ1], q2 = h.w[kQ2], q3 = h.w[kQ3];
    const V weak_p = Srl16<2>(Sum(2, p1, p1, p0, q1));
    const V weak_q = Srl16<2>(Sum(2, q1, q1, q0, p1));
    if (!luma) {
        h.w[kP0] = Select(on, weak_p, p0);
        h.w[kQ0] = Select(on, weak_q, q0);
        return;
    }
    const V small = Lt16(AbsDiff(p0, q0), Add16(Srl16<2>(t.alpha), Splat<V>(2)));
    const V sp = And(And(on, small), Below(p2, p0, t.beta));
    const V sq = And(And(on, small), Below(q2, q0, t.beta));
    const V p0s = Srl16<3>(Sum(4, p2, p1, p1, p0, p0, q0, q0, q1));
    const V p1s = Srl16<2>(Sum(2, p2, p1, p0, q0));
    const V p2s = Srl16<3>(Sum(4, p3, p3, p2, p2, p2, p1, p0, q0));
    const V q0s = Srl16<3>(Sum(4, p1, p0, p0, q0, q0, q1, q1, q2));
    const V q1s = Srl16<2>(Sum(2, p0, q0, q1, q2));
    const V q2s = Srl16<3>(Sum(4, q3, q3, q2, q2, q2, q1, q0, p0));
    h.w[kP0] = Select(sp, p0s, Select(on, weak_p, p0));
    h.w[kP1] = Select(sp, p1s, p1);
    h.w[kP2] = Select(sp, p2s, p2);
    h.w[kQ0] = Select(sq, q0s, Select(on, weak_q, q0));
    h.w[kQ1] = Select(sq, q1s, q1);
    h.w[kQ2] = Select(sq, q2s, q2);
}

// The older filter's normal filter: tC = tC0 + ap + aq for chroma too, p0
// and q0 clipped, then (luma) p1 and q1 corrected from the filtered p0 and q0.
template <class V>
XZ264_SIMD_INLINE void NormalOld(Words<V>& h, const Thresholds16<V>& t, V on, V tc0, bool luma) {
    on = And(on, FilterOn(h, t));
    const V ap = And(on, Below(h.w[kP2], h.w[kP0], t.beta));
    const V aq = And(on, Below(h.w[kQ2], h.w[kQ0], t.beta));
    const V tc = Sub16(Sub16(tc0, ap), aq);
    const V d = And(Delta(h, tc), on);
    const V np0 = Clip255(Add16(h.w[kP0], d));
    const V nq0 = Clip255(Sub16(h.w[kQ0], d));
    h.w[kP0] = np0;
    h.w[kQ0] = nq0;
    if (!luma) {
        return;
    }
    const V neg = Sub16(Splat<V>(0), tc0);
    const V dp = Clamp(Sra16<1>(Sub16(Add16(h.w[kP2], np0), Add16(h.w[kP1], h.w[kP1]))), neg, tc0);
    const V dq = Clamp(Sra16<1>(Sub16(Add16(h.w[kQ2], nq0), Add16(h.w[kQ1], h.w[kQ1]))), neg, tc0);
    h.w[kP1] = Add16(h.w[kP1], And(dp, ap));
    h.w[kQ1] = Add16(h.w[kQ1], And(dq, aq));
}

// The older filter's edge filter for all four strengths 4: the strong
// formulas where |p0 - q0| > 1, ap, aq and |p0 - q0| < quant / 4, else the
// normal filter with the bS 4 tC0 (tc4).
template <class V>
XZ264_SIMD_INLINE void StrongOld(Words<V>& h, const Thresholds16<V>& t, V quarter_quant, V tc4,
                                 bool luma) {
    const V on = FilterOn(h, t);
    const V p3 = h.w[kP3], p2 = h.w[kP2], p1 = h.w[kP1], p0 = h.w[kP0];
    const V q0 = h.w[kQ0], q1 = h.w[kQ1], q2 = h.w[kQ2], q3 = h.w[kQ3];
    const V d = AbsDiff(p0, q0);
    const V strong = And(And(on, And(Below(p2, p0, t.beta), Below(q2, q0, t.beta))),
                         And(Gt16(d, Splat<V>(1)), Lt16(d, quarter_quant)));
    Words<V> normal = h;
    NormalOld(normal, t, AndNot(strong, on), tc4, luma);
    const V q0s = Srl16<3>(Sum(4, p0, p0, q0, q0, q1, q1, p1, q2));
    const V p0s = Srl16<3>(Sum(4, p0, p0, q0, q0, p1, p1, q1, p2));
    const V q1s = Srl16<3>(Sum(4, q0, q0, q1, q1, q2, q2, p0, q3));
    const V p1s = Srl16<3>(Sum(4, p0, p0, p1, p1, p2, p2, q0, p3));
    h.w[kP0] = Select(strong, p0s, normal.w[kP0]);
    h.w[kQ0] = Select(strong, q0s, normal.w[kQ0]);
    h.w[kP1] = Select(strong, p1s, normal.w[kP1]);
    h.w[kQ1] = Select(strong, q1s, normal.w[kQ1]);
    if (luma) {
        const V p2s = Srl16<3>(Sum(4, p0, q0, p1, p3, p3, p2, p2, p2));
        const V q2s = Srl16<3>(Sum(4, p0, q0, q1, q3, q3, q2, q2, q2));
        h.w[kP2] = Select(strong, p2s, p2);
        h.w[kQ2] = Select(strong, q2s, q2);
    }
}

// One edge: its four strengths (each covering four luma lines, or two
// lines of Cb and two of Cr), the tC0 row of the thresholds.
struct EdgeParams {
    int alpha, beta;
    const uint8_t* clip;  // tC0 by strength 0 to 4
    int quant;            // older filter: the quantiser
    bool luma;
    bool none;              // alpha or beta 0: no line is filtered
    __m128i alpha1, beta1;  // alpha - 1 and beta - 1 in bytes
};

// Whether any of the 16 lines (those of `lines`, a byte mask) passes the
// edge tests |p0 - q0| < alpha, |p1 - p0| < beta, |q1 - q0| < beta: when
// none does, the edge keeps its samples.
XZ264_SIMD_INLINE bool AnyOn(const Lines& l, const EdgeParams& p, __m128i lines) {
    const auto absdiff = [](__m128i a, __m128i b) {
        return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
    };
    __m128i off = _mm_subs_epu8(absdiff(l.s[kP0], l.s[kQ0]), p.alpha1);
    off = _mm_or_si128(off, _mm_subs_epu8(absdiff(l.s[kP1], l.s[kP0]), p.beta1));
    off = _mm_or_si128(off, _mm_subs_epu8(absdiff(l.s[kQ1], l.s[kQ0]), p.beta1));
    const __m128i on = _mm_and_si128(_mm_cmpeq_epi8(off, _mm_setzero_si128()), lines);
    return _mm_movemask_epi8(on) != 0;
}

XZ264_SIMD_INLINE bool AllFour(const uint8_t* s) {
    return s[0] == 4 && s[1] == 4 && s[2] == 4 && s[3] == 4;
}
XZ264_SIMD_INLINE bool NoneOn(const uint8_t* s) {
    return (s[0] | s[1] | s[2] | s[3]) == 0;
}

enum class Kind { kJm61e, kOld };

// Filters the lines of one edge in place as the portable Edge / OldEdge in
// lanes of V; false when the edge keeps its samples.
template <Kind kind, class V>
XZ264_SIMD_INLINE bool FilterEdge(Lines& l, const uint8_t* s, const EdgeParams& p,
                                  bool macroblock_edge) {
    const bool strong = macroblock_edge && AllFour(s);
    const __m128i bs = SpreadSegments(s, !p.luma);
    const __m128i lines = strong ? _mm_set1_epi8(-1) : _mm_cmpgt_epi8(bs, _mm_setzero_si128());
    if (!AnyOn(l, p, lines)) {
        return false;
    }
    // The 16 lines in one part of 16 lanes, or two of 8.
    constexpr int kParts = static_cast<int>(2 * sizeof(__m128i) / sizeof(V));
    Words<V> w[kParts];
    for (int part = 0; part < kParts; ++part) {
        for (int k = 0; k < 8; ++k) {
            w[part].w[k] = WidenBytes<V>(l.s[k], part);
        }
    }
    const Thresholds16<V> t{Splat<V>(static_cast<int16_t>(p.alpha)),
                            Splat<V>(static_cast<int16_t>(p.beta))};
    if (strong) {
        for (Words<V>& h : w) {
            if (kind == Kind::kJm61e) {
                Strong61(h, t, p.luma);
            } else {
                StrongOld(h, t, Splat<V>(static_cast<int16_t>(p.quant >> 2)), Splat<V>(p.clip[4]),
                          p.luma);
            }
        }
    } else {
        const uint8_t four[4] = {p.clip[s[0]], p.clip[s[1]], p.clip[s[2]], p.clip[s[3]]};
        const __m128i tc_bytes = SpreadSegments(four, !p.luma);
        for (int part = 0; part < kParts; ++part) {
            const V on = Gt16(WidenBytes<V>(bs, part), Splat<V>(0));
            const V tc0 = WidenBytes<V>(tc_bytes, part);
            if (kind == Kind::kJm61e) {
                Normal61(w[part], t, on, tc0, p.luma);
            } else {
                NormalOld(w[part], t, on, tc0, p.luma);
            }
        }
    }
    for (int k = 1; k < 7; ++k) {
        if constexpr (kParts == 2) {
            l.s[k] = NarrowWords(w[0].w[k], w[1].w[k]);
        } else {
            l.s[k] = NarrowWords(w[0].w[k]);
        }
    }
    return true;
}

// One macroblock: the four vertical luma edges, the four horizontal ones,
// then the chroma edges (Cb and Cr together: the planes are apart, so the
// portable order of Cb before Cr gives the same samples).
template <Kind kind, class V>
XZ264_SIMD_INLINE void FilterMacroblock(uint8_t* y, uint8_t* u, uint8_t* v, const uint8_t* bs,
                                        int stride, const EdgeParams& luma,
                                        const EdgeParams& chroma) {
    for (int dir = 0; dir < 2; ++dir) {
        const bool vertical = dir == 0;
        for (int e = 0; e < 4; ++e) {
            const uint8_t* s = bs + 16 * dir + 4 * e;
            if (NoneOn(s) || luma.none) {
                continue;
            }
            uint8_t* at = vertical ? y + 4 * e : y + 4 * e * stride;
            Lines l = LoadLumaEdge(at, stride, vertical);
            if (FilterEdge<kind, V>(l, s, luma, e == 0)) {
                StoreLumaEdge(at, stride, vertical, l);
            }
        }
    }
    const int sc = stride / 2;
    for (int dir = 0; dir < 2; ++dir) {
        const bool vertical = dir == 0;
        for (int e = 0; e < 2; ++e) {
            const uint8_t* s = bs + 16 * dir + 8 * e;
            if (NoneOn(s) || chroma.none) {
                continue;
            }
            const int offset = vertical ? 4 * e : 4 * e * sc;
            Lines l = LoadChromaEdge(u + offset, v + offset, sc, vertical);
            if (FilterEdge<kind, V>(l, s, chroma, e == 0)) {
                StoreChromaEdge(u + offset, v + offset, sc, vertical, l);
            }
        }
    }
}

EdgeParams Params(int alpha, int beta, const uint8_t* clip, int quant, bool luma) {
    return {alpha,
            beta,
            clip,
            quant,
            luma,
            alpha <= 0 || beta <= 0,
            _mm_set1_epi8(static_cast<char>(alpha - 1)),
            _mm_set1_epi8(static_cast<char>(beta - 1))};
}

// The kernels, their 16-bit lanes V: __m128i, or __m256i built for AVX2.
template <class V>
void DeblockMbJm61e(uint8_t* y, uint8_t* u, uint8_t* v, const uint8_t* bs, int stride, int alpha,
                    int beta, const uint8_t* clip, int alpha_c, int beta_c, const uint8_t* clip_c) {
    FilterMacroblock<Kind::kJm61e, V>(y, u, v, bs, stride, Params(alpha, beta, clip, 0, true),
                                      Params(alpha_c, beta_c, clip_c, 0, false));
}

template <class V>
void DeblockMbOld(uint8_t* y, uint8_t* u, uint8_t* v, const uint8_t* bs, int stride,
                  const OldThresholds& luma, const OldThresholds& chroma) {
    FilterMacroblock<Kind::kOld, V>(
        y, u, v, bs, stride, Params(luma.alpha, luma.beta, luma.clip, luma.quant, true),
        Params(chroma.alpha, chroma.beta, chroma.clip, chroma.quant, false));
}

template <class V>
void DeblockFrameOld(Context* ctx) {
    H264_DeblockFrame_jm20_walk(ctx, DeblockMbOld<V>);
}

}  // namespace

}  // namespace xz264
