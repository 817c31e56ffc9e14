// The two-way audio session against the fake SDK, with the null audio
// backend: start and stop results and status callbacks, the codec taken
// from the talk-audio byte, the first device packet dropped, one captured
// frame sent per device frame decoded, the refused voice link keeping the
// SDK's error, route changes, and callbacks racing a stop.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CVoiceIntercom.h"
#include <netsdk/NetSdkConfig.h>
#include <fakesdk/FakeSdk.h>
#include <orvo/audio/Session.h>
#include <orvo/audio/SessionTesting.h>
#include <orvo/base/RunLoop.h>
#include <orvo/base/Settings.h>
#include <orvo/base/String.h>
#include <testsupport/StreamCapture.h>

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

class Session : public ::testing::Test {
protected:
    void SetUp() override {
        base::RunLoop::main().bindToCurrentThread();
        base::Settings::shared().clearOverrides();
        base::Settings::shared().setOverride("audio_backend", "null");
        fake::reset();
        gSwitches = &switches;
    }
    void TearDown() override {
        fake::waitForCallbacks();
        gSwitches = nullptr;
        fake::reset();
        base::Settings::shared().clearOverrides();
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
    base::Settings::shared().setOverride("audio_route", "HeadsetInOut");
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
