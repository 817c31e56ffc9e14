// Sound through the whole player into OpenAL's wave driver: each run plays
// in a child process of its own (one device per process; the file is
// complete when the device closes at the child's end), and the file must
// hold the decoded sound sample for sample.
#include <gtest/gtest.h>

#include <string>

#include "AudioSupport.h"
#include "testsupport/Shell.h"
#include "testsupport/StreamCapture.h"
#include "testsupport/TempFiles.h"

using audiotest::Bytes;
using audiotest::Clip;
using audiotest::Samples;

namespace {

struct Played {
    int status = -1;
    std::string out;  // the child's standard output
    Samples wave;
    uint32_t rate = 0;
    uint32_t channels = 0;
};

// Plays `stream` in a child process; `drivers` names OpenAL's drivers.
Played PlayInChild(const orvo::testsupport::TempDir& dir, const Bytes& stream, uint16_t volume,
                   uint32_t rate, const std::string& mode = "",
                   const std::string& drivers = "wave") {
    Played p;
    const std::string file = dir.Path("stream.bin");
    const std::string wav = dir.Path("out.wav");
    if (!audiotest::WriteBytes(file, stream)) return p;
    const std::string conf = audiotest::WaveConf(dir.path(), rate, wav);
    p.out = orvo::testsupport::Shell("ALSOFT_DRIVERS=" + drivers + " ALSOFT_CONF=" + conf + " " +
                                         PLAYER_AUDIO_CHILD + " " + file + " " +
                                         std::to_string(volume) + " " + mode + " 2>&1",
                                     &p.status);
    if (drivers == "wave" && !audiotest::ReadWave(wav, &p.wave, &p.rate, &p.channels))
        p.status = -2;
    return p;
}

Bytes Header(uint16_t codec, const Clip& clip, uint16_t video = 0) {
    return testbench::MediaInfoHeader(1, video, codec, static_cast<uint8_t>(clip.channels),
                                      clip.rate, clip.bitRate);
}

struct Case {
    const char* name;
    uint16_t codec;
    // Makes the clip and the inputs that carry it.
    bool (*make)(const std::string& dir, Clip* clip, std::vector<Bytes>* inputs);
};

bool ALaw(const std::string& dir, Clip* c, std::vector<Bytes>* in) {
    if (!audiotest::G711Clip(dir, true, 1.2, 320, c)) return false;
    *in = c->frames;
    return true;
}
bool MuLaw(const std::string& dir, Clip* c, std::vector<Bytes>* in) {
    if (!audiotest::G711Clip(dir, false, 1.2, 320, c, "sine 300 sine 1200")) return false;
    *in = c->frames;
    return true;
}
bool G7221(const std::string&, Clip* c, std::vector<Bytes>* in) {
    if (!audiotest::G7221Clip(30, c)) return false;
    *in = audiotest::Join(c->frames, {1, 2});
    return true;
}
bool Mp2Mono48(const std::string& dir, Clip* c, std::vector<Bytes>* in) {
    if (!audiotest::Mp2Clip(dir, "ffmpeg", 48000, 1, 128, 1.2, c)) return false;
    *in = audiotest::Join(c->frames, {1, 2, 3});
    return true;
}
bool Mp2Stereo32(const std::string& dir, Clip* c, std::vector<Bytes>* in) {
    if (!audiotest::Mp2Clip(dir, "twolame", 32000, 2, 192, 1.2, c)) return false;
    *in = audiotest::Join(c->frames, {2});
    return true;
}
bool Mp2CutAnywhere(const std::string& dir, Clip* c, std::vector<Bytes>* in) {
    if (!audiotest::Mp2Clip(dir, "ffmpeg", 48000, 1, 128, 1.2, c)) return false;
    // 700-byte pieces, headers and frames cut anywhere; the first holds a header.
    const std::vector<Bytes> whole = audiotest::Join(c->frames, {1000});
    in->clear();
    for (size_t at = 0; at < whole[0].size(); at += 700)
        in->emplace_back(whole[0].begin() + static_cast<long>(at),
                         whole[0].begin() + static_cast<long>(std::min(at + 700, whole[0].size())));
    return true;
}

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

const Case kCases[] = {
    {"alaw", 0x7111, &ALaw},
    {"mulaw", 0x7110, &MuLaw},
    {"g7221", 0x7221, &G7221},
    {"mp2_mono_48k_several_per_input", 0x2000, &Mp2Mono48},
    {"mp2_stereo_32k_channel0", 0x2000, &Mp2Stereo32},
    {"mp2_cut_anywhere", 0x2000, &Mp2CutAnywhere},
};

class WaveOut : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        ASSERT_TRUE(GetParam().make(dir.path(), &clip, &inputs))
            << "the clip could not be made (sox, ffmpeg, twolame, the G.722.1 vectors)";
        stream = audiotest::Stream(Header(GetParam().codec, clip), inputs);
    }
    orvo::testsupport::TempDir dir{"player_wave"};
    Clip clip;
    std::vector<Bytes> inputs;
    Bytes stream;
};

TEST_P(WaveOut, FullVolumeWritesTheDecodedSoundExactly) {
    const Played p = PlayInChild(dir, stream, 0xFFFF, clip.rate);
    ASSERT_EQ(p.status, 0) << p.out;
    EXPECT_NE(p.out.find("Opened OpenAL Soft Device\n"), std::string::npos) << p.out;
    EXPECT_EQ(p.rate, clip.rate);
    EXPECT_EQ(p.channels, 1u);
    EXPECT_GE(audiotest::Find(p.wave, clip.pcm, 1.0, 0), 0)
        << "the " << clip.pcm.size() << " samples are not in the " << p.wave.size() << " written";
}

TEST_P(WaveOut, HalfVolumeWritesHalfTheSoundWithinOneStep) {
    const Played p = PlayInChild(dir, stream, 0x7FFF, clip.rate);
    ASSERT_EQ(p.status, 0) << p.out;
    EXPECT_GE(audiotest::Find(p.wave, clip.pcm, 0.5, 1), 0);
    EXPECT_LT(audiotest::Find(p.wave, clip.pcm, 1.0, 0), 0) << "not at full volume";
}

INSTANTIATE_TEST_SUITE_P(Codecs, WaveOut, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return i.param.name; });

class WavePlay : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.ok()); }
    orvo::testsupport::TempDir dir{"player_wave"};
};

TEST_F(WavePlay, AStreamShorterThanTheStartUpFillPlaysToItsEnd) {
    Clip c;
    ASSERT_TRUE(audiotest::G711Clip(dir.path(), true, 0.2, 160, &c));
    ASSERT_EQ(c.frames.size(), 10u);
    const Played p = PlayInChild(dir, audiotest::Stream(Header(0x7111, c), c.frames), 0xFFFF, 8000);
    ASSERT_EQ(p.status, 0) << p.out;
    EXPECT_GE(audiotest::Find(p.wave, c.pcm, 1.0, 0), 0);
}

TEST_F(WavePlay, PauseAndResumeKeepTheVolume) {
    Clip c;
    ASSERT_TRUE(audiotest::G711Clip(dir.path(), true, 2.0, 320, &c));
    const Played p =
        PlayInChild(dir, audiotest::Stream(Header(0x7111, c), c.frames), 0xFFFF, 8000, "pause");
    ASSERT_EQ(p.status, 0) << p.out;
    EXPECT_LT(audiotest::Find(p.wave, c.pcm, 1.0, 0), 0)
        << "paused, the read thread went on and the sound it brought was dropped";
    // The last frame was held while paused and plays after the resume, at the volume set before.
    const Samples last(c.pcm.end() - 320, c.pcm.end());
    EXPECT_GE(audiotest::Find(p.wave, last, 1.0, 0), 0);
}

TEST_F(WavePlay, WithoutASoundDeviceTheVideoGoesOn) {
    Clip c;
    ASSERT_TRUE(audiotest::G711Clip(dir.path(), true, 0.8, 160, &c));
    Bytes s = Header(0x7111, c, 0x100);
    for (uint32_t i = 0; i < c.frames.size(); ++i) {
        testbench::AppendAudio(&s, i, c.frames[i].data(), 160);
        testbench::AppendUnit(&s, testbench::kVideo, i, 25);
    }
    const Played p = PlayInChild(dir, s, 0xFFFF, 8000, "", "no_such_driver");
    ASSERT_EQ(p.status, 0) << p.out;
    EXPECT_NE(p.out.find("Get pContext Fail "), std::string::npos) << p.out;
    EXPECT_EQ(orvo::testsupport::Occurrences(p.out, "Failed to initialize OpenAL\n"), 1u)
        << "tried once: " << p.out;
    EXPECT_NE(p.out.find("drawn " + std::to_string(c.frames.size()) + "\n"), std::string::npos)
        << p.out;
}

}  // namespace
