// WAVE files from arbitrary bytes: the reader either refuses them or names
// a format and a run of whole sample frames that lies inside the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "audio/Wav.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto info = orvo::audio::wav::parse(bytes);
    if (!info) return 0;
    if (info->blockAlign == 0 || info->dataSize % info->blockAlign != 0 ||
        info->dataOffset > size || info->dataSize > size - info->dataOffset)
        std::abort();
    unsigned sum = 0;
    for (std::size_t i = 0; i < info->dataSize; ++i)
        sum += static_cast<unsigned char>(bytes[info->dataOffset + i]);
    return static_cast<int>(sum & 0);
}
