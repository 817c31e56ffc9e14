// The app's live-view journey, driven through its screens, with the real
// SDK, player and decoders against the device simulator (four channels,
// each a moving picture of its own hue with a tone of its own): from a fresh
// Documents folder the user registers, adds the device through the
// new-device form, opens the live view, fills the four windows from a
// bookmark (one login, four previews), takes a snapshot, hears the selected
// window's tone once the sound is on, and stops all. The device dropping a
// preview leaves the app usable. Under a private X server the same journey,
// its live view opened by a click through SDL, shows the four moving windows
// in the app's window: the screenshots are kept in the build's Testing
// folder and each window's centre is ffmpeg's frame of its channel.
#include <SDL2/SDL.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AppClasses.h"
#include <dbstore/DBInterface.h>
#include "DeviceAddViewController.h"
#include "DeviceListViewController.h"
#include "MainMenuController.h"
#include <netsdk/NetSdk.h>
#include "OrvoAppDelegate.h"
#include "RealPlaySelectChannelViewController.h"
#include "RealPlayViewController.h"
#include "RegViewController.h"
#include "devsim_client.h"
#include <testsupport/DeviceSimulator.h>
#include "live_channels.h"
#include <orvo/base/Log.h>
#include <orvo/testing/Driver.h>
#include <orvo/ui/PhotoAlbum.h>
#include <orvo/ui/SdlBackend.h>
#include "screen_support.h"
#include <testsupport/SdlEvents.h>
#include <testsupport/Xvfb.h>

namespace {

namespace app = orvo::app;
namespace base = orvo::base;
namespace ui = orvo::ui;
using base::Ref;
using base::String;
using devsim::Json;
using livechannels::Mix;
using livechannels::pollFor;
using Picture = xvfb_support::Xvfb::Picture;

constexpr const char* kPassword = "Jny_pw_5170";
constexpr const char* kAccountPassword = "Owner_pw_1";
constexpr int kHues[4] = {0, 90, 180, 270};
constexpr int kTones[4] = {440, 620, 880, 1250};
constexpr uint32_t kLogin = 0x10000, kPreview = 0x30000, kPtzWithSpeed = 0x30203;

// The process's simulator, wave mixer and the four channels' streams.
struct Shared {
    orvo::testsupport::TempDir dir{"orvo_live_app"};
    // Headless pictures, unless drawn into the X server's windows; the
    // sound goes into the mixer's file.
    devsim::Simulator& sim = orvo::testsupport::JourneySimulator(
        {.offscreenPictures = !xvfb_support::inChild(), .discardedSound = false});
    std::vector<livechannels::ChannelStream> channels;
    Shared() {
        livechannels::mixIntoWaveFile(dir.path(), dir.Path("mix.wav"));
        for (int i = 0; i < 4; ++i)
            channels.push_back(livechannels::makeChannelStream(dir, "ch" + std::to_string(i + 1),
                                                               kHues[i], kTones[i]));
    }
};
Shared& shared() {
    static Shared s;
    return s;
}
devsim::Simulator& sim() {
    return shared().sim;
}

// The SDK channel numbers the device's preview requests asked for.
std::vector<uint32_t> previewChannels(int id) {
    std::vector<uint32_t> out;
    for (const auto& e : sim().log(id, kPreview))
        if (e.body.size() >= 4)
            out.push_back((uint32_t{e.body[0]} << 24) | (uint32_t{e.body[1]} << 16) |
                          (uint32_t{e.body[2]} << 8) | e.body[3]);
    return out;
}

// A link of the simulator's list that carries a preview and is open.
bool isOpenPreview(const Json& link) {
    return link["command"].is_int() && link["command"].as_int() == kPreview &&
           link["open"].is_bool() && link["open"].as_bool();
}

// One run of the app on a fresh Documents folder with the simulated device;
// each step drives the screens as the user would. A step runs after the
// steps before it in the order the journey's test lists them.
class LiveJourney {
public:
    explicit LiveJourney(bool windowed) {
        shared();
        device_ = sim().add_device(
            Json::object({{"users", Json::object({{"admin", kPassword}})},
                          {"info", Json::object({{"channels", 4}, {"first_channel", 1}})},
                          {"media", shared().channels[0].media},
                          {"channel_media", Json::object({{"1", shared().channels[0].media},
                                                          {"2", shared().channels[1].media},
                                                          {"3", shared().channels[2].media},
                                                          {"4", shared().channels[3].media}})}}));
        base::setLogSink([this](const std::string& line) {
            std::lock_guard lock(logMutex_);
            logLines_.push_back(line);
        });
        driver_.emplace();
        app::registerAppClasses();
        if (windowed) {
            std::string why;
            backend_ = ui::SdlBackend::open(&why);
            EXPECT_TRUE(backend_) << why;
            if (backend_) backend_->install(0);
        }
        driver_->launchWithMainInterface("MainWindow");
        delegate_ = app::OrvoAppDelegate::shared();
    }
    ~LiveJourney() {
        live_.reset();
        if (driver_) driver_->terminate();
        driver_.reset();
        backend_.reset();
        sim().remove_device(device_.id);
        base::setLogSink({});
        // Neither password is in a log line, the app's or the SDK's files.
        for (const auto& line : logLines_)
            for (const char* secret : {kPassword, kAccountPassword})
                EXPECT_EQ(line.find(secret), std::string::npos) << line;
        for (const auto& f : std::filesystem::directory_iterator(".")) {
            if (f.path().filename().string().rfind("PrivateSdkLog_", 0) != 0) continue;
            const std::string text = orvo::testsupport::ReadFile(f.path().string());
            for (const char* secret : {kPassword, kAccountPassword})
                EXPECT_EQ(text.find(secret), std::string::npos) << f.path();
        }
    }
    orvo::testing::Driver& driver() { return *driver_; }
    const devsim::Device& device() const { return device_; }
    Ref<app::RealPlayViewController> live() const { return live_; }
    Ref<app::RealPlayView> window(int i) const { return live_->realplayView(i); }
    ui::SdlBackend* backend() const { return backend_.get(); }

    // Runs the main thread's work (and the window's events) until `done`.
    template <class Pred>
    bool pollUntil(Pred done, double seconds) {
        return pollFor(
            *this,
            [&] {
                if (backend_) backend_->pumpEvents();
                return done();
            },
            seconds);
    }
    void runPending() { driver_->runPending(); }

    // From the first start to the live view with the device and a bookmark
    // of its four channels.
    void upToTheLiveView() {
        ASSERT_NO_FATAL_FAILURE(registerAccount());
        ASSERT_NO_FATAL_FAILURE(addDevice());
        ASSERT_NO_FATAL_FAILURE(bookmarkAllFour());
        ASSERT_NO_FATAL_FAILURE(openLiveView());
    }

    // The first start shows the registration screen; a registration opens
    // the main menu.
    void registerAccount() {
        auto reg = std::dynamic_pointer_cast<app::RegViewController>(driver().topController());
        ASSERT_NE(reg, nullptr) << driver().topController()->className();
        auto& d = driver();
        d.tap(reg->m_nameField);
        d.type(reg->m_nameField, "owner");
        d.pressReturn(reg->m_nameField);
        d.type(reg->m_passwordField, kAccountPassword);
        d.pressReturn(reg->m_passwordField);
        d.type(reg->m_confirmPWField, kAccountPassword);
        d.pressReturn(reg->m_confirmPWField);
        // In the window (a hardware keyboard) that return registered.
        if (d.topController() == reg) d.tap(reg->m_regButton);
        ASSERT_TRUE(d.alerts().empty()) << d.alerts()[0]->message().utf8();
        ASSERT_NE(std::dynamic_pointer_cast<app::MainMenuController>(d.topController()), nullptr);
    }

    // Devices, the new-device form by IP address, back to the menu.
    void addDevice() {
        screentest::addDeviceThroughTheForm(driver(),
                                            {"Gate", "127.0.0.1", device_.port, kPassword});
        ASSERT_EQ(delegate_->m_deviceArray()->count(), 1u);
    }

    // A bookmark of the device's four channels on the sub stream, written
    // into the store as the live view's bookmark panel writes it (the
    // panel's own suite saves through the screen); the main menu loads it
    // before the live view opens.
    void bookmarkAllFour() {
        STRU_BOOKMARK_INFO b;
        std::strncpy(b.chBookMarkName, "Gate all", 64);
        for (int i = 0; i < 4; ++i) {
            b.struItem[i].nDeviceID = delegate_->m_deviceArray()->objectAt(0)->nDeviceID();
            b.struItem[i].nChannelNo = i;
            b.struItem[i].nStreamType = 2;
        }
        ASSERT_EQ(AddBookMark(&b), 1) << GetLastError();
    }

    // Live Preview from the menu (in a window, clicked through SDL): four
    // stopped windows, window 0 selected.
    void openLiveView() {
        auto menu = std::dynamic_pointer_cast<app::MainMenuController>(driver().topController());
        ASSERT_NE(menu, nullptr);
        if (backend_) {
            // In the window: a click on the entry's row, through SDL.
            auto cell = driver().cell(menu->tableView(), {0, 0});
            ASSERT_NE(cell, nullptr);
            const ui::Point c =
                cell->convertToWindow({cell->frame().width() / 2, cell->frame().height() / 2});
            sdl_events::click(backend_->windowId(), static_cast<int>(c.x * backend_->scale()),
                              static_cast<int>(c.y * backend_->scale()));
            backend_->pumpEvents();
            runPending();
        } else {
            driver().selectRow(menu->tableView(), {0, 0});
        }
        live_ = std::dynamic_pointer_cast<app::RealPlayViewController>(driver().topController());
        ASSERT_NE(live_, nullptr);
        driver().advance(0.5);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(window(i)->m_iRealplayStatus(), app::RealPlayView::kStopped) << i;
            EXPECT_FALSE(window(i)->m_selectChannelBtn()->isHidden()) << i;
        }
        EXPECT_EQ(live_->m_selectedRealplayView(), window(0));
    }

    // The selected window's channel button, the picker's bookmark section,
    // the bookmark: back in the live view the four windows start.
    void fillFromBookmark() {
        openPicker();
        auto picker = picker_;
        ASSERT_NE(picker, nullptr);
        driver().selectRow(picker->tableView(), {0, 0});
        driver().selectRow(picker->tableView(), {0, 1});
        ASSERT_EQ(driver().topController(), live_);
    }

    // Every window has connected and plays its channel, by one login.
    void expectFourPlaying() {
        ASSERT_NO_FATAL_FAILURE(waitConnected());
        EXPECT_EQ(sim().log(device_.id, kLogin).size(), 1u);
        auto asked = previewChannels(device_.id);
        std::sort(asked.begin(), asked.end());
        EXPECT_EQ(asked, (std::vector<uint32_t>{1, 2, 3, 4}));
        EXPECT_TRUE(driver().alerts().empty()) << driver().alerts()[0]->message().utf8();
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(window(i)->m_iRealplayStatus(), app::RealPlayView::kPlaying) << i;
            EXPECT_EQ(window(i)->m_channelNameLabel()->text().utf8(),
                      "Gate-Channel " + std::to_string(i + 1) + "-Sub");
            EXPECT_TRUE(showsPicture(i)) << i;
        }
    }

    // The capture button saves the selected window's picture into the
    // album: a JPEG with the player's comment, close to ffmpeg's decode of
    // a frame of that window's channel.
    void snapshot(int channel) {
        const auto before = albumPictures();
        driver().tap(live_->m_captureBtn);
        // The shutter sound plays on success, and ends.
        auto shutter = live_->m_audioPlayer();
        ASSERT_NE(shutter, nullptr);
        EXPECT_TRUE(pollUntil([&] { return !shutter->isPlaying(); }, 30));
        const auto after = albumPictures();
        ASSERT_EQ(after.size(), before.size() + 1);
        const std::string path = after.back();
        const std::string jpeg = orvo::testsupport::ReadFile(path);
        EXPECT_NE(jpeg.find("zanthorix"), std::string::npos);
        int status = -1;
        const std::string planes = orvo::testsupport::Shell(
            "ffmpeg -v error -i " + path + " -f rawvideo -pix_fmt yuvj420p -", &status);
        ASSERT_EQ(status, 0);
        double own = 0, others = 0;
        for (int c = 0; c < 4; ++c) {
            double& best = c == channel ? own : others;
            for (const auto& f : shared().channels[static_cast<std::size_t>(c)].i420)
                best = std::max(best, livechannels::psnr(f, planes));
        }
        EXPECT_GE(own, 30.0);
        EXPECT_GT(own, others) << "the picture is of another channel";
    }

    // The sound button: the selected window's tone, and only it, in the mix.
    void soundOnSelected(int channel) {
        driver().tap(live_->m_volumeCtrlBtn);
        EXPECT_TRUE(live_->m_selectedRealplayView()->volumeIsOpen());
        const Mix mix(shared().dir.Path("mix.wav"));
        const auto heard = livechannels::awaitTone(*this, mix, kTones[channel], 60);
        // About 2000 when every buffer plays; a loaded machine leaves gaps.
        const double own = livechannels::toneLevel(heard, kTones[channel]);
        EXPECT_GT(own, 100) << "channel " << channel + 1 << "'s tone";
        for (int c = 0; c < 4; ++c) {
            if (c == channel) continue;
            const double level = livechannels::toneLevel(heard, kTones[c]);
            EXPECT_LT(level, 50) << "channel " << c + 1 << "'s tone";
            EXPECT_LT(level, own / 20) << "channel " << c + 1 << "'s tone";
        }
    }

    // PTZ on the selected window: in PTZ mode a swipe to the right is one
    // start and, half a second later, one stop (the command's complement)
    // of the window's channel, at the step setting's speed.
    void ptzStep(uint32_t sdkChannel) {
        const std::size_t before = sim().log(device_.id, kPtzWithSpeed).size();
        driver().tap(driver().outlet<ui::Button>(live_, "m_ptzBtn"));
        ASSERT_TRUE(live_->m_bPtzOpenStatus());
        auto w = live_->m_selectedRealplayView();
        driver().touchesBegan(w, {{40, 150}});
        for (float x : {90.0f, 150.0f, 230.0f, 300.0f}) driver().touchesMoved(w, {{x, 150}});
        driver().touchesEnded(w, {{300, 150}}, 0);
        auto t = w->m_ptzThreadID();
        ASSERT_TRUE(pollUntil([&] { return !t || t->isFinished(); }, 30));
        sim().wait_log(device_.id, kPtzWithSpeed, before + 2, std::chrono::seconds(30));
        const auto sent = sim().log(device_.id, kPtzWithSpeed);
        ASSERT_EQ(sent.size(), before + 2);
        const auto word = [](const std::vector<uint8_t>& b, std::size_t at) {
            return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) |
                   (uint32_t{b[at + 2]} << 8) | b[at + 3];
        };
        const auto& start = sent[before].body;
        const auto& stop = sent[before + 1].body;
        ASSERT_GE(start.size(), 12u);
        ASSERT_GE(stop.size(), 12u);
        EXPECT_EQ(word(start, 0), sdkChannel);
        EXPECT_EQ(word(start, 4), 24u);
        EXPECT_EQ(word(stop, 0), sdkChannel);
        EXPECT_EQ(word(stop, 4), ~24u);
        EXPECT_GE(word(start, 8), 1u);
        EXPECT_LE(word(start, 8), 7u);
        EXPECT_EQ(word(stop, 8), word(start, 8));
        EXPECT_GE(sent[before + 1].t - sent[before].t, 0.45);
        driver().tap(driver().outlet<ui::Button>(live_, "m_ptzBtn"));
        EXPECT_FALSE(live_->m_bPtzOpenStatus());
        EXPECT_TRUE(driver().alerts().empty());
    }

    // Stop all: every window stops and is emptied, the device's previews
    // end, the mix falls silent.
    void stopAll() {
        driver().tap(live_->m_stopAllBtn);
        driver().advance(0.5);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(window(i)->m_iRealplayStatus(), app::RealPlayView::kStopped) << i;
            EXPECT_EQ(window(i)->m_lRealHandle(), -1) << i;
            EXPECT_EQ(window(i)->m_deviceInfo(), nullptr) << i;
            EXPECT_FALSE(window(i)->m_selectChannelBtn()->isHidden()) << i;
        }
        EXPECT_TRUE(pollUntil([&] { return previewLinks() == 0; }, 30))
            << previewLinks() << " previews still open";
        EXPECT_LT(livechannels::rms(listen()), 50) << "sound after stop all";
    }

    // Waits for every window's stream thread, then for the status tick.
    void waitConnected() {
        for (int i = 0; i < 4; ++i) {
            auto t = window(i)->m_getStreamThreadID();
            ASSERT_TRUE(pollUntil([&] { return !t || t->isFinished(); }, 60)) << i;
        }
        runPending();
        driver().advance(0.5);
    }
    // The window's player has shown a picture.
    bool showsPicture(int i) {
        return pollUntil(
            [&] {
                MP_HANDLE p = window(i)->m_hPlayHandle();
                _MP_FRAME_INFO_ info{};
                return p && MP_GetCurrentFrameInfo(p, &info, 0) == 0 && info.nDataLength > 0;
            },
            60);
    }
    // The number of the picture the paused window shows.
    std::optional<uint32_t> shownFrame(int i) {
        _MP_FRAME_INFO_ info{};
        MP_HANDLE p = window(i)->m_hPlayHandle();
        if (!p || MP_GetCurrentFrameInfo(p, &info, 0) != 0) return std::nullopt;
        return info.nFrameNum;
    }
    int previewLinks() {
        int n = 0;
        const Json links = sim().links(device_.id);
        for (std::size_t i = 0; i < links.size(); ++i)
            if (isOpenPreview(links[i])) ++n;
        return n;
    }
    // The selected window's channel picker.
    void openPicker() {
        auto w = live_->m_selectedRealplayView();
        ASSERT_NE(w, nullptr);
        driver().tap(w->m_selectChannelBtn());
        picker_ = std::dynamic_pointer_cast<app::RealPlaySelectChannelViewController>(
            driver().topController());
        ASSERT_NE(picker_, nullptr);
    }
    Ref<app::RealPlaySelectChannelViewController> picker() const { return picker_; }

private:
    std::vector<std::string> albumPictures() const {
        std::vector<std::string> out;
        std::error_code e;
        for (const auto& f : std::filesystem::directory_iterator(ui::photo_album::folder(), e))
            if (f.path().extension() == ".jpg") out.push_back(f.path().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    // A second of the mix from half a second on.
    std::vector<int16_t> listen() {
        const Mix mix(shared().dir.Path("mix.wav"));
        const std::uintmax_t from = (mix.size() + livechannels::kMixRate) / 2 * 2;
        EXPECT_TRUE(pollUntil([&] { return mix.size() >= from + 2 * livechannels::kMixRate; }, 60))
            << "the mixer stopped";
        return mix.samples(from, 1.0);
    }

    devsim::Device device_;
    std::mutex logMutex_;
    std::vector<std::string> logLines_;
    std::optional<orvo::testing::Driver> driver_;
    std::unique_ptr<ui::SdlBackend> backend_;
    Ref<app::OrvoAppDelegate> delegate_;
    Ref<app::RealPlayViewController> live_;
    Ref<app::RealPlaySelectChannelViewController> picker_;
};

TEST(LiveAppJourney, RegisterAddTheDeviceWatchFourWindowsSnapshotSoundAndStopAll) {
    LiveJourney j(false);
    ASSERT_NO_FATAL_FAILURE(j.upToTheLiveView());
    ASSERT_NO_FATAL_FAILURE(j.fillFromBookmark());
    ASSERT_NO_FATAL_FAILURE(j.expectFourPlaying());
    ASSERT_NO_FATAL_FAILURE(j.snapshot(0));
    ASSERT_NO_FATAL_FAILURE(j.soundOnSelected(0));
    ASSERT_NO_FATAL_FAILURE(j.ptzStep(1));
    ASSERT_NO_FATAL_FAILURE(j.stopAll());
    j.driver().tapBack();
    EXPECT_NE(std::dynamic_pointer_cast<app::MainMenuController>(j.driver().topController()),
              nullptr);
}

TEST(LiveAppJourney, TheDeviceDroppingAPreviewLeavesTheAppUsable) {
    LiveJourney j(false);
    ASSERT_NO_FATAL_FAILURE(j.upToTheLiveView());
    auto& d = j.driver();
    const int id = j.device().id;

    // The device closes the link of the first preview it is asked for, at
    // once: that window shows "Realplay Fail" with the SDK's error and is
    // stopped and emptied; the other three play.
    sim().call("script",
               Json::object({{"id", id},
                             {"command", static_cast<long long>(kPreview)},
                             {"replies", Json::array({Json::object({{"fault", "close"}})})}}));
    ASSERT_NO_FATAL_FAILURE(j.fillFromBookmark());
    ASSERT_NO_FATAL_FAILURE(j.waitConnected());
    ASSERT_EQ(d.alerts().size(), 1u);
    EXPECT_EQ(d.alerts()[0]->message().utf8().rfind("Realplay Fail: ", 0), 0u)
        << d.alerts()[0]->message().utf8();
    int failed = -1, playing = 0;
    for (int i = 0; i < 4; ++i) {
        if (j.window(i)->m_iRealplayStatus() == app::RealPlayView::kPlaying) {
            ++playing;
            continue;
        }
        failed = i;
        EXPECT_EQ(j.window(i)->m_iRealplayStatus(), app::RealPlayView::kStopped);
        EXPECT_EQ(j.window(i)->m_deviceInfo(), nullptr);
        EXPECT_FALSE(j.window(i)->m_selectChannelBtn()->isHidden());
    }
    ASSERT_EQ(playing, 3);
    ASSERT_GE(failed, 0);
    d.dismissAlert(0);

    // Started again from its picker (the device's channel row), the window
    // plays.
    j.live()->switchFocus(j.window(failed));
    ASSERT_NO_FATAL_FAILURE(j.openPicker());
    d.selectRow(j.picker()->tableView(), {2, 0});
    d.selectRow(j.picker()->tableView(), {2, failed + 1});
    ASSERT_EQ(d.topController(), j.live());
    ASSERT_NO_FATAL_FAILURE(j.waitConnected());
    EXPECT_TRUE(d.alerts().empty()) << d.alerts()[0]->message().utf8();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(j.window(i)->m_iRealplayStatus(), app::RealPlayView::kPlaying) << i;
        EXPECT_TRUE(j.showsPicture(i)) << i;
    }
    EXPECT_EQ(sim().log(id, kLogin).size(), 1u);

    // The device drops a running preview: the SDK links again by itself
    // and the window goes on playing, its picture moving, without a word.
    const std::size_t asked = sim().log(id, kPreview).size();
    const Json links = sim().links(id);
    int link = -1;
    for (std::size_t i = 0; i < links.size(); ++i)
        if (isOpenPreview(links[i])) link = static_cast<int>(links[i]["link"].as_int());
    ASSERT_GE(link, 0);
    sim().close_link(id, link);
    EXPECT_TRUE(j.pollUntil([&] { return sim().log(id, kPreview).size() > asked; }, 60));
    EXPECT_TRUE(j.pollUntil([&] { return j.previewLinks() == 4; }, 60));
    // Once the new link has sent the whole clip, what the window shows
    // comes from it.
    const auto clip = std::filesystem::file_size(shared().channels[0].media["file"].as_string());
    EXPECT_TRUE(j.pollUntil(
        [&] {
            const Json now = sim().links(id);
            for (std::size_t i = 0; i < now.size(); ++i)
                if (isOpenPreview(now[i]) && now[i]["link"].as_int() > link &&
                    now[i]["bytes_sent"].as_int() >= static_cast<long long>(clip))
                    return true;
            return false;
        },
        60));
    std::vector<uint32_t> frames(4);
    for (int i = 0; i < 4; ++i) frames[static_cast<std::size_t>(i)] = j.shownFrame(i).value_or(0);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(j.pollUntil(
            [&] { return j.shownFrame(i).value_or(0) != frames[static_cast<std::size_t>(i)]; }, 60))
            << "window " << i << " stands still";
    d.advance(0.5);
    EXPECT_TRUE(d.alerts().empty()) << d.alerts()[0]->message().utf8();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(j.window(i)->m_iRealplayStatus(), app::RealPlayView::kPlaying) << i;
    ASSERT_NO_FATAL_FAILURE(j.stopAll());
}

// ---- under a private X server, in a child process with the display

TEST(LiveAppJourney, UnderXvfbTheLiveViewShowsFourMovingWindows) {
    if (!xvfb_support::inChild()) {
        std::unique_ptr<xvfb_support::Xvfb> server;
        ORVO_START_XVFB(server);
        xvfb_support::runThisTestInChild("DISPLAY=" + server->name() + " SDL_VIDEODRIVER=x11");
        return;
    }
    LiveJourney j(true);
    ASSERT_NO_FATAL_FAILURE(j.upToTheLiveView());
    ASSERT_NO_FATAL_FAILURE(j.fillFromBookmark());
    ASSERT_NO_FATAL_FAILURE(j.expectFourPlaying());
    auto* backend = j.backend();
    ASSERT_NE(backend, nullptr);
    int wx = 0, wy = 0;
    SDL_GetWindowPosition(SDL_GetWindowFromID(backend->windowId()), &wx, &wy);
    const float scale = backend->scale();
    orvo::testsupport::TempDir tmp("orvo_live_shot");
    std::vector<std::array<int, 3>> before;
    for (const char* name : {"orvo-live-view-1.png", "orvo-live-view-2.png"}) {
        SCOPED_TRACE(name);
        // Paused, each window keeps showing the picture its player reports.
        std::vector<uint32_t> shown;
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(MP_Pause(j.window(i)->m_hPlayHandle()), 0u);
            shown.push_back(j.shownFrame(i).value_or(0));
        }
        // The window composes the paused pictures when its main loop runs.
        j.runPending();
        const Picture shot = xvfb_support::settledScreenshot(tmp.Path("live.ppm"));
        ASSERT_GT(shot.width, 0);
        xvfb_support::keepInTesting(tmp.Path("live.ppm"), name);
        std::vector<std::array<int, 3>> centres;
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            auto view = j.window(i)->m_playView();
            const ui::Point c =
                view->convertToWindow({view->frame().width() / 2, view->frame().height() / 2});
            const int x = wx + static_cast<int>(c.x * scale),
                      y = wy + static_cast<int>(c.y * scale);
            ASSERT_LT(x, shot.width);
            ASSERT_LT(y, shot.height);
            const unsigned char* got = shot.at(x, y);
            const std::string& frame = shared()
                                           .channels[static_cast<std::size_t>(i)]
                                           .rgb[shown[i] % livechannels::kFrames];
            const std::size_t at =
                (livechannels::kHeight / 2 * livechannels::kWidth + livechannels::kWidth / 2) * 3;
            std::array<int, 3> pixel{};
            for (int k = 0; k < 3; ++k) {
                pixel[k] = got[k];
                EXPECT_LE(std::abs(got[k] - static_cast<unsigned char>(frame[at + k])), 3)
                    << "frame " << shown[i] << " component " << k;
            }
            centres.push_back(pixel);
        }
        for (std::size_t i = 0; i < before.size(); ++i)
            EXPECT_NE(centres[i], before[i]) << "window " << i << " shows the same colour";
        before = centres;
        // On until every window has moved on by a few pictures.
        for (int i = 0; i < 4; ++i) ASSERT_EQ(MP_Play(j.window(i)->m_hPlayHandle()), 0u);
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(j.pollUntil(
                [&] {
                    const uint32_t now = j.shownFrame(i).value_or(shown[i]);
                    return (now + livechannels::kFrames - shown[i]) % livechannels::kFrames >= 10;
                },
                60))
                << "window " << i << " stands still";
    }
    ASSERT_NO_FATAL_FAILURE(j.stopAll());
}

}  // namespace
