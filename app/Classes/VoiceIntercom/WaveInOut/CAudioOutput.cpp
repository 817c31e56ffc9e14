/*
 * Plays PCM through an output queue fed from a ring. InputData puts bytes into the ring on the
 * caller's thread; AudioOutputCallback takes one buffer's worth out on the main run loop and
 * enqueues the buffer again, which keeps the cycle going. m_mutex guards the ring and the scratch
 * block between those two and Stop. Start sets up both before it creates the queue, so the
 * callback finds them ready.
 */
#include "WaveInOut/CAudioOutput.h"

#include <cstdio>
#include <cstring>

#include "WaveInOut/CAudioInput.h"
#include <orvo/audio/Status.h>
#include <orvo/base/RunLoop.h>

namespace orvo::app {

namespace {
struct Hold {
    explicit Hold(pthread_mutex_t& m) : m(m) { pthread_mutex_lock(&m); }
    ~Hold() { pthread_mutex_unlock(&m); }
    pthread_mutex_t& m;
};
}  // namespace

CAudioOutput::CAudioOutput() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_NORMAL);
    pthread_mutex_init(&m_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

// Stop locks m_mutex, so the mutex is destroyed after it. If Stop ran before, this one finds no
// queue and no ring and changes nothing.
CAudioOutput::~CAudioOutput() {
    Stop();
    pthread_mutex_destroy(&m_mutex);
}

int CAudioOutput::Start(const WAVEDATAFORMAT& format, unsigned bufferSize) {
    m_uBufferSize = bufferSize;
    m_pRing = std::make_unique<CZanBuffer>();
    m_pRing->Initialize(CZanBuffer::kBlockSize);
    m_pScratch = std::make_unique<unsigned char[]>(bufferSize);
    try {
        audio::check(audio::queue::newOutput(StreamFormatOf(format), &AudioOutputCallback, this,
                                             &base::RunLoop::main(), &m_queue),
                     "AudioQueueNewOutput failed");
        for (auto& buffer : m_buffers) {
            audio::check(audio::queue::allocateBuffer(m_queue, bufferSize, &buffer),
                         "AudioQueueAllocateBuffer failed");
            // make_unique zeroes the array, and zeros are silence in signed PCM.
            std::memcpy(buffer->audioData, m_pScratch.get(), bufferSize);
            buffer->audioDataByteSize = bufferSize;
        }
        // The ring is still empty: three buffers of silence start the sound.
        for (auto* buffer : m_buffers) AudioOutputCallback(this, m_queue, buffer);
        audio::check(audio::queue::start(m_queue), "AudioQueueStart failed");
    } catch (const audio::Error& e) {
        std::fprintf(stderr, "Audio output error handler: %s (%s)\n", e.what(),
                     e.statusText().c_str());
        if (m_queue) audio::queue::dispose(m_queue);
        m_queue = nullptr;
        for (auto& buffer : m_buffers) buffer = nullptr;
        return -1;
    }
    return 0;
}

void CAudioOutput::AudioOutputCallback(void* user, audio::QueueRef queue,
                                       audio::QueueBuffer* buffer) {
    auto* self = static_cast<CAudioOutput*>(user);
    if (!self) return;
    Hold hold(self->m_mutex);
    if (!self->m_pScratch) return;
    const unsigned size = self->m_uBufferSize;
    // The ring delivers a whole frame or nothing, so clearing first makes a lack of data play as
    // silence instead of repeating the previous frame.
    std::memset(self->m_pScratch.get(), 0, size);
    if (self->m_pRing)
        self->m_pRing->ReadDataFromBuffer(static_cast<int>(size), self->m_pScratch.get());
    std::memcpy(buffer->audioData, self->m_pScratch.get(), size);
    buffer->audioDataByteSize = size;
    if (audio::queue::enqueueBuffer(queue, buffer) != audio::status::ok)
        std::printf("AudioQueueEnqueueBuffer failed\n");
}

int CAudioOutput::InputData(const unsigned char* data, unsigned length) {
    Hold hold(m_mutex);
    // A length too large for an int becomes 0, which the ring refuses, instead of a negative
    // number.
    if (m_pRing && length != 0)
        m_pRing->WriteDataToBuffer(data, static_cast<int>(length > 0x7fffffffu ? 0 : length));
    return 0;
}

int CAudioOutput::BufferedBytes() {
    Hold hold(m_mutex);
    return m_pRing ? m_pRing->Count() : 0;
}

int CAudioOutput::Stop() {
    if (m_queue) {
        // The queue stops before its buffers go: none is freed while it
        // could still be played or handed back.
        audio::queue::stop(m_queue);
        for (auto& buffer : m_buffers) {
            audio::queue::freeBuffer(m_queue, buffer);
            buffer = nullptr;
        }
        audio::queue::dispose(m_queue);
        m_queue = nullptr;
    }
    // Taken only now, so that a callback waiting for the mutex is not held up while the queue
    // stops. A later InputData finds no ring and drops its bytes.
    Hold hold(m_mutex);
    if (m_pRing) m_pRing->Release();
    m_pRing.reset();
    m_pScratch.reset();
    return 0;
}

}  // namespace orvo::app
