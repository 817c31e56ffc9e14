/*
 * Connects a module's output pin to the next module's input pin and sends data through it.
 * SetNextModule must come before ConnectPin, which otherwise fails with MP_E_STATE.
 */
#include "ManageModule/BaseModule.h"

namespace mp {

MP_RESULT CBaseModule::RenderOutput(CBaseOutput* output) {
    if (m_next == nullptr || output == nullptr) return MP_E_STATE;
    CBaseInput* input = m_next->GetInput(output->GetOutputIndex());
    if (input == nullptr) return MP_E_MEMORY;
    output->SetConnectedInput(input);
    input->SetPinProp(output->GetPinProp());
    return MP_OK;
}

MP_RESULT CBaseModule::ConnectPin(uint32_t port, uint16_t type) {
    CBaseOutput* output = GetOutput(port);
    if (output == nullptr) return MP_E_STATE;
    // Set before connecting, because RenderOutput copies this type to the input pin.
    output->SetPinProp(type);
    return RenderOutput(output);
}

MP_RESULT CBaseModule::DoOutput(uint32_t port, const uint8_t* data, uint32_t length, void* para) {
    CBaseOutput* output = GetOutput(port);
    if (output == nullptr) return MP_E_STATE;
    return output->OutputData(data, length, para);
}

}  // namespace mp
