// Border extension and the cropping output copy.
#include "image.h"

#include <algorithm>
#include <cstring>

#include "kernels.h"

namespace mp4dec {

namespace {

void ExtendPlane(uint8_t* origin, uint32_t width, uint32_t height, uint32_t stride, uint32_t edge) {
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* line = origin + y * stride;
        std::memset(line - edge, line[0], edge);
        std::memset(line + width, line[width - 1], edge);
    }
    const uint8_t* first = origin - edge;
    const uint8_t* last = origin + (height - 1) * stride - edge;
    for (uint32_t i = 1; i <= edge; ++i) {
        std::memcpy(origin - edge - i * stride, first, width + 2 * edge);
        std::memcpy(origin - edge + (height - 1 + i) * stride, last, width + 2 * edge);
    }
}

void CopyPlane(const uint8_t* src, uint32_t src_stride, uint8_t* dst, uint32_t dst_stride,
               uint32_t width, uint32_t height) {
    for (uint32_t y = 0; y < height; ++y) {
        std::memcpy(dst + y * dst_stride, src + y * src_stride, width);
    }
}

}  // namespace

void MP4DEC_image_setedges(Context* ctx) {
    const uint32_t w16 = ctx->mb_width * 16;
    const uint32_t h16 = ctx->mb_height * 16;
    ExtendPlane(ctx->cur.y, w16, h16, ctx->edged_width, kEdgeY);
    ExtendPlane(ctx->cur.u, w16 / 2, h16 / 2, ctx->edged_width / 2, kEdgeUV);
    ExtendPlane(ctx->cur.v, w16 / 2, h16 / 2, ctx->edged_width / 2, kEdgeUV);
}

void MP4DEC_image_output(const Picture& pic, uint32_t width, uint32_t height, uint32_t stride,
                         const DEC_YUV_PICTURE& out, uint32_t interlaced) {
    if (interlaced != 0) {
        Kernel(g_kernels.deinterlace)(pic.y, pic.y + stride, out.pY, static_cast<int>(width),
                                      static_cast<int>(height), static_cast<int>(2 * stride),
                                      static_cast<int>(width), 0);
    } else {
        CopyPlane(pic.y, stride, out.pY, width, width, height);
    }
    CopyPlane(pic.u, stride / 2, out.pU, width / 2, width / 2, height / 2);
    CopyPlane(pic.v, stride / 2, out.pV, width / 2, width / 2, height / 2);
}

void MP4DEC_image_output_rows(Context* ctx, uint32_t rows) {
    const uint32_t stride = ctx->edged_width;
    const uint32_t width = ctx->display_width;
    const uint32_t height = ctx->display_height;
    const DEC_YUV_PICTURE& out = *ctx->row_out;
    const uint32_t first = std::min(16 * ctx->out_rows, height);
    const uint32_t end = std::min(16 * rows, height);
    CopyPlane(ctx->cur.y + first * stride, stride, out.pY + first * width, width, width,
              end - first);
    const uint32_t cw = width / 2;
    const uint32_t cfirst = std::min(8 * ctx->out_rows, height / 2);
    const uint32_t cend = std::min(8 * rows, height / 2);
    CopyPlane(ctx->cur.u + cfirst * (stride / 2), stride / 2, out.pU + cfirst * cw, cw, cw,
              cend - cfirst);
    CopyPlane(ctx->cur.v + cfirst * (stride / 2), stride / 2, out.pV + cfirst * cw, cw, cw,
              cend - cfirst);
    ctx->out_rows = rows;
    ctx->out_next = (rows + 1) * ctx->mb_width;
}

}  // namespace mp4dec
