// A decoder in a block of its own for the tests, and the picture it writes.
#pragma once

#include <cstdint>
#include <vector>

#include <mp4dec/MP4Decoder.h>
#include "context.h"

namespace mp4test {

// Owns everything one decoder needs in a test: the parameters, the memory block, the handle and
// one output picture. The constructor asks for the block size, allocates it and creates the
// decoder inside it; Decode then writes each unit's picture into the same buffer, which At reads
// by plane and position. A failed creation shows only in status(), so check that before using the
// handle.
class TestDecoder {
public:
    TestDecoder(uint32_t width, uint32_t height, uint32_t display_width = 0,
                uint32_t display_height = 0, uint32_t postproc = 0, uint32_t watermark = 0) {
        param_.width = width;
        param_.height = height;
        // A display size of 0 means the coded size.
        param_.display_width = display_width != 0 ? display_width : width;
        param_.display_height = display_height != 0 ? display_height : height;
        param_.postproc_flags = postproc;
        param_.watermark_enable = watermark;
        (void)MP4DEC_GetMemSize(&param_);
        // MP4DEC_GetMemSize has set buffer_len, so it must run before this allocation, and
        // creation needs both the block and its length.
        block_.assign(param_.buffer_len, 0);
        param_.buffer = block_.data();
        status_ = MP4DEC_Create(&param_, &handle_);
        picture_.assign(size_t{param_.display_width} * param_.display_height * 3 / 2, 0);
    }
    uint32_t status() const { return status_; }
    void* handle() const { return handle_; }
    mp4dec::Context* ctx() const { return static_cast<mp4dec::Context*>(handle_); }
    uint32_t width() const { return param_.display_width; }
    uint32_t height() const { return param_.display_height; }

    // Decodes one unit into picture(); MP4DEC_DecodeFrame's result.
    uint32_t Decode(const std::vector<uint8_t>& unit, MP4DEC_FRAME* out = nullptr) {
        // Planes lie back to back: at 352x288 Y takes 101376 bytes, U starts there and V at
        // 126720, 5/4 of the luma size.
        const size_t luma = size_t{width()} * height();
        DEC_YUV_PICTURE pic{picture_.data(), picture_.data() + luma,
                            picture_.data() + luma * 5 / 4};
        MP4DEC_FRAME frame{};
        frame.data = unit.data();
        frame.length = static_cast<uint32_t>(unit.size());
        frame.picture = &pic;
        const uint32_t r = MP4DEC_DecodeFrame(handle_, &frame);
        if (out != nullptr) {
            *out = frame;
        }
        return r;
    }
    // Sample of the delivered picture: plane 0 Y, 1 U, 2 V.
    uint8_t At(int plane, uint32_t x, uint32_t y) const {
        const size_t luma = size_t{width()} * height();
        if (plane == 0) {
            return picture_[y * width() + x];
        }
        const size_t base = plane == 1 ? luma : luma * 5 / 4;
        return picture_[base + y * (width() / 2) + x];
    }
    std::vector<uint8_t>& picture() { return picture_; }

private:
    MP4DEC_PARAM param_{};
    // The decoder lives in this block, so it must not be resized while the handle is in use.
    std::vector<uint8_t> block_;
    void* handle_ = nullptr;
    uint32_t status_ = 0;
    std::vector<uint8_t> picture_;
};

}  // namespace mp4test
