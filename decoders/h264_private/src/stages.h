// The stages of the decoder and what they hand each other. Every function
// works on the context; none allocates.
#pragma once

#include <array>
#include <cstdint>

#include "bitstream.h"
#include "context.h"

namespace xz264 {

// ---- mbuffer.cpp: the carve-up of the caller's block, reference storage ----
// Takes `bytes` (rounded up to 64) from the block; null when it does not fit.
[[nodiscard]] void* H264DEC_alloc(Context* ctx, uint32_t bytes);
// Carves every buffer of the decoder; 0 when the block is too small.
[[nodiscard]] Result H264_init_buffers(Context* ctx);
// Byte offset of total-zeros lookup table t (0 to 14) from the first: each
// takes 2^(n + 1) bytes rounded up to 64 (n = 9, 6, 6, 5, 5, 6, 6, 6, 6, 5, 4,
// 4, 3, 2, 1).
inline constexpr std::array<uint32_t, 15> kTotalZerosOffsets = {
    0, 1024, 1152, 1280, 1344, 1408, 1536, 1664, 1792, 1920, 1984, 2048, 2112, 2176, 2240};
inline uint32_t TotalZerosOffset(int t) {
    return kTotalZerosOffsets[t];
}
// Swaps the older and newer pictures of the reference set in use.
void H264_reflush_ref_buf(Context* ctx);
// Stores the picture or field in decoding as the newer reference, bordered.
void H264_copy2fb(Context* ctx);
// Its parts: luma lines [first, end) of the picture in decoding (multiples
// of 16; chroma the half) as bordered rows of the planes y, u, v, and the
// border rows above and below those planes' pictures.
void H264_border_rows(const Context* ctx, uint8_t* const planes[3], int first, int end);
void H264_border_edges(const Context* ctx, uint8_t* const planes[3]);
// For a picture decoded into the bordered planes themselves: the border
// samples left and right of its luma lines [first, end) (chroma the half).
void H264_border_sides(const Context* ctx, uint8_t* const planes[3], int first, int end);

// ---- image.cpp: frame units, fields and the macroblock loop ----
[[nodiscard]] Result H264_DecodeOneFrame(Context* ctx, uint8_t* unit, const H264_YUV_PICTURE* slot);
// Chooses the dequantisation rows for the context's QP, flags and
// generation; 0 when the quantiser is outside the tables.
[[nodiscard]] Result init_dequant_coeff(Context* ctx);
// Finds the slice NAL unit in data[0, length) and removes its emulation
// prevention in place; the slice data's offset, or -1.
[[nodiscard]] int32_t H264DEC_find_slice(uint8_t* data, int32_t length);

// ---- parset.cpp: the unit header and the E-frame state ----
[[nodiscard]] Result H264_PictureHeader(Context* ctx, const UnitHeader* header);
void H264_update_E_frame_info(Context* ctx);

// ---- macroblock.cpp: Exp-Golomb, types, motion vectors, slice dispatch ----
uint32_t H264_read_linfo(BitReader* bs);
int32_t H264_read_linfo_signed(BitReader* bs);
// False when the 32-bit window at the reader holds no 1 bit.
bool H264_window_has_one(const BitReader* bs);
int32_t H264_read_linfo_cbp(BitReader* bs, int inter);
// The coded macroblock type, through the skip run in P and B pictures (P
// types are mb_type + 1, 0 the skipped macroblock), into the current entry.
[[nodiscard]] Result H264_read_mb_type(Context* ctx);
// What a macroblock reader made of the macroblock: skipped in a P picture
// (a copy macroblock), skipped in a B picture, coded; or its syntax failed.
enum class MbRead : int8_t { kPSkip, kBSkip, kCoded, kFailed };
// For a macroblock of internal type 0: skipped in a P picture, skipped in a
// B picture (it came from a skip run), or coded direct (kCoded: its syntax
// goes on).
[[nodiscard]] MbRead H264_skipped(const Context* ctx);
[[nodiscard]] Result H264_set_intra_mb_mode(Context* ctx, uint32_t mode);
[[nodiscard]] Result H264_interpret_mb_mode(Context* ctx);
void H264_SetMotionVectorPredictor(const int8_t* ref, Mv* mv, int x, int y, int mbs_per_row);
void H264_readMotionInfoFromNAL(Context* ctx);
[[nodiscard]] Result H264DEC_slice_header(Context* ctx);

// ---- macroblock_jm90.cpp: the newer generation's slice and macroblock layer ----
[[nodiscard]] Result H264_JM90_SliceHeader(Context* ctx);
[[nodiscard]] MbRead H264_JM90_read_one_macroblock(Context* ctx, int16_t* coeffs);

// ---- macroblock_jm20.cpp: the older generation's macroblock layer ----
[[nodiscard]] MbRead H264_JM20_read_one_macroblock(Context* ctx, int16_t* coeffs);
// Rank pairs by code number, and the mode of a block by the modes of its
// upper and left neighbours (-1 outside the picture) and its rank.
extern const uint8_t H264_IPRED_ORDER[36][2];
// Its parts, on the current macroblock: the intra modes of the pairs of 4x4
// blocks or of the four 8x8 blocks (0 for a code above 35), and the
// run-level coefficients into the 384-value coefficient buffer.
[[nodiscard]] Result H264_JM20_SetIntra4x4PredMode(Context* ctx);
[[nodiscard]] Result H264_JM20_SetIntra8x8PredMode(Context* ctx);
void H264_readLumaCoeffs(Context* ctx, int16_t* coeffs);
void H264_readLumaCoeffs_8x8(Context* ctx, int16_t* coeffs);
void H264_readChromaDCCoeffs(BitReader* bs, int16_t* coeffs);
void H264_readChromaACCoeffs(BitReader* bs, int16_t* coeffs);
extern const uint8_t H264_PRED_IPRED[7][7][6];

// ---- ff_cavld.cpp: CAVLC residual and its tables ----
[[nodiscard]] Result H264_JM90_init_cavld_tables(Context* ctx);
[[nodiscard]] Result H264_JM90_readCoeffsFromNAL(Context* ctx, int16_t* coeffs);

// ---- block.cpp: reconstruction ----
void H264_recon_one_macroblock(Context* ctx, int16_t* coeffs);
void H264_recon_one_BSkipMB(Context* ctx);
void H264_JM90_recon_one_CopyMB(Context* ctx);
void H264_JM20_recon_one_CopyMB(Context* ctx);
// After a slice that stopped at macroblock `mb` (raster order), in a picture
// decoded straight into the reference: the macroblocks from `mb` on as the
// target held them (they are left as they were).
void H264_keep_prior_from(Context* ctx, int mb);

// ---- basic_prediction.cpp: intra prediction ----
constexpr int kAvailTop = 1;
constexpr int kAvailLeft = 2;
constexpr int kAvailTopRight = 0x8000;
void H264_JM90_Intra4x4Prediction(uint8_t* dst, uint8_t* scratch, int mode, int stride, int avail);
// Older generation: 0 DC, 2 vertical, 4 horizontal.
void H264_JM20_Intra4x4Prediction(uint8_t* dst, uint8_t* scratch, int mode, int stride, int avail);
// 8x8 predictors into `scratch` (rows of 16 bytes), reading the neighbours
// around `dst`; 0 when the mode wrote nothing (unknown, or its neighbours
// missing).
[[nodiscard]] int H264_JM20_Intra8x8Prediction(uint8_t* dst, uint8_t* scratch, int mode, int stride,
                                               int avail);
[[nodiscard]] int H264_JM90_Intra8x8Prediction(uint8_t* dst, uint8_t* scratch, int mode, int stride,
                                               int avail);
void H264_intra16x16_prediction(uint8_t* dst, int mode, int stride, int avail);
void H264_chroma_intra_prediction(uint8_t* dst, uint8_t* scratch, int stride, int mode, int avail);

// ---- loopfilter.cpp, loopfilter_jm61e.cpp ----
void H264_GetBs(Context* ctx, uint8_t* bs, const H264_MB_INFO* mb, int x, int y, int width);
void H264_DeblockFrame_jm61e(Context* ctx);
// The same on macroblock rows [first, end), in order.
void H264_DeblockRows_jm61e(Context* ctx, int first, int end);

// ---- denoisefilter.cpp: the temporal noise reducer ----
// Fills the noise state of every reference set with -1.
void H264_InitDeNoise(Context* ctx);
// Thresholds T0, T1, T2 of a picture quantiser.
void SetMaxNoise(int qp, uint16_t* thresholds);
// Filters the luma of slots 0 to count - 1 in place, in that order.
void H264_FilterMPlayTemporalDeNoise(Context* ctx, const H264_YUV_PICTURE* slots, int count,
                                     bool key);

// ---- image_process.cpp: field synthesis and the display copy ----
void H264_GetBottom(const H264_YUV_PICTURE* pic, int width, int height);
void H264_GetDisplayFrame(const Context* ctx, const H264_YUV_PICTURE* slot);
// Lines [first, end) of it (first even).
void H264_display_rows(const Context* ctx, const H264_YUV_PICTURE* slot, int first, int end);

// ---- Tables (tables.cpp) ----
using DequantRow = std::array<int16_t, 8>;
extern const std::array<DequantRow, 54> H264_dequant_coef_shift_jm20;
extern const std::array<DequantRow, 54> H264_dequant_coef_shift_jm90;
extern const std::array<std::array<int16_t, 24>, 42> H264_dequant_coef8_shift_jm90;
extern const uint8_t H264_QP_SCALE_CR_JM90[52];
extern const uint8_t H264_QP_SCALE_CR_JM20[40];
extern const uint8_t H264_ALPHA_TABLE_JM61E[52];
extern const uint8_t H264_BETA_TABLE_JM61E[52];
extern const uint8_t H264_CLIP_TAB_JM61E[52][5];
extern const uint8_t H264_ALPHA_TABLE[40];
extern const uint8_t H264_BETA_TABLE[40];
extern const std::array<std::array<uint8_t, 5>, 40> H264_CLIP_TAB;
extern const uint8_t totalzeros_maxlen[15];

}  // namespace xz264
