// Boundary strengths shared by both loop filters, and the older filter.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kernels.h"
#include "stages.h"

namespace xz264 {

namespace {

bool IsIntra(const H264_MB_INFO* mb) {
    return mb->type == 9 || mb->type == 10;
}

// Both components are compared (no branch on the first).
int Differ(const Mv& a, const Mv& b, int vlimit) {
    return static_cast<int>(std::abs(a.x - b.x) >= 4) |
           static_cast<int>(std::abs(a.y - b.y) >= vlimit);
}

// The bits of blocks c, c + 4, c + 8 and c + 12 of a coded-block mask (a
// column of 4x4 blocks) as bits 0 to 3: the multiply moves each to its
// place without carries.
uint32_t Column(uint32_t mask, int c) {
    return ((((mask >> c) & 0x1111u) * 0x1248u) >> 12) & 15;
}
// Blocks 4r to 4r + 3 (a row).
uint32_t Row(uint32_t mask, int r) {
    return (mask >> (4 * r)) & 15;
}

// Four strength bytes as one word, segment i in the bytes' order: 1 where
// bit i of the nibble is set. Each byte is worked on alone (no carries), so
// the words are stored as they were loaded, whatever the byte order.
struct Segments {
    uint8_t b[16][4];
};
constexpr Segments MakeSegments() {
    Segments t{};
    for (int n = 0; n < 16; ++n) {
        for (int i = 0; i < 4; ++i) {
            t.b[n][i] = static_cast<uint8_t>((n >> i) & 1);
        }
    }
    return t;
}
constexpr Segments kSegments = MakeSegments();

uint32_t Ones(uint32_t nibble) {
    uint32_t w;
    std::memcpy(&w, kSegments.b[nibble & 15], 4);
    return w;
}
void Put(uint8_t* s, uint32_t w) {
    std::memcpy(s, &w, 4);
}
// The same value in the four bytes.
uint32_t Each(uint8_t v) {
    return v * Ones(15);
}

[[gnu::always_inline]] inline void H264_GetStrength(const Context* ctx, uint8_t* s,
                                                    const H264_MB_INFO* nb, const H264_MB_INFO* cur,
                                                    int dir, int x, int y) {
    const bool field90 = ctx->generation == kGeneration90 && ctx->interlaced;
    const uint8_t preset = field90 && dir == 1 ? 3 : 4;
    const int vlimit = field90 ? 2 : 4;
    if (IsIntra(nb)) {
        Put(s, Each(preset));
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
    // Segment i: 2 where the current macroblock's first block line or the
    // neighbour's last has block i coded, else l.
    const uint32_t c = cur->cbp_blk;
    const uint32_t n = nb->cbp_blk;
    const uint32_t coded = dir == 0 ? Column(c, 0) | Column(n, 3) : Row(c, 0) | Row(n, 3);
    Put(s, 2 * Ones(coded) + static_cast<uint32_t>(l) * Ones(~coded));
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
            Put(bs + 4 * e, 2 * Ones(Column(beside, e - 1)));
            Put(bs + 16 + 4 * e, 2 * Ones(Row(above, e - 1)));
        }
    }
    if ((ctx->flags & kFlag8x8) != 0) {
        for (int e : {1, 3}) {
            Put(bs + 4 * e, 0);
            Put(bs + 16 + 4 * e, 0);
        }
    }
    if (x == 0) {
        Put(bs, 0);
    }
    if (y == 0) {
        Put(bs + 16, 0);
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
    const int w = OutStride(ctx);
    const int wc = w / 2;
    uint8_t bs[32];
    for (int my = 0; my < MbRows(ctx); ++my) {
        for (int mx = 0; mx < MbCols(ctx); ++mx) {
            const H264_MB_INFO* mb = ctx->mb_info + my * MbCols(ctx) + mx;
            H264_GetBs(ctx, bs, mb, mx, my, ctx->width);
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
