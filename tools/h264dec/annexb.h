// Splitting an Annex B byte stream into access units, as a player would
// before handing them to the decoder one at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace h264dec {

struct Span {
    size_t begin;
    size_t end;
};

// NAL units (start code included) in stream order.
std::vector<Span> FindNalUnits(const uint8_t* data, size_t size);
// nal_unit_type of a unit found by FindNalUnits.
int NalType(const uint8_t* data, const Span& nal);
// Coded pictures (a frame or a field each): a new one begins at an access
// unit delimiter, SEI or parameter set that follows a slice, or at a slice
// whose first_mb_in_slice is 0 when the current one already holds a slice.
std::vector<Span> SplitPictures(const uint8_t* data, size_t size);
// The units the decoder takes: the coded pictures, with the two fields of a
// frame in one unit (a field picture followed by the field of the other
// parity with the same frame_num).
std::vector<Span> SplitAccessUnits(const uint8_t* data, size_t size);

}  // namespace h264dec
