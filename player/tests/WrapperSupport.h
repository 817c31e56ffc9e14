// The video decoder wrapper driven the way the decoder manager drives it: a
// manager that records what the wrapper hands on, units with the frame
// header and record a splitter gives them, and the wrapper's pictures as
// I420.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include <mp/MP_ModuleInterface.h>
#include "WorkModule/Decoder/XZVDecoder.h"

namespace wrappertest {

using Bytes = std::vector<uint8_t>;

// The decoder manager as the wrapper sees it: records the connection and
// every output, and answers "full" to as many outputs as it is told.
class FakeManager : public mp::IModule {
public:
    struct Out {
        bool picture = false;
        Bytes bytes;
        VIDEO_DISPLAY_PARA para{};
        bool kept = false;  // offered for keeping, and kept (with `keep`)
    };
    FakeManager() = default;
    ~FakeManager() override;
    FakeManager(const FakeManager&) = delete;
    FakeManager& operator=(const FakeManager&) = delete;
    mp::CBaseInput* GetInput(uint32_t) override { return nullptr; }
    mp::CBaseOutput* GetOutput(uint32_t) override { return nullptr; }
    MP_RESULT RenderOutput(mp::CBaseOutput*) override { return MP_OK; }
    MP_RESULT ConnectPin(uint32_t port, uint16_t type) override;
    MP_RESULT DoOutput(uint32_t port, const uint8_t* data, uint32_t length, void* para) override;
    MP_RESULT SetNextModule(mp::IModule*) override { return MP_OK; }

    std::vector<std::pair<uint32_t, uint16_t>> connects;
    std::vector<Out> outs;
    int refuse = 0;
    // Keeps the pictures offered for keeping, as the video display does, and
    // gives back buffers of the same capacity full of 0xEE.
    bool keep = false;
    std::vector<uint8_t*> keptBuffers;
    uint32_t lastPort = 99;
};

struct Unit {
    Bytes bytes;  // frame block header + access unit
    VIDEO_FRAME_PARA para{};
};

// A unit of standard H.264 as the splitters write it, with a record of
// frame period 40 whose time stamp and frame number follow displayIndex.
Unit MakeUnit(const Bytes& au, uint16_t pictureType, uint32_t group, uint32_t w, uint32_t h,
              uint32_t displayIndex);

// A YV12 picture of the wrapper as I420.
Bytes AsI420(const Bytes& yv12, uint32_t w, uint32_t h);

MP_RESULT Feed(mp::CXZVDecoder& d, Unit u);

}  // namespace wrappertest
