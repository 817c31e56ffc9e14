#include "FuzzSink.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace fuzzsink {

void DriveSplitter(mp::ISplitter* splitter, const uint8_t* header, size_t headerLength,
                   const uint8_t* data, size_t length, uint8_t sizes) {
    uint32_t remain = 0;
    (void)splitter->SplitData(header, static_cast<uint32_t>(headerLength), &remain);
    std::vector<uint8_t> buffer(header, header + headerLength);
    // The unread bytes are offered at the end of one block as large as the
    // whole input: a read past them leaves the block, and their address
    // moves whenever their count changes, as the source's buffer may.
    const size_t capacity = headerLength + length + 1;
    std::unique_ptr<uint8_t[]> block(new uint8_t[capacity]);
    const size_t chunk = 16 + static_cast<size_t>(sizes) * 61;
    size_t fed = 0;
    size_t idle = 0;
    for (size_t steps = 0; steps < 4 * length + 64 && idle < 3; ++steps) {
        if (fed < length) {
            const size_t n = std::min(chunk, length - fed);
            buffer.insert(buffer.end(), data + fed, data + fed + n);
            fed += n;
        }
        uint8_t* offer = block.get() + capacity - buffer.size();
        if (!buffer.empty()) std::memcpy(offer, buffer.data(), buffer.size());
        remain = static_cast<uint32_t>(buffer.size());
        const MP_RESULT rc =
            buffer.empty()
                ? MP_E_NEEDMORE
                : splitter->SplitData(offer, static_cast<uint32_t>(buffer.size()), &remain);
        const size_t consumed = remain <= buffer.size() ? buffer.size() - remain : 0;
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(consumed));
        idle = (consumed == 0 && rc == MP_E_NEEDMORE && fed >= length) ? idle + 1 : 0;
    }
    // The end of the stream: each end mark hands out one frame still held,
    // so a few bring out all; more would keep the read thread from ever
    // reaching the end.
    for (int ends = 0;; ++ends) {
        if (ends == 8) std::abort();
        uint32_t held = 0;
        (void)splitter->SplitData(nullptr, MP_STREAM_END, &held);
        if (held == 0) break;
    }
}

}  // namespace fuzzsink
