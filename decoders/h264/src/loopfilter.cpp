// Deblocking filter: boundary strengths and the edge filters of clauses
// 8.7.2.3 (bS below 4) and 8.7.2.4 (bS 4). The strength array holds 8 edges
// of 4 bytes: entries 0-3 the vertical edges x = 0, 4, 8, 12, entries 4-7 the
// horizontal edges y = 0, 4, 8, 12; byte k covers the k-th run of 4 samples.
#include "loopfilter.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "deblock_mb.h"
#include "kernels.h"
#include "motion.h"
#include "tables.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace avcdec {

namespace {

using deblock::Clip1;
using deblock::Clip3;
using deblock::Thresholds;

// The edge filters work on 16 lines across one edge, gathered into local
// arrays: p[k][i] is sample p_k of line i (k + 1 samples before the edge)
// and q[k][i] sample q_k. The rows of a horizontal edge are copied as they
// are, a vertical edge is transposed; the filters then run without branches
// on the arrays, where the compiler vectorises them.
struct EdgeLines {
    uint8_t p[4][16];
    uint8_t q[4][16];
};

// Luma lines: the edge at pix, rows pitch apart.
template <bool Horizontal>
void LoadLuma(const uint8_t* pix, int pitch, int taps, EdgeLines* l) {
    if (Horizontal) {
        for (int k = 0; k < taps; ++k) {
            std::memcpy(l->p[k], pix - (k + 1) * pitch, 16);
            std::memcpy(l->q[k], pix + k * pitch, 16);
        }
        return;
    }
    for (int i = 0; i < 16; ++i) {
        const uint8_t* r = pix + i * pitch;
        for (int k = 0; k < taps; ++k) {
            l->p[k][i] = r[-(k + 1)];
            l->q[k][i] = r[k];
        }
    }
}

template <bool Horizontal>
void StoreLuma(uint8_t* pix, int pitch, int taps, const EdgeLines& l) {
    if (Horizontal) {
        for (int k = 0; k < taps; ++k) {
            std::memcpy(pix - (k + 1) * pitch, l.p[k], 16);
            std::memcpy(pix + k * pitch, l.q[k], 16);
        }
        return;
    }
    for (int i = 0; i < 16; ++i) {
        uint8_t* r = pix + i * pitch;
        for (int k = 0; k < taps; ++k) {
            r[-(k + 1)] = l.p[k][i];
            r[k] = l.q[k][i];
        }
    }
}

// Chroma lines of the interleaved plane: element i is component i & 1 of
// chroma line i >> 1; p_k lies k + 1 samples (2 (k + 1) bytes across a
// vertical edge) before the edge.
template <bool Horizontal>
void LoadChroma(const uint8_t* pix, int pitch, EdgeLines* l) {
    for (int k = 0; k < 2; ++k) {
        if (Horizontal) {
            std::memcpy(l->p[k], pix - (k + 1) * pitch, 16);
            std::memcpy(l->q[k], pix + k * pitch, 16);
        } else {
            for (int i = 0; i < 16; ++i) {
                const uint8_t* r = pix + (i >> 1) * pitch + (i & 1);
                l->p[k][i] = r[-2 * (k + 1)];
                l->q[k][i] = r[2 * k];
            }
        }
    }
}

template <bool Horizontal>
void StoreChroma(uint8_t* pix, int pitch, const EdgeLines& l) {
    if (Horizontal) {
        std::memcpy(pix - pitch, l.p[0], 16);
        std::memcpy(pix, l.q[0], 16);
        return;
    }
    for (int i = 0; i < 16; ++i) {
        uint8_t* r = pix + (i >> 1) * pitch + (i & 1);
        r[-2] = l.p[0][i];
        r[0] = l.q[0][i];
    }
}

// bS below 4 (clause 8.7.2.3); tc0[i] is -1 where bS is 0. Chroma filters
// p0 and q0 only, with tC = tC0 + 1.
template <bool Chroma>
void NormalFilter(EdgeLines* l, const int* tc0, const int* alpha, const int* beta) {
    for (int i = 0; i < 16; ++i) {
        const int p0 = l->p[0][i], p1 = l->p[1][i];
        const int q0 = l->q[0][i], q1 = l->q[1][i];
        const int t0 = tc0[i];
        const int b = beta[i];
        const int on = (t0 >= 0) & (std::abs(p0 - q0) < alpha[i]) & (std::abs(p1 - p0) < b) &
                       (std::abs(q1 - q0) < b);
        if (Chroma) {
            const int tc = t0 + 1;
            const int delta = on ? Clip3(-tc, tc, ((q0 - p0) * 4 + (p1 - q1) + 4) >> 3) : 0;
            l->p[0][i] = Clip1(p0 + delta);
            l->q[0][i] = Clip1(q0 - delta);
            continue;
        }
        const int p2 = l->p[2][i];
        const int q2 = l->q[2][i];
        const int ap = std::abs(p2 - p0) < b;
        const int aq = std::abs(q2 - q0) < b;
        const int tc = t0 + ap + aq;
        const int delta = on ? Clip3(-tc, tc, ((q0 - p0) * 4 + (p1 - q1) + 4) >> 3) : 0;
        l->p[0][i] = Clip1(p0 + delta);
        l->q[0][i] = Clip1(q0 - delta);
        const int avg = (p0 + q0 + 1) >> 1;
        const int dp = Clip3(-t0, t0, (p2 + avg - 2 * p1) >> 1);
        const int dq = Clip3(-t0, t0, (q2 + avg - 2 * q1) >> 1);
        l->p[1][i] = static_cast<uint8_t>(p1 + ((on & ap) ? dp : 0));
        l->q[1][i] = static_cast<uint8_t>(q1 + ((on & aq) ? dq : 0));
    }
}

// bS 4 on luma (clause 8.7.2.4).
void LumaStrongFilter(EdgeLines* l, int alpha, int beta) {
    const int gap = (alpha >> 2) + 2;
    for (int i = 0; i < 16; ++i) {
        const int p0 = l->p[0][i], p1 = l->p[1][i], p2 = l->p[2][i], p3 = l->p[3][i];
        const int q0 = l->q[0][i], q1 = l->q[1][i], q2 = l->q[2][i], q3 = l->q[3][i];
        const int on =
            (std::abs(p0 - q0) < alpha) & (std::abs(p1 - p0) < beta) & (std::abs(q1 - q0) < beta);
        const int small = std::abs(p0 - q0) < gap;
        const int sp = on & small & (std::abs(p2 - p0) < beta);
        const int sq = on & small & (std::abs(q2 - q0) < beta);
        const int p0s =
            sp ? (p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3 : (2 * p1 + p0 + q1 + 2) >> 2;
        const int q0s =
            sq ? (p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3 : (2 * q1 + q0 + p1 + 2) >> 2;
        l->p[0][i] = static_cast<uint8_t>(on ? p0s : p0);
        l->q[0][i] = static_cast<uint8_t>(on ? q0s : q0);
        l->p[1][i] = static_cast<uint8_t>(sp ? (p2 + p1 + p0 + q0 + 2) >> 2 : p1);
        l->p[2][i] = static_cast<uint8_t>(sp ? (2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3 : p2);
        l->q[1][i] = static_cast<uint8_t>(sq ? (p0 + q0 + q1 + q2 + 2) >> 2 : q1);
        l->q[2][i] = static_cast<uint8_t>(sq ? (2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3 : q2);
    }
}

// bS 4 on chroma.
void ChromaStrongFilter(EdgeLines* l, const int* alpha, const int* beta) {
    for (int i = 0; i < 16; ++i) {
        const int p0 = l->p[0][i], p1 = l->p[1][i];
        const int q0 = l->q[0][i], q1 = l->q[1][i];
        const int on = (std::abs(p0 - q0) < alpha[i]) & (std::abs(p1 - p0) < beta[i]) &
                       (std::abs(q1 - q0) < beta[i]);
        l->p[0][i] = static_cast<uint8_t>(on ? (2 * p1 + p0 + q1 + 2) >> 2 : p0);
        l->q[0][i] = static_cast<uint8_t>(on ? (2 * q1 + q0 + p1 + 2) >> 2 : q0);
    }
}

// Per-line thresholds: tC0 by the strength of run i >> 2 (-1 for bS 0; bS 4
// takes the strong filter, which reads none), alpha and beta by component
// (i & 1 for chroma).
void LineThresholds(const uint8_t* bs, const Thresholds* t, bool chroma, int* tc0, int* alpha,
                    int* beta) {
    for (int i = 0; i < 16; ++i) {
        const Thresholds& c = t[chroma ? (i & 1) : 0];
        const int b = bs[i >> 2];
        tc0[i] = b == 0 ? -1 : (b < 4 ? c.tc0[b - 1] : 0);
        alpha[i] = c.alpha;
        beta[i] = c.beta;
    }
}

template <bool Horizontal>
void LumaEdge(uint8_t* pix, int pitch, const uint8_t* bs, const Thresholds& t) {
    EdgeLines l;
    if (bs[0] == 4) {
        LoadLuma<Horizontal>(pix, pitch, 4, &l);
        LumaStrongFilter(&l, t.alpha, t.beta);
        StoreLuma<Horizontal>(pix, pitch, 3, l);
        return;
    }
    int tc0[16];
    int alpha[16];
    int beta[16];
    LineThresholds(bs, &t, false, tc0, alpha, beta);
    LoadLuma<Horizontal>(pix, pitch, 3, &l);
    NormalFilter<false>(&l, tc0, alpha, beta);
    StoreLuma<Horizontal>(pix, pitch, 2, l);
}

template <bool Horizontal>
void ChromaEdge(uint8_t* pix, int pitch, const uint8_t* bs, const Thresholds* t) {
    EdgeLines l;
    int tc0[16];
    int alpha[16];
    int beta[16];
    LineThresholds(bs, t, true, tc0, alpha, beta);
    LoadChroma<Horizontal>(pix, pitch, &l);
    if (bs[0] == 4) {
        ChromaStrongFilter(&l, alpha, beta);
    } else {
        NormalFilter<true>(&l, tc0, alpha, beta);
    }
    StoreChroma<Horizontal>(pix, pitch, l);
}

}  // namespace

void AVCDEC264_get_strength_intra(const Context* ctx, const MbInfo* mb, uint8_t* bs) {
    const bool slice_edges_off = ctx->slice.disable_deblocking_idc == 2 && ctx->slice.not_first;
    if (ctx->mb_x > 0) {
        const MbInfo& left = ctx->mb_cur[ctx->mb_x - 1];
        if (!(slice_edges_off && left.slice_num != mb->slice_num)) {
            std::memset(bs, 4, 4);
        }
    }
    if (ctx->mb_y > 0) {
        const MbInfo& top = ctx->mb_above[ctx->mb_x];
        if (!(slice_edges_off && top.slice_num != mb->slice_num)) {
            std::memset(bs + 16, ctx->field_pic ? 3 : 4, 4);
        }
    }
    const bool t8 = mb->kind & kMbTransform8x8;
    std::memset(bs + 8, 3, 4);
    std::memset(bs + 24, 3, 4);
    if (!t8) {
        std::memset(bs + 4, 3, 4);
        std::memset(bs + 12, 3, 4);
        std::memset(bs + 20, 3, 4);
        std::memset(bs + 28, 3, 4);
    }
}

int AVCDEC264_strng_mvridx_fast_c(const EdgeMotion& e, int mvy_limit) {
    int m = 0;
    for (int k = 0; k < 4; ++k) {
        const int32_t p = e.mv_p[k * e.step_p];
        const int32_t q = e.mv_q[k * e.step_q];
        if (std::abs(MvX(p) - MvX(q)) >= 4 || std::abs(MvY(p) - MvY(q)) >= mvy_limit) {
            m |= 1 << k;
        }
    }
    return m;
}

int AVCDEC264_strng_mvridx_slow_c(const EdgeMotion& e, int mvy_limit) {
    int m = 0;
    // Equal indices into the same identities need no look-up.
    const bool same_ids = e.ids_p == e.ids_q;
    for (int k = 0; k < 4; ++k) {
        const int rp = e.ref_p[k * e.step_p];
        const int rq = e.ref_q[k * e.step_q];
        const int32_t p = e.mv_p[k * e.step_p];
        const int32_t q = e.mv_q[k * e.step_q];
        bool differ = std::abs(MvX(p) - MvX(q)) >= 4 || std::abs(MvY(p) - MvY(q)) >= mvy_limit;
        if (!differ && !(same_ids && rp == rq)) {
            const int id_p = rp >= 0 ? e.ids_p[rp] : -1;
            const int id_q = rq >= 0 ? e.ids_q[rq] : -1;
            differ = id_p != id_q;
        }
        m |= static_cast<int>(differ) << k;
    }
    return m;
}

void AVCDEC264_init_get_bs_func(Context* ctx) {
    const EdgeMotionFn f =
        ctx->slice.single_ref ? AVCDEC264_strng_mvridx_fast_c : AVCDEC264_strng_mvridx_slow_c;
    ctx->verstrng_mvridx = f;
    ctx->horstrng_mvridx = f;
}

namespace {

inline bool VectorsDiffer(int32_t p, int32_t q, int mvy_limit) {
    return std::abs(MvX(p) - MvX(q)) >= 4 || std::abs(MvY(p) - MvY(q)) >= mvy_limit;
}

// Motion of one 4x4 block of a B macroblock for the boundary strength:
// the reference pictures (identities, -1 for an unused list) and vectors.
struct BlockMotion {
    int pic[2];
    int32_t mv[2];
};

inline BlockMotion MotionOf(const int8_t* ref0, const int8_t* ref1, const int32_t* mv0,
                            const int32_t* mv1, int at, const int8_t (*ids)[kMaxRefIdx]) {
    const int r0 = ref0[at];
    const int r1 = ref1[at];
    return {{r0 >= 0 ? ids[0][r0 & 31] : -1, r1 >= 0 ? ids[1][r1 & 31] : -1}, {mv0[at], mv1[at]}};
}

// bS 1 by motion between two blocks that may use both lists (clause
// 8.7.2.1): other reference pictures or another number of vectors, or
// vectors of the same picture 4 quarter samples apart or more (vertically
// mvy_limit); which list a picture is reached through does not matter.
bool MotionDiffers(const BlockMotion& p, const BlockMotion& q, int mvy_limit) {
    const int np = (p.pic[0] >= 0) + (p.pic[1] >= 0);
    const int nq = (q.pic[0] >= 0) + (q.pic[1] >= 0);
    if (np != nq) {
        return true;
    }
    if (np == 1) {
        const int lp = p.pic[0] >= 0 ? 0 : 1;
        const int lq = q.pic[0] >= 0 ? 0 : 1;
        return p.pic[lp] != q.pic[lq] || VectorsDiffer(p.mv[lp], q.mv[lq], mvy_limit);
    }
    if (np == 0) {
        return false;
    }
    const bool same = p.pic[0] == q.pic[0] && p.pic[1] == q.pic[1];
    const bool crossed = p.pic[0] == q.pic[1] && p.pic[1] == q.pic[0];
    if (!same && !crossed) {
        return true;
    }
    const bool straight_differs =
        VectorsDiffer(p.mv[0], q.mv[0], mvy_limit) || VectorsDiffer(p.mv[1], q.mv[1], mvy_limit);
    const bool crossed_differs =
        VectorsDiffer(p.mv[0], q.mv[1], mvy_limit) || VectorsDiffer(p.mv[1], q.mv[0], mvy_limit);
    if (p.pic[0] != p.pic[1]) {
        return same ? straight_differs : crossed_differs;
    }
    return straight_differs && crossed_differs;
}

// One side of an edge: the four blocks' references and vectors of both
// lists, `step` entries apart, and the reference identities of its slice.
struct EdgeSide {
    const int8_t* ref[2];
    const int32_t* mv[2];
    int step;
    const int8_t (*ids)[kMaxRefIdx];
};

// Motion bits of the blocks k of an edge with bit k of `need` set (the
// others take bS 2 by their coefficients anyway). Blocks of one slice with
// the same reference indices and vectors in both lists never differ.
int BMotionBits(const EdgeSide& p, const EdgeSide& q, int mvy_limit, int need) {
    int m = 0;
    const bool same_ids = p.ids == q.ids;
#if defined(__SSE2__)
    if (same_ids && p.step == 1 && q.step == 1) {
        // Contiguous blocks: the four comparisons below at once.
        const auto load = [](const int32_t* v) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(v));
        };
        const auto refs = [](const int8_t* r) {
            int32_t w;
            std::memcpy(&w, r, 4);
            return _mm_cvtsi32_si128(w);
        };
        __m128i same_ref = _mm_and_si128(_mm_cmpeq_epi8(refs(p.ref[0]), refs(q.ref[0])),
                                         _mm_cmpeq_epi8(refs(p.ref[1]), refs(q.ref[1])));
        same_ref = _mm_unpacklo_epi8(same_ref, same_ref);
        same_ref = _mm_unpacklo_epi16(same_ref, same_ref);
        const __m128i same =
            _mm_and_si128(same_ref, _mm_and_si128(_mm_cmpeq_epi32(load(p.mv[0]), load(q.mv[0])),
                                                  _mm_cmpeq_epi32(load(p.mv[1]), load(q.mv[1]))));
        need &= ~_mm_movemask_ps(_mm_castsi128_ps(same));
    }
#endif
    for (int k = 0; k < 4; ++k) {
        if (!((need >> k) & 1)) {
            continue;
        }
        const int at_p = k * p.step;
        const int at_q = k * q.step;
        if (same_ids && p.ref[0][at_p] == q.ref[0][at_q] && p.ref[1][at_p] == q.ref[1][at_q] &&
            p.mv[0][at_p] == q.mv[0][at_q] && p.mv[1][at_p] == q.mv[1][at_q]) {
            continue;
        }
        const BlockMotion a = MotionOf(p.ref[0], p.ref[1], p.mv[0], p.mv[1], k * p.step, p.ids);
        const BlockMotion b = MotionOf(q.ref[0], q.ref[1], q.mv[0], q.mv[1], k * q.step, q.ids);
        if (MotionDiffers(a, b, mvy_limit)) {
            m |= 1 << k;
        }
    }
    return m;
}

// Whether 4x4 block (x, y) of a macroblock counts as having coefficients:
// its own count, or with the 8x8 transform its 8x8 block's.
inline bool Coded(const MbInfo& mb, int nnz, int x, int y) {
    if (mb.kind & kMbTransform8x8) {
        return (mb.cbp >> (kCodedNonZero8x8Shift + 2 * (y >> 1) + (x >> 1))) & 1;
    }
    return nnz != 0;
}

// The Coded() flags of the current macroblock's 16 blocks: bit 4 y + x for
// block (x, y).
uint32_t CodedMask(const MbInfo& mb, const uint8_t* nnz) {
    uint32_t m = 0;
    if (mb.kind & kMbTransform8x8) {
        for (int b = 0; b < 4; ++b) {
            if ((mb.cbp >> (kCodedNonZero8x8Shift + b)) & 1) {
                m |= 0x33u << (8 * (b >> 1) + 2 * (b & 1));
            }
        }
        return m;
    }
    for (int y = 0; y < 4; ++y) {
        // The top bit of each byte of a row that is not 0, gathered into
        // bits 21 to 24 by one product (no two partial products meet).
        static_assert(std::endian::native == std::endian::little, "row bytes as a word");
        uint32_t w;
        std::memcpy(&w, nnz + NnzLuma(0, y), 4);
        const uint64_t top = (((w & 0x7F7F7F7Fu) + 0x7F7F7F7Fu) | w) & 0x80808080u;
        m |= static_cast<uint32_t>((((top >> 7) * 0x204081u) >> 21) & 0xF) << (4 * y);
    }
    return m;
}

// The mask with rows and columns swapped: bit 4 x + y for block (x, y).
inline uint32_t Transposed(uint32_t m) {
    uint32_t t = (m ^ (m >> 3)) & 0x0A0A;
    m ^= t ^ (t << 3);
    t = (m ^ (m >> 6)) & 0x00CC;
    return m ^ t ^ (t << 6);
}

// Four flags of a mask from bit 4 i (of a row mask a row, of a transposed
// one a column): bit k for block k along the edge.
inline int CodedRow(uint32_t m, int i) {
    return static_cast<int>((m >> (4 * i)) & 0xF);
}

// Bit k of n as byte k, by n 0 to 15.
constexpr uint32_t SpreadBits(int n) {
    return (n & 1) | (n & 2) << 7 | (n & 4) << 14 | (n & 8) << 21;
}
constexpr uint32_t kSpread[16] = {SpreadBits(0),  SpreadBits(1),  SpreadBits(2),  SpreadBits(3),
                                  SpreadBits(4),  SpreadBits(5),  SpreadBits(6),  SpreadBits(7),
                                  SpreadBits(8),  SpreadBits(9),  SpreadBits(10), SpreadBits(11),
                                  SpreadBits(12), SpreadBits(13), SpreadBits(14), SpreadBits(15)};

// The 4 strengths of an inter edge: 2 where coded, else the motion bit.
inline void EdgeStrengths(uint8_t* bs, int coded, int motion) {
    const uint32_t v = 2 * kSpread[coded & 0xF] | kSpread[motion & ~coded & 0xF];
    for (int k = 0; k < 4; ++k) {
        bs[k] = static_cast<uint8_t>(v >> (8 * k));
    }
}

}  // namespace

void AVCDEC264_get_strength_inter(const Context* ctx, const MbInfo* mb, uint8_t* bs) {
    const bool slice_edges_off = ctx->slice.disable_deblocking_idc == 2 && ctx->slice.not_first;
    const int mvy_limit = ctx->field_pic ? 2 : 4;
    const bool b_slice = ctx->slice.num_lists > 1;
    const int8_t* ref = ctx->ref_cache[0];
    const int32_t* mv = ctx->mv_cache[0];
    const int8_t* ids = ctx->ref_ids[mb->slice_num][0];
    const int8_t(*ids2)[kMaxRefIdx] = ctx->ref_ids[mb->slice_num];
    const EdgeSide cur{{ref + MvIdx(0, 0), ctx->ref_cache[1] + MvIdx(0, 0)},
                       {mv + MvIdx(0, 0), ctx->mv_cache[1] + MvIdx(0, 0)},
                       8,
                       ids2};
    // Motion is compared only for blocks without coefficients on either side.
    const uint32_t coded = CodedMask(*mb, ctx->nnz);
    const uint32_t coded_t = Transposed(coded);
    if (ctx->mb_x > 0) {
        const MbInfo& left = ctx->mb_cur[ctx->mb_x - 1];
        if (!(slice_edges_off && left.slice_num != mb->slice_num)) {
            if (left.kind & kMbIntraAny) {
                std::memset(bs, 4, 4);
            } else {
                int c = CodedRow(coded_t, 0);
                for (int k = 0; k < 4; ++k) {
                    c |= static_cast<int>(Coded(left, ctx->left_nnz[k], 3, k)) << k;
                }
                int m = 0;
                if (c != 0xF && b_slice) {
                    const EdgeSide p{{ctx->left_ref[0], ctx->left_ref[1]},
                                     {ctx->left_mv[0], ctx->left_mv[1]},
                                     1,
                                     ctx->ref_ids[left.slice_num]};
                    m = BMotionBits(p, cur, mvy_limit, ~c & 0xF);
                } else if (c != 0xF) {
                    const EdgeMotion e{
                        ctx->left_ref[0],  ctx->left_mv[0],  1, ctx->ref_ids[left.slice_num][0],
                        ref + MvIdx(0, 0), mv + MvIdx(0, 0), 8, ids};
                    m = ctx->verstrng_mvridx(e, mvy_limit);
                }
                EdgeStrengths(bs, c, m);
            }
        }
    }
    if (ctx->mb_y > 0) {
        const MbInfo& top = ctx->mb_above[ctx->mb_x];
        if (!(slice_edges_off && top.slice_num != mb->slice_num)) {
            if (top.kind & kMbIntraAny) {
                std::memset(bs + 16, ctx->field_pic ? 3 : 4, 4);
            } else {
                int c = CodedRow(coded, 0);
                for (int k = 0; k < 4; ++k) {
                    c |= static_cast<int>(Coded(top, top.nnz[k], k, 3)) << k;
                }
                int m = 0;
                if (c != 0xF) {
                    int32_t top_mv[2][4];
                    std::memcpy(top_mv, top.mv, sizeof(top_mv));
                    if (b_slice) {
                        const EdgeSide p{{top.ref[0], top.ref[1]},
                                         {top_mv[0], top_mv[1]},
                                         1,
                                         ctx->ref_ids[top.slice_num]};
                        EdgeSide q = cur;
                        q.step = 1;
                        m = BMotionBits(p, q, mvy_limit, ~c & 0xF);
                    } else {
                        const EdgeMotion e{
                            top.ref[0],        top_mv[0],        1, ctx->ref_ids[top.slice_num][0],
                            ref + MvIdx(0, 0), mv + MvIdx(0, 0), 1, ids};
                        m = ctx->horstrng_mvridx(e, mvy_limit);
                    }
                }
                EdgeStrengths(bs + 16, c, m);
            }
        }
    }
    // Internal edges: motion differs only across partition borders; with
    // the 8x8 transform only the middle edges are filtered.
    const bool t8 = (mb->kind & kMbTransform8x8) != 0;
    const bool sub = (mb->kind & kMbSubPart) != 0;
    const int shape = mb->kind & kMbPartMask;
    for (int e = t8 ? 2 : 1; e < 4; e += t8 ? 2 : 1) {
        const int c_ver = CodedRow(coded_t, e - 1) | CodedRow(coded_t, e);
        const int c_hor = CodedRow(coded, e - 1) | CodedRow(coded, e);
        const bool ver_motion = c_ver != 0xF && (sub || (e == 2 && (shape == 2 || shape == 3)));
        const bool hor_motion = c_hor != 0xF && (sub || (e == 2 && (shape == 1 || shape == 3)));
        int mv_ver = 0;
        int mv_hor = 0;
        if (b_slice) {
            const auto side = [&](int x, int y, int step) {
                EdgeSide s2 = cur;
                for (int l = 0; l < 2; ++l) {
                    s2.ref[l] += 8 * y + x;
                    s2.mv[l] += 8 * y + x;
                }
                s2.step = step;
                return s2;
            };
            if (ver_motion) {
                mv_ver = BMotionBits(side(e - 1, 0, 8), side(e, 0, 8), mvy_limit, ~c_ver & 0xF);
            }
            if (hor_motion) {
                mv_hor = BMotionBits(side(0, e - 1, 1), side(0, e, 1), mvy_limit, ~c_hor & 0xF);
            }
        } else {
            if (ver_motion) {
                const EdgeMotion v{ref + MvIdx(e - 1, 0), mv + MvIdx(e - 1, 0), 8, ids,
                                   ref + MvIdx(e, 0),     mv + MvIdx(e, 0),     8, ids};
                mv_ver = ctx->verstrng_mvridx(v, mvy_limit);
            }
            if (hor_motion) {
                const EdgeMotion h{ref + MvIdx(0, e - 1), mv + MvIdx(0, e - 1), 1, ids,
                                   ref + MvIdx(0, e),     mv + MvIdx(0, e),     1, ids};
                mv_hor = ctx->horstrng_mvridx(h, mvy_limit);
            }
        }
        EdgeStrengths(bs + 4 * e, c_ver, mv_ver);
        EdgeStrengths(bs + 16 + 4 * e, c_hor, mv_hor);
    }
}

namespace {

struct PortableEdges {
    template <bool Horizontal>
    static void Luma(uint8_t* pix, int pitch, const uint8_t* bs, const deblock::Thresholds& t) {
        LumaEdge<Horizontal>(pix, pitch, bs, t);
    }
    template <bool Horizontal>
    static void Chroma(uint8_t* pix, int pitch, const uint8_t* bs, const deblock::Thresholds* t) {
        ChromaEdge<Horizontal>(pix, pitch, bs, t);
    }
};

}  // namespace

void AVCDEC264_init_deblock_limits(Context* ctx, const Pps* pps) {
    for (int q = 0; q < 52; ++q) {
        const Thresholds t =
            deblock::ThresholdsFor(q, ctx->slice.alpha_offset, ctx->slice.beta_offset);
        DeblockLimits& l = ctx->deblock_limits[q];
        l.alpha = static_cast<uint8_t>(t.alpha);
        l.beta = static_cast<uint8_t>(t.beta);
        std::memcpy(l.tc0, t.tc0, 3);
        l.passes = t.alpha != 0 && t.beta != 0 ? 1 : 0;
        for (int p = 0; p < 2; ++p) {
            ctx->deblock_chroma_qp[p][q] =
                AVCDEC264_QP_SCALE_CR_TBL[Clip3(0, 51, q + pps->chroma_qp_offset[p])];
        }
    }
}

void AVCDEC264_deblock_one_mb_c(const Context* ctx, uint8_t* luma, uint8_t* chroma,
                                const uint8_t* bs) {
    deblock::DeblockMb<PortableEdges>(ctx, luma, chroma, bs);
}

}  // namespace avcdec
