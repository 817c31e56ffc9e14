// A decoder for the player's factory table that decodes nothing and records
// every unit the decoder manager hands it, with its record, so that tests
// can read what a splitter made of a stream fed through the MP_ interface.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include <mp/MP_ModuleInterface.h>

namespace recording {

struct Unit {
    uint32_t codec;
    std::vector<uint8_t> data;
    VIDEO_FRAME_PARA video;
    AUDIO_FRAME_PARA audio;
};

// What every recording decoder of the process saw, by port (0 video, 1 audio).
class Recorder {
public:
    static Recorder& Get();
    void Clear();
    void Add(uint32_t port, Unit unit);
    // Waits until port 0 has `video` units and port 1 `audio`; false after `timeout`.
    bool WaitFor(size_t video, size_t audio, std::chrono::milliseconds timeout);
    std::vector<Unit> Units(uint32_t port);

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Unit> m_units[2];
};

// The maker for MP_MODULE_FACTORIES::pfnMakeDecoder.
mp::IDecoder* MakeRecordingDecoder(mp::IModule* manager, uint32_t port, uint32_t codec);

}  // namespace recording
