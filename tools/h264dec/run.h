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

// A picture, cropped, as planar I420 of width x height: the luma plane's
// rows of width bytes, then the Cb and the Cr plane's rows of width / 2
// bytes, each plane's rows with no gap between them.
struct PicturePlanes {
    const uint8_t* plane[3];
    int width = 0;
    int height = 0;
    size_t PlaneBytes(int i) const {
        const size_t w = i == 0 ? static_cast<size_t>(width) : static_cast<size_t>(width / 2);
        return w * static_cast<size_t>(i == 0 ? height : height / 2);
    }
};

// Receives each picture; false stops the run.
using PictureSink = std::function<bool(const PicturePlanes& picture)>;

// Decodes every access unit, going on after those that do not decode; a new
// picture size (or more reference frames) makes the decoder again. False
// when the sink stopped the run.
[[nodiscard]] bool DecodeStream(const uint8_t* data, size_t size, const RunOptions& options,
                                const PictureSink& sink, RunCounts* counts);

}  // namespace h264dec
