/*
 * Carries a stream from the caller to the splitter through the port's input buffer. OpenStream
 * checks the media header, obtains the buffer and connects the output; InputData then appends
 * blocks, and each OutputData call offers the buffered bytes to the output pin and releases what
 * was consumed. Blocks and read steps are refused with MP_E_STATE until a stream is open, and
 * m_lock keeps the two sides from touching the buffer at once.
 */
#include "WorkModule/Source/SRC_Stream/StreamSource.h"

#include <cstring>
#include <mutex>

namespace mp {

// A refused header changes no member. The copy starts at offset 4, leaving room in front for the
// length word of the RTP form.
MP_RESULT CStreamSource::CheckDataHead(const uint8_t* data, uint32_t length) {
    uint32_t format = 0;
    bool file = false;
    const MP_RESULT rc = CheckMediaHeader(data, length, &format, &file);
    if (rc != MP_OK) return rc;
    m_systemFormat = format;
    m_fileHeader = file;
    std::memcpy(m_header + 4, data, MP_MEDIA_HEADER_SIZE);
    return MP_OK;
}

MP_RESULT CStreamSource::OpenStream(const _MP_STREAM_DATA_* header, uint32_t* readThreads) {
    if (header == nullptr || header->pData == nullptr || header->nType != 0) return MP_E_PARA;
    const MP_RESULT rc = CheckDataHead(header->pData, header->nLength);
    if (rc != MP_OK) return rc;
    if (readThreads != nullptr) *readThreads = 1;
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    // The buffer is fetched once and kept as a borrowed pointer; Close resets it without dropping
    // it, so a later open uses the same one.
    if (m_buf == nullptr) {
        if (m_manager == nullptr) return MP_E_STATE;
        m_buf = m_manager->SourceBuffer(m_port);
        if (m_buf == nullptr) return MP_E_MEMORY;
    }
    // Has to precede InputData, so that the header block already goes in under this setting.
    if (m_systemFormat == MP_SYSTEM_RTP) m_buf->NeedAddDataLen(true);
    const MP_RESULT put = m_buf->InputData(header->pData, header->nLength);
    if (put != MP_OK) return put;
    m_opened = true;
    // m_manager cannot be null here, since m_buf was obtained through it.
    return m_manager->ConnectSource(m_port, static_cast<uint16_t>(m_systemFormat));
}

MP_RESULT CStreamSource::Close() {
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    if (m_buf != nullptr) m_buf->Reset();
    m_opened = false;
    m_fileHeader = false;
    m_headerSent = false;
    m_systemFormat = 0;
    std::memset(m_header, 0, sizeof(m_header));
    return MP_OK;
}

MP_RESULT CStreamSource::InputData(const _MP_STREAM_DATA_* block, uint32_t /*port*/) {
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    // The end mark has a null pointer, so it must be tested before the check that refuses null
    // data.
    if (block->nLength == MP_STREAM_END && block->pData == nullptr) {
        m_end = true;
        return MP_OK;
    }
    if (m_manager == nullptr) return MP_E_STATE;
    if (block->pData == nullptr || block->nLength == 0) return MP_E_PARA;
    if (m_buf == nullptr || !m_opened) return MP_E_STATE;
    return m_buf->InputData(block->pData, block->nLength);
}

MP_RESULT CStreamSource::OutputData(uint32_t /*port*/) {
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    if (m_buf == nullptr || !m_opened) return MP_E_STATE;
    CBaseOutput* pin = m_output;
    if (pin == nullptr) return MP_E_STATE;
    const uint8_t* p = nullptr;
    uint32_t n = 0;
    m_buf->GetData(&p, &n);
    if (!m_headerSent) {
        uint32_t ignored = 0;
        if (m_systemFormat == MP_SYSTEM_RTP) {
            // The header's size, 40, fits the low byte of the length word, so the other three are
            // zero and 44 bytes go out.
            m_header[0] = static_cast<uint8_t>(MP_MEDIA_HEADER_SIZE);
            m_header[1] = m_header[2] = m_header[3] = 0;
            (void)pin->OutputData(m_header, sizeof(m_header), &ignored);
        } else {
            (void)pin->OutputData(m_header + 4, MP_MEDIA_HEADER_SIZE, &ignored);
        }
        m_headerSent = true;
    }
    // Nothing counts as consumed unless the splitter says so: a port without a
    // splitter keeps its bytes.
    uint32_t remain = n;
    const MP_RESULT rc = pin->OutputData(p, n, &remain);
    // With n = 1000 and remain = 200, 800 bytes are released. A remain above n is ignored, as the
    // unsigned subtraction would wrap.
    if (remain <= n) m_buf->SetSplittedLen(n - remain);
    // The end is acted on once the buffer is empty or the splitter asks for more, which can no
    // longer come.
    if (m_end && (n == 0 || rc == MP_E_NEEDMORE)) {
        // The splitter hands out the frames it still holds, one a step, and
        // the end is told once it holds none; bytes it left are an unusable
        // tail.
        uint32_t held = 0;
        const MP_RESULT last = pin->OutputData(nullptr, MP_STREAM_END, &held);
        if (held != 0) return last;
        m_buf->Reset();
        return MP_E_STREAMEND;
    }
    return rc;
}

// The stream stays open and m_headerSent keeps its value, so a header already sent is not
// repeated.
MP_RESULT CStreamSource::ClearBuffer(uint32_t /*port*/) {
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    if (m_buf != nullptr) m_buf->Reset();
    return MP_OK;
}

}  // namespace mp
