// Macroblock reconstruction: prediction and residual straight into the
// picture, the save of the unfiltered borders that intra prediction of later
// macroblocks reads, then the macroblock's deblocking.
#include <array>
#include <bit>
#include <cstring>

#include "kernels.h"
#include "loopfilter.h"
#include "macroblock.h"
#include "tables.h"

namespace avcdec {

namespace {

// Whether the upper-right neighbour of a 4x4 block inside the macroblock has
// been decoded before it (clause 6.4.11.4), by raster position 4y + x; the
// top row depends on the macroblocks above.
constexpr bool kTopRightInside[16] = {false, false, false, false, true, false, true, false,
                                      true,  true,  true,  false, true, false, true, false};

// The neighbours of each 4x4 block (in decoding order) available to it, by
// the macroblock's availability bits.
struct Edges4x4 {
    // Indexed by decoding order, not raster position; each entry combines kAvailLeft, kAvailTop
    // and kAvailTopRight.
    uint8_t bits[16];
};

// Evaluated at compile time for the 16 values of the availability bits, so the prediction loop
// needs one lookup per block in place of these tests.
constexpr std::array<Edges4x4, 16> Intra4x4Edges() {
    std::array<Edges4x4, 16> table{};
    for (int avail = 0; avail < 16; ++avail) {
        for (int n = 0; n < 16; ++n) {
            const int x = kBlockX[n];
            const int y = kBlockY[n];
            int bits = 0;
            if (x > 0 || (avail & kAvailLeft)) {
                bits |= kAvailLeft;
            }
            if (y > 0 || (avail & kAvailTop)) {
                bits |= kAvailTop;
            }
            // In the top row, blocks 0 to 2 look into the macroblock above and block 3 into the
            // one above right. Lower rows depend on decoding order: the block at x = 1, y = 1 is
            // decoded fourth, but its upper-right neighbour at x = 2, y = 0 comes fifth, so it is
            // unavailable.
            if (y == 0 ? (x < 3 ? (avail & kAvailTop) : (avail & kAvailTopRight))
                       : kTopRightInside[4 * y + x]) {
                bits |= kAvailTopRight;
            }
            table[avail].bits[n] = static_cast<uint8_t>(bits);
        }
    }
    return table;
}

constexpr std::array<Edges4x4, 16> kIntra4x4Edges = Intra4x4Edges();

// Blocks are handled in decoding order, and each gets its residual before the next is predicted,
// because later blocks read the finished samples of earlier ones. Splitting this into a prediction
// pass and a residual pass would give wrong predictions.
void ReconIntra4x4(Context* ctx, uint8_t* luma, int avail) {
    const int pitch = ctx->line_stride;
    const uint8_t* above = ctx->luma_above + 16 * ctx->mb_x;
    const int16_t* factors = ctx->dequant[0];
    const bool scaled = ctx->scaling_in_use;
    int16_t* coeffs = ctx->coeffs;
    const uint8_t* edges = kIntra4x4Edges[avail & 15].bits;
    for (int n = 0; n < 16; ++n) {
        const int x = kBlockX[n];
        const int y = kBlockY[n];
        uint8_t* dst = luma + 4 * y * pitch + 4 * x;
        const int bits = edges[n];
        // Samples outside the macroblock come from the saved borders, since the picture there may
        // already be deblocked and intra prediction needs unfiltered values. Samples inside are
        // read from the picture. The saved left column is contiguous, hence a step of 1 against
        // the picture's pitch.
        const uint8_t* top = y == 0 ? above + 4 * x : dst - pitch;
        const uint8_t* left = x == 0 ? ctx->left_col + 4 * y : dst - 1;
        const int step = x == 0 ? 1 : pitch;
        // For left-column blocks below the first row, top points into the picture, so top[-1]
        // would be a possibly deblocked sample of the left macroblock. Its unfiltered value is the
        // entry just before left in left_col; the flag marks this case for the predictor.
        const int tl_flag = (x == 0 && y > 0) ? 1 : 0;
        const int mode = ctx->intra_modes[NnzLuma(x, y)];
        ctx->intra_pred[kIntraSlot4x4 + mode](dst, left, top, bits, pitch, step, tl_flag);
        if (ctx->nnz[NnzLuma(x, y)] != 0) {
            int16_t* blk = coeffs + 16 * (4 * y + x);
            if (scaled) {
                Kernel(g_kernels.luma4x4_scal_dequant_idct4x4)(
                    dst, blk, pitch, ctx->active_pps->level_scale4[0][ctx->qp_mod6[0]], ctx->qp);
            } else {
                Kernel(g_kernels.luma4x4_dequant_idct4x4)(dst, blk, factors, pitch);
            }
        }
    }
}

// The 8x8 residual of block b8 (raster order) of the current macroblock,
// with the Intra Y (list 0) or Inter Y (list 1) scaling list.
void Residual8x8(Context* ctx, uint8_t* dst, int b8, int list) {
    // An 8x8 block owns 64 consecutive coefficients, so b8 = 3 starts at 192. The 4x4 paths use
    // the same 256 entries as sixteen blocks in raster order.
    int16_t* blk = ctx->coeffs + 64 * b8;
    const int pitch = ctx->line_stride;
    if (ctx->scaling_in_use) {
        Kernel(g_kernels.luma8x8_scal_dequant_idct8x8)(
            dst, blk, pitch, ctx->active_pps->level_scale8[list][ctx->qp_mod6[0]], ctx->qp);
    } else {
        Kernel(g_kernels.luma8x8_dequant_idct8x8)(
            dst, blk, AVCDEC264_DEQUANT8x8_SHIFT_TBL[ctx->qp].data(), pitch);
    }
}

// Intra 8x8: each block predicted from its neighbours (the saved unfiltered
// borders outside the macroblock, the reconstructed samples inside), then
// its residual added before the next block.
void ReconIntra8x8(Context* ctx, uint8_t* luma, int avail) {
    const int pitch = ctx->line_stride;
    const uint8_t* above = ctx->luma_above + 16 * ctx->mb_x;
    const uint16_t cbp = ctx->mb_cur[ctx->mb_x].cbp;
    for (int b8 = 0; b8 < 4; ++b8) {
        const int x = b8 & 1;
        const int y = b8 >> 1;
        uint8_t* dst = luma + 8 * y * pitch + 8 * x;
        int bits = 0;
        if (x == 1 || (avail & kAvailLeft)) {
            bits |= kAvailLeft;
        }
        if (y == 1 || (avail & kAvailTop)) {
            bits |= kAvailTop;
        }
        // Block 0 needs the macroblock above, block 1 the one above right. Block 2 can use block
        // 1, which is already decoded, while block 3 has no upper-right neighbour decoded yet.
        if (y == 0 ? (x == 0 ? (avail & kAvailTop) : (avail & kAvailTopRight)) : x == 0) {
            bits |= kAvailTopRight;
        }
        // The corner of block 0 lies in the macroblock above left, that of block 1 in the one
        // above and that of block 2 in the left one; block 3 finds its corner in block 0.
        if (x == 0 ? (y == 0 ? (avail & kAvailTopLeft) : (avail & kAvailLeft))
                   : (y == 1 || (avail & kAvailTop))) {
            bits |= kAvailTopLeft;
        }
        const uint8_t* top = y == 0 ? above + 8 * x : dst - pitch;
        const uint8_t* left = x == 0 ? ctx->left_col + 8 * y : dst - 1;
        const int step = x == 0 ? 1 : pitch;
        const int tl_flag = (x == 0 && y > 0) ? 1 : 0;
        // The mode of an 8x8 block is read from the entry of its top-left 4x4 block.
        const int mode = ctx->intra_modes[NnzLuma(2 * x, 2 * y)];
        ctx->intra_pred[kIntraSlot8x8 + mode](dst, left, top, bits, pitch, step, tl_flag);
        if (cbp & (1 << b8)) {
            Residual8x8(ctx, dst, b8, 0);
        }
    }
}

// The whole macroblock is predicted in one call from outside samples, so its residual blocks can
// be added afterwards in any order. Neither the QP nor the scaling lists are read here: any
// scaling that depends on them must already be in the coefficients.
void ReconIntra16x16(Context* ctx, uint8_t* luma, int avail) {
    const int pitch = ctx->line_stride;
    const uint8_t* above = ctx->luma_above + 16 * ctx->mb_x;
    ctx->intra_pred[kIntraSlot16x16 + ctx->intra16_kernel](luma, ctx->left_col, above, avail, pitch,
                                                           1, 0);
    int16_t* coeffs = ctx->coeffs;
    const auto add = Kernel(g_kernels.luma4x4_dequant_idct4x4);
    // The blocks with a residual, gathered without a branch per block.
    unsigned coded = 0;
    for (int blk = 0; blk < 16; ++blk) {
        // Intra 16x16 sends the DC coefficients separately, so a block can have a zero count and
        // still a non-zero first coefficient. Testing the count alone would drop that DC.
        const bool any = (ctx->nnz[NnzLuma(blk & 3, blk >> 2)] | coeffs[16 * blk]) != 0;
        coded |= static_cast<unsigned>(any) << blk;
    }
    // Visits the set bits from the lowest up, clearing one each round: coded = 0b100010 gives
    // block 1 (x = 1, y = 0), then block 5 (x = 1, y = 1).
    while (coded != 0) {
        const int blk = std::countr_zero(coded);
        coded &= coded - 1;
        const int x = blk & 3;
        const int y = blk >> 2;
        add(luma + 4 * y * pitch + 4 * x, coeffs + 16 * blk, AVCDEC264_FACTOR_ONES, pitch);
    }
}

void ReconChromaResidual(Context* ctx, uint8_t* chroma) {
    const int pitch = ctx->line_stride;
    int16_t* blocks = ctx->coeffs + 16 * 16;
    if (ctx->scaling_in_use) {
        const Pps* pps = ctx->active_pps;
        // Scaling lists 0 to 2 are Intra Y, Cb, Cr and 3 to 5 the Inter ones, so chroma uses lists
        // 1 and 2 or lists 4 and 5.
        const int intra = (ctx->mb_cur[ctx->mb_x].kind & kMbIntraAny) ? 0 : 3;
        Kernel(g_kernels.cr8x8_scal_dequant_idct4x4)(
            chroma, blocks, pitch, pps->level_scale4[intra + 1][ctx->qp_mod6[1]],
            pps->level_scale4[intra + 2][ctx->qp_mod6[2]], ctx->qpc[0], ctx->qpc[1]);
    } else {
        Kernel(g_kernels.cr8x8_dequant_idct4x4)(chroma, blocks, ctx->dequant[1], ctx->dequant[2],
                                                pitch);
    }
}

// True when the thresholds of every edge the deblocking of the current
// macroblock (QP qp) may filter leave its samples as they are, whatever the
// strengths.
bool FiltersNothing(const Context* ctx, int qp) {
    // An edge is filtered with the average QP of its two sides, so if neither exceeds the limit,
    // the average cannot either. At the picture's left and top borders there is no neighbour to
    // check. Neighbours must already have their qp stored.
    const int max = ctx->slice.deblock_qp_max;
    return qp <= max && (ctx->mb_x == 0 || ctx->mb_cur[ctx->mb_x - 1].qp <= max) &&
           (ctx->mb_y == 0 || ctx->mb_above[ctx->mb_x].qp <= max);
}

}  // namespace

void AVCDEC264_recon_intra_mb(Context* ctx, uint8_t* luma, uint8_t* chroma) {
    const MbInfo& mb = ctx->mb_cur[ctx->mb_x];
    int avail = ctx->avail;
    // With constrained intra prediction, samples of inter macroblocks must not be used, so such
    // neighbours are removed from a local copy; ctx->avail keeps its value.
    if (ctx->active_pps->constrained_intra_pred) {
        if ((avail & kAvailLeft) && !(ctx->mb_cur[ctx->mb_x - 1].kind & kMbIntraAny)) {
            avail &= ~kAvailLeft;
        }
        if ((avail & kAvailTop) && !(ctx->mb_above[ctx->mb_x].kind & kMbIntraAny)) {
            avail &= ~kAvailTop;
        }
        if ((avail & kAvailTopRight) && !(ctx->mb_above[ctx->mb_x + 1].kind & kMbIntraAny)) {
            avail &= ~kAvailTopRight;
        }
        if ((avail & kAvailTopLeft) && !(ctx->mb_above[ctx->mb_x - 1].kind & kMbIntraAny)) {
            avail &= ~kAvailTopLeft;
        }
    }
    if (mb.kind & kMbIntra16) {
        ReconIntra16x16(ctx, luma, avail);
    } else if (mb.kind & kMbTransform8x8) {
        ReconIntra8x8(ctx, luma, avail);
    } else {
        ReconIntra4x4(ctx, luma, avail);
    }
    const int chroma_mode = (mb.kind >> kMbChromaModeShift) & 3;
    // Cb and Cr are interleaved, so the left column holds eight pairs from byte 16 on and is
    // walked in steps of 2.
    ctx->intra_pred[kIntraSlotChroma + chroma_mode](chroma, ctx->left_col + 16,
                                                    ctx->chroma_above + 16 * ctx->mb_x, avail,
                                                    ctx->line_stride, 2, 0);
    if (ChromaCoded(mb.cbp) != 0) {
        ReconChromaResidual(ctx, chroma);
    }
}

// Prediction from the motion caches, then the residual of every 4x4 luma
// block with coefficients and the chroma residual.
void AVCDEC264_recon_inter_mb(Context* ctx, uint8_t* luma, uint8_t* chroma) {
    const MbInfo& mb = ctx->mb_cur[ctx->mb_x];
    // Sub-partitioned macroblocks take motion compensation entry 4; otherwise the partition bits
    // of kind are the index themselves.
    const int shape = (mb.kind & kMbSubPart) ? 4 : (mb.kind & kMbPartMask);
    ctx->mc[shape](ctx, luma, chroma);
    if (mb.kind & kMbTransform8x8) {
        const int pitch = ctx->line_stride;
        for (int b8 = 0; b8 < 4; ++b8) {
            if (mb.cbp & (1 << b8)) {
                Residual8x8(ctx, luma + 8 * (b8 >> 1) * pitch + 8 * (b8 & 1), b8, 1);
            }
        }
    } else if (mb.cbp & kCodedLumaMask) {
        const int pitch = ctx->line_stride;
        const bool scaled = ctx->scaling_in_use;
        const int32_t* level_scale = ctx->active_pps->level_scale4[3][ctx->qp_mod6[0]];
        const auto flat = Kernel(g_kernels.luma4x4_dequant_idct4x4);
        const auto scal = Kernel(g_kernels.luma4x4_scal_dequant_idct4x4);
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x) {
                if (ctx->nnz[NnzLuma(x, y)] == 0) {
                    continue;
                }
                uint8_t* dst = luma + 4 * y * pitch + 4 * x;
                int16_t* blk = ctx->coeffs + 16 * (4 * y + x);
                if (scaled) {
                    scal(dst, blk, pitch, level_scale, ctx->qp);
                } else {
                    flat(dst, blk, ctx->dequant[0], pitch);
                }
            }
        }
    }
    if (ChromaCoded(mb.cbp) != 0) {
        ReconChromaResidual(ctx, chroma);
    }
}

// The coefficient buffer holds raw samples here: 256 luma bytes, then 64 Cb from byte 256 and 64
// Cr from byte 320. The chroma loop interleaves the last two into the picture's layout.
void AVCDEC264_recon_ipcm_mb(Context* ctx, int16_t* coeffs, uint8_t* luma, uint8_t* chroma) {
    const int pitch = ctx->line_stride;
    const uint8_t* s = reinterpret_cast<const uint8_t*>(coeffs);
    for (int y = 0; y < 16; ++y) {
        std::memcpy(luma + y * pitch, s + 16 * y, 16);
    }
    for (int y = 0; y < 8; ++y) {
        uint8_t* row = chroma + y * pitch;
        for (int x = 0; x < 8; ++x) {
            row[2 * x] = s[256 + 8 * y + x];
            row[2 * x + 1] = s[320 + 8 * y + x];
        }
    }
    // Clears 768 bytes, twice what the samples filled, so that no later macroblock takes them for
    // coefficients; Intra 16x16 reads first coefficients even where the count is zero.
    std::memset(coeffs, 0, 384 * sizeof(int16_t));
}

// Runs after reconstruction, which still reads the old left_col. The bottom rows go to the
// building buffers, not the above ones, because the next macroblock still needs this position of
// the above row as its top-left neighbour.
void AVCDEC264_backup_intra_border_c(Context* ctx, const uint8_t* luma, const uint8_t* chroma) {
    const int pitch = ctx->line_stride;
    std::memcpy(ctx->luma_building + 16 * ctx->mb_x, luma + 15 * pitch, 16);
    std::memcpy(ctx->chroma_building + 16 * ctx->mb_x, chroma + 7 * pitch, 16);
    uint8_t* left = ctx->left_col;
    for (int y = 0; y < 16; ++y) {
        left[y] = luma[y * pitch + 15];
    }
    for (int y = 0; y < 8; ++y) {
        left[16 + 2 * y] = chroma[y * pitch + 14];
        left[17 + 2 * y] = chroma[y * pitch + 15];
    }
}

void AVCDEC264_recon_one_macroblock(Context* ctx, int16_t* coeffs) {
    MbInfo* mb = &ctx->mb_cur[ctx->mb_x];
    const uint8_t* nnz = ctx->nnz;
    // Keeps the counts of the bottom luma row and of the bottom Cb and Cr pairs, as ctx->nnz
    // describes just the current macroblock.
    std::memcpy(mb->nnz, nnz + NnzLuma(0, 3), 4);
    mb->nnz[4] = nnz[NnzCb(0, 1)];
    mb->nnz[5] = nnz[NnzCb(1, 1)];
    mb->nnz[6] = nnz[NnzCr(0, 1)];
    mb->nnz[7] = nnz[NnzCr(1, 1)];
    // Stored before FiltersNothing and the strength functions run. PCM samples carry no
    // quantisation, so deblocking treats them as QP 0.
    mb->qp = static_cast<int16_t>((mb->kind & kMbPcm) ? 0 : ctx->qp);
    std::memset(ctx->strengths, 0, sizeof(ctx->strengths));
    uint8_t* luma = ctx->current->luma + ctx->luma_offset;
    uint8_t* chroma = ctx->current->chroma + ctx->chroma_offset;
    const bool deblock = ctx->slice.deblocking_enabled && !FiltersNothing(ctx, mb->qp);
    if (!(mb->kind & kMbIntraAny)) {
        if (deblock) {
            Kernel(g_kernels.strength_inter)(ctx, mb, ctx->strengths);
        }
        AVCDEC264_recon_inter_mb(ctx, luma, chroma);
    } else if (mb->kind & kMbPcm) {
        if (deblock) {
            AVCDEC264_get_strength_intra(ctx, mb, ctx->strengths);
        }
        AVCDEC264_recon_ipcm_mb(ctx, coeffs, luma, chroma);
        // The QP of 0 recorded for PCM can differ from that of its neighbours, so a uniform QP can
        // no longer be assumed.
        ctx->qp_varies = 1;
    } else {
        if (deblock) {
            AVCDEC264_get_strength_intra(ctx, mb, ctx->strengths);
        }
        AVCDEC264_recon_intra_mb(ctx, luma, chroma);
    }
    // Has to stay between reconstruction and deblocking, because later intra macroblocks predict
    // from unfiltered samples. Inter macroblocks are saved too, since an intra one may follow
    // beside or below them.
    Kernel(g_kernels.backup_intra_border)(ctx, luma, chroma);
    if (deblock && AnyStrength(ctx->strengths)) {
        Kernel(g_kernels.deblock_one_mb)(ctx, luma, chroma, ctx->strengths);
    }
}

}  // namespace avcdec
