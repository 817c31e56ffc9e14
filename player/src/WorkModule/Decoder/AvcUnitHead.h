// What the video decoder wrapper reads itself from a standard H.264 access
// unit: where its sequence parameter set lies, and how many pictures the
// stream may need to hold before it can show them in display order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "MPlayer.h"

namespace mp {

// Finds the first NAL unit of type 7 behind a 00 00 00 01 start code in an
// access unit. It ends at the next start code or at the end of the unit.
// 0 with its offset (of the NAL header byte) and length; MP_E_PARA for a unit
// of 4 bytes or less; MP_E_DECODE when there is none.
[[nodiscard]] MP_RESULT FindSequenceParameterSet(const uint8_t* unit, size_t length, size_t* offset,
                                                 size_t* nalLength);

// Pictures the decoder may output ahead of one that precedes them in display
// order, from a sequence parameter set NAL unit (from its header byte):
// max_num_reorder_frames of the VUI's bitstream restriction; 0 for streams
// that cannot reorder (the Baseline profile, picture order count type 2);
// -1 when the set does not say (or cannot be read).
int ReadReorderDepth(const uint8_t* nal, size_t length);

}  // namespace mp
