// The process-wide table of computing kernels. Every decoder creation stores
// the portable kernels here (AVCDEC264_init_simd_funcs); a faster kernel may
// replace one operation as long as it gives identical results. The slots are
// atomics so that creations on several threads never race with decoding.
#pragma once

#include <atomic>
#include <cstdint>

#include <kernelsets/KernelSets.h>

#include "context.h"

namespace avcdec {

// Flat 4x4 residual: destination, 16 coefficients, factor row (8), row step.
using Dequant4x4Fn = void (*)(uint8_t* dst, int16_t* coeffs, const int16_t* factors, int stride);
// Scaled 4x4 residual: destination, 16 coefficients, row step, LevelScale (16), QP.
using ScalDequant4x4Fn = void (*)(uint8_t* dst, int16_t* coeffs, int stride,
                                  const int32_t* level_scale, int qp);
// The 8x8 residual uses the same two forms: flat with the 64 factors of the
// QP (AVCDEC264_DEQUANT8x8_SHIFT_TBL), scaled with LevelScale8x8 (64).
// Flat chroma residual with DC: interleaved destination, the 8 chroma blocks,
// Cb and Cr factor rows, row step.
using ChromaDequantFn = void (*)(uint8_t* dst, int16_t* coeffs, const int16_t* factors_cb,
                                 const int16_t* factors_cr, int stride);
// Scaled chroma residual: destination, blocks, row step, Cb and Cr LevelScale, the two QPc.
using ChromaScalDequantFn = void (*)(uint8_t* dst, int16_t* coeffs, int stride,
                                     const int32_t* level_scale_cb, const int32_t* level_scale_cr,
                                     int qp_cb, int qp_cr);
// Deblocks one macroblock: context, luma and chroma addresses, 32 strengths.
using DeblockFn = void (*)(const Context* ctx, uint8_t* luma, uint8_t* chroma, const uint8_t* bs);
// Saves the unfiltered borders of the current macroblock for intra prediction.
using BackupBorderFn = void (*)(Context* ctx, const uint8_t* luma, const uint8_t* chroma);
// Splits interleaved chroma rows into two planes.
using Nv12ToYv12Fn = void (*)(const uint8_t* src, uint8_t* cb, uint8_t* cr, int pairs, int rows,
                              int src_stride);
// Copies rows of `width` bytes src_stride apart to rows with no gap.
using CopyRowsFn = void (*)(const uint8_t* src, uint8_t* dst, int width, int rows, int src_stride);
using PrefetchFn = void (*)(const uint8_t* addr, int stride);
// Boundary strengths of an inter macroblock into 32 bytes the caller cleared
// (see AVCDEC264_get_strength_inter).
using StrengthFn = void (*)(const Context* ctx, const MbInfo* mb, uint8_t* bs);
// Inter prediction of one block: the reference samples at the block's
// position before the motion vector is applied, the destination, both row
// pitches and the motion vector (quarter luma samples; chroma reads it in
// eighth samples). Put writes the prediction, average replaces each
// destination sample d by (d + p + 1) >> 1.
using InterPredFn = void (*)(const uint8_t* ref, uint8_t* dst, int ref_pitch, int dst_pitch,
                             const int16_t* mv);
// Explicit weighted prediction of one list from a prediction of pitch 16.
using LumaWeightFn = void (*)(uint8_t* dst, const uint8_t* pred, int dst_pitch, int w, int o,
                              int log_wd);
using ChromaWeightFn = void (*)(uint8_t* dst, const uint8_t* pred, int dst_pitch, const int32_t* w,
                                const int32_t* o, int log_wd);
// Weighted combination of two predictions of pitch 16.
using LumaBiWeightFn = void (*)(uint8_t* dst, const uint8_t* p0, const uint8_t* p1, int dst_pitch,
                                int w0, int w1, int o, int shift);
using ChromaBiWeightFn = void (*)(uint8_t* dst, const uint8_t* p0, const uint8_t* p1, int dst_pitch,
                                  const int32_t* w0, const int32_t* w1, const int32_t* o,
                                  int shift);
// Motion vector predictor of one partition: its reference and motion cache
// entries, the result, the availability bits, its width in 4x4 blocks.
using PredMvFn = void (*)(const int8_t* ref, const int32_t* mv, int32_t* out, int avail, int width);

// Block sizes of the inter kernels, by macroblock shape: luma 16x16, 16x8,
// 8x16, 8x8, 4x4 with chroma 8x8, 8x4, 4x8, 4x4, 2x2.
constexpr int kInterSizes = 5;

struct KernelTable {
    std::atomic<Dequant4x4Fn> luma4x4_dequant_idct4x4;
    std::atomic<ScalDequant4x4Fn> luma4x4_scal_dequant_idct4x4;
    std::atomic<Dequant4x4Fn> luma8x8_dequant_idct4x4;
    std::atomic<ScalDequant4x4Fn> luma8x8_scal_dequant_idct4x4;
    std::atomic<Dequant4x4Fn> luma8x8_dequant_idct8x8;
    std::atomic<ScalDequant4x4Fn> luma8x8_scal_dequant_idct8x8;
    std::atomic<ChromaDequantFn> cr8x8_dequant_idct4x4;
    std::atomic<ChromaScalDequantFn> cr8x8_scal_dequant_idct4x4;
    std::atomic<DeblockFn> deblock_one_mb;
    std::atomic<StrengthFn> strength_inter;
    std::atomic<BackupBorderFn> backup_intra_border;
    std::atomic<Nv12ToYv12Fn> nv12toyv12_cr;
    std::atomic<CopyRowsFn> copy_rows;
    std::atomic<PrefetchFn> prefetch_luma;
    std::atomic<PrefetchFn> prefetch_chroma;
    std::atomic<InterPredFn> luma_mc_put[kInterSizes];
    std::atomic<InterPredFn> luma_mc_avg[kInterSizes];
    std::atomic<InterPredFn> chroma_mc_put[kInterSizes];
    std::atomic<InterPredFn> chroma_mc_avg[kInterSizes];
    std::atomic<LumaWeightFn> luma_weighted[kInterSizes];
    std::atomic<ChromaWeightFn> chroma_weighted[kInterSizes];
    std::atomic<LumaBiWeightFn> luma_bi_weighted[kInterSizes];
    std::atomic<ChromaBiWeightFn> chroma_bi_weighted[kInterSizes];
    std::atomic<PredMvFn> pred_mv;
};

extern KernelTable g_kernels;

using kernelsets::Kernel;

// The prefetch of a macroblock's lines at luma and chroma (interleaved),
// pitch apart: a quarter of them for macroblock column mb_x (four luma and
// two chroma lines), so that four macroblocks in a row cover them all.
inline void PrefetchMbLines(const uint8_t* luma, const uint8_t* chroma, int pitch, int mb_x) {
    const int group = mb_x & 3;
    Kernel(g_kernels.prefetch_luma)(luma + 4 * group * pitch, pitch);
    Kernel(g_kernels.prefetch_chroma)(chroma + 2 * group * pitch, pitch);
}

// A set of kernels filling every slot: the portable set, or a faster one
// whose results are identical.
using KernelSet = kernelsets::KernelSet<KernelTable>;

// Every set this build carries, the portable one first and the preferred one
// last; `count` receives their number.
const KernelSet* AVCDEC264_kernel_sets(int* count);

// The set that creation installs: the last usable one, or the portable one
// when `force_portable` (the AVCDEC_PORTABLE_KERNELS environment variable)
// is set to anything but "" or "0". Returns its index.
int AVCDEC264_choose_kernel_set(const char* force_portable);

// Stores the kernels of the set chosen once per process in every slot.
void AVCDEC264_init_simd_funcs();

#if defined(__SSE2__)
// The SSE2 kernels of each stage, stored over the slots they serve.
void AVCDEC264_fill_weighted_sse2(KernelTable* table);
void AVCDEC264_fill_luma_sse2(KernelTable* table);
void AVCDEC264_fill_deblock_sse2(KernelTable* table);
void AVCDEC264_fill_idct_sse2(KernelTable* table);
void AVCDEC264_fill_chroma_sse2(KernelTable* table);
void AVCDEC264_fill_output_sse2(KernelTable* table);
// The deblocking filter for AVX2 machines, stored over the SSE2 one.
void AVCDEC264_fill_deblock_avx2(KernelTable* table);
#endif

#if defined(__x86_64__)
// Built only on x86-64, each file for its own instructions (CMakeLists.txt).
// The SSSE3 kernels, stored over the SSE2 set.
void AVCDEC264_fill_luma_ssse3(KernelTable* table);
void AVCDEC264_fill_chroma_ssse3(KernelTable* table);
void AVCDEC264_fill_strength_ssse3(KernelTable* table);
// The AVX2 kernels, stored over the SSSE3 set.
void AVCDEC264_fill_luma_avx2(KernelTable* table);
void AVCDEC264_fill_chroma_avx2(KernelTable* table);
#endif

// The portable kernels.
void AVCDEC264_luma4x4_dequant_idct4x4_c(uint8_t* dst, int16_t* coeffs, const int16_t* factors,
                                         int stride);
void AVCDEC264_luma4x4_scal_dequant_idct4x4_c(uint8_t* dst, int16_t* coeffs, int stride,
                                              const int32_t* level_scale, int qp);
void AVCDEC264_luma8x8_dequant_idct4x4_c(uint8_t* dst, int16_t* coeffs, const int16_t* factors,
                                         int stride);
void AVCDEC264_luma8x8_scal_dequant_idct4x4_c(uint8_t* dst, int16_t* coeffs, int stride,
                                              const int32_t* level_scale, int qp);
void AVCDEC264_luma8x8_dequant_idct8x8_c(uint8_t* dst, int16_t* coeffs, const int16_t* factors,
                                         int stride);
void AVCDEC264_luma8x8_scal_dequant_idct8x8_c(uint8_t* dst, int16_t* coeffs, int stride,
                                              const int32_t* level_scale, int qp);
void AVCDEC264_cr8x8_dequant_idct4x4_c(uint8_t* dst, int16_t* coeffs, const int16_t* factors_cb,
                                       const int16_t* factors_cr, int stride);
void AVCDEC264_cr8x8_scal_dequant_idct4x4_c(uint8_t* dst, int16_t* coeffs, int stride,
                                            const int32_t* level_scale_cb,
                                            const int32_t* level_scale_cr, int qp_cb, int qp_cr);
void AVCDEC264_deblock_one_mb_c(const Context* ctx, uint8_t* luma, uint8_t* chroma,
                                const uint8_t* bs);
void AVCDEC264_backup_intra_border_c(Context* ctx, const uint8_t* luma, const uint8_t* chroma);
void AVCDEC264_nv12toyv12_cr_c(const uint8_t* src, uint8_t* cb, uint8_t* cr, int pairs, int rows,
                               int src_stride);
void AVCDEC264_prefetch_c(const uint8_t* addr, int stride);
void AVCDEC264_copy_rows_c(const uint8_t* src, uint8_t* dst, int width, int rows, int src_stride);

// The portable inter prediction kernels by size index (see kInterSizes).
extern const InterPredFn AVCDEC264_luma_mc_put_c[kInterSizes];
extern const InterPredFn AVCDEC264_luma_mc_avg_c[kInterSizes];
extern const InterPredFn AVCDEC264_chroma_mc_put_c[kInterSizes];
extern const InterPredFn AVCDEC264_chroma_mc_avg_c[kInterSizes];
extern const LumaWeightFn AVCDEC264_luma_weighted_mc_pred_c[kInterSizes];
extern const ChromaWeightFn AVCDEC264_chroma_weighted_mc_pred_c[kInterSizes];
extern const LumaBiWeightFn AVCDEC264_luma_bi_weighted_mc_pred_c[kInterSizes];
extern const ChromaBiWeightFn AVCDEC264_chroma_bi_weighted_mc_pred_c[kInterSizes];
void AVCDEC264_pred_mv_c(const int8_t* ref, const int32_t* mv, int32_t* out, int avail, int width);

// Intra 16x16 DC: the 16 DC levels (stored like a 4x4 block) into
// coefficient 0 of the 16 luma blocks of the macroblock buffer.
void AVCDEC264_itrans_dequant_luma_dc(int16_t* mb_coeffs, const int16_t* dc_levels, int qp,
                                      int scaling, int weight00, int factor);
// Intra 16x16 AC: dequantises positions 1 to 15 of the 16 luma blocks in place.
void AVCDEC264_dequant_luma_ac_coeffs(int16_t* mb_coeffs, const int16_t* factors, int scaling,
                                      const int32_t* level_scale, int qp);

}  // namespace avcdec
