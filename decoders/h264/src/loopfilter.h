// Deblocking filter (ITU-T H.264 clause 8.7), run macroblock by macroblock.
#pragma once

#include "context.h"

namespace avcdec {

// Boundary strengths of an intra macroblock: 4 on the macroblock's left and
// top edges inside the picture (3 on the top edge of field pictures; 0 at a
// slice edge under disable_deblocking_filter_idc 2), 3 on internal edges.
void AVCDEC264_get_strength_intra(const Context* ctx, const MbInfo* mb, uint8_t* bs);

}  // namespace avcdec
