// Deblocking edge filters with SSE2: the 16 lines across an edge in the
// bytes of one register per sample position (a vertical edge transposed on
// load and back on store), the filters in 16-bit lanes, eight lines at a
// time; bit-identical with the portable filters.
#include "kernels.h"

#if defined(__SSE2__)

#include <emmintrin.h>

#include <cstring>

#include "deblock_mb.h"

namespace avcdec {

namespace {

using deblock::Thresholds;

inline __m128i Load8(const uint8_t* p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
inline __m128i Load16(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void Store16(uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
inline void Store8(uint8_t* p, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}
inline void Store4(uint8_t* p, __m128i v) {
    const int32_t w = _mm_cvtsi128_si32(v);
    std::memcpy(p, &w, 4);
}

// Sixteen rows of eight bytes at rows[i] into eight registers whose byte i
// is byte k of row i.
void LoadColumns(const uint8_t* pix, int pitch, __m128i* col) {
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
void StoreColumns(uint8_t* pix, int pitch, const __m128i* col) {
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

inline __m128i AbsDiff(__m128i a, __m128i b) {
    return _mm_max_epi16(_mm_sub_epi16(a, b), _mm_sub_epi16(b, a));
}
inline __m128i Clamp(__m128i v, __m128i lo, __m128i hi) {
    return _mm_min_epi16(_mm_max_epi16(v, lo), hi);
}
inline __m128i Select(__m128i mask, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// Sample positions p3 .. q3 of eight lines in 16-bit lanes.
struct Words {
    __m128i p3, p2, p1, p0, q0, q1, q2, q3;
};

// The per-line thresholds of eight lines in 16-bit lanes.
struct LineLimits {
    __m128i tc0;  // -1 where bS is 0
    __m128i alpha;
    __m128i beta;
};

// The filter of clause 8.7.2.3 on luma lines: p1, p0, q0, q1 replaced.
void NormalLuma(Words* w, const LineLimits& t) {
    const __m128i p0 = w->p0, p1 = w->p1, p2 = w->p2;
    const __m128i q0 = w->q0, q1 = w->q1, q2 = w->q2;
    const __m128i on = _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi16(t.tc0, _mm_set1_epi16(-1)),
                                                   _mm_cmplt_epi16(AbsDiff(p0, q0), t.alpha)),
                                     _mm_and_si128(_mm_cmplt_epi16(AbsDiff(p1, p0), t.beta),
                                                   _mm_cmplt_epi16(AbsDiff(q1, q0), t.beta)));
    const __m128i ap = _mm_cmplt_epi16(AbsDiff(p2, p0), t.beta);
    const __m128i aq = _mm_cmplt_epi16(AbsDiff(q2, q0), t.beta);
    const __m128i tc = _mm_sub_epi16(_mm_sub_epi16(t.tc0, ap), aq);
    __m128i d = _mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(q0, p0), 2), _mm_sub_epi16(p1, q1));
    d = _mm_srai_epi16(_mm_add_epi16(d, _mm_set1_epi16(4)), 3);
    d = _mm_and_si128(Clamp(d, _mm_sub_epi16(_mm_setzero_si128(), tc), tc), on);
    w->p0 = _mm_add_epi16(p0, d);
    w->q0 = _mm_sub_epi16(q0, d);
    const __m128i avg = _mm_avg_epu16(p0, q0);
    const __m128i ntc0 = _mm_sub_epi16(_mm_setzero_si128(), t.tc0);
    const __m128i dp =
        Clamp(_mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(p2, avg), _mm_slli_epi16(p1, 1)), 1), ntc0,
              t.tc0);
    const __m128i dq =
        Clamp(_mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(q2, avg), _mm_slli_epi16(q1, 1)), 1), ntc0,
              t.tc0);
    w->p1 = _mm_add_epi16(p1, _mm_and_si128(dp, _mm_and_si128(on, ap)));
    w->q1 = _mm_add_epi16(q1, _mm_and_si128(dq, _mm_and_si128(on, aq)));
}

// One side of the bS 4 luma filter: x0 .. x3 the samples of this side
// from the edge out, y0 and y1 of the other; `strong` selects the 3-sample
// filters, `on` the 2-tap one on x0.
inline void StrongSide(__m128i strong, __m128i on, __m128i x0, __m128i x1, __m128i x2, __m128i x3,
                       __m128i y0, __m128i y1, __m128i* o0, __m128i* o1, __m128i* o2) {
    const __m128i two = _mm_set1_epi16(2);
    const __m128i four = _mm_set1_epi16(4);
    const __m128i xy0 = _mm_add_epi16(x0, y0);
    const __m128i x0_strong = _mm_srli_epi16(
        _mm_add_epi16(
            _mm_add_epi16(_mm_add_epi16(x2, y1), _mm_slli_epi16(_mm_add_epi16(x1, xy0), 1)), four),
        3);
    const __m128i x0_weak = _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(x1, 1), _mm_add_epi16(x0, y1)), two), 2);
    const __m128i x1_strong =
        _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(x2, x1), xy0), two), 2);
    const __m128i x2_strong = _mm_srli_epi16(
        _mm_add_epi16(
            _mm_add_epi16(_mm_slli_epi16(x3, 1), _mm_add_epi16(_mm_slli_epi16(x2, 1), x2)),
            _mm_add_epi16(_mm_add_epi16(x1, xy0), four)),
        3);
    *o0 = Select(strong, x0_strong, Select(on, x0_weak, x0));
    *o1 = Select(strong, x1_strong, x1);
    *o2 = Select(strong, x2_strong, x2);
}

// The filter of clause 8.7.2.4 on luma lines: p2 .. q2 replaced.
void StrongLuma(Words* w, __m128i alpha, __m128i beta) {
    const __m128i p0 = w->p0, p1 = w->p1, p2 = w->p2, p3 = w->p3;
    const __m128i q0 = w->q0, q1 = w->q1, q2 = w->q2, q3 = w->q3;
    const __m128i gap = _mm_add_epi16(_mm_srai_epi16(alpha, 2), _mm_set1_epi16(2));
    const __m128i d0 = AbsDiff(p0, q0);
    const __m128i on = _mm_and_si128(_mm_cmplt_epi16(d0, alpha),
                                     _mm_and_si128(_mm_cmplt_epi16(AbsDiff(p1, p0), beta),
                                                   _mm_cmplt_epi16(AbsDiff(q1, q0), beta)));
    const __m128i small = _mm_and_si128(on, _mm_cmplt_epi16(d0, gap));
    const __m128i sp = _mm_and_si128(small, _mm_cmplt_epi16(AbsDiff(p2, p0), beta));
    const __m128i sq = _mm_and_si128(small, _mm_cmplt_epi16(AbsDiff(q2, q0), beta));
    StrongSide(sp, on, p0, p1, p2, p3, q0, q1, &w->p0, &w->p1, &w->p2);
    StrongSide(sq, on, q0, q1, q2, q3, p0, p1, &w->q0, &w->q1, &w->q2);
}

// Chroma, clause 8.7.2.3 with tC = tC0 + 1: p0 and q0 replaced.
void NormalChroma(Words* w, const LineLimits& t) {
    const __m128i p0 = w->p0, p1 = w->p1, q0 = w->q0, q1 = w->q1;
    const __m128i on = _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi16(t.tc0, _mm_set1_epi16(-1)),
                                                   _mm_cmplt_epi16(AbsDiff(p0, q0), t.alpha)),
                                     _mm_and_si128(_mm_cmplt_epi16(AbsDiff(p1, p0), t.beta),
                                                   _mm_cmplt_epi16(AbsDiff(q1, q0), t.beta)));
    const __m128i tc = _mm_add_epi16(t.tc0, _mm_set1_epi16(1));
    __m128i d = _mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(q0, p0), 2), _mm_sub_epi16(p1, q1));
    d = _mm_srai_epi16(_mm_add_epi16(d, _mm_set1_epi16(4)), 3);
    d = _mm_and_si128(Clamp(d, _mm_sub_epi16(_mm_setzero_si128(), tc), tc), on);
    w->p0 = _mm_add_epi16(p0, d);
    w->q0 = _mm_sub_epi16(q0, d);
}

// Chroma with bS 4: p0 and q0 replaced.
void StrongChroma(Words* w, const LineLimits& t) {
    const __m128i p0 = w->p0, p1 = w->p1, q0 = w->q0, q1 = w->q1;
    const __m128i on = _mm_and_si128(_mm_cmplt_epi16(AbsDiff(p0, q0), t.alpha),
                                     _mm_and_si128(_mm_cmplt_epi16(AbsDiff(p1, p0), t.beta),
                                                   _mm_cmplt_epi16(AbsDiff(q1, q0), t.beta)));
    const __m128i two = _mm_set1_epi16(2);
    const __m128i p0s = _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(p1, 1), _mm_add_epi16(p0, q1)), two), 2);
    const __m128i q0s = _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(q1, 1), _mm_add_epi16(q0, p1)), two), 2);
    w->p0 = Select(on, p0s, p0);
    w->q0 = Select(on, q0s, q0);
}

// The 16 lines of an edge: one register of 16 bytes per sample position.
struct Edge {
    __m128i p3, p2, p1, p0, q0, q1, q2, q3;
};

// Half h (lines 8h to 8h + 7) of the edge in 16-bit lanes.
Words Widen(const Edge& e, int h) {
    const __m128i z = _mm_setzero_si128();
    const auto wide = [&](__m128i v) {
        return h == 0 ? _mm_unpacklo_epi8(v, z) : _mm_unpackhi_epi8(v, z);
    };
    return {wide(e.p3), wide(e.p2), wide(e.p1), wide(e.p0),
            wide(e.q0), wide(e.q1), wide(e.q2), wide(e.q3)};
}

void Narrow(const Words& lo, const Words& hi, Edge* e) {
    e->p2 = _mm_packus_epi16(lo.p2, hi.p2);
    e->p1 = _mm_packus_epi16(lo.p1, hi.p1);
    e->p0 = _mm_packus_epi16(lo.p0, hi.p0);
    e->q0 = _mm_packus_epi16(lo.q0, hi.q0);
    e->q1 = _mm_packus_epi16(lo.q1, hi.q1);
    e->q2 = _mm_packus_epi16(lo.q2, hi.q2);
}

// tC0 of the lines 8h to 8h + 7 by the strength of run i >> 2 (-1 for bS
// 0, 0 for bS 4, which only the chroma strong filter meets here and which
// reads none), alpha and beta by component (i & 1) for chroma.
LineLimits LimitsOf(const uint8_t* bs, const Thresholds* t, bool chroma, int h) {
    int16_t tc0[8];
    for (int k = 0; k < 2; ++k) {
        const int b = bs[2 * h + k];
        const int v = b == 0 ? -1 : (b < 4 ? t[0].tc0[b - 1] : 0);
        for (int i = 0; i < 4; ++i) {
            tc0[4 * k + i] = static_cast<int16_t>(v);
        }
    }
    LineLimits l;
    if (chroma) {
        // tC0 by component: the luma-style value above is of Cb; Cr's own.
        for (int k = 0; k < 2; ++k) {
            const int b = bs[2 * h + k];
            if (b > 0 && b < 4) {
                tc0[4 * k + 1] = tc0[4 * k + 3] = t[1].tc0[b - 1];
            }
        }
        l.alpha =
            _mm_setr_epi16(static_cast<int16_t>(t[0].alpha), static_cast<int16_t>(t[1].alpha),
                           static_cast<int16_t>(t[0].alpha), static_cast<int16_t>(t[1].alpha),
                           static_cast<int16_t>(t[0].alpha), static_cast<int16_t>(t[1].alpha),
                           static_cast<int16_t>(t[0].alpha), static_cast<int16_t>(t[1].alpha));
        l.beta = _mm_setr_epi16(static_cast<int16_t>(t[0].beta), static_cast<int16_t>(t[1].beta),
                                static_cast<int16_t>(t[0].beta), static_cast<int16_t>(t[1].beta),
                                static_cast<int16_t>(t[0].beta), static_cast<int16_t>(t[1].beta),
                                static_cast<int16_t>(t[0].beta), static_cast<int16_t>(t[1].beta));
    } else {
        l.alpha = _mm_set1_epi16(static_cast<int16_t>(t[0].alpha));
        l.beta = _mm_set1_epi16(static_cast<int16_t>(t[0].beta));
    }
    l.tc0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tc0));
    return l;
}

struct Sse2Edges {
    template <bool Horizontal>
    static void Luma(uint8_t* pix, int pitch, const uint8_t* bs, const Thresholds& t) {
        const bool strong = bs[0] == 4;
        Edge e;
        __m128i col[8];
        if (Horizontal) {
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
        } else {
            LoadColumns(pix - 4, pitch, col);
            e = {col[0], col[1], col[2], col[3], col[4], col[5], col[6], col[7]};
        }
        Words w[2] = {Widen(e, 0), Widen(e, 1)};
        if (strong) {
            const __m128i alpha = _mm_set1_epi16(static_cast<int16_t>(t.alpha));
            const __m128i beta = _mm_set1_epi16(static_cast<int16_t>(t.beta));
            StrongLuma(&w[0], alpha, beta);
            StrongLuma(&w[1], alpha, beta);
        } else {
            NormalLuma(&w[0], LimitsOf(bs, &t, false, 0));
            NormalLuma(&w[1], LimitsOf(bs, &t, false, 1));
        }
        Narrow(w[0], w[1], &e);
        if (Horizontal) {
            if (strong) {
                Store16(pix - 3 * pitch, e.p2);
                Store16(pix + 2 * pitch, e.q2);
            }
            Store16(pix - 2 * pitch, e.p1);
            Store16(pix - pitch, e.p0);
            Store16(pix, e.q0);
            Store16(pix + pitch, e.q1);
            return;
        }
        const __m128i out[8] = {e.p3, e.p2, e.p1, e.p0, e.q0, e.q1, e.q2, e.q3};
        StoreColumns(pix - 4, pitch, out);
    }

    // Interleaved chroma: line i is component i & 1 of row i >> 1, so a
    // vertical edge is a transpose of 16-bit pairs.
    template <bool Horizontal>
    static void Chroma(uint8_t* pix, int pitch, const uint8_t* bs, const Thresholds* t) {
        Edge e{};
        if (Horizontal) {
            e.p1 = Load16(pix - 2 * pitch);
            e.p0 = Load16(pix - pitch);
            e.q0 = Load16(pix);
            e.q1 = Load16(pix + pitch);
        } else {
            __m128i a[4];
            for (int i = 0; i < 4; ++i) {
                a[i] = _mm_unpacklo_epi16(Load8(pix - 4 + 2 * i * pitch),
                                          Load8(pix - 4 + (2 * i + 1) * pitch));
            }
            const __m128i b0 = _mm_unpacklo_epi32(a[0], a[1]);  // rows 0-3: p1, p0
            const __m128i b1 = _mm_unpackhi_epi32(a[0], a[1]);  // rows 0-3: q0, q1
            const __m128i b2 = _mm_unpacklo_epi32(a[2], a[3]);  // rows 4-7
            const __m128i b3 = _mm_unpackhi_epi32(a[2], a[3]);
            e.p1 = _mm_unpacklo_epi64(b0, b2);
            e.p0 = _mm_unpackhi_epi64(b0, b2);
            e.q0 = _mm_unpacklo_epi64(b1, b3);
            e.q1 = _mm_unpackhi_epi64(b1, b3);
        }
        const bool strong = bs[0] == 4;
        Words w[2] = {Widen(e, 0), Widen(e, 1)};
        for (int h = 0; h < 2; ++h) {
            const LineLimits l = LimitsOf(bs, t, true, h);
            if (strong) {
                StrongChroma(&w[h], l);
            } else {
                NormalChroma(&w[h], l);
            }
        }
        Narrow(w[0], w[1], &e);
        if (Horizontal) {
            Store16(pix - pitch, e.p0);
            Store16(pix, e.q0);
            return;
        }
        const __m128i lo = _mm_unpacklo_epi16(e.p0, e.q0);  // rows 0-3: p0 pair, q0 pair
        const __m128i hi = _mm_unpackhi_epi16(e.p0, e.q0);  // rows 4-7
        uint8_t* r = pix - 2;
        Store4(r, lo);
        Store4(r + pitch, _mm_srli_si128(lo, 4));
        Store4(r + 2 * pitch, _mm_srli_si128(lo, 8));
        Store4(r + 3 * pitch, _mm_srli_si128(lo, 12));
        Store4(r + 4 * pitch, hi);
        Store4(r + 5 * pitch, _mm_srli_si128(hi, 4));
        Store4(r + 6 * pitch, _mm_srli_si128(hi, 8));
        Store4(r + 7 * pitch, _mm_srli_si128(hi, 12));
    }
};

}  // namespace

void AVCDEC264_fill_deblock_sse2(KernelTable* t) {
    t->deblock_one_mb.store(deblock::DeblockMb<Sse2Edges>, std::memory_order_relaxed);
}

}  // namespace avcdec

#endif
