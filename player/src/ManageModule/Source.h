// The source manager: per port a source worker, an output pin and an input buffer.
#pragma once

#include <memory>

#include "BaseModule.h"
#include "CycleBuf/CycleBuf.h"

class ISource {
public:
    virtual ~ISource() = default;
    virtual MP_RESULT OpenFile(const char*) { return MP_E_SUPPORT; }
    virtual MP_RESULT OpenStream(const _MP_STREAM_DATA_* header, uint32_t* readThreads) = 0;
    virtual MP_RESULT Close() = 0;
    virtual MP_RESULT OutputData(uint32_t port) = 0;
    virtual MP_RESULT InputData(const _MP_STREAM_DATA_* block, uint32_t port) = 0;
    virtual MP_RESULT GetMediaInfo(void*) { return MP_E_SUPPORT; }
    virtual MP_RESULT SetPosition(uint32_t, uint32_t) { return MP_E_SUPPORT; }
    virtual MP_RESULT RegisterFileIndexCB(void*, void*) { return MP_E_SUPPORT; }
    virtual MP_RESULT SetBufferValue(uint32_t, uint32_t) { return MP_E_SUPPORT; }
    virtual MP_RESULT GetBufferValue(uint32_t, uint32_t*) { return MP_E_SUPPORT; }
    virtual MP_RESULT ClearBuffer(uint32_t port) = 0;
    virtual MP_RESULT ReadData(void*, uint32_t) { return MP_E_SUPPORT; }
    virtual MP_RESULT GetVideoResolution(uint32_t*, uint32_t*, uint32_t) { return MP_E_SUPPORT; }
    virtual MP_RESULT ResetModual() = 0;
    virtual MP_RESULT SetBackPlayStartFrame(uint32_t) { return MP_E_SUPPORT; }
    virtual MP_RESULT BackPlayReadData(void*) { return MP_E_SUPPORT; }
    virtual MP_RESULT GetRefValue(void*, uint32_t*) { return MP_E_SUPPORT; }
    virtual MP_RESULT SetRefValue(const void*, uint32_t) { return MP_E_SUPPORT; }
};

class CSourceOutput : public CBaseOutput {
public:
    using CBaseOutput::CBaseOutput;
};

constexpr uint32_t MP_INPUT_BUFFER_SIZE = 0x200000;

class CSource : public CBaseModule {
public:
    CSource();
    ~CSource() override;

    CBaseOutput* GetOutput(uint32_t port) override;

    MP_RESULT OpenStream(const _MP_STREAM_DATA_* header, uint32_t* readThreads);
    MP_RESULT InputData(const _MP_STREAM_DATA_* block, uint32_t port);
    MP_RESULT OutputData(uint32_t port);
    MP_RESULT ClearBuffer(uint32_t port);
    MP_RESULT ReadData(void* record, uint32_t port);
    MP_RESULT GetVideoResolution(uint32_t* width, uint32_t* height, uint32_t port);
    MP_RESULT ResetModule(uint32_t port);
    MP_RESULT SetPosition(uint32_t kind, uint32_t value);
    CCycleBuf* GetCycleBuf(uint32_t port);
    MP_RESULT Close();

    // The buffer of a port, when it exists (tests look at its fill).
    CCycleBuf* PeekCycleBuf(uint32_t port) const {
        return port < MP_MAX_PORT ? m_ports[port].buf.get() : nullptr;
    }

private:
    struct Port {
        std::unique_ptr<ISource> worker;
        std::unique_ptr<CCycleBuf> buf;
        uint32_t bufSize = MP_INPUT_BUFFER_SIZE;
    };
    ISource* Worker(uint32_t port) const {
        return port < MP_MAX_PORT ? m_ports[port].worker.get() : nullptr;
    }

    Port m_ports[MP_MAX_PORT];
    CPinTable<CSourceOutput> m_outputs;
    // Serialises the ports' workers against their making and closing; the read
    // step runs inside it, so the chain's own workers are never closed under it.
    CXZMutex m_lock;
};
