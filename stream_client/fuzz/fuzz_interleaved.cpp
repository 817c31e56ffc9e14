// libFuzzer target: the interleaved scanner of transports 0 and 4, fed the
// input in reads whose sizes the first bytes choose.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "RtspParser/InterleavedScanner.h"

namespace {

class Sink : public stc::CInterleavedScanner::Sink {
public:
    void OnPacket(int32_t type, char* data, int32_t len) override {
        if (len > 0) {
            sum += static_cast<uint8_t>(data[0]) + static_cast<uint8_t>(data[len - 1]) + type;
        }
    }
    void OnReply(const char* text, size_t len) override {
        if (len > 0) {
            sum += static_cast<uint8_t>(text[0]) + static_cast<uint8_t>(text[len - 1]);
        }
    }
    unsigned sum = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    stc::CInterleavedScanner fresh;  // each input starts afresh
    if (!fresh.Alloc()) {
        return 0;
    }
    Sink sink;
    size_t at = 0;
    const size_t step = size > 0 ? 1 + data[0] * 7 : 1;
    while (at < size) {
        size_t n = size - at < step ? size - at : step;
        if (n > fresh.FreeSpace()) {
            n = fresh.FreeSpace();
        }
        std::memcpy(fresh.WritePtr(), data + at, n);
        fresh.Commit(n);
        at += n;
        fresh.Scan(sink);
    }
    return 0;
}
