// libFuzzer target: the separate-TCP frame cutter of the later dialect.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "RTPParser/RtpFraming.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    // The first byte sets up the run: its low bit picks 2 or 0 here, and the other seven bits give
    // the read size. A 5 gives 2 and reads of 1 + 2 x 13 = 27 bytes.
    stc::CTcpFrameCutter cutter((data[0] & 1) != 0 ? 2 : 0);
    if (!cutter.Alloc()) {
        return 0;
    }
    unsigned sum = 0;
    size_t at = 1;
    const size_t step = 1 + (data[0] >> 1) * 13;
    while (at < size) {
        size_t n = size - at < step ? size - at : step;
        // Without this cap the copy could run past the cutter's buffer.
        if (n > cutter.FreeSpace()) {
            n = cutter.FreeSpace();
        }
        std::memcpy(cutter.WritePtr(), data + at, n);
        cutter.Commit(n);
        at += n;
        cutter.Cut([&](char* p, int32_t len) {
            sum += static_cast<uint8_t>(p[0]) + static_cast<uint8_t>(p[len - 1]);
        });
    }
    volatile unsigned keep = sum;
    (void)keep;
    return 0;
}
