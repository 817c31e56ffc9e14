// Sound fixtures for the audio tests: files made by sox at test time, read
// back by sox, and the format every queue here uses.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include <orvo/audio/Queue.h>
#include <orvo/base/RunLoop.h>
#include <testsupport/Shell.h>

namespace audio_support {

// 16-bit mono linear PCM, signed and packed.
inline orvo::audio::StreamFormat pcm16(double rate) {
    orvo::audio::StreamFormat f;
    f.sampleRate = rate;
    f.formatId = orvo::audio::FormatId::LinearPCM;
    f.formatFlags = 12;
    f.bytesPerPacket = 2;
    f.framesPerPacket = 1;
    f.bytesPerFrame = 2;
    f.channelsPerFrame = 1;
    f.bitsPerChannel = 16;
    return f;
}

// A sweep whose samples never repeat, so that reordered or lost pieces show.
inline bool makeSweep(const std::string& path, int rate, double seconds, int channels = 1) {
    int status = -1;
    orvo::testsupport::Shell("sox -n -r " + std::to_string(rate) + " -c " +
                                 std::to_string(channels) + " -b 16 -e signed-integer " + path +
                                 " synth " + std::to_string(seconds) +
                                 " sine 200-3000 vol 0.8 2>&1",
                             &status);
    return status == 0;
}

// The samples of any sound file sox reads, as 16-bit little-endian mono.
inline std::string rawSamples(const std::string& path) {
    return orvo::testsupport::Shell("sox " + path +
                                    " -t raw -e signed-integer -b 16 -L - 2>/dev/null");
}

inline bool haveSox() {
    int status = -1;
    orvo::testsupport::Shell("sox --version >/dev/null 2>&1", &status);
    return status == 0;
}

// Plays a sound in 320-byte buffers (20 ms at 8 kHz), refilled from the
// output callback.
struct Player {
    std::string sound;
    std::size_t next = 0;
    int inFlight = 0;
    bool offMainThread = false;
    void fill(orvo::audio::QueueRef q, orvo::audio::QueueBuffer* b) {
        auto n = static_cast<uint32_t>(std::min<std::size_t>(320, sound.size() - next));
        std::memcpy(b->audioData, sound.data() + next, n);
        b->audioDataByteSize = n;
        next += n;
        if (orvo::audio::queue::enqueueBuffer(q, b) == 0) ++inFlight;
    }
    bool done() const { return next == sound.size() && inFlight == 0; }
    static void onOutput(void* user, orvo::audio::QueueRef q, orvo::audio::QueueBuffer* b) {
        auto* p = static_cast<Player*>(user);
        if (!orvo::base::RunLoop::main().isMainThread()) p->offMainThread = true;
        --p->inFlight;
        if (p->next < p->sound.size()) p->fill(q, b);
    }
};

}  // namespace audio_support
