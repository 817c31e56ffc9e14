// Output steps: the synthesised bottom field and the cropped display copy.
#include <cstring>

#include "kernels.h"
#include "stages.h"

namespace xz264 {

void H264_LinearField_C(const uint8_t* src, uint8_t* dst, int width, int rows) {
    for (int i = 0; i + 1 < rows; ++i) {
        const uint8_t* a = src + static_cast<ptrdiff_t>(i) * width;
        const uint8_t* b = a + width;
        uint8_t* d = dst + static_cast<ptrdiff_t>(i) * width;
        for (int x = 0; x < width; ++x) {
            d[x] = static_cast<uint8_t>((a[x] + b[x] + 1) >> 1);
        }
    }
    if (rows > 0) {
        std::memcpy(dst + static_cast<ptrdiff_t>(rows - 1) * width,
                    src + static_cast<ptrdiff_t>(rows - 1) * width, static_cast<size_t>(width));
    }
}

void H264_GetBottom(const H264_YUV_PICTURE* pic, int width, int height) {
    const LinearFieldFn field = Kernel(g_kernels.LinearField);
    const size_t luma = static_cast<size_t>(width) * static_cast<size_t>(height);
    field(pic->pY, pic->pY + luma, width, height);
    field(pic->pU, pic->pU + luma / 4, width / 2, height / 2);
    field(pic->pV, pic->pV + luma / 4, width / 2, height / 2);
}

namespace {

// `rows` rows of `width` bytes between planes of the two strides.
void CopyRows(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int width,
              int rows) {
    for (int y = 0; y < rows; ++y) {
        std::memcpy(dst + static_cast<ptrdiff_t>(y) * dst_stride,
                    src + static_cast<ptrdiff_t>(y) * src_stride, static_cast<size_t>(width));
    }
}

}  // namespace

void H264_GetDisplayFrame(const Context* ctx, const H264_YUV_PICTURE* slot) {
    const int w = ctx->display_width;
    const int h = ctx->display_height;
    const int cw = ctx->width;
    // Each field is cropped on its own: the slot stacks the display lines of
    // the top field over those of the bottom field.
    const int fields = ctx->interlaced ? 2 : 1;
    const int rows = h / fields;
    const int crows = h / 2 / fields;
    for (int f = 0; f < fields; ++f) {
        const ptrdiff_t from = static_cast<ptrdiff_t>(f) * ctx->height;
        CopyRows(slot->pY + static_cast<ptrdiff_t>(f) * rows * w, w, ctx->internal_y + from * cw,
                 cw, w, rows);
        const ptrdiff_t cfrom = from / 2 * (cw / 2);
        const ptrdiff_t cto = static_cast<ptrdiff_t>(f) * crows * (w / 2);
        CopyRows(slot->pU + cto, w / 2, ctx->internal_u + cfrom, cw / 2, w / 2, crows);
        CopyRows(slot->pV + cto, w / 2, ctx->internal_v + cfrom, cw / 2, w / 2, crows);
    }
}

}  // namespace xz264
