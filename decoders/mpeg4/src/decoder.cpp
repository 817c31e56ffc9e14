// The instance: memory size, carving of the caller's block, the unit
// decode with post-filter, output and reference rotation.
#include "decoder.h"

#include <cstring>
#include <new>
#include <utility>

#include "bitstream.h"
#include "decoding.h"
#include "image.h"
#include "kernels.h"

namespace mp4dec {

namespace {

// Bump allocator over the caller's block. It rounds the absolute address rather than the offset,
// because alloc_base follows the Context and need not be aligned itself. With base 4112, nothing
// used, size 256 and alignment 64, aligned is 4160, alloc_used becomes 304 and the result is
// alloc_base + 48.
uint8_t* MP4DEC_malloc_buffer(Context* ctx, uintptr_t size, uintptr_t alignment) {
    const uintptr_t base = reinterpret_cast<uintptr_t>(ctx->alloc_base);
    const uintptr_t aligned = (base + ctx->alloc_used + alignment - 1) / alignment * alignment;
    ctx->alloc_used = aligned + size - base;
    // alloc_used stays advanced after a refusal, so later calls fail too and a caller may check
    // several results at once. A buffer ending exactly at the limit is refused as well.
    if (ctx->alloc_used >= ctx->alloc_limit) {
        return nullptr;
    }
    return ctx->alloc_base + (aligned - base);
}

// Carves one bordered picture, leaving pic untouched on failure. Luma gets one row and 64 bytes
// beyond its edged area.
bool MP4DEC_malloc_imgbuf(Context* ctx, Picture* pic) {
    const uintptr_t ew = ctx->edged_width;
    const uintptr_t eh = ctx->edged_height;
    uint8_t* y = MP4DEC_malloc_buffer(ctx, ew * eh + ew + 64, 64);
    uint8_t* u = y != nullptr ? MP4DEC_malloc_buffer(ctx, (eh / 2) * (ew / 2) + 64, 64) : nullptr;
    uint8_t* v = u != nullptr ? MP4DEC_malloc_buffer(ctx, (eh / 2) * (ew / 2) + 64, 64) : nullptr;
    if (v == nullptr) {
        return false;
    }
    // The plane pointers skip the border, so negative offsets down to its width stay inside the
    // buffer. At an edged width of 208, y lies 16 * 208 + 16 = 3344 bytes in and u 8 * 104 + 8 =
    // 840.
    pic->y = y + kEdgeY * ew + kEdgeY;
    pic->u = u + kEdgeUV * (ew / 2) + kEdgeUV;
    pic->v = v + kEdgeUV * (ew / 2) + kEdgeUV;
    return true;
}

}  // namespace

uint32_t MP4DEC_mem_size(const MP4DEC_PARAM& p) {
    const uint32_t mbw = (p.width + 15) >> 4;
    const uint32_t mbh = (p.height + 15) >> 4;
    const uint32_t mbs = mbw * mbh;
    const uint32_t w16 = (p.width + 15) & ~15u;
    const uint32_t h16 = (p.height + 15) & ~15u;
    const uint32_t ew = w16 + 32;
    const uint32_t eh = h16 + 32;
    // 384 * mbw pays for the two AC/DC rows and 64 * mbs for the four arrays of 16-byte records.
    // Five pictures are counted although creation carves four; the field records have no term of
    // their own and fit in the fifth. 176x144 gives 287672 here and 291768 in the end. A new
    // buffer in MP4DEC_decoder_create must be weighed against this sum.
    uint32_t len =
        384 * mbw + 64 * mbs + mbs / 4 + 5 * ew * (h16 + 33) + 10 * (ew / 2) * (eh / 2) + 1488;
    if (p.width != p.display_width || p.height != p.display_height) {
        len += (p.width * p.height * 3) / 2;
    }
    return len + 4096;
}

Status MP4DEC_decoder_create(MP4DEC_PARAM* param, void** handle) {
    const uint32_t need = MP4DEC_mem_size(*param);
    if (param->buffer_len < need) {
        return MP4DEC_ERR_MEMORY;
    }
    MP4DEC_x86_simd_switch();
    // Carving does not clear, so this is what makes every buffer start at zero. It has to come
    // before the Context is constructed in the same memory.
    std::memset(param->buffer, 0, param->buffer_len);
    const uintptr_t start = reinterpret_cast<uintptr_t>(param->buffer);
    const uintptr_t ctx_addr = (start + 63) & ~static_cast<uintptr_t>(63);
    if (ctx_addr - start + sizeof(Context) > param->buffer_len) {
        return MP4DEC_ERR_MEMORY;
    }
    // The instance lives inside the caller's block, which must therefore outlast the handle.
    Context* ctx = new (reinterpret_cast<void*>(ctx_addr)) Context();
    *handle = ctx;
    ctx->alloc_base = reinterpret_cast<uint8_t*>(ctx_addr + sizeof(Context));
    // What remains after the alignment padding and the Context itself.
    ctx->alloc_limit = param->buffer_len - (ctx_addr + sizeof(Context) - start);
    ctx->alloc_used = 0;

    ctx->width = param->width;
    ctx->height = param->height;
    ctx->display_width = param->display_width;
    ctx->display_height = param->display_height;
    ctx->postproc_flags = param->postproc_flags;
    ctx->watermark_enable = param->watermark_enable;
    ctx->mb_width = (param->width + 15) / 16;
    ctx->mb_height = (param->height + 15) / 16;
    // Whole macroblocks plus a 16-pixel border on both sides: width 180 gives 12 macroblocks and
    // 224.
    ctx->edged_width = 16 * ctx->mb_width + 32;
    ctx->edged_height = 16 * ctx->mb_height + 32;
    ctx->time_resolution = 1;
    ctx->b_decode_num = 2;

    if (!MP4DEC_malloc_imgbuf(ctx, &ctx->cur) || !MP4DEC_malloc_imgbuf(ctx, &ctx->ref_new) ||
        !MP4DEC_malloc_imgbuf(ctx, &ctx->ref_old) || !MP4DEC_malloc_imgbuf(ctx, &ctx->pp_pic)) {
        return MP4DEC_ERR_MEMORY;
    }
    const uintptr_t mbs = static_cast<uintptr_t>(ctx->mb_width) * ctx->mb_height;
    ctx->matrices = reinterpret_cast<int16_t*>(MP4DEC_malloc_buffer(ctx, 256, 64));
    ctx->blocks = reinterpret_cast<int16_t*>(MP4DEC_malloc_buffer(ctx, 768, 128));
    ctx->mb_info = reinterpret_cast<MbInfo*>(MP4DEC_malloc_buffer(ctx, mbs * 16, 64));
    ctx->ref_mb_info = reinterpret_cast<MbInfo*>(MP4DEC_malloc_buffer(ctx, mbs * 16, 64));
    ctx->mvs = reinterpret_cast<MbVectors*>(MP4DEC_malloc_buffer(ctx, mbs * 16, 64));
    ctx->ref_mvs = reinterpret_cast<MbVectors*>(MP4DEC_malloc_buffer(ctx, mbs * 16, 64));
    ctx->fields =
        reinterpret_cast<FieldRecord*>(MP4DEC_malloc_buffer(ctx, mbs * sizeof(FieldRecord), 64));
    ctx->ref_fields =
        reinterpret_cast<FieldRecord*>(MP4DEC_malloc_buffer(ctx, mbs * sizeof(FieldRecord), 64));
    ctx->acdc_row = reinterpret_cast<AcdcMb*>(MP4DEC_malloc_buffer(ctx, 192 * ctx->mb_width, 64));
    ctx->acdc_prev_row =
        reinterpret_cast<AcdcMb*>(MP4DEC_malloc_buffer(ctx, 192 * ctx->mb_width, 64));
    ctx->wm_buffer = MP4DEC_malloc_buffer(ctx, mbs / 4 == 0 ? 1 : mbs / 4, 64);
    // One check covers all the carvings since 421, and it must precede the first write through
    // matrices.
    if (ctx->matrices == nullptr || ctx->blocks == nullptr || ctx->mb_info == nullptr ||
        ctx->ref_mb_info == nullptr || ctx->mvs == nullptr || ctx->ref_mvs == nullptr ||
        ctx->fields == nullptr || ctx->ref_fields == nullptr || ctx->acdc_row == nullptr ||
        ctx->acdc_prev_row == nullptr || ctx->wm_buffer == nullptr) {
        return MP4DEC_ERR_MEMORY;
    }
    MP4DEC_init_mpeg_matrix(ctx->matrices);
    return kOk;
}

Status MP4DEC_decode_frame(Context* ctx, const uint8_t* data, uint32_t length,
                           const DEC_YUV_PICTURE& out) {
    // The payload is not copied; the reader points into the caller's data for the length of this
    // call.
    ctx->bs = Bitstream{data, length, 0, 0};
    const Status headers = MP4DEC_read_headers(ctx);
    // Up to the time check below, a refused unit leaves both the output and the references as they
    // were.
    if (headers != kOk) {
        return headers;
    }
    // A stream joined after its first reference (or cut before it): the
    // B-VOPs between the first two references decoded would be predicted
    // from a past reference that is not there.
    if (ctx->coding_type == kVopB && ctx->references < 2) {
        return kErrNoPastReference;
    }
    // With references 3 ticks apart, trb 1 or 2 passes while 0 or 3 is refused. This also keeps a
    // zero trd away from the direct-mode vectors.
    if (ctx->coding_type == kVopB && (ctx->trd <= 0 || ctx->trb <= 0 || ctx->trb >= ctx->trd)) {
        return kErrLostReference;
    }
    const bool filtered = (ctx->postproc_flags &
                           (MP4DEC_PP_DEBLOCK_Y | MP4DEC_PP_DEBLOCK_UV | MP4DEC_PP_SMOOTH)) != 0;
    // Rows go out as the macroblock loop finishes them, unless the
    // post-filter or the deinterlacer needs the whole picture first.
    ctx->row_out = filtered || ctx->interlaced != 0 ? nullptr : &out;
    ctx->out_rows = 0;
    // The first row is complete once the loop reaches macroblock position mb_width.
    ctx->out_next = ctx->mb_width;
    // A failure from the macroblock loop does not stop the steps below: the picture is still
    // output, and still becomes a reference if it is not a B-VOP.
    Status result = kOk;
    if (ctx->coding_type == kVopI) {
        result = MP4DEC_iframe(ctx);
    } else if (ctx->coding_type == kVopP) {
        result = MP4DEC_pframe(ctx);
    } else {
        result = MP4DEC_bframe(ctx);
    }
    const bool reference = ctx->coding_type != kVopB;
    const uint32_t stride = ctx->edged_width;
    const Picture* shown = &ctx->cur;
    if (filtered) {
        // The post-filter works in place, so a reference is filtered in a copy and later VOPs
        // predict from the unfiltered cur. A B-VOP is not kept, so cur itself can be filtered.
        if (reference) {
            const size_t luma = static_cast<size_t>(ctx->height) * stride;
            std::memcpy(ctx->pp_pic.y, ctx->cur.y, luma);
            std::memcpy(ctx->pp_pic.u, ctx->cur.u, luma / 4);
            std::memcpy(ctx->pp_pic.v, ctx->cur.v, luma / 4);
            shown = &ctx->pp_pic;
        }
        MP4DEC_image_postproc(*shown, stride, ctx->mb_width, ctx->mb_height, ctx->postproc_flags,
                              ctx->quant);
    }
    const bool by_rows = ctx->row_out != nullptr;
    if (by_rows) {
        // Asks for output up to the last row, which covers rows still pending when the loop ended
        // early.
        MP4DEC_image_output_rows(ctx, ctx->mb_height);
        // row_out points at the caller's record and must not outlive this call; by_rows keeps the
        // answer for the edge step.
        ctx->row_out = nullptr;
    } else {
        MP4DEC_image_output(*shown, ctx->display_width, ctx->display_height, stride, out,
                            ctx->interlaced);
    }
    if (reference) {
        // Runs before the swaps, while the new picture is still cur.
        MP4DEC_image_setedges(ctx, by_rows);
        // With cur A, ref_new B and ref_old C, the two swaps leave ref_new A, ref_old B and cur C,
        // whose memory the next VOP overwrites. Vectors, field records and macroblock records
        // rotate along, so the ref_ set describes ref_new. B-VOPs skip all this and leave both
        // references in place for the next one.
        std::swap(ctx->ref_new, ctx->ref_old);
        std::swap(ctx->cur, ctx->ref_new);
        std::swap(ctx->mvs, ctx->ref_mvs);
        std::swap(ctx->fields, ctx->ref_fields);
        std::swap(ctx->mb_info, ctx->ref_mb_info);
        if (ctx->references < 2) {
            ++ctx->references;
        }
    }
    return result;
}

// Hands out a pointer into the context's own buffer, not a copy, and sets it even when the length
// is 0. Returns 1 exactly when a length is reported.
uint32_t MP4DEC_get_watermark(Context* ctx, MP4DEC_FRAME* frame) {
    frame->watermark = ctx->wm_buffer + 6;
    const uint32_t capacity = ctx->mb_width * ctx->mb_height / 4;
    if (ctx->watermark_enable == 0) {
        frame->watermark_len = 0;
    } else if (ctx->wm_count >= 6 && ctx->wm_target != 0 && ctx->wm_target <= capacity) {
        frame->watermark_len = ctx->wm_target;
    } else {
        // An incomplete or implausible record is dropped by clearing its target; with the
        // watermark disabled the target is left alone.
        ctx->wm_target = 0;
        frame->watermark_len = 0;
    }
    return frame->watermark_len != 0 ? 1 : 0;
}

}  // namespace mp4dec
