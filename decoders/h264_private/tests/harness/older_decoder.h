// A decoder of the given settings in a block of its own, with three slots
// (each Y, then U and V) filled with 7 at the start, for hand-built groups.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <xz264/XZ264Decoder.h>
#include "console.h"
#include "older_units.h"

namespace xz264test {

// The constructor passes denoise as nOptions and watermark as nWatermark.
struct Options {
    bool interlaced = false;
    int denoise = 0;
    int watermark = 0;
};

class Dec {
public:
    // Both library calls run inside Printed, which keeps their console output out of the test log.
    // If an allocation fails the handle stays null, so tests check handle() before decoding.
    Dec(int width, int height, Options o = {}) : width_(width), height_(height) {
        H264_DEC_PARAM p{};
        p.nWidth = width;
        p.nHeight = height;
        p.nInterlaced = o.interlaced ? 1 : 0;
        p.nOptions = o.denoise;
        p.nWatermark = o.watermark;
        p.nDeblockB = 1;
        (void)Printed([&] { (void)H264_GetDecoderMemSize(&p); });
        void* b = nullptr;
        void* s = nullptr;
        if (posix_memalign(&b, 64, p.nMemLen) != 0 || posix_memalign(&s, 64, 3 * Slot()) != 0) {
            return;
        }
        block_ = static_cast<uint8_t*>(b);
        slots_ = static_cast<uint8_t*>(s);
        // A known fill lets a test recognise samples the decoder did not write.
        std::memset(slots_, 7, 3 * Slot());
        p.pMemBlock = block_;
        (void)Printed([&] { handle_ = H264_CreateDecoder(&p); });
    }
    ~Dec() {
        std::free(block_);
        std::free(slots_);
    }
    // A copy would free the same two blocks a second time.
    Dec(const Dec&) = delete;
    Dec& operator=(const Dec&) = delete;

    size_t Luma() const { return static_cast<size_t>(width_) * static_cast<size_t>(height_); }
    // At 176x144 Luma is 25344 and a slot 38016 bytes, with U at offset 25344 and V at 31680.
    size_t Slot() const { return Luma() * 3 / 2; }
    void* handle() const { return handle_; }
    // Slot k's planes (Y, then U and V of a quarter each).
    uint8_t* Y(int k) const { return slots_ + k * Slot(); }
    uint8_t* U(int k) const { return slots_ + k * Slot() + Luma(); }
    uint8_t* V(int k) const { return slots_ + k * Slot() + Luma() * 5 / 4; }

    // Builds the group from hand-made units, decodes it into the three slots and returns the
    // decoder's result. The slots keep their contents between calls, and whatever was printed goes
    // to text if the caller wants it.
    int Decode(uint32_t code, const std::vector<OlderUnit>& units, std::string* text = nullptr) {
        std::vector<uint8_t> g = GroupBytes(units);
        // Taken before the resize, so the decoder is told the length without the padding.
        const uint32_t n = static_cast<uint32_t>(g.size());
        g.resize(g.size() + H264_GROUP_PADDING);
        H264_YUV_PICTURE slots[3];
        for (int k = 0; k < 3; ++k) {
            slots[k] = {Y(k), U(k), V(k)};
        }
        int r = 0;
        const std::string t =
            Printed([&] { r = H264_DecodeBounded(handle_, g.data(), n, code, slots); });
        if (text != nullptr) {
            *text = t;
        }
        return r;
    }

private:
    int width_, height_;
    uint8_t* block_ = nullptr;
    uint8_t* slots_ = nullptr;
    void* handle_ = nullptr;
};

}  // namespace xz264test
