// Boundary strengths shared by both loop filters, and the older filter.
#include <algorithm>
#include <cstdlib>

#include "kernels.h"
#include "stages.h"

namespace xz264 {

namespace {

// 4x4 blocks along an edge, per direction: the current macroblock's first,
// second and third block lines, then the neighbour's last.
constexpr uint8_t H264_BLK_NUM[32] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3,  7,  11, 15,
                                      0, 1, 2, 3,  4, 5, 6, 7,  8, 9, 10, 11, 12, 13, 14, 15};

bool IsIntra(const H264_MB_INFO* mb) {
    return mb->type == 9 || mb->type == 10;
}

// Both components are compared (no branch on the first).
int Differ(const Mv& a, const Mv& b, int vlimit) {
    return static_cast<int>(std::abs(a.x - b.x) >= 4) |
           static_cast<int>(std::abs(a.y - b.y) >= vlimit);
}

// The four segments' bits of a coded-block mask along a line of 4x4 blocks:
// a column (blocks c, c + 4, c + 8, c + 12) or a row (blocks 4r to 4r + 3).
uint32_t Column(uint32_t mask, int c) {
    return ((mask >> c) & 1) | ((mask >> (c + 3)) & 2) | ((mask >> (c + 6)) & 4) |
           ((mask >> (c + 9)) & 8);
}
uint32_t Row(uint32_t mask, int r) {
    return (mask >> (4 * r)) & 15;
}

// Four strength bytes: `value` where a segment's bit is set, else 0.
void Segments(uint8_t* s, uint32_t bits, uint8_t value) {
    for (int i = 0; i < 4; ++i) {
        s[i] = ((bits >> i) & 1) != 0 ? value : 0;
    }
}

[[gnu::always_inline]] inline void H264_GetStrength(const Context* ctx, uint8_t* s,
                                                    const H264_MB_INFO* nb, const H264_MB_INFO* cur,
                                                    int dir, int x, int y) {
    const bool field90 = ctx->generation == kGeneration90 && ctx->interlaced;
    const uint8_t preset = field90 && dir == 1 ? 3 : 4;
    const int vlimit = field90 ? 2 : 4;
    if (IsIntra(nb)) {
        std::fill(s, s + 4, preset);
        return;
    }
    const int m = MbCols(ctx);
    const int ci = y * m + x;
    const int ni = dir == 0 ? ci - 1 : ci - m;
    int l = 0;
    if (ctx->picture_type == kPictureP) {
        l = Differ(ctx->ref->motion[ci], ctx->ref->motion[ni], vlimit);
    } else if (ctx->generation == kGeneration90) {
        l = static_cast<int>(ctx->ref_fwd[ci] != ctx->ref_fwd[ni]) |
            static_cast<int>(ctx->ref_bwd[ci] != ctx->ref_bwd[ni]) |
            Differ(ctx->mv_fwd[ci], ctx->mv_fwd[ni], vlimit) |
            Differ(ctx->mv_bwd[ci], ctx->mv_bwd[ni], vlimit);
    } else {
        const bool direct = cur->type == 0;
        const Mv* f = direct ? ctx->mv_direct_fwd : ctx->mv_fwd;
        const Mv* b = direct ? ctx->mv_direct_bwd : ctx->mv_bwd;
        l = Differ(f[ci], f[ni], 4) | Differ(b[ci], b[ni], 4);
    }
    const uint32_t c = cur->cbp_blk;
    const uint32_t n = nb->cbp_blk;
    for (int i = 0; i < 4; ++i) {
        const uint32_t coded =
            ((c >> H264_BLK_NUM[16 * dir + i]) | (n >> H264_BLK_NUM[16 * dir + 12 + i])) & 1;
        s[i] = static_cast<uint8_t>(coded != 0 ? 2 : l);
    }
}

}  // namespace

void H264_GetBs(Context* ctx, uint8_t* bs, const H264_MB_INFO* mb, int x, int y, int width) {
    const int m = width / 16;
    if (IsIntra(mb)) {
        const bool field90 = ctx->generation == kGeneration90 && ctx->interlaced;
        std::fill(bs, bs + 32, 3);
        std::fill(bs, bs + 4, 4);
        std::fill(bs + 16, bs + 20, field90 ? 3 : 4);
    } else {
        if (x > 0) {
            H264_GetStrength(ctx, bs, mb - 1, mb, 0, x, y);
        }
        if (y > 0) {
            H264_GetStrength(ctx, bs + 16, mb - m, mb, 1, x, y);
        }
        // Inner edge e lies between block columns (rows) e - 1 and e: 2 where
        // either block is coded.
        const uint32_t c = mb->cbp_blk;
        const uint32_t beside = c | (c >> 1);  // bit 4i + e - 1: blocks e - 1 and e of row i
        const uint32_t above = c | (c >> 4);   // bit 4(e - 1) + i: rows e - 1 and e
        for (int e = 1; e < 4; ++e) {
            Segments(bs + 4 * e, Column(beside, e - 1), 2);
            Segments(bs + 16 + 4 * e, Row(above, e - 1), 2);
        }
    }
    if ((ctx->flags & kFlag8x8) != 0) {
        for (int e : {1, 3}) {
            std::fill(bs + 4 * e, bs + 4 * e + 4, 0);
            std::fill(bs + 16 + 4 * e, bs + 20 + 4 * e, 0);
        }
    }
    if (x == 0) {
        std::fill(bs, bs + 4, 0);
    }
    if (y == 0) {
        std::fill(bs + 16, bs + 20, 0);
    }
}

namespace {

uint8_t Clip1(int v) {
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// One line across an edge of the older filter: p[-k * step] and p[(k - 1) * step].
void OldNormal(uint8_t* p, int step, int alpha, int beta, int tc0, bool luma) {
    const int p0 = p[-step], p1 = p[-2 * step], p2 = p[-3 * step];
    const int q0 = p[0], q1 = p[step], q2 = p[2 * step];
    if (std::abs(p0 - q0) >= alpha || std::abs(p1 - p0) >= beta || std::abs(q1 - q0) >= beta) {
        return;
    }
    const bool ap = std::abs(p2 - p0) < beta;
    const bool aq = std::abs(q2 - q0) < beta;
    const int tc = tc0 + ap + aq;
    const int d = std::clamp((4 * (q0 - p0) + (p1 - q1) + 4) >> 3, -tc, tc);
    const int np0 = Clip1(p0 + d);
    const int nq0 = Clip1(q0 - d);
    p[-step] = static_cast<uint8_t>(np0);
    p[0] = static_cast<uint8_t>(nq0);
    if (luma && ap) {
        p[-2 * step] = static_cast<uint8_t>(p1 + std::clamp((p2 + np0 - 2 * p1) >> 1, -tc0, tc0));
    }
    if (luma && aq) {
        p[step] = static_cast<uint8_t>(q1 + std::clamp((q2 + nq0 - 2 * q1) >> 1, -tc0, tc0));
    }
}

void H264_IntraStrongerEdgeLoop(uint8_t* p, int step, int alpha, int beta, int quant,
                                int tc0_strong, bool luma) {
    const int p0 = p[-step], p1 = p[-2 * step], p2 = p[-3 * step], p3 = p[-4 * step];
    const int q0 = p[0], q1 = p[step], q2 = p[2 * step], q3 = p[3 * step];
    if (std::abs(p0 - q0) >= alpha || std::abs(p1 - p0) >= beta || std::abs(q1 - q0) >= beta) {
        return;
    }
    const bool ap = std::abs(p2 - p0) < beta;
    const bool aq = std::abs(q2 - q0) < beta;
    const int d = std::abs(p0 - q0);
    if (d > 1 && ap && aq && d < (quant >> 2)) {
        p[0] = static_cast<uint8_t>((2 * (p0 + q0 + q1) + p1 + q2 + 4) >> 3);
        p[-step] = static_cast<uint8_t>((2 * (p0 + q0 + p1) + q1 + p2 + 4) >> 3);
        p[step] = static_cast<uint8_t>((2 * (q0 + q1 + q2) + p0 + q3 + 4) >> 3);
        p[-2 * step] = static_cast<uint8_t>((2 * (p0 + p1 + p2) + q0 + p3 + 4) >> 3);
        if (luma) {
            p[-3 * step] = static_cast<uint8_t>((p0 + q0 + p1 + 2 * p3 + 3 * p2 + 4) >> 3);
            p[2 * step] = static_cast<uint8_t>((p0 + q0 + q1 + 2 * q3 + 3 * q2 + 4) >> 3);
        }
        return;
    }
    OldNormal(p, step, alpha, beta, tc0_strong, luma);
}

// One edge of `lines` lines (4 per strength segment for luma, 2 for chroma).
void OldEdge(uint8_t* start, int along, int across, const uint8_t* s, int per_segment,
             const OldThresholds& t, bool luma, bool strong_allowed) {
    const bool all4 = s[0] == 4 && s[1] == 4 && s[2] == 4 && s[3] == 4;
    for (int i = 0; i < 4; ++i) {
        if (s[i] == 0) {
            continue;
        }
        for (int k = 0; k < per_segment; ++k) {
            uint8_t* p = start + (i * per_segment + k) * along;
            if (all4 && strong_allowed) {
                H264_IntraStrongerEdgeLoop(p, across, t.alpha, t.beta, t.quant, t.clip[4], luma);
            } else {
                OldNormal(p, across, t.alpha, t.beta, t.clip[s[i]], luma);
            }
        }
    }
}

}  // namespace

void H264_DeblockFrame_jm20_walk(Context* ctx, OldMbFilterFn filter) {
    const int q = std::clamp(ctx->qp, 0, 39);
    const int qc = H264_QP_SCALE_CR_JM20[q];
    const OldThresholds tl{H264_ALPHA_TABLE[q], H264_BETA_TABLE[q], q, H264_CLIP_TAB[q].data()};
    const OldThresholds tc{H264_ALPHA_TABLE[qc], H264_BETA_TABLE[qc], qc, H264_CLIP_TAB[qc].data()};
    const int w = ctx->width;
    const int wc = w / 2;
    uint8_t bs[32];
    for (int my = 0; my < MbRows(ctx); ++my) {
        for (int mx = 0; mx < MbCols(ctx); ++mx) {
            const H264_MB_INFO* mb = ctx->mb_info + my * MbCols(ctx) + mx;
            H264_GetBs(ctx, bs, mb, mx, my, w);
            filter(ctx->out_y + 16 * my * w + 16 * mx, ctx->out_u + 8 * my * wc + 8 * mx,
                   ctx->out_v + 8 * my * wc + 8 * mx, bs, w, tl, tc);
        }
    }
}

namespace {

void OldMacroblock(uint8_t* y, uint8_t* u, uint8_t* v, const uint8_t* bs, int w,
                   const OldThresholds& tl, const OldThresholds& tc) {
    for (int e = 0; e < 4; ++e) {
        OldEdge(y + 4 * e, w, 1, bs + 4 * e, 4, tl, true, e == 0);
    }
    for (int e = 0; e < 4; ++e) {
        OldEdge(y + 4 * e * w, 1, w, bs + 16 + 4 * e, 4, tl, true, e == 0);
    }
    const int wc = w / 2;
    for (uint8_t* c : {u, v}) {
        OldEdge(c, wc, 1, bs, 2, tc, false, true);
        OldEdge(c + 4, wc, 1, bs + 8, 2, tc, false, false);
        OldEdge(c, 1, wc, bs + 16, 2, tc, false, true);
        OldEdge(c + 4 * wc, 1, wc, bs + 24, 2, tc, false, false);
    }
}

}  // namespace

void H264_DeblockFrame_jm20_C(Context* ctx) {
    H264_DeblockFrame_jm20_walk(ctx, OldMacroblock);
}

}  // namespace xz264
