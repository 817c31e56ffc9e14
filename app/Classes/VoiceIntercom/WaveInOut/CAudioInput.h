// Microphone capture over an input queue that calls back on its own thread;
// five buffers stay in flight.
#pragma once

#include "WaveInOut/WaveInOut.h"
#include <orvo/audio/Queue.h>

namespace orvo::app {

class CAudioInput {
public:
    CAudioInput() = default;
    ~CAudioInput() = default;
    CAudioInput(const CAudioInput&) = delete;
    CAudioInput& operator=(const CAudioInput&) = delete;

    // 0, or -1 after writing "Audio input error handler: ..." to standard
    // error; then nothing runs.
    int Start(const WAVEDATAFORMAT& format, unsigned bufferSize, WaveInCallbackFn callback,
              void* client);
    int Stop();

    static constexpr int kBufferCount = 5;

private:
    static void AudioInputCallback(void* user, audio::QueueRef queue, audio::QueueBuffer* buffer);

    WaveInCallbackFn m_callback = nullptr;
    void* m_client = nullptr;
    audio::QueueRef m_queue = nullptr;
};

// The platform stream description of a two-way audio format.
audio::StreamFormat StreamFormatOf(const WAVEDATAFORMAT& format);

}  // namespace orvo::app
