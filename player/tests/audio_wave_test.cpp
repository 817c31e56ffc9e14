// Sound through the whole player into OpenAL's wave driver: each run plays
// in a child process of its own (one device per process; the file is
// complete when the device closes at the child's end), and the file must
// hold the decoded sound sample for sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "AudioSupport.h"
#include "RtpTools.h"
#include <streamwriters/StreamWriters.h>
#include <testsupport/Shell.h>
#include <testsupport/StreamCapture.h>
#include <testsupport/TempFiles.h>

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

// Plays `stream` in a child process, its first `first` bytes after the
// header alone; `drivers` names OpenAL's drivers.
Played PlayInChild(const orvo::testsupport::TempDir& dir, const Bytes& stream, uint16_t volume,
                   uint32_t rate, const std::string& mode = "", const std::string& drivers = "wave",
                   size_t first = 0) {
    Played p;
    const std::string file = dir.Path("stream.bin");
    const std::string wav = dir.Path("out.wav");
    if (!audiotest::WriteBytes(file, stream)) return p;
    const std::string conf = audiotest::WaveConf(dir.path(), rate, wav);
    p.out = orvo::testsupport::Shell(
        "ALSOFT_DRIVERS=" + drivers + " ALSOFT_CONF=" + conf + " " + PLAYER_AUDIO_CHILD + " " +
            file + " " + std::to_string(volume) + " " +
            std::to_string(first != 0 ? first : audiotest::FirstUnitBytes(stream)) + " " + mode +
            " 2>&1",
        &p.status);
    if (p.status == 0 && drivers == "wave" &&
        !audiotest::ReadWave(wav, &p.wave, &p.rate, &p.channels))
        p.status = -2;  // no wave file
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

// The same sound through the player's own splitters.
struct Container {
    const char* name;
    uint16_t systemFormat;  // 1 own stream format, 2 program stream, 3 transport stream, 4 RTP
    uint16_t codec;
    uint8_t streamType;  // in the program stream map
    bool mp2;
    uint32_t framesPerInput;
};

void PrintTo(const Container& c, std::ostream* os) {
    *os << c.name;
}

const Container kContainers[] = {
    {"own_format_alaw", 1, 0x7111, 0, false, 1},
    {"own_format_mp2", 1, 0x2000, 0, true, 2},
    {"program_stream_alaw", 2, 0x7111, 0x90, false, 1},
    {"program_stream_mp2", 2, 0x2000, 0x03, true, 3},
    {"transport_stream_mp2_7_per_packet", 3, 0x2000, 0x03, true, 7},
    {"rtp_alaw", 4, 0x7111, 0, false, 1},
    {"rtp_mp2_2_per_packet", 4, 0x2000, 0, true, 2},
};

class WaveThroughSplitters : public ::testing::TestWithParam<Container> {
protected:
    void SetUp() override {
        const Container& c = GetParam();
        ASSERT_TRUE(dir.ok());
        ASSERT_TRUE(c.mp2 ? audiotest::Mp2Clip(dir.path(), "ffmpeg", 48000, 1, 128, 1.2, &clip)
                          : audiotest::G711Clip(dir.path(), true, 1.2, 320, &clip));
        const std::vector<Bytes> inputs = audiotest::Join(clip.frames, {c.framesPerInput});
        stream = streamwriters::MediaInfoHeader(c.systemFormat, 0, c.codec, 1, 16, clip.rate,
                                                clip.bitRate);
        size_t samples = clip.pcm.size();
        if (c.systemFormat == 1) {
            // Four blocks to a group; the first group alone makes the output.
            for (size_t i = 0; i < inputs.size(); i += 4) {
                streamwriters::OwnGroup g;
                g.groupType = 0x1006;
                g.ticks = static_cast<uint32_t>(i * 2);
                for (size_t k = i; k < i + 4 && k < inputs.size(); ++k)
                    g.blocks.push_back({0x1001, 0, inputs[k], 0});
                streamwriters::AppendGroup(&stream, g);
                if (i == 0) first = stream.size() - 40;
            }
        } else if (c.systemFormat == 4) {
            // One RTP packet per input (MPEG audio behind its 4-byte header),
            // the parameters from the media header.
            rtptools::Packets packets;
            for (size_t i = 0; i < inputs.size(); ++i) {
                rtptools::Packet p;
                p.payloadType = c.mp2 ? 14 : 8;
                p.sequence = static_cast<uint16_t>(65530 + i);
                p.timeStamp = static_cast<uint32_t>(4294967000u + 320 * i);
                p.payload = c.mp2 ? Bytes(4, 0) : Bytes();
                p.payload.insert(p.payload.end(), inputs[i].begin(), inputs[i].end());
                packets.push_back(rtptools::Write(p));
                if (i == 1) first = rtptools::Blocks(packets).size();
            }
            const Bytes blocks = rtptools::Blocks(packets);
            stream.insert(stream.end(), blocks.begin(), blocks.end());
            samples -=
                std::min(samples, static_cast<size_t>(c.framesPerInput) * (c.mp2 ? 1152 : 320));
        } else {
            // The audio parameters travel in the private descriptors, which
            // count once the program carries the maker's mark (0x40).
            const std::vector<streamwriters::MuxStream> streams = {
                {c.streamType, 0xC0, 0x102,
                 streamwriters::Descriptor43(1, clip.rate, clip.bitRate)}};
            const Bytes mark = streamwriters::Descriptor40(2024, 5, 6, 7, 8, 9, 100);
            streamwriters::PsMuxer ps(streams, mark);
            streamwriters::TsMuxer ts(streams, mark);
            const bool transport = c.systemFormat == 3;
            if (transport) {
                ts.Pat();
                ts.Pmt();
            } else {
                ps.Pack(0);
                ps.Map();
            }
            for (size_t i = 0; i < inputs.size(); ++i) {
                streamwriters::PesOptions opt;
                opt.pts = 90000 + 3600 * i;
                if (transport) {
                    ts.Pes(0, inputs[i], opt);
                } else {
                    ps.Pack(*opt.pts);
                    ps.Pes(0, inputs[i], opt);
                }
                // A frame is complete once the packet after it begins.
                if (i == 1) first = (transport ? ts.Out() : ps.Out()).size();
            }
            if (!transport) ps.End();
            const Bytes& out = transport ? ts.Out() : ps.Out();
            stream.insert(stream.end(), out.begin(), out.end());
            // The last packet may wait for a next one that never comes.
            samples -=
                std::min(samples, static_cast<size_t>(c.framesPerInput) * (c.mp2 ? 1152 : 320));
        }
        want.assign(clip.pcm.begin(), clip.pcm.begin() + static_cast<long>(samples));
    }
    orvo::testsupport::TempDir dir{"player_wave"};
    Clip clip;
    Bytes stream;
    size_t first = 0;
    Samples want;
};

TEST_P(WaveThroughSplitters, FullVolumeWritesTheDecodedSoundExactly) {
    const Played p =
        PlayInChild(dir, stream, 0xFFFF, clip.rate,
                    GetParam().systemFormat == 4 ? "builtin rtp" : "builtin", "wave", first);
    ASSERT_EQ(p.status, 0) << p.out;
    EXPECT_GE(audiotest::Find(p.wave, want, 1.0, 0), 0)
        << "the " << want.size() << " samples are not in the " << p.wave.size() << " written";
}

INSTANTIATE_TEST_SUITE_P(Splitters, WaveThroughSplitters, ::testing::ValuesIn(kContainers),
                         [](const ::testing::TestParamInfo<Container>& i) { return i.param.name; });

// MPEG audio in program and transport streams that other muxers made: no
// private descriptors, so no channel count, rate or bit rate beside the
// frames. The player's sound must be ffmpeg's decode of the same file
// (channel 0), sample for sample in count and within a few steps in value.
struct Foreign {
    const char* name;
    bool transport;  // ffmpeg's transport stream muxer; else GStreamer's program stream muxer
    uint32_t rate;
    uint32_t channels;
    uint32_t kbps;
    bool headerNamesSound;  // the media header names the sound as the devices' do
    bool video = false;     // H.264 beside the sound (program stream only)
};

void PrintTo(const Foreign& c, std::ostream* os) {
    *os << c.name;
}

const Foreign kForeign[] = {
    {"ps_mono_32k_64kbps", false, 32000, 1, 64, true},
    {"ps_stereo_48k_192kbps", false, 48000, 2, 192, false},
    {"ps_mono_44k_128kbps", false, 44100, 1, 128, false},
    {"ts_mono_48k_128kbps", true, 48000, 1, 128, false},
    {"ts_stereo_44k_160kbps", true, 44100, 2, 160, true},
    {"ps_h264_and_mono_32k_64kbps", false, 32000, 1, 64, true, true},
};

class WaveFromForeignMuxers : public ::testing::TestWithParam<Foreign> {
protected:
    void SetUp() override {
        const Foreign& c = GetParam();
        ASSERT_TRUE(dir.ok());
        const std::string mp2 = dir.Path("clip.mp2"), muxed = dir.Path("clip.mux"),
                          ref = dir.Path("ref.raw");
        const std::string r = std::to_string(c.rate);
        // A tone per channel, so that channel 0 is told from a mix.
        const std::string source =
            c.channels == 1 ? "sine=frequency=440:sample_rate=" + r + ":duration=1.3"
                            : "aevalsrc=0.5*sin(2*PI*440*t)|0.5*sin(2*PI*1250*t):s=" + r + ":d=1.3";
        ASSERT_TRUE(audiotest::Run("ffmpeg -v error -y -f lavfi -i '" + source +
                                   "' -c:a mp2 -b:a " + std::to_string(c.kbps) + "k -ac " +
                                   std::to_string(c.channels) + " -f mp2 " + mp2));
        ASSERT_TRUE(audiotest::Run(
            c.transport ? "ffmpeg -v error -y -i " + mp2 + " -c:a copy -f mpegts " + muxed
                        : "gst-launch-1.0 -q mpegpsmux name=mux ! filesink location=" + muxed +
                              " filesrc location=" + mp2 + " ! mpegaudioparse ! mux. " +
                              (c.video ? "videotestsrc num-buffers=40 ! "
                                         "video/x-raw,width=320,height=240,framerate=25/1 ! "
                                         "x264enc key-int-max=25 bframes=0 ! "
                                         "video/x-h264,profile=main,stream-format=byte-stream ! "
                                         "h264parse ! mux. "
                                       : "") +
                              ">/dev/null 2>&1"));
        ASSERT_TRUE(audiotest::Run("ffmpeg -v error -y -i " + muxed +
                                   " -map 0:a -af 'pan=mono|c0=c0' -f s16le -c:a pcm_s16le " +
                                   ref));
        want = audiotest::ToSamples(audiotest::ReadBytes(ref));
        ASSERT_GT(want.size(), c.rate) << "ffmpeg decoded less than a second";
        const Bytes file = audiotest::ReadBytes(muxed);
        stream = c.headerNamesSound
                     ? streamwriters::MediaInfoHeader(c.transport ? 3 : 2, c.video ? 0x100 : 0,
                                                      0x2000, static_cast<uint8_t>(c.channels), 16,
                                                      c.rate, c.kbps * 1000)
                     : streamwriters::MediaInfoHeader(c.transport ? 3 : 2, 0, 0x2000, 0, 0, 0, 0);
        stream.insert(stream.end(), file.begin(), file.end());
    }
    orvo::testsupport::TempDir dir{"player_wave"};
    Samples want;
    Bytes stream;
};

TEST_P(WaveFromForeignMuxers, PlaysWhatFfmpegDecodes) {
    const Foreign& c = GetParam();
    // The first part alone makes the sound output (ffmpeg puts about seven
    // frames in one transport stream packet).
    const Played p =
        PlayInChild(dir, stream, 0xFFFF, c.rate, "builtin", "wave", (stream.size() - 40) * 4 / 10);
    ASSERT_EQ(p.status, 0) << p.out;
    EXPECT_EQ(p.rate, c.rate);
    EXPECT_EQ(p.channels, 1u);
    // libmad with dither beside ffmpeg: a few steps apart. Sound waits for
    // the first key picture: the frames muxed ahead of it (a few at most)
    // are not played, and the first frame played, decoded without the one
    // before it, differs from ffmpeg's; the rest is compared.
    // The child sets the volume once the sound output exists; on a loaded
    // machine the output may have mixed its first frames before that, at
    // the default volume, gliding to the one set (OpenAL smooths a change of
    // gain). Those frames are ffmpeg's attenuated: no sample louder than
    // ffmpeg's, none of the other sign; the rest is compared as it is.
    const auto attenuated = [&](long from, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            const int w = p.wave[static_cast<size_t>(from) + i], v = want[i];
            if (std::abs(w) > std::abs(v) + 4) return false;
            if (std::abs(v) > 64 && std::abs(w) > 4 && (w > 0) != (v > 0)) return false;
        }
        return true;
    };
    long at = -1;
    size_t dropped = 0;  // ffmpeg's frames taken off the front
    size_t faded = 0;    // frames at the front played below the volume set
    for (size_t k = 0; k <= (c.video ? 3u : 0u) && at < 0; ++k) {
        if (k > 0) want.erase(want.begin(), want.begin() + 1152);
        dropped = k;
        for (size_t f = 0; f <= 3 && at < 0; ++f) {
            const size_t skip = f * 1152;
            const Samples rest(want.begin() + static_cast<long>(skip), want.end());
            const long a = audiotest::Find(p.wave, rest, 1.0, 4);
            if (a < static_cast<long>(skip)) continue;
            if (!attenuated(a - static_cast<long>(skip), skip)) continue;
            at = a - static_cast<long>(skip);
            faded = f;
        }
    }
    ASSERT_GE(at, 0) << "ffmpeg's " << want.size() << " samples are not in the " << p.wave.size()
                     << " written";
    RecordProperty("faded_frames", std::to_string(faded));
    const long sound = dropped > 0 ? at - 1152 : at;  // where the sound starts
    ASSERT_GE(sound, 0);
    double signal = 0, noise = 0;
    for (size_t i = faded * 1152; i < want.size(); ++i) {
        const double d = p.wave[static_cast<size_t>(at) + i] - want[i];
        signal += static_cast<double>(want[i]) * want[i];
        noise += d * d;
    }
    const double snr = 10 * std::log10(signal / std::max(noise, 1.0));
    EXPECT_GT(snr, 60.0) << "SNR in dB";
    RecordProperty("snr_db", std::to_string(snr));
    // As many samples as ffmpeg's: silence before and after them.
    for (long i = 0; i < sound; ++i)
        ASSERT_EQ(p.wave[static_cast<size_t>(i)], 0) << "before, at " << i;
    for (size_t i = static_cast<size_t>(at) + want.size(); i < p.wave.size(); ++i)
        ASSERT_EQ(p.wave[i], 0) << "after ffmpeg's last sample, at " << i;
}

INSTANTIATE_TEST_SUITE_P(Muxers, WaveFromForeignMuxers, ::testing::ValuesIn(kForeign),
                         [](const ::testing::TestParamInfo<Foreign>& i) { return i.param.name; });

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
