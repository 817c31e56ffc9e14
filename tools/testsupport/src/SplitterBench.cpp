/*
 * Drives a splitter as a data source would and records what comes out. Drive feeds the header and
 * data through a bounded buffer in chunks, and End then asks for what is still held until nothing
 * is left. The capture passed to End must be the one the splitter puts out to, because its growth
 * is how the units of each step are counted.
 */
#include <testsupport/SplitterBench.h>

#include <algorithm>
#include <cstring>

namespace splitbench {

MP_RESULT CaptureModule::ConnectPin(uint32_t port, uint16_t type) {
    connects.emplace_back(port, type);
    return connectAnswer;
}

MP_RESULT CaptureModule::DoOutput(uint32_t port, const uint8_t* data, uint32_t length, void* para) {
    Unit u{};
    u.port = port;
    // Copied, so a unit stays readable whatever becomes of the caller's memory.
    if (data != nullptr) u.data.assign(data, data + length);
    if (para != nullptr && port == 0) std::memcpy(&u.video, para, sizeof(u.video));
    if (para != nullptr && port == 1) std::memcpy(&u.audio, para, sizeof(u.audio));
    units.push_back(u);
    return answer ? answer(units.back()) : MP_OK;
}

// The pointers lead into units, so they must not outlive the capture.
std::vector<const Unit*> CaptureModule::Port(uint32_t port) const {
    std::vector<const Unit*> out;
    for (const Unit& u : units) {
        if (u.port == port) out.push_back(&u);
    }
    return out;
}

DriveResult Drive(mp::ISplitter* splitter, const Bytes& header, const Bytes& data, size_t chunk,
                  size_t capacity) {
    DriveResult r;
    uint32_t remain = 0;
    (void)splitter->SplitData(header.data(), static_cast<uint32_t>(header.size()), &remain);
    // The header has gone in once by itself and is offered again here as the first bytes of the
    // stream.
    Bytes buffer = header;
    size_t fed = 0;
    // Stops a splitter that never settles: 1000 data bytes and a 40 byte header allow 4 * 1040 +
    // 10000 = 14160 steps.
    const size_t limit = 4 * (data.size() + header.size()) + 10000;
    bool progress = true;
    while (r.steps < limit) {
        if (fed < data.size() && buffer.size() < capacity) {
            // With a chunk of 4096, 1000 bytes left and room for 500, 500 are added.
            const size_t n = std::min({chunk, data.size() - fed, capacity - buffer.size()});
            buffer.insert(buffer.end(), data.begin() + static_cast<ptrdiff_t>(fed),
                          data.begin() + static_cast<ptrdiff_t>(fed + n));
            fed += n;
        } else if (!progress) {
            // Nothing can be added and the last call took nothing and asked for more, so another
            // call would see the same bytes.
            break;
        }
        // A fresh copy: the buffer moves between steps as the source's may.
        Bytes offer = buffer;
        remain = static_cast<uint32_t>(offer.size());
        const MP_RESULT rc =
            offer.empty()
                ? MP_E_NEEDMORE
                : splitter->SplitData(offer.data(), static_cast<uint32_t>(offer.size()), &remain);
        ++r.steps;
        if (rc != MP_OK && rc != MP_E_NEEDMORE) r.results.push_back(rc);
        // remain counts the unread tail: 100 offered with 30 remaining drops 70 from the front. A
        // remain above the offer counts as nothing taken.
        const size_t consumed = remain <= offer.size() ? offer.size() - remain : 0;
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(consumed));
        progress = consumed > 0 || rc != MP_E_NEEDMORE;
    }
    return r;
}

std::vector<EndStep> End(mp::ISplitter* splitter, const CaptureModule& cap, size_t limit) {
    std::vector<EndStep> steps;
    while (steps.size() < limit) {
        const size_t before = cap.units.size();
        // Starts as non-zero, so a splitter that leaves it unwritten is not taken for an empty
        // one.
        uint32_t held = 0xFFFFFFFFu;
        const MP_RESULT rc = splitter->SplitData(nullptr, MP_STREAM_END, &held);
        steps.push_back(EndStep{rc, held, cap.units.size() - before});
        if (held == 0) break;
    }
    return steps;
}

// Leaves out the first skipEach bytes of each unit; with 5, units of 4 and 10 bytes add 0 and 5.
Bytes Joined(const std::vector<const Unit*>& units, size_t skipEach) {
    Bytes out;
    for (const Unit* u : units) {
        if (u->data.size() >= skipEach)
            out.insert(out.end(), u->data.begin() + static_cast<ptrdiff_t>(skipEach),
                       u->data.end());
    }
    return out;
}

}  // namespace splitbench
