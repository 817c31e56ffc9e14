// The process-wide kernel slots. MP4DEC_x86_simd_switch fills every slot
// with the portable kernel; a faster kernel may take a slot as long as it
// gives identical results. The slots are atomics: every create writes the
// same values, so creations on other threads never race with decoding.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "context.h"

namespace mp4dec {

// Transforms `count` consecutive blocks of 64 coefficients and stores
// (intra) or adds (inter) them at dst[i] with line step stride[i]; clears the blocks.
using IdctFn = void (*)(int16_t* blocks, uint8_t* const* dst, const int* stride, int count);
// Deblocks 8 positions of a block edge: the first sample past the edge, the
// line stride, quantiser, smoothing flag. The h form filters a horizontal
// edge (samples across it are a line apart), the v form a vertical one.
using DeblockFn = void (*)(uint8_t* at, int stride, int qp, int smooth);
// The field deinterlacer (MP4DEC_Deinterlace's arguments).
using DeinterlaceFn = void (*)(const uint8_t* top, const uint8_t* bottom, uint8_t* dst, int width,
                               int height, int field_stride, int dst_stride, int bottom_first);

// Half-sample 8x8 kernels: destination, source, stride, rounding control.
using HalfpelFn = void (*)(uint8_t* dst, const uint8_t* src, int stride, int rounding);
// Quarter-sample passes: destination, source, line count, stride, rounding.
using QpelPassFn = void (*)(uint8_t* dst, const uint8_t* src, int count, int stride, int rounding);
// H 16, H average 16, H average-up 16, V 16, V average 16, V average-up 16,
// then the same six for width 8.
using QpelTable = std::array<QpelPassFn, 12>;

extern std::atomic<IdctFn> MP4DEC_idct_intra;
extern std::atomic<IdctFn> MP4DEC_idct_inter;
extern std::atomic<DequantIntraFn> MP4DEC_dequant_h263_intra_MB;
extern std::atomic<DequantIntraFn> MP4DEC_dequant_mpeg_intra_MB;
extern std::atomic<DeblockFn> MP4DEC_deblock8x8_h;
extern std::atomic<DeblockFn> MP4DEC_deblock8x8_v;
extern std::atomic<DeinterlaceFn> MP4DEC_deinterlace;

// Copy, horizontal, vertical, both (index: dx odd + 2 * dy odd), plain and averaged.
extern std::atomic<HalfpelFn> MP4DEC_halfpel[4];
extern std::atomic<HalfpelFn> MP4DEC_halfpel_add[4];
extern std::atomic<const QpelTable*> MP4DEC_QP_Funcs;
extern std::atomic<const QpelTable*> MP4DEC_QP_Add_Funcs;

void MP4DEC_x86_simd_switch();

// The portable kernels.
void MP4DEC_idct_int32(int16_t* block);
void MP4DEC_idct_intra_c(int16_t* blocks, uint8_t* const* dst, const int* stride, int count);
void MP4DEC_idct_inter_c(int16_t* blocks, uint8_t* const* dst, const int* stride, int count);
void MP4DEC_dequant_h263_intra_MB_c(int16_t* blocks, int q, const int* dc_scalers,
                                    const int16_t* matrices);
void MP4DEC_dequant_mpeg_intra_MB_c(int16_t* blocks, int q, const int* dc_scalers,
                                    const int16_t* matrices);
void MP4DEC_transfer8x8_copy_c(uint8_t* dst, const uint8_t* src, int stride, int rounding);
void MP4DEC_interpolate8x8_halfpel_h_c(uint8_t* dst, const uint8_t* src, int stride, int rounding);
void MP4DEC_interpolate8x8_halfpel_v_c(uint8_t* dst, const uint8_t* src, int stride, int rounding);
void MP4DEC_interpolate8x8_halfpel_hv_c(uint8_t* dst, const uint8_t* src, int stride, int rounding);
void MP4DEC_interpolate8x8_halfpel_add_c(uint8_t* dst, const uint8_t* src, int stride,
                                         int rounding);
void MP4DEC_interpolate8x8_halfpel_h_add_c(uint8_t* dst, const uint8_t* src, int stride,
                                           int rounding);
void MP4DEC_interpolate8x8_halfpel_v_add_c(uint8_t* dst, const uint8_t* src, int stride,
                                           int rounding);
void MP4DEC_interpolate8x8_halfpel_hv_add_c(uint8_t* dst, const uint8_t* src, int stride,
                                            int rounding);
void MP4DEC_deblock8x8_h_c(uint8_t* at, int stride, int qp, int smooth);
void MP4DEC_deblock8x8_v_c(uint8_t* at, int stride, int qp, int smooth);
void MP4DEC_YUVDeinterlace_c(const uint8_t* top, const uint8_t* bottom, uint8_t* dst, int width,
                             int height, int field_stride, int dst_stride, int bottom_first);

}  // namespace mp4dec
