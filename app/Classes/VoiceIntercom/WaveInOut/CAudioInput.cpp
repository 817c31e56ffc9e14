/*
 * Runs microphone capture on an input queue. Start creates the queue, hands it every buffer empty
 * and starts it; the queue then fills a buffer, and AudioInputCallback passes the bytes to the
 * client and gives the same buffer back. The callback and client pointers are plain fields shared
 * with the queue's thread, so they are set before the queue exists and cleared only after it is
 * disposed.
 */
#include "WaveInOut/CAudioInput.h"

#include <cstdio>

#include <orvo/audio/Status.h>

namespace orvo::app {

audio::StreamFormat StreamFormatOf(const WAVEDATAFORMAT& format) {
    audio::StreamFormat f;
    f.sampleRate = format.nSamplesPerSec;
    f.formatId = audio::FormatId::LinearPCM;
    f.formatFlags = audio::format_flags::isSignedInteger | audio::format_flags::isPacked;
    f.framesPerPacket = 1;
    // 16-bit mono gives 16 / 8 * 1 = 2 bytes; a packet is as long as a frame because it holds just
    // one.
    f.bytesPerFrame = f.bytesPerPacket = format.wBitsPerSample / 8u * format.nChannels;
    f.channelsPerFrame = format.nChannels;
    f.bitsPerChannel = format.wBitsPerSample;
    return f;
}

int CAudioInput::Start(const WAVEDATAFORMAT& format, unsigned bufferSize, WaveInCallbackFn callback,
                       void* client) {
    m_callback = callback;
    m_client = client;
    try {
        audio::check(audio::queue::newInput(StreamFormatOf(format), &AudioInputCallback, this,
                                            nullptr, &m_queue),
                     "AudioQueueNewInput failed");
        for (int i = 0; i < kBufferCount; ++i) {
            audio::QueueBuffer* buffer = nullptr;
            audio::check(audio::queue::allocateBuffer(m_queue, bufferSize, &buffer),
                         "AudioQueueAllocateBuffer failed");
            audio::check(audio::queue::enqueueBuffer(m_queue, buffer),
                         "AudioQueueEnqueueBuffer failed");
        }
        audio::check(audio::queue::start(m_queue), "AudioQueueStart failed");
    } catch (const audio::Error& e) {
        std::fprintf(stderr, "Audio input error handler: %s (%s)\n", e.what(),
                     e.statusText().c_str());
        Stop();
        // Stop clears these only when a queue exists, so a failure to create one leaves them to be
        // cleared here.
        m_callback = nullptr;
        m_client = nullptr;
        return -1;
    }
    return 0;
}

void CAudioInput::AudioInputCallback(void* user, audio::QueueRef queue,
                                     audio::QueueBuffer* buffer) {
    auto* self = static_cast<CAudioInput*>(user);
    if (!self) return;
    if (self->m_callback)
        self->m_callback(static_cast<char*>(buffer->audioData), buffer->audioDataByteSize,
                         self->m_client);
    // A buffer that cannot go back is lost to capture; the others go on.
    if (audio::queue::enqueueBuffer(queue, buffer) != audio::status::ok)
        std::printf("AudioQueueEnqueueBuffer failed\n");
}

// The destructor does not dispose the queue, so a started capture has to be stopped before it is
// deleted. A second call finds no queue and does nothing.
int CAudioInput::Stop() {
    if (m_queue) {
        // Disposing acts at once: no callback runs once it returns.
        audio::queue::dispose(m_queue);
        m_queue = nullptr;
        m_callback = nullptr;
        m_client = nullptr;
    }
    return 0;
}

}  // namespace orvo::app
