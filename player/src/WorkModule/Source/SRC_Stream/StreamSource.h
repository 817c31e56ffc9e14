// The stream source: takes the media header and the stream's blocks into the
// input buffer and offers the buffered bytes to the splitter.
#pragma once

#include <xzcp/XZ_CrossPlatform.h>

#include "ToolModule/CycleBuf/CycleBuf.h"
#include "WorkModule/Pins.h"
#include "WorkModule/Source/MediaHeader.h"
#include "WorkModule/Source/SourceHost.h"

namespace mp {

class CStreamSource : public ISource {
public:
    // The read step hands the buffered bytes to `output`, the manager's output
    // pin of the port, which lives as long as this worker.
    CStreamSource(ISourceHost* manager, uint32_t port, CBaseOutput* output)
        : m_manager(manager), m_port(port), m_output(output) {}
    ~CStreamSource() override = default;

    [[nodiscard]] MP_RESULT OpenStream(const _MP_STREAM_DATA_* header,
                                       uint32_t* readThreads) override;
    [[nodiscard]] MP_RESULT Close() override;
    [[nodiscard]] MP_RESULT OutputData(uint32_t port) override;
    [[nodiscard]] MP_RESULT InputData(const _MP_STREAM_DATA_* block, uint32_t port) override;
    [[nodiscard]] MP_RESULT ClearBuffer(uint32_t port) override;
    [[nodiscard]] MP_RESULT ResetModual() override { return Close(); }

private:
    [[nodiscard]] MP_RESULT CheckDataHead(const uint8_t* data, uint32_t length);

    ISourceHost* m_manager;
    uint32_t m_port;
    CBaseOutput* m_output;
    CCycleBuf* m_buf = nullptr;
    bool m_opened = false;
    bool m_fileHeader = false;
    bool m_headerSent = false;
    uint32_t m_systemFormat = 0;
    uint8_t m_header[4 + MP_MEDIA_HEADER_SIZE] = {};  // length word (RTP form) and the header
    bool m_end = false;
    xz::CXZMutex m_lock;
};

}  // namespace mp
