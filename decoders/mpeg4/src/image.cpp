// Border extension and the cropping output copy.
#include "image.h"

#include <algorithm>
#include <cstring>

#include "kernels.h"

namespace mp4dec {

namespace {

// The `edge` samples left and right of lines [first, end) repeat the line's
// first and last samples.
void ExtendSides(uint8_t* origin, uint32_t width, uint32_t first, uint32_t end, uint32_t stride,
                 uint32_t edge) {
    // An empty range (first == end) writes nothing. The buffer needs `edge` writable samples on
    // both sides of each line.
    for (uint32_t y = first; y < end; ++y) {
        uint8_t* line = origin + y * stride;
        std::memset(line - edge, line[0], edge);
        std::memset(line + width, line[width - 1], edge);
    }
}

// The `edge` lines above and below repeat the first and last lines, their
// side edges included.
void ExtendTopBottom(uint8_t* origin, uint32_t width, uint32_t height, uint32_t stride,
                     uint32_t edge) {
    // Both pointers start in the left border, so each copy of width + 2 * edge samples fills the
    // corners too. ExtendSides must have run on these two lines before.
    const uint8_t* first = origin - edge;
    const uint8_t* last = origin + (height - 1) * stride - edge;
    for (uint32_t i = 1; i <= edge; ++i) {
        std::memcpy(origin - edge - i * stride, first, width + 2 * edge);
        std::memcpy(origin - edge + (height - 1 + i) * stride, last, width + 2 * edge);
    }
}

// Takes the source first, while the kernel takes the destination first.
void CopyPlane(const uint8_t* src, uint32_t src_stride, uint8_t* dst, uint32_t dst_stride,
               uint32_t width, uint32_t height) {
    Kernel(g_kernels.copy_rows)(dst, dst_stride, src, src_stride, static_cast<int>(width),
                                static_cast<int>(height));
}

}  // namespace

// The borders start at the macroblock-aligned size, not at the display size: a width of 11
// macroblocks is extended from sample 176 whatever the crop. Chroma uses half of each dimension
// and half the stride.
void MP4DEC_image_setedges(Context* ctx, bool sides_done) {
    const uint32_t w16 = ctx->mb_width * 16;
    const uint32_t h16 = ctx->mb_height * 16;
    const uint32_t stride = ctx->edged_width;
    if (!sides_done) {
        ExtendSides(ctx->cur.y, w16, 0, h16, stride, kEdgeY);
        ExtendSides(ctx->cur.u, w16 / 2, 0, h16 / 2, stride / 2, kEdgeUV);
        ExtendSides(ctx->cur.v, w16 / 2, 0, h16 / 2, stride / 2, kEdgeUV);
    }
    ExtendTopBottom(ctx->cur.y, w16, h16, stride, kEdgeY);
    ExtendTopBottom(ctx->cur.u, w16 / 2, h16 / 2, stride / 2, kEdgeUV);
    ExtendTopBottom(ctx->cur.v, w16 / 2, h16 / 2, stride / 2, kEdgeUV);
}

void MP4DEC_image_output(const Picture& pic, uint32_t width, uint32_t height, uint32_t stride,
                         const DEC_YUV_PICTURE& out, uint32_t interlaced) {
    if (interlaced != 0) {
        // The two fields are interleaved lines of one plane: the second starts one line down, and
        // both advance by 2 * stride. The last argument 0 keeps the even lines and filters the odd
        // ones.
        Kernel(g_kernels.deinterlace)(pic.y, pic.y + stride, out.pY, static_cast<int>(width),
                                      static_cast<int>(height), static_cast<int>(2 * stride),
                                      static_cast<int>(width), 0);
    } else {
        CopyPlane(pic.y, stride, out.pY, width, width, height);
    }
    // Chroma is copied unfiltered even for interlaced pictures. The output planes have no padding:
    // their strides are width and width / 2.
    CopyPlane(pic.u, stride / 2, out.pU, width / 2, width / 2, height / 2);
    CopyPlane(pic.v, stride / 2, out.pV, width / 2, width / 2, height / 2);
}

// `rows` must not be below out_rows, or the unsigned line counts would wrap;
// MP4DEC_macroblock_start calls only once a further row is complete.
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
    if (ctx->coding_type != kVopB) {
        // A reference's side edges while its rows are in the cache.
        const uint32_t w16 = 16 * ctx->mb_width;
        // Uses the uncropped rows and width, as prediction may read macroblock samples the display
        // crops away. MP4DEC_image_setedges can then skip the sides.
        ExtendSides(ctx->cur.y, w16, 16 * ctx->out_rows, 16 * rows, stride, kEdgeY);
        ExtendSides(ctx->cur.u, w16 / 2, 8 * ctx->out_rows, 8 * rows, stride / 2, kEdgeUV);
        ExtendSides(ctx->cur.v, w16 / 2, 8 * ctx->out_rows, 8 * rows, stride / 2, kEdgeUV);
    }
    ctx->out_rows = rows;
    ctx->out_next = (rows + 1) * ctx->mb_width;
}

}  // namespace mp4dec
