// The newer syntax generation: its slice header and macroblock layer.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "stages.h"

namespace xz264 {

// Parses the slice header and then the macroblocks of the newer syntax, passing results through
// the Context. The slice header must come first, because it sets the picture type and the
// direct-mode scale that the vector derivation uses. For a macroblock the reader takes type,
// vectors, intra modes, coded block pattern and coefficients in bitstream order, so these steps
// cannot be rearranged. Vectors and intra modes stay in picture-wide arrays, where later
// macroblocks find them as neighbours.
Result H264_JM90_SliceHeader(Context* ctx) {
    BitReader* bs = &ctx->bs;
    const int t0 = ctx->picture_type;
    skip_n_bits(bs, 1);  // first_mb_in_slice: always 0
    uint32_t slice_type = H264_read_linfo(bs);
    // Types 5 to 9 repeat 0 to 4: 7 becomes 2, while 8 becomes 3 and is refused below.
    if (slice_type >= 5 && slice_type <= 9) {
        slice_type -= 5;
    }
    if (slice_type > 2) {
        std::printf("Unsupported value %d in Picture Type", static_cast<int>(slice_type));
        return 0;
    }
    const int type = static_cast<int>(slice_type);
    ctx->picture_type = type;
    skip_n_bits(bs, 1);  // pic_parameter_set_id
    const uint32_t frame_num = read_n_bits(bs, 11);
    const bool idr = type == kPictureI && frame_num == 0;
    if (ctx->interlaced) {
        ctx->parity = 0;
        if (read_n_bits(bs, 1) != 0) {
            ctx->parity = static_cast<int>(read_n_bits(bs, 1));
        }
    }
    if (idr) {
        (void)H264_read_linfo(bs);  // idr_pic_id
    }
    // The low bit is dropped, so 6 and 7 both give 3.
    ctx->poc = static_cast<int32_t>(read_n_bits(bs, 14) >> 1);
    if (ctx->parity == 0 && type != kPictureB) {
        if (type == kPictureP && ctx->poc < ctx->last_ref_poc) {
            return 0;
        }
        ctx->last_ref_poc = ctx->poc;
    }
    if (type == kPictureI) {
        ctx->lf_mode = 2;
        ctx->flags |= kFlagSixTap | kFlagWideQp;
    }
    ctx->chroma_voffset = ctx->interlaced && t0 == kPictureI && type == kPictureP ? 2 : 0;
    if (type == kPictureB) {
        skip_n_bits(bs, 1);  // direct_spatial_mv_pred_flag: temporal is used
        const int trp = ctx->ref_distance;
        if (trp == 0) {
            std::printf("TRp could not be zero, cause errors when be divided!");
            return 0;
        }
        // tx is a rounded reciprocal of the reference distance, and 256 in direct_scale stands for
        // 1. With trp 2, last_ref_poc 4 and poc 3, tx is 8192 and tb is 1, giving 128: half the
        // co-located vector.
        const int tx = (16384 + std::abs(trp / 2)) / trp;
        const int tb = ctx->poc - (ctx->last_ref_poc - trp);
        ctx->direct_scale = std::clamp((tx * tb + 32) >> 6, -1024, 1023);
    }
    if (type != kPictureI) {
        // Skipping single bits takes these flags to be 0; a set flag would be followed by fields
        // that are not parsed here.
        skip_n_bits(bs, 2);  // num_ref_idx_active_override, reordering l0
        if (type == kPictureB) {
            skip_n_bits(bs, 1);  // reordering l1
        }
    }
    if (type != kPictureB) {
        skip_n_bits(bs, idr ? 2 : 1);  // dec_ref_pic_marking
    }
    ctx->qp = 26 + H264_read_linfo_signed(bs);
    // A failed header leaves the fields set so far changed in the Context.
    return bs->broken ? 0 : 1;
}

namespace {

// P_Skip vector (clause 8.4.1.1) into the reference set's arrays.
void FindSkipModeMotionVector(Context* ctx) {
    const int m = MbCols(ctx);
    const int idx = ctx->mb_row * m + ctx->mb_col;
    int8_t* ref = ctx->ref->ref;
    Mv* mv = ctx->ref->motion;
    const auto zero = [](const Mv& v) { return v.x == 0 && v.y == 0; };
    // The row and column tests come first so that idx - m and idx - 1 are read only where those
    // neighbours exist.
    if (ctx->mb_row != 0 && ctx->mb_col != 0 && !(ref[idx - m] == 0 && zero(mv[idx - m])) &&
        !(ref[idx - 1] == 0 && zero(mv[idx - 1]))) {
        H264_SetMotionVectorPredictor(ref + idx, mv + idx, ctx->mb_col, ctx->mb_row, m);
    }
    ref[idx] = 0;
}

// Fixed-point product with 256 as 1, halves rounding upwards: with s = 128, 5 gives 3 and -5 gives
// -2.
int16_t Scale(int s, int v) {
    return static_cast<int16_t>((s * v + 128) >> 8);
}

// Temporal direct from the last P picture's co-located vector.
void TemporalDirect(Context* ctx) {
    const int m = MbCols(ctx);
    const int idx = ctx->mb_row * m + ctx->mb_col;
    const Mv col = ctx->ref->motion[idx];
    const int s = ctx->direct_scale;
    const Mv f{Scale(s, col.x), Scale(s, col.y)};
    // Scaling by s - 256 equals f minus col, rounding included: s = 128 and col.x = 5 give 3
    // forward and -2 backward.
    const Mv b{Scale(s - 256, col.x), Scale(s - 256, col.y)};
    // The border limits (-120 in the first column or row, 116 in the last)
    // bound only where the block is fetched (block.cpp), which keeps every
    // fetch inside the replicated border; the vectors stay as derived, so
    // that neighbours and the loop filter see them unchanged.
    ctx->mv_fwd[idx] = f;
    ctx->mv_bwd[idx] = b;
    ctx->ref_fwd[idx] = 0;
    ctx->ref_bwd[idx] = 0;
}

void H264_JM90_SetRefAndMotionVectors(Context* ctx) {
    if (ctx->mb_cur->type != 0) {
        H264_readMotionInfoFromNAL(ctx);
    } else if (ctx->picture_type == kPictureP) {
        FindSkipModeMotionVector(ctx);
    } else {
        TemporalDirect(ctx);
    }
}

// The block order of the standard (8x8 quadrants, then 4x4 inside each) as
// 8 x row + column in the mode cache.
constexpr uint8_t kLumaInverse[16] = {0, 1, 8, 9, 2, 3, 10, 11, 16, 17, 24, 25, 18, 19, 26, 27};

void H264_JM90_SetIntra4x4PredMode(Context* ctx) {
    const int stride = ctx->width / 4;
    int8_t* g = ctx->intra_modes + (ctx->pix_row / 4) * stride + ctx->pix_col / 4;
    const int type = ctx->mb_cur->type;
    if (type != 9) {
        // A macroblock without modes per block stores 2, so that later neighbours predict from
        // that value.
        for (int r = 0; r < 4; ++r) {
            std::memset(g + r * stride, 2, 4);
        }
        if (type == 10) {
            ctx->chroma_mode = static_cast<int8_t>(std::min(H264_read_linfo(&ctx->bs), 127u));
        }
        return;
    }
    // A neighbour's mode outside the table (left by a picture of another
    // kind) reads as 0.
    const auto known = [](int8_t v) { return static_cast<int8_t>(v < 0 || v > 8 ? 0 : v); };
    // Row 0 holds the modes above, column 3 those to the left, and columns 4 to 7 this macroblock;
    // -1 marks a missing neighbour.
    int8_t cache[5][8];
    std::memset(cache, -1, sizeof cache);
    if (ctx->pix_row > 0) {
        for (int i = 0; i < 4; ++i) {
            cache[0][4 + i] = known(g[i - stride]);
        }
    }
    if (ctx->pix_col > 0) {
        for (int r = 0; r < 4; ++r) {
            cache[1 + r][3] = known(g[r * stride - 1]);
        }
    }
    int8_t* lower = &cache[1][0];
    for (int n = 0; n < 16; ++n) {
        // The visiting order fills the left and upper cells before a block reads them. Block 3 has
        // offset 9, which is the second row and second column.
        int8_t* cell = lower + kLumaInverse[n] + 4;
        const int left = cell[-1];
        const int top = cell[-8];
        int pred = std::min(left, top);
        // One missing neighbour is enough to make the minimum -1, and the prediction is then 2.
        if (pred < 0) {
            pred = 2;
        }
        if (read_n_bits(&ctx->bs, 1) != 0) {
            *cell = static_cast<int8_t>(pred);
        } else {
            // The value steps over the prediction, which has its own flag: with pred 2, 1 stays 1
            // and 2 becomes 3, so 3 bits reach the other eight modes.
            const int r = static_cast<int>(read_n_bits(&ctx->bs, 3));
            *cell = static_cast<int8_t>(r < pred ? r : r + 1);
        }
    }
    for (int r = 0; r < 4; ++r) {
        std::memcpy(g + r * stride, &cache[1 + r][4], 4);
    }
    ctx->chroma_mode = static_cast<int8_t>(std::min(H264_read_linfo(&ctx->bs), 127u));
}

}  // namespace

MbRead H264_JM90_read_one_macroblock(Context* ctx, int16_t* coeffs) {
    ctx->cbp = 0;
    ctx->mb_cur->cbp_blk = 0;
    if (!H264_read_mb_type(ctx) || !H264_interpret_mb_mode(ctx)) {
        return MbRead::kFailed;
    }
    if ((ctx->flags & kFlag8x8) != 0) {
        return MbRead::kFailed;
    }
    const int type = ctx->mb_cur->type;
    if (type != 9 && type != 10) {
        H264_JM90_SetRefAndMotionVectors(ctx);
    }
    // Runs for inter and skipped macroblocks too, replacing whatever modes the array held at this
    // position.
    H264_JM90_SetIntra4x4PredMode(ctx);
    if (ctx->bs.broken) {
        return MbRead::kFailed;
    }
    if (type == 0 && H264_skipped(ctx) != MbRead::kCoded) {
        return H264_skipped(ctx);
    }
    if (type != 10) {
        const int32_t cbp = H264_read_linfo_cbp(&ctx->bs, type == 9 ? 0 : 1);
        if (cbp < 0) {
            std::printf("read cbp error!");
            return MbRead::kFailed;
        }
        ctx->cbp = cbp;
    }
    // Type 10 carries coefficient data even with a zero pattern. The delta is read just to keep
    // the bit position right.
    if (ctx->cbp != 0 || type == 10) {
        (void)H264_read_linfo_signed(&ctx->bs);  // mb_qp_delta: the quantiser is per slice
        if (!H264_JM90_readCoeffsFromNAL(ctx, coeffs)) {
            std::printf("H264_JM90_readCoeffsFromNAL error!");
            return MbRead::kFailed;
        }
    }
    return ctx->bs.broken ? MbRead::kFailed : MbRead::kCoded;
}

}  // namespace xz264
