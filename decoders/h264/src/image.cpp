// Output copy: the padded NV12 picture to planar Y, Cb, Cr rows with no gap,
// cropped on all four sides.
#include "image.h"

#include <cstring>

#include "kernels.h"

namespace avcdec {

void AVCDEC264_nv12toyv12_cr_c(const uint8_t* src, uint8_t* cb, uint8_t* cr, int pairs, int rows,
                               int src_stride) {
    for (int y = 0; y < rows; ++y) {
        const uint8_t* s = src + y * src_stride;
        uint8_t* u = cb + y * pairs;
        uint8_t* v = cr + y * pairs;
        for (int x = 0; x < pairs; ++x) {
            u[x] = s[2 * x];
            v[x] = s[2 * x + 1];
        }
    }
}

void AVCDEC264_copy_rows_c(const uint8_t* src, uint8_t* dst, int width, int rows, int src_stride) {
    for (int y = 0; y < rows; ++y) {
        std::memcpy(dst + y * width, src + y * src_stride, static_cast<size_t>(width));
    }
}

void AVCDEC264_get_display_frame(Context* ctx, AVC_DEC_IO* io) {
    const Sps* sps = ctx->active_sps;
    int top = 0;
    int bottom = 0;
    int left = 0;
    int right = 0;
    if (sps != nullptr && sps->frame_cropping) {
        const int unit = 2 * (2 - sps->frame_mbs_only);
        top = sps->crop_top * unit;
        bottom = sps->crop_bottom * unit;
        left = 2 * sps->crop_left;
        right = 2 * sps->crop_right;
    }
    if (left + right >= ctx->w16) {
        left = right = 0;  // the SPS check keeps columns; never cross the plane
    }
    // The copy never leaves a slot sized for the coded picture.
    if (top > ctx->h16) {
        top = ctx->h16;
    }
    if (bottom > ctx->h16 - top) {
        bottom = ctx->h16 - top;
    }
    // Cropped columns are skipped: rows of the output are w samples apart.
    const int w = ctx->w16 - left - right;
    const int h = ctx->h16 - top - bottom;
    io->nOutWidth = w;
    io->nOutHeight = h;
    io->pPicInfo[0] = ctx->field_pic;
    const int stride = ctx->stride;
    const uint8_t* luma = ctx->output_origin + top * stride + left;
    // Interleaved chroma: left / 2 pairs of two bytes.
    const uint8_t* chroma = ctx->current->chroma + (kPadYC + top / 2) * stride + kPadX + left;
    const auto split = Kernel(g_kernels.nv12toyv12_cr);
    if (!ctx->field_pic) {
        Kernel(g_kernels.copy_rows)(luma, io->pY, w, h, stride);
        split(chroma, io->pCb, io->pCr, w / 2, h / 2, stride);
        return;
    }
    // A field pair: top field lines to the upper half, bottom field lines below.
    const int half = h / 2;
    Kernel(g_kernels.copy_rows)(luma, io->pY, w, half, 2 * stride);
    Kernel(g_kernels.copy_rows)(luma + stride, io->pY + half * w, w, half, 2 * stride);
    const int quarter = h / 4;
    const int cw = w / 2;
    split(chroma, io->pCb, io->pCr, cw, quarter, 2 * stride);
    split(chroma + stride, io->pCb + quarter * cw, io->pCr + quarter * cw, cw, quarter, 2 * stride);
}

}  // namespace avcdec
