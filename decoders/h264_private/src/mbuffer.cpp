// The carve-up of the caller's block and the bordered reference pictures.
#include <array>
#include <cstring>
#include <utility>

#include "stages.h"

namespace xz264 {

void* H264DEC_alloc(Context* ctx, uint32_t bytes) {
    const uint64_t rounded = (static_cast<uint64_t>(bytes) + 63) & ~uint64_t{63};
    const uint64_t next = ctx->alloc_used + rounded;
    if (next >= ctx->alloc_limit) {
        return nullptr;
    }
    void* p = ctx->alloc_base == nullptr ? nullptr : ctx->alloc_base + ctx->alloc_used;
    ctx->alloc_used = static_cast<uint32_t>(next);
    // The dry run has no block: hand out a non-null marker.
    return p == nullptr ? reinterpret_cast<void*>(uintptr_t{64}) : p;
}

namespace {

template <typename T>
[[nodiscard]] bool Take(Context* ctx, T** out, uint64_t bytes) {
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
    const uint64_t luma = (w + 64) * (h + 64);
    return Take(ctx, &set->motion, 4 * mbs) && Take(ctx, &set->ref, mbs) &&
           Take(ctx, &set->older_y, luma) && Take(ctx, &set->newer_y, luma) &&
           Take(ctx, &set->older_u, luma / 4) && Take(ctx, &set->older_v, luma / 4) &&
           Take(ctx, &set->newer_u, luma / 4) && Take(ctx, &set->newer_v, luma / 4) &&
           Take(ctx, &set->past, w * h) && Take(ctx, &set->noise, (w / 4 + 2) * (h / 4 * 2 + 4));
}

}  // namespace

Result H264_init_buffers(Context* ctx) {
    const uint64_t w = static_cast<uint64_t>(ctx->width);
    const uint64_t h = static_cast<uint64_t>(ctx->height);
    const uint64_t hf = ctx->interlaced ? 2 * h : h;
    const uint64_t mbs = static_cast<uint64_t>(MbCount(ctx));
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

void H264_reflush_ref_buf(Context* ctx) {
    H264_REF_SET* s = ctx->ref;
    std::swap(s->older_y, s->newer_y);
    std::swap(s->older_u, s->newer_u);
    std::swap(s->older_v, s->newer_v);
}

namespace {

// Copies a plane of w x h into a bordered plane of stride w + 2 * b, with the
// border filled from the nearest edge sample.
void CopyBordered(uint8_t* dst, const uint8_t* src, int w, int h, int b) {
    const int stride = w + 2 * b;
    uint8_t* first = dst + static_cast<ptrdiff_t>(b) * stride;
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = src + static_cast<ptrdiff_t>(y) * w;
        uint8_t* d = first + static_cast<ptrdiff_t>(y) * stride;
        std::memset(d, s[0], static_cast<size_t>(b));
        std::memcpy(d + b, s, static_cast<size_t>(w));
        std::memset(d + b + w, s[w - 1], static_cast<size_t>(b));
    }
    for (int y = 0; y < b; ++y) {
        std::memcpy(dst + static_cast<ptrdiff_t>(y) * stride, first, static_cast<size_t>(stride));
        std::memcpy(first + static_cast<ptrdiff_t>(h + y) * stride,
                    first + static_cast<ptrdiff_t>(h - 1) * stride, static_cast<size_t>(stride));
    }
}

}  // namespace

void H264_copy2fb(Context* ctx) {
    if (ctx->eframe_mode == 0 || ctx->eframe_phase == 2) {
        H264_reflush_ref_buf(ctx);
    }
    H264_REF_SET* s = ctx->ref;
    CopyBordered(s->newer_y, ctx->out_y, ctx->width, ctx->height, kBorder);
    CopyBordered(s->newer_u, ctx->out_u, ctx->width / 2, ctx->height / 2, kBorderC);
    CopyBordered(s->newer_v, ctx->out_v, ctx->width / 2, ctx->height / 2, kBorderC);
}

}  // namespace xz264
