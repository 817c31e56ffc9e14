// Two-way audio through the app's screens, with the real SDK, player,
// decoders and codecs against the device simulator and the sound in WAV
// files: the menu's live view, the window's button and the channel picker,
// then the talk button. With the device refusing the connection the window's
// login shows "Device login failed: 7", the window stays empty and the talk
// button opens no voice link; with the device back, the same steps play the
// channel, and the talk button starts two-way audio (the speaker plays the
// device's 500 Hz, the device keeps the microphone's 1 kHz), for G.711
// a-law and G.722.1; a second tap stops it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "AppClasses.h"
#include "CVoiceIntercom.h"
#include "MainMenuController.h"
#include "OrvoAppDelegate.h"
#include "RealPlaySelectChannelViewController.h"
#include "RealPlayView.h"
#include "RealPlayViewController.h"
#include <testsupport/AudioFiles.h>
#include "devsim_client.h"
#include <testsupport/DeviceSimulator.h>
#include "journey_support.h"
#include <testsupport/LogLines.h>
#include <orvo/base/Settings.h>
#include <orvo/base/SettingsTesting.h>
#include <orvo/testing/Driver.h>
#include <testsupport/Shell.h>
#include <testsupport/TempFiles.h>
#include <testsupport/VoiceTones.h>

namespace {

namespace app = orvo::app;
namespace base = orvo::base;
namespace ui = orvo::ui;
using base::Ref;
using devsim::Json;
using voicetones::goertzel;

constexpr const char* kPassword = "Tk_pw_5307";
constexpr uint32_t kVoiceLinks[] = {0x30500, 0x111030};

struct Shared {
    devsim::Simulator& sim = orvo::testsupport::JourneySimulator();
    orvo::testsupport::TempDir media{"orvo_talk_media"};
    Json stream;
    Shared() {
        // Two seconds of moving H.264 in a program stream for the window.
        int status = -1;
        orvo::testsupport::Shell(
            "gst-launch-1.0 -q videotestsrc num-buffers=50 pattern=ball ! "
            "video/x-raw,width=320,height=240,framerate=25/1 ! x264enc key-int-max=25 bframes=0 ! "
            "video/x-h264,profile=main,stream-format=byte-stream ! h264parse ! mpegpsmux ! "
            "filesink location=" +
                media.Path("stream.ps") + " >/dev/null 2>&1",
            &status);
        EXPECT_EQ(status, 0);
        std::vector<uint8_t> header(40, 0);
        std::memcpy(header.data(), "IMZX", 4);
        header[8] = 2;  // program stream of H.264 (0x100)
        header[11] = 1;
        const auto bytes = orvo::testsupport::ReadFile(media.Path("stream.ps")).size();
        stream = Json::object({{"file", media.Path("stream.ps")},
                               {"header", devsim::to_hex(header)},
                               {"rate", static_cast<long long>(bytes / 2)}});
    }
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
    int frameBytes;  // coded bytes per device frame
    int intervalMs;
};

// The case's name in the test's name.
void PrintTo(const CodecCase& c, std::ostream* os) {
    *os << c.name;
}

class TalkJourney : public ::testing::TestWithParam<CodecCase> {
protected:
    void SetUp() override {
        if (!audio_support::haveSox()) GTEST_SKIP() << "sox is not installed";
        shared();
        driver.emplace();
        // After the driver's launch options: the sound in WAV files.
        base::SettingsTesting::setOverride("audio_backend", "wav");
        base::SettingsTesting::setOverride("audio_output_folder", dir.Path("out"));
        app::registerAppClasses();
    }
    void TearDown() override {
        if (live)
            for (int i = 0; i < 4; ++i) live->realplayView(i)->stopRealPlay();
        if (live)
            if (auto t = live->m_statusTimer()) t->invalidate();
        live.reset();
        if (driver) driver->terminate();
        driver.reset();
        if (deviceId) shared().sim.remove_device(deviceId);
        base::SettingsTesting::clearOverrides();
    }

    // The store as a registration and the new-device form leave it, then the
    // launch: the menu.
    void launch(int port) {
        ASSERT_NE(journey::writeStore("owner", "Owner_pw_3", "Door", port, kPassword, 1), 0);
        driver->launchWithMainInterface("MainWindow");
        auto menu = std::dynamic_pointer_cast<app::MainMenuController>(driver->topController());
        ASSERT_NE(menu, nullptr);
        driver->selectRow(menu->tableView(), {0, 0});
        driver->advance(0.5);
        live = std::dynamic_pointer_cast<app::RealPlayViewController>(driver->topController());
        ASSERT_NE(live, nullptr);
    }
    // The selected window's button, the device's first channel in the
    // picker; waits for the window's stream thread.
    void pickChannel() {
        auto w = live->realplayView(0);
        driver->advance(0.6);  // the status tick shows the stopped window's button
        driver->tap(w->m_selectChannelBtn());
        driver->advance(0.5);
        auto picker = std::dynamic_pointer_cast<app::RealPlaySelectChannelViewController>(
            driver->topController());
        ASSERT_NE(picker, nullptr);
        driver->selectRow(picker->tableView(), {2, 0});
        driver->selectRow(picker->tableView(), {2, 1});
        driver->advance(0.5);
        ASSERT_EQ(driver->topController(), live);
        auto t = w->m_getStreamThreadID();
        ASSERT_TRUE(driver->waitFor([&] { return !t || t->isFinished(); }, 60));
        driver->runPending();
    }
    std::size_t voiceLinks() {
        std::size_t n = 0;
        for (uint32_t c : kVoiceLinks) n += shared().sim.log(deviceId, c).size();
        return n;
    }
    // Runs the main loop for the real seconds (the talk's playback runs on it).
    void runFor(double seconds) {
        driver->waitFor([] { return false; }, seconds);
    }

    orvo::testsupport::TempDir dir{"orvo_talk_journey"};
    std::optional<orvo::testing::Driver> driver;
    Ref<app::RealPlayViewController> live;
    int deviceId = 0;
};

TEST_P(TalkJourney, RefusedLoginThenTonesBothWaysFromTheTalkButton) {
    const CodecCase& c = GetParam();
    auto& sim = shared().sim;
    const std::string r = std::to_string(c.rate);
    const std::string mic = dir.Path("mic.wav");
    voicetones::sox("-n -r " + r + " -c 1 -b 16 -e signed-integer " + mic +
                    " synth 4 sine 1000 vol 0.5");
    base::SettingsTesting::setOverride("audio_input_file", mic);
    const auto coded = voicetones::deviceAudio(c.encoding, c.rate, 1.5, dir.Path("device.raw"));
    const std::string deviceFile = dir.Path("device.coded");
    std::ofstream(deviceFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(coded.data()), static_cast<long>(coded.size()));
    const int deviceFrames = static_cast<int>(coded.size()) / c.frameBytes;

    Json opts = Json::object({{"users", Json::object({{"admin", kPassword}})},
                              {"info", Json::object({{"channels", 1}, {"first_channel", 1}})},
                              {"media", shared().stream},
                              {"talk_audio", c.deviceType}});
    opts.set("voice", Json::object({{"file", deviceFile},
                                    {"audio_size", c.frameBytes},
                                    {"interval_ms", c.intervalMs},
                                    {"silence", true}}));
    const devsim::Device d = sim.add_device(opts);
    deviceId = d.id;
    sim.call("config_set", Json::object({{"id", d.id},
                                         {"record", "talk_audio"},
                                         {"channel", 1},
                                         {"fields", Json::object({{"encoding", c.encoding}})}}));
    apptest::LogLines log;
    launch(d.port);
    if (HasFatalFailure()) return;

    // The device refuses connections: the window's login fails.
    sim.set_fault(d.id, Json::object({{"fault", "refuse"}}));
    pickChannel();
    if (HasFatalFailure()) return;
    auto alert = driver->topAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->message().utf8(), "Device login failed: 7");
    driver->dismissAlert(0);
    auto w = live->realplayView(0);
    EXPECT_EQ(w->m_iRealplayStatus(), 2);
    EXPECT_EQ(w->m_deviceInfo(), nullptr);
    // Talking needs a logged-in device: nothing happens.
    driver->tap(live->m_voiceIntercomBtn);
    runFor(0.5);
    EXPECT_EQ(driver->topAlert(), nullptr);
    EXPECT_EQ(voiceLinks(), 0u);

    // The device is back: the same steps play the channel.
    sim.set_fault(d.id, Json::object());
    pickChannel();
    if (HasFatalFailure()) return;
    ASSERT_EQ(driver->topAlert(), nullptr) << driver->topAlert()->message().utf8();
    ASSERT_EQ(w->m_iRealplayStatus(), 1);

    driver->tap(live->m_voiceIntercomBtn);
    app::CVoiceIntercom* session = w->voiceIntercom();
    ASSERT_NE(session, nullptr);
    ASSERT_TRUE(session->IsIntercoming())
        << (driver->topAlert() ? driver->topAlert()->message().utf8() : "");
    EXPECT_EQ(voiceLinks(), 1u);
    // The device holds its frames back until the microphone is ahead (both
    // sides run at real-time pace), then plays its file out.
    runFor(1.0);
    sim.call("set_device",
             Json::object({{"id", d.id}, {"voice", Json::object({{"silence", false}})}}));
    Json state;
    EXPECT_TRUE(driver->waitFor(
        [&] {
            state = sim.call("voice_packets", Json::object({{"id", d.id}}));
            return state["frames_sent"].as_int() >= deviceFrames;
        },
        deviceFrames * c.intervalMs / 1000.0 + 60))
        << state["frames_sent"].as_int() << " of " << deviceFrames;
    runFor(0.5);
    // A second tap stops it.
    driver->tap(live->m_voiceIntercomBtn);
    EXPECT_FALSE(session->IsIntercoming());
    const Json kept = sim.call("voice_packets", Json::object({{"id", d.id}}));

    // The speaker played the device's 500 Hz.
    std::string speakerFile;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path("out")))
        speakerFile = e.path().string();
    ASSERT_FALSE(speakerFile.empty());
    const auto spk = voicetones::samplesOf(audio_support::rawSamples(speakerFile));
    std::size_t first = 0;
    while (first < spk.size() && spk[first] == 0) ++first;
    ASSERT_GT(spk.size(), first + c.rate / 2);
    const std::size_t n = spk.size() - first;
    const double p500 = goertzel(spk, first, n, 500, c.rate);
    EXPECT_GT(p500, 1e5);
    EXPECT_LT(goertzel(spk, first, n, 1000, c.rate), p500 / 100);
    // The device kept the microphone's 1 kHz.
    const auto audio = devsim::from_hex(kept["audio"].as_string());
    ASSERT_GE(audio.size(), static_cast<std::size_t>(10 * c.frameBytes));
    const auto heard = voicetones::decodeKept(audio, c.encoding, dir.Path("kept.coded"));
    const std::size_t skip = static_cast<std::size_t>(c.rate / 10);
    ASSERT_GT(heard.size(), skip + c.rate / 4);
    const double h1000 = goertzel(heard, skip, heard.size() - skip, 1000, c.rate);
    EXPECT_GT(h1000, 1e5);
    EXPECT_LT(goertzel(heard, skip, heard.size() - skip, 500, c.rate), h1000 / 100);
    // The device's password is in no line of the app's log.
    EXPECT_FALSE(log.has(kPassword));
}

INSTANTIATE_TEST_SUITE_P(Codecs, TalkJourney,
                         ::testing::Values(CodecCase{"alaw", 2, 2, 8000, 160, 20},
                                           CodecCase{"g7221", 6, 0, 16000, 80, 40}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
