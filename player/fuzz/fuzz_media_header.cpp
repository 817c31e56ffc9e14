// The media header's check and reading on any bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "WorkModule/Source/MediaHeader.h"

// Copies the input into a vector of exactly its size, then runs the check and the parse
// separately: the parse runs even on bytes the check rejects.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> header(data, data + size);
    uint32_t format = 0;
    bool file = false;
    (void)mp::CheckMediaHeader(header.data(), static_cast<uint32_t>(header.size()), &format, &file);
    mp::MP_MEDIA_HEADER_INFO info{};
    (void)mp::ParseMediaHeader(header.data(), static_cast<uint32_t>(header.size()), &info);
    return 0;
}
