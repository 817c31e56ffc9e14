// What the RTSP link reads from the stream client: the media header in its
// text form, the RTP SSRC filter of a multicast group, and the reassembly of
// the device's framed separate-TCP stream.
#ifndef NET_SDK_RTSPSTREAMDATA_H
#define NET_SDK_RTSPSTREAMDATA_H

#include <atomic>
#include <cstdint>
#include <memory>

namespace netsdk {

constexpr uint32_t kRtspMediaHeaderLen = 40;

// The 40-byte media header from its text of 80 hexadecimal digits (pairs,
// high digit first; upper- or lower-case; any other character counts as
// 0). Text beyond the 80th character is not read. 0; -1 for a null or
// empty text, a text of fewer than 80 characters or a null output.
int ConvertStrToStreamHeader(const char* text, uint8_t* out) noexcept;

// The SSRCs a link set up and the filter of a multicast group, where other
// receivers' streams arrive as well. A track's packets may arrive while the
// next track is being set up: the fields are atomic.
struct RtspSsrcFilter {
    std::atomic<bool> known{false};
    std::atomic<uint32_t> first{0};
    std::atomic<uint32_t> second{0};

    // Takes the "ssrc" text of a SETUP reply (hexadecimal); the first one
    // read is the first SSRC, every later one the second. A text that is
    // not a number is skipped.
    void OnSetup(const char* ssrcText) noexcept;
    // Whether a packet is delivered: always before any SSRC is known and
    // off a multicast group; on one, only packets of 12 bytes or more
    // whose SSRC is one of the two.
    bool Accepts(bool multicast, const uint8_t* packet, uint32_t len) const noexcept;
};

// The device's separate-TCP stream before it frames packets itself: frames
// of u8 3, u8 0, u16 little-endian length (counting these 4 bytes) and an
// RTP packet whose SSRC is 55 66 77 88, arriving in chunks of any size.
class RtspTcpReassembly {
public:
    static constexpr uint32_t kBufferSize = 0x200000;
    using Sink = void (*)(void* ctx, const uint8_t* packet, uint32_t len);

    // Allocates the 2 MiB buffer; false when memory is short.
    bool Alloc() noexcept;
    bool Allocated() const noexcept { return m_buf != nullptr; }
    // The bytes held between chunks.
    uint32_t Fill() const noexcept { return m_fill; }
    // Milliseconds paused after skipping bytes that begin no frame (1).
    void SetSkipPause(uint32_t ms) noexcept { m_pauseMs = ms; }

    // Appends a chunk and hands every complete frame's RTP packet to the
    // sink. Bytes that begin no frame are dropped. A chunk that begins as an
    // RTP packet (version 2) while nothing is held is a whole packet of a
    // device that frames packets itself, and goes to the sink as it is.
    // logIndex only labels log lines.
    void ProcTcpData(const uint8_t* data, uint32_t len, Sink sink, void* ctx,
                     int logIndex) noexcept;

    // Whether a frame starts at p with avail bytes readable there (at
    // least 16 are needed to tell).
    static bool IsHeadWithRtp(const uint8_t* p, uint32_t avail) noexcept;

private:
    void Keep(uint32_t from) noexcept;

    std::unique_ptr<uint8_t[]> m_buf;
    uint32_t m_fill = 0;
    uint32_t m_pauseMs = 1;
};

}  // namespace netsdk

#endif
