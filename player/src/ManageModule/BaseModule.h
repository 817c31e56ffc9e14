// The base of the four manager modules.
#pragma once

#include <array>
#include <memory>
#include <new>

#include <mp/MP_ModuleInterface.h>

#include "WorkModule/Pins.h"

namespace mp {

// The connection and data calls that all four managers share.
class CBaseModule : public IModule {
public:
    [[nodiscard]] MP_RESULT RenderOutput(CBaseOutput* output) override;
    [[nodiscard]] MP_RESULT ConnectPin(uint32_t port, uint16_t type) override;
    [[nodiscard]] MP_RESULT DoOutput(uint32_t port, const uint8_t* data, uint32_t length,
                                     void* para) override;
    [[nodiscard]] MP_RESULT SetNextModule(IModule* next) override {
        m_next = next;
        return MP_OK;
    }
    CBaseInput* GetInput(uint32_t) override { return nullptr; }
    CBaseOutput* GetOutput(uint32_t) override { return nullptr; }
    MP_HANDLE GetPlayHandle() override { return m_playHandle; }
    void SetPlayHandle(MP_HANDLE play) { m_playHandle = play; }

protected:
    IModule* m_next = nullptr;
    MP_HANDLE m_playHandle = nullptr;
};

// The worker of one port of a splitter, decoder or renderer manager and the
// type code it was made for.
template <typename Worker>
class CWorkerSlot {
public:
    Worker* Get() const { return m_worker.get(); }
    // Counts the workers installed in the slot: it changes with each new one.
    uint64_t Serial() const { return m_serial; }
    // The worker for `type`: a worker made for another code is destroyed
    // first; without one, `make` (answering a new worker or null) is asked
    // and the code recorded when it made one.
    template <typename Make>
    Worker* Find(uint16_t type, Make&& make) {
        if (m_worker && m_type != type) Reset();
        if (!m_worker) {
            m_worker.reset(make());
            if (!m_worker) return nullptr;
            m_type = type;
            ++m_serial;
        }
        return m_worker.get();
    }
    // Installs a worker recorded for no type code.
    void Put(Worker* worker) {
        m_worker.reset(worker);
        m_type = kNone;
        ++m_serial;
    }
    void Reset() {
        m_worker.reset();
        m_type = kNone;
    }

private:
    static constexpr int32_t kNone = -1;
    std::unique_ptr<Worker> m_worker;
    int32_t m_type = kNone;
    uint64_t m_serial = 0;
};

// Per-port pin storage, made on first demand.
template <typename Pin>
class CPinTable {
public:
    template <typename... Args>
    Pin* Get(uint32_t port, Args&&... args) {
        if (port >= MP_MAX_PORT) return nullptr;
        if (!m_pins[port])
            m_pins[port].reset(new (std::nothrow) Pin(std::forward<Args>(args)..., port));
        return m_pins[port].get();
    }
    Pin* Peek(uint32_t port) const { return port < MP_MAX_PORT ? m_pins[port].get() : nullptr; }
    void Reset(uint32_t port) { m_pins[port].reset(); }

private:
    std::array<std::unique_ptr<Pin>, MP_MAX_PORT> m_pins;
};

}  // namespace mp
