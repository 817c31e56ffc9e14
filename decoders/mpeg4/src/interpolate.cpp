// Half-sample prediction of 8x8 and 16x16 blocks, the averaging forms of
// B-VOPs, chroma vectors from luma vectors, and the one-reference
// macroblock prediction (ISO/IEC 14496-2 clause 7.6.2).
#include "interpolate.h"

#include <kernelsets/Prefetch.h>

#include <algorithm>

namespace mp4dec {

const int MP4DEC_ROUNDING_79[4] = {0, 1, 0, 0};
const int MP4DEC_ROUNDING_76[16] = {0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1};

namespace {

// One 8x8 block of samples p(source, column, row) into dst, plain or averaged.
template <bool kAdd, typename Sample>
void Store8x8(uint8_t* dst, int stride, Sample p) {
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
            const int v = p(r * stride + c);
            uint8_t* d = dst + r * stride + c;
            *d = static_cast<uint8_t>(kAdd ? (*d + v + 1) >> 1 : v);
        }
    }
}

}  // namespace

void MP4DEC_transfer8x8_copy_c(uint8_t* dst, const uint8_t* src, int stride, int) {
    Store8x8<false>(dst, stride, [&](int i) { return src[i]; });
}

void MP4DEC_interpolate8x8_halfpel_h_c(uint8_t* dst, const uint8_t* src, int stride, int r) {
    Store8x8<false>(dst, stride, [&](int i) { return (src[i] + src[i + 1] + 1 - r) >> 1; });
}

void MP4DEC_interpolate8x8_halfpel_v_c(uint8_t* dst, const uint8_t* src, int stride, int r) {
    Store8x8<false>(dst, stride, [&](int i) { return (src[i] + src[i + stride] + 1 - r) >> 1; });
}

void MP4DEC_interpolate8x8_halfpel_hv_c(uint8_t* dst, const uint8_t* src, int stride, int r) {
    Store8x8<false>(dst, stride, [&](int i) {
        return (src[i] + src[i + 1] + src[i + stride] + src[i + stride + 1] + 2 - r) >> 2;
    });
}

void MP4DEC_interpolate8x8_halfpel_add_c(uint8_t* dst, const uint8_t* src, int stride, int) {
    Store8x8<true>(dst, stride, [&](int i) { return src[i]; });
}

void MP4DEC_interpolate8x8_halfpel_h_add_c(uint8_t* dst, const uint8_t* src, int stride, int r) {
    Store8x8<true>(dst, stride, [&](int i) { return (src[i] + src[i + 1] + 1 - r) >> 1; });
}

void MP4DEC_interpolate8x8_halfpel_v_add_c(uint8_t* dst, const uint8_t* src, int stride, int r) {
    Store8x8<true>(dst, stride, [&](int i) { return (src[i] + src[i + stride] + 1 - r) >> 1; });
}

void MP4DEC_interpolate8x8_halfpel_hv_add_c(uint8_t* dst, const uint8_t* src, int stride, int r) {
    Store8x8<true>(dst, stride, [&](int i) {
        return (src[i] + src[i + 1] + src[i + stride] + src[i + stride + 1] + 2 - r) >> 2;
    });
}

namespace {

// A 16x16 block as four 8x8 blocks of the portable kernel.
template <HalfpelFn kBlock>
void Four(uint8_t* dst, const uint8_t* src, int stride, int rounding) {
    for (int k = 0; k < 4; ++k) {
        const int off = 8 * (k >> 1) * stride + 8 * (k & 1);
        kBlock(dst + off, src + off, stride, rounding);
    }
}

}  // namespace

const HalfpelFn MP4DEC_halfpel8_c[kHalfpelKinds] = {
    MP4DEC_transfer8x8_copy_c, MP4DEC_interpolate8x8_halfpel_h_c, MP4DEC_interpolate8x8_halfpel_v_c,
    MP4DEC_interpolate8x8_halfpel_hv_c};
const HalfpelFn MP4DEC_halfpel8_add_c[kHalfpelKinds] = {
    MP4DEC_interpolate8x8_halfpel_add_c, MP4DEC_interpolate8x8_halfpel_h_add_c,
    MP4DEC_interpolate8x8_halfpel_v_add_c, MP4DEC_interpolate8x8_halfpel_hv_add_c};
const HalfpelFn MP4DEC_halfpel16_c[kHalfpelKinds] = {
    Four<MP4DEC_transfer8x8_copy_c>, Four<MP4DEC_interpolate8x8_halfpel_h_c>,
    Four<MP4DEC_interpolate8x8_halfpel_v_c>, Four<MP4DEC_interpolate8x8_halfpel_hv_c>};
const HalfpelFn MP4DEC_halfpel16_add_c[kHalfpelKinds] = {
    Four<MP4DEC_interpolate8x8_halfpel_add_c>, Four<MP4DEC_interpolate8x8_halfpel_h_add_c>,
    Four<MP4DEC_interpolate8x8_halfpel_v_add_c>, Four<MP4DEC_interpolate8x8_halfpel_hv_add_c>};

void MP4DEC_interpolate8x8_switch(uint8_t* plane, const uint8_t* ref, int x, int y, int dx, int dy,
                                  int stride, int rounding) {
    MP4DEC_halfpel_block(plane, ref, x, y, dx, dy, stride, rounding, g_kernels.halfpel8);
}

void MP4DEC_interpolate16x16_switch(uint8_t* plane, const uint8_t* ref, int x, int y, int dx,
                                    int dy, int stride, int rounding) {
    MP4DEC_halfpel_block(plane, ref, x, y, dx, dy, stride, rounding, g_kernels.halfpel16);
}

void MP4DEC_interpolate8x8_add_switch(uint8_t* plane, const uint8_t* ref, int x, int y, int dx,
                                      int dy, int stride, int rounding) {
    MP4DEC_halfpel_block(plane, ref, x, y, dx, dy, stride, rounding, g_kernels.halfpel8_add);
}

void MP4DEC_interpolate16x16_add_switch(uint8_t* plane, const uint8_t* ref, int x, int y, int dx,
                                        int dy, int stride, int rounding) {
    MP4DEC_halfpel_block(plane, ref, x, y, dx, dy, stride, rounding, g_kernels.halfpel16_add);
}

void MP4DEC_prefetch_ahead(const Context* ctx, const Picture& ref, uint32_t x, uint32_t y,
                           Vector mv, bool own) {
    // The macroblock kPrefetchAhead places on, moved as this one is: the
    // reference rows it reads and (with `own`) the rows of cur it writes.
    using kernelsets::kPrefetchAhead;
    if (x + kPrefetchAhead >= ctx->mb_width) {
        return;
    }
    const int stride = static_cast<int>(ctx->edged_width);
    const int cstride = stride / 2;
    const int shift = 1 + static_cast<int>(ctx->quarter_sample);
    const int px = static_cast<int>(16 * (x + kPrefetchAhead));
    const int py = static_cast<int>(16 * y);
    // The vector's full-sample part, kept inside the border.
    const int sx = std::clamp(px + (mv.x >> shift), -16, static_cast<int>(16 * ctx->mb_width));
    const int sy = std::clamp(py + (mv.y >> shift), -16, static_cast<int>(16 * ctx->mb_height));
    // Its own rows, and those a zero vector reads (most macroblocks of a
    // still scene: the copies of not-coded ones): 16 luma samples at a
    // multiple of 16 and 8 chroma samples at a multiple of 8 (the planes'
    // rows are 16-byte aligned), each row in one line.
    const auto lines = kernelsets::PrefetchLines;
    if (mv.x == 0 && mv.y == 0) {
        lines(ref.y + py * stride + px, stride, 16);
        lines(ref.u + (py / 2) * cstride + px / 2, cstride, 8);
        lines(ref.v + (py / 2) * cstride + px / 2, cstride, 8);
    } else {
        // A row of a reference block and the sample right of it that the
        // interpolation reads (the quarter-sample filter mirrors its window
        // inside the same 17).
        const auto spans = kernelsets::PrefetchSpans;
        spans(ref.y + sy * stride + sx, stride, 16, 17);
        spans(ref.u + (sy / 2) * cstride + sx / 2, cstride, 8, 9);
        spans(ref.v + (sy / 2) * cstride + sx / 2, cstride, 8, 9);
    }
    if (own) {
        lines(ctx->cur.y + py * stride + px, stride, 16);
        lines(ctx->cur.u + (py / 2) * cstride + px / 2, cstride, 8);
        lines(ctx->cur.v + (py / 2) * cstride + px / 2, cstride, 8);
    }
}

void MP4DEC_inter_mc(Context* ctx, const MbInfo* mb, const Vector* mv, uint32_t x, uint32_t y,
                     int ref_index) {
    const Picture& ref = ref_index == 0 ? ctx->ref_new : ctx->ref_old;
    const int px = static_cast<int>(16 * x);
    const int py = static_cast<int>(16 * y);
    const bool qs = ctx->quarter_sample != 0;
    MP4DEC_prefetch_ahead(ctx, ref, x, y, mv[0], true);
    Vector c;
    if (mb->mode == kModeInter4V && ctx->coding_type != kVopB) {
        for (int k = 0; k < 4; ++k) {
            MP4DEC_predict_block(ctx, ctx->cur.y, ref.y, px + 8 * (k & 1), py + 8 * (k >> 1), mv[k],
                                 false, false);
        }
        c = MP4DEC_chroma_vector_four(mv, qs);
    } else {
        MP4DEC_predict_block(ctx, ctx->cur.y, ref.y, px, py, mv[0], true, false);
        c = MP4DEC_chroma_vector(mv[0], qs);
    }
    MP4DEC_predict_chroma(ctx, ref, static_cast<int>(x), static_cast<int>(y), c, false);
}

}  // namespace mp4dec
