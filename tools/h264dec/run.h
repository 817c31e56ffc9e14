// The command-line decoder's work: an Annex B stream in, I420 pictures out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>

namespace h264dec {

struct RunOptions {
    // Pictures in the order the decoder returns them instead of display order.
    bool decodeOrder = false;
    // Sequence parameter sets of a larger picture (in pixels) are refused
    // like unusable ones; 0: no limit.
    int64_t maxArea = 0;
    // Where the lines about units that do not decode go; none when null.
    FILE* log = nullptr;
};

struct RunCounts {
    int units = 0;
    int frames = 0;
    int failed = 0;     // units that gave no picture, those before the first set included
    int creations = 0;  // decoders made: the first, and one per change of size
};

// Receives each picture, cropped, as planar I420 of width x height; false
// stops the run.
using PictureSink = std::function<bool(const uint8_t* i420, int width, int height)>;

// Decodes every access unit, going on after those that do not decode; a new
// picture size (or more reference frames) makes the decoder again. False
// when the sink stopped the run.
[[nodiscard]] bool DecodeStream(const uint8_t* data, size_t size, const RunOptions& options,
                                const PictureSink& sink, RunCounts* counts);

}  // namespace h264dec
