// Sound for the player's audio tests: clips coded by the real peers (sox,
// ffmpeg, twolame) or taken from the G.722.1 reference vectors with the PCM
// they decode to, the wave files that OpenAL's wave driver writes, and the
// test workers with the player's own audio decoder and renderer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ManageModule/Renderer.h"
#include "TestWorkers.h"
#include "WorkModule/Renderer/AudioRenderer/AudioPlay.h"

namespace audiotest {

using Bytes = std::vector<uint8_t>;
using Samples = std::vector<int16_t>;

Bytes ReadBytes(const std::string& path);
bool WriteBytes(const std::string& path, const Bytes& data);
// Runs a shell command; true when it exited with 0.
bool Run(const std::string& command);
Samples ToSamples(const Bytes& pcm);

// A coded clip cut into the frames a splitter hands on, and the 16-bit PCM
// (channel 0) it decodes to.
struct Clip {
    std::vector<Bytes> frames;
    Samples pcm;
    uint32_t rate = 0;      // of the PCM
    uint32_t bitRate = 0;   // of the coded stream
    uint32_t channels = 1;  // of the coded stream
};

// A sine coded by sox as A-law (or mu-law), its PCM as sox decodes it.
bool G711Clip(const std::string& dir, bool alaw, double seconds, uint32_t frameBytes, Clip* out,
              const std::string& synth = "sine 440");
// The first `frames` 80-byte units of a G.722.1 reference vector at 16000
// bit/s, and the PCM our decoder gives for them; false without the vectors
// or the codec's tables.
bool G7221Clip(uint32_t frames, Clip* out);
// MPEG audio Layer II from ffmpeg's mp2 encoder or twolame, one frame per
// entry, and channel 0 as our decoder gives it.
bool Mp2Clip(const std::string& dir, const std::string& encoder, uint32_t rate, uint32_t channels,
             uint32_t kbps, double seconds, Clip* out);
// The frames of `clip` joined in runs of the given sizes (repeating): an
// input of several codec units per entry.
std::vector<Bytes> Join(const std::vector<Bytes>& frames, const std::vector<uint32_t>& runs);

// The samples of a WAV file (any header form; 16-bit data), its rate and channels.
bool ReadWave(const std::string& path, Samples* samples, uint32_t* rate, uint32_t* channels);
// Where `want` lies in `have`, each sample within `tolerance` of want x
// scale (rounded); -1 when nowhere.
long Find(const Samples& have, const Samples& want, double scale, int tolerance);
// The OpenAL configuration for the wave driver: one channel of 16-bit
// samples at `rate`, no dither, no limiter, written to `wav`.
std::string WaveConf(const std::string& dir, uint32_t rate, const std::string& wav);

// The test workers with the player's own audio decoder and renderer in place
// of the stand-ins (and its own splitters with `builtinSplitters`).
MP_MODULE_FACTORIES SoundWorkers(bool builtinSplitters = false);
void InstallSoundWorkers(bool builtinSplitters = false);
// The audio renderer that a renderer manager made (null before its first
// sound frame).
mp::CAudioPlay* SoundRendererOf(mp::CRenderer* manager);
// A stream file: the media header, then test units.
Bytes Stream(const Bytes& header, const std::vector<Bytes>& audioFrames);
// The bytes of the first test unit of such a stream.
size_t FirstUnitBytes(const Bytes& stream);

}  // namespace audiotest
