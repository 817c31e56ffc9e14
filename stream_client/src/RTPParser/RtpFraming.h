// Cutting received TCP bytes into RTP packets: the buffer of 256000 bytes
// that the cutters keep (payloads are delivered in place), and
// CTcpFrameCutter for a separate TCP track connection of a device whose app
// version is above 1: '$', channel, little-endian length in 4-byte words,
// payload. (The RTSP connection's own scanner is RtspParser/InterleavedScanner.h.)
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
