// The decoder manager: per port an input pin, an output pin and a decoder
// wrapper chosen by the codec code.
#pragma once

#include <atomic>
#include <memory>

#include "ManageModule/BaseModule.h"

namespace mp {

class CDecoder;

class CDecoderInput : public CBaseInput {
public:
    CDecoderInput(CDecoder* owner, uint32_t index);
    [[nodiscard]] MP_RESULT InputData(const uint8_t* data, uint32_t length, void* para) override;

private:
    CDecoder* m_decoder;
};

class CDecoderOutput : public CBaseOutput {
public:
    using CBaseOutput::CBaseOutput;
};

class CDecoder : public CBaseModule {
public:
    CDecoder() = default;
    ~CDecoder() override { (void)Close(); }

    CBaseInput* GetInput(uint32_t port) override { return m_inputs.Get(port, this); }
    CBaseOutput* GetOutput(uint32_t port) override {
        return m_outputs.Get(port, static_cast<IModule*>(this));
    }

    IDecoder* GetProxy(uint16_t type, uint32_t port);
    // The codec codes that have a decoder wrapper; any other has none.
    static bool HasDecoderFor(uint16_t codec);
    // The codec codes of the audio decoder wrapper.
    static bool HasAudioDecoderFor(uint16_t codec);
    // The codec codes of the video decoder wrapper.
    static bool HasVideoDecoderFor(uint32_t codec);
    [[nodiscard]] MP_RESULT PushDecoder(uint32_t port);
    // The end of the stream: the port's wrapper hands on everything it holds.
    [[nodiscard]] MP_RESULT EndDecoder(uint32_t port);
    [[nodiscard]] MP_RESULT ResetDecode(uint32_t port);
    [[nodiscard]] MP_RESULT DecodeData(void* in, void* out, uint32_t port);
    [[nodiscard]] MP_RESULT ResetModule(uint32_t port);
    [[nodiscard]] MP_RESULT Close();
    // Whether the sound is heard (any thread): sound that nobody hears is
    // not decoded, and its decoder starts afresh when it is heard again.
    void SetSoundHeard(bool heard) { m_soundHeard.store(heard, std::memory_order_release); }

private:
    struct Port {
        CWorkerSlot<IDecoder> worker;
        uint32_t decodeType = 3;
        MP_DECODE_CB callback = nullptr;
        void* user = nullptr;
    };
    Port m_ports[MP_MAX_PORT];
    std::atomic<bool> m_soundHeard{true};
    CPinTable<CDecoderInput> m_inputs;
    CPinTable<CDecoderOutput> m_outputs;
};

}  // namespace mp
