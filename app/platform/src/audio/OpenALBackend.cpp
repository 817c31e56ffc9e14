// Devices of the OpenAL library: the default capture device, and a source
// on the default playback device fed with queued buffers. Each queue has its
// own device and context, made current on the calling thread for each call
// and no longer: other users of the library in the process (the player's
// sound output) set the process-wide context, which also clears a thread's
// own, on whatever thread calls them.
#include <AL/al.h>
#include <AL/alc.h>

#include <algorithm>
#include <deque>
#include <vector>

#include "audio/Backend.h"

namespace orvo::audio::detail {

namespace {

using SetThreadContext = ALCboolean(ALC_APIENTRY*)(ALCcontext*);
using GetThreadContext = ALCcontext*(ALC_APIENTRY*)();

SetThreadContext threadContextCall() {
    static SetThreadContext fn =
        reinterpret_cast<SetThreadContext>(alcGetProcAddress(nullptr, "alcSetThreadContext"));
    return fn;
}

GetThreadContext currentThreadContextCall() {
    static GetThreadContext fn =
        reinterpret_cast<GetThreadContext>(alcGetProcAddress(nullptr, "alcGetThreadContext"));
    return fn;
}

// Makes the context current on this thread for the scope, then puts back
// the thread's own context as it was.
class ContextScope {
public:
    explicit ContextScope(ALCcontext* c) {
        if (auto get = currentThreadContextCall()) before_ = get();
        if (auto fn = threadContextCall()) fn(c);
    }
    ~ContextScope() {
        if (auto fn = threadContextCall()) fn(before_);
    }
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

private:
    ALCcontext* before_ = nullptr;
};

// The mixer takes a whole period at a time, so the source is kept two
// periods ahead (and at least 50 ms), in as many buffers as that needs.
constexpr int kPlaybackBuffers = 64;
constexpr double kMinAheadSeconds = 0.05;
constexpr auto kPoll = std::chrono::milliseconds(2);

class ALOutput : public OutputDevice {
public:
    ~ALOutput() override {
        if (context_) {
            ContextScope scope(context_);
            alSourceStop(source_);
            alDeleteSources(1, &source_);
            alDeleteBuffers(kPlaybackBuffers, buffers_);
        }
        if (context_) alcDestroyContext(context_);
        if (device_) alcCloseDevice(device_);
    }

    Result open(const StreamFormat& f) {
        rate_ = static_cast<ALsizei>(f.sampleRate);
        if (!threadContextCall() || !currentThreadContextCall()) return status::noDevice;
        // The device mixes at its own rate; the library resamples the stream.
        device_ = alcOpenDevice(nullptr);
        if (!device_) return status::noDevice;
        context_ = alcCreateContext(device_, nullptr);
        if (!context_) return status::noDevice;
        ALCint refresh = 0;
        alcGetIntegerv(device_, ALC_REFRESH, 1, &refresh);
        double ahead = std::max(kMinAheadSeconds, refresh > 0 ? 2.0 / refresh : 0.25);
        maxAhead_ = static_cast<std::size_t>(f.sampleRate * f.bytesPerFrame * ahead);
        ContextScope scope(context_);
        alGetError();
        alGenSources(1, &source_);
        alGenBuffers(kPlaybackBuffers, buffers_);
        if (alGetError() != AL_NO_ERROR) return status::deviceFailed;
        free_.assign(buffers_, buffers_ + kPlaybackBuffers);
        return status::ok;
    }

    void stop() override {
        ContextScope scope(context_);
        alSourceStop(source_);
        alSourcei(source_, AL_BUFFER, 0);  // unqueues everything
        free_.assign(buffers_, buffers_ + kPlaybackBuffers);
        sizes_.clear();
        ahead_ = 0;
        alGetError();
    }

    Result write(const uint8_t* src, uint32_t bytes, Pacer& pacer) override {
        for (;;) {
            {
                ContextScope scope(context_);
                reclaim();
            }
            if (!free_.empty() && ahead_ < maxAhead_) break;
            if (!pacer.waitFor(kPoll)) return status::ok;
        }
        ContextScope scope(context_);
        ALuint b = free_.back();
        free_.pop_back();
        alBufferData(b, AL_FORMAT_MONO16, src, static_cast<ALsizei>(bytes), rate_);
        alSourceQueueBuffers(source_, 1, &b);
        sizes_.push_back(bytes);
        ahead_ += bytes;
        ALint state = 0;
        alGetSourcei(source_, AL_SOURCE_STATE, &state);
        if (state != AL_PLAYING) alSourcePlay(source_);
        return alGetError() == AL_NO_ERROR ? status::ok : status::deviceFailed;
    }

private:
    void reclaim() {
        ALint done = 0;
        alGetSourcei(source_, AL_BUFFERS_PROCESSED, &done);
        while (done-- > 0) {
            ALuint b = 0;
            alSourceUnqueueBuffers(source_, 1, &b);
            free_.push_back(b);
            if (!sizes_.empty()) {
                ahead_ -= sizes_.front();
                sizes_.pop_front();
            }
        }
    }

    ALCdevice* device_ = nullptr;
    ALCcontext* context_ = nullptr;
    ALuint source_ = 0;
    ALuint buffers_[kPlaybackBuffers] = {};
    std::vector<ALuint> free_;
    std::deque<uint32_t> sizes_;  // of the queued buffers, oldest first
    std::size_t ahead_ = 0;       // bytes queued and not played yet
    std::size_t maxAhead_ = 0;
    ALsizei rate_ = 0;
};

class ALInput : public InputDevice {
public:
    ~ALInput() override {
        if (device_) alcCaptureCloseDevice(device_);
    }
    Result open(const StreamFormat& f) {
        // One second of ring; reads of more are taken in pieces.
        auto rate = static_cast<ALCuint>(f.sampleRate);
        device_ =
            alcCaptureOpenDevice(nullptr, rate, AL_FORMAT_MONO16, static_cast<ALCsizei>(rate));
        return device_ ? status::ok : status::noDevice;
    }
    Result start() override {
        alcCaptureStart(device_);
        return alcGetError(device_) == ALC_NO_ERROR ? status::ok : status::deviceFailed;
    }
    void stop() override { alcCaptureStop(device_); }
    Result read(uint8_t* dst, uint32_t bytes, Pacer& pacer) override {
        ALCsizei wanted = static_cast<ALCsizei>(bytes / 2);
        while (wanted > 0) {
            ALCint ready = 0;
            alcGetIntegerv(device_, ALC_CAPTURE_SAMPLES, 1, &ready);
            if (ready <= 0) {
                if (!pacer.waitFor(kPoll)) return status::ok;
                continue;
            }
            ALCsizei n = std::min<ALCsizei>(ready, wanted);
            alcCaptureSamples(device_, dst, n);
            if (alcGetError(device_) != ALC_NO_ERROR) return status::deviceFailed;
            dst += static_cast<std::size_t>(n) * 2;
            wanted -= n;
        }
        return status::ok;
    }

private:
    ALCdevice* device_ = nullptr;
};

}  // namespace

Result openOpenALInput(const StreamFormat& f, std::unique_ptr<InputDevice>* out) {
    auto d = std::make_unique<ALInput>();
    const Result s = d->open(f);
    if (s == status::ok) *out = std::move(d);
    return s;
}

Result openOpenALOutput(const StreamFormat& f, std::unique_ptr<OutputDevice>* out) {
    auto d = std::make_unique<ALOutput>();
    const Result s = d->open(f);
    if (s == status::ok) *out = std::move(d);
    return s;
}

}  // namespace orvo::audio::detail
