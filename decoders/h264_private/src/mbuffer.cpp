// The carve-up of the caller's block and the bordered reference pictures.
#include <array>
#include <cstring>
#include <utility>

#include "kernels.h"
#include "stages.h"

namespace xz264 {

// Carves all decoder buffers out of one block by advancing an offset in 64-byte steps, and keeps
// the reference pictures with their replicated borders. H264_init_buffers makes its requests in a
// fixed order; without a base address the same run merely adds up alloc_used. After a picture,
// H264_copy2fb may swap the older and newer planes, then copies the output into the newer ones.
// Side borders must be complete before the rows above and below are repeated, because those copies
// span the full bordered width.
void* H264DEC_alloc(Context* ctx, uint32_t bytes) {
    // Rounds up in 64 bits, so a size near the 32-bit limit cannot wrap: 100 becomes 128.
    const uint64_t rounded = (static_cast<uint64_t>(bytes) + 63) & ~uint64_t{63};
    const uint64_t next = ctx->alloc_used + rounded;
    // A request that would end exactly at the limit is refused too, and a refusal leaves
    // alloc_used as it was.
    if (next >= ctx->alloc_limit) {
        return nullptr;
    }
    void* p = ctx->alloc_base == nullptr ? nullptr : ctx->alloc_base + ctx->alloc_used;
    ctx->alloc_used = static_cast<uint32_t>(next);
    // The dry run has no block: hand out a non-null marker.
    return p == nullptr ? reinterpret_cast<void*>(uintptr_t{64}) : p;
}

namespace {

// Sizes are in bytes, not elements of T, so callers multiply by the element size themselves.
template <typename T>
[[nodiscard]] bool Take(Context* ctx, T** out, uint64_t bytes) {
    // Checked before the cast below, which would otherwise cut the size to its low 32 bits and
    // yield too small a buffer.
    if (bytes > 0xFFFFFFFFu) {
        return false;
    }
    void* p = H264DEC_alloc(ctx, static_cast<uint32_t>(bytes));
    *out = static_cast<T*>(p);
    return p != nullptr;
}

[[nodiscard]] bool AllocRefData(Context* ctx, H264_REF_SET* set) {
    const uint64_t w = static_cast<uint64_t>(ctx->width);
    const uint64_t h = static_cast<uint64_t>(ctx->height);
    const uint64_t mbs = static_cast<uint64_t>(MbCount(ctx));
    // The extra 64 samples each way hold the borders on both sides. For 176x144 this is 240 * 208
    // = 49920 bytes, and a quarter of that for each chroma plane.
    const uint64_t luma = (w + 64) * (h + 64);
    return Take(ctx, &set->motion, 4 * mbs) && Take(ctx, &set->ref, mbs) &&
           Take(ctx, &set->older_y, luma) && Take(ctx, &set->newer_y, luma) &&
           Take(ctx, &set->older_u, luma / 4) && Take(ctx, &set->older_v, luma / 4) &&
           Take(ctx, &set->newer_u, luma / 4) && Take(ctx, &set->newer_v, luma / 4) &&
           Take(ctx, &set->past, w * h) && Take(ctx, &set->noise, (w / 4 + 2) * (h / 4 * 2 + 4));
}

}  // namespace

// Nothing may be written through the new pointers here, because in the dry run they are just
// markers.
Result H264_init_buffers(Context* ctx) {
    const uint64_t w = static_cast<uint64_t>(ctx->width);
    const uint64_t h = static_cast<uint64_t>(ctx->height);
    // For interlaced streams height counts one field, so the full frame has twice as many rows.
    const uint64_t hf = ctx->interlaced ? 2 * h : h;
    const uint64_t mbs = static_cast<uint64_t>(MbCount(ctx));
    // 24 bytes per macroblock column and one extra entry in front: width 176 gives 12 * 24 = 288.
    const uint64_t row = (w / 16 + 1) * 24;
    int8_t* rows[2] = {};
    if (!Take(ctx, &rows[0], row) || !Take(ctx, &rows[1], row)) {
        return 0;
    }
    // The 24 bytes in front of each row are the left neighbour of column 0.
    ctx->nz_above = rows[0] + 24;
    ctx->nz_cur = rows[1] + 24;
    if (!Take(ctx, &ctx->mb_info, 4 * mbs) || !Take(ctx, &ctx->intra_modes, 16 * mbs) ||
        !Take(ctx, &ctx->ref_fwd, mbs) || !Take(ctx, &ctx->ref_bwd, mbs) ||
        !Take(ctx, &ctx->mv_direct_fwd, 4 * mbs) || !Take(ctx, &ctx->mv_direct_bwd, 4 * mbs) ||
        !Take(ctx, &ctx->mv_fwd, 4 * mbs) || !Take(ctx, &ctx->mv_bwd, 4 * mbs)) {
        return 0;
    }
    for (int t = 0; t < 15; ++t) {
        uint8_t* table = nullptr;
        if (!Take(ctx, &table, 2u << totalzeros_maxlen[t])) {
            return 0;
        }
        // Just the first table's address is kept. The others follow it in order, each start moved
        // on by the previous size rounded up to 64.
        if (t == 0) {
            ctx->total_zeros = table;
        }
    }
    if (!Take(ctx, &ctx->vlc_buf, kVlcBufferBytes)) {
        return 0;
    }
    if (!AllocRefData(ctx, &ctx->refs[0])) {
        return 0;
    }
    if (ctx->interlaced && !AllocRefData(ctx, &ctx->refs[1])) {
        return 0;
    }
    if (!Take(ctx, &ctx->watermark_buf, 4 * (w * hf / 256))) {
        return 0;
    }
    // A separate full-frame picture is needed only when the coded size differs from the displayed
    // one.
    if (w != static_cast<uint64_t>(ctx->display_width) ||
        hf != static_cast<uint64_t>(ctx->display_height)) {
        uint8_t* u = nullptr;
        uint8_t* v = nullptr;
        if (!Take(ctx, &ctx->internal_y, w * hf) || !Take(ctx, &u, w * hf / 4) ||
            !Take(ctx, &v, w * hf / 4)) {
            return 0;
        }
        ctx->internal_u = u;
        ctx->internal_v = v;
    }
    ctx->ref = &ctx->refs[0];
    return 1;
}

// Exchanges pointers without copying samples: the last picture becomes the older one, and the
// former older planes are free to be overwritten.
void H264_reflush_ref_buf(Context* ctx) {
    H264_REF_SET* s = ctx->ref;
    std::swap(s->older_y, s->newer_y);
    std::swap(s->older_u, s->newer_u);
    std::swap(s->older_v, s->newer_v);
}

// first and end are luma rows, end exclusive. Both should be even, since chroma uses half of each.
// The destination starts at the left border, not at the first picture sample.
void H264_border_rows(const Context* ctx, uint8_t* const planes[3], int first, int end) {
    const auto copy = Kernel(g_kernels.copy_rows_bordered);
    const int w = ctx->width;
    const int out = OutStride(ctx);
    const int stride = RefStride(ctx);
    copy(planes[0] + static_cast<ptrdiff_t>(kBorder + first) * stride, stride,
         ctx->out_y + static_cast<ptrdiff_t>(first) * out, out, w, kBorder, end - first);
    const int wc = w / 2;
    const int cstride = RefStrideC(ctx);
    const ptrdiff_t at = static_cast<ptrdiff_t>(kBorderC + first / 2) * cstride;
    const ptrdiff_t from = static_cast<ptrdiff_t>(first / 2) * (out / 2);
    copy(planes[1] + at, cstride, ctx->out_u + from, out / 2, wc, kBorderC, (end - first) / 2);
    copy(planes[2] + at, cstride, ctx->out_v + from, out / 2, wc, kBorderC, (end - first) / 2);
}

namespace {

// The `b` samples left and right of `rows` rows of `w` samples at `row`
// repeat each row's first and last samples.
void BorderSides(uint8_t* row, int stride, int w, int b, int rows) {
    for (int y = 0; y < rows; ++y) {
        uint8_t* r = row + static_cast<ptrdiff_t>(y) * stride;
        std::memset(r - b, r[0], static_cast<size_t>(b));
        std::memset(r + w, r[w - 1], static_cast<size_t>(b));
    }
}

}  // namespace

// Works in place on rows whose picture samples are already in the planes, hence the added border
// width in the start address.
void H264_border_sides(const Context* ctx, uint8_t* const planes[3], int first, int end) {
    const int stride = RefStride(ctx);
    BorderSides(planes[0] + static_cast<ptrdiff_t>(kBorder + first) * stride + kBorder, stride,
                ctx->width, kBorder, end - first);
    const int cstride = RefStrideC(ctx);
    const ptrdiff_t at = static_cast<ptrdiff_t>(kBorderC + first / 2) * cstride + kBorderC;
    for (int c = 1; c < 3; ++c) {
        BorderSides(planes[c] + at, cstride, ctx->width / 2, kBorderC, (end - first) / 2);
    }
}

namespace {

// The `b` rows above and below a bordered plane of h rows of stride
// `stride` repeat its first and last rows.
void BorderAboveBelow(uint8_t* dst, int stride, int h, int b) {
    const auto copy = Kernel(g_kernels.copy_rows);
    uint8_t* first = dst + static_cast<ptrdiff_t>(b) * stride;
    // A source stride of 0 reads the same row b times. The width is the whole stride, so the
    // corners are filled from the side borders.
    copy(dst, stride, first, 0, stride, b);
    copy(first + static_cast<ptrdiff_t>(h) * stride, stride,
         first + static_cast<ptrdiff_t>(h - 1) * stride, 0, stride, b);
}

}  // namespace

void H264_border_edges(const Context* ctx, uint8_t* const planes[3]) {
    BorderAboveBelow(planes[0], RefStride(ctx), ctx->height, kBorder);
    BorderAboveBelow(planes[1], RefStrideC(ctx), ctx->height / 2, kBorderC);
    BorderAboveBelow(planes[2], RefStrideC(ctx), ctx->height / 2, kBorderC);
}

void H264_copy2fb(Context* ctx) {
    // While E-frame mode is on and the phase is not 2, the swap is left out: the newer planes are
    // overwritten and the older ones kept.
    if (ctx->eframe_mode == 0 || ctx->eframe_phase == 2) {
        H264_reflush_ref_buf(ctx);
    }
    H264_REF_SET* s = ctx->ref;
    uint8_t* const planes[3] = {s->newer_y, s->newer_u, s->newer_v};
    H264_border_rows(ctx, planes, 0, ctx->height);
    H264_border_edges(ctx, planes);
}

}  // namespace xz264
