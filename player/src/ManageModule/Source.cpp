/*
 * Feeds the stream into the player through a worker that OpenStream makes on port 0. The other
 * calls check the port, take m_lock and pass on to that port's worker, answering MP_E_STATE if
 * there is none, so OpenStream has to come first. Each port also has an input buffer, made when
 * GetCycleBuf is first asked for it. Close undoes all of this, after which OpenStream can start
 * again.
 */
#include "ManageModule/Source.h"

#include <mutex>
#include <new>

#include "WorkModule/Source/SRC_Stream/StreamSource.h"

namespace mp {

CSource::CSource() = default;

CSource::~CSource() {
    (void)Close();
}

CBaseOutput* CSource::GetOutput(uint32_t port) {
    return m_outputs.Get(port, this);
}

MP_RESULT CSource::OpenStream(const _MP_STREAM_DATA_* header, uint32_t* readThreads) {
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    // The worker is made once and stays even if its OpenStream fails, so a later call tries again
    // on the same worker.
    if (!m_ports[0].worker) {
        CBaseOutput* output = m_outputs.Get(0, this);
        if (output == nullptr) return MP_E_MEMORY;
        // The worker gets a plain pointer to the output pin, which m_outputs keeps; the pin must
        // therefore outlive the worker.
        m_ports[0].worker.reset(new (std::nothrow) CStreamSource(this, 0, output));
        if (!m_ports[0].worker) return MP_E_MEMORY;
    }
    return m_ports[0].worker->OpenStream(header, readThreads);
}

MP_RESULT CSource::InputData(const _MP_STREAM_DATA_* block, uint32_t port) {
    if (port >= MP_MAX_PORT) return MP_E_PARA;
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    ISource* w = Worker(port);
    return w != nullptr ? w->InputData(block, port) : MP_E_STATE;
}

MP_RESULT CSource::OutputData(uint32_t port) {
    if (port >= MP_MAX_PORT) return MP_E_PARA;
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    ISource* w = Worker(port);
    return w != nullptr ? w->OutputData(port) : MP_E_STATE;
}

MP_RESULT CSource::ClearBuffer(uint32_t port) {
    if (port >= MP_MAX_PORT) return MP_E_PARA;
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    ISource* w = Worker(port);
    return w != nullptr ? w->ClearBuffer(port) : MP_E_STATE;
}

MP_RESULT CSource::ReadData(void* record, uint32_t port) {
    if (port >= MP_MAX_PORT) return MP_E_PARA;
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    ISource* w = Worker(port);
    return w != nullptr ? w->ReadData(record, port) : MP_E_STATE;
}

MP_RESULT CSource::GetVideoResolution(uint32_t* width, uint32_t* height, uint32_t port) {
    if (port >= MP_MAX_PORT) return MP_E_PARA;
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    ISource* w = Worker(port);
    return w != nullptr ? w->GetVideoResolution(width, height, port) : MP_E_STATE;
}

MP_RESULT CSource::ResetModule(uint32_t port) {
    if (port >= MP_MAX_PORT) return MP_E_PARA;
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    ISource* w = Worker(port);
    return w != nullptr ? w->ResetModual() : MP_E_STATE;
}

// Takes no port, because only port 0 is ever given a worker.
MP_RESULT CSource::SetPosition(uint32_t kind, uint32_t value) {
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    ISource* w = Worker(0);
    return w != nullptr ? w->SetPosition(kind, value) : MP_E_STATE;
}

// The buffer stays owned by the port and is gone after Close, so a caller must not keep the
// pointer beyond that.
CCycleBuf* CSource::GetCycleBuf(uint32_t port) {
    if (port >= MP_MAX_PORT) return nullptr;
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    Port& p = m_ports[port];
    if (!p.buf) {
        std::unique_ptr<CCycleBuf> buf(new (std::nothrow) CCycleBuf(p.bufSize));
        // The object can exist without its memory, hence both tests. A failed buffer is not
        // stored, so the next call tries afresh.
        if (!buf || !buf->IsValid()) return nullptr;
        p.buf = std::move(buf);
    }
    return p.buf.get();
}

MP_RESULT CSource::Close() {
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    for (uint32_t i = 0; i < MP_MAX_PORT; ++i) {
        Port& p = m_ports[i];
        if (p.worker) {
            (void)p.worker->Close();
            // The worker goes before the output pin it points to.
            p.worker.reset();
        }
        p.buf.reset();
        m_outputs.Reset(i);
        p.bufSize = MP_INPUT_BUFFER_SIZE;
    }
    return MP_OK;
}

}  // namespace mp
