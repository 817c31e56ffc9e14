// The H.264 parameter sets that a server gives only in its description
// (RFC 6184 sprop-parameter-sets), put into the video track where the
// session hands it on: as RTP packets of their own, with the time stamp of
// the first key picture, in front of it. Whoever takes the stream then
// decodes it from its first key picture on, like a stream that carries its
// sets in band. Nothing is put in when the stream brings a sequence
// parameter set of its own first.
#ifndef STC_SDPPARAMETERSETS_H
#define STC_SDPPARAMETERSETS_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace stc {

class CSdpParameterSets {
public:
    using Sink = void (*)(void* ctx, char* data, int32_t len);

    // The video track's payload type and its sets (NAL units from their
    // header byte); no sets: packets pass as they are.
    void Configure(int payloadType, const std::vector<std::vector<uint8_t>>& sets);

    // Hands one packet of the video track to the sink: the first one that
    // starts a key picture (an IDR or I slice, or a recovery point SEI)
    // comes behind a packet per set. The sequence numbers of the packets
    // after them move up by the number put in, so that the track stays
    // without a gap. Packets of other payload types pass as they are.
    void Deliver(char* data, int32_t len, Sink sink, void* ctx);

    // Packets put in so far.
    uint32_t Inserted() const { return m_inserted; }

private:
    int m_payloadType = -1;
    std::vector<std::vector<uint8_t>> m_sets;
    bool m_waiting = false;  // no key picture and no set of the stream yet
    uint16_t m_shift = 0;
    uint32_t m_inserted = 0;
};

}  // namespace stc

#endif
