// A player of a short sound file (16-bit mono PCM WAV) through an output
// audio queue: play starts it from the beginning and returns at once.
#pragma once

#include <mutex>
#include <string>

#include <orvo/audio/Queue.h>
#include <orvo/base/Object.h>
#include <orvo/base/String.h>

namespace orvo::audio {

class SoundPlayer : public base::Object {
    ORVO_OBJECT(SoundPlayer, base::Object)
public:
    // Null, with the reason in *error, when the file cannot be read or holds
    // another format.
    static base::Ref<SoundPlayer> withContentsOfFile(const base::String& path,
                                                     std::string* error = nullptr);
    SoundPlayer(std::string samples, uint32_t sampleRate);
    ~SoundPlayer() override;

    // Opens the output ahead of the first play; false when it cannot.
    bool prepareToPlay();
    // From the start (again when it plays already); false when the output
    // cannot be opened.
    bool play();
    void stop();
    bool isPlaying() const;
    double duration() const;

private:
    static void refill(void* user, QueueRef queue, QueueBuffer* buffer);
    bool openLocked();
    void closeLocked();
    const std::string samples_;
    const uint32_t rate_;
    mutable std::mutex mutex_;
    QueueRef queue_ = nullptr;
    QueueBuffer* buffers_[3] = {};
    std::size_t next_ = 0;  // the next byte to queue
    int inFlight_ = 0;      // buffers queued and not played yet
    bool playing_ = false;
    bool primed_ = false;  // the buffers hold the start and wait for play
};

}  // namespace orvo::audio
