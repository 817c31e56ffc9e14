// Output steps: the synthesised bottom field and the cropped display copy.
#include <cstring>

#include "kernels.h"
#include "stages.h"

namespace xz264 {

// Finishes decoded pictures for output, building a missing bottom field by averaging neighbouring
// lines of the top one and copying the display area out of larger coded planes. Field planes are
// stacked, top over bottom, so synthesis has to run before an interlaced picture is cropped.
// Progressive pictures can be copied in bands of rows while decoding goes on.
void H264_LinearField_C(const uint8_t* src, uint8_t* dst, int width, int rows) {
    for (int i = 0; i + 1 < rows; ++i) {
        const uint8_t* a = src + static_cast<ptrdiff_t>(i) * width;
        const uint8_t* b = a + width;
        uint8_t* d = dst + static_cast<ptrdiff_t>(i) * width;
        for (int x = 0; x < width; ++x) {
            d[x] = static_cast<uint8_t>((a[x] + b[x] + 1) >> 1);
        }
    }
    // The last row has no row below to average with, so it is repeated; zero rows write nothing.
    if (rows > 0) {
        std::memcpy(dst + static_cast<ptrdiff_t>(rows - 1) * width,
                    src + static_cast<ptrdiff_t>(rows - 1) * width, static_cast<size_t>(width));
    }
}

void H264_GetBottom(const H264_YUV_PICTURE* pic, int width, int height) {
    const LinearFieldFn field = Kernel(g_kernels.LinearField);
    // Height is that of one field: at 720x240 the bottom luma starts 172800 bytes in and each
    // bottom chroma plane 43200.
    const size_t luma = static_cast<size_t>(width) * static_cast<size_t>(height);
    field(pic->pY, pic->pY + luma, width, height);
    field(pic->pU, pic->pU + luma / 4, width / 2, height / 2);
    field(pic->pV, pic->pV + luma / 4, width / 2, height / 2);
}

void H264_display_rows(const Context* ctx, const H264_YUV_PICTURE* slot, int first, int end) {
    const auto copy = Kernel(g_kernels.copy_rows);
    const int w = ctx->display_width;
    const int cw = OutStride(ctx);
    copy(slot->pY + static_cast<ptrdiff_t>(first) * w, w,
         ctx->out_y + static_cast<ptrdiff_t>(first) * cw, cw, w, end - first);
    // Rows are luma rows. Halving both ends, not the difference, makes successive bands meet in
    // chroma: 1072 to 1080 gives chroma rows 536 to 539.
    const int c0 = first / 2;
    const int rows = end / 2 - c0;
    copy(slot->pU + static_cast<ptrdiff_t>(c0) * (w / 2), w / 2,
         ctx->out_u + static_cast<ptrdiff_t>(c0) * (cw / 2), cw / 2, w / 2, rows);
    copy(slot->pV + static_cast<ptrdiff_t>(c0) * (w / 2), w / 2,
         ctx->out_v + static_cast<ptrdiff_t>(c0) * (cw / 2), cw / 2, w / 2, rows);
}

void H264_GetDisplayFrame(const Context* ctx, const H264_YUV_PICTURE* slot) {
    if (!ctx->interlaced) {
        H264_display_rows(ctx, slot, 0, ctx->display_height);
        return;
    }
    // Each field is cropped on its own: the slot stacks the display lines of
    // the top field over those of the bottom field.
    const auto copy = Kernel(g_kernels.copy_rows);
    const int w = ctx->display_width;
    const int cw = ctx->width;
    const int rows = ctx->display_height / 2;
    const int crows = rows / 2;
    for (int f = 0; f < 2; ++f) {
        // Source fields lie a coded field height apart, destination fields a display one: with 544
        // and 540 lines, the bottom field moves from row 544 to row 540. The internal planes are
        // read directly because out_y points at the field decoded last.
        const ptrdiff_t from = static_cast<ptrdiff_t>(f) * ctx->height;
        copy(slot->pY + static_cast<ptrdiff_t>(f) * rows * w, w, ctx->internal_y + from * cw, cw, w,
             rows);
        const ptrdiff_t cfrom = from / 2 * (cw / 2);
        const ptrdiff_t cto = static_cast<ptrdiff_t>(f) * crows * (w / 2);
        copy(slot->pU + cto, w / 2, ctx->internal_u + cfrom, cw / 2, w / 2, crows);
        copy(slot->pV + cto, w / 2, ctx->internal_v + cfrom, cw / 2, w / 2, crows);
    }
}

}  // namespace xz264
