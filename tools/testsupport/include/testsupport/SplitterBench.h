// Drives a splitter the way the player's stream source does and records what
// it hands to the decoder manager.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <mp/MP_ModuleInterface.h>

namespace splitbench {

using Bytes = std::vector<uint8_t>;

// One unit a splitter handed on, with a copy of its record.
struct Unit {
    uint32_t port;
    Bytes data;
    VIDEO_FRAME_PARA video;
    AUDIO_FRAME_PARA audio;
};

// Stands in for the splitter manager: every connection and output is
// recorded; `answer` decides what an output answers (0 by default).
class CaptureModule : public mp::IModule {
public:
    mp::CBaseInput* GetInput(uint32_t) override { return nullptr; }
    mp::CBaseOutput* GetOutput(uint32_t) override { return nullptr; }
    MP_RESULT RenderOutput(mp::CBaseOutput*) override { return MP_OK; }
    MP_RESULT ConnectPin(uint32_t port, uint16_t type) override;
    MP_RESULT DoOutput(uint32_t port, const uint8_t* data, uint32_t length, void* para) override;
    MP_RESULT SetNextModule(mp::IModule*) override { return MP_OK; }

    std::vector<Unit> units;
    std::vector<std::pair<uint32_t, uint16_t>> connects;
    MP_RESULT connectAnswer = MP_OK;
    std::function<MP_RESULT(const Unit&)> answer;

    std::vector<const Unit*> Port(uint32_t port) const;
};

struct DriveResult {
    uint32_t steps = 0;
    std::vector<MP_RESULT> results;  // every answer of the splitter other than 0 and 0x80000006
};

// Hands `header` alone, then offers the header and `data` the way the
// stream source does: blocks of `chunk` bytes appended to an input buffer of
// `capacity` bytes, every read step offering all unread bytes (at a new
// address each time) until the splitter makes no more progress.
DriveResult Drive(mp::ISplitter* splitter, const Bytes& header, const Bytes& data,
                  size_t chunk = 4096, size_t capacity = 0x200000);

// One end mark handed to a splitter: its answer, what it said it still
// holds, and the count of units it handed on.
struct EndStep {
    MP_RESULT rc;
    uint32_t held;
    size_t units;
};

// Hands the end mark until the splitter says it holds nothing more, at most
// `limit` times.
std::vector<EndStep> End(mp::ISplitter* splitter, const CaptureModule& cap, size_t limit = 8);

// Concatenates the bytes of a port's units.
Bytes Joined(const std::vector<const Unit*>& units, size_t skipEach = 0);

}  // namespace splitbench
