// Two-way audio end to end: the real SDK and codecs against the device
// simulator, sound through the WAV backend. The microphone file holds
// 1 kHz; the device sends one packet of 2 kHz and then 500 Hz. For a-law,
// mu-law and G.722.1 in turn: the speaker file starts with three buffers of
// silence, holds 500 Hz and never the first packet's 2 kHz; what the device
// kept decodes to 1 kHz; no more frames are sent than decoded. A broken
// voice link stops the session from the main thread. Built a second time
// (ORVO_VOICE_OPENAL) for the OpenAL backend on openal-soft's wave-file
// output, a-law only (its mix rate is fixed).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "CVoiceIntercom.h"
#include <netsdk/NetSdk.h>
#include <testsupport/AudioFiles.h>
#include "devsim_client.h"
#include <testsupport/DeviceSimulator.h>
#include <orvo/base/RunLoop.h>
#include <orvo/base/Settings.h>
#include <orvo/base/SettingsTesting.h>
#include <testsupport/Shell.h>
#include <testsupport/TempFiles.h>
#include <testsupport/VoiceTones.h>

using namespace orvo::app;
namespace base = orvo::base;
using devsim::Json;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr const char* kUser = "talkUser_Q7";
constexpr const char* kPassword = "talkPass_w3!";

using voicetones::goertzel;
using voicetones::samplesOf;
using voicetones::sox;

#ifdef ORVO_VOICE_OPENAL
// openal-soft mixes into a WAV file at 8 kHz mono, 16-bit, untouched; it
// reads its configuration once per process, before the first device opens.
orvo::testsupport::TempDir& openalFolder() {
    static orvo::testsupport::TempDir d("orvo_voice_openal");
    return d;
}
std::string mixFile() {
    return openalFolder().Path("mix.wav");
}
const bool openalConfigured = [] {
    std::ofstream(openalFolder().Path("alsoft.conf"))
        << "[general]\nfrequency=8000\nchannels=mono\nsample-type=int16\ndither=false\n"
           "output-limiter=false\n[wave]\nfile="
        << mixFile() << "\n";
    setenv("ALSOFT_CONF", openalFolder().Path("alsoft.conf").c_str(), 1);
    setenv("ALSOFT_DRIVERS", "wave", 1);
    return true;
}();
#endif

struct Shared {
    devsim::Simulator& sim = *orvo::testsupport::ProcessSimulator();
    bool ok = false;
    Shared() { ok = NET_DVR_Init() != 0; }
};
Shared& shared() {
    static Shared s;
    return s;
}

struct CodecCase {
    const char* name;
    int deviceType;  // the device's voice-link audio type
    int encoding;    // byte 0 of its talk-audio record
    int rate;
    size_t frameBytes;  // coded bytes per device frame
    int intervalMs;
    size_t pcmFrame;  // bytes of one played buffer
};

class VoiceJourney : public ::testing::TestWithParam<CodecCase> {
protected:
    void SetUp() override {
        if (!audio_support::haveSox()) GTEST_SKIP() << "sox is not installed";
        ASSERT_TRUE(shared().ok);
        ASSERT_TRUE(dir.ok());
        base::RunLoop::main().bindToCurrentThread();
        base::SettingsTesting::clearOverrides();
#ifdef ORVO_VOICE_OPENAL
        ASSERT_TRUE(openalConfigured);
        // openal-soft's wave driver has no capture: the microphone is a file.
        base::SettingsTesting::setOverride("audio_backend", "openal");
        base::SettingsTesting::setOverride("audio_input_backend", "wav");
#else
        base::SettingsTesting::setOverride("audio_backend", "wav");
        base::SettingsTesting::setOverride("audio_output_folder", dir.Path("out"));
#endif
    }
    void TearDown() override {
        base::SettingsTesting::clearOverrides();
    }

    // The device's audio as coded frames: one frame of 2 kHz, then 500 Hz.
    Bytes deviceAudio(const CodecCase& c, double seconds) {
        return voicetones::deviceAudio(c.encoding, c.rate, seconds, dir.Path("device.raw"));
    }

    orvo::testsupport::TempDir dir{"orvo_voice_journey"};
};

TEST_P(VoiceJourney, SpeakerHearsTheDeviceAndTheDeviceHearsTheMicrophone) {
    const CodecCase& c = GetParam();
    const std::string r = std::to_string(c.rate);
    const std::string mic = dir.Path("mic.wav");
    sox("-n -r " + r + " -c 1 -b 16 -e signed-integer " + mic + " synth 3 sine 1000 vol 0.5");
    base::SettingsTesting::setOverride("audio_input_file", mic);

    const Bytes coded = deviceAudio(c, 1.0);
    const std::string deviceFile = dir.Path("device.coded");
    std::ofstream(deviceFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(coded.data()), static_cast<long>(coded.size()));
    const size_t deviceFrames = coded.size() / c.frameBytes;

    auto& sim = shared().sim;
    Json opts =
        Json::object({{"users", Json::object({{kUser, kPassword}})}, {"talk_audio", c.deviceType}});
    opts.set("voice", Json::object({{"file", deviceFile},
                                    {"audio_size", static_cast<int>(c.frameBytes)},
                                    {"interval_ms", c.intervalMs},
                                    {"silence", true}}));
    const devsim::Device d = sim.add_device(opts);
    sim.call("config_set", Json::object({{"id", d.id},
                                         {"record", "talk_audio"},
                                         {"channel", 1},
                                         {"fields", Json::object({{"encoding", c.encoding}})}}));
    std::string host = "127.0.0.1", user = kUser, pass = kPassword;
    const LONG userId = NET_DVR_Login_V30(host.data(), d.port, user.data(), pass.data(), nullptr);
    ASSERT_GE(userId, 0) << NET_DVR_GetLastError();

    {
        CVoiceIntercom session;
        ASSERT_EQ(session.Start(userId), 0) << NET_DVR_GetLastError();
        // The device holds its frames back until the microphone is a second
        // ahead: both run at real-time pace on their own clocks, and a
        // device frame that finds no captured frame sends nothing.
        base::RunLoop::main().runWhileWaiting([] { return false; }, 1.0);
        sim.call("set_device",
                 Json::object({{"id", d.id}, {"voice", Json::object({{"silence", false}})}}));
        // The device's file plays out; playback runs on this thread's loop.
        const double seconds = deviceFrames * c.intervalMs / 1000.0 + 30;
        Json state;
        ASSERT_TRUE(base::RunLoop::main().runWhileWaiting(
            [&] {
                state = sim.call("voice_packets", Json::object({{"id", d.id}}));
                return state["frames_sent"].as_int() >= static_cast<int64_t>(deviceFrames);
            },
            seconds))
            << state["frames_sent"].as_int() << " of " << deviceFrames << " device frames sent, "
            << state["count"].as_int() << " packets kept";
        // What was decoded is sent, frame for frame.
        const auto keptCount = [&] {
            return sim.call("voice_packets", Json::object({{"id", d.id}}))["count"].as_int();
        };
        EXPECT_TRUE(base::RunLoop::main().runWhileWaiting(
            [&] { return keptCount() >= static_cast<int64_t>(deviceFrames - 1); }, 30))
            << keptCount();
        // Let the speaker play out what the ring still holds.
        base::RunLoop::main().runWhileWaiting([] { return false; }, 0.5);
        EXPECT_EQ(session.Stop(), 0);
    }
    const Json kept = sim.call("voice_packets", Json::object({{"id", d.id}}));
    NET_DVR_Logout_V30(userId);
    sim.remove_device(d.id);

    // Frames sent: one per device frame decoded, and never more; the
    // dropped first frame decodes nothing. The exact pacing is the
    // fake-SDK suite's.
    const int64_t sent = kept["count"].as_int();
    const auto decoded = static_cast<int64_t>(deviceFrames - 1);
    EXPECT_EQ(sent, decoded);

    // The speaker: three buffers of silence, 500 Hz, never the 2 kHz.
    std::string speakerFile;
#ifdef ORVO_VOICE_OPENAL
    speakerFile = mixFile();
#else
    for (const auto& e : std::filesystem::directory_iterator(dir.Path("out")))
        speakerFile = e.path().string();
#endif
    const auto spk = samplesOf(audio_support::rawSamples(speakerFile));
    const size_t buffer = c.pcmFrame / 2;
    ASSERT_GT(spk.size(), 3 * buffer + c.rate / 2);
    for (size_t i = 0; i < 3 * buffer; ++i) ASSERT_EQ(spk[i], 0) << "start silence, " << i;
    size_t first = 3 * buffer;
    while (first < spk.size() && spk[first] == 0) ++first;
    ASSERT_LT(first + c.rate / 2, spk.size());
    const size_t n = spk.size() - first;
    const double p500 = goertzel(spk, first, n, 500, c.rate);
    const double p2000 = goertzel(spk, first, n, 2000, c.rate);
    const double p1000 = goertzel(spk, first, n, 1000, c.rate);
    EXPECT_GT(p500, 1e5);
    EXPECT_LT(p2000, p500 / 1000);
    EXPECT_LT(p1000, p500 / 1000);
    // Every played buffer is one whole frame: none of them holds the first
    // packet's 2 kHz.
    int played = 0;
    for (size_t at = 3 * buffer; at + buffer <= spk.size(); at += buffer) {
        const double w500 = goertzel(spk, at, buffer, 500, c.rate);
        const double w2000 = goertzel(spk, at, buffer, 2000, c.rate);
        double energy = 0;
        for (size_t i = at; i < at + buffer; ++i) energy += double(spk[i]) * spk[i];
        if (energy / static_cast<double>(buffer) < 1e4) continue;  // silence
        ++played;
        EXPECT_LT(w2000, w500 / 20) << "the first packet was played, at sample " << at;
    }
    EXPECT_GE(played, static_cast<int>(deviceFrames) - 3);

    // What the device kept decodes to 1 kHz.
    const Bytes audio = devsim::from_hex(kept["audio"].as_string());
    ASSERT_GE(audio.size(), 10 * c.frameBytes);
    const std::vector<int16_t> heard =
        voicetones::decodeKept(audio, c.encoding, dir.Path("kept.coded"));
    // Skip the codec's start-up.
    const size_t skip = static_cast<size_t>(c.rate / 10);
    ASSERT_GT(heard.size(), skip + c.rate / 4);
    const double h1000 = goertzel(heard, skip, heard.size() - skip, 1000, c.rate);
    const double h500 = goertzel(heard, skip, heard.size() - skip, 500, c.rate);
    EXPECT_GT(h1000, 1e5);
    EXPECT_LT(h500, h1000 / 1000);
}

#ifndef ORVO_VOICE_OPENAL
// The voice link breaks under a running session: the SDK raises 0x8001 on
// its thread, the main thread stops the session (as the app's exception
// handler does through the live window), and nothing is left running.
struct Broken {
    static std::atomic<int> raised;
    static void CALLBACK onException(DWORD type, LONG, LONG, void* user) {
        if (type != 0x8001) return;
        ++raised;
        auto* session = static_cast<CVoiceIntercom*>(user);
        base::RunLoop::main().post([session] { session->Stop(); });
    }
};
std::atomic<int> Broken::raised{0};

TEST_F(VoiceJourney, LinkBreakStopsTheSessionFromTheMainThread) {
    const std::string mic = dir.Path("mic.wav");
    sox("-n -r 8000 -c 1 -b 16 -e signed-integer " + mic + " synth 3 sine 1000 vol 0.5");
    base::SettingsTesting::setOverride("audio_input_file", mic);
    const std::string deviceFile = dir.Path("device.coded");
    {
        const Bytes coded(8000, 0xD5);
        std::ofstream(deviceFile, std::ios::binary)
            .write(reinterpret_cast<const char*>(coded.data()), static_cast<long>(coded.size()));
    }
    auto& sim = shared().sim;
    Json opts = Json::object({{"users", Json::object({{kUser, kPassword}})}, {"talk_audio", 2}});
    opts.set("voice",
             Json::object({{"file", deviceFile}, {"fault_after", 10}, {"fault", "close"}}));
    const devsim::Device d = sim.add_device(opts);
    std::string host = "127.0.0.1", user = kUser, pass = kPassword;
    const LONG userId = NET_DVR_Login_V30(host.data(), d.port, user.data(), pass.data(), nullptr);
    ASSERT_GE(userId, 0) << NET_DVR_GetLastError();

    CVoiceIntercom session;
    ASSERT_TRUE(NET_DVR_SetExceptionCallBack_V30(0, nullptr, &Broken::onException, &session));
    ASSERT_EQ(session.Start(userId), 0);
    EXPECT_TRUE(
        base::RunLoop::main().runWhileWaiting([&] { return !session.IsIntercoming(); }, 30));
    EXPECT_EQ(Broken::raised.load(), 1);
    EXPECT_EQ(session.Stop(), -1);
    NET_DVR_SetExceptionCallBack_V30(0, nullptr, nullptr, nullptr);
    NET_DVR_Logout_V30(userId);
    sim.remove_device(d.id);
}
#endif

INSTANTIATE_TEST_SUITE_P(Codecs, VoiceJourney,
                         ::testing::Values(CodecCase{"alaw", 2, 2, 8000, 160, 20, 320}
#ifndef ORVO_VOICE_OPENAL
                                           ,
                                           CodecCase{"mulaw", 1, 1, 8000, 160, 20, 320},
                                           CodecCase{"g7221", 6, 0, 16000, 80, 40, 1280}
#endif
                                           ),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
