// The playback ring: 204800 bytes taken once, written and read in whole runs
// that never cross the block end. A write that does not fit is dropped
// whole; a read delivers all the bytes asked for or none. When the reader
// reaches where the writer wrapped, one read moves it back to the block
// start and delivers nothing.
#pragma once

#include <pthread.h>

namespace orvo::app {

class CZanBuffer {
public:
    static constexpr int kBlockSize = 204800;
    static constexpr int kMaxWrite = 40960;

    CZanBuffer() = default;
    ~CZanBuffer();
    CZanBuffer(const CZanBuffer&) = delete;
    CZanBuffer& operator=(const CZanBuffer&) = delete;

    // The argument is not used: the block is always kBlockSize bytes.
    bool Initialize(int size);
    void Release();
    // Bytes written: length, or 0 (not initialised, null, length outside 1 to
    // kMaxWrite, or no room).
    int WriteDataToBuffer(const unsigned char* src, int length);
    // Bytes read: length, or 0.
    int ReadDataFromBuffer(int length, unsigned char* dst);
    // Bytes held.
    int Count();

private:
    int WriteData(const unsigned char* src, int length);
    int ReadData(int length, unsigned char* dst);

    unsigned char* m_pBlock = nullptr;
    unsigned char* m_pBlockEnd = nullptr;
    unsigned char* m_pWrapEnd = nullptr;
    unsigned char* m_pRead = nullptr;
    unsigned char* m_pWrite = nullptr;
    bool m_bWrapped = false;
    bool m_bInitialized = false;
    int m_iCount = 0;
    pthread_mutex_t m_mutex{};
};

}  // namespace orvo::app
