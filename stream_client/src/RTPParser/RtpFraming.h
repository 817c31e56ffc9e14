// Cutting received TCP bytes into RTP packets:
//  - CInterleavedScanner: the RTSP connection of transports 0 and 4, which
//    carries "$" frames (RFC 2326 section 10.12: '$', channel, big-endian
//    byte length, payload) between RTSP replies;
//  - CTcpFrameCutter: a separate TCP track connection of a device whose app
//    version is above 1: '$', channel, little-endian length in 4-byte words,
//    payload.
// Both keep one buffer of 256000 bytes and deliver payloads in place.
#ifndef STC_RTPFRAMING_H
#define STC_RTPFRAMING_H

#include <cstddef>
#include <cstdint>
#include <memory>

namespace stc {

constexpr size_t kRecvBufSize = 256000;

class CByteBuffer {
public:
    // false when the buffer cannot be allocated.
    bool Alloc();
    bool Ready() const { return m_buf != nullptr; }
    char* WritePtr() { return m_buf.get() + m_end; }
    size_t FreeSpace() const { return kRecvBufSize - m_end; }
    void Commit(size_t n) { m_end += n; }
    size_t Size() const { return m_end - m_begin; }
    void Clear() { m_begin = m_end = 0; }

protected:
    char* Data() { return m_buf.get() + m_begin; }
    void Consume(size_t n);
    // Moves what is left to the front of the buffer.
    void Compact();

    std::unique_ptr<char[]> m_buf;
    size_t m_begin = 0;
    size_t m_end = 0;
};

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

class CTcpFrameCutter : public CByteBuffer {
public:
    // channel: 0 for the video track, 2 for the audio track.
    explicit CTcpFrameCutter(int channel) : m_channel(channel) {}

    // Calls deliver(data, len) for every complete frame's payload; a frame
    // that does not start right (no '$', word count not 1 to 63999, another
    // channel) drops the buffer, as does a full one.
    template <typename F>
    void Cut(F&& deliver) {
        while (Size() >= 4) {
            const auto* p = reinterpret_cast<const uint8_t*>(Data());
            const uint32_t words = uint32_t{p[2]} | (uint32_t{p[3]} << 8);
            if (p[0] != '$' || words < 1 || words > 63999 || p[1] != m_channel) {
                Clear();
                return;
            }
            const size_t len = size_t{words} * 4;
            if (Size() < 4 + len) {
                break;
            }
            deliver(Data() + 4, static_cast<int32_t>(len));
            Consume(4 + len);
        }
        Compact();
        if (FreeSpace() == 0) {
            Clear();
        }
    }

private:
    int m_channel;
};

}  // namespace stc

#endif
