/*
 * Drives the app's real screens step by step and turns whatever goes wrong into one thrown message
 * and an exit code of 1. Journey owns the driver and, once it is open, the live view. Its public
 * steps depend on each other: registering leaves the main menu on top, adding a device starts and
 * ends there, and opening the live view sets the controller that counting and the screenshot use.
 * Every step checks its outcome with require, so the first failed check ends the run. The counting
 * and the screenshot both read frame numbers straight from each window's player.
 */
#include "headless_journey.h"

#include <png.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

#include "AppClasses.h"
#include "DeviceAddViewController.h"
#include "DeviceListViewController.h"
#include <mp/MPlayer.h>
#include "MainMenuController.h"
#include "OrvoAppDelegate.h"
#include "RealPlaySelectChannelViewController.h"
#include "RealPlayView.h"
#include "RealPlayViewController.h"
#include "RecordPlayView.h"
#include "RegViewController.h"
#include "Utils/DeviceForm.h"
#include "demo_media.h"
#include <orvo/base/Object.h>
#include <orvo/testing/Driver.h>
#include <orvo/ui/PlayerView.h>
#include <orvo/ui/SdlBackend.h>

namespace appdemo {

namespace {

namespace app = orvo::app;
namespace base = orvo::base;
namespace ui = orvo::ui;
using base::Ref;
using base::String;
using Clock = std::chrono::steady_clock;

// The rows of the phone's main menu.
constexpr int kMenuLiveView = 0;
constexpr int kMenuDevices = 2;

// Thrown by require and noAlert and caught as a std::exception in runHeadlessJourney, which prints
// its text after "demo: ".
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The text is an ordinary argument, built even when the check passes, so whatever the caller reads
// to compose it must be valid in both cases.
void require(bool ok, const std::string& what) {
    if (!ok) throw Failure(what);
}

// An RGB picture of the live view.
struct Picture {
    int width = 0, height = 0;
    // Three bytes a pixel, rows from the top with no padding between them: width * height * 3
    // bytes, which writePng relies on.
    std::vector<uint8_t> rgb;
};

// False when the file cannot be opened, libpng reports an error or the closing write fails; a file
// already begun stays on the disk.
bool writePng(const std::string& path, const Picture& p) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = png && info;
    // libpng reports errors by jumping back here with a non-zero value, which leads to the else
    // branch. The jump runs no destructors, so no C++ object that needs one may be created between
    // here and png_write_end.
    if (ok && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_set_IHDR(png, info, static_cast<png_uint_32>(p.width),
                     static_cast<png_uint_32>(p.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        // Row y starts y * width * 3 bytes in: at width 320, row 2 starts at byte 1920. The cast
        // comes first so that the product is not computed in int.
        for (int y = 0; y < p.height; ++y)
            png_write_row(png, p.rgb.data() + static_cast<std::size_t>(y) * p.width * 3);
        png_write_end(png, info);
    } else {
        ok = false;
    }
    // Reached on success and failure alike; either struct may be missing if its creation failed,
    // hence the null arguments.
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    // The file is closed first whatever ok says, and a failure there counts too, since buffered
    // bytes may only be written at that point.
    return std::fclose(f) == 0 && ok;
}

// One run through the app; the steps must be called in the order in which they are declared, each
// once.
class Journey {
public:
    explicit Journey(const HeadlessRun& run) : run_(run) {
        orvo::testing::LaunchOptions o;
        o.documents = run.documents;
        o.animationsFinishOnAdvance = true;
        driver_.emplace(o);
    }
    // Also runs when a step throws, before the handler prints the reason. The windows' streams and
    // the status timer are stopped while the app still stands, then the driver ends it; if the
    // live view never opened, only the last part applies.
    ~Journey() {
        if (live_)
            for (int i = 0; i < 4; ++i) live_->realplayView(i)->stopRealPlay();
        if (live_)
            if (auto t = live_->m_statusTimer()) t->invalidate();
        driver_->terminate();
    }

    // Needs a Documents folder without an account, or the first screen is not the registration and
    // the first check fails.
    void registerAccount() {
        driver_->launchWithMainInterface("MainWindow");
        auto reg = std::dynamic_pointer_cast<app::RegViewController>(driver_->topController());
        require(reg != nullptr, "the first start shows no registration");
        driver_->type(reg->m_nameField, String::fromUTF8(run_.accountName));
        driver_->type(reg->m_passwordField, String::fromUTF8(run_.accountPassword));
        driver_->type(reg->m_confirmPWField, String::fromUTF8(run_.accountPassword));
        driver_->tap(reg->m_regButton);
        // Before the menu check, so that a refusal is reported in the app's own words and not just
        // as a missing menu.
        noAlert("registration");
        require(menu() != nullptr, "the registration did not open the main menu");
    }

    // Starts with the main menu on top and returns to it, because openLiveView looks for the menu
    // there.
    void addDevice() {
        driver_->selectRow(menu()->tableView(), {0, kMenuDevices});
        auto list =
            std::dynamic_pointer_cast<app::DeviceListViewController>(driver_->topController());
        require(list != nullptr, "the menu's Devices row opens no device list");
        driver_->tapRightBarButton();
        require(std::dynamic_pointer_cast<app::DeviceAddViewController>(driver_->topController()) !=
                    nullptr,
                "the device list opens no new-device form");
        namespace df = app::deviceform;
        setField(df::kTagName, "Demo DVR");
        setField(df::kTagAddress, "127.0.0.1");
        setField(df::kTagPort, std::to_string(run_.devicePort));
        setField(df::kTagUserName, run_.deviceUser);
        setField(df::kTagPassword, run_.devicePassword);
        setField(df::kTagChannels, std::to_string(kChannels));
        // The same bar button that opened the form from the list now belongs to the form and
        // submits it.
        driver_->tapRightBarButton();
        noAlert("the new device");
        // Compares with the very controller seen before, so a second list opened over the form
        // would not pass.
        require(driver_->topController() == list, "the new-device form did not close");
        driver_->tapBack();
    }

    // The live view; each window gets the device's channel of its number.
    void openLiveView() {
        driver_->selectRow(menu()->tableView(), {0, kMenuLiveView});
        live_ = std::dynamic_pointer_cast<app::RealPlayViewController>(driver_->topController());
        require(live_ != nullptr, "the menu's Live Preview row opens no live view");
        for (int i = 0; i < kChannels; ++i) {
            // A tap on a window does not select it yet: what it would call.
            live_->switchFocus(live_->realplayView(i));
            // The screen's half-second status tick shows a stopped window's button.
            driver_->advance(0.6);
            driver_->tap(live_->realplayView(i)->m_selectChannelBtn());
            driver_->advance(0.5);  // the picker slides in
            auto picker = std::dynamic_pointer_cast<app::RealPlaySelectChannelViewController>(
                driver_->topController());
            require(picker != nullptr, "a window's button opens no channel picker: " +
                                           driver_->topController()->className());
            // Section 2 is the first device: its header row opens its channels.
            driver_->selectRow(picker->tableView(), {2, 0});
            // Row 0 is the header, so window 0 takes row 1 and window 3 takes row 4.
            driver_->selectRow(picker->tableView(), {2, i + 1});
            driver_->advance(0.5);
            require(driver_->topController() == live_, "the picker did not go back");
        }
        // Waited for only after all the channels are picked, so the connections can proceed side
        // by side; each window has up to 120 seconds. A missing or finished thread says only that
        // the attempt is over, so the play status is checked separately below.
        for (int i = 0; i < kChannels; ++i) {
            auto w = live_->realplayView(i);
            require(driver_->waitFor(
                        [&] {
                            auto t = w->m_getStreamThreadID();
                            return !t || t->isFinished();
                        },
                        120),
                    "window " + std::to_string(i + 1) + " did not connect");
        }
        driver_->runPending();
        noAlert("the live view");
        for (int i = 0; i < kChannels; ++i)
            require(live_->realplayView(i)->m_iRealplayStatus() == 1,
                    "window " + std::to_string(i + 1) + " does not play");
    }

    // Counts the frames the windows show over the run's seconds, once each
    // shows pictures; prints the counts and rates.
    void countFrames() {
        require(poll(
                    [&] {
                        for (int i = 0; i < kChannels; ++i)
                            if (!frameNumber(i)) return false;
                        return true;
                    },
                    120),
                "the windows show no pictures");
        // The players catch up on what came while they opened.
        driver_->waitFor([] { return false; }, 1);
        // The starting numbers are read without a check; they rest on the poll above having seen a
        // frame in each window.
        uint32_t first[kChannels];
        for (int i = 0; i < kChannels; ++i) first[i] = *frameNumber(i);
        const auto start = Clock::now();
        // A condition that never holds makes this a plain wait that keeps the main loop running.
        driver_->waitFor([] { return false; }, run_.seconds);
        // The rate uses the time measured, not the time asked for, since the wait can overrun.
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        for (int i = 0; i < kChannels; ++i) {
            // The difference of two frame numbers: from 130 to 255 in 5.0 s gives 125 frames and
            // 25.0 frames/s. A window with no frame at the end falls back to its first number and
            // counts 0.
            const uint32_t frames = frameNumber(i).value_or(first[i]) - first[i];
            std::fprintf(report(), "window %d: channel %d, %u frames in %.1f s (%.1f frames/s)\n",
                         i + 1, i + 1, frames, took, frames / took);
        }
    }

    // The live view drawn off screen by the window's own painter, as the
    // window shows it (bars, buttons, labels, the four pictures composed in
    // their places), with the players paused; prints the frame each window
    // shows and where its picture lies.
    void screenshot() {
        // Paints twice: the first paint starts the handing over of pictures, the second, with all
        // players paused, gives the image that is saved.
        std::string why;
        auto painter = ui::SdlBackend::openOffscreen(&why);
        require(painter != nullptr, "the live view cannot be drawn: " + why);
        ui::Window& window = driver_->window();
        Picture shot;
        // The first paint composes the windows' pictures: the players hand
        // them over from then on.
        require(painter->paintOffscreen(window, &shot.rgb, &shot.width, &shot.height),
                "the live view cannot be drawn");
        std::vector<Ref<ui::PictureView>> views;
        std::vector<uint64_t> before;
        for (int i = 0; i < kChannels; ++i) {
            Ref<ui::PictureView> view = live_->realplayView(i)->m_playView();
            require(view != nullptr, "window " + std::to_string(i + 1) + " has no picture view");
            views.push_back(view);
            before.push_back(view->pictureSerial());
        }
        // Waits until each view is at least two pictures past its noted serial: from 7, 8 is not
        // enough and 9 is.
        require(poll(
                    [&] {
                        for (int i = 0; i < kChannels; ++i)
                            if (views[static_cast<std::size_t>(i)]->pictureSerial() <=
                                before[static_cast<std::size_t>(i)] + 1)
                                return false;
                        return true;
                    },
                    60),
                "the windows hand over no pictures");
        // All players stop before any number is read, so the numbers printed belong to the
        // pictures painted next. If one does not pause, the destructor still stops the streams.
        for (int i = 0; i < kChannels; ++i) {
            MP_HANDLE player = live_->realplayView(i)->m_hPlayHandle();
            require(player != nullptr && MP_Pause(player) == 0, "a player does not pause");
        }
        std::optional<uint32_t> frames[kChannels];
        for (int i = 0; i < kChannels; ++i) frames[i] = frameNumber(i);
        require(painter->paintOffscreen(window, &shot.rgb, &shot.width, &shot.height),
                "the live view cannot be drawn");
        for (int i = 0; i < kChannels; ++i) {
            const auto& view = views[static_cast<std::size_t>(i)];
            require(frames[i].has_value(), "window " + std::to_string(i + 1) + " shows nothing");
            // The view's own top left corner, expressed in the window's coordinates.
            const ui::Point at = view->convertToWindow({0, 0});
            std::fprintf(report(), "window %d: shows frame %u of channel %d at %d,%d size %dx%d\n",
                         i + 1, *frames[i] % kFrames, i + 1, static_cast<int>(std::lround(at.x)),
                         static_cast<int>(std::lround(at.y)),
                         static_cast<int>(std::lround(view->frame().width())),
                         static_cast<int>(std::lround(view->frame().height())));
        }
        // Resumed before the file is written, so a failed write does not leave the players paused.
        for (int i = 0; i < kChannels; ++i) MP_Play(live_->realplayView(i)->m_hPlayHandle());
        require(writePng(run_.screenshot, shot), "the screenshot cannot be written");
        std::fprintf(report(), "screenshot: %s (%dx%d)\n", run_.screenshot.c_str(), shot.width,
                     shot.height);
    }

private:
    // Null when another screen is on top. registerAccount tests for that; addDevice and
    // openLiveView use the result directly and so must start on the menu.
    Ref<app::MainMenuController> menu() {
        return std::dynamic_pointer_cast<app::MainMenuController>(driver_->topController());
    }
    // Pending work runs first, since an alert may still be waiting in it. The failure reads as the
    // step, a colon and the alert's message.
    void noAlert(const std::string& step) {
        driver_->runPending();
        if (auto a = driver_->topAlert()) throw Failure(step + ": " + a->message().utf8());
    }
    void setField(int tag, const std::string& text) {
        auto f = std::dynamic_pointer_cast<ui::TextField>(driver_->viewWithTag(tag));
        require(f != nullptr, "the new-device form has no field " + std::to_string(tag));
        // A field that already holds text has all of it replaced, from 0 to its length; typing
        // alone would leave the old text in place.
        const std::size_t length = f->text().length();
        if (length == 0)
            driver_->type(f, String::fromUTF8(text));
        else
            driver_->replaceSelection(f, {0, length}, String::fromUTF8(text));
    }
    // Checks the condition every tenth of a second, running the main loop
    // meanwhile: the players post nothing to it when they show a picture.
    bool poll(const std::function<bool()>& condition, double seconds) {
        // The condition is tested before the deadline, so it is tried at least once and a success
        // on the last round still counts.
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        while (!condition()) {
            if (Clock::now() >= end) return false;
            driver_->waitFor([] { return false; }, 0.1);
        }
        return true;
    }
    // The number of the frame a window shows, once it shows one.
    std::optional<uint32_t> frameNumber(int i) {
        // Empty without a player, when the query fails or when the frame has no data; callers take
        // that as no picture yet.
        MP_HANDLE player = live_->realplayView(i)->m_hPlayHandle();
        _MP_FRAME_INFO_ info{};
        if (!player || MP_GetCurrentFrameInfo(player, &info, 0) != 0 || info.nDataLength == 0)
            return std::nullopt;
        return info.nFrameNum;
    }

    // A copy, so the journey does not depend on the caller's settings staying alive.
    HeadlessRun run_;
    // Optional because its launch options are only put together in the constructor's body.
    std::optional<orvo::testing::Driver> driver_;
    // Null until openLiveView. Declared after the driver, so this reference is released before the
    // driver is destroyed.
    Ref<app::RealPlayViewController> live_;
};

}  // namespace

int runHeadlessJourney(const HeadlessRun& run) {
    app::registerAppClasses();
    // Gives the playback screen a view and its host pointer together; the raw pointer owns
    // nothing, the Ref beside it holds the view.
    app::RecordPlayView::setVideoViewMaker([](ui::Rect frame) {
        auto view = base::make<ui::PlayerView>(frame);
        return std::pair<Ref<ui::View>, void*>(view, view->hostView());
    });
    // Outside the try block, so it outlives the journey and its teardown.
    base::AutoreleasePool pool;
    try {
        Journey journey(run);
        journey.registerAccount();
        // Each step reports once it has succeeded, so the last line printed shows how far a failed
        // run came. The name and folder are printed, the password is not.
        std::fprintf(report(), "account \"%s\" registered (a fresh Documents folder: %s)\n",
                     run.accountName.c_str(), run.documents.c_str());
        journey.addDevice();
        std::fprintf(report(), "device \"Demo DVR\" added: 127.0.0.1 port %d, %d channels\n",
                     run.devicePort, kChannels);
        journey.openLiveView();
        std::fprintf(report(), "live view: the four windows play channels 1 to 4\n");
        journey.countFrames();
        journey.screenshot();
        std::fflush(report());
    } catch (const std::exception& e) {
        // The journey is already torn down here, as leaving the try block destroyed it.
        std::fprintf(errors(), "demo: %s\n", e.what());
        return 1;
    }
    return 0;
}

}  // namespace appdemo
