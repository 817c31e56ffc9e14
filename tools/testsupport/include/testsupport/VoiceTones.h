// Tones for the two-way audio suites: sox-made sines, the device's audio
// coded as its talk encoding (0 G.722.1, 1 mu-law, 2 a-law), the power of
// one frequency (Goertzel) and what the device kept decoded back to PCM.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "AudioCodec/CG722OldDecoder.h"
#include "AudioCodec/CG722OldEncoder.h"
#include <testsupport/Shell.h>

namespace voicetones {

using Bytes = std::vector<uint8_t>;

inline std::vector<int16_t> samplesOf(const std::string& raw) {
    std::vector<int16_t> s(raw.size() / 2);
    std::memcpy(s.data(), raw.data(), s.size() * 2);
    return s;
}

// Power of one frequency in the samples (Goertzel), per sample.
inline double goertzel(const std::vector<int16_t>& s, size_t from, size_t n, double hz,
                       double rate) {
    const double w = 2 * M_PI * hz / rate, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = from; i < from + n && i < s.size(); ++i) {
        const double s0 = s[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return (s1 * s1 + s2 * s2 - c * s1 * s2) / static_cast<double>(n);
}

inline std::string sox(const std::string& args) {
    int status = -1;
    std::string out = orvo::testsupport::Shell("sox " + args + " 2>/dev/null", &status);
    EXPECT_EQ(status, 0) << args;
    return out;
}

// The device's audio as coded frames: one frame of 2 kHz, then 500 Hz for
// the seconds; raw is a scratch file.
inline Bytes deviceAudio(int encoding, int rate, double seconds, const std::string& raw) {
    const std::string r = std::to_string(rate);
    std::string pcm =
        sox("-n -r " + r + " -c 1 -b 16 -e signed-integer -t raw - synth 0.04 sine 2000 vol 0.5");
    pcm = pcm.substr(0, encoding == 0 ? 1280 : 320);
    pcm += sox("-n -r " + r + " -c 1 -b 16 -e signed-integer -t raw - synth " +
               std::to_string(seconds) + " sine 500 vol 0.5");
    std::ofstream(raw, std::ios::binary).write(pcm.data(), static_cast<long>(pcm.size()));
    if (encoding != 0) {
        const std::string law = encoding == 2 ? "a-law" : "u-law";
        std::string coded = sox("-t raw -r 8000 -c 1 -b 16 -e signed-integer " + raw +
                                " -t raw -e " + law + " -b 8 -");
        return Bytes(coded.begin(), coded.end());
    }
    // G.722.1's transform overlaps each frame with the one before: the 2 kHz
    // frame is coded by an encoder of its own, so that none of it reaches the
    // 500 Hz frames after it.
    Bytes out;
    std::optional<orvo::app::CG722OldEncoder> enc;
    for (size_t at = 0; at + 1280 <= pcm.size(); at += 1280) {
        if (at <= 1280) enc.emplace();
        unsigned char frame[80];
        EXPECT_EQ(enc->Process(reinterpret_cast<unsigned char*>(&pcm[at]), frame), 80);
        out.insert(out.end(), frame, frame + 80);
    }
    return out;
}

// What the device kept (coded in its talk encoding) as PCM; scratch is a
// scratch file.
inline std::vector<int16_t> decodeKept(const Bytes& audio, int encoding,
                                       const std::string& scratch) {
    if (encoding != 0) {
        std::ofstream(scratch, std::ios::binary)
            .write(reinterpret_cast<const char*>(audio.data()), static_cast<long>(audio.size()));
        return samplesOf(sox(std::string("-t ") + (encoding == 2 ? "al" : "ul") + " -r 8000 -c 1 " +
                             scratch + " -t raw -e signed-integer -b 16 -L -"));
    }
    orvo::app::CG722OldDecoder dec;
    std::vector<int16_t> heard;
    for (size_t at = 0; at + 80 <= audio.size(); at += 80) {
        std::vector<int16_t> pcm(640);
        EXPECT_EQ(dec.Process(const_cast<uint8_t*>(&audio[at]),
                              reinterpret_cast<unsigned char*>(pcm.data())),
                  1280);
        heard.insert(heard.end(), pcm.begin(), pcm.end());
    }
    return heard;
}

}  // namespace voicetones
