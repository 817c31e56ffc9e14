// Program and transport streams from the test muxer for the MPEG-2 splitter's
// tests: video and audio frames interleaved by decode time, the maps or PSI
// repeated, the pack counter carrying the video frame number.
#pragma once

#include <functional>

#include "MediaFixtures.h"
#include <streamwriters/StreamWriters.h>

namespace mux {

using Bytes = std::vector<uint8_t>;

struct Track {
    std::vector<media::Frame> frames;
    uint8_t streamType = 0;
    Bytes descriptors;
};

struct Options {
    bool transport = false;
    Bytes programDescriptors;
    // Changes a frame's PES options (scrambling, frame flags) or bytes.
    std::function<void(bool video, size_t index, Bytes* data, streamwriters::PesOptions* opt)> edit;
    uint32_t firstCounter = 100;
};

Bytes Mux(const Track& video, const Track& audio, const Options& options);

// Enciphers an H.264 access unit the way a device does: per unit between
// 00 00 00 01 start codes, whole with 10 rounds; with 3 rounds the first 16
// bytes and, for units other than slices (types 1 and 5), the rest too.
void EncryptH264(Bytes* au, const uint8_t key[16], int rounds);

}  // namespace mux
