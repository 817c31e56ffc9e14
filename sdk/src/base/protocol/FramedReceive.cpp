/*
 * Cuts length-prefixed frames out of a byte stream. The reader calls Next until it says kMore,
 * asks Room where to read, reports the count to Took, then calls Next again. Frames that fit the
 * fixed buffer are handed out in place, without a copy; a larger one is collected in m_large, and
 * while that is filling, Room and Took work on it instead.
 */
#include "base/protocol/FramedReceive.h"

#include <cstring>
#include <new>

#include "base/protocol/Protocol.h"
#include <qpr/qpr_base.h>

namespace netsdk {

QPR_HOT FramedReceive::Cut FramedReceive::Next(const uint8_t** frame, uint32_t* length) {
    // The large buffer is freed only here, one call after it was handed on, so the caller's
    // pointer stays valid until then.
    if (m_handedLarge) {
        m_large = Large{};
        m_handedLarge = false;
    }
    if (m_large.len != 0) {
        if (m_large.have < m_large.len) {
            return kMore;
        }
        *frame = m_large.data.get();
        *length = m_large.len;
        m_handedLarge = true;
        return kFrame;
    }
    if (Held() < 4) {
        return kMore;
    }
    const uint32_t n = GetBE32(m_data + m_begin);
    // The length counts its own four bytes, so 4 or less means no payload; a 0 let through would
    // never advance m_begin.
    if (n <= 4 || n > m_maxFrame) {
        m_begin += 4;
        *length = n;
        return kBadLength;
    }
    if (n <= m_size) {
        if (Held() < n) {
            return kMore;
        }
        *frame = m_data + m_begin;
        *length = n;
        m_begin += n;
        return kFrame;
    }
    m_large.data.reset(new (std::nothrow) uint8_t[n]);
    if (!m_large.data) {
        m_begin += 4;
        *length = n;
        return kNoMemory;
    }
    const uint32_t take = Held() < n ? Held() : n;
    std::memcpy(m_large.data.get(), m_data + m_begin, take);
    m_begin += take;
    m_large.len = n;
    m_large.have = take;
    // Recurses once at most: m_large.len is now set, so the call ends in the large-frame branch.
    return Next(frame, length);
}

QPR_HOT void FramedReceive::Room(uint8_t** at, uint32_t* room) {
    if (m_large.len != 0 && !m_handedLarge) {
        *at = m_large.data.get() + m_large.have;
        *room = m_large.len - m_large.have;
        return;
    }
    if (m_begin == m_end) {
        // Everything was handed on: the common case, with nothing to move.
        m_begin = 0;
        m_end = 0;
    } else if (m_begin != 0) {
        // Moving the partial frame down guarantees room, since Next said kMore only for a frame
        // that fits m_size.
        std::memmove(m_data, m_data + m_begin, Held());
        m_end -= m_begin;
        m_begin = 0;
    }
    *at = m_data + m_end;
    *room = m_size - m_end;
}

QPR_HOT void FramedReceive::Took(uint32_t n) {
    if (m_large.len != 0 && !m_handedLarge) {
        m_large.have += n;
    } else {
        m_end += n;
    }
}

void FramedReceive::DropAll(uint32_t* rest, uint8_t word[4], uint32_t* wordHave) {
    *rest = 0;
    *wordHave = 0;
    if (m_large.len != 0 && !m_handedLarge) {
        *rest = m_large.len - m_large.have;
    } else {
        uint32_t at = m_begin;
        while (m_end - at >= 4) {
            const uint32_t n = GetBE32(m_data + at);
            if (n <= 4 || n > m_maxFrame) {
                at += 4;  // as Next would: the word is dropped
                continue;
            }
            // With 10 bytes held of a 100-byte frame, *rest becomes 90 and no partial length word
            // is reported.
            if (m_end - at < n) {
                *rest = n - (m_end - at);
                at = m_end;
                break;
            }
            at += n;
        }
        if (at < m_end) {
            *wordHave = m_end - at;
            std::memcpy(word, m_data + at, *wordHave);
        }
    }
    Clear();
}

void FramedReceive::Clear() {
    m_begin = 0;
    m_end = 0;
    m_large = Large{};
    m_handedLarge = false;
}

}  // namespace netsdk
