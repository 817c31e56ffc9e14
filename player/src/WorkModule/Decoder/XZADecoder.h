// The audio decoder wrapper: decodes the audio frames a splitter hands on
// (G.711, G.722.1, MPEG audio Layer II) to 16-bit mono PCM and hands the PCM
// with its wave format to the audio renderer.
#pragma once

#include <cstddef>
#include <memory>

#include <mp/MP_ModuleInterface.h>
#include <xzcp/XZ_CrossPlatform.h>
#include <codecs/mpaud_decoder.h>

namespace mp {

// The type code of the decode callback's frame description for sound.
constexpr uint32_t MP_FRAME_TYPE_AUDIO = 101;

// The largest block of PCM handed on at once: its length travels in the u16
// of the wave format. An input that decodes to more is handed on in blocks.
constexpr uint32_t MP_AUDIO_MAX_BLOCK = 0xFFFF;

struct CAlignedFree {
    void operator()(uint8_t* block) const { XZ_Aligned_Free(block); }
};
using CAlignedBlock = std::unique_ptr<uint8_t, CAlignedFree>;

class CXZADecoder : public IDecoder {
public:
    CXZADecoder(IModule* manager, uint32_t port, uint16_t codec);
    ~CXZADecoder() override;
    CXZADecoder(const CXZADecoder&) = delete;
    CXZADecoder& operator=(const CXZADecoder&) = delete;

    // A frame with its AUDIO_FRAME_PARA; with no data, no length or no record,
    // the block the renderer refused last is offered again.
    [[nodiscard]] MP_RESULT DecodeFrame(const uint8_t* data, uint32_t length, void* para) override;
    [[nodiscard]] MP_RESULT SetDecodeType(uint32_t type) override;
    [[nodiscard]] MP_RESULT RegisterDecodeCB(MP_DECODE_CB callback, void* user) override;
    [[nodiscard]] MP_RESULT ResetDecode() override { return MP_OK; }
    [[nodiscard]] MP_RESULT DecodeFrame(void*, void*) override { return MP_E_SUPPORT; }
    [[nodiscard]] MP_RESULT ResetModual() override;

private:
    [[nodiscard]] static MP_RESULT CheckDecPara(const AUDIO_FRAME_PARA& para);
    // Notes a change of the parameters that need a new codec and keeps the record.
    [[nodiscard]] MP_RESULT TakeRecord(const uint8_t* data, uint32_t length,
                                       const AUDIO_FRAME_PARA& para);
    [[nodiscard]] MP_RESULT InitCodec();
    void ReleaseCodec();
    // Room for `more` bytes behind the PCM decoded so far; false when memory is short.
    [[nodiscard]] bool Reserve(uint32_t more);
    // Makes room for a unit of `bytes` of PCM: hands on what the block holds
    // when the unit would take it past MP_AUDIO_MAX_BLOCK.
    [[nodiscard]] bool MakeRoom(uint32_t bytes);
    [[nodiscard]] MP_RESULT Decode(const uint8_t* data, uint32_t length);
    [[nodiscard]] MP_RESULT DecodeG711(const uint8_t* data, uint32_t length, int32_t law);
    [[nodiscard]] MP_RESULT DecodeG7221(const uint8_t* data, uint32_t length);
    [[nodiscard]] MP_RESULT DecodeMpeg(const uint8_t* data, uint32_t length);
    uint32_t OutputRate() const;
    // Connects the output once, tells the decode callback and hands the block on.
    [[nodiscard]] MP_RESULT HandOn();
    [[nodiscard]] MP_RESULT Offer();

    IModule* m_manager;
    uint32_t m_port;
    uint16_t m_codec;
    AUDIO_FRAME_PARA m_para{};
    void* m_handle = nullptr;
    CAlignedBlock m_codecMem;
    CAlignedBlock m_pcm;
    uint32_t m_pcmCap = 0;
    uint32_t m_pcmLen = 0;  // PCM of the block being built or held
    bool m_reinit = true;
    bool m_decodeOn = true;
    bool m_connected = false;
    bool m_held = false;      // the renderer refused the block; a push offers it again
    MPAUDDEC_PARAM m_mpeg{};  // the parameters of the last MPEG audio header found
    bool m_haveMpeg = false;
    _WAVE_INFO_TAG m_wave{};
    MP_DECODE_CB m_callback = nullptr;
    void* m_user = nullptr;
};

}  // namespace mp
