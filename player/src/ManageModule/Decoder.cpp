/*
 * Turns blocks of coded data into calls on a per-port decoder wrapper. A block arrives at
 * CDecoderInput::InputData, which asks GetProxy for the wrapper of the pin's codec and passes the
 * bytes on; GetProxy supplies the way to make one through the current factory table. The other
 * port calls need a wrapper that is already there and report an error otherwise. Close puts the
 * ports back to their initial state.
 */
#include "ManageModule/Decoder.h"

#include "ManageModule/ModuleFactory.h"

namespace mp {

CDecoderInput::CDecoderInput(CDecoder* owner, uint32_t index)
    : CBaseInput(owner, index), m_decoder(owner) {}

MP_RESULT CDecoderInput::InputData(const uint8_t* data, uint32_t length, void* para) {
    // Looked up for each block, so a changed pin codec counts from the next block on.
    IDecoder* d = m_decoder->GetProxy(GetPinProp(), GetOutputIndex());
    return d != nullptr ? d->DecodeFrame(data, length, para) : MP_E_STATE;
}

bool CDecoder::HasDecoderFor(uint16_t codec) {
    return HasVideoDecoderFor(codec) || HasAudioDecoderFor(codec);
}

bool CDecoder::HasVideoDecoderFor(uint32_t codec) {
    switch (codec) {
        case MP_VIDEO_PRIVATE_H264:
        case MP_VIDEO_MPEG2:
        case MP_VIDEO_MPEG4:
        case MP_VIDEO_MJPEG:
        case MP_VIDEO_H264:
            return true;
        default:
            return false;
    }
}

bool CDecoder::HasAudioDecoderFor(uint16_t codec) {
    switch (codec) {
        case MP_AUDIO_MPEG:
        case MP_AUDIO_3000:
        case MP_AUDIO_G711U:
        case MP_AUDIO_G711A:
        case MP_AUDIO_G7221:
        case MP_AUDIO_7231:
        case MP_AUDIO_7260:
        case MP_AUDIO_7261:
        case MP_AUDIO_7290:
            return true;
        default:
            return false;
    }
}

IDecoder* CDecoder::GetProxy(uint16_t type, uint32_t port) {
    if (port >= MP_MAX_PORT) return nullptr;
    Port& p = m_ports[port];
    IDecoder* d = p.worker.Find(type, [&]() -> IDecoder* {
        if (!HasDecoderFor(type)) return nullptr;
        // A copy of the table, so a factory swap in the meantime cannot change the pointer between
        // the check and the call.
        const MP_MODULE_FACTORIES f = CurrentFactories();
        if (f.pfnMakeDecoder == nullptr) return nullptr;
        IDecoder* made = MakeOrNone([&] { return f.pfnMakeDecoder(this, port, type); });
        if (made == nullptr) return nullptr;
        if (p.callback != nullptr) (void)made->RegisterDecodeCB(p.callback, p.user);
        (void)made->SetDecodeType(p.decodeType);
        return made;
    });
    // Sound decoding follows whether the sound is heard (bit 2 of the type).
    if (d != nullptr && HasAudioDecoderFor(type)) {
        // With the default type 3, unheard sound gives 3 & ~2 = 1; heard again, 1 | 2 = 3.
        const uint32_t wanted =
            m_soundHeard.load(std::memory_order_acquire) ? p.decodeType | 2u : p.decodeType & ~2u;
        // The new type is kept only once the wrapper accepts it; after a refusal the two still
        // differ, so the next lookup tries again.
        if (wanted != p.decodeType && d->SetDecodeType(wanted) == MP_OK) p.decodeType = wanted;
    }
    return d;
}

MP_RESULT CDecoder::PushDecoder(uint32_t port) {
    if (port >= MP_MAX_PORT || !m_ports[port].worker.Get()) return MP_E_MODULE;
    // Null data of length 0 brings no new bytes: the read loop calls this to offer held output
    // again, and the result picks its next step.
    return m_ports[port].worker.Get()->DecodeFrame(nullptr, 0, nullptr);
}

MP_RESULT CDecoder::EndDecoder(uint32_t port) {
    if (port >= MP_MAX_PORT || !m_ports[port].worker.Get()) return MP_E_MODULE;
    return m_ports[port].worker.Get()->DecodeFrame(nullptr, MP_STREAM_END, nullptr);
}

MP_RESULT CDecoder::ResetDecode(uint32_t port) {
    if (port >= MP_MAX_PORT) return MP_E_PARA;
    if (!m_ports[port].worker.Get()) return MP_E_STATE;
    return m_ports[port].worker.Get()->ResetDecode();
}

MP_RESULT CDecoder::DecodeData(void* in, void* out, uint32_t port) {
    if (port >= MP_MAX_PORT || in == nullptr || out == nullptr) return MP_E_PARA;
    if (!m_ports[port].worker.Get()) return MP_E_STATE;
    return m_ports[port].worker.Get()->DecodeFrame(in, out);
}

MP_RESULT CDecoder::ResetModule(uint32_t port) {
    if (port >= MP_MAX_PORT) return MP_E_PARA;
    if (!m_ports[port].worker.Get()) return MP_E_STATE;
    return m_ports[port].worker.Get()->ResetModual();
}

MP_RESULT CDecoder::Close() {
    for (uint32_t i = 0; i < MP_MAX_PORT; ++i) {
        m_outputs.Reset(i);
        m_inputs.Reset(i);
        // A fresh Port brings back decode type 3 and no callback, so these do not carry over to
        // the next stream.
        m_ports[i] = Port{};
    }
    m_soundHeard.store(true, std::memory_order_release);
    return MP_OK;
}

}  // namespace mp
