// The stream source: takes the media header and the stream's blocks into the
// input buffer and offers the buffered bytes to the splitter.
#pragma once

#include "Source.h"
#include "Source/MediaHeader.h"

class CStreamSource : public ISource {
public:
    CStreamSource(CSource* manager, uint32_t port) : m_manager(manager), m_port(port) {}
    ~CStreamSource() override = default;

    MP_RESULT OpenStream(const _MP_STREAM_DATA_* header, uint32_t* readThreads) override;
    MP_RESULT Close() override;
    MP_RESULT OutputData(uint32_t port) override;
    MP_RESULT InputData(const _MP_STREAM_DATA_* block, uint32_t port) override;
    MP_RESULT ClearBuffer(uint32_t port) override;
    MP_RESULT ResetModual() override { return Close(); }

private:
    MP_RESULT CheckDataHead(const uint8_t* data, uint32_t length);

    CSource* m_manager;
    uint32_t m_port;
    CCycleBuf* m_buf = nullptr;
    bool m_opened = false;
    bool m_fileHeader = false;
    bool m_headerSent = false;
    uint32_t m_systemFormat = 0;
    uint8_t m_header[4 + MP_MEDIA_HEADER_SIZE] = {};  // length word (RTP form) and the header
    bool m_end = false;
    CXZMutex m_lock;
};
