// The input buffer: a linear buffer that compacts itself when an append would
// not fit behind the unread bytes.
#pragma once

#include <cstdint>

#include <mp/MPlayer.h>
#include <xzcp/XZ_CrossPlatform.h>

namespace mp {

// The size of a port's input buffer: no block the player takes in is longer.
constexpr uint32_t MP_INPUT_BUFFER_SIZE = 0x200000;

class CCycleBuf {
public:
    // Null buffer when the memory cannot be had (GetData then answers null).
    explicit CCycleBuf(uint32_t capacity);
    ~CCycleBuf();
    CCycleBuf(const CCycleBuf&) = delete;
    CCycleBuf& operator=(const CCycleBuf&) = delete;

    bool IsValid() const { return m_buf != nullptr; }
    // Appends one block (behind a 4-byte little-endian length when the prefix is on).
    [[nodiscard]] MP_RESULT InputData(const uint8_t* data, uint32_t length);
    void GetData(const uint8_t** data, uint32_t* length);
    void SetSplittedLen(uint32_t count);
    void Reset();
    void NeedAddDataLen(bool flag);
    uint32_t GetAvailableBufSize() const;
    uint32_t GetCapacity() const { return m_capacity; }

    xz::CXZMutex& Lock() { return m_lock; }

private:
    uint8_t* m_buf = nullptr;
    uint32_t m_capacity;
    uint32_t m_read = 0;
    uint32_t m_write = 0;
    bool m_prefix = false;
    uint32_t m_prefixLen = 0;
    xz::CXZMutex m_lock;
};

}  // namespace mp
