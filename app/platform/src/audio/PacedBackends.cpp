// Devices that keep time themselves: WAV files and silence.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "audio/Backend.h"
#include "audio/Wav.h"
#include <orvo/base/Settings.h>

namespace orvo::audio::detail {

namespace {

// Bytes of PCM that go by in one second: 16000 frames of 2 bytes give 32000, so a buffer of 3200
// bytes lasts 100 ms on the clock.
double bytesPerSecond(const StreamFormat& f) {
    return f.sampleRate * f.bytesPerFrame;
}

// Input that plays the samples of a WAV file, then silence.
class WavInput : public InputDevice {
public:
    WavInput(std::string samples, double rate) : samples_(std::move(samples)), clock_(rate) {}
    // Restarts only the clock. The place in the samples stays, so a queue that is stopped and
    // started again goes on in the file where it left off.
    Result start() override {
        clock_.restart();
        return status::ok;
    }
    Result read(uint8_t* dst, uint32_t bytes, Pacer& pacer) override {
        // Waits first, since captured sound exists only once its time has gone by. On a stop dst
        // stays unfilled and no samples are used up; the status is still ok, so the caller has to
        // ask the pacer.
        if (!pacer.waitUntil(clock_.advance(bytes))) return status::ok;
        std::size_t n = 0;
        if (at_ < samples_.size()) {
            // With 5000 bytes of samples and reads of 3200, the first read copies 3200, the second
            // copies 1800 and zeroes 1400, and later ones are all zeros.
            n = std::min<std::size_t>(bytes, samples_.size() - at_);
            std::memcpy(dst, samples_.data() + at_, n);
            at_ += n;
        }
        std::memset(dst + n, 0, bytes - n);
        return status::ok;
    }

private:
    std::string samples_;
    std::size_t at_ = 0;
    StreamClock clock_;
};

// Output that appends what is played to a WAV file at the stream's pace. The writer is public
// because openWavOutput opens it before handing the device out.
class WavOutput : public OutputDevice {
public:
    explicit WavOutput(double rate) : clock_(rate) {}
    wav::Writer writer;
    Result start() override {
        clock_.restart();
        return status::ok;
    }
    Result write(const uint8_t* src, uint32_t bytes, Pacer& pacer) override {
        // Nothing is appended when the wait is cut short. The queue puts such a buffer back at its
        // head and writes it again after a restart, so appending before the wait would put its
        // sound in the file twice.
        if (!pacer.waitUntil(clock_.advance(bytes))) return status::ok;
        return writer.append(src, bytes) ? status::ok : status::deviceFailed;
    }

private:
    StreamClock clock_;
};

// Serves both directions: the one start() overrides that of both bases, and stop() keeps their
// empty defaults.
class Silence : public InputDevice, public OutputDevice {
public:
    explicit Silence(double rate) : clock_(rate) {}
    Result start() override {
        clock_.restart();
        return status::ok;
    }
    Result read(uint8_t* dst, uint32_t bytes, Pacer& pacer) override {
        if (pacer.waitUntil(clock_.advance(bytes))) std::memset(dst, 0, bytes);
        return status::ok;
    }
    Result write(const uint8_t*, uint32_t bytes, Pacer& pacer) override {
        // The answer of the wait can be dropped, as the bytes go nowhere and the caller asks the
        // pacer itself.
        pacer.waitUntil(clock_.advance(bytes));
        return status::ok;
    }

private:
    StreamClock clock_;
};

// The highest N of the "output-N.wav" files in the folder (0: none).
unsigned lastOutputNumber(const std::string& folder) {
    namespace fs = std::filesystem;
    unsigned last = 0;
    std::error_code ec;
    // The error code keeps the walk from throwing: a folder that can't be read gives 0, and an
    // error midway ends the walk with the highest number found so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // 11 is the length of "output-" (7) plus ".wav" (4), so a longer name has at least one
        // character between them: "output-12.wav" has 13 and leaves "12".
        if (name.size() <= 11 || name.rfind("output-", 0) != 0 ||
            name.compare(name.size() - 4, 4, ".wav") != 0)
            continue;
        const std::string digits = name.substr(7, name.size() - 11);
        // Nine digits at most keep the number within 32 bits, so stoul can't throw here.
        if (digits.empty() || digits.size() > 9 ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        last = std::max(last, static_cast<unsigned>(std::stoul(digits)));
    }
    return last;
}

}  // namespace

Result openWavInput(const StreamFormat& f, std::unique_ptr<InputDevice>* out) {
    std::string path = base::Settings::shared().value("audio_input_file");
    if (path.empty()) return status::noDevice;
    std::ifstream in(path, std::ios::binary);
    if (!in) return status::noDevice;
    std::ostringstream s;
    s << in.rdbuf();
    std::string bytes = s.str();
    auto info = wav::parse(bytes);
    if (!info) return status::badFile;
    // The samples are handed on as they are, with no conversion, so the file has to match the
    // stream exactly in width, channels and rate.
    if (info->bitsPerSample != 16 || info->channels != 1 ||
        static_cast<double>(info->sampleRate) != f.sampleRate)
        return status::unsupportedFormat;
    *out = std::make_unique<WavInput>(bytes.substr(info->dataOffset, info->dataSize),
                                      bytesPerSecond(f));
    return status::ok;
}

Result openWavOutput(const StreamFormat& f, std::unique_ptr<OutputDevice>* out) {
    namespace fs = std::filesystem;
    std::string folder = base::Settings::shared().value("audio_output_folder");
    if (folder.empty()) folder = (fs::path(base::paths::documents()) / "audio").string();
    std::error_code ec;
    // A failure here is not reported by itself; whether a file can be opened below decides the
    // result.
    fs::create_directories(folder, ec);
    // The numbers go on from the files already there: an earlier run's
    // output is never written over (a queue opened at the same time takes
    // the next free number).
    unsigned n = lastOutputNumber(folder);
    auto dev = std::make_unique<WavOutput>(bytesPerSecond(f));
    bool opened = false;
    // Each try takes the next number: with output-12.wav as the highest, the names 13 to 76 are
    // tried before giving up.
    for (int tries = 0; tries < 64 && !opened; ++tries)
        opened = dev->writer.open(
            (fs::path(folder) / ("output-" + std::to_string(++n) + ".wav")).string(),
            static_cast<uint32_t>(f.sampleRate), 1, true);
    if (!opened) return status::noDevice;
    *out = std::move(dev);
    return status::ok;
}

Result openNullInput(const StreamFormat& f, std::unique_ptr<InputDevice>* out) {
    *out = std::make_unique<Silence>(bytesPerSecond(f));
    return status::ok;
}

Result openNullOutput(const StreamFormat& f, std::unique_ptr<OutputDevice>* out) {
    *out = std::make_unique<Silence>(bytesPerSecond(f));
    return status::ok;
}

}  // namespace orvo::audio::detail
