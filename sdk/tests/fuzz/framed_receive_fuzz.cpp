// The framed receive's cutting against the plain reading of the same bytes:
// the first input byte sizes the buffer (16 to 1039 bytes, frames up to
// 4096), the second and third shape the sizes of the reads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "../framed_receive_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) {
        return 0;
    }
    const uint32_t bufSize = 16 + static_cast<uint32_t>(data[0]) * 4;
    const uint32_t step = 1 + data[1];
    const uint32_t spread = 1 + data[2];
    const framedtest::Bytes in(data + 3, data + size);
    constexpr uint32_t kMax = 4096;
    std::vector<uint8_t> buf(bufSize);
    netsdk::FramedReceive f(buf.data(), bufSize, kMax);
    const std::vector<framedtest::Event> got = framedtest::Cut(
        f, in, [&](size_t i) { return static_cast<uint32_t>(step + (i * 7919) % spread); });
    if (got != framedtest::Reference(in, kMax)) {
        std::abort();
    }
    return 0;
}
