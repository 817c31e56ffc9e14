// The process-wide table of computing kernels. Every decoder creation stores
// the kernels of the set chosen once per process (MP4DEC_x86_simd_switch): the
// portable set, or a faster one whose results are identical. The slots are
// atomics so that creations on several threads never race with decoding.
#pragma once

#include <atomic>
#include <cstdint>

#include <kernelsets/KernelSets.h>
#include <kernelsets/RowCopy.h>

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
// Half-sample blocks: destination, source, stride, rounding control.
using HalfpelFn = void (*)(uint8_t* dst, const uint8_t* src, int stride, int rounding);
// Quarter-sample passes: destination, source, line count, stride, rounding.
using QpelPassFn = void (*)(uint8_t* dst, const uint8_t* src, int count, int stride, int rounding);

// Half-sample kinds (index: dx odd + 2 * dy odd).
constexpr int kHalfpelKinds = 4;
// Quarter-sample passes: H 16, H average 16, H average-up 16, V 16,
// V average 16, V average-up 16, then the same six for width 8.
constexpr int kQpelPasses = 12;

struct KernelTable {
    std::atomic<IdctFn> idct_intra;
    std::atomic<IdctFn> idct_inter;
    std::atomic<DequantIntraFn> dequant_h263_intra;
    std::atomic<DequantIntraFn> dequant_mpeg_intra;
    std::atomic<DeblockFn> deblock8x8_h;
    std::atomic<DeblockFn> deblock8x8_v;
    std::atomic<DeinterlaceFn> deinterlace;
    // Copy, horizontal, vertical, both: 8x8 and 16x16, plain and averaged
    // into the destination.
    std::atomic<HalfpelFn> halfpel8[kHalfpelKinds];
    std::atomic<HalfpelFn> halfpel8_add[kHalfpelKinds];
    std::atomic<HalfpelFn> halfpel16[kHalfpelKinds];
    std::atomic<HalfpelFn> halfpel16_add[kHalfpelKinds];
    std::atomic<QpelPassFn> qpel[kQpelPasses];
    std::atomic<QpelPassFn> qpel_add[kQpelPasses];
    // The copy of finished rows into the caller's planes.
    std::atomic<kernelsets::CopyRowsFn> copy_rows;
};

extern KernelTable g_kernels;

using kernelsets::Kernel;

// A set of kernels filling every slot: the portable set, or a faster one
// whose results are identical.
using KernelSet = kernelsets::KernelSet<KernelTable>;

// Every set this build carries, the portable one first and the preferred one
// last; `count` receives their number.
const KernelSet* MP4DEC_kernel_sets(int* count);

// The set that creation installs: the last usable one, or the portable one
// when `force_portable` (the MP4DEC_PORTABLE_KERNELS environment variable)
// is set to anything but "" or "0". Returns its index.
int MP4DEC_choose_kernel_set(const char* force_portable);

// Stores the kernels of the set chosen once per process in every slot.
void MP4DEC_x86_simd_switch();

#if defined(__x86_64__)
// Built only on x86-64, each file for its own instructions (CMakeLists.txt),
// each storing its kernels over the slots they serve.
void MP4DEC_fill_idct_sse2(KernelTable* table);
void MP4DEC_fill_dequant_sse2(KernelTable* table);
void MP4DEC_fill_halfpel_sse2(KernelTable* table);
void MP4DEC_fill_qpel_sse2(KernelTable* table);
void MP4DEC_fill_deinterlace_sse2(KernelTable* table);
void MP4DEC_fill_idct_avx2(KernelTable* table);
void MP4DEC_fill_halfpel_avx2(KernelTable* table);
void MP4DEC_fill_qpel_avx2(KernelTable* table);
void MP4DEC_fill_deinterlace_avx2(KernelTable* table);
#endif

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
// The portable half-sample kernels by kind, 8x8 and 16x16 (four 8x8 blocks).
extern const HalfpelFn MP4DEC_halfpel8_c[kHalfpelKinds];
extern const HalfpelFn MP4DEC_halfpel8_add_c[kHalfpelKinds];
extern const HalfpelFn MP4DEC_halfpel16_c[kHalfpelKinds];
extern const HalfpelFn MP4DEC_halfpel16_add_c[kHalfpelKinds];
// The portable quarter-sample passes (slot order above).
extern const QpelPassFn MP4DEC_QP_Funcs_C[kQpelPasses];
extern const QpelPassFn MP4DEC_QP_Add_Funcs_C[kQpelPasses];
void MP4DEC_deblock8x8_h_c(uint8_t* at, int stride, int qp, int smooth);
void MP4DEC_deblock8x8_v_c(uint8_t* at, int stride, int qp, int smooth);
void MP4DEC_YUVDeinterlace_c(const uint8_t* top, const uint8_t* bottom, uint8_t* dst, int width,
                             int height, int field_stride, int dst_stride, int bottom_first);

}  // namespace mp4dec
