/*
 * Cuts a system stream into its parts with one splitter per port, made by the factory for the
 * stream's format. Raw data enters through CSplitterInput, which gets the splitter through
 * GetProxy; the other calls use only a splitter that this has already made. No method here takes a
 * lock, so the caller must keep calls on the manager apart.
 */
#include "ManageModule/Splitter.h"

#include <cstring>

#include "ManageModule/ModuleFactory.h"

namespace mp {

CSplitterInput::CSplitterInput(CSplitter* owner, uint32_t index)
    : CBaseInput(owner, index), m_splitter(owner) {}

MP_RESULT CSplitterInput::InputData(const uint8_t* data, uint32_t length, void* para) {
    // The pin's property gives the system format and its output index the port. `para` must point
    // to a uint32_t, which is handed to the splitter along with the data.
    ISplitter* s = m_splitter->GetProxy(GetPinProp(), GetOutputIndex());
    if (s == nullptr || para == nullptr) return MP_E_STATE;
    return s->SplitData(data, length, static_cast<uint32_t*>(para));
}

bool CSplitter::HasSplitterFor(uint16_t systemFormat) {
    switch (systemFormat) {
        case MP_SYSTEM_OWN:
        case MP_SYSTEM_MPEG2_PS:
        case MP_SYSTEM_MPEG2_TS:
        case MP_SYSTEM_RTP:
            return true;
        default:
            return false;
    }
}

ISplitter* CSplitter::GetProxy(uint16_t type, uint32_t port) {
    if (port >= MP_MAX_PORT) return nullptr;
    return m_ports[port].Find(type, [&]() -> ISplitter* {
        // Tested before the factory is asked, so the factory sees only formats that are listed
        // here.
        if (!HasSplitterFor(type)) return nullptr;
        const MP_MODULE_FACTORIES f = CurrentFactories();
        if (f.pfnMakeSplitter == nullptr) return nullptr;
        ISplitter* made = MakeOrNone([&] { return f.pfnMakeSplitter(this, port, type); });
        // Settings are applied before the splitter is returned, so they are in place before its
        // first data.
        if (made != nullptr && m_hasSkip) (void)made->SetSkipType(m_skipType, m_skipOn);
        if (made != nullptr && m_hasKey) {
            const _MP_DECRYPT_KEY_ key{1, 128, m_key};
            (void)made->SetDcryptKey(&key);
        }
        return made;
    });
}

MP_RESULT CSplitter::SplitData(void* in, void* out, uint32_t port) {
    if (port >= MP_MAX_PORT) return MP_E_PARA;
    if (!m_ports[port].Get()) return MP_E_STATE;
    return m_ports[port].Get()->SplitData(in, out);
}

uint32_t CSplitter::BytesWanted(uint32_t port) const {
    if (port >= MP_MAX_PORT || !m_ports[port].Get()) return 0;
    return m_ports[port].Get()->BytesWanted();
}

MP_RESULT CSplitter::ResetSplit() {
    for (CWorkerSlot<ISplitter>& p : m_ports) {
        if (p.Get() != nullptr) (void)p.Get()->ResetSplit();
    }
    return MP_OK;
}

MP_RESULT CSplitter::ResetModule(uint32_t port) {
    if (port >= MP_MAX_PORT) return MP_E_PARA;
    // The skip settings belong to the whole manager, so resetting one port drops them for
    // splitters made later on any port, even if this port has none. The key stays until Close.
    m_hasSkip = false;
    m_skipType = 0;
    m_skipOn = 0;
    if (!m_ports[port].Get()) return MP_E_STATE;
    return m_ports[port].Get()->ResetModual();
}

MP_RESULT CSplitter::Close() {
    for (uint32_t i = 0; i < MP_MAX_PORT; ++i) {
        m_outputs.Reset(i);
        m_inputs.Reset(i);
        m_ports[i].Reset();
    }
    m_hasSkip = false;
    m_skipType = 0;
    m_skipOn = 0;
    m_hasKey = false;
    std::memset(m_key, 0, sizeof(m_key));
    return MP_OK;
}

}  // namespace mp
