// What the video decoder wrapper reads itself from a standard H.264 access
// unit: where its sequence parameter set lies, the parameter sets a key
// unit decodes with when it brings none of its own, and how many pictures
// the stream may need to hold before it can show them in display order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include <mp/MPlayer.h>

namespace mp {

// Finds the sequence parameter set (NAL unit type 7 behind a 00 00 01 or
// 00 00 00 01 start code) in force for an access unit: of the sets ahead of the first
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

// The sets a unit's first slice decodes with, each a NAL unit from its
// header byte, and whether the unit itself carries it ahead of the slice.
struct MP_AVC_SETS {
    std::vector<uint8_t> sps;
    std::vector<uint8_t> pps;
    uint32_t spsId = 0;
    uint32_t ppsId = 0;
    bool spsInUnit = false;
    bool ppsInUnit = false;
};

// The parameter sets of a stream by id, as its units bring them: cameras
// send them once, or only ahead of IDR pictures, or out of band, while the
// decoder meets key units without them.
class CAvcParameterSets {
public:
    // Takes the sets of a unit ahead of its first slice, in unit order (a
    // later one of an id replaces an earlier one).
    void Take(const uint8_t* unit, size_t length);
    // The sets the unit's first slice names: the last of each id ahead of
    // the slice, else the one taken before by id. False when the unit has
    // no slice that can be read or a set of that id was never seen.
    [[nodiscard]] bool InForce(const uint8_t* unit, size_t length, MP_AVC_SETS* sets) const;

private:
    std::map<uint32_t, std::vector<uint8_t>> m_sps;
    std::map<uint32_t, std::pair<uint32_t, std::vector<uint8_t>>> m_pps;  // with its SPS id
};

// Writes to `out` the unit as the decoder takes it with the sets in force
// in front (each behind 00 00 00 01), and without the sets of those ids
// that lay ahead of its first slice. The length written: at most the
// unit's length plus both sets and 8.
size_t WithSetsInFront(const uint8_t* unit, size_t length, const MP_AVC_SETS& sets, uint8_t* out);

// Whether the unit holds a slice of an IDR picture (NAL unit type 5).
bool HasIdrSlice(const uint8_t* unit, size_t length);

// Pictures the decoder may output ahead of one that precedes them in display
// order, from a sequence parameter set NAL unit (from its header byte):
// max_num_reorder_frames of the VUI's bitstream restriction; 0 for streams
// that cannot reorder (the Baseline profile, picture order count type 2);
// -1 when the set does not say (or cannot be read).
int ReadReorderDepth(const uint8_t* nal, size_t length);

}  // namespace mp
