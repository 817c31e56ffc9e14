// libFuzzer target over the MPEG-4 decoder's units: the first byte picks
// the picture size, the post-filter and watermark settings and the group
// code; the rest is cut into units at every "UN" marker, each decoded in
// turn by one decoder (MP4DEC_DecodeFrame), then the whole rest is decoded
// once more as a frame group (MP4DEC_Decode) with its 20-byte unit headers.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <mp4dec/MP4Decoder.h>

namespace {

struct Size {
    uint32_t width, height, display_width, display_height;
};
constexpr Size kSizes[4] = {
    {176, 144, 176, 144}, {352, 288, 340, 280}, {64, 32, 64, 32}, {16, 16, 16, 16}};
constexpr uint32_t kGroups[4] = {0x1001, 0x1003, 0x1004, 0x1005};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const Size s = kSizes[data[0] & 3];
    MP4DEC_PARAM param{};
    param.width = s.width;
    param.height = s.height;
    param.display_width = s.display_width;
    param.display_height = s.display_height;
    param.postproc_flags = (data[0] & 4) != 0 ? 0x1C : 0;
    param.watermark_enable = (data[0] >> 3) & 1;
    (void)MP4DEC_GetMemSize(&param);
    std::vector<uint8_t> block(param.buffer_len);
    param.buffer = block.data();
    void* handle = nullptr;
    if (MP4DEC_Create(&param, &handle) != MP4DEC_OK) {
        return 0;
    }
    (void)MP4DEC_SetBDecodeNum(handle, (data[0] >> 4) & 3);
    const size_t luma = size_t{s.display_width} * s.display_height;
    std::vector<uint8_t> slots(3 * luma * 3 / 2);
    DEC_YUV_PICTURE pic{slots.data(), slots.data() + luma, slots.data() + luma * 5 / 4};
    const uint8_t* rest = data + 1;
    const size_t n = size - 1;
    size_t begin = 0;
    while (begin <= n) {
        size_t end = begin;
        while (end + 1 < n && !(rest[end] == 'U' && rest[end + 1] == 'N')) {
            ++end;
        }
        if (end + 1 >= n) {
            end = n;
        }
        // Each unit in an allocation of exactly its size.
        std::vector<uint8_t> unit(rest + begin, rest + end);
        MP4DEC_FRAME frame{};
        frame.data = unit.data();
        frame.length = static_cast<uint32_t>(unit.size());
        frame.picture = &pic;
        (void)MP4DEC_DecodeFrame(handle, &frame);
        begin = end + 2;
    }
    std::vector<uint8_t> group(rest, rest + n);
    (void)MP4DEC_Decode(handle, group.data(), static_cast<uint32_t>(group.size()),
                        kGroups[(data[0] >> 6) & 3], slots.data());
    return 0;
}
