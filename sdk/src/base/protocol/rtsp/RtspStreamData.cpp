/*
 * Turns what a stream client delivers into forms the link can use: header text into bytes, SSRC
 * text into a packet filter, and a chunked TCP stream into whole RTP packets. The reassembler
 * needs its buffer allocated first. Each chunk is then appended, complete frames go to the sink,
 * and the unfinished tail moves to the front of the buffer for the next call.
 */
#include "base/protocol/rtsp/RtspStreamData.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "base/protocol/ByteOrder.h"
#include "base/sdklog/SdkLog.h"
#include <qpr/qpr.h>

namespace netsdk {
namespace {

constexpr uint32_t kHeaderTextLen = 2 * kRtspMediaHeaderLen;
constexpr uint32_t kFramePrefix = 4;
// Prefix and the RTP header up to its SSRC: the bytes that tell a frame.
constexpr uint32_t kFrameProbe = 16;
constexpr uint32_t kRtpHeaderLen = 12;

uint8_t Nibble(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<uint8_t>(c - '0');
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<uint8_t>(c - 'A' + 10);
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<uint8_t>(c - 'a' + 10);
    }
    return 0;
}

// Keeps the low 32 bits of an address, enough to label a log line.
unsigned Ptr32(const void* p) {
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
}

}  // namespace

int ConvertStrToStreamHeader(const char* text, uint8_t* out) noexcept {
    // The length scan stops at 80 characters, so longer text needs no terminating zero within
    // reach.
    if (text == nullptr || out == nullptr || text[0] == '\0' ||
        strnlen(text, kHeaderTextLen) < kHeaderTextLen) {
        return -1;
    }
    for (uint32_t i = 0; i < kRtspMediaHeaderLen; ++i) {
        // The digits "4A" give 4 << 4 | 10, that is 0x4A.
        out[i] = static_cast<uint8_t>((Nibble(text[2 * i]) << 4) | Nibble(text[2 * i + 1]));
    }
    return 0;
}

void RtspSsrcFilter::OnSetup(const char* text) noexcept {
    if (text == nullptr) {
        return;
    }
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 16);
    if (end == text) {
        return;
    }
    // The value is stored before the flag, so a thread that sees the flag set also sees the first
    // SSRC.
    if (!known.load()) {
        first.store(static_cast<uint32_t>(v));
        known.store(true);
    } else {
        second.store(static_cast<uint32_t>(v));
    }
}

bool RtspSsrcFilter::Accepts(bool multicast, const uint8_t* p, uint32_t len) const noexcept {
    if (!known.load() || !multicast) {
        return true;
    }
    if (p == nullptr || len < kRtpHeaderLen) {
        return false;
    }
    // The SSRC is bytes 8 to 11 of the RTP header, in network byte order.
    const uint32_t ssrc = GetBE32(p + 8);
    return ssrc == first.load() || ssrc == second.load();
}

bool RtspTcpReassembly::Alloc() noexcept {
    if (m_buf == nullptr) {
        m_buf.reset(new (std::nothrow) uint8_t[kBufferSize]);
        m_fill = 0;
    }
    return m_buf != nullptr;
}

bool RtspTcpReassembly::IsHeadWithRtp(const uint8_t* p, uint32_t avail) noexcept {
    if (avail < kFrameProbe || p[0] != 3 || p[1] != 0) {
        return false;
    }
    // A length that cannot hold the prefix and an RTP header is no frame.
    const uint32_t len = p[2] | (uint32_t{p[3]} << 8);
    // The SSRC sits at 12 because the 4-byte prefix comes before its offset of 8 in the RTP
    // header.
    return len >= kFrameProbe && p[12] == 0x55 && p[13] == 0x66 && p[14] == 0x77 && p[15] == 0x88;
}

void RtspTcpReassembly::Keep(uint32_t from) noexcept {
    m_fill -= from;
    if (from != 0 && m_fill != 0) {
        std::memmove(m_buf.get(), m_buf.get() + from, m_fill);
    }
}

void RtspTcpReassembly::ProcTcpData(const uint8_t* data, uint32_t len, Sink sink, void* ctx,
                                    int logIndex) noexcept {
    if (m_buf == nullptr || data == nullptr || len == 0) {
        return;
    }
    // A frame starts with 3, whose top two bits are 0, so it cannot be taken for RTP version 2
    // here.
    if (m_fill == 0 && len >= kRtpHeaderLen && (data[0] & 0xC0) == 0x80) {
        sink(ctx, data, len);
        return;
    }
    // Subtracting from the size avoids overflow in the sum. A refused chunk leaves the held bytes
    // as they were.
    if (len > kBufferSize - m_fill) {
        SDK_LOG_ERR("[%d] ProcTcpData buffer[size: %u B] overflow, it should not happen!!!",
                    logIndex, kBufferSize);
        return;
    }
    uint8_t* buf = m_buf.get();
    std::memcpy(buf + m_fill, data, len);
    m_fill += len;
    uint32_t pos = 0;
    while (m_fill - pos >= kFrameProbe) {
        const uint32_t avail = m_fill - pos;
        if (IsHeadWithRtp(buf + pos, avail)) {
            const uint32_t frame = buf[pos + 2] | (uint32_t{buf[pos + 3]} << 8);
            if (frame > avail) {
                break;  // the rest of the frame comes with the next chunks
            }
            // The packet points into the buffer, whose bytes move later, so the sink must use or
            // copy it before returning. Length bytes 20 00 mean 32: a packet of 28 bytes.
            sink(ctx, buf + pos + kFramePrefix, frame - kFramePrefix);
            pos += frame;
            continue;
        }
        uint32_t next = pos + 1;
        // Searches byte by byte for the next head, stopping when fewer than 16 bytes remain to
        // test.
        while (m_fill - next >= kFrameProbe && !IsHeadWithRtp(buf + next, m_fill - next)) {
            ++next;
        }
        if (m_fill - next >= kFrameProbe) {
            pos = next;
            if (m_pauseMs != 0) {
                QPR_Sleep(static_cast<int32_t>(m_pauseMs));
            }
            continue;
        }
        // No frame starts here: keep the last bytes, which may begin one.
        const uint32_t keepFrom = m_fill - (kFrameProbe - 1);
        SDK_LOG_ERR(
            "[%d] ProcTcpData didn't find correct head till end at[%#08x] hpos[%u], wpos[%u] "
            "with buf[%#08x] len[%u]",
            logIndex, Ptr32(buf + pos), pos, m_fill, Ptr32(buf), len);
        // With 100 bytes held, keeping starts at 85: the last 15 bytes are too few to be ruled out
        // as a head.
        pos = keepFrom;
        if (m_pauseMs != 0) {
            QPR_Sleep(static_cast<int32_t>(m_pauseMs));
        }
        break;
    }
    Keep(pos);
}

}  // namespace netsdk
