// A test-only encoder of the older syntax generation: simple decisions on
// real pictures (intra 16x16 / 4x4 / 8x8 by prediction cost, skip, one
// vector per macroblock from a small search, temporal direct and
// bi-prediction in B pictures), its own forward transform and quantiser
// derived from the inverse ones, and the frame-group wrapping the decoder
// takes. Its reconstruction is the model decoder's, run alongside.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace xzenc {

using Picture = std::vector<uint8_t>;  // I420 at the stream's size

struct StreamConfig {
    int width = 352;
    int height = 288;
    bool interlaced = false;
    // Among 0x01, 0x02, 0x04, 0x08, 0x40 and 0x80 (interlaced only); 0x20
    // is added when interlaced.
    uint32_t flags = 0;
    int lf_mode = 0;  // -1..2
    bool deblock_b = true;
    int qp = 20;           // the QP of every picture unless vary_qp
    bool vary_qp = false;  // a random QP per picture inside the flags' range
    int groups = 4;
    // Now and then a vector far outside the picture at its border.
    bool stress_vectors = false;
    // A watermark record ("XWMI", length, body) in each group's reference
    // picture, carried by the parities of chroma AC levels.
    bool watermark = false;
    uint32_t seed = 1;
};

struct Group {
    uint32_t code = 0;
    std::vector<uint8_t> data;
};

struct Stream {
    std::vector<Group> groups;
    std::vector<Picture> recon;   // the encoder's reconstruction, display order
    std::vector<Picture> source;  // the pictures coded, display order (fields stacked)
    std::vector<std::vector<uint8_t>> watermarks;  // the body embedded in each group
    int frames_needed = 0;
    std::string error;
};

// Pictures the configuration will code (source frames it consumes).
int FramesNeeded(const StreamConfig& c);
// Encodes from progressive I420 source frames of the configured size
// (interlaced: each frame is split into its two fields, stacked).
Stream Encode(const StreamConfig& c, const std::vector<Picture>& frames);

// One coefficient codeword as the encoder writes it (code 0 inter, 1 intra,
// 2 chroma DC; level 0 is the end of a block), byte-aligned.
std::vector<uint8_t> RunLevelBits(int code, int run, int level);

// The QP range of a flag set.
void QpRange(uint32_t flags, int* lo, int* hi);

}  // namespace xzenc
