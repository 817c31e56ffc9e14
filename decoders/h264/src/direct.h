// Direct prediction of B slices: B_Skip, B_Direct_16x16 and B_Direct_8x8
// motion from the neighbours (spatial) or the co-located picture (temporal).
#pragma once

#include <cstdint>

#include "context.h"

namespace avcdec {

// The field of the first list 1 picture that direct prediction reads: its
// own parity for a field entry; for a frame predicted from a field pair the
// field nearer to it in order count, the bottom one on a tie (clause
// 8.4.1.2.1, Table 8-6); 0 for a frame-coded picture. 1 is the bottom field.
int AVCDEC264_col_parity(const Context* ctx);

// Index of the current macroblock's co-located macroblock in the motion
// store of the first list 1 picture.
int AVCDEC264_get_col_offset(const Context* ctx);

// Motion of a B_Skip or B_Direct_16x16 macroblock into both lists of the
// motion cache (ref and mv at the macroblock's first block) by the
// predictor of the co-located shape; the shape becomes the macroblock's
// (shape 4 is 3 under direct_8x8_inference_flag), and the macroblock's
// direct flags are set.
void AVCDEC264_direct_mb(Context* ctx, int8_t* ref, int32_t* mv, uint16_t* kind);

// Motion of the direct sub-macroblocks (descriptor bit kMbDirect) of a
// B_8x8 macroblock, with their direct flags; 4 when a sub-macroblock was
// derived per 4x4 block (no direct_8x8_inference_flag), else 0.
int AVCDEC264_direct_mv(Context* ctx, int8_t* ref, int32_t* mv, int avail, const uint16_t* sub);

// Fills the direct predictors of the per-decoder reader table.
void AVCDEC264_init_direct_func(Context* ctx);

}  // namespace avcdec
