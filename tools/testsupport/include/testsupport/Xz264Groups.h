// Test-side helpers around the decoder: reading the rewrap tool's group
// files and decoding them into planar I420 pictures in display order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <xz264/XZ264Decoder.h>

namespace xz264test {

using Bytes = std::vector<uint8_t>;

struct Group {
    uint32_t code;
    Bytes data;  // the group's frame units
};

// Groups of a file written by tools/xz264_rewrap/rewrap.py; empty when unreadable.
std::vector<Group> ReadGroups(const std::string& path);
Bytes ReadFile(const std::string& path);

// The three slots of the player's layout at `base`: Y, then V, then U.
void SlotsAt(uint8_t* base, int width, int height, H264_YUV_PICTURE* slots);

// A decoder in a block of its own, with three output slots.
class Decoder {
public:
    Decoder(int width, int height, bool interlaced = false, int deblock_b = 1);
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    bool ok() const { return handle_ != nullptr; }
    void* handle() const { return handle_; }
    uint32_t MemLen() const { return mem_len_; }
    // Decodes a group (a padded copy of it) through H264_DecodeBounded; appends
    // the pictures as I420 (Y, U, V) to `out` and returns their count.
    int Decode(const Group& g, Bytes* out);
    // Heap allocations seen inside the decode calls so far (counted only in
    // binaries that link alloc_counter.cpp with the malloc wraps).
    size_t allocations() const { return allocations_; }

private:
    int width_, height_;
    uint32_t mem_len_ = 0;
    uint8_t* block_ = nullptr;
    uint8_t* slots_ = nullptr;
    void* handle_ = nullptr;
    size_t allocations_ = 0;
    Bytes unit_;  // the copy of the group in decoding
};

// Damage to a group's first unit (its reference picture) as a link or a
// disk leaves it: everything behind the slice header lost (the unit ends
// there), the payload cut to half its length, or every payload byte behind
// the slice's NAL header replaced by pseudo-random bytes. The unit header's
// payload length follows the cut. Frame units of the newer syntax, one slice
// (no field pairs).
enum class Damage { kSliceDataLost, kTailLost, kGarbage };
Group Damaged(const Group& g, Damage damage);

// Decodes every group of a file; returns false when a group fails.
struct FileResult {
    bool ok = false;
    std::string error;
    Bytes pictures;  // I420, display order
    size_t allocations = 0;
};
FileResult DecodeFile(const std::string& path, int width, int height, bool interlaced = false);

// I420 pictures holding two stacked fields (top field in the upper half of
// each plane) as frames of interleaved lines.
Bytes Weave(const Bytes& stacked, int width, int height);

// Empty when equal, else the first differing picture, plane and macroblock.
std::string Compare(const Bytes& ours, const Bytes& reference, int width, int height);

}  // namespace xz264test
