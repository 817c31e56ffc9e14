// Deblocking edge filters on 16 lines at once: the 16 lines across an edge
// in the bytes of one register per sample position (a vertical edge
// transposed on load and back on store), filtered in those bytes;
// bit-identical with the portable filters. Included by the SSE2 and the AVX2
// files, each building its own copy with internal linkage; built for AVX2,
// the bS 4 luma filter takes the 16 lines in one register of 16-bit lanes.
#pragma once

#include <emmintrin.h>
#if defined(__AVX2__)
#include <immintrin.h>
#endif

#include <cstring>

#include "deblock_mb.h"
#include "kernels.h"

namespace avcdec {

namespace {

using deblock::Thresholds;

inline __m128i Load8(const uint8_t* p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
inline void Store8(uint8_t* p, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}
inline __m128i Load16(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void Store16(uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
inline int Load4(const uint8_t* p) {
    int32_t w;
    std::memcpy(&w, p, 4);
    return w;
}
inline void Store4(uint8_t* p, __m128i v) {
    const int32_t w = _mm_cvtsi128_si32(v);
    std::memcpy(p, &w, 4);
}

// The filters below run on the 16 lines of an edge at once in the bytes of
// one register per sample position, except the bS 4 luma filter, whose
// sums of five samples take 16-bit lanes.
#define AVCDEC_DEBLOCK_INLINE inline __attribute__((always_inline))

AVCDEC_DEBLOCK_INLINE __m128i AbsDiffU8(__m128i a, __m128i b) {
    return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}

// All-ones bytes where |a - b| < limit, given limit - 1 (limit at least 1).
AVCDEC_DEBLOCK_INLINE __m128i Below(__m128i a, __m128i b, __m128i limit1) {
    return _mm_cmpeq_epi8(_mm_subs_epu8(AbsDiffU8(a, b), limit1), _mm_setzero_si128());
}

// The lines where an edge filter applies: |p0 - q0| < alpha, |p1 - p0| <
// beta and |q1 - q0| < beta, given alpha - 1 and beta - 1.
AVCDEC_DEBLOCK_INLINE __m128i FilterOn(__m128i p1, __m128i p0, __m128i q0, __m128i q1,
                                       __m128i alpha1, __m128i beta1) {
    __m128i m = _mm_subs_epu8(AbsDiffU8(p0, q0), alpha1);
    m = _mm_or_si128(m, _mm_subs_epu8(AbsDiffU8(p1, p0), beta1));
    m = _mm_or_si128(m, _mm_subs_epu8(AbsDiffU8(q1, q0), beta1));
    return _mm_cmpeq_epi8(m, _mm_setzero_si128());
}

// floor((a + b) / 2).
AVCDEC_DEBLOCK_INLINE __m128i FloorAvg(__m128i a, __m128i b) {
    return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

// p0 += delta and q0 -= delta, clipped to 0..255, with delta =
// Clip3(-tc, tc, (4 (q0 - p0) + (p1 - q1) + 4) >> 3); tc 0 leaves a line.
// The low bits of p1 - q1 never change the sum's eighth, so delta is
// floor((q0 - p0 + floor((p1 - q1) / 4) + 1) / 2), taken with a bias of 128
// by averages; q0 - p0 saturated to -128..127 changes only deltas beyond
// any tc.
AVCDEC_DEBLOCK_INLINE void FilterP0Q0(__m128i p1, __m128i* p0, __m128i* q0, __m128i q1,
                                      __m128i tc) {
    const __m128i bias = _mm_set1_epi8(-128);
    const __m128i half = _mm_avg_epu8(p1, _mm_xor_si128(q1, _mm_set1_epi8(-1)));
    const __m128i quarter = _mm_add_epi8(
        _mm_and_si128(_mm_srli_epi16(half, 1), _mm_set1_epi8(0x7F)), _mm_set1_epi8(64));
    const __m128i diff =
        _mm_xor_si128(_mm_subs_epi8(_mm_xor_si128(*q0, bias), _mm_xor_si128(*p0, bias)), bias);
    const __m128i d = _mm_avg_epu8(diff, quarter);
    const __m128i up = _mm_min_epu8(_mm_subs_epu8(d, bias), tc);
    const __m128i down = _mm_min_epu8(_mm_subs_epu8(bias, d), tc);
    *p0 = _mm_subs_epu8(_mm_adds_epu8(*p0, up), down);
    *q0 = _mm_adds_epu8(_mm_subs_epu8(*q0, up), down);
}

// The 16 lines of an edge: one register of 16 bytes per sample position.
struct Edge {
    __m128i p3, p2, p1, p0, q0, q1, q2, q3;
};

// The thresholds of one edge in bytes: alpha - 1, beta - 1 and tC0 by the
// strength of each line's run of four (0xFF for bS 0).
struct ByteLimits {
    __m128i alpha1;
    __m128i beta1;
    __m128i tc0;
};

// tC0 of bS 0 to 7 in the bytes of a word: 0xFF for bS 0, none for bS 4.
inline uint64_t Tc0Bytes(const Thresholds& t) {
    return 0xFFu | static_cast<uint64_t>(t.tc0[0]) << 8 | static_cast<uint64_t>(t.tc0[1]) << 16 |
           static_cast<uint64_t>(t.tc0[2]) << 24;
}

// The four bytes of `lut` by the strengths bs[0..3].
AVCDEC_DEBLOCK_INLINE uint32_t RunBytes(const uint8_t* bs, uint64_t lut) {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
        v |= static_cast<uint32_t>((lut >> (8 * (bs[k] & 7))) & 0xFF) << (8 * k);
    }
    return v;
}

inline __m128i Set8(int v) {
    return _mm_set1_epi8(static_cast<char>(v));
}

// The bS 1 to 3 filter on luma lines: p1, p0, q0, q1 replaced.
AVCDEC_DEBLOCK_INLINE void NormalLuma(Edge* e, const ByteLimits& l) {
    const __m128i ones = _mm_set1_epi8(-1);
    const __m128i on = _mm_andnot_si128(_mm_cmpeq_epi8(l.tc0, ones),
                                        FilterOn(e->p1, e->p0, e->q0, e->q1, l.alpha1, l.beta1));
    const __m128i tc0 = _mm_and_si128(l.tc0, on);
    const __m128i ap = Below(e->p2, e->p0, l.beta1);
    const __m128i aq = Below(e->q2, e->q0, l.beta1);
    const __m128i tc = _mm_and_si128(_mm_sub_epi8(_mm_sub_epi8(l.tc0, ap), aq), on);
    const __m128i avg = _mm_avg_epu8(e->p0, e->q0);
    const __m128i tp = _mm_and_si128(tc0, ap);
    const __m128i tq = _mm_and_si128(tc0, aq);
    const __m128i p1 = e->p1;
    const __m128i q1 = e->q1;
    e->p1 = _mm_min_epu8(_mm_max_epu8(FloorAvg(e->p2, avg), _mm_subs_epu8(p1, tp)),
                         _mm_adds_epu8(p1, tp));
    e->q1 = _mm_min_epu8(_mm_max_epu8(FloorAvg(e->q2, avg), _mm_subs_epu8(q1, tq)),
                         _mm_adds_epu8(q1, tq));
    FilterP0Q0(p1, &e->p0, &e->q0, q1, tc);
}

inline __m128i Select(__m128i mask, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// The 16-bit lane operations of the bS 4 luma filter, for eight lines in a
// 128-bit register and, built for AVX2, 16 lines in a 256-bit one.
struct Lanes128 {
    using V = __m128i;
    static V Add(V a, V b) { return _mm_add_epi16(a, b); }
    static V Sub(V a, V b) { return _mm_sub_epi16(a, b); }
    static V Max(V a, V b) { return _mm_max_epi16(a, b); }
    static V Less(V a, V b) { return _mm_cmplt_epi16(a, b); }
    static V And(V a, V b) { return _mm_and_si128(a, b); }
    static V Sel(V mask, V a, V b) { return Select(mask, a, b); }
    template <int n>
    static V Shl(V a) {
        return _mm_slli_epi16(a, n);
    }
    template <int n>
    static V Shr(V a) {
        return _mm_srli_epi16(a, n);
    }
    static V Set(int v) { return _mm_set1_epi16(static_cast<int16_t>(v)); }
};

#if defined(__AVX2__)
struct Lanes256 {
    using V = __m256i;
    static V Add(V a, V b) { return _mm256_add_epi16(a, b); }
    static V Sub(V a, V b) { return _mm256_sub_epi16(a, b); }
    static V Max(V a, V b) { return _mm256_max_epi16(a, b); }
    static V Less(V a, V b) { return _mm256_cmpgt_epi16(b, a); }
    static V And(V a, V b) { return _mm256_and_si256(a, b); }
    static V Sel(V mask, V a, V b) { return _mm256_blendv_epi8(b, a, mask); }
    template <int n>
    static V Shl(V a) {
        return _mm256_slli_epi16(a, n);
    }
    template <int n>
    static V Shr(V a) {
        return _mm256_srli_epi16(a, n);
    }
    static V Set(int v) { return _mm256_set1_epi16(static_cast<int16_t>(v)); }
};
#endif

// Sample positions p3 .. q3 of the lines of an edge in 16-bit lanes.
template <class L>
struct Words {
    typename L::V p3, p2, p1, p0, q0, q1, q2, q3;
};

// One side of the bS 4 luma filter: x0 .. x3 the samples of this side
// from the edge out, y0 and y1 of the other; `strong` selects the 3-sample
// filters, `on` the 2-tap one on x0.
template <class L, class V = typename L::V>
AVCDEC_DEBLOCK_INLINE void StrongSide(V strong, V on, V x0, V x1, V x2, V x3, V y0, V y1, V* o0,
                                      V* o1, V* o2) {
    const V two = L::Set(2);
    const V four = L::Set(4);
    const V xy0 = L::Add(x0, y0);
    const V x0_strong = L::template Shr<3>(
        L::Add(L::Add(L::Add(x2, y1), L::template Shl<1>(L::Add(x1, xy0))), four));
    const V x0_weak =
        L::template Shr<2>(L::Add(L::Add(L::template Shl<1>(x1), L::Add(x0, y1)), two));
    const V x1_strong = L::template Shr<2>(L::Add(L::Add(L::Add(x2, x1), xy0), two));
    const V x2_strong = L::template Shr<3>(
        L::Add(L::Add(L::template Shl<1>(x3), L::Add(L::template Shl<1>(x2), x2)),
               L::Add(L::Add(x1, xy0), four)));
    *o0 = L::Sel(strong, x0_strong, L::Sel(on, x0_weak, x0));
    *o1 = L::Sel(strong, x1_strong, x1);
    *o2 = L::Sel(strong, x2_strong, x2);
}

// The bS 4 luma filter on the lines of `w`: p2 .. q2 replaced; `on` and
// `small` (|p0 - q0| < (alpha >> 2) + 2) as 16-bit masks.
template <class L, class V = typename L::V>
AVCDEC_DEBLOCK_INLINE void StrongLumaWords(Words<L>* w, V on, V small, V beta) {
    const V p0 = w->p0, p1 = w->p1, p2 = w->p2, p3 = w->p3;
    const V q0 = w->q0, q1 = w->q1, q2 = w->q2, q3 = w->q3;
    const auto abs_diff = [](V a, V b) { return L::Max(L::Sub(a, b), L::Sub(b, a)); };
    const V sp = L::And(small, L::Less(abs_diff(p2, p0), beta));
    const V sq = L::And(small, L::Less(abs_diff(q2, q0), beta));
    StrongSide<L>(sp, on, p0, p1, p2, p3, q0, q1, &w->p0, &w->p1, &w->p2);
    StrongSide<L>(sq, on, q0, q1, q2, q3, p0, p1, &w->q0, &w->q1, &w->q2);
}

#if defined(__AVX2__)
// bS 4 on the 16 luma lines of an edge: p2 .. q2 replaced.
AVCDEC_DEBLOCK_INLINE void StrongLuma(Edge* e, const Thresholds& t) {
    const __m128i on = FilterOn(e->p1, e->p0, e->q0, e->q1, Set8(t.alpha - 1), Set8(t.beta - 1));
    const __m128i small = _mm_and_si128(on, Below(e->p0, e->q0, Set8((t.alpha >> 2) + 1)));
    const auto wide = [](__m128i v) { return _mm256_cvtepu8_epi16(v); };
    Words<Lanes256> w{wide(e->p3), wide(e->p2), wide(e->p1), wide(e->p0),
                      wide(e->q0), wide(e->q1), wide(e->q2), wide(e->q3)};
    StrongLumaWords<Lanes256>(&w, _mm256_cvtepi8_epi16(on), _mm256_cvtepi8_epi16(small),
                              Lanes256::Set(t.beta));
    // Packs the lines of a and b, in order, into the low and high halves.
    const auto pack = [](__m256i a, __m256i b) {
        return _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
    };
    const __m256i p21 = pack(w.p2, w.p1);
    const __m256i p0q0 = pack(w.p0, w.q0);
    const __m256i q12 = pack(w.q1, w.q2);
    e->p2 = _mm256_castsi256_si128(p21);
    e->p1 = _mm256_extracti128_si256(p21, 1);
    e->p0 = _mm256_castsi256_si128(p0q0);
    e->q0 = _mm256_extracti128_si256(p0q0, 1);
    e->q1 = _mm256_castsi256_si128(q12);
    e->q2 = _mm256_extracti128_si256(q12, 1);
}
#else
// Half h (lines 8h to 8h + 7) of the edge in 16-bit lanes.
AVCDEC_DEBLOCK_INLINE Words<Lanes128> Widen(const Edge& e, int h) {
    const __m128i z = _mm_setzero_si128();
    const auto wide = [&](__m128i v) {
        return h == 0 ? _mm_unpacklo_epi8(v, z) : _mm_unpackhi_epi8(v, z);
    };
    return {wide(e.p3), wide(e.p2), wide(e.p1), wide(e.p0),
            wide(e.q0), wide(e.q1), wide(e.q2), wide(e.q3)};
}

// bS 4 on the 16 luma lines of an edge, eight at a time: p2 .. q2 replaced.
AVCDEC_DEBLOCK_INLINE void StrongLuma(Edge* e, const Thresholds& t) {
    const __m128i on = FilterOn(e->p1, e->p0, e->q0, e->q1, Set8(t.alpha - 1), Set8(t.beta - 1));
    const __m128i small = _mm_and_si128(on, Below(e->p0, e->q0, Set8((t.alpha >> 2) + 1)));
    const __m128i beta = Lanes128::Set(t.beta);
    Words<Lanes128> w[2] = {Widen(*e, 0), Widen(*e, 1)};
    StrongLumaWords<Lanes128>(&w[0], _mm_unpacklo_epi8(on, on), _mm_unpacklo_epi8(small, small),
                              beta);
    StrongLumaWords<Lanes128>(&w[1], _mm_unpackhi_epi8(on, on), _mm_unpackhi_epi8(small, small),
                              beta);
    e->p2 = _mm_packus_epi16(w[0].p2, w[1].p2);
    e->p1 = _mm_packus_epi16(w[0].p1, w[1].p1);
    e->p0 = _mm_packus_epi16(w[0].p0, w[1].p0);
    e->q0 = _mm_packus_epi16(w[0].q0, w[1].q0);
    e->q1 = _mm_packus_epi16(w[0].q1, w[1].q1);
    e->q2 = _mm_packus_epi16(w[0].q2, w[1].q2);
}
#endif

// (2 x1 + x0 + y1 + 2) >> 2: the average of x1 and floor((x0 + y1) / 2)
// rounds the same.
AVCDEC_DEBLOCK_INLINE __m128i ThreeTap(__m128i x1, __m128i x0, __m128i y1) {
    return _mm_avg_epu8(x1, FloorAvg(x0, y1));
}

// Chroma: bS 4 replaces p0 and q0 by three-tap sums, bS below 4 by the
// bS 1 to 3 filter with tC = tC0 + 1. `enable` clears the lines of
// a component whose alpha or beta is 0.
AVCDEC_DEBLOCK_INLINE void ChromaFilter(Edge* e, const ByteLimits& l, __m128i enable, bool strong) {
    const __m128i on =
        _mm_and_si128(enable, FilterOn(e->p1, e->p0, e->q0, e->q1, l.alpha1, l.beta1));
    if (strong) {
        e->p0 = Select(on, ThreeTap(e->p1, e->p0, e->q1), e->p0);
        e->q0 = Select(on, ThreeTap(e->q1, e->q0, e->p1), e->q0);
        return;
    }
    const __m128i ones = _mm_set1_epi8(-1);
    const __m128i tc =
        _mm_and_si128(_mm_andnot_si128(_mm_cmpeq_epi8(l.tc0, ones), on), _mm_sub_epi8(l.tc0, ones));
    FilterP0Q0(e->p1, &e->p0, &e->q0, e->q1, tc);
}

// Bytes 4k to 4k + 3 of the result all byte k of v.
inline __m128i SpreadRuns(__m128i v) {
    v = _mm_unpacklo_epi8(v, v);
    return _mm_unpacklo_epi16(v, v);
}

// The filter of a luma edge of strengths bs[0..3] on its 16 lines.
AVCDEC_DEBLOCK_INLINE void FilterLuma(Edge* e, const uint8_t* bs, const Thresholds& t) {
    if (t.alpha == 0 || t.beta == 0) {
        return;  // no line passes |p0 - q0| < alpha and |p1 - p0| < beta
    }
    if (bs[0] == 4) {
        StrongLuma(e, t);
        return;
    }
    const ByteLimits l{Set8(t.alpha - 1), Set8(t.beta - 1),
                       SpreadRuns(_mm_cvtsi32_si128(static_cast<int>(RunBytes(bs, Tc0Bytes(t)))))};
    NormalLuma(e, l);
}

// The filter of an interleaved chroma edge: line i is component i & 1 of
// row (or column) i >> 1, t the two components' thresholds.
AVCDEC_DEBLOCK_INLINE void FilterChroma(Edge* e, const uint8_t* bs, const Thresholds* t) {
    const bool on_cb = t[0].alpha != 0 && t[0].beta != 0;
    const bool on_cr = t[1].alpha != 0 && t[1].beta != 0;
    if (!on_cb && !on_cr) {
        return;
    }
    // Byte pairs (Cb, Cr): alpha - 1, beta - 1, tC0 of each run of two rows.
    const auto pair = [](int cb, int cr) {
        return _mm_set1_epi16(static_cast<int16_t>((cb & 0xFF) | (cr & 0xFF) << 8));
    };
    const __m128i enable = pair(on_cb ? 0xFF : 0, on_cr ? 0xFF : 0);
    const __m128i cb = _mm_cvtsi32_si128(static_cast<int>(RunBytes(bs, Tc0Bytes(t[0]))));
    const __m128i cr = _mm_cvtsi32_si128(static_cast<int>(RunBytes(bs, Tc0Bytes(t[1]))));
    const __m128i runs = _mm_unpacklo_epi8(cb, cr);
    const ByteLimits l{pair(t[0].alpha - 1, t[1].alpha - 1), pair(t[0].beta - 1, t[1].beta - 1),
                       _mm_unpacklo_epi16(runs, runs)};
    ChromaFilter(e, l, enable, bs[0] == 4);
}

// Transposes 16 rows of 16 bytes in place.
AVCDEC_DEBLOCK_INLINE void Transpose16(__m128i* r) {
    __m128i a[16];
    for (int i = 0; i < 8; ++i) {
        a[i] = _mm_unpacklo_epi8(r[2 * i], r[2 * i + 1]);      // rows 2i, 2i + 1; columns 0-7
        a[i + 8] = _mm_unpackhi_epi8(r[2 * i], r[2 * i + 1]);  // columns 8-15
    }
    __m128i b[16];
    for (int h = 0; h < 2; ++h) {
        for (int j = 0; j < 4; ++j) {
            // rows 4j to 4j + 3, four columns from 8h and from 8h + 4
            b[8 * h + j] = _mm_unpacklo_epi16(a[8 * h + 2 * j], a[8 * h + 2 * j + 1]);
            b[8 * h + 4 + j] = _mm_unpackhi_epi16(a[8 * h + 2 * j], a[8 * h + 2 * j + 1]);
        }
    }
    // b[4g + j]: columns 4g to 4g + 3 of rows 4j to 4j + 3.
    for (int g = 0; g < 4; ++g) {
        const __m128i* s = b + 4 * g;
        const __m128i c0 = _mm_unpacklo_epi32(s[0], s[1]);  // rows 0-7, columns 4g, 4g + 1
        const __m128i c1 = _mm_unpackhi_epi32(s[0], s[1]);  // columns 4g + 2, 4g + 3
        const __m128i c2 = _mm_unpacklo_epi32(s[2], s[3]);  // rows 8-15
        const __m128i c3 = _mm_unpackhi_epi32(s[2], s[3]);
        r[4 * g] = _mm_unpacklo_epi64(c0, c2);
        r[4 * g + 1] = _mm_unpackhi_epi64(c0, c2);
        r[4 * g + 2] = _mm_unpacklo_epi64(c1, c3);
        r[4 * g + 3] = _mm_unpackhi_epi64(c1, c3);
    }
}

// Sixteen rows of four bytes at pix into four column registers, and back.
AVCDEC_DEBLOCK_INLINE void LoadFourColumns(const uint8_t* pix, int pitch, __m128i* c) {
    __m128i a[8];
    for (int i = 0; i < 8; ++i) {
        a[i] = _mm_unpacklo_epi8(_mm_cvtsi32_si128(Load4(pix + 2 * i * pitch)),
                                 _mm_cvtsi32_si128(Load4(pix + (2 * i + 1) * pitch)));
    }
    __m128i b[4];
    for (int j = 0; j < 4; ++j) {
        b[j] = _mm_unpacklo_epi16(a[2 * j], a[2 * j + 1]);  // rows 4j to 4j + 3
    }
    const __m128i lo01 = _mm_unpacklo_epi32(b[0], b[1]);  // rows 0-7: columns 0, 1
    const __m128i lo23 = _mm_unpackhi_epi32(b[0], b[1]);
    const __m128i hi01 = _mm_unpacklo_epi32(b[2], b[3]);  // rows 8-15
    const __m128i hi23 = _mm_unpackhi_epi32(b[2], b[3]);
    c[0] = _mm_unpacklo_epi64(lo01, hi01);
    c[1] = _mm_unpackhi_epi64(lo01, hi01);
    c[2] = _mm_unpacklo_epi64(lo23, hi23);
    c[3] = _mm_unpackhi_epi64(lo23, hi23);
}

AVCDEC_DEBLOCK_INLINE void StoreFourColumns(uint8_t* pix, int pitch, const __m128i* c) {
    const __m128i a = _mm_unpacklo_epi8(c[0], c[1]);
    const __m128i b = _mm_unpacklo_epi8(c[2], c[3]);
    const __m128i d = _mm_unpackhi_epi8(c[0], c[1]);
    const __m128i e = _mm_unpackhi_epi8(c[2], c[3]);
    const __m128i rows[4] = {_mm_unpacklo_epi16(a, b), _mm_unpackhi_epi16(a, b),
                             _mm_unpacklo_epi16(d, e), _mm_unpackhi_epi16(d, e)};
    for (int k = 0; k < 4; ++k) {
        uint8_t* r = pix + 4 * k * pitch;
        Store4(r, rows[k]);
        Store4(r + pitch, _mm_shuffle_epi32(rows[k], 1));
        Store4(r + 2 * pitch, _mm_shuffle_epi32(rows[k], 2));
        Store4(r + 3 * pitch, _mm_shuffle_epi32(rows[k], 3));
    }
}

// Sixteen rows of eight bytes at pix into eight column registers: byte i
// of register k is byte k of row i.
AVCDEC_DEBLOCK_INLINE void LoadColumns(const uint8_t* pix, int pitch, __m128i* col) {
    __m128i t[8];
    for (int i = 0; i < 8; ++i) {
        t[i] = _mm_unpacklo_epi8(Load8(pix + 2 * i * pitch), Load8(pix + (2 * i + 1) * pitch));
    }
    __m128i u[8];
    for (int i = 0; i < 4; ++i) {
        u[2 * i] = _mm_unpacklo_epi16(t[2 * i], t[2 * i + 1]);
        u[2 * i + 1] = _mm_unpackhi_epi16(t[2 * i], t[2 * i + 1]);
    }
    // u[0], u[1]: rows 0-3, columns 0-3 and 4-7; u[2], u[3]: rows 4-7; ...
    for (int h = 0; h < 2; ++h) {
        const __m128i a = _mm_unpacklo_epi32(u[h], u[h + 2]);      // rows 0-7, columns 4h, 4h+1
        const __m128i b = _mm_unpackhi_epi32(u[h], u[h + 2]);      // columns 4h+2, 4h+3
        const __m128i c = _mm_unpacklo_epi32(u[h + 4], u[h + 6]);  // rows 8-15
        const __m128i d = _mm_unpackhi_epi32(u[h + 4], u[h + 6]);
        col[4 * h] = _mm_unpacklo_epi64(a, c);
        col[4 * h + 1] = _mm_unpackhi_epi64(a, c);
        col[4 * h + 2] = _mm_unpacklo_epi64(b, d);
        col[4 * h + 3] = _mm_unpackhi_epi64(b, d);
    }
}

// The inverse of LoadColumns.
AVCDEC_DEBLOCK_INLINE void StoreColumns(uint8_t* pix, int pitch, const __m128i* col) {
    __m128i lo[4];
    __m128i hi[4];
    for (int i = 0; i < 4; ++i) {
        lo[i] = _mm_unpacklo_epi8(col[2 * i], col[2 * i + 1]);  // rows 0-7, columns 2i, 2i+1
        hi[i] = _mm_unpackhi_epi8(col[2 * i], col[2 * i + 1]);  // rows 8-15
    }
    for (int h = 0; h < 2; ++h) {
        const __m128i* s = h == 0 ? lo : hi;
        const __m128i a = _mm_unpacklo_epi16(s[0], s[1]);  // rows 0-3, columns 0-3
        const __m128i b = _mm_unpackhi_epi16(s[0], s[1]);  // rows 4-7, columns 0-3
        const __m128i c = _mm_unpacklo_epi16(s[2], s[3]);  // rows 0-3, columns 4-7
        const __m128i d = _mm_unpackhi_epi16(s[2], s[3]);
        const __m128i rows[4] = {_mm_unpacklo_epi32(a, c), _mm_unpackhi_epi32(a, c),
                                 _mm_unpacklo_epi32(b, d), _mm_unpackhi_epi32(b, d)};
        uint8_t* base = pix + 8 * h * pitch;
        for (int k = 0; k < 4; ++k) {
            Store8(base + 2 * k * pitch, rows[k]);
            Store8(base + (2 * k + 1) * pitch, _mm_unpackhi_epi64(rows[k], rows[k]));
        }
    }
}

// The vertical luma edges of a macroblock. With three or four of them its 16
// rows are transposed once (with the left neighbour's last four columns when
// the left edge is filtered), filtered column by column and written back as
// whole rows, so that the horizontal edges read what was stored in one
// piece; fewer are transposed each on its own.
AVCDEC_DEBLOCK_INLINE void VerticalLuma(uint8_t* pix, int pitch, const uint8_t* bs,
                                        const Thresholds& left, const Thresholds& inner) {
    bool on[4];
    bool any = false;
    for (int e = 0; e < 4; ++e) {
        on[e] = deblock::EdgeOn(bs + 4 * e);
        any |= on[e];
    }
    if (!any) {
        return;
    }
    if (on[0] + on[1] + on[2] + on[3] <= 2) {
        // Few edges: each transposed on its own eight columns.
        for (int e = 0; e < 4; ++e) {
            if (!on[e]) {
                continue;
            }
            uint8_t* at = pix + 4 * e;
            __m128i x[8];
            LoadColumns(at - 4, pitch, x);
            Edge d{x[0], x[1], x[2], x[3], x[4], x[5], x[6], x[7]};
            FilterLuma(&d, bs + 4 * e, e == 0 ? left : inner);
            if (bs[4 * e] == 4) {
                const __m128i out[8] = {d.p3, d.p2, d.p1, d.p0, d.q0, d.q1, d.q2, d.q3};
                StoreColumns(at - 4, pitch, out);
            } else {
                const __m128i out[4] = {d.p1, d.p0, d.q0, d.q1};
                StoreFourColumns(at - 2, pitch, out);
            }
        }
        return;
    }
    __m128i c[20];  // columns -4 to 15
    if (on[0]) {
        LoadFourColumns(pix - 4, pitch, c);
    }
    for (int i = 0; i < 16; ++i) {
        c[4 + i] = Load16(pix + i * pitch);
    }
    Transpose16(c + 4);
    for (int e = 0; e < 4; ++e) {
        if (!on[e]) {
            continue;
        }
        __m128i* x = c + 4 * e;
        Edge d{x[0], x[1], x[2], x[3], x[4], x[5], x[6], x[7]};
        FilterLuma(&d, bs + 4 * e, e == 0 ? left : inner);
        x[1] = d.p2;
        x[2] = d.p1;
        x[3] = d.p0;
        x[4] = d.q0;
        x[5] = d.q1;
        x[6] = d.q2;
    }
    Transpose16(c + 4);
    for (int i = 0; i < 16; ++i) {
        Store16(pix + i * pitch, c[4 + i]);
    }
    if (on[0]) {
        StoreFourColumns(pix - 4, pitch, c);
    }
}

AVCDEC_DEBLOCK_INLINE void HorizontalLuma(uint8_t* pix, int pitch, const uint8_t* bs,
                                          const Thresholds& t) {
    const bool strong = bs[0] == 4;
    Edge e;
    e.p2 = Load16(pix - 3 * pitch);
    e.p1 = Load16(pix - 2 * pitch);
    e.p0 = Load16(pix - pitch);
    e.q0 = Load16(pix);
    e.q1 = Load16(pix + pitch);
    e.q2 = Load16(pix + 2 * pitch);
    if (strong) {
        e.p3 = Load16(pix - 4 * pitch);
        e.q3 = Load16(pix + 3 * pitch);
    } else {
        e.p3 = e.q3 = _mm_setzero_si128();
    }
    FilterLuma(&e, bs, t);
    if (strong) {
        Store16(pix - 3 * pitch, e.p2);
        Store16(pix + 2 * pitch, e.q2);
    }
    Store16(pix - 2 * pitch, e.p1);
    Store16(pix - pitch, e.p0);
    Store16(pix, e.q0);
    Store16(pix + pitch, e.q1);
}

// Transposes eight rows of eight 16-bit pairs in place.
AVCDEC_DEBLOCK_INLINE void TransposePairs(__m128i* r) {
    __m128i a[8];
    for (int i = 0; i < 4; ++i) {
        a[i] = _mm_unpacklo_epi16(r[2 * i], r[2 * i + 1]);      // rows 2i, 2i + 1: pairs 0-3
        a[i + 4] = _mm_unpackhi_epi16(r[2 * i], r[2 * i + 1]);  // pairs 4-7
    }
    for (int h = 0; h < 2; ++h) {
        const __m128i* s = a + 4 * h;
        const __m128i b0 = _mm_unpacklo_epi32(s[0], s[1]);  // rows 0-3: pairs 4h, 4h + 1
        const __m128i b1 = _mm_unpackhi_epi32(s[0], s[1]);  // pairs 4h + 2, 4h + 3
        const __m128i b2 = _mm_unpacklo_epi32(s[2], s[3]);  // rows 4-7
        const __m128i b3 = _mm_unpackhi_epi32(s[2], s[3]);
        r[4 * h] = _mm_unpacklo_epi64(b0, b2);
        r[4 * h + 1] = _mm_unpackhi_epi64(b0, b2);
        r[4 * h + 2] = _mm_unpacklo_epi64(b1, b3);
        r[4 * h + 3] = _mm_unpackhi_epi64(b1, b3);
    }
}

// One vertical chroma edge on its own: the four pairs around it of eight
// rows transposed.
AVCDEC_DEBLOCK_INLINE void VerticalChromaEdge(uint8_t* pix, int pitch, const uint8_t* bs,
                                              const Thresholds* t) {
    __m128i a[4];
    for (int i = 0; i < 4; ++i) {
        a[i] = _mm_unpacklo_epi16(Load8(pix - 4 + 2 * i * pitch),
                                  Load8(pix - 4 + (2 * i + 1) * pitch));
    }
    const __m128i b0 = _mm_unpacklo_epi32(a[0], a[1]);  // rows 0-3: p1, p0
    const __m128i b1 = _mm_unpackhi_epi32(a[0], a[1]);  // rows 0-3: q0, q1
    const __m128i b2 = _mm_unpacklo_epi32(a[2], a[3]);  // rows 4-7
    const __m128i b3 = _mm_unpackhi_epi32(a[2], a[3]);
    Edge e{};
    e.p1 = _mm_unpacklo_epi64(b0, b2);
    e.p0 = _mm_unpackhi_epi64(b0, b2);
    e.q0 = _mm_unpacklo_epi64(b1, b3);
    e.q1 = _mm_unpackhi_epi64(b1, b3);
    FilterChroma(&e, bs, t);
    const __m128i lo = _mm_unpacklo_epi16(e.p0, e.q0);  // rows 0-3: p0 pair, q0 pair
    const __m128i hi = _mm_unpackhi_epi16(e.p0, e.q0);  // rows 4-7
    uint8_t* r = pix - 2;
    Store4(r, lo);
    Store4(r + pitch, _mm_shuffle_epi32(lo, 1));
    Store4(r + 2 * pitch, _mm_shuffle_epi32(lo, 2));
    Store4(r + 3 * pitch, _mm_shuffle_epi32(lo, 3));
    Store4(r + 4 * pitch, hi);
    Store4(r + 5 * pitch, _mm_shuffle_epi32(hi, 1));
    Store4(r + 6 * pitch, _mm_shuffle_epi32(hi, 2));
    Store4(r + 7 * pitch, _mm_shuffle_epi32(hi, 3));
}

// The two vertical chroma edges: when both are filtered, the eight rows of
// interleaved pairs transposed once with the left neighbour's last two pairs.
AVCDEC_DEBLOCK_INLINE void VerticalChroma(uint8_t* pix, int pitch, const uint8_t* bs,
                                          const Thresholds* left, const Thresholds* inner) {
    const bool on0 = deblock::EdgeOn(bs);
    const bool on1 = deblock::EdgeOn(bs + 8);
    if (on0 != on1) {
        if (on0) {
            VerticalChromaEdge(pix, pitch, bs, left);
        } else {
            VerticalChromaEdge(pix + 8, pitch, bs + 8, inner);
        }
        return;
    }
    if (!on0) {
        return;
    }
    __m128i c[10];  // pairs -2 to 7
    if (on0) {
        __m128i a[4];
        for (int i = 0; i < 4; ++i) {
            a[i] = _mm_unpacklo_epi16(_mm_cvtsi32_si128(Load4(pix - 4 + 2 * i * pitch)),
                                      _mm_cvtsi32_si128(Load4(pix - 4 + (2 * i + 1) * pitch)));
        }
        const __m128i lo = _mm_unpacklo_epi32(a[0], a[1]);  // rows 0-3: pairs -2, -1
        const __m128i hi = _mm_unpacklo_epi32(a[2], a[3]);  // rows 4-7
        c[0] = _mm_unpacklo_epi64(lo, hi);
        c[1] = _mm_unpackhi_epi64(lo, hi);
    }
    for (int i = 0; i < 8; ++i) {
        c[2 + i] = Load16(pix + i * pitch);
    }
    TransposePairs(c + 2);
    if (on0) {
        Edge d{};
        d.p1 = c[0];
        d.p0 = c[1];
        d.q0 = c[2];
        d.q1 = c[3];
        FilterChroma(&d, bs, left);
        c[1] = d.p0;
        c[2] = d.q0;
    }
    if (on1) {
        Edge d{};
        d.p1 = c[4];
        d.p0 = c[5];
        d.q0 = c[6];
        d.q1 = c[7];
        FilterChroma(&d, bs + 8, inner);
        c[5] = d.p0;
        c[6] = d.q0;
    }
    TransposePairs(c + 2);
    for (int i = 0; i < 8; ++i) {
        Store16(pix + i * pitch, c[2 + i]);
    }
    if (on0) {
        const __m128i lo = _mm_unpacklo_epi16(c[0], c[1]);  // rows 0-3: pairs -2, -1
        const __m128i hi = _mm_unpackhi_epi16(c[0], c[1]);  // rows 4-7
        uint8_t* r = pix - 4;
        Store4(r, lo);
        Store4(r + pitch, _mm_shuffle_epi32(lo, 1));
        Store4(r + 2 * pitch, _mm_shuffle_epi32(lo, 2));
        Store4(r + 3 * pitch, _mm_shuffle_epi32(lo, 3));
        Store4(r + 4 * pitch, hi);
        Store4(r + 5 * pitch, _mm_shuffle_epi32(hi, 1));
        Store4(r + 6 * pitch, _mm_shuffle_epi32(hi, 2));
        Store4(r + 7 * pitch, _mm_shuffle_epi32(hi, 3));
    }
}

AVCDEC_DEBLOCK_INLINE void HorizontalChroma(uint8_t* pix, int pitch, const uint8_t* bs,
                                            const Thresholds* t) {
    Edge e{};
    e.p1 = Load16(pix - 2 * pitch);
    e.p0 = Load16(pix - pitch);
    e.q0 = Load16(pix);
    e.q1 = Load16(pix + pitch);
    FilterChroma(&e, bs, t);
    Store16(pix - pitch, e.p0);
    Store16(pix, e.q0);
}

AVCDEC_DEBLOCK_INLINE void DeblockMbBody(const Context* ctx, uint8_t* luma, uint8_t* chroma,
                                         const uint8_t* bs) {
    deblock::MbThresholds th;
    if (!deblock::MbThresholdsFor(ctx, bs, &th)) {
        return;
    }
    const int pitch = ctx->line_stride;
    VerticalLuma(luma, pitch, bs, th.left, th.inner);
    for (int e = 0; e < 4; ++e) {
        if (deblock::EdgeOn(bs + 16 + 4 * e)) {
            HorizontalLuma(luma + 4 * e * pitch, pitch, bs + 16 + 4 * e,
                           e == 0 ? th.top : th.inner);
        }
    }
    VerticalChroma(chroma, pitch, bs, th.left_c, th.inner_c);
    for (int e = 0; e < 2; ++e) {
        const uint8_t* s = bs + 16 + 8 * e;
        if (deblock::EdgeOn(s)) {
            HorizontalChroma(chroma + 4 * e * pitch, pitch, s, e == 0 ? th.top_c : th.inner_c);
        }
    }
}
}  // namespace

}  // namespace avcdec
