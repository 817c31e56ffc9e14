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

// What the internal steps of the audio services return: status::ok or a
// status code. The public functions hand its status to their caller.
class [[nodiscard]] Result {
public:
    constexpr Result(Status s) noexcept : status_(s) {}  // NOLINT: implicit on purpose

    constexpr Status status() const noexcept { return status_; }
    constexpr bool ok() const noexcept { return status_ == status::ok; }
    friend constexpr bool operator==(Result a, Result b) noexcept { return a.status_ == b.status_; }

private:
    Status status_;
};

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
    virtual Result start() { return status::ok; }
    virtual void stop() {}
    // Fills dst with that many bytes of captured PCM.
    virtual Result read(uint8_t* dst, uint32_t bytes, Pacer& pacer) = 0;
};

class OutputDevice {
public:
    virtual ~OutputDevice() = default;
    virtual Result start() { return status::ok; }
    virtual void stop() {}
    // Plays the bytes; returns once the device can take the next buffer.
    virtual Result write(const uint8_t* src, uint32_t bytes, Pacer& pacer) = 0;
};

Result openWavInput(const StreamFormat& f, std::unique_ptr<InputDevice>* out);
Result openWavOutput(const StreamFormat& f, std::unique_ptr<OutputDevice>* out);
Result openNullInput(const StreamFormat& f, std::unique_ptr<InputDevice>* out);
Result openNullOutput(const StreamFormat& f, std::unique_ptr<OutputDevice>* out);
Result openOpenALInput(const StreamFormat& f, std::unique_ptr<InputDevice>* out);
Result openOpenALOutput(const StreamFormat& f, std::unique_ptr<OutputDevice>* out);

}  // namespace orvo::audio::detail
