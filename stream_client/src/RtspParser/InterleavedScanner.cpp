/*
 * Cuts the bytes received on an RTSP connection into media packets and replies and hands each to
 * the sink. What the scanner is in the middle of stays in m_state between calls, so a frame or
 * reply that arrives in pieces is resumed by the next Scan after more bytes were committed. The
 * sink gets pointers into the buffer, good only until it returns.
 */
#include "RtspParser/InterleavedScanner.h"

#include <cstring>

#include "RtspParser/RtspResponseParser.h"
#include "UtilityEncapsulate/StcCommon.h"

namespace stc {

void CInterleavedScanner::Scan(Sink& sink) {
    bool progress = false;
    while (Size() >= 4) {
        if (m_state == State::kNext) {
            const auto* p = reinterpret_cast<const uint8_t*>(Data());
            // The length is big-endian: the bytes 24 00 05 78 in hex give type 0 and 0x0578 =
            // 1400, so 1404 bytes are consumed.
            const size_t len = (size_t{p[2]} << 8) | p[3];
            if (p[0] == '$' && len != 0) {
                const uint8_t ch = p[1];
                m_frameType = ch == 0 ? 0 : (ch == 2 || ch == 4) ? 1 : -1;
                m_frameLen = len;
                m_state = State::kFrame;
            } else if (std::memcmp(p, "RTSP", 4) == 0) {
                m_state = State::kReply;
            } else {
                WriteLog(RTSP_LOG_TRACE, "rtsp----rtp rtsp e 3");
                Clear();
                return;
            }
        }
        if (m_state == State::kFrame) {
            // The header stays in the buffer until the payload is complete.
            if (Size() < 4 + m_frameLen) {
                break;
            }
            if (m_frameType >= 0) {
                sink.OnPacket(m_frameType, Data() + 4, static_cast<int32_t>(m_frameLen));
            }
            Consume(4 + m_frameLen);
            m_state = State::kNext;
            progress = true;
            continue;
        }
        // Inside a reply: its whole length, once it is complete.
        const size_t whole = CompleteReplyLength(Data(), Size());
        if (whole == 0) {
            break;
        }
        if (whole > CRtspResponseParser::kMaxReply) {
            // Longer than any reply a request takes: pass over it.
            WriteLog(RTSP_LOG_TRACE, "rtsp----rtp rtsp e 4");
        } else {
            sink.OnReply(Data(), whole);
        }
        Consume(whole);
        m_state = State::kNext;
        progress = true;
    }
    Compact();
    if (FreeSpace() == 0 && !progress) {
        // Full and nothing could be cut: start afresh.
        Clear();
        m_state = State::kNext;
    }
}

}  // namespace stc
