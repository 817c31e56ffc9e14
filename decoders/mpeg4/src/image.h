// Pictures: border extension, the cropping output and the post-filter.
#pragma once

#include <cstdint>

#include "context.h"

namespace mp4dec {

// Extends the borders of cur (after every I- and P-VOP); with `sides_done`
// only above and below (MP4DEC_image_output_rows did the sides).
void MP4DEC_image_setedges(Context* ctx, bool sides_done);
// Crops the picture (stride of its luma plane) into the caller's planes;
// deinterlaces the luma when `interlaced`.
void MP4DEC_image_output(const Picture& pic, uint32_t width, uint32_t height, uint32_t stride,
                         const DEC_YUV_PICTURE& out, uint32_t interlaced);
// Copies the macroblock rows of cur from ctx->out_rows up to `rows` into
// ctx->row_out (cropped as MP4DEC_image_output does), extends their side
// borders in an I- or P-VOP, and moves out_rows and out_next on.
void MP4DEC_image_output_rows(Context* ctx, uint32_t rows);
// The deblocking post-filter (flags: MP4DEC_PP_ bits).
void MP4DEC_image_postproc(const Picture& pic, uint32_t stride, uint32_t mb_width,
                           uint32_t mb_height, uint32_t flags, int quant);

}  // namespace mp4dec
