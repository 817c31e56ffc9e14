// The two-way audio session against the fake SDK, with the null audio
// backend: start and stop results and status callbacks, the codec taken
// from the talk-audio byte and each G.711 law both ways, the first device
// packet dropped, one captured frame sent per device frame decoded, the
// 100-frame input of each direction, sound that cannot start, the refused
// voice link keeping the SDK's error, route changes, and callbacks racing a stop.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AudioCodec/CG711OldEncoder.h"
#include "AudioCodec/CG722OldDecoder.h"
#include "CCodeMgr.h"
#include "CVoiceIntercom.h"
#include <netsdk/NetSdkConfig.h>
#include <fakesdk/FakeSdk.h>
#include <orvo/audio/Session.h>
#include <orvo/audio/SessionTesting.h>
#include <orvo/base/RunLoop.h>
#include <orvo/base/Settings.h>
#include <orvo/base/SettingsTesting.h>
#include <orvo/base/String.h>
#include <testsupport/AudioFiles.h>
#include <testsupport/StreamCapture.h>
#include <testsupport/TempFiles.h>

using namespace orvo::app;
namespace audio = orvo::audio;
namespace base = orvo::base;
namespace fake = orvo::fakesdk;

namespace {

struct Switches {
    std::vector<bool> seen;
    static void record(bool started, CVoiceIntercom* s);
};
Switches* gSwitches = nullptr;
void Switches::record(bool started, CVoiceIntercom*) {
    if (gSwitches) gSwitches->seen.push_back(started);
}

// A 16-bit mono PCM WAV file of the samples.
bool writeWav(const std::string& path, uint32_t rate, const std::vector<int16_t>& samples) {
    const auto data = static_cast<uint32_t>(samples.size() * 2);
    auto u32 = [](std::string& out, uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
    };
    auto u16 = [](std::string& out, uint16_t v) {
        out.push_back(static_cast<char>(v & 0xFF));
        out.push_back(static_cast<char>(v >> 8));
    };
    std::string b = "RIFF";
    u32(b, 36 + data);
    b += "WAVEfmt ";
    u32(b, 16);
    u16(b, 1);
    u16(b, 1);
    u32(b, rate);
    u32(b, rate * 2);
    u16(b, 2);
    u16(b, 16);
    b += "data";
    u32(b, data);
    b.append(reinterpret_cast<const char*>(samples.data()), data);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
    return std::fclose(f) == 0 && ok;
}

class Session : public ::testing::Test {
protected:
    void SetUp() override {
        base::RunLoop::main().bindToCurrentThread();
        base::SettingsTesting::clearOverrides();
        base::SettingsTesting::setOverride("audio_backend", "null");
        fake::reset();
        gSwitches = &switches;
    }
    void TearDown() override {
        fake::waitForCallbacks();
        gSwitches = nullptr;
        fake::reset();
        base::SettingsTesting::clearOverrides();
    }
    void talkAudio(uint8_t coding) {
        fake::setConfigBytes(NET_DVR_GET_TALKAUDIO, {coding, 0, 0, 0, 0, 0, 0, 0});
    }
    // One device packet, delivered and finished before the next.
    void deviceSends(LONG handle, std::size_t bytes, char value = 0x11) {
        ASSERT_TRUE(fake::fireVoiceData(handle, std::vector<char>(bytes, value), 1));
        fake::waitForCallbacks();
    }
    // Microphone frames straight into the session's capture callback.
    static void microphone(CVoiceIntercom& s, unsigned bytes, int buffers) {
        std::vector<char> pcm(bytes, 0);
        for (int i = 0; i < buffers; ++i) CVoiceIntercom::WaveInCallback(pcm.data(), bytes, &s);
    }
    std::vector<std::string> sends() { return fake::callTexts("NET_DVR_VoiceComSendData"); }
    Switches switches;
};

TEST_F(Session, StartStopResultsAndStatusCallbacks) {
    talkAudio(2);
    CVoiceIntercom s;
    s.SetStatusSwitchingCallback(&Switches::record);
    EXPECT_FALSE(s.IsIntercoming());
    EXPECT_EQ(s.Stop(), -1);
    EXPECT_TRUE(switches.seen.empty());

    EXPECT_EQ(s.Start(-1), -1);
    EXPECT_EQ(fake::countOf("NET_DVR_GetDVRConfig"), 0u);

    ASSERT_EQ(s.Start(3), 0);
    EXPECT_TRUE(s.IsIntercoming());
    EXPECT_EQ(switches.seen, std::vector<bool>({true}));
    auto starts = fake::callTexts("NET_DVR_StartVoiceCom_MR_V30");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].rfind("NET_DVR_StartVoiceCom_MR_V30(3, 1, ", 0), 0u) << starts[0];
    auto configs = fake::callTexts("NET_DVR_GetDVRConfig");
    ASSERT_EQ(configs.size(), 1u);
    EXPECT_EQ(configs[0].rfind("NET_DVR_GetDVRConfig(3, 1058, 1, ", 0), 0u) << configs[0];

    // A second start leaves the running session alone.
    EXPECT_EQ(s.Start(3), -1);
    EXPECT_TRUE(s.IsIntercoming());
    EXPECT_EQ(fake::countOf("NET_DVR_StartVoiceCom_MR_V30"), 1u);

    EXPECT_EQ(s.Stop(), 0);
    EXPECT_FALSE(s.IsIntercoming());
    EXPECT_EQ(switches.seen, std::vector<bool>({true, false}));
    EXPECT_EQ(fake::callTexts("NET_DVR_StopVoiceCom"),
              std::vector<std::string>({"NET_DVR_StopVoiceCom(0)"}));
    EXPECT_EQ(s.Stop(), -1);
    EXPECT_EQ(switches.seen.size(), 2u);
}

TEST_F(Session, TalkByteChoosesTheCodec) {
    // What one device frame is and what one sent frame is, per talk byte.
    struct Case {
        int byte;  // -1: the configuration query fails
        int result;
        std::size_t deviceFrame, micFrame, sentFrame;
    } cases[] = {
        {0, 0, 80, 1280, 80},  {1, 0, 160, 320, 160}, {2, 0, 160, 320, 160},
        {-1, 0, 80, 1280, 80}, {3, -1, 0, 0, 0},      {255, -1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("talk byte " + std::to_string(c.byte));
        fake::reset();
        switches.seen.clear();
        if (c.byte < 0)
            fake::setOutcome("NET_DVR_GetDVRConfig", {0, 23});
        else
            talkAudio(static_cast<uint8_t>(c.byte));
        CVoiceIntercom s;
        s.SetStatusSwitchingCallback(&Switches::record);
        ASSERT_EQ(s.Start(0), c.result);
        if (c.result != 0) {
            EXPECT_FALSE(s.IsIntercoming());
            EXPECT_EQ(fake::countOf("NET_DVR_StartVoiceCom_MR_V30"), 0u);
            EXPECT_TRUE(switches.seen.empty());
            continue;
        }
        microphone(s, static_cast<unsigned>(c.micFrame), 3);
        deviceSends(0, c.deviceFrame);  // the first packet: dropped
        EXPECT_TRUE(sends().empty());
        deviceSends(0, c.deviceFrame);
        auto sent = sends();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_NE(sent[0].find(", " + std::to_string(c.sentFrame) + ")"), std::string::npos)
            << sent[0];
        EXPECT_EQ(s.Stop(), 0);
    }
}

// Each G.711 talk byte codes both ways with its own law: the microphone's
// 1000 goes out as mu-law 0xCE or a-law 0xFA, and the device's 0x80 plays
// as mu-law's 32124 or a-law's 5504 (after the output's three silent
// buffers), through the WAV backend.
TEST_F(Session, EachG711TalkByteCodesBothWaysWithItsLaw) {
    if (!audio_support::haveSox()) GTEST_SKIP() << "sox is not installed";
    struct Case {
        uint8_t byte;
        uint8_t sent;
        int16_t played;
    } cases[] = {{1, 0xCE, 32124}, {2, 0xFA, 5504}};
    for (const auto& c : cases) {
        SCOPED_TRACE("talk byte " + std::to_string(c.byte));
        fake::reset();
        orvo::testsupport::TempDir dir{"orvo_voice_law"};
        base::SettingsTesting::setOverride("audio_backend", "wav");
        base::SettingsTesting::setOverride("audio_output_folder", dir.Path("out"));
        // The microphone: two seconds of 1000, captured and handed in.
        std::vector<int16_t> pcm(16000, 1000);
        ASSERT_TRUE(writeWav(dir.Path("mic.wav"), 8000, pcm));
        base::SettingsTesting::setOverride("audio_input_file", dir.Path("mic.wav"));
        talkAudio(c.byte);
        CVoiceIntercom s;
        ASSERT_EQ(s.Start(0), 0);
        for (int i = 0; i < 3; ++i)
            CVoiceIntercom::WaveInCallback(reinterpret_cast<char*>(pcm.data()), 320, &s);
        deviceSends(0, 160, static_cast<char>(0x80));  // the first packet: dropped
        deviceSends(0, 160, static_cast<char>(0x80));
        const auto sent = fake::voiceSent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], std::vector<uint8_t>(160, c.sent));
        // Three silent buffers, the frame, and silence after it.
        const auto written = [&] {
            std::error_code ec;
            if (!std::filesystem::exists(dir.Path("out"), ec)) return false;
            for (const auto& e : std::filesystem::directory_iterator(dir.Path("out")))
                if (std::filesystem::file_size(e.path(), ec) >= 6u * 320) return true;
            return false;
        };
        ASSERT_TRUE(base::RunLoop::main().runWhileWaiting(written, 20));
        EXPECT_EQ(s.Stop(), 0);
        std::string raw;
        for (const auto& e : std::filesystem::directory_iterator(dir.Path("out")))
            raw = audio_support::rawSamples(e.path().string());
        ASSERT_GE(raw.size(), 4u * 320);
        std::vector<int16_t> played(raw.size() / 2);
        std::memcpy(played.data(), raw.data(), played.size() * 2);
        for (std::size_t i = 0; i < played.size(); ++i)
            ASSERT_EQ(played[i], i >= 3 * 160 && i < 4 * 160 ? c.played : 0) << "sample " << i;
    }
}

TEST_F(Session, OneFrameSentPerDeviceFrameDecoded) {
    talkAudio(0);
    CVoiceIntercom s;
    ASSERT_EQ(s.Start(0), 0);
    // The capture may add frames of its own meanwhile: the backlog only grows.
    microphone(s, 1280, 5);
    deviceSends(0, 80);  // the first packet: dropped
    EXPECT_EQ(sends().size(), 0u);
    // 120 bytes: one frame decoded, 40 kept.
    deviceSends(0, 120);
    EXPECT_EQ(sends().size(), 1u);
    deviceSends(0, 40);
    EXPECT_EQ(sends().size(), 2u);
    // Three frames in one packet: three sent.
    deviceSends(0, 240);
    EXPECT_EQ(sends().size(), 5u);
    // Less than a frame decodes nothing and sends nothing.
    deviceSends(0, 79);
    EXPECT_EQ(sends().size(), 5u);
    s.Stop();

    // A fresh start drops its own first packet again.
    fake::reset();
    talkAudio(1);
    ASSERT_EQ(s.Start(0), 0);
    microphone(s, 320, 10);
    for (int i = 0; i < 6; ++i) deviceSends(0, 160);
    EXPECT_EQ(sends().size(), 5u);
    s.Stop();
}

// A direction's input holds 100 frames of its coder: a buffer that fills it
// exactly is taken, one byte more is refused whole.
TEST(SessionBacklog, ABufferThatFillsItExactlyIsTakenOneByteMoreIsNot) {
    struct Case {
        const char* what;
        bool g711;  // else G.722.1's decoder, 80-byte frames
        unsigned held, offered;
        bool taken;
    } cases[] = {
        {"G.711 encoder, empty, 100 frames", true, 0, 32000, true},
        {"G.711 encoder, empty, a byte more", true, 0, 32001, false},
        {"G.711 encoder, one frame held, the rest", true, 320, 31680, true},
        {"G.711 encoder, one frame held, a byte more", true, 320, 31681, false},
        {"G.722.1 decoder, empty, 100 frames", false, 0, 8000, true},
        {"G.722.1 decoder, empty, a byte more", false, 0, 8001, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CVoiceIntercom::CCodeMgr mgr(c.g711 ? static_cast<CAudioCoder*>(new CG711OldEncoder(0))
                                            : new CG722OldDecoder());
        const std::vector<char> bytes(c.held + c.offered, 7);
        if (c.held) {
            ASSERT_TRUE(mgr.Append(bytes.data(), c.held));
        }
        EXPECT_EQ(mgr.Append(bytes.data(), c.offered), c.taken);
        EXPECT_EQ(mgr.Fill(), c.held + (c.taken ? c.offered : 0));
    }
}

// Sound that cannot start fails in the audio backend: the start fails
// locally, before any voice link, with no status callback, and a later
// start with the sound back runs.
TEST_F(Session, SoundThatCannotStartFailsTheStartBeforeTheVoiceLink) {
    orvo::testsupport::TempDir dir{"orvo_voice_nosound"};
    ASSERT_TRUE(writeWav(dir.Path("mic.wav"), 8000, std::vector<int16_t>(8000, 0)));
    struct Case {
        const char* what;
        const char* line;
        std::string inputFile, outputFolder;
    } cases[] = {
        {"no microphone", "StartWaveIn failed\n", dir.Path("none.wav"), dir.Path("out")},
        {"no speaker", "StartWaveOut failed\n", dir.Path("mic.wav"), dir.Path("mic.wav") + "/out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake::reset();
        talkAudio(1);
        switches.seen.clear();
        base::SettingsTesting::setOverride("audio_backend", "wav");
        base::SettingsTesting::setOverride("audio_input_file", c.inputFile);
        base::SettingsTesting::setOverride("audio_output_folder", c.outputFolder);
        CVoiceIntercom s;
        s.SetStatusSwitchingCallback(&Switches::record);
        orvo::testsupport::StreamCapture out(1);
        EXPECT_EQ(s.Start(0), -1);
        out.Stop();
        EXPECT_NE(out.Text().find(c.line), std::string::npos) << out.Text();
        EXPECT_FALSE(s.IsIntercoming());
        EXPECT_EQ(fake::countOf("NET_DVR_StartVoiceCom_MR_V30"), 0u);
        EXPECT_TRUE(switches.seen.empty());
        base::SettingsTesting::setOverride("audio_backend", "null");
        EXPECT_EQ(s.Start(0), 0);
        EXPECT_EQ(s.Stop(), 0);
    }
}

TEST_F(Session, RefusedVoiceLinkKeepsTheSdkError) {
    talkAudio(1);
    fake::setOutcome("NET_DVR_StartVoiceCom_MR_V30", {-1, 31});
    CVoiceIntercom s;
    s.SetStatusSwitchingCallback(&Switches::record);
    orvo::testsupport::StreamCapture out(1);
    EXPECT_EQ(s.Start(0), -2);
    EXPECT_EQ(NET_DVR_GetLastError(), 31u);
    out.Stop();
    EXPECT_NE(out.Text().find("NET_DVR_StartVoiceCom_MR_V30 failed\nSDK Error [31]: "),
              std::string::npos)
        << out.Text();
    EXPECT_FALSE(s.IsIntercoming());
    EXPECT_TRUE(switches.seen.empty());
    EXPECT_EQ(s.Stop(), -1);
    // Nothing is left half started: the next start runs.
    fake::clearOutcome("NET_DVR_StartVoiceCom_MR_V30");
    EXPECT_EQ(s.Start(0), 0);
}

TEST_F(Session, FirstSetUpRoutesToTheSpeakerUnlessHeadphones) {
    // The set-up runs once per process: only the first session of the
    // process shows it (CTest runs every test in a process of its own).
    if (audio::session_testing::listenerCount() != 0) GTEST_SKIP() << "set up already";
    base::SettingsTesting::setOverride("audio_route", "HeadsetInOut");
    orvo::testsupport::StreamCapture out(1);
    CVoiceIntercom s;
    out.Stop();
    EXPECT_EQ(out.Text(), "OverrideAudioRouteWithSpeaker, bSpeaker = 0\n");
    EXPECT_EQ(audio::session_testing::routeOverride(), audio::RouteOverride::None);
    audio::Category category{};
    ASSERT_EQ(audio::session::category(&category), 0);
    EXPECT_EQ(category, audio::Category::PlayAndRecord);
    EXPECT_TRUE(audio::session::isActive());
}

TEST_F(Session, RouteChanges) {
    talkAudio(2);
    auto first = std::make_unique<CVoiceIntercom>();
    auto second = std::make_unique<CVoiceIntercom>();
    // The set-up ran once: one listener.
    EXPECT_EQ(audio::session_testing::listenerCount(), 1u);
    first->SetStatusSwitchingCallback(&Switches::record);
    second->SetStatusSwitchingCallback(&Switches::record);

    struct Case {
        int32_t reason;
        const char* route;
        const char* lines;
        audio::RouteOverride override;
    } cases[] = {
        {1, "HeadphonesAndMicrophone",
         "kAudioSessionRouteChangeReason_NewDeviceAvailable\n"
         "OverrideAudioRouteWithSpeaker, bSpeaker = 0\n",
         audio::RouteOverride::None},
        {2, "ReceiverAndMicrophone",
         "kAudioSessionRouteChangeReason_OldDeviceUnavailable\n"
         "kAudioSessionRouteChangeReason_NoSuitableRouteForCategory\n"
         "OverrideAudioRouteWithSpeaker, bSpeaker = 1\n",
         audio::RouteOverride::Speaker},
        {1, "HeadsetInOut",
         "kAudioSessionRouteChangeReason_NewDeviceAvailable\n"
         "OverrideAudioRouteWithSpeaker, bSpeaker = 0\n",
         audio::RouteOverride::None},
        {7, "ReceiverAndMicrophone",
         "kAudioSessionRouteChangeReason_NoSuitableRouteForCategory\n"
         "OverrideAudioRouteWithSpeaker, bSpeaker = 1\n",
         audio::RouteOverride::Speaker},
        {4, "SpeakerAndMicrophone", "kAudioSessionRouteChangeReason_Override\n",
         audio::RouteOverride::Speaker},
        {9, "SpeakerAndMicrophone", "default\n", audio::RouteOverride::Speaker},
    };
    ASSERT_EQ(first->Start(0), 0);
    ASSERT_EQ(second->Start(1), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE("reason " + std::to_string(c.reason));
        orvo::testsupport::StreamCapture out(1);
        audio::session_testing::simulateRouteChange(c.reason, base::String(c.route));
        // The listener runs on the main run loop.
        ASSERT_TRUE(base::RunLoop::main().runWhileWaiting(
            [&] { return out.Text().find(c.lines) != std::string::npos; }, 10));
        out.Stop();
        EXPECT_EQ(out.Text(), c.lines);
        EXPECT_EQ(audio::session_testing::routeOverride(), c.override);
        EXPECT_TRUE(first->IsIntercoming() && second->IsIntercoming());
    }
    // A category change stops every running session, each with its callback.
    audio::session_testing::simulateRouteChange(3, base::String("SpeakerAndMicrophone"));
    ASSERT_TRUE(base::RunLoop::main().runWhileWaiting(
        [&] { return !first->IsIntercoming() && !second->IsIntercoming(); }, 10));
    EXPECT_EQ(switches.seen, std::vector<bool>({true, true, false, false}));
    EXPECT_EQ(fake::countOf("NET_DVR_StopVoiceCom"), 2u);
}

TEST_F(Session, CallbacksRacingStopAndDestruction) {
    talkAudio(1);
    for (int round = 0; round < 20; ++round) {
        fake::reset();
        auto s = std::make_unique<CVoiceIntercom>();
        ASSERT_EQ(s->Start(0), 0);
        std::atomic<bool> done{false};
        CVoiceIntercom* raw = s.get();
        std::thread mic([&] {
            std::vector<char> pcm(320, 1);
            while (!done) CVoiceIntercom::WaveInCallback(pcm.data(), 320, raw);
        });
        // The SDK's voice-data thread: one thread, packets in order, and
        // here also after the stop, which the session must shrug off.
        std::thread device([&] {
            std::vector<char> packet(160, 0x22);
            while (!done) CVoiceIntercom::DeviceInCallback(0, packet.data(), 160, 1, raw);
        });
        if (round % 2) {
            std::this_thread::yield();
            EXPECT_EQ(s->Stop(), 0);
            EXPECT_FALSE(s->IsIntercoming());
        }
        done = true;
        mic.join();
        device.join();
        s.reset();
    }
    SUCCEED();
}

}  // namespace
