// The source manager: per port a source worker, an output pin and an input buffer.
#pragma once

#include <memory>

#include "ManageModule/BaseModule.h"
#include "ToolModule/CycleBuf/CycleBuf.h"

namespace mp {

class CSourceOutput : public CBaseOutput {
public:
    using CBaseOutput::CBaseOutput;
};

class CSource : public CBaseModule {
public:
    CSource();
    ~CSource() override;

    CBaseOutput* GetOutput(uint32_t port) override;

    [[nodiscard]] MP_RESULT OpenStream(const _MP_STREAM_DATA_* header, uint32_t* readThreads);
    [[nodiscard]] MP_RESULT InputData(const _MP_STREAM_DATA_* block, uint32_t port);
    [[nodiscard]] MP_RESULT OutputData(uint32_t port);
    [[nodiscard]] MP_RESULT ClearBuffer(uint32_t port);
    [[nodiscard]] MP_RESULT ReadData(void* record, uint32_t port);
    [[nodiscard]] MP_RESULT GetVideoResolution(uint32_t* width, uint32_t* height, uint32_t port);
    [[nodiscard]] MP_RESULT ResetModule(uint32_t port);
    [[nodiscard]] MP_RESULT SetPosition(uint32_t kind, uint32_t value);
    CCycleBuf* GetCycleBuf(uint32_t port);
    [[nodiscard]] MP_RESULT Close();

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
    xz::CXZMutex m_lock;
};

}  // namespace mp
