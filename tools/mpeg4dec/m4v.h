// MPEG-4 Part 2 elementary streams (as ffmpeg's -f m4v writes them): the
// frame units a decoder takes one at a time, and the picture size a video
// object layer header announces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace m4v {

struct Span {
    size_t begin;
    size_t end;
};

// Cuts the stream into units: each holds the headers ahead of one VOP and
// the VOP itself (a unit ends where the next header or VOP begins).
std::vector<Span> SplitUnits(const uint8_t* data, size_t size);

// The coding type of the unit's VOP (0 I, 1 P, 2 B, 3 S), or -1 without one.
int VopType(const uint8_t* data, const Span& unit);

struct LayerSize {
    int width = 0;
    int height = 0;
    bool interlaced = false;
    int time_bits = 1;  // of vop_time_increment
};

// Whether the unit's VOP is coded (vop_coded 1); a not-coded VOP stands
// for a picture that is not shown (as encoders that hold B-VOPs back
// write them). `time_bits` comes from the layer.
bool VopCoded(const uint8_t* data, const Span& unit, int time_bits);

// The size in the stream's first rectangular video object layer header;
// false when there is none.
bool FindLayerSize(const uint8_t* data, size_t size, LayerSize* out);

}  // namespace m4v
