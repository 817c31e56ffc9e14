// The RTSP connection of transports 0 and 4, which carries "$" frames (RFC
// 2326 section 10.12: '$', channel, big-endian byte length, payload) between
// RTSP replies: the scanner cuts what was received into both.
#ifndef STC_INTERLEAVEDSCANNER_H
#define STC_INTERLEAVEDSCANNER_H

#include <cstddef>
#include <cstdint>

#include "RTPParser/RtpFraming.h"

namespace stc {

class CInterleavedScanner : public CByteBuffer {
public:
    class Sink {
    public:
        virtual ~Sink() = default;
        // One RTP packet of channel 0 (type 0), 2 or 4 (type 1).
        virtual void OnPacket(int32_t type, char* data, int32_t len) = 0;
        // One complete RTSP reply.
        virtual void OnReply(const char* text, size_t len) = 0;
    };

    // Cuts everything buffered into frames and replies. A frame on another
    // channel (RTCP on 1 and 3) is skipped by its length; bytes that start
    // neither a frame nor a reply drop the buffer, as does a full buffer
    // that cannot be cut.
    void Scan(Sink& sink);

private:
    enum class State { kNext, kFrame, kReply };
    State m_state = State::kNext;
    size_t m_frameLen = 0;
    int32_t m_frameType = -1;  // -1: a frame that is skipped
};

}  // namespace stc

#endif
