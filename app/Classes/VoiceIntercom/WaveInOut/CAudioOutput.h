// Speaker playback over an output queue on the main run loop: three buffers
// cycle, each refilled with one whole frame from the ring or with silence.
#pragma once

#include <pthread.h>

#include <memory>

#include "WaveInOut/CZanBuffer.h"
#include "WaveInOut/WaveInOut.h"
#include <orvo/audio/Queue.h>

namespace orvo::app {

class CAudioOutput {
public:
    CAudioOutput();
    ~CAudioOutput();
    CAudioOutput(const CAudioOutput&) = delete;
    CAudioOutput& operator=(const CAudioOutput&) = delete;

    // 0, or -1 after writing "Audio output error handler: ..." to standard
    // error; then no queue is left.
    int Start(const WAVEDATAFORMAT& format, unsigned bufferSize);
    // Always 0; bytes that do not fit are dropped whole.
    int InputData(const unsigned char* data, unsigned length);
    int Stop();
    // Bytes waiting in the ring.
    int BufferedBytes();

    static constexpr int kBufferCount = 3;

private:
    static void AudioOutputCallback(void* user, audio::QueueRef queue, audio::QueueBuffer* buffer);

    audio::QueueRef m_queue = nullptr;
    unsigned m_uBufferSize = 0;
    audio::QueueBuffer* m_buffers[kBufferCount] = {};
    std::unique_ptr<CZanBuffer> m_pRing;
    std::unique_ptr<unsigned char[]> m_pScratch;
    pthread_mutex_t m_mutex{};
};

}  // namespace orvo::app
