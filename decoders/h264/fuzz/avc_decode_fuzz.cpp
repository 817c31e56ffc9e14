// libFuzzer target over AVC_DecodeOneFrame (and AVC_InterpretSPS): the first
// byte picks the decoder's size and reference count, the rest is cut into
// access units at every "AU" marker and decoded in turn by one decoder.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <avcdec/AVCDecoder.h>

namespace {

struct Size {
    int width, height;
};
// Frame sizes in pixels; the two low bits of the first byte index the table, so a lookup stays
// inside its four entries.
constexpr Size kSizes[4] = {{176, 144}, {352, 288}, {64, 48}, {16, 16}};

// Returns null when the allocation fails. The 64-byte alignment covers the 16 bytes the output
// planes need, and the memory is released with free.
uint8_t* Aligned(size_t size) {
    void* p = nullptr;
    return posix_memalign(&p, 64, size) == 0 ? static_cast<uint8_t*>(p) : nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const Size s = kSizes[data[0] & 3];
    // The remainder keeps the count within the legal 0 to 16. A first byte of 0x4B gives size 3
    // (16x16) and 18 % 17 = 1 reference frame.
    int32_t max_ref = (data[0] >> 2) % 17;
    AVC_DEC_PARAM param{};
    param.nWidth = s.width;
    param.nHeight = s.height;
    param.pMaxRef = &max_ref;
    if (AVC_GetDecoderMemSize(&param) != AVC_OK) {
        return 0;
    }
    uint8_t* block = Aligned(param.nMemLen);
    param.pMemBlock = block;
    void* handle = nullptr;
    const size_t luma = static_cast<size_t>(s.width) * static_cast<size_t>(s.height);
    uint8_t* planes[3] = {Aligned(luma), Aligned(luma / 4 + 64), Aligned(luma / 4 + 64)};
    if (block != nullptr && AVC_CreateDecoder(&param, &handle) == AVC_OK) {
        AVC_SetDecWatermark(handle, data[0] & 0x80);
        std::vector<uint8_t> rest(data + 1, data + size);
        size_t begin = 0;
        int32_t info[2];
        // The test is <= so that empty input, or input ending in a marker, still decodes a
        // zero-length unit. After the last unit, begin becomes size + 2 and the loop ends.
        while (begin <= rest.size()) {
            size_t end = begin;
            while (end + 1 < rest.size() && !(rest[end] == 'A' && rest[end + 1] == 'U')) {
                ++end;
            }
            // The scan stops one byte early because a marker needs two; without a marker the last
            // byte joins the unit.
            if (end + 1 >= rest.size()) {
                end = rest.size();
            }
            // The decoder rewrites the unit: give it a copy of exactly its bytes.
            std::vector<uint8_t> unit(rest.begin() + static_cast<long>(begin),
                                      rest.begin() + static_cast<long>(end));
            // The extra byte gives an empty unit a non-null pointer; nStreamLen leaves it out.
            unit.push_back(0);
            AVC_DEC_IO io{};
            io.pY = planes[0];
            io.pCb = planes[1];
            io.pCr = planes[2];
            io.pStream = unit.data();
            io.nStreamLen = static_cast<int32_t>(unit.size() - 1);
            io.pPicInfo = info;
            AVC_DecodeOneFrame(handle, &io);
            uint8_t* wm = nullptr;
            AVC_GetDecoderWatermark(handle, &wm);
            begin = end + 2;
        }
        std::vector<uint8_t> sps(data + 1, data + size);
        AVC_SPS_DETAIL detail;
        AVC_SPS_INFO info_rec{0, 0, &detail};
        AVC_InterpretSPS(sps.data(), static_cast<int32_t>(sps.size()), &info_rec);
    }
    for (uint8_t* p : planes) {
        std::free(p);
    }
    // The decoder lives inside this block, so it is freed after the last call that takes the
    // handle.
    std::free(block);
    return 0;
}
