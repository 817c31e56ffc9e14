// A random-syntax H.264 stream generator for the decoder's tests: it writes
// valid CABAC or CAVLC streams of random decisions (macroblock types,
// 16x16, 16x8, 8x16, 8x8 and sub-8x8 partitions, B_8x8 with direct
// sub-macroblocks, I_PCM, intra modes, reference indices, vector differences, residual
// levels, QP changes, skips, direct prediction, also from a co-located
// picture of the other structure, explicit and implicit weights, scaling
// matrices in the sequence and picture parameter sets, the 8x8 transform)
// in frame pictures, field pairs of either parity first, or both mixed,
// with I, P and B pictures. It keeps no reconstruction: a decoder of its
// own stream is compared with ffmpeg's decoding of the same stream. The
// same seed gives the same stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace avctest {

struct GenOptions {
    int width = 352;  // multiples of 16; the height a multiple of 32
    int height = 288;
    enum Structure { kFrames, kFields, kMixed } structure = kFrames;
    enum Types { kIntra, kIntraP, kIntraPB } types = kIntraPB;
    int pictures = 5;    // frames in display order
    bool cavlc = false;  // CAVLC in place of CABAC
    uint32_t seed = 1;
    // Field pairs only (kFields): reference list modifications that name
    // single fields of either parity, and memory_management_control_operation
    // 1 unmarking one field of an older frame; B fields then use spatial
    // direct prediction, and no field is made long-term.
    bool field_references = false;
    // pic_order_cnt_type 1, each picture's count set by its
    // delta_pic_order_cnt[0] (never 0 in a bottom field), in place of type 0.
    bool poc_type1 = false;
};

struct GeneratedStream {
    std::vector<uint8_t> bytes;
    // For each displayed frame, its index in decoding order.
    std::vector<int> display_to_decode;
    std::vector<int> field_coded;  // per frame in decoding order
};

GeneratedStream GenerateStream(const GenOptions& o);

// "frames CABAC WxH seed N" and the like, for test names and messages.
std::string Describe(const GenOptions& o);

}  // namespace avctest
