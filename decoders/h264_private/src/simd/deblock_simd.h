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

// Eight lines in 16-bit lanes: the samples p3..q3 as w[0..7].
struct Words {
    __m128i w[8];
};

XZ264_SIMD_INLINE Words Half(const Lines& l, bool high) {
    Words h;
    const __m128i z = _mm_setzero_si128();
    for (int k = 0; k < 8; ++k) {
        h.w[k] = high ? _mm_unpackhi_epi8(l.s[k], z) : _mm_unpacklo_epi8(l.s[k], z);
    }
    return h;
}

XZ264_SIMD_INLINE void Join(Lines& l, const Words& lo, const Words& hi) {
    for (int k = 1; k < 7; ++k) {
        l.s[k] = _mm_packus_epi16(lo.w[k], hi.w[k]);
    }
}

XZ264_SIMD_INLINE __m128i AbsDiff(__m128i a, __m128i b) {
    const __m128i d = _mm_sub_epi16(a, b);
    return _mm_max_epi16(d, _mm_sub_epi16(_mm_setzero_si128(), d));
}
XZ264_SIMD_INLINE __m128i Below(__m128i a, __m128i b, __m128i limit) {
    return _mm_cmplt_epi16(AbsDiff(a, b), limit);
}
XZ264_SIMD_INLINE __m128i Clamp(__m128i v, __m128i lo, __m128i hi) {
    return _mm_min_epi16(_mm_max_epi16(v, lo), hi);
}

enum Sample { kP3, kP2, kP1, kP0, kQ0, kQ1, kQ2, kQ3 };

struct Thresholds16 {
    __m128i alpha, beta;
};

// |p0 - q0| < alpha, |p1 - p0| < beta, |q1 - q0| < beta.
XZ264_SIMD_INLINE __m128i FilterOn(const Words& h, const Thresholds16& t) {
    return _mm_and_si128(
        Below(h.w[kP0], h.w[kQ0], t.alpha),
        _mm_and_si128(Below(h.w[kP1], h.w[kP0], t.beta), Below(h.w[kQ1], h.w[kQ0], t.beta)));
}

// Clip3(-tc, tc, (4 (q0 - p0) + (p1 - q1) + 4) >> 3).
XZ264_SIMD_INLINE __m128i Delta(const Words& h, __m128i tc) {
    const __m128i d = _mm_srai_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(h.w[kQ0], h.w[kP0]), 2),
                                    _mm_sub_epi16(h.w[kP1], h.w[kQ1])),
                      _mm_set1_epi16(4)),
        3);
    return Clamp(d, _mm_sub_epi16(_mm_setzero_si128(), tc), tc);
}

XZ264_SIMD_INLINE __m128i Clip255(__m128i v) {
    return Clamp(v, _mm_setzero_si128(), _mm_set1_epi16(255));
}

// The normal filter of the jm61e kind (bS 1 to 3 and macroblock edges not
// all 4): `on` the lines with a strength, tc0 theirs. Luma corrects p1 and
// q1 from the unfiltered p0 and q0; chroma takes tC = tC0 + 1.
XZ264_SIMD_INLINE void Normal61(Words& h, const Thresholds16& t, __m128i on, __m128i tc0,
                                bool luma) {
    on = _mm_and_si128(on, FilterOn(h, t));
    const __m128i p0 = h.w[kP0];
    const __m128i q0 = h.w[kQ0];
    if (!luma) {
        const __m128i d = _mm_and_si128(Delta(h, _mm_add_epi16(tc0, _mm_set1_epi16(1))), on);
        h.w[kP0] = _mm_add_epi16(p0, d);
        h.w[kQ0] = _mm_sub_epi16(q0, d);
        return;
    }
    const __m128i ap = _mm_and_si128(on, Below(h.w[kP2], p0, t.beta));
    const __m128i aq = _mm_and_si128(on, Below(h.w[kQ2], q0, t.beta));
    const __m128i tc = _mm_sub_epi16(_mm_sub_epi16(tc0, ap), aq);
    const __m128i d = _mm_and_si128(Delta(h, tc), on);
    const __m128i avg = _mm_avg_epu16(p0, q0);
    const __m128i neg = _mm_sub_epi16(_mm_setzero_si128(), tc0);
    const __m128i dp = Clamp(
        _mm_srai_epi16(
            _mm_sub_epi16(_mm_add_epi16(h.w[kP2], avg), _mm_add_epi16(h.w[kP1], h.w[kP1])), 1),
        neg, tc0);
    const __m128i dq = Clamp(
        _mm_srai_epi16(
            _mm_sub_epi16(_mm_add_epi16(h.w[kQ2], avg), _mm_add_epi16(h.w[kQ1], h.w[kQ1])), 1),
        neg, tc0);
    h.w[kP1] = _mm_add_epi16(h.w[kP1], _mm_and_si128(dp, ap));
    h.w[kQ1] = _mm_add_epi16(h.w[kQ1], _mm_and_si128(dq, aq));
    h.w[kP0] = _mm_add_epi16(p0, d);
    h.w[kQ0] = _mm_sub_epi16(q0, d);
}

// round + the terms, in 16-bit lanes.
template <typename... T>
XZ264_SIMD_INLINE __m128i Sum(int round, T... terms) {
    __m128i s = _mm_set1_epi16(static_cast<int16_t>(round));
    ((s = _mm_add_epi16(s, terms)), ...);
    return s;
}

// The strong filter of the jm61e kind (a macroblock edge with all four
// strengths 4), every line.
XZ264_SIMD_INLINE void Strong61(Words& h, const Thresholds16& t, bool luma) {
    const __m128i on = FilterOn(h, t);
    const __m128i p3 = h.w[kP3], p2 = h.w[kP2], p1 = h.w[kP1], p0 = h.w[kP0];
    const __m128i q0 = h.w[kQ0], q1 = h.w[kQ1], q2 = h.w[kQ2], q3 = h.w[kQ3];
    const __m128i weak_p = _mm_srli_epi16(Sum(2, p1, p1, p0, q1), 2);
    const __m128i weak_q = _mm_srli_epi16(Sum(2, q1, q1, q0, p1), 2);
    if (!luma) {
        h.w[kP0] = Select(on, weak_p, p0);
        h.w[kQ0] = Select(on, weak_q, q0);
        return;
    }
    const __m128i small = _mm_cmplt_epi16(
        AbsDiff(p0, q0), _mm_add_epi16(_mm_srli_epi16(t.alpha, 2), _mm_set1_epi16(2)));
    const __m128i sp = _mm_and_si128(_mm_and_si128(on, small), Below(p2, p0, t.beta));
    const __m128i sq = _mm_and_si128(_mm_and_si128(on, small), Below(q2, q0, t.beta));
    const __m128i p0s = _mm_srli_epi16(Sum(4, p2, p1, p1, p0, p0, q0, q0, q1), 3);
    const __m128i p1s = _mm_srli_epi16(Sum(2, p2, p1, p0, q0), 2);
    const __m128i p2s = _mm_srli_epi16(Sum(4, p3, p3, p2, p2, p2, p1, p0, q0), 3);
    const __m128i q0s = _mm_srli_epi16(Sum(4, p1, p0, p0, q0, q0, q1, q1, q2), 3);
    const __m128i q1s = _mm_srli_epi16(Sum(2, p0, q0, q1, q2), 2);
    const __m128i q2s = _mm_srli_epi16(Sum(4, q3, q3, q2, q2, q2, q1, q0, p0), 3);
    h.w[kP0] = Select(sp, p0s, Select(on, weak_p, p0));
    h.w[kP1] = Select(sp, p1s, p1);
    h.w[kP2] = Select(sp, p2s, p2);
    h.w[kQ0] = Select(sq, q0s, Select(on, weak_q, q0));
    h.w[kQ1] = Select(sq, q1s, q1);
    h.w[kQ2] = Select(sq, q2s, q2);
}

// The older filter's normal filter: tC = tC0 + ap + aq for chroma too, p0
// and q0 clipped, then (luma) p1 and q1 corrected from the filtered p0 and q0.
XZ264_SIMD_INLINE void NormalOld(Words& h, const Thresholds16& t, __m128i on, __m128i tc0,
                                 bool luma) {
    on = _mm_and_si128(on, FilterOn(h, t));
    const __m128i ap = _mm_and_si128(on, Below(h.w[kP2], h.w[kP0], t.beta));
    const __m128i aq = _mm_and_si128(on, Below(h.w[kQ2], h.w[kQ0], t.beta));
    const __m128i tc = _mm_sub_epi16(_mm_sub_epi16(tc0, ap), aq);
    const __m128i d = _mm_and_si128(Delta(h, tc), on);
    const __m128i np0 = Clip255(_mm_add_epi16(h.w[kP0], d));
    const __m128i nq0 = Clip255(_mm_sub_epi16(h.w[kQ0], d));
    h.w[kP0] = np0;
    h.w[kQ0] = nq0;
    if (!luma) {
        return;
    }
    const __m128i neg = _mm_sub_epi16(_mm_setzero_si128(), tc0);
    const __m128i dp = Clamp(
        _mm_srai_epi16(
            _mm_sub_epi16(_mm_add_epi16(h.w[kP2], np0), _mm_add_epi16(h.w[kP1], h.w[kP1])), 1),
        neg, tc0);
    const __m128i dq = Clamp(
        _mm_srai_epi16(
            _mm_sub_epi16(_mm_add_epi16(h.w[kQ2], nq0), _mm_add_epi16(h.w[kQ1], h.w[kQ1])), 1),
        neg, tc0);
    h.w[kP1] = _mm_add_epi16(h.w[kP1], _mm_and_si128(dp, ap));
    h.w[kQ1] = _mm_add_epi16(h.w[kQ1], _mm_and_si128(dq, aq));
}

// The older filter's edge filter for all four strengths 4: the strong
// formulas where |p0 - q0| > 1, ap, aq and |p0 - q0| < quant / 4, else the
// normal filter with the bS 4 tC0 (tc4).
XZ264_SIMD_INLINE void StrongOld(Words& h, const Thresholds16& t, __m128i quarter_quant,
                                 __m128i tc4, bool luma) {
    const __m128i on = FilterOn(h, t);
    const __m128i p3 = h.w[kP3], p2 = h.w[kP2], p1 = h.w[kP1], p0 = h.w[kP0];
    const __m128i q0 = h.w[kQ0], q1 = h.w[kQ1], q2 = h.w[kQ2], q3 = h.w[kQ3];
    const __m128i d = AbsDiff(p0, q0);
    const __m128i strong = _mm_and_si128(
        _mm_and_si128(on, _mm_and_si128(Below(p2, p0, t.beta), Below(q2, q0, t.beta))),
        _mm_and_si128(_mm_cmpgt_epi16(d, _mm_set1_epi16(1)), _mm_cmplt_epi16(d, quarter_quant)));
    Words normal = h;
    NormalOld(normal, t, _mm_andnot_si128(strong, on), tc4, luma);
    const __m128i q0s = _mm_srli_epi16(Sum(4, p0, p0, q0, q0, q1, q1, p1, q2), 3);
    const __m128i p0s = _mm_srli_epi16(Sum(4, p0, p0, q0, q0, p1, p1, q1, p2), 3);
    const __m128i q1s = _mm_srli_epi16(Sum(4, q0, q0, q1, q1, q2, q2, p0, q3), 3);
    const __m128i p1s = _mm_srli_epi16(Sum(4, p0, p0, p1, p1, p2, p2, q0, p3), 3);
    h.w[kP0] = Select(strong, p0s, normal.w[kP0]);
    h.w[kQ0] = Select(strong, q0s, normal.w[kQ0]);
    h.w[kP1] = Select(strong, p1s, normal.w[kP1]);
    h.w[kQ1] = Select(strong, q1s, normal.w[kQ1]);
    if (luma) {
        const __m128i p2s = _mm_srli_epi16(Sum(4, p0, q0, p1, p3, p3, p2, p2, p2), 3);
        const __m128i q2s = _mm_srli_epi16(Sum(4, p0, q0, q1, q3, q3, q2, q2, q2), 3);
        h.w[kP2] = Select(strong, p2s, p2);
        h.w[kQ2] = Select(strong, q2s, q2);
    }
}

// One edge: its four strengths (each covering four luma lines, or two
// lines of Cb and two of Cr), the tC0 row of the thresholds.
struct EdgeParams {
    Thresholds16 t;
    const uint8_t* clip;    // tC0 by strength 0 to 4
    __m128i quarter_quant;  // older filter: quantiser / 4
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

// The lines' strength mask and tC0 in 16-bit lanes, low or high eight lines.
struct LineTc {
    __m128i on[2];
    __m128i tc0[2];
};
XZ264_SIMD_INLINE LineTc Strengths(const uint8_t* s, const uint8_t* clip, bool chroma) {
    const uint8_t tc[4] = {clip[s[0]], clip[s[1]], clip[s[2]], clip[s[3]]};
    const __m128i z = _mm_setzero_si128();
    const __m128i bs = SpreadSegments(s, chroma);
    const __m128i tc_bytes = SpreadSegments(tc, chroma);
    LineTc l;
    l.on[0] = _mm_cmpgt_epi16(_mm_unpacklo_epi8(bs, z), z);
    l.on[1] = _mm_cmpgt_epi16(_mm_unpackhi_epi8(bs, z), z);
    l.tc0[0] = _mm_unpacklo_epi8(tc_bytes, z);
    l.tc0[1] = _mm_unpackhi_epi8(tc_bytes, z);
    return l;
}

enum class Kind { kJm61e, kOld };

// Filters the lines of one edge in place as the portable Edge / OldEdge;
// false when the edge keeps its samples.
template <Kind kind>
XZ264_SIMD_INLINE bool FilterEdge(Lines& l, const uint8_t* s, const EdgeParams& p,
                                  bool macroblock_edge) {
    const bool strong = macroblock_edge && AllFour(s);
    const __m128i lines = strong ? _mm_set1_epi8(-1)
                                 : _mm_cmpgt_epi8(SpreadSegments(s, !p.luma), _mm_setzero_si128());
    if (!AnyOn(l, p, lines)) {
        return false;
    }
    Words lo = Half(l, false);
    Words hi = Half(l, true);
    if (strong) {
        if (kind == Kind::kJm61e) {
            Strong61(lo, p.t, p.luma);
            Strong61(hi, p.t, p.luma);
        } else {
            const __m128i tc4 = _mm_set1_epi16(p.clip[4]);
            StrongOld(lo, p.t, p.quarter_quant, tc4, p.luma);
            StrongOld(hi, p.t, p.quarter_quant, tc4, p.luma);
        }
    } else {
        const LineTc lt = Strengths(s, p.clip, !p.luma);
        if (kind == Kind::kJm61e) {
            Normal61(lo, p.t, lt.on[0], lt.tc0[0], p.luma);
            Normal61(hi, p.t, lt.on[1], lt.tc0[1], p.luma);
        } else {
            NormalOld(lo, p.t, lt.on[0], lt.tc0[0], p.luma);
            NormalOld(hi, p.t, lt.on[1], lt.tc0[1], p.luma);
        }
    }
    Join(l, lo, hi);
    return true;
}

// One macroblock: the four vertical luma edges, the four horizontal ones,
// then the chroma edges (Cb and Cr together: the planes are apart, so the
// portable order of Cb before Cr gives the same samples).
template <Kind kind>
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
            if (FilterEdge<kind>(l, s, luma, e == 0)) {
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
            if (FilterEdge<kind>(l, s, chroma, e == 0)) {
                StoreChromaEdge(u + offset, v + offset, sc, vertical, l);
            }
        }
    }
}

EdgeParams Params(int alpha, int beta, const uint8_t* clip, int quant, bool luma) {
    return {
        {_mm_set1_epi16(static_cast<int16_t>(alpha)), _mm_set1_epi16(static_cast<int16_t>(beta))},
        clip,
        _mm_set1_epi16(static_cast<int16_t>(quant >> 2)),
        luma,
        alpha <= 0 || beta <= 0,
        _mm_set1_epi8(static_cast<char>(alpha - 1)),
        _mm_set1_epi8(static_cast<char>(beta - 1))};
}

void DeblockMbJm61e(uint8_t* y, uint8_t* u, uint8_t* v, const uint8_t* bs, int stride, int alpha,
                    int beta, const uint8_t* clip, int alpha_c, int beta_c, const uint8_t* clip_c) {
    FilterMacroblock<Kind::kJm61e>(y, u, v, bs, stride, Params(alpha, beta, clip, 0, true),
                                   Params(alpha_c, beta_c, clip_c, 0, false));
}

void DeblockMbOld(uint8_t* y, uint8_t* u, uint8_t* v, const uint8_t* bs, int stride,
                  const OldThresholds& luma, const OldThresholds& chroma) {
    FilterMacroblock<Kind::kOld>(
        y, u, v, bs, stride, Params(luma.alpha, luma.beta, luma.clip, luma.quant, true),
        Params(chroma.alpha, chroma.beta, chroma.clip, chroma.quant, false));
}

void DeblockFrameOld(Context* ctx) {
    H264_DeblockFrame_jm20_walk(ctx, DeblockMbOld);
}

}  // namespace

}  // namespace xz264
