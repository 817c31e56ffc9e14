// Channel streams for the live view's journeys with sound and pictures: a
// flat picture (320x240, 25 per second, 100 frames) whose hue turns a full
// circle over the clip from a channel's own start, a small white square
// running along its top edge, and a sine tone of the channel's own pitch as
// MPEG audio layer II (48 kHz mono), made by ffmpeg and GStreamer and muxed
// into a program stream as the device sends it; ffmpeg's decode of every frame; openal-soft's
// wave-file output and a Goertzel filter to hear which tone it mixed.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <streamwriters/StreamWriters.h>
#include "devsim_client.h"
#include <testsupport/Shell.h>
#include <testsupport/TempFiles.h>

namespace livechannels {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFrames = 100;
// The wave output's rate: the tones' own, so nothing is resampled.
constexpr int kMixRate = 48000;

struct ChannelStream {
    devsim::Json media;             // the simulator's media fields of the channel
    std::vector<std::string> i420;  // ffmpeg's decode, frame by frame
    std::vector<std::string> rgb;   // and its RGB conversion
};

// The access units of an Annex B H.264 stream with one slice a picture: the
// units before a slice belong to its picture.
inline std::vector<streamwriters::Bytes> accessUnits(const std::string& es) {
    std::vector<streamwriters::Bytes> out;
    streamwriters::Bytes unit;
    std::size_t at = es.find(std::string("\0\0\1", 3));
    while (at != std::string::npos) {
        const std::size_t next = es.find(std::string("\0\0\1", 3), at + 3);
        std::size_t end = next == std::string::npos ? es.size() : next;
        if (next != std::string::npos && end > at && es[end - 1] == 0) --end;  // 4-byte code
        const int type = at + 3 < es.size() ? es[at + 3] & 0x1F : 0;
        unit.push_back(0);
        unit.insert(unit.end(), es.begin() + static_cast<std::ptrdiff_t>(at),
                    es.begin() + static_cast<std::ptrdiff_t>(end));
        if (type == 1 || type == 5) out.push_back(std::exchange(unit, {}));
        at = next;
    }
    return out;
}

// A channel's clip: `hue` the picture's starting hue in degrees (which also
// sets its brightness, so that no channel's picture is another's turned on),
// `tone` the pitch in Hz. The program stream is the device's own form: the program
// carries the maker's mark, the video its picture descriptor and every pack
// before a picture the picture's number, the audio its sound descriptor.
// Files are named after `name` in `tmp`.
inline ChannelStream makeChannelStream(const orvo::testsupport::TempDir& tmp,
                                       const std::string& name, int hue, int tone) {
    ChannelStream c;
    const std::string raw = tmp.Path(name + ".yuv"), ps = tmp.Path(name + ".ps"),
                      es = tmp.Path(name + ".264"), mp2 = tmp.Path(name + ".mp2");
    int status = -1;
    orvo::testsupport::Shell(
        "ffmpeg -v error -f lavfi -i \"color=c=0xC03020:s=320x240:r=25:d=4,"
        "drawbox=x='mod(t*200,300)':y=8:w=20:h=20:color=white:t=fill,hue=h='n*3.6+" +
            std::to_string(hue) + "':b=" + std::to_string(hue / 90 - 1.5) +
            "\" -pix_fmt yuv420p -f rawvideo -y " + raw,
        &status);
    EXPECT_EQ(status, 0) << name;
    orvo::testsupport::Shell("gst-launch-1.0 -q filesrc location=" + raw +
                                 " ! rawvideoparse width=320 height=240 format=i420 "
                                 "framerate=25/1 ! x264enc key-int-max=25 bframes=0 ! "
                                 "video/x-h264,profile=main,stream-format=byte-stream ! "
                                 "filesink location=" +
                                 es + " >/dev/null 2>&1",
                             &status);
    EXPECT_EQ(status, 0) << name;
    // 4 s of the tone: 167 frames of 1152 samples, 384 bytes each.
    orvo::testsupport::Shell("ffmpeg -v error -f lavfi -i sine=frequency=" + std::to_string(tone) +
                                 ":sample_rate=48000:duration=4.008 -ac 1 -c:a mp2 -b:a 128k "
                                 "-f mp2 -y " +
                                 mp2,
                             &status);
    EXPECT_EQ(status, 0) << name;
    const auto pictures = accessUnits(orvo::testsupport::ReadFile(es));
    EXPECT_EQ(pictures.size(), static_cast<std::size_t>(kFrames)) << name;
    const std::string sound = orvo::testsupport::ReadFile(mp2);
    std::vector<streamwriters::Bytes> frames;
    for (std::size_t at = 0; at + 384 <= sound.size(); at += 384) {
        EXPECT_EQ(static_cast<unsigned char>(sound[at]), 0xFFu) << name << " frame at " << at;
        frames.emplace_back(sound.begin() + static_cast<std::ptrdiff_t>(at),
                            sound.begin() + static_cast<std::ptrdiff_t>(at + 384));
    }
    streamwriters::PsMuxer mux(
        {{0x1B, 0xE0, 0x100, streamwriters::Descriptor42(kWidth, kHeight, false, 0, 3600)},
         {0x03, 0xC0, 0x101, streamwriters::Descriptor43(1, kMixRate, 128000)}},
        streamwriters::Descriptor40(2026, 12, 19, 0, 0, 0, 0));
    mux.Pack(0);
    mux.Map();
    // In time order: a picture every 3600 ticks, a sound frame every 2160.
    std::size_t sent = 0;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const uint64_t pts = 90000 + 3600 * i;
        for (; sent < frames.size() && 90000 + 2160 * sent < pts; ++sent) {
            streamwriters::PesOptions o;
            o.pts = 90000 + 2160 * sent;
            mux.Pack(*o.pts);
            mux.Pes(1, frames[sent], o);
        }
        streamwriters::PesOptions o;
        o.pts = pts;
        mux.Pack(pts, static_cast<uint32_t>(i));
        mux.Pes(0, pictures[i], o);
    }
    for (; sent < frames.size(); ++sent) {
        streamwriters::PesOptions o;
        o.pts = 90000 + 2160 * sent;
        mux.Pack(*o.pts);
        mux.Pes(1, frames[sent], o);
    }
    std::ofstream(ps, std::ios::binary)
        .write(reinterpret_cast<const char*>(mux.Out().data()),
               static_cast<std::streamsize>(mux.Out().size()));
    const std::size_t luma = kWidth * kHeight;
    for (const auto& [format, size, out] :
         {std::tuple{"yuv420p", luma * 3 / 2, &c.i420}, std::tuple{"rgb24", luma * 3, &c.rgb}}) {
        const std::string file = tmp.Path(name + "." + format);
        orvo::testsupport::Shell("ffmpeg -v error -threads 1 -i " + es + " -f rawvideo -pix_fmt " +
                                     format + " -y " + file,
                                 &status);
        EXPECT_EQ(status, 0) << name;
        const std::string all = orvo::testsupport::ReadFile(file);
        for (std::size_t i = 0; i + size <= all.size(); i += size)
            out->push_back(all.substr(i, size));
    }
    std::filesystem::remove(raw);
    // The media header: program stream (2) of H.264 (0x100) with MPEG audio
    // (0x2000), mono, 16 bits, 48 kHz, 128 kbit/s.
    const streamwriters::Bytes header =
        streamwriters::MediaInfoHeader(2, 0x100, 0x2000, 1, 16, kMixRate, 128000);
    c.media = devsim::Json::object({{"file", ps},
                                    {"header", devsim::to_hex(header)},
                                    {"rate", static_cast<long long>(mux.Out().size() / 4)},
                                    {"loop", true}});
    return c;
}

// openal-soft mixes every player of the process into `wav` at 48 kHz mono,
// 16-bit, untouched. Set before the first player opens its sound output.
inline void mixIntoWaveFile(const std::string& folder, const std::string& wav) {
    const std::string conf = folder + "/alsoft.conf";
    std::ofstream(conf) << "[general]\nfrequency=" << kMixRate
                        << "\nchannels=mono\nsample-type=int16\ndither=false\n"
                           "output-limiter=false\n[wave]\nfile="
                        << wav << "\n";
    ::setenv("ALSOFT_CONF", conf.c_str(), 1);
    ::setenv("ALSOFT_DRIVERS", "wave", 1);
}

// The wave file as the mixer writes it: its size grows at the mix rate (the
// header counts the samples only once the device closes).
class Mix {
public:
    explicit Mix(std::string path) : path_(std::move(path)) {}
    // Bytes written so far.
    std::uintmax_t size() const {
        std::error_code e;
        const auto n = std::filesystem::file_size(path_, e);
        return e ? 0 : n;
    }
    // The samples of `seconds` of mixing from byte `from` of the file.
    std::vector<int16_t> samples(std::uintmax_t from, double seconds) const {
        const std::string all = orvo::testsupport::ReadFile(path_);
        const std::size_t n = static_cast<std::size_t>(seconds * kMixRate);
        std::vector<int16_t> out;
        if (all.size() < from + 2 * n) return out;
        out.resize(n);
        std::memcpy(out.data(), all.data() + from, 2 * n);
        return out;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Waits in real time for what no event announces (a file growing, a
// picture drawn), running the main thread's posted work meanwhile.
template <class Driver, class Pred>
bool pollFor(Driver& driver, Pred done, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        driver.runPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The amplitude of the `hz` component of the samples (Goertzel).
inline double toneLevel(const std::vector<int16_t>& s, double hz) {
    if (s.empty()) return 0;
    const double w = 2 * M_PI * hz / kMixRate, k = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (int16_t x : s) {
        const double s0 = x + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
    return 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(s.size());
}

// Waits until half a second of the mix, written from half a second after
// the call on, holds the `hz` tone clearly (the sound output starts some
// frames after a picture shows, and a loaded machine may leave gaps); that
// half second, or the one that held the tone best.
template <class Driver>
std::vector<int16_t> awaitTone(Driver& driver, const Mix& mix, double hz, double seconds) {
    const std::uintmax_t half = kMixRate;             // bytes of half a second
    std::uintmax_t at = (mix.size() + half) / 2 * 2;  // from half a second on
    std::vector<int16_t> best;
    double bestLevel = -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (!pollFor(
                driver, [&] { return mix.size() >= at + half; }, seconds))
            break;
        auto s = mix.samples(at, 0.5);
        const double level = toneLevel(s, hz);
        if (level > bestLevel) {
            bestLevel = level;
            best = std::move(s);
        }
        if (bestLevel > 500) break;
        at += half / 2;
    }
    return best;
}

// Of two pictures of the same size, as bytes.
inline double psnr(const std::string& a, const std::string& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]);
        sum += d * d;
    }
    const double mse = sum / static_cast<double>(a.size());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

inline double rms(const std::vector<int16_t>& s) {
    if (s.empty()) return 0;
    double sum = 0;
    for (int16_t x : s) sum += static_cast<double>(x) * x;
    return std::sqrt(sum / static_cast<double>(s.size()));
}

}  // namespace livechannels
