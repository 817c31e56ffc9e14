// The streaming row copies against the plain ones: destination
// misalignments within 16 bytes, widths around the 16- and 64-byte steps and
// a picture's, several rows with strides of their own. The whole destination
// buffer is compared, so a byte stored outside the rows fails as a byte
// missed in them does.
#include <gtest/gtest.h>
#include <kernelsets/RowCopy.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace {

#if defined(__x86_64__)
// Source bytes that differ along each row and from row to row.
std::vector<uint8_t> Source(size_t size, int seed) {
    std::vector<uint8_t> src(size);
    for (size_t i = 0; i < src.size(); ++i) {
        src[i] = static_cast<uint8_t>(i * 37 + static_cast<size_t>(seed));
    }
    return src;
}

// The destination buffers of both copies after `copy` wrote each, at
// `offset` bytes past their first 16-byte boundary.
using Copy = std::function<void(uint8_t* dst, bool streaming)>;
bool SameBytes(size_t size, int offset, const Copy& copy) {
    std::vector<uint8_t> streamed(size + 16, 0xA5);
    std::vector<uint8_t> plain = streamed;
    const auto at = [offset](std::vector<uint8_t>& v) {
        const uintptr_t p = reinterpret_cast<uintptr_t>(v.data());
        return v.data() + ((16 - (p & 15)) & 15) + offset;
    };
    copy(at(streamed), true);
    copy(at(plain), false);
    return streamed == plain;
}

TEST(RowCopy, StreamingStoresTheSameBytesAsThePlainCopy) {
    const int widths[] = {0, 1, 15, 16, 17, 31, 47, 63, 64, 65, 79, 127, 704, 1919};
    for (const int width : widths) {
        for (int offset = 0; offset < 16; ++offset) {
            for (const int rows : {1, 3}) {
                const int src_stride = width + 5;
                const int dst_stride = width + 2 * offset + 16;
                const std::vector<uint8_t> src =
                    Source(static_cast<size_t>(src_stride) * rows + 7, width);
                const auto copy = [&](uint8_t* dst, bool streaming) {
                    (streaming ? kernelsets::CopyRowsStreaming : kernelsets::CopyRowsPortable)(
                        dst, dst_stride, src.data() + 3, src_stride, width, rows);
                };
                ASSERT_TRUE(SameBytes(static_cast<size_t>(dst_stride) * rows + 32, offset, copy))
                    << "width " << width << ", offset " << offset << ", rows " << rows;
            }
        }
    }
}

// Streamed whole where rows, widths and borders allow it (the reference
// planes of the decoders), plainly elsewhere: the same bytes either way,
// the borders included.
TEST(RowCopy, BorderedStreamingStoresTheSameBytesAsThePlainCopy) {
    const int widths[] = {1, 8, 16, 17, 184, 352, 704, 1920};
    const int borders[] = {0, 8, 16, 32};
    for (const int width : widths) {
        for (const int border : borders) {
            for (const int offset : {0, 8, 1}) {
                const int rows = 3;
                const int src_stride = width + 3;
                const int dst_stride = width + 2 * border;
                const std::vector<uint8_t> src =
                    Source(static_cast<size_t>(src_stride) * rows, border);
                const auto copy = [&](uint8_t* dst, bool streaming) {
                    (streaming ? kernelsets::CopyRowsBorderedStreaming
                               : kernelsets::CopyRowsBorderedPortable)(
                        dst, dst_stride, src.data(), src_stride, width, border, rows);
                };
                ASSERT_TRUE(SameBytes(static_cast<size_t>(dst_stride) * rows + 32, offset, copy))
                    << "width " << width << ", border " << border << ", offset " << offset;
            }
        }
    }
}
#endif

}  // namespace
