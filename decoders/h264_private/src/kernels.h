// The process-wide kernel slots through which the macroblock code calls its
// inner kernels. Every creation writes the portable kernels into them again;
// a faster kernel may take a slot only when it gives identical results. The
// slots are atomics so that a creation beside another decoder's work is no
// data race.
#pragma once

#include <atomic>
#include <cstdint>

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

// Writes the portable kernels into every slot.
void H264_init_kernels();

}  // namespace xz264

extern std::atomic<xz264::IdctFn> H264_luma_idct;
extern std::atomic<xz264::IdctFn> H264_luma_idct_inter8x8;
extern std::atomic<xz264::IdctFn> H264_luma_idct8x8;
extern std::atomic<xz264::IdctFn> H264_chroma_idct;
extern std::atomic<xz264::LumaPredFn> H264_luma_prediction_2tap;
extern std::atomic<xz264::LumaPredFn> H264_luma_prediction_6tap;
extern std::atomic<xz264::LumaPredFn> H264_luma_prediction_bicubic;
extern std::atomic<xz264::ChromaPredFn> H264_chroma_prediction;
extern std::atomic<xz264::AverageFn> H264_luma_mb_average;
extern std::atomic<xz264::AverageFn> H264_chroma_mb_average;
extern std::atomic<xz264::DeblockFrameFn> H264_DeblockFrame_jm20;
extern std::atomic<xz264::DeblockMbFn> H264_DeblockMb_jm61e;
extern std::atomic<xz264::NoiseReduceFn> H264_MacroBlockNoiseReducer;
extern std::atomic<xz264::LinearFieldFn> H264_LinearField;

namespace xz264 {
template <typename Fn>
inline Fn Kernel(const std::atomic<Fn>& slot) {
    return slot.load(std::memory_order_relaxed);
}
}  // namespace xz264
