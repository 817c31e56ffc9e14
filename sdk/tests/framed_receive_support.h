// Drives a FramedReceive the way the receive thread does, over bytes given
// in reads of chosen sizes, and parses the same bytes the plain way (one
// length word, then its frame) for comparison.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "base/protocol/FramedReceive.h"
#include "base/protocol/Protocol.h"

namespace framedtest {

using Bytes = std::vector<uint8_t>;

// One thing handed on: a frame (its bytes, length word included) or a
// length word that breaks the framing (its value).
struct Event {
    bool frame;
    Bytes bytes;
    uint32_t badLength;
    bool operator==(const Event& o) const {
        return frame == o.frame && bytes == o.bytes && badLength == o.badLength;
    }
};

// The plain reading: a length word, then the frame; a bad word is dropped.
// A frame cut short by the end of the bytes is not handed on.
inline std::vector<Event> Reference(const Bytes& in, uint32_t maxFrame) {
    std::vector<Event> out;
    size_t at = 0;
    while (in.size() - at >= 4) {
        const uint32_t n = netsdk::GetBE32(in.data() + at);
        if (n <= 4 || n > maxFrame) {
            out.push_back(Event{false, {}, n});
            at += 4;
            continue;
        }
        if (in.size() - at < n) {
            break;
        }
        out.push_back(Event{
            true, Bytes(in.begin() + static_cast<long>(at), in.begin() + static_cast<long>(at + n)),
            0});
        at += n;
    }
    return out;
}

// Feeds in through the cutter; readSize(i) is the most the i-th read takes
// (at least 1). Every frame is handed on before the next read, as the
// receive thread does.
inline std::vector<Event> Cut(netsdk::FramedReceive& f, const Bytes& in,
                              const std::function<uint32_t(size_t)>& readSize) {
    std::vector<Event> out;
    size_t at = 0;
    for (size_t read = 0;; ++read) {
        for (;;) {
            const uint8_t* frame = nullptr;
            uint32_t len = 0;
            const netsdk::FramedReceive::Cut c = f.Next(&frame, &len);
            if (c == netsdk::FramedReceive::kFrame) {
                out.push_back(Event{true, Bytes(frame, frame + len), 0});
            } else if (c == netsdk::FramedReceive::kBadLength) {
                out.push_back(Event{false, {}, len});
            } else if (c == netsdk::FramedReceive::kMore) {
                break;
            } else {
                return out;  // no memory: not expected here
            }
        }
        if (at == in.size()) {
            return out;
        }
        uint8_t* dst = nullptr;
        uint32_t room = 0;
        f.Room(&dst, &room);
        if (room == 0) {
            return out;  // never: Next said kMore
        }
        uint32_t n = readSize(read);
        n = n == 0 ? 1 : n;
        n = n < room ? n : room;
        n = static_cast<size_t>(n) < in.size() - at ? n : static_cast<uint32_t>(in.size() - at);
        for (uint32_t i = 0; i < n; ++i) {
            dst[i] = in[at + i];
        }
        f.Took(n);
        at += n;
    }
}

}  // namespace framedtest
