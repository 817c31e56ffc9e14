// Pins and the base of the four manager modules.
#pragma once

#include <array>
#include <memory>
#include <new>

#include "MP_ModuleInterface.h"

// Type code of a pin: the system format on a source output, a codec code on
// a splitter output, an output type on a decoder output.
using _PIN_PROP_ = uint16_t;

class CBasePin {
public:
    explicit CBasePin(uint32_t index) : m_index(index) {}
    virtual ~CBasePin() = default;
    CBasePin(const CBasePin&) = delete;
    CBasePin& operator=(const CBasePin&) = delete;
    virtual void SetPinProp(_PIN_PROP_ type) { m_type = type; }
    virtual _PIN_PROP_ GetPinProp() const { return m_type; }
    virtual uint32_t GetOutputIndex() const { return m_index; }

private:
    uint32_t m_index;
    _PIN_PROP_ m_type = 0;
};

class CBaseInput : public CBasePin {
public:
    CBaseInput(IModule* owner, uint32_t index) : CBasePin(index), m_owner(owner) {}
    virtual MP_RESULT InputData(const uint8_t* data, uint32_t length, void* para) = 0;

protected:
    IModule* m_owner;
};

class CBaseOutput : public CBasePin {
public:
    CBaseOutput(IModule* owner, uint32_t index) : CBasePin(index), m_owner(owner) {}
    void SetConnectedInput(CBaseInput* input) { m_connected = input; }
    CBaseInput* GetConnectedInput() const { return m_connected; }
    // Hands the call to the connected input.
    MP_RESULT OutputData(const uint8_t* data, uint32_t length, void* para) {
        return m_connected != nullptr ? m_connected->InputData(data, length, para) : MP_E_STATE;
    }

protected:
    IModule* m_owner;
    CBaseInput* m_connected = nullptr;
};

// The connection and data calls that all four managers share.
class CBaseModule : public IModule {
public:
    MP_RESULT RenderOutput(CBaseOutput* output) override;
    MP_RESULT ConnectPin(uint32_t port, uint16_t type) override;
    MP_RESULT DoOutput(uint32_t port, const uint8_t* data, uint32_t length, void* para) override;
    MP_RESULT SetNextModule(IModule* next) override {
        m_next = next;
        return MP_OK;
    }
    CBaseInput* GetInput(uint32_t) override { return nullptr; }
    CBaseOutput* GetOutput(uint32_t) override { return nullptr; }

protected:
    IModule* m_next = nullptr;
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
