// Frame units, fields and the macroblock loop.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kernels.h"
#include "stages.h"

namespace xz264 {

Result init_dequant_coeff(Context* ctx) {
    const int qp = ctx->qp;
    if ((ctx->flags & kFlagWideQp) != 0) {
        ctx->qp_max = 51;
        ctx->qp_min = 0;
        const int q = qp + (ctx->generation == kGeneration20 ? 12 : 0);
        if (q < 0 || q > 51) {
            return 0;
        }
        if ((ctx->flags & kFlag8x8) != 0) {
            if (q < 12) {
                return 0;
            }
            ctx->luma_dequant = H264_dequant_coef8_shift_jm90[q - 12].data();
        } else {
            ctx->luma_dequant = H264_dequant_coef_shift_jm90[q].data();
        }
        const int qc = H264_QP_SCALE_CR_JM90[q];
        if (qc < 6) {
            return 0;
        }
        ctx->chroma_dequant = H264_dequant_coef_shift_jm90[qc].data();
        return 1;
    }
    ctx->qp_max = 39;
    ctx->qp_min = -8;
    if (qp < -8 || qp > 39) {
        return 0;
    }
    ctx->luma_dequant = H264_dequant_coef_shift_jm20[qp + 8].data();
    // The chroma mapping starts at QP 0; below it chroma follows luma.
    const int qc = qp < 0 ? qp : H264_QP_SCALE_CR_JM20[qp];
    ctx->chroma_dequant = H264_dequant_coef_shift_jm20[qc + 8].data();
    return 1;
}

namespace {

void H264_init_functions(Context* ctx) {
    const uint32_t f = ctx->flags;
    ctx->luma_kernel = (f & kFlagBicubic) != 0  ? LumaKernel::kBicubic
                       : (f & kFlagSixTap) != 0 ? LumaKernel::kSixTap
                                                : LumaKernel::kTwoTap;
    if (ctx->lf_mode == 0) {
        ctx->deblocker = Deblocker::kJm20;
        ctx->filter_tables = 0;
    } else {
        ctx->deblocker = Deblocker::kJm61e;
        ctx->filter_tables = ctx->lf_mode == 1 ? 0 : 1;
    }
}

void FillMotion(H264_REF_SET* set, int mbs) {
    std::memset(set->motion, 0, static_cast<size_t>(mbs) * sizeof(Mv));
    std::memset(set->ref, 0xFF, static_cast<size_t>(mbs));
}

// A cropped progressive I or P picture that becomes the newer reference
// when it is stored goes straight into it: into the older reference, which
// it does not read and which the store makes the newer one.
bool IntoReference(const Context* ctx) {
    return ctx->internal_y != nullptr && !ctx->interlaced && ctx->picture_type != kPictureB &&
           (ctx->eframe_mode == 0 || ctx->eframe_phase == 2);
}

// The newer reference's picture into the internal picture, which a picture
// decoded there finds in place of its own earlier content.
void TakeBackInternal(Context* ctx) {
    const auto copy = Kernel(g_kernels.copy_rows);
    const H264_REF_SET* r = &ctx->refs[0];
    const int stride = RefStride(ctx);
    const int cstride = RefStrideC(ctx);
    const int w = ctx->width;
    copy(ctx->internal_y, w, r->newer_y + static_cast<ptrdiff_t>(kBorder) * stride + kBorder,
         stride, w, ctx->height);
    const ptrdiff_t at_c = static_cast<ptrdiff_t>(kBorderC) * cstride + kBorderC;
    copy(ctx->internal_u, w / 2, r->newer_u + at_c, cstride, w / 2, ctx->height / 2);
    copy(ctx->internal_v, w / 2, r->newer_v + at_c, cstride, w / 2, ctx->height / 2);
    ctx->internal_in_newer = 0;
}

[[nodiscard]] Result init_frame(Context* ctx, const H264_YUV_PICTURE* target, bool i_bottom) {
    ctx->into_reference = 0;
    if (!init_dequant_coeff(ctx)) {
        std::printf("Error! quant(%d) is error!\n", ctx->qp);
        return 0;
    }
    const size_t field = static_cast<size_t>(ctx->width) * static_cast<size_t>(ctx->height);
    if (ctx->parity == 0) {
        ctx->out_y = target->pY;
        ctx->out_u = target->pU;
        ctx->out_v = target->pV;
    } else {
        ctx->out_y = target->pY + field;
        ctx->out_u = target->pU + field / 4;
        ctx->out_v = target->pV + field / 4;
    }
    ctx->ref = &ctx->refs[ctx->parity != 0 ? 1 : 0];
    if (IntoReference(ctx)) {
        ctx->into_reference = 1;
        const int stride = RefStride(ctx);
        const int cstride = RefStrideC(ctx);
        const ptrdiff_t at_c = static_cast<ptrdiff_t>(kBorderC) * cstride + kBorderC;
        ctx->out_y = ctx->ref->older_y + static_cast<ptrdiff_t>(kBorder) * stride + kBorder;
        ctx->out_u = ctx->ref->older_u + at_c;
        ctx->out_v = ctx->ref->older_v + at_c;
    } else if (ctx->internal_in_newer != 0) {
        // Before any swap of the references below.
        TakeBackInternal(ctx);
    }
    const int mbs = MbCount(ctx);
    if (ctx->picture_type != kPictureI) {
        const int per_mb = (ctx->flags & kFlag8x8) != 0 ? 4 : 16;
        std::memset(ctx->intra_modes, 0, static_cast<size_t>(per_mb * mbs));
    }
    if (ctx->picture_type == kPictureB) {
        for (Mv* m : {ctx->mv_direct_fwd, ctx->mv_direct_bwd, ctx->mv_fwd, ctx->mv_bwd}) {
            std::memset(m, 0, static_cast<size_t>(mbs) * sizeof(Mv));
        }
        std::memset(ctx->ref_fwd, 0xFF, static_cast<size_t>(mbs));
        std::memset(ctx->ref_bwd, 0xFF, static_cast<size_t>(mbs));
        if (ctx->parity == 0) {
            ++ctx->b_count;
        }
    } else {
        // Every reference picture, I included, starts with fresh motion data:
        // B pictures behind an I picture then see zero co-located vectors.
        FillMotion(ctx->ref, mbs);
        ctx->b_count = 0;
        if (ctx->picture_type == kPictureP && ctx->eframe_phase == 1 && !i_bottom) {
            H264_reflush_ref_buf(ctx);
        }
    }
    H264_init_functions(ctx);
    return 1;
}

// Fetches nothing: sets the reader over data[0, length). Every field starts
// with a sound reader: a code that overran the window of an earlier one
// (damaged data) says nothing about this one.
void H264_init_bitstream(Context* ctx, const uint8_t* data, uint32_t length) {
    ctx->bs.broken = 0;
    ctx->bs.cur = data;
    ctx->bs.start = data;
    ctx->bs.bit = 0;
    ctx->bs.length = length;
    ctx->bs.end = data + length;
}

[[nodiscard]] Result decode_one_macroblock(Context* ctx, int16_t* coeffs) {
    ctx->pix_col = 16 * ctx->mb_col;
    ctx->pix_row = 16 * ctx->mb_row;
    ctx->nz_col = 24 * ctx->mb_col;
    const bool older = ctx->generation == kGeneration20;
    const MbRead r = older ? H264_JM20_read_one_macroblock(ctx, coeffs)
                           : H264_JM90_read_one_macroblock(ctx, coeffs);
    if (ctx->bs.cur > ctx->bs.end && (ctx->picture_type == kPictureI || ctx->skip_run <= 0)) {
        return 0;
    }
    switch (r) {
        case MbRead::kBSkip:
            H264_recon_one_BSkipMB(ctx);
            return 1;
        case MbRead::kCoded:
            H264_recon_one_macroblock(ctx, coeffs);
            return 1;
        case MbRead::kPSkip:
            if (older) {
                H264_JM20_recon_one_CopyMB(ctx);
            } else {
                H264_JM90_recon_one_CopyMB(ctx);
            }
            return 1;
        default:
            std::printf("%d %d: need to trigger error concealment or something here\n",
                        ctx->pix_col, ctx->pix_row);
            return 0;
    }
}

void Deblock(Context* ctx) {
    if (ctx->deblocker == Deblocker::kJm20) {
        Kernel(g_kernels.DeblockFrame_jm20)(ctx);
    } else {
        H264_DeblockFrame_jm61e(ctx);
    }
}

// Where the rows of the picture in decoding go once final. A progressive
// picture's rows go on as the macroblock loop finishes them, while they are
// in the cache: the loop filter works one macroblock row behind the decoding
// (a row's intra prediction reads the row above unfiltered, and filtering a
// row changes the lines above it but none below), and the rows it has
// finished are copied into the bordered reference (or, for a picture decoded
// in it, given their border samples left and right) and, for a cropped
// picture, into the caller's slot. Every step runs in the order and on the
// samples of the whole-picture steps. Fields, and pictures of the older
// filter (a whole-picture kernel), are filtered after the loop; a
// reference picture read by the picture in decoding is stored after it.
class RowPipeline {
public:
    // `display`: the caller's slot of a cropped picture, or null.
    RowPipeline(Context* ctx, const H264_YUV_PICTURE* display)
        : ctx_(ctx),
          display_(ctx->interlaced ? nullptr : display),
          filter_(ctx->picture_type != kPictureB || ctx->deblock_b != 0),
          by_rows_(!ctx->interlaced && (!filter_ || ctx->deblocker == Deblocker::kJm61e)),
          // The newer reference after the swap that stores this picture: the
          // older one now, which a P picture does not read.
          reference_(!ctx->interlaced && ctx->picture_type != kPictureB &&
                     (ctx->eframe_mode == 0 || ctx->eframe_phase == 2)),
          // The picture is in the reference's planes already.
          direct_(ctx->into_reference != 0),
          target_{ctx->ref->older_y, ctx->ref->older_u, ctx->ref->older_v} {}

    // The first `rows` macroblock rows are decoded.
    void Decoded(int rows) {
        if (!by_rows_) {
            return;
        }
        if (!filter_) {
            Emit(rows);
            return;
        }
        // A row is filtered once the row below is decoded, and final once
        // the row below is filtered.
        if (rows - 1 > filtered_) {
            H264_DeblockRows_jm61e(ctx_, filtered_, rows - 1);
            filtered_ = rows - 1;
            Emit(filtered_ - 1);
        }
    }

    // After the loop, whether it went through (`ok`) or stopped at an error:
    // the rest of the picture filtered and stored (into the slot only when ok).
    void Finish(bool ok) {
        if (filter_) {
            if (by_rows_) {
                H264_DeblockRows_jm61e(ctx_, filtered_, MbRows(ctx_));
            } else {
                Deblock(ctx_);
            }
        }
        if (!ok) {
            display_ = nullptr;
        }
        Emit(MbRows(ctx_));
    }

    // The reference picture's store, after Finish.
    void StoreReference() {
        if (!reference_) {
            H264_copy2fb(ctx_);
            return;
        }
        H264_reflush_ref_buf(ctx_);
        H264_border_edges(ctx_, target_);
        if (direct_) {
            ctx_->internal_in_newer = 1;
        }
    }

private:
    // Macroblock rows up to `end` are final.
    void Emit(int end) {
        if (end <= out_) {
            return;
        }
        const int first = 16 * out_;
        if (direct_) {
            H264_border_sides(ctx_, target_, first, 16 * end);
        } else if (reference_) {
            H264_border_rows(ctx_, target_, first, 16 * end);
        }
        if (display_ != nullptr) {
            H264_display_rows(ctx_, display_, first, std::min(16 * end, ctx_->display_height));
        }
        out_ = end;
    }

    Context* ctx_;
    const H264_YUV_PICTURE* display_;
    const bool filter_;
    const bool by_rows_;
    const bool reference_;
    const bool direct_;
    uint8_t* const target_[3];
    int filtered_ = 0;  // macroblock rows filtered
    int out_ = 0;       // macroblock rows stored
};

[[nodiscard]] Result H264_decode_slice(Context* ctx, RowPipeline* rows) {
    const size_t row_bytes = static_cast<size_t>(MbCols(ctx)) * 24;
    const bool newer = ctx->generation == kGeneration90;
    if (newer) {
        std::swap(ctx->nz_above, ctx->nz_cur);
        std::memset(ctx->nz_cur, 0x80, row_bytes);
    }
    alignas(16) int16_t coeffs[384] = {};
    ctx->mb_cur = ctx->mb_info;
    ctx->skip_run = -1;
    Result r = 1;
    for (ctx->mb_row = 0; r && ctx->mb_row < MbRows(ctx); ++ctx->mb_row) {
        if (newer) {
            std::swap(ctx->nz_above, ctx->nz_cur);
            std::memset(ctx->nz_cur, 0, row_bytes);
        }
        for (ctx->mb_col = 0; r && ctx->mb_col < MbCols(ctx); ++ctx->mb_col) {
            r = decode_one_macroblock(ctx, coeffs);
            ++ctx->mb_cur;
        }
        if (r) {
            rows->Decoded(ctx->mb_row + 1);
        }
    }
    if (!r) {
        // The macroblock that failed and those behind it are left as the
        // target held them.
        H264_keep_prior_from(ctx, static_cast<int>(ctx->mb_cur - ctx->mb_info) - 1);
        ctx->error = 1;
        return 0;
    }
    return 1;
}

// `display`: the caller's slot when the picture is cropped out of `target`
// (the rows of a progressive picture go there as they are finished).
[[nodiscard]] Result H264_DecodeFrame(Context* ctx, uint8_t* data, uint32_t length,
                                      const H264_YUV_PICTURE* target, int parity,
                                      const H264_YUV_PICTURE* display) {
    const int type = ctx->picture_type;
    if (ctx->generation == kGeneration90) {
        const int32_t at = H264DEC_find_slice(data, static_cast<int32_t>(length));
        if (at < 0) {
            return 0;
        }
        data += at;
        length -= static_cast<uint32_t>(at);
    }
    H264_init_bitstream(ctx, data, length);
    ctx->parity = parity;
    if (ctx->generation == kGeneration20) {
        // Only the newer slice header sets the field offset of chroma motion.
        ctx->chroma_voffset = 0;
    }
    if (ctx->slice_header_latch && !H264DEC_slice_header(ctx)) {
        ctx->error = 1;
        return 0;
    }
    const bool i_bottom = type == kPictureI && ctx->parity == 1;
    uint8_t* saved[3] = {};
    if (i_bottom) {
        H264_REF_SET* s = &ctx->refs[1];
        saved[0] = s->newer_y;
        saved[1] = s->newer_u;
        saved[2] = s->newer_v;
        s->newer_y = ctx->refs[0].newer_y;
        s->newer_u = ctx->refs[0].newer_u;
        s->newer_v = ctx->refs[0].newer_v;
        ctx->picture_type = kPictureP;
    }
    if (!init_frame(ctx, target, i_bottom)) {
        if (i_bottom) {
            ctx->refs[1].newer_y = saved[0];
            ctx->refs[1].newer_u = saved[1];
            ctx->refs[1].newer_v = saved[2];
        }
        return 0;
    }
    RowPipeline rows(ctx, display);
    const Result r = H264_decode_slice(ctx, &rows);
    rows.Finish(static_cast<bool>(r));
    if (i_bottom) {
        ctx->refs[1].newer_y = saved[0];
        ctx->refs[1].newer_u = saved[1];
        ctx->refs[1].newer_v = saved[2];
    }
    if (ctx->picture_type != kPictureB) {
        rows.StoreReference();
    }
    return r;
}

}  // namespace

int32_t H264DEC_find_slice(uint8_t* data, int32_t length) {
    int32_t pos = 0;
    while (true) {
        int32_t found = -1;
        for (int32_t i = pos; i + 4 <= length && (i <= length - 6 || i == pos); ++i) {
            if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 0 && data[i + 3] == 1) {
                found = i;
                break;
            }
        }
        if (found < 0 || found + 4 >= length) {
            return -1;
        }
        const int type = data[found + 4] & 0x1F;
        const int32_t body = found + 5;
        if (type != 1 && type != 5) {
            pos = body;
            continue;
        }
        // Emulation prevention: 00 00 03 loses its 03, the rest moving one
        // byte down for each; the bytes left behind at the end keep the value
        // of the last byte (each move leaves it where it was).
        int zeros = 0;
        int32_t out = body;
        const uint8_t last = data[length - 1];
        for (int32_t i = body; i < length; ++i) {
            // Eight bytes without a zero hold nothing to remove (unless the
            // first is a 03 behind two zeros) and end any run of zeros: they
            // move down whole.
            uint64_t word;
            while (i + 8 <= length && !(zeros == 2 && data[i] == 3) &&
                   (std::memcpy(&word, data + i, 8),
                    ((word - 0x0101010101010101u) & ~word & 0x8080808080808080u) == 0)) {
                std::memmove(data + out, data + i, 8);
                out += 8;
                i += 8;
                zeros = 0;
            }
            if (i >= length) {
                break;
            }
            const uint8_t b = data[i];
            if (zeros == 2 && b == 3) {
                zeros = 0;
                // The byte behind a removed 03 starts the count anew.
                if (++i >= length) {
                    break;
                }
                const uint8_t next = data[i];
                data[out++] = next;
                zeros = next == 0 ? 1 : 0;
                continue;
            }
            data[out++] = b;
            zeros = b == 0 ? zeros + 1 : 0;
        }
        std::memset(data + out, last, static_cast<size_t>(length - out));
        return body;
    }
}

Result H264_DecodeOneFrame(Context* ctx, uint8_t* unit, const H264_YUV_PICTURE* slot) {
    UnitHeader header;
    std::memcpy(&header, unit, sizeof header);
    // Decoded into the internal picture whenever the coded size is not the
    // display size (also a field height that is no multiple of 16).
    const bool internal = ctx->internal_y != nullptr;
    H264_YUV_PICTURE target = *slot;
    if (internal) {
        target = {ctx->internal_y, ctx->internal_u, ctx->internal_v};
    }
    if (!H264_PictureHeader(ctx, &header)) {
        return 0;
    }
    if (ctx->picture_type == kPictureI) {
        ctx->bottom_skipped = 0;
    }
    if ((header.flags & kFlagNoBottom) != 0) {
        ctx->bottom_skipped = 1;
    }
    uint8_t* payload = unit + sizeof header;
    const uint32_t length = header.payload;
    const int32_t offset = header.second_field;
    const bool two_fields = ctx->interlaced && !ctx->bottom_skipped;
    if (two_fields && (offset <= 0 || static_cast<uint32_t>(offset) > length)) {
        std::printf("Error! decode top field failed!");
        return 0;
    }
    // The top field's data ends where the bottom field's begins, so that its
    // emulation-prevention removal leaves the bottom field where it is.
    const uint32_t top_length = two_fields ? static_cast<uint32_t>(offset) : length;
    // A cropped progressive picture goes to the slot as it is decoded.
    const H264_YUV_PICTURE* display = internal && !ctx->interlaced ? slot : nullptr;
    if (!H264_DecodeFrame(ctx, payload, top_length, &target, 0, display)) {
        std::printf("Error! decode top field failed!");
        return 0;
    }
    if (two_fields) {
        if (!H264_DecodeFrame(ctx, payload + offset, length - static_cast<uint32_t>(offset),
                              &target, 1, nullptr)) {
            std::printf("Error! decode bottom field failed!");
            return 0;
        }
    }
    if (ctx->interlaced && (header.flags & kFlagNoBottom) != 0) {
        H264_GetBottom(&target, ctx->width, ctx->height);
    }
    ctx->eframe_phase = ctx->eframe_phase == 1 ? 2 : 0;
    if (internal && display == nullptr) {
        H264_GetDisplayFrame(ctx, slot);
    }
    return 1;
}

}  // namespace xz264
