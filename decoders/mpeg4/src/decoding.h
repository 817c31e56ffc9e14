// The macroblock-level stages of VOP decoding.
#pragma once

#include <cstdint>

#include "bitstream.h"

namespace mp4dec {

// i_frame.cpp: all macroblocks of an I-VOP. kOk or kErrVopData.
[[nodiscard]] uint32_t MP4DEC_iframe(Context* ctx);
// mcbpc of an I-VOP: mode (3, 4, 7 stuffing, or 255 invalid) and cbpc.
void MP4DEC_get_mcbpc_intra(Bitstream* bs, uint32_t* mode, uint32_t* cbpc);
// cbpy; inverted (15 - value) for non-intra macroblocks.
[[nodiscard]] uint32_t MP4DEC_get_cbpy(Bitstream* bs, bool intra);
// dquant: -1, -2, 1, 2.
extern const int8_t MP4DEC_DEQUANT[4];

// mbdecoding.cpp: one intra macroblock into cur.
void MP4DEC_mb_intra(Context* ctx, MbInfo* mb, uint32_t x, uint32_t y, uint32_t ac_pred_flag,
                     uint32_t packet_start);
[[nodiscard]] uint32_t MP4DEC_get_dc_size_lum(Bitstream* bs);
[[nodiscard]] uint32_t MP4DEC_get_dc_size_chrom(Bitstream* bs);
// dc_scaler of quantiser q for luma (chroma false) or chroma.
[[nodiscard]] int MP4DEC_dc_scaler(int q, bool luma);

// mbprediction.cpp: AC/DC prediction.
extern const uint32_t MP4DEC_DIVIDER[48];
void MP4DEC_predict_acdc(Context* ctx, uint32_t x, uint32_t y, int block, int q, int dc_scaler,
                         int16_t* predictors, uint32_t packet_start);
void MP4DEC_add_acdc(AcdcSlot* slot, int16_t* block, int dc_scaler, const int16_t* predictors);

// intra_vld.cpp: the intra coefficient codes of one block.
void MP4DEC_intra_block_vld(Bitstream* bs, int16_t* block, int scan, int first);

}  // namespace mp4dec
