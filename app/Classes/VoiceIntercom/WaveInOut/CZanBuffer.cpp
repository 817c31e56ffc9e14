/*
 * Keeps the ring's bytes in one block with a read and a write pointer. A write that no longer fits
 * before the block end goes to the start instead, and m_pWrapEnd remembers where the older data
 * stops until the reader has followed. The public calls check their arguments and take the lock,
 * then leave the work to WriteData and ReadData, which expect it to be held.
 */
#include "WaveInOut/CZanBuffer.h"

#include <cstdlib>
#include <cstring>

namespace orvo::app {

CZanBuffer::~CZanBuffer() {
    Release();
}

bool CZanBuffer::Initialize(int) {
    if (m_bInitialized) return true;
    m_pBlock = static_cast<unsigned char*>(std::malloc(kBlockSize));
    if (!m_pBlock) return false;
    m_pBlockEnd = m_pBlock + kBlockSize;
    m_pRead = m_pWrite = m_pBlock;
    m_pWrapEnd = m_pBlockEnd;
    m_bWrapped = false;
    m_iCount = 0;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_NORMAL);
    pthread_mutex_init(&m_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    // Set last, so after a failed malloc reads and writes return 0.
    m_bInitialized = true;
    return true;
}

// Does not take m_mutex, which it destroys, so the caller has to keep other threads out;
// CAudioOutput::Stop does that with its own mutex.
void CZanBuffer::Release() {
    if (!m_bInitialized) return;
    std::free(m_pBlock);
    m_pBlock = m_pBlockEnd = m_pWrapEnd = m_pRead = m_pWrite = nullptr;
    m_bWrapped = false;
    m_iCount = 0;
    pthread_mutex_destroy(&m_mutex);
    m_bInitialized = false;
}

int CZanBuffer::WriteDataToBuffer(const unsigned char* src, int length) {
    if (!m_bInitialized || !src || length < 1 || length > kMaxWrite) return 0;
    pthread_mutex_lock(&m_mutex);
    const int n = WriteData(src, length);
    pthread_mutex_unlock(&m_mutex);
    return n;
}

int CZanBuffer::ReadDataFromBuffer(int length, unsigned char* dst) {
    if (!m_bInitialized || !dst || length <= 0) return 0;
    pthread_mutex_lock(&m_mutex);
    const int n = ReadData(length, dst);
    pthread_mutex_unlock(&m_mutex);
    return n;
}

int CZanBuffer::Count() {
    if (!m_bInitialized) return 0;
    pthread_mutex_lock(&m_mutex);
    const int n = m_iCount;
    pthread_mutex_unlock(&m_mutex);
    return n;
}

int CZanBuffer::WriteData(const unsigned char* src, int length) {
    if (!m_pWrite) return 0;
    // Positions are compared as offsets so that no pointer is formed past
    // the block.
    const long write = m_pWrite - m_pBlock;
    const long read = m_pRead - m_pBlock;
    if (m_bWrapped) {
        // Equality is allowed: write meeting read means full while wrapped and empty while not.
        // With write at 320 and read at 640, 320 more bytes fit and 321 do not.
        if (write + length > read) return 0;
        std::memcpy(m_pWrite, src, static_cast<size_t>(length));
        m_pWrite += length;
    } else if (write + length <= kBlockSize) {
        std::memcpy(m_pWrite, src, static_cast<size_t>(length));
        m_pWrite += length;
    } else {
        // With write at 204800 and read at 3200, a 320-byte frame lands at offset 0, m_pWrapEnd
        // becomes 204800 and write becomes 320. With read below 320 the frame is dropped.
        if (length > read) return 0;
        std::memcpy(m_pBlock, src, static_cast<size_t>(length));
        m_pWrapEnd = m_pWrite;
        m_pWrite = m_pBlock + length;
        m_bWrapped = true;
    }
    m_iCount += length;
    return length;
}

int CZanBuffer::ReadData(int length, unsigned char* dst) {
    if (length <= 0 || !dst || !m_pRead || m_iCount < length) return 0;
    const long read = m_pRead - m_pBlock;
    if (m_bWrapped) {
        if (read + length > m_pWrapEnd - m_pBlock) {
            m_pRead = m_pBlock;
            m_pWrapEnd = m_pBlockEnd;
            // Bytes left before the wrap point are too few for this read and are given up, so the
            // count restarts from what lies between the block start and write.
            m_iCount = static_cast<int>(m_pWrite - m_pBlock);
            m_bWrapped = false;
            return 0;
        }
    } else if (read + length > m_pWrite - m_pBlock) {
        return 0;
    }
    std::memcpy(dst, m_pRead, static_cast<size_t>(length));
    m_pRead += length;
    m_iCount -= length;
    return length;
}

}  // namespace orvo::app
