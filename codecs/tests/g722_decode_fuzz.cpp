// libFuzzer target: G722DEC_Decode on arbitrary frames at the three rates,
// including frames whose region powers leave the envelope tables.
//   byte 0: rate (0: 16000, 1: 24000, else 32000); then two-frame units.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <codecs/g722_codec.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int32_t rate = data[0] % 3 == 0 ? 16000 : data[0] % 3 == 1 ? 24000 : 32000;
    CODEC_MEM_INFO mem{};
    if (G722DEC_GetMemSize(nullptr, &mem) != 1) return 0;
    void* block = std::aligned_alloc(
        mem.alignment, (mem.size + mem.alignment - 1) / mem.alignment * mem.alignment);
    mem.base = block;
    G722_CREATE_PARAM param{rate};
    void* handle = nullptr;
    if (G722DEC_Create(&param, &mem, &handle) != 1) std::abort();
    const size_t unit = static_cast<size_t>(rate / 200);
    uint8_t pcm[1280];
    for (size_t pos = 1; pos < size; pos += unit) {
        // An exact-size copy of the unit, so a read past it is caught.
        const size_t len = size - pos < unit ? size - pos : unit;
        std::vector<uint8_t> in(data + pos, data + pos + len);
        G722_PROC_PARAM p{in.data(), static_cast<int32_t>(len), pcm, 0};
        const int32_t r = G722DEC_Decode(handle, &p);
        if (len == unit) {
            if (r != 1 || p.output_length != 1280) std::abort();
            for (int i = 0; i < 1280; i += 2) {
                if (pcm[i] & 3) std::abort();  // the two low bits are always clear
            }
        } else if (r != static_cast<int32_t>(0x80000002)) {
            std::abort();
        }
    }
    std::free(block);
    return 0;
}
