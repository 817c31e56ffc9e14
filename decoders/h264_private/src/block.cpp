// Reconstruction of one macroblock: inter prediction of coded and skipped
// macroblocks, intra prediction, and the residual.
#include <algorithm>
#include <cstring>
#include <utility>

#include <kernelsets/Prefetch.h>
#include <kernelsets/RowCopy.h>

#include "kernels.h"
#include "stages.h"

namespace xz264 {

namespace {

// The fetch position of a vector: a block whose filter support would leave
// the bordered reference is moved to the nearest whole position inside,
// keeping its fraction; there it reads the same replicated edge samples. The
// stored vector is not changed.
int16_t Bound(int v, int shift, int lo, int hi) {
    const int frac = v & ((1 << shift) - 1);
    const int whole = std::clamp(v >> shift, lo, hi);
    return static_cast<int16_t>(whole * (1 << shift) + frac);
}

Mv FetchLuma(const Context* ctx, Mv mv) {
    const int x0 = ctx->pix_col;
    const int y0 = ctx->pix_row;
    const int lo = 2 - kBorder;                  // 6-tap reach of 2 left/above
    const int hi_x = ctx->width + kBorder - 19;  // 16 samples and 3 of reach right
    const int hi_y = ctx->height + kBorder - 19;
    return Mv{Bound(mv.x, 2, lo - x0, hi_x - x0), Bound(mv.y, 2, lo - y0, hi_y - y0)};
}

Mv FetchChroma(const Context* ctx, Mv mv) {
    const int x0 = ctx->pix_col / 2;
    const int y0 = ctx->pix_row / 2;
    const int hi_x = ctx->width / 2 + kBorderC - 9;
    const int hi_y = ctx->height / 2 + kBorderC - 9;
    return Mv{Bound(mv.x, 3, -kBorderC - x0, hi_x - x0), Bound(mv.y, 3, -kBorderC - y0, hi_y - y0)};
}

LumaPredFn LumaKernelOf(const Context* ctx) {
    switch (ctx->luma_kernel) {
        case LumaKernel::kSixTap:
            return Kernel(g_kernels.luma_prediction_6tap);
        case LumaKernel::kBicubic:
            return Kernel(g_kernels.luma_prediction_bicubic);
        default:
            return Kernel(g_kernels.luma_prediction_2tap);
    }
}

int MbIndex(const Context* ctx) {
    return ctx->mb_row * MbCols(ctx) + ctx->mb_col;
}

uint8_t* OutY(const Context* ctx) {
    return ctx->out_y + ctx->pix_row * OutStride(ctx) + ctx->pix_col;
}

uint8_t* OutC(const Context* ctx, uint8_t* plane) {
    return plane + (ctx->pix_row / 2) * (OutStride(ctx) / 2) + ctx->pix_col / 2;
}

// Where the samples the internal picture holds are: in it, or in the newer
// reference while that holds them. A picture decoded straight into the
// reference takes from there what its target would have held.
struct Prior {
    const uint8_t* planes[3];
    int stride;
};

Prior PriorOf(const Context* ctx) {
    if (ctx->internal_in_newer == 0) {
        return {{ctx->internal_y, ctx->internal_u, ctx->internal_v}, ctx->width};
    }
    const H264_REF_SET* r = ctx->ref;
    const int stride = RefStride(ctx);
    const int cstride = RefStrideC(ctx);
    const ptrdiff_t at = static_cast<ptrdiff_t>(kBorder) * stride + kBorder;
    const ptrdiff_t at_c = static_cast<ptrdiff_t>(kBorderC) * cstride + kBorderC;
    return {{r->newer_y + at, r->newer_u + at_c, r->newer_v + at_c}, stride};
}

// Picture lines [y0, y0 + rows) from column x0 on (chroma the half of
// each) as the target held them, for a picture decoded straight into the
// reference.
void KeepPrior(const Context* ctx, int x0, int y0, int width, int rows) {
    const Prior p = PriorOf(ctx);
    const int out = OutStride(ctx);
    kernelsets::CopyRowsPortable(ctx->out_y + static_cast<ptrdiff_t>(y0) * out + x0, out,
                                 p.planes[0] + static_cast<ptrdiff_t>(y0) * p.stride + x0, p.stride,
                                 width, rows);
    uint8_t* const outs[2] = {ctx->out_u, ctx->out_v};
    for (int c = 0; c < 2; ++c) {
        kernelsets::CopyRowsPortable(
            outs[c] + static_cast<ptrdiff_t>(y0 / 2) * (out / 2) + x0 / 2, out / 2,
            p.planes[1 + c] + static_cast<ptrdiff_t>(y0 / 2) * (p.stride / 2) + x0 / 2,
            p.stride / 2, width / 2, rows / 2);
    }
}

// A block that predicts nothing keeps what its target held: in a picture
// decoded straight into the reference, the current macroblock's luma
// and/or chroma are given that first.
void KeepPriorMb(const Context* ctx, bool luma, bool chroma) {
    if (ctx->into_reference == 0) {
        return;
    }
    const Prior p = PriorOf(ctx);
    const int out = OutStride(ctx);
    if (luma) {
        kernelsets::CopyRowsPortable(
            OutY(ctx), out, p.planes[0] + ctx->pix_row * p.stride + ctx->pix_col, p.stride, 16, 16);
    }
    if (chroma) {
        uint8_t* const outs[2] = {ctx->out_u, ctx->out_v};
        for (int c = 0; c < 2; ++c) {
            kernelsets::CopyRowsPortable(
                OutC(ctx, outs[c]), out / 2,
                p.planes[1 + c] + (ctx->pix_row / 2) * (p.stride / 2) + ctx->pix_col / 2,
                p.stride / 2, 8, 8);
        }
    }
}

// The two-tap filter serves whole and half samples only: at a quarter
// position it writes nothing.
bool PredictsNothing(const Context* ctx, Mv mv) {
    return ctx->luma_kernel == LumaKernel::kTwoTap && ((mv.x | mv.y) & 1) != 0;
}

void PredictLuma(const Context* ctx, uint8_t* dst, int dst_stride, const uint8_t* plane, Mv mv) {
    const int stride = RefStride(ctx);
    const uint8_t* pos = plane + (ctx->pix_row + kBorder) * stride + ctx->pix_col + kBorder;
    const Mv f = FetchLuma(ctx, mv);
    LumaKernelOf(ctx)(dst, pos, &f, stride, dst_stride);
}

void PredictChroma(const Context* ctx, uint8_t* dst, int dst_stride, const uint8_t* plane, Mv mv) {
    const Mv f = FetchChroma(ctx, mv);
    Kernel(g_kernels.chroma_prediction)(ctx->pix_col / 2, ctx->pix_row / 2, ctx->width / 2,
                                        dst_stride, dst, &f, plane);
}

// Asks the cache for what the macroblock kPrefetchAhead places right of
// this one needs if it moves by `mv` as this one does: the rows of its
// reference block and filter reach in (y, u, v), and with `own` its rows in
// the picture in decoding.
void PrefetchAhead(const Context* ctx, const uint8_t* y, const uint8_t* u, const uint8_t* v, Mv mv,
                   bool own) {
    using kernelsets::kPrefetchAhead;
    if (ctx->mb_col + kPrefetchAhead >= MbCols(ctx)) {
        return;
    }
    const int px = ctx->pix_col + 16 * kPrefetchAhead;
    const int stride = RefStride(ctx);
    // The 21 rows from two above, 21 samples from two left, inside the
    // bordered plane.
    const int lx = std::clamp(px + (mv.x >> 2) - 2, -kBorder, ctx->width + kBorder - 21);
    const int ly = std::clamp(ctx->pix_row + (mv.y >> 2) - 2, -kBorder, ctx->height + kBorder - 21);
    kernelsets::PrefetchSpans(y + static_cast<ptrdiff_t>(ly + kBorder) * stride + lx + kBorder,
                              stride, 21, 21);
    const int cstride = RefStrideC(ctx);
    const int cx = std::clamp(px / 2 + (mv.x >> 3), -kBorderC, ctx->width / 2 + kBorderC - 9);
    const int cy =
        std::clamp(ctx->pix_row / 2 + (mv.y >> 3), -kBorderC, ctx->height / 2 + kBorderC - 9);
    const ptrdiff_t coff = static_cast<ptrdiff_t>(cy + kBorderC) * cstride + cx + kBorderC;
    kernelsets::PrefetchSpans(u + coff, cstride, 9, 9);
    kernelsets::PrefetchSpans(v + coff, cstride, 9, 9);
    if (own) {
        // A macroblock's rows lie within a line each.
        const int out = OutStride(ctx);
        kernelsets::PrefetchLines(ctx->out_y + ctx->pix_row * out + px, out, 16);
        const ptrdiff_t own_c = static_cast<ptrdiff_t>(ctx->pix_row / 2) * (out / 2) + px / 2;
        kernelsets::PrefetchLines(ctx->out_u + own_c, out / 2, 8);
        kernelsets::PrefetchLines(ctx->out_v + own_c, out / 2, 8);
    }
}

// Bi-prediction from the older reference (forward) and the newer (backward).
void PredictBoth(Context* ctx, Mv fwd, Mv bwd) {
    const H264_REF_SET* r = ctx->ref;
    alignas(16) uint8_t a[256];
    alignas(16) uint8_t b[256];
    PrefetchAhead(ctx, r->older_y, r->older_u, r->older_v, fwd, true);
    PrefetchAhead(ctx, r->newer_y, r->newer_u, r->newer_v, bwd, false);
    // A side whose vector the two-tap filter does not serve (a quarter
    // position) predicts nothing: it brings what the block held, as a block
    // of one list keeps it, and never the scratch's stale bytes.
    for (const auto& [side, mv] : {std::pair{a, fwd}, std::pair{b, bwd}}) {
        if (PredictsNothing(ctx, mv)) {
            kernelsets::CopyRowsPortable(side, 16, OutY(ctx), OutStride(ctx), 16, 16);
        }
    }
    PredictLuma(ctx, a, 16, r->older_y, fwd);
    PredictLuma(ctx, b, 16, r->newer_y, bwd);
    Kernel(g_kernels.luma_mb_average)(OutY(ctx), a, b, OutStride(ctx));
    const uint8_t* older[2] = {r->older_u, r->older_v};
    const uint8_t* newer[2] = {r->newer_u, r->newer_v};
    uint8_t* out[2] = {ctx->out_u, ctx->out_v};
    for (int c = 0; c < 2; ++c) {
        PredictChroma(ctx, a, 8, older[c], fwd);
        PredictChroma(ctx, b, 8, newer[c], bwd);
        Kernel(g_kernels.chroma_mb_average)(OutC(ctx, out[c]), a, b, OutStride(ctx) / 2);
    }
}

// One list: the kernels straight into the picture.
void PredictOne(Context* ctx, bool older, Mv mv, int chroma_voffset) {
    const H264_REF_SET* r = ctx->ref;
    PrefetchAhead(ctx, older ? r->older_y : r->newer_y, older ? r->older_u : r->newer_u,
                  older ? r->older_v : r->newer_v, mv, true);
    if (PredictsNothing(ctx, mv)) {
        KeepPriorMb(ctx, true, false);
    }
    const int out = OutStride(ctx);
    PredictLuma(ctx, OutY(ctx), out, older ? r->older_y : r->newer_y, mv);
    Mv cmv = mv;
    cmv.y = static_cast<int16_t>(cmv.y + chroma_voffset);
    PredictChroma(ctx, OutC(ctx, ctx->out_u), out / 2, older ? r->older_u : r->newer_u, cmv);
    PredictChroma(ctx, OutC(ctx, ctx->out_v), out / 2, older ? r->older_v : r->newer_v, cmv);
}

void ChromaResidual(Context* ctx, int16_t* coeffs) {
    if (ctx->cbp <= 15) {
        return;
    }
    const IdctFn idct = Kernel(g_kernels.chroma_idct);
    const int out = OutStride(ctx) / 2;
    idct(OutC(ctx, ctx->out_u), nullptr, coeffs + 256, ctx->chroma_dequant, out);
    idct(OutC(ctx, ctx->out_v), nullptr, coeffs + 320, ctx->chroma_dequant, out);
}

void H264_recon_intra_macroblock(Context* ctx, int16_t* coeffs) {
    // Intra modes that are unknown or miss their neighbours predict nothing.
    KeepPriorMb(ctx, true, true);
    const int stride = OutStride(ctx);
    uint8_t* y = OutY(ctx);
    const bool left = ctx->pix_col > 0;
    const bool top = ctx->pix_row > 0;
    const int avail = (top ? kAvailTop : 0) | (left ? kAvailLeft : 0);
    const IdctFn idct = Kernel(g_kernels.luma_idct);
    const bool older = ctx->generation == kGeneration20;
    if (ctx->mb_cur->type == 9 && (ctx->flags & kFlag8x8) != 0) {
        const int g_stride = ctx->width / 8;
        const int8_t* modes = ctx->intra_modes + (ctx->pix_row / 8) * g_stride + ctx->pix_col / 8;
        const IdctFn idct8 = Kernel(g_kernels.luma_idct8x8);
        alignas(16) uint8_t scratch[8 * 16];
        for (int q = 0; q < 4; ++q) {
            const int bx = q & 1;
            const int by = q >> 1;
            const int a = avail | (by > 0 ? kAvailTop : 0) | (bx > 0 ? kAvailLeft : 0);
            uint8_t* dst = y + 8 * by * stride + 8 * bx;
            const int mode = modes[by * g_stride + bx];
            const int wrote = older ? H264_JM20_Intra8x8Prediction(dst, scratch, mode, stride, a)
                                    : H264_JM90_Intra8x8Prediction(dst, scratch, mode, stride, a);
            // A mode that predicts nothing leaves the block as the target held it.
            if (wrote) {
                for (int r = 0; r < 8; ++r) {
                    std::memcpy(dst + r * stride, scratch + 16 * r, 8);
                }
            }
            if ((ctx->cbp >> q) & 1) {
                idct8(dst, nullptr, coeffs + 64 * q, ctx->luma_dequant, stride);
            }
        }
    } else if (ctx->mb_cur->type == 9) {
        const int g_stride = ctx->width / 4;
        const int8_t* modes = ctx->intra_modes + (ctx->pix_row / 4) * g_stride + ctx->pix_col / 4;
        uint32_t tr_mask = ctx->pix_col + 16 >= ctx->width ? 0xEAEA : 0xFAEA;
        if (!top) {
            tr_mask &= 0x0AEA;
        }
        const auto predict = older ? H264_JM20_Intra4x4Prediction : H264_JM90_Intra4x4Prediction;
        for (int n = 0; n < 16; ++n) {
            const int bx = n & 3;
            const int by = n >> 2;
            int a = 0;
            if (by > 0 || top) {
                a |= kAvailTop;
            }
            if (bx > 0 || left) {
                a |= kAvailLeft;
            }
            if ((tr_mask >> (15 - n)) & 1) {
                a |= kAvailTopRight;
            }
            uint8_t* dst = y + 4 * by * stride + 4 * bx;
            predict(dst, nullptr, modes[by * g_stride + bx], stride, a);
            if ((ctx->mb_cur->cbp_blk >> n) & 1) {
                idct(dst, nullptr, coeffs + 16 * n, ctx->luma_dequant, stride);
            }
        }
    } else {
        H264_intra16x16_prediction(y, ctx->i16_mode, stride, avail);
        static constexpr int16_t kOnes[8] = {1, 1, 1, 1, 1, 1, 1, 1};
        for (int n = 0; n < 16; ++n) {
            idct(y + 4 * (n >> 2) * stride + 4 * (n & 3), nullptr, coeffs + 16 * n, kOnes, stride);
        }
    }
    // The older syntax codes no chroma mode: its intra chroma is DC.
    const int chroma_mode = older ? 0 : ctx->chroma_mode;
    uint8_t* planes[2] = {ctx->out_u, ctx->out_v};
    for (uint8_t* p : planes) {
        H264_chroma_intra_prediction(OutC(ctx, p), nullptr, stride / 2, chroma_mode, avail);
    }
    ChromaResidual(ctx, coeffs);
}

}  // namespace

void H264_keep_prior_from(Context* ctx, int mb) {
    if (ctx->into_reference == 0 || mb >= MbCount(ctx)) {
        return;
    }
    const int row = mb / MbCols(ctx);
    const int x0 = 16 * (mb % MbCols(ctx));
    KeepPrior(ctx, x0, 16 * row, ctx->width - x0, 16);
    KeepPrior(ctx, 0, 16 * (row + 1), ctx->width, ctx->height - 16 * (row + 1));
}

void H264_recon_one_macroblock(Context* ctx, int16_t* coeffs) {
    const int type = ctx->mb_cur->type;
    if (type == 9 || type == 10) {
        H264_recon_intra_macroblock(ctx, coeffs);
        return;
    }
    const int idx = MbIndex(ctx);
    switch (ctx->pred_dir) {
        case 0:
            if (ctx->picture_type == kPictureP) {
                PredictOne(ctx, false, ctx->ref->motion[idx], ctx->chroma_voffset);
            } else {
                PredictOne(ctx, true, ctx->mv_fwd[idx], 0);
            }
            break;
        case 1:
            PredictOne(ctx, false, ctx->mv_bwd[idx], 0);
            break;
        case 2:
            if (ctx->generation == kGeneration20 && type == 0) {
                PredictBoth(ctx, ctx->mv_direct_fwd[idx], ctx->mv_direct_bwd[idx]);
            } else {
                PredictBoth(ctx, ctx->mv_fwd[idx], ctx->mv_bwd[idx]);
            }
            break;
        default:
            KeepPriorMb(ctx, true, true);
            break;
    }
    const bool t8x8 = (ctx->flags & kFlag8x8) != 0;
    const IdctFn idct =
        t8x8 ? Kernel(g_kernels.luma_idct8x8) : Kernel(g_kernels.luma_idct_inter8x8);
    uint8_t* y = OutY(ctx);
    const int stride = OutStride(ctx);
    for (int q = 0; q < 4; ++q) {
        if ((ctx->cbp >> q) & 1) {
            const int b0 = (q & 1) * 2 + (q >> 1) * 8;
            idct(y + 8 * (q >> 1) * stride + 8 * (q & 1), nullptr,
                 coeffs + (t8x8 ? 64 * q : 16 * b0), ctx->luma_dequant, stride);
        }
    }
    ChromaResidual(ctx, coeffs);
}

void H264_recon_one_BSkipMB(Context* ctx) {
    const int idx = MbIndex(ctx);
    if (ctx->generation == kGeneration20) {
        PredictBoth(ctx, ctx->mv_direct_fwd[idx], ctx->mv_direct_bwd[idx]);
    } else {
        PredictBoth(ctx, ctx->mv_fwd[idx], ctx->mv_bwd[idx]);
    }
}

void H264_JM20_recon_one_CopyMB(Context* ctx) {
    // Zero motion: every kernel copies the co-located blocks.
    PredictOne(ctx, false, Mv{0, 0}, 0);
}

void H264_JM90_recon_one_CopyMB(Context* ctx) {
    PredictOne(ctx, false, ctx->ref->motion[MbIndex(ctx)], ctx->chroma_voffset);
}

}  // namespace xz264
