// A decoder in an aligned block with its output planes, for the tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <avcdec/AVCDecoder.h>

namespace avctest {

// Sets up a decoder in caller-supplied memory and runs it one access unit at a time. The
// constructor asks for the block size, allocates the block, creates the decoder in it and sizes
// three planes from the picture dimensions. Decode then writes into those planes and keeps the
// reported size and info words for the accessors. Fill before Decode and PlanesAre after it show
// whether a picture was written.
struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};
using AlignedBytes = std::unique_ptr<uint8_t, FreeDeleter>;

// The alignment must be a power of two and a multiple of the pointer size, as posix_memalign
// demands; failure gives an empty pointer.
inline AlignedBytes AlignedAlloc(size_t size, size_t align = 64) {
    void* p = nullptr;
    if (posix_memalign(&p, align, size) != 0) {
        return AlignedBytes();
    }
    return AlignedBytes(static_cast<uint8_t*>(p));
}

inline uint32_t MemSize(int width, int height, int32_t max_ref, uint32_t* len) {
    AVC_DEC_PARAM p{};
    p.nWidth = width;
    p.nHeight = height;
    p.pMaxRef = &max_ref;
    // Preset so that a caller can tell a length the query wrote from one it left alone.
    p.nMemLen = 0xDEADBEEF;
    const uint32_t st = AVC_GetDecoderMemSize(&p);
    *len = p.nMemLen;
    return st;
}

class TestDecoder {
public:
    TestDecoder(int width, int height, int32_t max_ref = 1) {
        max_ref_ = max_ref;
        AVC_DEC_PARAM p{};
        p.nWidth = width;
        p.nHeight = height;
        p.pMaxRef = &max_ref_;
        EXPECT_EQ(AVC_GetDecoderMemSize(&p), 1u);
        block_ = AlignedAlloc(p.nMemLen);
        // Non-zero filling, so creation cannot lean on zeroed memory.
        std::memset(block_.get(), 0xC9, p.nMemLen);
        p.pMemBlock = block_.get();
        EXPECT_EQ(AVC_CreateDecoder(&p, &handle_), 1u);
        // Both dimensions round up to whole macroblocks: 720x486 becomes 720x496, 357120 luma
        // bytes and 89280 per chroma plane.
        const size_t luma = static_cast<size_t>((width + 15) & ~15) * ((height + 15) & ~15);
        for (int i = 0; i < 3; ++i) {
            // The 16 extra chroma bytes stay outside plane_size_, so Fill and PlanesAre ignore
            // them.
            planes_[i] = AlignedAlloc(i == 0 ? luma : luma / 4 + 16, 16);
            plane_size_[i] = i == 0 ? luma : luma / 4;
        }
        Fill(0xAB);
    }
    void Fill(uint8_t v) {
        for (int i = 0; i < 3; ++i) {
            std::memset(planes_[i].get(), v, plane_size_[i]);
        }
    }
    uint32_t Decode(std::vector<uint8_t> au) {
        // Held in a member, so the stream bytes stay valid until the next Decode.
        au_ = std::move(au);
        AVC_DEC_IO io{};
        io.pY = planes_[0].get();
        io.pCb = planes_[1].get();
        io.pCr = planes_[2].get();
        io.pStream = au_.data();
        io.nStreamLen = static_cast<int32_t>(au_.size());
        io.pPicInfo = info_;
        const uint32_t st = AVC_DecodeOneFrame(handle_, &io);
        out_width_ = io.nOutWidth;
        out_height_ = io.nOutHeight;
        return st;
    }
    void* handle() const { return handle_; }
    const uint8_t* plane(int i) const { return planes_[i].get(); }
    size_t plane_size(int i) const { return plane_size_[i]; }
    int out_width() const { return out_width_; }
    int out_height() const { return out_height_; }
    const int32_t* info() const { return info_; }
    bool PlanesAre(uint8_t v) const {
        for (int i = 0; i < 3; ++i) {
            for (size_t k = 0; k < plane_size_[i]; ++k) {
                if (planes_[i].get()[k] != v) {
                    return false;
                }
            }
        }
        return true;
    }

private:
    int32_t max_ref_ = 1;
    AlignedBytes block_;
    void* handle_ = nullptr;
    AlignedBytes planes_[3];
    size_t plane_size_[3] = {};
    std::vector<uint8_t> au_;
    // Stays -1 until a decode call writes it.
    int32_t info_[2] = {-1, -1};
    int out_width_ = -1, out_height_ = -1;
};

}  // namespace avctest
