// What the video decoder wrapper reads itself from a standard H.264 access
// unit: where its sequence parameter set lies, and how many pictures the
// stream may need to hold before it can show them in display order.
#pragma once

#include <cstddef>
#include <cstdint>

#include <mp/MPlayer.h>

namespace mp {

// Finds the sequence parameter set (NAL unit type 7 behind a 00 00 00 01
// start code) in force for an access unit: of the sets ahead of the first
// slice, the last one with the id that the slice's picture parameter set
// names (else the last one ahead of the slice; else the first in the unit).
// It ends at the next start code or at the end of the unit. 0 with its
// offset (of the NAL header byte) and length; MP_E_PARA for a unit of 4
// bytes or less; MP_E_DECODE when there is none.
[[nodiscard]] MP_RESULT FindSequenceParameterSet(const uint8_t* unit, size_t length, size_t* offset,
                                                 size_t* nalLength);

// Copies the unit to `out` (as large as the unit) without the sequence and
// picture parameter sets that lie ahead of the one in force (its NAL header
// at spsOffset): sets of the stream before a splice, of another size, that
// the decoder would refuse. The length copied.
size_t DropStaleParameterSets(const uint8_t* unit, size_t length, size_t spsOffset, uint8_t* out);

// Pictures the decoder may output ahead of one that precedes them in display
// order, from a sequence parameter set NAL unit (from its header byte):
// max_num_reorder_frames of the VUI's bitstream restriction; 0 for streams
// that cannot reorder (the Baseline profile, picture order count type 2);
// -1 when the set does not say (or cannot be read).
int ReadReorderDepth(const uint8_t* nal, size_t length);

}  // namespace mp
