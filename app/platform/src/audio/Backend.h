// Devices behind the audio queues. A queue's engine thread calls a device
// only from that thread, between start() and stop(); reads and writes block
// at the device's pace and give up when the pacer is told to stop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <orvo/audio/Queue.h>

namespace orvo::audio::detail {

using SteadyClock = std::chrono::steady_clock;

// Interruptible waits of one engine thread.
class Pacer {
public:
    // False once stop was asked (at once, or when asked during the wait).
    bool waitUntil(SteadyClock::time_point when);
    bool waitFor(std::chrono::milliseconds d) { return waitUntil(SteadyClock::now() + d); }
    void requestStop();
    void reset();
    bool stopping() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool stop_ = false;
};

// Keeps time for a device that runs at the stream's rate: where the next
// byte falls due.
class StreamClock {
public:
    explicit StreamClock(double bytesPerSecond) : rate_(bytesPerSecond) {}
    void restart() { started_ = false; }
    // The time at which `bytes` more bytes have gone by; starts at now.
    SteadyClock::time_point advance(uint32_t bytes);

private:
    SteadyClock::time_point due() const;
    double rate_;
    bool started_ = false;
    SteadyClock::time_point origin_;
    uint64_t bytes_ = 0;
};

class InputDevice {
public:
    virtual ~InputDevice() = default;
    virtual Status start() { return status::ok; }
    virtual void stop() {}
    // Fills dst with that many bytes of captured PCM.
    virtual Status read(uint8_t* dst, uint32_t bytes, Pacer& pacer) = 0;
};

class OutputDevice {
public:
    virtual ~OutputDevice() = default;
    virtual Status start() { return status::ok; }
    virtual void stop() {}
    // Plays the bytes; returns once the device can take the next buffer.
    virtual Status write(const uint8_t* src, uint32_t bytes, Pacer& pacer) = 0;
};

Status openWavInput(const StreamFormat& f, std::unique_ptr<InputDevice>* out);
Status openWavOutput(const StreamFormat& f, std::unique_ptr<OutputDevice>* out);
Status openNullInput(const StreamFormat& f, std::unique_ptr<InputDevice>* out);
Status openNullOutput(const StreamFormat& f, std::unique_ptr<OutputDevice>* out);
Status openOpenALInput(const StreamFormat& f, std::unique_ptr<InputDevice>* out);
Status openOpenALOutput(const StreamFormat& f, std::unique_ptr<OutputDevice>* out);

}  // namespace orvo::audio::detail
