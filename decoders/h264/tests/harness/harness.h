// The decoder test harness: recipes of streams made at test time, decoding
// of an Annex B stream with the decoder (allocations counted around every
// decode call), and comparison with the reference decoding in display order.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace avctest {

struct Recipe {
    std::string name;
    int width = 0;
    int height = 0;
    int frames = 0;
};

inline void PrintTo(const Recipe& r, std::ostream* os) {
    *os << r.name;
}

// The recipe file's entries (name | source | WxH | frames | encoder ...).
std::vector<Recipe> LoadRecipes(const std::string& path);

std::vector<uint8_t> ReadFile(const std::string& path);

// The stream's first SPS from its NAL header byte on (empty when none).
std::vector<uint8_t> FirstSps(const std::vector<uint8_t>& stream);
// Runs a shell command; its standard output, or the empty string and
// ok = false when it fails.
std::string RunCommand(const std::string& cmd, bool* ok);

struct DecodedStream {
    int width = 0;  // output size of the pictures
    int height = 0;
    std::vector<std::vector<uint8_t>> frames;  // planar I420, decoding order
    std::vector<int> field_coded;              // per frame: its fields stacked (info word 0)
    std::vector<uint32_t> results;             // AVC_DecodeOneFrame result per access unit
    size_t allocations = 0;                    // heap allocations inside decode calls
    std::string error;                         // set when the stream could not be decoded at all
};

struct DecodeOptions {
    // The decoder's B-slice deblocking setting: B slices left unfiltered.
    bool skip_b_deblocking = false;
};

// An interleaved I420 frame with its two fields stacked (top field lines in
// the upper half of each plane), as the decoder writes field pictures.
std::vector<uint8_t> StackFields(const uint8_t* frame, int width, int height);

// Sizes a decoder from the stream's first SPS (AVC_InterpretSPS), creates it
// and decodes every access unit of the command-line splitter
// (h264dec::SplitAccessUnits).
DecodedStream DecodeAnnexB(std::vector<uint8_t> stream, const DecodeOptions& options = {});

// Compares decoded frames (decoding order) with the reference I420 file
// (display order); display frame k is decoding index order[k]. Empty when
// equal, else a report naming the first differing frame, plane and macroblock.
std::string CompareWithReference(const DecodedStream& ours, const std::vector<uint8_t>& reference,
                                 const std::vector<int>& order);

// The display-to-decoding map written by streams.py.
std::vector<int> ReadOrder(const std::string& path);

}  // namespace avctest
