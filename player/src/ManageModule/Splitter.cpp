#include "Splitter.h"

#include <cstring>

#include "ModuleFactory.h"

CSplitterInput::CSplitterInput(CSplitter* owner, uint32_t index)
    : CBaseInput(owner, index), m_splitter(owner) {}

MP_RESULT CSplitterInput::InputData(const uint8_t* data, uint32_t length, void* para) {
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
    Port& p = m_ports[port];
    if (p.worker && p.type != type) {
        p.worker.reset();
        p.type = -1;
    }
    if (!p.worker) {
        if (!HasSplitterFor(type)) return nullptr;
        const MP_MODULE_FACTORIES f = CurrentFactories();
        if (f.pfnMakeSplitter == nullptr) return nullptr;
        p.worker.reset(MakeOrNone([&] { return f.pfnMakeSplitter(this, port, type); }));
        if (!p.worker) return nullptr;
        p.type = type;
        if (m_hasSkip) p.worker->SetSkipType(m_skipType);
        if (m_hasKey) p.worker->SetDcryptKey(m_key, sizeof(m_key));
    }
    return p.worker.get();
}

MP_RESULT CSplitter::SplitData(void* in, void* out, uint32_t port) {
    if (port >= MP_MAX_PORT) return MP_E_PARA;
    if (!m_ports[port].worker) return MP_E_STATE;
    return m_ports[port].worker->SplitData(in, out);
}

MP_RESULT CSplitter::ResetSplit() {
    for (Port& p : m_ports) {
        if (p.worker) p.worker->ResetSplit();
    }
    return MP_OK;
}

MP_RESULT CSplitter::ResetModule(uint32_t port) {
    if (port >= MP_MAX_PORT) return MP_E_PARA;
    m_hasSkip = false;
    m_skipType = 0;
    if (!m_ports[port].worker) return MP_E_STATE;
    return m_ports[port].worker->ResetModual();
}

MP_RESULT CSplitter::Close() {
    for (uint32_t i = 0; i < MP_MAX_PORT; ++i) {
        m_outputs.Reset(i);
        m_inputs.Reset(i);
        m_ports[i].worker.reset();
        m_ports[i].type = -1;
    }
    m_hasSkip = false;
    m_skipType = 0;
    m_hasKey = false;
    std::memset(m_key, 0, sizeof(m_key));
    return MP_OK;
}
