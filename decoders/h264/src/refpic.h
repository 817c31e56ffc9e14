// Picture order count (ITU-T H.264 clause 8.2.1) and the reference picture
// lists of P and B slices with their modification (clauses 8.2.4.2.1,
// 8.2.4.2.3, 8.2.4.3).
#pragma once

#include "context.h"

namespace avcdec {

// Order counts of the current picture from the slice header's fields; also
// makes the picture's frame_num the previous frame_num.
void AVCDEC264_decode_poc(Context* ctx);

// Builds the initial lists of the current slice (P slices: short-term
// frames newest first, then long-term frames by index; B slices by order
// count); 1.
Status AVCDEC264_fill_default_ref_list(Context* ctx);

// Copies the initial lists into the final ones and applies
// ref_pic_list_modification(); 0 when a command cannot be applied.
[[nodiscard]] Status AVCDEC264_refpic_reordering(Context* ctx, Bitstream* b);

// Gives empty final entries a spare picture slot and records the slice's
// reference identities.
void AVCDEC264_get_ref_pic_info(Context* ctx);

// B slices, on the final lists: the tables of temporal direct prediction
// and the implicit bi-prediction weights.
void AVCDEC264_init_b_slice_tables(Context* ctx);

}  // namespace avcdec
