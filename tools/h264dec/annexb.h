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
// Access units: a new one begins at an access unit delimiter, SEI or
// parameter set that follows a slice, or at a slice whose first_mb_in_slice
// is 0 when the current unit already holds a slice.
std::vector<Span> SplitAccessUnits(const uint8_t* data, size_t size);

}  // namespace h264dec
