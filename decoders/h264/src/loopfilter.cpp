// Deblocking filter: boundary strengths and the edge filters of clauses
// 8.7.2.3 (bS below 4) and 8.7.2.4 (bS 4). The strength array holds 8 edges
// of 4 bytes: entries 0-3 the vertical edges x = 0, 4, 8, 12, entries 4-7 the
// horizontal edges y = 0, 4, 8, 12; byte k covers the k-th run of 4 samples.
#include "loopfilter.h"

#include <cstdlib>
#include <cstring>

#include "kernels.h"
#include "motion.h"
#include "tables.h"

namespace avcdec {

namespace {

// Tables 8-16 and 8-17 by indexA / indexB 0 to 51.
constexpr uint8_t kAlpha[52] = {0,  0,  0,  0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
                                0,  0,  0,  4,   4,   5,   6,   7,   8,   9,   10,  12,  13,
                                15, 17, 20, 22,  25,  28,  32,  36,  40,  45,  50,  56,  63,
                                71, 80, 90, 101, 113, 127, 144, 162, 182, 203, 226, 255, 255};
constexpr uint8_t kBeta[52] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  0,  0,  0,  0,  2,  2,  2,  3,  3,  3,  3,  4,  4,  4,
    6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18};
constexpr uint8_t kTc0[52][3] = {
    {0, 0, 0},    {0, 0, 0},    {0, 0, 0},    {0, 0, 0},  {0, 0, 0},   {0, 0, 0},   {0, 0, 0},
    {0, 0, 0},    {0, 0, 0},    {0, 0, 0},    {0, 0, 0},  {0, 0, 0},   {0, 0, 0},   {0, 0, 0},
    {0, 0, 0},    {0, 0, 0},    {0, 0, 0},    {0, 0, 1},  {0, 0, 1},   {0, 0, 1},   {0, 0, 1},
    {0, 1, 1},    {0, 1, 1},    {1, 1, 1},    {1, 1, 1},  {1, 1, 1},   {1, 1, 1},   {1, 1, 2},
    {1, 1, 2},    {1, 1, 2},    {1, 1, 2},    {1, 2, 3},  {1, 2, 3},   {2, 2, 3},   {2, 2, 4},
    {2, 3, 4},    {2, 3, 4},    {3, 3, 5},    {3, 4, 6},  {3, 4, 6},   {4, 5, 7},   {4, 5, 8},
    {4, 6, 9},    {5, 7, 10},   {6, 8, 11},   {6, 8, 13}, {7, 10, 14}, {8, 11, 16}, {9, 12, 18},
    {10, 13, 20}, {11, 15, 23}, {13, 17, 25},
};

inline int Clip3(int lo, int hi, int v) {
    return v < lo ? lo : (v > hi ? hi : v);
}
inline uint8_t Clip1(int v) {
    return static_cast<uint8_t>(Clip3(0, 255, v));
}

struct Thresholds {
    int alpha;
    int beta;
    const uint8_t* tc0;  // tC0 for bS 1, 2, 3
};

inline Thresholds ThresholdsFor(int qpav, int alpha_offset, int beta_offset) {
    const int a = Clip3(0, 51, qpav + alpha_offset);
    const int b = Clip3(0, 51, qpav + beta_offset);
    return {kAlpha[a], kBeta[b], kTc0[a]};
}

// Filters the samples across one edge: p_i at pix[-(i + 1) * step], q_i at
// pix[i * step]; 16 lines `line` apart, one strength per 4 lines.
void FilterLumaEdge(uint8_t* pix, int step, int line, const uint8_t* bs, const Thresholds& t) {
    for (int k = 0; k < 4; ++k) {
        const int strength = bs[k];
        if (strength == 0) {
            continue;
        }
        for (int i = 0; i < 4; ++i) {
            uint8_t* s = pix + (4 * k + i) * line;
            const int p0 = s[-step], p1 = s[-2 * step], p2 = s[-3 * step];
            const int q0 = s[0], q1 = s[step], q2 = s[2 * step];
            if (std::abs(p0 - q0) >= t.alpha || std::abs(p1 - p0) >= t.beta ||
                std::abs(q1 - q0) >= t.beta) {
                continue;
            }
            const int ap = std::abs(p2 - p0);
            const int aq = std::abs(q2 - q0);
            if (strength < 4) {
                const int tc0 = t.tc0[strength - 1];
                const int tc = tc0 + (ap < t.beta) + (aq < t.beta);
                const int delta = Clip3(-tc, tc, (((q0 - p0) * 4) + (p1 - q1) + 4) >> 3);
                s[-step] = Clip1(p0 + delta);
                s[0] = Clip1(q0 - delta);
                if (ap < t.beta) {
                    s[-2 * step] = static_cast<uint8_t>(
                        p1 + Clip3(-tc0, tc0, (p2 + ((p0 + q0 + 1) >> 1) - (p1 * 2)) >> 1));
                }
                if (aq < t.beta) {
                    s[step] = static_cast<uint8_t>(
                        q1 + Clip3(-tc0, tc0, (q2 + ((p0 + q0 + 1) >> 1) - (q1 * 2)) >> 1));
                }
            } else {
                const int p3 = s[-4 * step];
                const int q3 = s[3 * step];
                const bool small_gap = std::abs(p0 - q0) < ((t.alpha >> 2) + 2);
                if (ap < t.beta && small_gap) {
                    s[-step] = static_cast<uint8_t>((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
                    s[-2 * step] = static_cast<uint8_t>((p2 + p1 + p0 + q0 + 2) >> 2);
                    s[-3 * step] = static_cast<uint8_t>((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
                } else {
                    s[-step] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
                }
                if (aq < t.beta && small_gap) {
                    s[0] = static_cast<uint8_t>((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
                    s[step] = static_cast<uint8_t>((p0 + q0 + q1 + q2 + 2) >> 2);
                    s[2 * step] = static_cast<uint8_t>((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
                } else {
                    s[0] = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
                }
            }
        }
    }
}

// One chroma component across one edge of 8 lines (two per strength byte).
void FilterChromaEdge(uint8_t* pix, int step, int line, const uint8_t* bs, const Thresholds& t) {
    for (int i = 0; i < 8; ++i) {
        const int strength = bs[i >> 1];
        if (strength == 0) {
            continue;
        }
        uint8_t* s = pix + i * line;
        const int p0 = s[-step], p1 = s[-2 * step];
        const int q0 = s[0], q1 = s[step];
        if (std::abs(p0 - q0) >= t.alpha || std::abs(p1 - p0) >= t.beta ||
            std::abs(q1 - q0) >= t.beta) {
            continue;
        }
        if (strength < 4) {
            const int tc = t.tc0[strength - 1] + 1;
            const int delta = Clip3(-tc, tc, (((q0 - p0) * 4) + (p1 - q1) + 4) >> 3);
            s[-step] = Clip1(p0 + delta);
            s[0] = Clip1(q0 - delta);
        } else {
            s[-step] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
            s[0] = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
        }
    }
}

inline bool EdgeOn(const uint8_t* bs) {
    return (bs[0] | bs[1] | bs[2] | bs[3]) != 0;
}

inline int ChromaQp(const Context* ctx, int qp, int plane) {
    return AVCDEC264_QP_SCALE_CR_TBL[Clip3(0, 51, qp + ctx->active_pps->chroma_qp_offset[plane])];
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
    for (int k = 0; k < 4; ++k) {
        const int rp = e.ref_p[k * e.step_p];
        const int rq = e.ref_q[k * e.step_q];
        const int id_p = rp >= 0 ? e.ids_p[rp] : -1;
        const int id_q = rq >= 0 ? e.ids_q[rq] : -1;
        const int32_t p = e.mv_p[k * e.step_p];
        const int32_t q = e.mv_q[k * e.step_q];
        if (id_p != id_q || std::abs(MvX(p) - MvX(q)) >= 4 ||
            std::abs(MvY(p) - MvY(q)) >= mvy_limit) {
            m |= 1 << k;
        }
    }
    return m;
}

void AVCDEC264_init_get_bs_func(Context* ctx) {
    const EdgeMotionFn f =
        ctx->slice.single_ref ? AVCDEC264_strng_mvridx_fast_c : AVCDEC264_strng_mvridx_slow_c;
    ctx->verstrng_mvridx = f;
    ctx->horstrng_mvridx = f;
}

void AVCDEC264_get_strength_inter(const Context* ctx, const MbInfo* mb, uint8_t* bs) {
    const bool slice_edges_off = ctx->slice.disable_deblocking_idc == 2 && ctx->slice.not_first;
    const int mvy_limit = ctx->field_pic ? 2 : 4;
    const uint8_t* nnz = ctx->nnz;
    const int8_t* ref = ctx->ref_cache[0];
    const int32_t* mv = ctx->mv_cache[0];
    const int8_t* ids = ctx->ref_ids[mb->slice_num][0];
    if (ctx->mb_x > 0) {
        const MbInfo& left = ctx->mb_cur[ctx->mb_x - 1];
        if (!(slice_edges_off && left.slice_num != mb->slice_num)) {
            if (left.kind & kMbIntraAny) {
                std::memset(bs, 4, 4);
            } else {
                const EdgeMotion e{
                    ctx->left_ref[0],  ctx->left_mv[0],  1, ctx->ref_ids[left.slice_num][0],
                    ref + MvIdx(0, 0), mv + MvIdx(0, 0), 8, ids};
                const int m = ctx->verstrng_mvridx(e, mvy_limit);
                for (int k = 0; k < 4; ++k) {
                    bs[k] = (nnz[NnzLuma(0, k)] | ctx->left_nnz[k]) ? 2 : (m >> k) & 1;
                }
            }
        }
    }
    if (ctx->mb_y > 0) {
        const MbInfo& top = ctx->mb_above[ctx->mb_x];
        if (!(slice_edges_off && top.slice_num != mb->slice_num)) {
            if (top.kind & kMbIntraAny) {
                std::memset(bs + 16, ctx->field_pic ? 3 : 4, 4);
            } else {
                int32_t top_mv[4];
                std::memcpy(top_mv, top.mv[0], sizeof(top_mv));
                const EdgeMotion e{
                    top.ref[0],        top_mv,           1, ctx->ref_ids[top.slice_num][0],
                    ref + MvIdx(0, 0), mv + MvIdx(0, 0), 1, ids};
                const int m = ctx->horstrng_mvridx(e, mvy_limit);
                for (int k = 0; k < 4; ++k) {
                    bs[16 + k] = (nnz[NnzLuma(k, 0)] | top.nnz[k]) ? 2 : (m >> k) & 1;
                }
            }
        }
    }
    // Internal edges: motion differs only across partition borders.
    const bool sub = (mb->kind & kMbSubPart) != 0;
    const int shape = mb->kind & kMbPartMask;
    for (int e = 1; e < 4; ++e) {
        const bool ver_motion = sub || (e == 2 && (shape == 2 || shape == 3));
        const bool hor_motion = sub || (e == 2 && (shape == 1 || shape == 3));
        int mv_ver = 0;
        int mv_hor = 0;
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
        for (int k = 0; k < 4; ++k) {
            bs[4 * e + k] = (nnz[NnzLuma(e - 1, k)] | nnz[NnzLuma(e, k)]) ? 2 : (mv_ver >> k) & 1;
            bs[16 + 4 * e + k] =
                (nnz[NnzLuma(k, e - 1)] | nnz[NnzLuma(k, e)]) ? 2 : (mv_hor >> k) & 1;
        }
    }
}

void AVCDEC264_deblock_one_mb_c(const Context* ctx, uint8_t* luma, uint8_t* chroma,
                                const uint8_t* bs) {
    const int pitch = ctx->line_stride;
    const MbInfo& mb = ctx->mb_cur[ctx->mb_x];
    const int ao = ctx->slice.alpha_offset;
    const int bo = ctx->slice.beta_offset;
    const int qp = mb.qp;
    const int qpc[2] = {ChromaQp(ctx, qp, 0), ChromaQp(ctx, qp, 1)};
    const Thresholds inner = ThresholdsFor(qp, ao, bo);
    const Thresholds inner_c[2] = {ThresholdsFor(qpc[0], ao, bo), ThresholdsFor(qpc[1], ao, bo)};

    Thresholds left{}, left_c[2]{}, top{}, top_c[2]{};
    if (EdgeOn(bs)) {
        const int lqp = ctx->mb_cur[ctx->mb_x - 1].qp;
        left = ThresholdsFor((qp + lqp + 1) >> 1, ao, bo);
        for (int p = 0; p < 2; ++p) {
            left_c[p] = ThresholdsFor((qpc[p] + ChromaQp(ctx, lqp, p) + 1) >> 1, ao, bo);
        }
    }
    if (EdgeOn(bs + 16)) {
        const int tqp = ctx->mb_above[ctx->mb_x].qp;
        top = ThresholdsFor((qp + tqp + 1) >> 1, ao, bo);
        for (int p = 0; p < 2; ++p) {
            top_c[p] = ThresholdsFor((qpc[p] + ChromaQp(ctx, tqp, p) + 1) >> 1, ao, bo);
        }
    }

    for (int e = 0; e < 4; ++e) {
        if (EdgeOn(bs + 4 * e)) {
            FilterLumaEdge(luma + 4 * e, 1, pitch, bs + 4 * e, e == 0 ? left : inner);
        }
    }
    for (int e = 0; e < 4; ++e) {
        if (EdgeOn(bs + 16 + 4 * e)) {
            FilterLumaEdge(luma + 4 * e * pitch, pitch, 1, bs + 16 + 4 * e, e == 0 ? top : inner);
        }
    }
    for (int e = 0; e < 2; ++e) {
        const uint8_t* s = bs + 8 * e;
        if (EdgeOn(s)) {
            for (int p = 0; p < 2; ++p) {
                FilterChromaEdge(chroma + 8 * e + p, 2, pitch, s, e == 0 ? left_c[p] : inner_c[p]);
            }
        }
    }
    for (int e = 0; e < 2; ++e) {
        const uint8_t* s = bs + 16 + 8 * e;
        if (EdgeOn(s)) {
            for (int p = 0; p < 2; ++p) {
                FilterChromaEdge(chroma + 4 * e * pitch + p, pitch, 2, s,
                                 e == 0 ? top_c[p] : inner_c[p]);
            }
        }
    }
}

}  // namespace avcdec
