/*
 * Builds H.264 RTP streams by hand and runs the splitter over them. The slice makers yield NAL
 * units, Track wraps them in packets with a running sequence number, and Split feeds the packets
 * to a new splitter whose output stays in the returned Run. Unit builds the expected bytes to
 * compare with VideoPayloads.
 */
#include "RtpCases.h"

#include "WorkModule/Splitter/RTPSplitter.h"

namespace rtpcases {
namespace {

Bytes Slice(uint8_t header, uint8_t first, uint8_t fill, size_t size) {
    // At least two bytes are needed for the writes below, so a size of 0 or 1 gives 2.
    Bytes b(size < 2 ? 2 : size, fill);
    b[0] = header;
    b[1] = first;
    return b;
}

}  // namespace

// first_mb_in_slice 0, then slice_type ue(v): 7 (I), 5 (P), 6 (B).
Bytes Idr(uint8_t fill, size_t size) {
    // 0x88 is 1 0001000 in bits: ue(v) 0, then 7.
    return Slice(0x65, 0x88, fill, size);
}
Bytes PSlice(uint8_t fill, size_t size) {
    // 0x9A is 1 00110 10: ue(v) 0, then 5, then two bits left over.
    return Slice(0x41, 0x9A, fill, size);
}
Bytes BSlice(uint8_t fill, size_t size) {
    // 0x9E is 1 00111 10: ue(v) 0, then 6.
    return Slice(0x01, 0x9E, fill, size);
}

Bytes Track::Packet(uint32_t timeStamp, const Bytes& payload, bool marker) {
    rtptools::Packet p;
    p.payloadType = m_type;
    // The 16-bit counter wraps from 65535 to 0.
    p.sequence = m_sequence++;
    p.timeStamp = timeStamp;
    p.marker = marker;
    p.payload = payload;
    return rtptools::Write(p);
}

Packets Track::Fragments(uint32_t timeStamp, const Bytes& nal, size_t fragments, bool fuB,
                         bool marker) {
    Packets out;
    // The NAL header byte isn't sent as body, because the two FU bytes carry its bits. The NAL
    // unit must not be empty.
    const size_t body = nal.size() - 1;
    for (size_t i = 0; i < fragments; ++i) {
        // Cuts the body evenly without gaps: 40 bytes in 3 fragments become 13, 13 and 14.
        const size_t from = 1 + body * i / fragments;
        const size_t to = 1 + body * (i + 1) / fragments;
        // An IDR header of 0x65 in three FU-A fragments gives indicator 0x7C and FU headers 0x85,
        // 0x05 and 0x45. A single fragment carries both the start and the end bit.
        Bytes payload = {static_cast<uint8_t>((nal[0] & 0xE0) | (fuB && i == 0 ? 29 : 28)),
                         static_cast<uint8_t>((i == 0 ? 0x80 : 0) |
                                              (i + 1 == fragments ? 0x40 : 0) | (nal[0] & 0x1F))};
        if (fuB && i == 0) {  // decoding order number
            payload.push_back(0x12);
            payload.push_back(0x34);
        }
        payload.insert(payload.end(), nal.begin() + static_cast<ptrdiff_t>(from),
                       nal.begin() + static_cast<ptrdiff_t>(to));
        out.push_back(Packet(timeStamp, payload, marker && i + 1 == fragments));
    }
    return out;
}

Bytes Track::Aggregate(uint32_t timeStamp, const std::vector<Bytes>& nals, bool stapB,
                       bool marker) {
    Bytes payload = {static_cast<uint8_t>(0x60 | (stapB ? 25 : 24))};
    if (stapB) {  // decoding order number
        payload.push_back(0x00);
        payload.push_back(0x07);
    }
    for (const Bytes& n : nals) {
        // The size field has 16 bits, so a NAL unit here may have at most 65535 bytes.
        payload.push_back(static_cast<uint8_t>(n.size() >> 8));
        payload.push_back(static_cast<uint8_t>(n.size()));
        payload.insert(payload.end(), n.begin(), n.end());
    }
    return Packet(timeStamp, payload, marker);
}

Bytes Unit(const std::vector<Bytes>& nals) {
    Bytes out;
    for (const Bytes& n : nals) {
        static const uint8_t kStart[4] = {0, 0, 0, 1};
        out.insert(out.end(), kStart, kStart + 4);
        out.insert(out.end(), n.begin(), n.end());
    }
    return out;
}

std::vector<Bytes> Run::VideoPayloads() const {
    std::vector<Bytes> out;
    for (const splitbench::Unit* u : Video())
        out.emplace_back(u->data.begin() + (u->data.size() >= 20 ? 20 : 0), u->data.end());
    return out;
}

std::unique_ptr<Run> Split(const Bytes& header, const Packets& packets, size_t chunk) {
    auto r = std::make_unique<Run>();
    // The splitter writes into the capture inside the heap-held Run. Pointers from Video and Audio
    // refer to that capture, so the Run must outlive them.
    mp::CRTPSplitter splitter(&r->cap, 0);
    r->drive = splitbench::Drive(&splitter, header, rtptools::Blocks(packets), chunk);
    return r;
}

}  // namespace rtpcases
