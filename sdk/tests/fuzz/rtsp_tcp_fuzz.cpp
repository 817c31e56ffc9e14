// Device bytes of a separate-TCP RTSP stream into the reassembly. Each block
// of the input is one chunk as the stream client hands it over; every packet
// handed on must lie inside the buffer and hold at least an RTP header.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "base/protocol/rtsp/RtspStreamData.h"

using netsdk::RtspTcpReassembly;

namespace {

void Sink(void*, const uint8_t* p, uint32_t len) {
    if (p == nullptr || len < 12) {
        std::abort();
    }
    // Touch both ends so that the sanitizer sees a read outside the data.
    volatile uint8_t x = p[0];
    x = p[len - 1];
    (void)x;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One input is one connection.
    RtspTcpReassembly r;
    if (!r.Alloc()) {
        std::abort();
    }
    r.SetSkipPause(0);
    // Blocks: a length byte (1..256) and that many bytes of a chunk.
    size_t at = 0;
    while (at < size) {
        const size_t n = std::min<size_t>(size_t{data[at]} + 1, size - at - 1);
        ++at;
        if (n == 0) {
            break;
        }
        r.ProcTcpData(data + at, static_cast<uint32_t>(n), &Sink, nullptr, 0);
        if (r.Fill() >= RtspTcpReassembly::kBufferSize) {
            std::abort();
        }
        at += n;
    }
    return 0;
}
