// libFuzzer target: MPAUDDEC_GetParam on the input, then MPAUDDEC_Decode
// fed the input in pieces and drained.
//   byte 0: piece length in units of 64 bytes (0: 1 byte); the rest: stream.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <codecs/mpaud_decoder.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t piece = data[0] == 0 ? 1 : static_cast<size_t>(data[0]) * 64;
    const uint8_t* stream = data + 1;
    const size_t len = size - 1;

    // An exact-size copy, so a read past the count is caught.
    std::vector<uint8_t> copy(stream, stream + len);
    MPAUDDEC_PARAM param{};
    if (MPAUDDEC_GetParam(&param, copy.data(), static_cast<int32_t>(len)) != 1 ||
        param.frame_bytes == 0) {
        param = MPAUDDEC_PARAM{128, 48000, 2, 384, 4608};
    }
    CODEC_MEM_INFO mem{};
    if (MPAUDDEC_GetMemSize(&param, &mem) != 1) return 0;
    void* block =
        std::aligned_alloc(mem.alignment, mem.size / mem.alignment * mem.alignment + mem.alignment);
    mem.base = block;
    void* handle = nullptr;
    if (MPAUDDEC_Create(&param, &mem, &handle) != 1) std::abort();
    uint8_t pcm[2304];
    static const uint8_t kNone = 0;
    for (size_t pos = 0; pos < len; pos += piece) {
        const size_t n = len - pos < piece ? len - pos : piece;
        std::vector<uint8_t> in(stream + pos, stream + pos + n);
        MPAUDDEC_PROC_PARAM p{in.data(), static_cast<int32_t>(n), pcm, 0};
        int32_t r = MPAUDDEC_Decode(handle, &p);
        for (int frames = 0; r == 1 && frames < 64; frames++) {
            MPAUDDEC_PROC_PARAM drain{const_cast<uint8_t*>(&kNone), 0, pcm, 0};
            r = MPAUDDEC_Decode(handle, &drain);
        }
        if (r != 0 && r != 1 && r != 2 && r != static_cast<int32_t>(0x80000002)) std::abort();
    }
    std::free(block);
    return 0;
}
