// Small RTP streams written by hand for the RTP splitter's tests: H.264 NAL
// units in every RFC 6184 packetization, the splitter run on them as the
// stream source drives it, and the access units expected back.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "RtpTools.h"
#include <testsupport/SplitterBench.h>

namespace rtpcases {

using rtptools::Bytes;
using rtptools::Packets;

// NAL units that the parameter parser reads as an IDR (I), a P and a B slice.
Bytes Idr(uint8_t fill, size_t size = 40);
Bytes PSlice(uint8_t fill, size_t size = 30);
Bytes BSlice(uint8_t fill, size_t size = 30);

// Writes the packets of one track with consecutive sequence numbers.
class Track {
public:
    explicit Track(uint8_t payloadType, uint16_t firstSequence = 100)
        : m_type(payloadType), m_sequence(firstSequence) {}
    Bytes Packet(uint32_t timeStamp, const Bytes& payload, bool marker = false);
    // A NAL unit alone in a packet.
    Bytes Single(uint32_t timeStamp, const Bytes& nal, bool marker = true) {
        return Packet(timeStamp, nal, marker);
    }
    // The NAL unit in `fragments` FU-A (or FU-B) packets; the last one marked.
    Packets Fragments(uint32_t timeStamp, const Bytes& nal, size_t fragments, bool fuB = false,
                      bool marker = true);
    // The NAL units in one STAP-A (or STAP-B) packet.
    Bytes Aggregate(uint32_t timeStamp, const std::vector<Bytes>& nals, bool stapB = false,
                    bool marker = true);
    uint16_t Next() const { return m_sequence; }
    void Skip(uint16_t n) { m_sequence = static_cast<uint16_t>(m_sequence + n); }

private:
    uint8_t m_type;
    uint16_t m_sequence;
};

// An access unit as the splitter hands it on after its 20-byte frame header.
Bytes Unit(const std::vector<Bytes>& nals);

struct Run {
    splitbench::CaptureModule cap;
    splitbench::DriveResult drive;
    std::vector<const splitbench::Unit*> Video() const { return cap.Port(0); }
    std::vector<const splitbench::Unit*> Audio() const { return cap.Port(1); }
    // The video units without their frame header.
    std::vector<Bytes> VideoPayloads() const;
};

// Runs a fresh splitter over the header block and the packets.
std::unique_ptr<Run> Split(const Bytes& header, const Packets& packets, size_t chunk = 1000);

}  // namespace rtpcases
