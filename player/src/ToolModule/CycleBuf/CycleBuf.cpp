/*
 * Holds incoming bytes between a writer and a parser in one flat block, so that unread data is
 * always contiguous. InputData appends at m_write, GetData shows the bytes from m_read on, and
 * SetSplittedLen then consumes what was parsed.
 */
#include "ToolModule/CycleBuf/CycleBuf.h"

#include <cstring>
#include <mutex>

namespace mp {

CCycleBuf::CCycleBuf(uint32_t capacity) : m_capacity(capacity) {
    m_buf = static_cast<uint8_t*>(XZ_Aligned_Malloc(capacity, 64));
}

CCycleBuf::~CCycleBuf() {
    XZ_Aligned_Free(m_buf);
}

uint32_t CCycleBuf::GetAvailableBufSize() const {
    const uint32_t used = m_write - m_read;
    if (used >= m_capacity) return 0;
    if (!m_prefix) return m_capacity - used;
    // With the prefix on, 4 bytes are set aside for it: capacity 100 with 30 unread leaves 66.
    // Signed 64-bit arithmetic keeps a shortfall from wrapping into a huge number.
    const int64_t free = static_cast<int64_t>(m_capacity) - used - m_prefixLen;
    return free > 0 ? static_cast<uint32_t>(free) : 0;
}

MP_RESULT CCycleBuf::InputData(const uint8_t* data, uint32_t length) {
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    if (m_buf == nullptr) return MP_E_STATE;
    if (GetAvailableBufSize() < length) return MP_E_BUFFULL;
    // Free space also counts the consumed bytes at the front, so a block can pass the check yet
    // not fit behind m_write. With capacity 100, m_read 50 and m_write 80, 40 bytes do not fit
    // until the 30 unread ones move to the start. The ranges may overlap, hence memmove.
    if (static_cast<uint64_t>(m_capacity) < static_cast<uint64_t>(m_write) + m_prefixLen + length) {
        const uint32_t unread = m_write - m_read;
        std::memmove(m_buf, m_buf + m_read, unread);
        m_write = unread;
        m_read = 0;
    }
    if (m_prefix) {
        const uint8_t word[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                                 static_cast<uint8_t>(length >> 16),
                                 static_cast<uint8_t>(length >> 24)};
        std::memcpy(m_buf + m_write, word, 4);
        m_write += 4;
    }
    if (length != 0) std::memcpy(m_buf + m_write, data, length);
    m_write += length;
    return MP_OK;
}

// The pointer leads into the buffer itself, so a later InputData may move the bytes under it.
// Without a buffer, `length` is left untouched.
void CCycleBuf::GetData(const uint8_t** data, uint32_t* length) {
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    if (m_buf == nullptr) {
        if (data != nullptr) *data = nullptr;
        return;
    }
    if (data != nullptr) *data = m_buf + m_read;
    if (length != nullptr) *length = m_write - m_read;
}

void CCycleBuf::SetSplittedLen(uint32_t count) {
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    // A count beyond the unread bytes is ignored as a whole, not cut down.
    if (static_cast<uint64_t>(m_read) + count <= m_write) m_read += count;
}

void CCycleBuf::Reset() {
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    m_read = 0;
    m_write = 0;
}

void CCycleBuf::NeedAddDataLen(bool flag) {
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    m_prefix = flag;
    m_prefixLen = flag ? 4 : 0;
}

}  // namespace mp
