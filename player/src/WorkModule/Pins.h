// The pins that join the modules of a port's chain: a manager's output pin
// hands what its worker made to the input pin of the next module.
#pragma once

#include <cstdint>

#include <mp/MP_ModuleInterface.h>

namespace mp {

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
    [[nodiscard]] virtual MP_RESULT InputData(const uint8_t* data, uint32_t length, void* para) = 0;

protected:
    IModule* m_owner;
};

class CBaseOutput : public CBasePin {
public:
    CBaseOutput(IModule* owner, uint32_t index) : CBasePin(index), m_owner(owner) {}
    void SetConnectedInput(CBaseInput* input) { m_connected = input; }
    CBaseInput* GetConnectedInput() const { return m_connected; }
    // Hands the call to the connected input.
    [[nodiscard]] MP_RESULT OutputData(const uint8_t* data, uint32_t length, void* para) {
        return m_connected != nullptr ? m_connected->InputData(data, length, para) : MP_E_STATE;
    }

protected:
    IModule* m_owner;
    CBaseInput* m_connected = nullptr;
};

}  // namespace mp
