// libFuzzer target: the audio decoder wrapper over a run of frames, behind a
// renderer that sometimes has no room.
//   byte 0: codec (index into kCodecs)
//   byte 1: record: channels (bits 0-1), sample rate (bits 2-4), bit rate (bits 5-7)
//   byte 2: frame length in units of 16 bytes (0: one frame of everything)
//   byte 3: bit i set: the renderer refuses every 8th block from the i-th as full
//   the rest: the frames, each an exact-size copy so a read past it is caught.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "WorkModule/Decoder/XZADecoder.h"

namespace {

const uint16_t kCodecs[] = {0x2000, 0x3000, 0x7110, 0x7111, 0x7221, 0x7231, 0x7290, 0x1000};
const uint32_t kRates[] = {8000, 16000, 22050, 24000, 32000, 44100, 48000, 0};
const uint32_t kBitRates[] = {16000, 24000, 32000, 64000, 128000, 192000, 384000, 0};

class Manager : public mp::IModule {
public:
    explicit Manager(uint8_t fullMask) : m_fullMask(fullMask) {}
    mp::CBaseInput* GetInput(uint32_t) override { return nullptr; }
    mp::CBaseOutput* GetOutput(uint32_t) override { return nullptr; }
    MP_RESULT RenderOutput(mp::CBaseOutput*) override { return MP_OK; }
    MP_RESULT ConnectPin(uint32_t, uint16_t type) override {
        if (type != 1) std::abort();
        m_connected = true;
        return MP_OK;
    }
    MP_RESULT DoOutput(uint32_t, const uint8_t* data, uint32_t length, void* para) override {
        _WAVE_INFO_TAG w;
        std::memcpy(&w, para, sizeof(w));
        if (!m_connected || data == nullptr || length == 0 || length > 0xFFFF ||
            w.nPcmLength != length || w.nChannels != 1)
            std::abort();
        uint32_t sum = 0;
        for (uint32_t i = 0; i < length; ++i) sum += data[i];  // all of it readable
        m_sum += sum;
        return (m_fullMask >> (m_blocks++ % 8) & 1) != 0 ? static_cast<MP_RESULT>(0x80000007)
                                                         : MP_OK;
    }
    MP_RESULT SetNextModule(mp::IModule*) override { return MP_OK; }

private:
    uint8_t m_fullMask;
    bool m_connected = false;
    uint32_t m_blocks = 0;
    uint32_t m_sum = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const uint16_t codec = kCodecs[data[0] % std::size(kCodecs)];
    AUDIO_FRAME_PARA rec{static_cast<uint32_t>(data[1] & 3),
                         16,
                         kRates[(data[1] >> 2) & 7],
                         kBitRates[data[1] >> 5],
                         0,
                         40};
    const size_t frame = data[2] == 0 ? size : static_cast<size_t>(data[2]) * 16;
    Manager manager(data[3]);
    mp::CXZADecoder decoder(&manager, 1, codec);
    for (size_t at = 4; at < size; at += frame) {
        const size_t n = size - at < frame ? size - at : frame;
        std::vector<uint8_t> copy(data + at, data + at + n);
        const MP_RESULT rc = decoder.DecodeFrame(copy.data(), static_cast<uint32_t>(n), &rec);
        if (rc == static_cast<MP_RESULT>(0x8000000F))
            (void)decoder.DecodeFrame(nullptr, 0, nullptr);
        rec.nTimeStamp += 40;
    }
    return 0;
}
