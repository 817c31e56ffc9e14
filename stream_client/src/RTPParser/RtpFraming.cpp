/*
 * Manages the unread bytes between m_begin and m_end in one fixed buffer: Consume drops them from
 * the front, Compact regains the room behind them.
 */
#include "RTPParser/RtpFraming.h"

#include <cstring>
#include <new>

namespace stc {

bool CByteBuffer::Alloc() {
    // One byte more for a terminating zero.
    m_buf.reset(new (std::nothrow) char[kRecvBufSize + 1]);
    m_begin = m_end = 0;
    return m_buf != nullptr;
}

void CByteBuffer::Consume(size_t n) {
    m_begin += n;
    if (m_begin == m_end) {
        m_begin = m_end = 0;
    }
}

void CByteBuffer::Compact() {
    if (m_begin == 0) {
        return;
    }
    // The two ranges may overlap, which memcpy does not allow.
    std::memmove(m_buf.get(), m_buf.get() + m_begin, m_end - m_begin);
    m_end -= m_begin;
    m_begin = 0;
}

}  // namespace stc
