// Audio queues: an input queue fills the buffers it is given with captured
// PCM and hands each back through its callback; an output queue plays the
// buffers it is given and hands each back once played.
//
// Only 16-bit mono linear PCM is taken (signed integer, packed: flags 12).
// Callbacks run on the queue's own thread when it was made without a run
// loop, else as work posted to that run loop. Every call may come from any
// thread; stop and dispose act at once: when they return no callback of the
// queue runs or will run (a call from inside the queue's own callback
// returns without waiting for that callback to end).
//
// Where the sound goes is the "audio_backend" setting:
//  - "openal" (the default): the default capture and playback devices;
//  - "wav": input reads the WAV file named by "audio_input_file" at real-time
//    pace (silence after its end); output appends each buffer, at the pace
//    it would play, to a new file "output-N.wav" in the "audio_output_folder"
//    folder (default Documents/audio), N one more than the highest there;
//  - "null": input is silence, output is discarded, both at real-time pace.
// The "audio_input_backend" setting, when set, names input queues' backend
// apart (a WAV microphone beside a device's speaker, say).
#pragma once

#include <cstdint>

#include <orvo/audio/Status.h>
#include <orvo/base/RunLoop.h>

namespace orvo::audio {

enum class FormatId : uint32_t { LinearPCM = 1 };
namespace format_flags {
constexpr uint32_t isFloat = 1u << 0;
constexpr uint32_t isBigEndian = 1u << 1;
constexpr uint32_t isSignedInteger = 1u << 2;
constexpr uint32_t isPacked = 1u << 3;
}  // namespace format_flags

struct StreamFormat {
    double sampleRate = 0;
    FormatId formatId = FormatId::LinearPCM;
    uint32_t formatFlags = 0;
    uint32_t bytesPerPacket = 0;
    uint32_t framesPerPacket = 0;
    uint32_t bytesPerFrame = 0;
    uint32_t channelsPerFrame = 0;
    uint32_t bitsPerChannel = 0;
};

struct QueueBuffer {
    uint32_t audioDataBytesCapacity;
    void* audioData;
    // Bytes held: what an input callback got, what an output buffer plays.
    uint32_t audioDataByteSize;
    void* userData;
};

struct Queue;
using QueueRef = Queue*;

using InputCallback = void (*)(void* user, QueueRef queue, QueueBuffer* buffer);
using OutputCallback = void (*)(void* user, QueueRef queue, QueueBuffer* buffer);

namespace queue {
Status newInput(const StreamFormat& format, InputCallback callback, void* user, base::RunLoop* loop,
                QueueRef* out);
Status newOutput(const StreamFormat& format, OutputCallback callback, void* user,
                 base::RunLoop* loop, QueueRef* out);
// Capacity one sample (2 bytes) to 1 MiB.
Status allocateBuffer(QueueRef queue, uint32_t capacity, QueueBuffer** out);
// bufferBusy while the buffer is in the queue or its callback is due.
Status freeBuffer(QueueRef queue, QueueBuffer* buffer);
// An output buffer must hold at least one whole sample and no more than its capacity.
Status enqueueBuffer(QueueRef queue, QueueBuffer* buffer);
Status start(QueueRef queue);
// Stops at once; buffers in the queue stay there for the next start.
Status stop(QueueRef queue);
// Stops at once and frees the queue with all its buffers.
Status dispose(QueueRef queue);
bool isRunning(QueueRef queue);
}  // namespace queue

}  // namespace orvo::audio
