// The process-wide table of the decoder's inner kernels, through which the
// macroblock code calls them. Every creation stores in it the kernels of
// the set chosen once per process by the CPU's features: the portable set,
// or a faster one whose results are identical. The slots are atomics so that
// a creation beside another decoder's work is no data race.
#pragma once

#include <atomic>
#include <cstdint>

#include <kernelsets/KernelSets.h>
#include <kernelsets/RowCopy.h>

#include "context.h"

namespace xz264 {

// Inverse transform with dequantisation, added to the picture: destination,
// unused, coefficients (cleared after use), factor row, picture stride.
using IdctFn = void (*)(uint8_t* dst, void* unused, int16_t* coeffs, const int16_t* dequant,
                        int stride);
// Luma interpolation of a 16x16 block: destination, the block's top-left
// sample in the bordered reference, motion vector, reference stride,
// destination stride.
using LumaPredFn = void (*)(uint8_t* dst, const uint8_t* ref, const Mv* mv, int ref_stride,
                            int dst_stride);
// Chroma interpolation of an 8x8 block: chroma column and row, chroma width,
// destination stride, destination, motion vector, bordered reference plane.
using ChromaPredFn = void (*)(int x, int y, int width, int dst_stride, uint8_t* dst, const Mv* mv,
                              const uint8_t* ref);
// Rounded average of two blocks of stride 16 (luma) or 8 (chroma).
using AverageFn = void (*)(uint8_t* dst, const uint8_t* a, const uint8_t* b, int dst_stride);
// Deblocks a whole picture or field.
using DeblockFrameFn = void (*)(Context* ctx);
// Filters one macroblock: luma, Cb and Cr positions, 32 strengths, luma
// stride, luma alpha, beta and tC0 row, chroma alpha, beta and tC0 row.
using DeblockMbFn = void (*)(uint8_t* y, uint8_t* u, uint8_t* v, const uint8_t* bs, int stride,
                             int alpha, int beta, const uint8_t* clip, int alpha_c, int beta_c,
                             const uint8_t* clip_c);
// Temporal noise reduction of one macroblock: current and past luma, stride,
// the macroblock's noise state, its row stride, thresholds T0, T1, T2.
using NoiseReduceFn = void (*)(uint8_t* cur, const uint8_t* past, int stride, int16_t* noise,
                               int noise_stride, const uint16_t* thresholds);
// Line-average synthesis of a field: source rows, destination rows, width, rows.
using LinearFieldFn = void (*)(const uint8_t* src, uint8_t* dst, int width, int rows);

struct KernelTable {
    std::atomic<IdctFn> luma_idct;
    std::atomic<IdctFn> luma_idct_inter8x8;
    std::atomic<IdctFn> luma_idct8x8;
    std::atomic<IdctFn> chroma_idct;
    std::atomic<LumaPredFn> luma_prediction_2tap;
    std::atomic<LumaPredFn> luma_prediction_6tap;
    std::atomic<LumaPredFn> luma_prediction_bicubic;
    std::atomic<ChromaPredFn> chroma_prediction;
    std::atomic<AverageFn> luma_mb_average;
    std::atomic<AverageFn> chroma_mb_average;
    std::atomic<DeblockFrameFn> DeblockFrame_jm20;
    std::atomic<DeblockMbFn> DeblockMb_jm61e;
    std::atomic<NoiseReduceFn> MacroBlockNoiseReducer;
    std::atomic<LinearFieldFn> LinearField;
    // Finished rows into the caller's slot (a cropped picture) and into a
    // bordered reference picture.
    std::atomic<kernelsets::CopyRowsFn> copy_rows;
    std::atomic<kernelsets::CopyRowsBorderedFn> copy_rows_bordered;
};

extern KernelTable g_kernels;

using kernelsets::Kernel;

// A set of kernels filling every slot: the portable set, or a faster one
// whose results are identical.
using KernelSet = kernelsets::KernelSet<KernelTable>;

// Every set this build carries, the portable one first and the preferred one
// last; `count` receives their number.
const KernelSet* H264_kernel_sets(int* count);

// The set that creation installs: the last usable one, or the portable one
// when `force_portable` (the XZ264_PORTABLE_KERNELS environment variable) is
// set to anything but "" or "0". Returns its index.
int H264_choose_kernel_set(const char* force_portable);

// Stores the kernels of the set chosen once per process in every slot.
void H264_init_kernels();

// Where a chroma block's prediction reads: the sample at its top-left in the
// bordered plane moved by the whole part of the vector (eighth samples),
// the plane's stride, and the vector's fractions.
struct ChromaSource {
    const uint8_t* p;
    int stride;
    int fx, fy;
};
inline ChromaSource ChromaSourceOf(int x, int y, int width, const Mv* mv, const uint8_t* ref) {
    const int stride = width + 2 * kBorderC;
    return {ref + (y + kBorderC + (mv->y >> 3)) * stride + x + kBorderC + (mv->x >> 3), stride,
            mv->x & 7, mv->y & 7};
}

// The portable kernels.
void H264_luma_idct_C(uint8_t* dst, void* unused, int16_t* coeffs, const int16_t* dequant,
                      int stride);
void H264_luma_idct_inter8x8_C(uint8_t* dst, void* unused, int16_t* coeffs, const int16_t* dequant,
                               int stride);
void H264_luma_idct8x8_C(uint8_t* dst, void* unused, int16_t* coeffs, const int16_t* dequant,
                         int stride);
void H264_chroma_idct_C(uint8_t* dst, void* unused, int16_t* coeffs, const int16_t* dequant,
                        int stride);
void H264_LumaIntegerPredicition_C(const uint8_t* src, int src_stride, uint8_t* dst,
                                   int dst_stride);
void H264_luma_prediction_2tap_C(uint8_t* dst, const uint8_t* ref, const Mv* mv, int ref_stride,
                                 int dst_stride);
void H264_luma_prediction_6tap_C(uint8_t* dst, const uint8_t* ref, const Mv* mv, int ref_stride,
                                 int dst_stride);
void H264_luma_prediction_bicubic_C(uint8_t* dst, const uint8_t* ref, const Mv* mv, int ref_stride,
                                    int dst_stride);
void H264_chroma_prediction_C(int x, int y, int width, int dst_stride, uint8_t* dst, const Mv* mv,
                              const uint8_t* ref);
void H264_luma_mb_average_C(uint8_t* dst, const uint8_t* a, const uint8_t* b, int dst_stride);
void H264_chroma_mb_average_C(uint8_t* dst, const uint8_t* a, const uint8_t* b, int dst_stride);
void H264_DeblockFrame_jm20_C(Context* ctx);
void H264_DeblockMb_jm61e_C(uint8_t* y, uint8_t* u, uint8_t* v, const uint8_t* bs, int stride,
                            int alpha, int beta, const uint8_t* clip, int alpha_c, int beta_c,
                            const uint8_t* clip_c);
void H264_MacroBlockNoiseReducer_C(uint8_t* cur, const uint8_t* past, int stride, int16_t* noise,
                                   int noise_stride, const uint16_t* thresholds);
void H264_LinearField_C(const uint8_t* src, uint8_t* dst, int width, int rows);

// The older loop filter's thresholds of one plane, and its walk over a
// picture: boundary strengths per macroblock and `filter` on each; the
// portable and the vector H264_DeblockFrame_jm20 differ in the filter.
struct OldThresholds {
    int alpha, beta, quant;
    const uint8_t* clip;  // tC0 by strength 0 to 4
};
using OldMbFilterFn = void (*)(uint8_t* y, uint8_t* u, uint8_t* v, const uint8_t* bs, int stride,
                               const OldThresholds& luma, const OldThresholds& chroma);
void H264_DeblockFrame_jm20_walk(Context* ctx, OldMbFilterFn filter);

#if defined(__x86_64__)
// The vector sets (simd/): each stores its kernels over the slots they serve.
void H264_fill_sse2(KernelTable* table);
void H264_fill_avx2(KernelTable* table);
#endif

}  // namespace xz264
