// Motion compensation of one inter macroblock: per partition the reference
// picture and vector from the motion caches, the vector clamp that keeps
// every read inside the replicated borders, and the put, average or
// weighted kernels of the partition's size.
#include <cstring>

#include "kernels.h"
#include "macroblock.h"
#include "motion.h"

namespace avcdec {

namespace {

struct PartitionPos {
    int x, y;  // in samples within the macroblock
};

// Partitions of each shape and their kernel size index (kInterSizes).
constexpr int kPartitions[kMcShapes] = {1, 2, 2, 4, 16};
constexpr int kPartitionW[kMcShapes] = {16, 16, 8, 8, 4};
constexpr int kPartitionH[kMcShapes] = {16, 8, 16, 8, 4};

constexpr PartitionPos PartitionAt(int shape, int i) {
    switch (shape) {
        case 0:
            return {0, 0};
        case 1:
            return {0, 8 * i};
        case 2:
            return {8 * i, 0};
        case 3:
            return {8 * (i & 1), 8 * (i >> 1)};
        default:
            return {4 * (i & 3), 4 * (i >> 2)};
    }
}

inline int Clamp(int v, int lo, int hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// The partition's vector, clamped so that a block of w x h samples at
// picture position (x, y) starts at least 29 columns and 17 rows inside the
// padded plane: with the 6-tap filter the reads stay within the 32 columns
// and 20 rows of replicated border (chroma within 16 pairs and 10 rows).
// The bounds are whole samples reached only by blocks entirely outside the
// picture, where every prediction equals the edge replication anyway.
inline void ClampMv(const Context* ctx, int32_t word, int x, int y, int w, int h, int16_t* mv) {
    const int mvx = MvX(word);
    const int mvy = MvY(word);
    mv[0] = static_cast<int16_t>(Clamp(mvx, (-29 - x) * 4, (ctx->w16 + 29 - w - x) * 4));
    const int height = ctx->h16 >> ctx->field_pic;  // rows of the frame or field
    mv[1] = static_cast<int16_t>(Clamp(mvy, (-17 - y) * 4, (height + 17 - h - y) * 4));
}

struct ListPred {
    const Picture* pic;
    int16_t mv[2];
    int16_t cmv[2];  // the chroma vector (field parity offset added)
    int ref;
};

// The references and clamped vectors of partition i for both lists; the
// number of lists it predicts from.
template <int Shape>
int PartLists(const Context* ctx, int i, ListPred* out) {
    const PartitionPos g = PartitionAt(Shape, i);
    const int idx = MvIdx(g.x / 4, g.y / 4);
    const int x = 16 * ctx->mb_x + g.x;
    const int y = 16 * ctx->mb_y + g.y;
    int n = 0;
    for (int l = 0; l < 2; ++l) {
        const int ref = ctx->ref_cache[l][idx];
        if (ref < 0) {
            out[l].pic = nullptr;
            continue;
        }
        out[l].pic = &ctx->ref_list[l][ref];
        out[l].ref = ref;
        ClampMv(ctx, ctx->mv_cache[l][idx], x, y, kPartitionW[Shape], kPartitionH[Shape],
                out[l].mv);
        out[l].cmv[0] = out[l].mv[0];
        out[l].cmv[1] = out[l].mv[1];
        if (ctx->field_pic) {
            // Chroma of a field of the other parity lies a quarter chroma
            // sample up or down (ITU-T H.264 Table 8-10).
            const int ref_bottom = out[l].pic->structure == 2;
            out[l].cmv[1] = static_cast<int16_t>(out[l].mv[1] + 2 * (ctx->bottom - ref_bottom));
        }
        ++n;
    }
    return n;
}

// The reference lines the macroblock four columns on will likely read if
// its motion is like this one's first partition: a quarter of them per
// macroblock, as the destination prefetch does. The vector is cut to 32
// samples across and 16 lines up or down, which keeps the address inside
// the padded plane of a frame or a field.
void PrefetchReference(const Context* ctx, int list) {
    const int ref = ctx->ref_cache[list][MvIdx(0, 0)];
    if (ref < 0) {
        return;
    }
    const Picture& pic = ctx->ref_list[list][ref];
    const int32_t word = ctx->mv_cache[list][MvIdx(0, 0)];
    const int pitch = ctx->line_stride;
    const int x = Clamp(MvX(word) >> 2, -32, 32) + 8 + 64;
    const int y = Clamp(MvY(word) >> 2, -16, 16);
    PrefetchMbLines(pic.luma + ctx->luma_offset + y * pitch + x,
                    pic.chroma + ctx->chroma_offset + (y >> 1) * pitch + x, pitch, ctx->mb_x);
}

template <int Shape>
void McPlain(Context* ctx, uint8_t* luma, uint8_t* chroma) {
    const int pitch = ctx->line_stride;
    const InterPredFn luma_put = Kernel(g_kernels.luma_mc_put[Shape]);
    const InterPredFn luma_avg = Kernel(g_kernels.luma_mc_avg[Shape]);
    const InterPredFn chroma_put = Kernel(g_kernels.chroma_mc_put[Shape]);
    const InterPredFn chroma_avg = Kernel(g_kernels.chroma_mc_avg[Shape]);
    PrefetchReference(ctx, 0);
    for (int i = 0; i < kPartitions[Shape]; ++i) {
        ListPred lp[2];
        PartLists<Shape>(ctx, i, lp);
        const PartitionPos g = PartitionAt(Shape, i);
        const int luma_off = g.y * pitch + g.x;
        const int chroma_off = (g.y / 2) * pitch + g.x;
        bool first = true;
        for (const ListPred& p : lp) {
            if (p.pic == nullptr) {
                continue;
            }
            const uint8_t* ly = p.pic->luma + ctx->luma_offset + luma_off;
            const uint8_t* lc = p.pic->chroma + ctx->chroma_offset + chroma_off;
            (first ? luma_put : luma_avg)(ly, luma + luma_off, pitch, pitch, p.mv);
            (first ? chroma_put : chroma_avg)(lc, chroma + chroma_off, pitch, pitch, p.cmv);
            first = false;
        }
    }
    PrefetchReference(ctx, 1);
}

constexpr int kScratchPitch = 16;

// Weighted prediction, explicit or implicit: each list is predicted into a
// scratch block, then weighted (one list) or combined (two lists).
template <int Shape>
void McWeighted(Context* ctx, uint8_t* luma, uint8_t* chroma) {
    const int pitch = ctx->line_stride;
    const SliceState& s = ctx->slice;
    const InterPredFn luma_put = Kernel(g_kernels.luma_mc_put[Shape]);
    const InterPredFn chroma_put = Kernel(g_kernels.chroma_mc_put[Shape]);
    const InterPredFn luma_avg = Kernel(g_kernels.luma_mc_avg[Shape]);
    const InterPredFn chroma_avg = Kernel(g_kernels.chroma_mc_avg[Shape]);
    alignas(16) uint8_t pred_y[2][kScratchPitch * 16];
    alignas(16) uint8_t pred_c[2][kScratchPitch * 8];
    PrefetchReference(ctx, 0);
    for (int i = 0; i < kPartitions[Shape]; ++i) {
        ListPred lp[2];
        const int lists = PartLists<Shape>(ctx, i, lp);
        const PartitionPos g = PartitionAt(Shape, i);
        const int luma_off = g.y * pitch + g.x;
        const int chroma_off = (g.y / 2) * pitch + g.x;
        if (lists == 1 && s.implicit) {
            // Implicit weights leave one-list predictions unweighted.
            const ListPred& p = lp[lp[0].pic != nullptr ? 0 : 1];
            luma_put(p.pic->luma + ctx->luma_offset + luma_off, luma + luma_off, pitch, pitch,
                     p.mv);
            chroma_put(p.pic->chroma + ctx->chroma_offset + chroma_off, chroma + chroma_off, pitch,
                       pitch, p.cmv);
        } else if (lists == 1) {
            const int l = lp[0].pic != nullptr ? 0 : 1;
            const ListPred& p = lp[l];
            const int32_t* w = s.weight[l][p.ref];
            const int32_t* o = s.offset[l][p.ref];
            const uint8_t* ly = p.pic->luma + ctx->luma_offset + luma_off;
            const uint8_t* lc = p.pic->chroma + ctx->chroma_offset + chroma_off;
            // Weight 2^logWD with offset 0 gives the prediction unchanged.
            if (w[0] == 1 << s.luma_log2_wd && o[0] == 0) {
                luma_put(ly, luma + luma_off, pitch, pitch, p.mv);
            } else {
                luma_put(ly, pred_y[0], pitch, kScratchPitch, p.mv);
                Kernel(g_kernels.luma_weighted[Shape])(luma + luma_off, pred_y[0], pitch, w[0],
                                                       o[0], s.luma_log2_wd);
            }
            const int32_t unit = 1 << s.chroma_log2_wd;
            if (w[1] == unit && w[2] == unit && o[1] == 0 && o[2] == 0) {
                chroma_put(lc, chroma + chroma_off, pitch, pitch, p.cmv);
            } else {
                chroma_put(lc, pred_c[0], pitch, kScratchPitch, p.cmv);
                Kernel(g_kernels.chroma_weighted[Shape])(chroma + chroma_off, pred_c[0], pitch,
                                                         w + 1, o + 1, s.chroma_log2_wd);
            }
        } else if (lists == 2 && s.implicit &&
                   s.implicit_w1[lp[0].ref & 31][lp[1].ref & 31] == 32) {
            // Equal implicit weights: (32 p0 + 32 p1 + 32) >> 6 is the
            // rounding average of the two predictions.
            for (int l = 0; l < 2; ++l) {
                const ListPred& p = lp[l];
                const uint8_t* ly = p.pic->luma + ctx->luma_offset + luma_off;
                const uint8_t* lc = p.pic->chroma + ctx->chroma_offset + chroma_off;
                (l == 0 ? luma_put : luma_avg)(ly, luma + luma_off, pitch, pitch, p.mv);
                (l == 0 ? chroma_put : chroma_avg)(lc, chroma + chroma_off, pitch, pitch, p.cmv);
            }
        } else if (lists == 2) {
            for (int l = 0; l < 2; ++l) {
                const ListPred& p = lp[l];
                luma_put(p.pic->luma + ctx->luma_offset + luma_off, pred_y[l], pitch, kScratchPitch,
                         p.mv);
                chroma_put(p.pic->chroma + ctx->chroma_offset + chroma_off, pred_c[l], pitch,
                           kScratchPitch, p.cmv);
            }
            if (s.implicit) {
                // Implicit weights: w0 + w1 = 64, logWD 5, no offsets.
                const int w1 = s.implicit_w1[lp[0].ref & 31][lp[1].ref & 31];
                const int32_t cw0[2] = {64 - w1, 64 - w1};
                const int32_t cw1[2] = {w1, w1};
                const int32_t co[2] = {0, 0};
                Kernel(g_kernels.luma_bi_weighted[Shape])(luma + luma_off, pred_y[0], pred_y[1],
                                                          pitch, 64 - w1, w1, 0, 6);
                Kernel(g_kernels.chroma_bi_weighted[Shape])(chroma + chroma_off, pred_c[0],
                                                            pred_c[1], pitch, cw0, cw1, co, 6);
                continue;
            }
            const int32_t* w0 = s.weight[0][lp[0].ref];
            const int32_t* w1 = s.weight[1][lp[1].ref];
            const int32_t* o0 = s.offset[0][lp[0].ref];
            const int32_t* o1 = s.offset[1][lp[1].ref];
            const int32_t o[3] = {(o0[0] + o1[0] + 1) >> 1, (o0[1] + o1[1] + 1) >> 1,
                                  (o0[2] + o1[2] + 1) >> 1};
            Kernel(g_kernels.luma_bi_weighted[Shape])(luma + luma_off, pred_y[0], pred_y[1], pitch,
                                                      w0[0], w1[0], o[0], s.luma_log2_wd + 1);
            Kernel(g_kernels.chroma_bi_weighted[Shape])(chroma + chroma_off, pred_c[0], pred_c[1],
                                                        pitch, w0 + 1, w1 + 1, o + 1,
                                                        s.chroma_log2_wd + 1);
        }
    }
    PrefetchReference(ctx, 1);
}

}  // namespace

void AVCDEC264_init_mc_func(Context* ctx) {
    if (ctx->slice.weighted) {
        ctx->mc[0] = McWeighted<0>;
        ctx->mc[1] = McWeighted<1>;
        ctx->mc[2] = McWeighted<2>;
        ctx->mc[3] = McWeighted<3>;
        ctx->mc[4] = McWeighted<4>;
    } else {
        ctx->mc[0] = McPlain<0>;
        ctx->mc[1] = McPlain<1>;
        ctx->mc[2] = McPlain<2>;
        ctx->mc[3] = McPlain<3>;
        ctx->mc[4] = McPlain<4>;
    }
}

}  // namespace avcdec
