// The loop filter of the jm61e kind: ITU-T H.264 clause 8.7 with one
// quantiser per picture, no filter offsets and the strengths of H264_GetBs.
#include <algorithm>
#include <cstdlib>

#include "kernels.h"
#include "stages.h"

namespace xz264 {

namespace {

// Smooths block edges of the picture in place, macroblock by macroblock in raster order.
// H264_DeblockRows_jm61e picks one set of thresholds per call, has H264_GetBs fill 32 strengths
// for each macroblock and passes both to a kernel with the interface of H264_DeblockMb_jm61e_C.
// There Edge chooses Strong or Normal for the lines of each edge. Left and top edges also change
// samples of neighbours already filtered, so the order affects the result.
uint8_t Clip1(int v) {
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Normal filter (bS below 4) of one line; luma corrects p1 and q1.
[[gnu::always_inline]] inline void Normal(uint8_t* p, int step, int alpha, int beta, int tc0,
                                          bool luma) {
    const int p0 = p[-step], p1 = p[-2 * step];
    const int q0 = p[0], q1 = p[step];
    // An alpha or beta of 0 turns the filter off, since no absolute difference is below 0.
    if (std::abs(p0 - q0) >= alpha || std::abs(p1 - p0) >= beta || std::abs(q1 - q0) >= beta) {
        return;
    }
    int tc = tc0 + 1;
    bool ap = false;
    bool aq = false;
    int p2 = 0;
    int q2 = 0;
    if (luma) {
        p2 = p[-3 * step];
        q2 = p[2 * step];
        ap = std::abs(p2 - p0) < beta;
        aq = std::abs(q2 - q0) < beta;
        tc = tc0 + ap + aq;
    }
    // With p1 = p0 = 60, q0 = q1 = 68 and tc 3, d is (32 - 8 + 4) >> 3 = 3, giving 63 and 65.
    const int d = std::clamp((4 * (q0 - p0) + (p1 - q1) + 4) >> 3, -tc, tc);
    p[-step] = Clip1(p0 + d);
    p[0] = Clip1(q0 - d);
    if (ap) {
        // Uses p0 and q0 as read, not the values just stored. No Clip1 is needed: the result lies
        // between p1 and a mean of samples.
        p[-2 * step] = static_cast<uint8_t>(
            p1 + std::clamp((p2 + ((p0 + q0 + 1) >> 1) - 2 * p1) >> 1, -tc0, tc0));
    }
    if (aq) {
        p[step] = static_cast<uint8_t>(
            q1 + std::clamp((q2 + ((p0 + q0 + 1) >> 1) - 2 * q1) >> 1, -tc0, tc0));
    }
}

// Strong filter (bS 4) of one line.
[[gnu::always_inline]] inline void Strong(uint8_t* p, int step, int alpha, int beta, bool luma) {
    const int p0 = p[-step], p1 = p[-2 * step];
    const int q0 = p[0], q1 = p[step];
    if (std::abs(p0 - q0) >= alpha || std::abs(p1 - p0) >= beta || std::abs(q1 - q0) >= beta) {
        return;
    }
    if (!luma) {
        p[-step] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
        p[0] = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
        return;
    }
    const int p2 = p[-3 * step], p3 = p[-4 * step];
    const int q2 = p[2 * step], q3 = p[3 * step];
    // The long filter needs a small step as well as a flat side: alpha 40 admits differences below
    // 12.
    const bool small = std::abs(p0 - q0) < ((alpha >> 2) + 2);
    if (std::abs(p2 - p0) < beta && small) {
        p[-step] = static_cast<uint8_t>((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
        p[-2 * step] = static_cast<uint8_t>((p2 + p1 + p0 + q0 + 2) >> 2);
        p[-3 * step] = static_cast<uint8_t>((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
    } else {
        p[-step] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
    }
    if (std::abs(q2 - q0) < beta && small) {
        p[0] = static_cast<uint8_t>((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
        p[step] = static_cast<uint8_t>((p0 + q0 + q1 + q2 + 2) >> 2);
        p[2 * step] = static_cast<uint8_t>((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
    } else {
        p[0] = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
    }
}

// One edge: four strength segments of `per_segment` lines each.
[[gnu::always_inline]] inline void Edge(uint8_t* start, int along, int across, const uint8_t* s,
                                        int per_segment, int alpha, int beta, const uint8_t* clip,
                                        bool luma, bool macroblock_edge) {
    // H264_GetBs gives 4 to a whole macroblock edge or not at all, so the loop below looks up clip
    // for strengths 1 to 3.
    if (macroblock_edge && s[0] == 4 && s[1] == 4 && s[2] == 4 && s[3] == 4) {
        for (int k = 0; k < 4 * per_segment; ++k) {
            Strong(start + k * along, across, alpha, beta, luma);
        }
        return;
    }
    for (int i = 0; i < 4; ++i) {
        // Strength 0 also marks edges on the picture border, where the p samples would lie outside
        // the picture.
        if (s[i] == 0) {
            continue;
        }
        for (int k = 0; k < per_segment; ++k) {
            Normal(start + (i * per_segment + k) * along, across, alpha, beta, clip[s[i]], luma);
        }
    }
}

}  // namespace

void H264_DeblockMb_jm61e_C(uint8_t* y, uint8_t* u, uint8_t* v, const uint8_t* bs, int stride,
                            int alpha, int beta, const uint8_t* clip, int alpha_c, int beta_c,
                            const uint8_t* clip_c) {
    for (int e = 0; e < 4; ++e) {
        Edge(y + 4 * e, stride, 1, bs + 4 * e, 4, alpha, beta, clip, true, e == 0);
    }
    for (int e = 0; e < 4; ++e) {
        Edge(y + 4 * e * stride, 1, stride, bs + 16 + 4 * e, 4, alpha, beta, clip, true, e == 0);
    }
    const int sc = stride / 2;
    // Chroma has half the luma size, so its edge at sample 4 takes the strengths of luma edge 2
    // (bytes 8 and 24), two lines per segment.
    for (uint8_t* c : {u, v}) {
        Edge(c, sc, 1, bs, 2, alpha_c, beta_c, clip_c, false, true);
        Edge(c + 4, sc, 1, bs + 8, 2, alpha_c, beta_c, clip_c, false, false);
        Edge(c, 1, sc, bs + 16, 2, alpha_c, beta_c, clip_c, false, true);
        Edge(c + 4 * sc, 1, sc, bs + 24, 2, alpha_c, beta_c, clip_c, false, false);
    }
}

void H264_DeblockFrame_jm61e(Context* ctx) {
    H264_DeblockRows_jm61e(ctx, 0, MbRows(ctx));
}

// Row `first` changes up to three luma lines of the row above, so a split picture matches a whole
// run only if the ranges go from top to bottom.
void H264_DeblockRows_jm61e(Context* ctx, int first, int end) {
    int alpha, beta, alpha_c, beta_c;
    const uint8_t* clip;
    const uint8_t* clip_c;
    if (ctx->filter_tables == 1) {
        // The clamp follows the offset: for kGeneration20 a QP of 28 becomes 40, and 45 becomes
        // 57, then 51. The chroma quantiser is looked up from this adjusted value.
        const int q = std::clamp(ctx->qp + (ctx->generation == kGeneration20 ? 12 : 0), 0, 51);
        const int qc = H264_QP_SCALE_CR_JM90[q];
        alpha = H264_ALPHA_TABLE_JM61E[q];
        beta = H264_BETA_TABLE_JM61E[q];
        clip = H264_CLIP_TAB_JM61E[q];
        alpha_c = H264_ALPHA_TABLE_JM61E[qc];
        beta_c = H264_BETA_TABLE_JM61E[qc];
        clip_c = H264_CLIP_TAB_JM61E[qc];
    } else {
        const int q = std::clamp(ctx->qp, 0, 39);
        const int qc = H264_QP_SCALE_CR_JM20[q];
        alpha = H264_ALPHA_TABLE[q];
        beta = H264_BETA_TABLE[q];
        clip = H264_CLIP_TAB[q].data();
        alpha_c = H264_ALPHA_TABLE[qc];
        beta_c = H264_BETA_TABLE[qc];
        clip_c = H264_CLIP_TAB[qc].data();
    }
    const DeblockMbFn mb_filter = Kernel(g_kernels.DeblockMb_jm61e);
    const int w = OutStride(ctx);
    // H264_GetBs writes all 32 bytes each time, so nothing carries over between macroblocks.
    uint8_t bs[32];
    for (int my = first; my < end; ++my) {
        for (int mx = 0; mx < MbCols(ctx); ++mx) {
            const H264_MB_INFO* mb = ctx->mb_info + my * MbCols(ctx) + mx;
            H264_GetBs(ctx, bs, mb, mx, my, ctx->width);
            mb_filter(ctx->out_y + 16 * my * w + 16 * mx, ctx->out_u + 8 * my * (w / 2) + 8 * mx,
                      ctx->out_v + 8 * my * (w / 2) + 8 * mx, bs, w, alpha, beta, clip, alpha_c,
                      beta_c, clip_c);
        }
    }
}

}  // namespace xz264
