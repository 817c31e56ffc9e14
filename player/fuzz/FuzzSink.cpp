#include "FuzzSink.h"

#include <algorithm>
#include <vector>

namespace fuzzsink {

void DriveSplitter(mp::ISplitter* splitter, const uint8_t* header, size_t headerLength,
                   const uint8_t* data, size_t length, uint8_t sizes) {
    uint32_t remain = 0;
    (void)splitter->SplitData(header, static_cast<uint32_t>(headerLength), &remain);
    std::vector<uint8_t> buffer(header, header + headerLength);
    const size_t chunk = 16 + static_cast<size_t>(sizes) * 61;
    size_t fed = 0;
    size_t idle = 0;
    for (size_t steps = 0; steps < 4 * length + 64 && idle < 3; ++steps) {
        if (fed < length) {
            const size_t n = std::min(chunk, length - fed);
            buffer.insert(buffer.end(), data + fed, data + fed + n);
            fed += n;
        }
        // An exact-size copy on the heap each step: a read past the offered
        // bytes is caught, and the bytes move as the source's may.
        std::vector<uint8_t> offer(buffer);
        remain = static_cast<uint32_t>(offer.size());
        const MP_RESULT rc =
            offer.empty()
                ? MP_E_NEEDMORE
                : splitter->SplitData(offer.data(), static_cast<uint32_t>(offer.size()), &remain);
        const size_t consumed = remain <= offer.size() ? offer.size() - remain : 0;
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(consumed));
        idle = (consumed == 0 && rc == MP_E_NEEDMORE && fed >= length) ? idle + 1 : 0;
    }
}

}  // namespace fuzzsink
