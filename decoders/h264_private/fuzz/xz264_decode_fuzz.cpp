// libFuzzer target over H264_DecodeBounded: the first byte picks the
// decoder's size, interlacing, B-picture filtering, B-decode number, the
// noise reducer and watermark detection; the rest is a sequence of groups,
// each a selector byte (the group code), a little-endian u16 length and the
// group's bytes, decoded in turn by one decoder. Seeds are rewrapped x264
// groups of the newer syntax generation (make_seeds.py) and random
// well-formed units of the older one (make_older_seeds.py).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <xz264/XZ264Decoder.h>

namespace {

struct Config {
    int width, height, interlaced;
};
constexpr Config kConfigs[4] = {{176, 144, 0}, {352, 288, 0}, {64, 48, 0}, {176, 352, 1}};
constexpr uint32_t kCodes[5] = {0x1001, 0x1003, 0x1004, 0x1005, 0x1002};

uint8_t* Aligned(size_t size) {
    void* p = nullptr;
    return posix_memalign(&p, 64, size) == 0 ? static_cast<uint8_t*>(p) : nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    // The decoder reports on the console; a fuzzing run keeps it quiet.
    static FILE* quiet = std::freopen("/dev/null", "w", stdout);
    (void)quiet;
    const Config c = kConfigs[data[0] & 3];
    H264_DEC_PARAM param{};
    param.nWidth = c.width;
    param.nHeight = c.height;
    param.nInterlaced = c.interlaced;
    param.nDeblockB = (data[0] >> 2) & 1;
    param.nOptions = (data[0] >> 5) & 1;
    param.nWatermark = (data[0] >> 6) & 1;
    if (H264_GetDecoderMemSize(&param) != 1) {
        return 0;
    }
    uint8_t* block = Aligned(param.nMemLen);
    param.pMemBlock = block;
    const size_t luma = static_cast<size_t>(c.width) * static_cast<size_t>(c.height);
    uint8_t* out = Aligned(luma * 3 / 2 * 3);
    void* handle = block != nullptr && out != nullptr ? H264_CreateDecoder(&param) : nullptr;
    if (handle != nullptr) {
        (void)H264_SetBDecodeNum(handle, (data[0] >> 3) % 4 - 1);
        H264_YUV_PICTURE slots[3];
        for (int k = 0; k < 3; ++k) {
            uint8_t* s = out + static_cast<size_t>(k) * luma * 3 / 2;
            slots[k] = {s, s + luma * 5 / 4, s + luma};
        }
        size_t pos = 1;
        while (pos + 3 <= size) {
            const uint32_t code = kCodes[data[pos] % 5];
            size_t n = data[pos + 1] | (data[pos + 2] << 8);
            pos += 3;
            n = n < size - pos ? n : size - pos;
            // The decoder rewrites the group: a copy of exactly its bytes and the padding.
            std::vector<uint8_t> group(data + pos, data + pos + n);
            group.resize(n + H264_GROUP_PADDING, 0);
            (void)H264_DecodeBounded(handle, group.data(), static_cast<uint32_t>(n), code, slots);
            uint8_t* body = nullptr;
            (void)H264_GetWatermark(handle, &body);
            pos += n;
        }
    }
    std::free(out);
    std::free(block);
    return 0;
}
