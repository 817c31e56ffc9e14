// The live view screen against the fake SDK and player: set-up, layouts in
// both orientations and idioms, selection and the frame, the status timer
// and labels, stop and stop-all, the modes, the quality presets with their
// written bytes, the snapshot, brightness and sound, and the talk button.
#include <filesystem>
#include <thread>

#include "CVoiceIntercom.h"
#include "MainMenuController.h"
#include "ZanUIDec.h"
#include <orvo/base/Settings.h>
#include <orvo/base/SettingsTesting.h>
#include "live_support.h"
#include <orvo/ui/PhotoAlbum.h>
#include <testsupport/Shell.h>
#include <testsupport/TempFiles.h>

using namespace livetest;

namespace {

// The fake's login answer and the fixture's device share this address, so a login to the device
// gets the four-channel reply.
const char* kAddress = "10.0.0.1";

// A live view whose window i plays channel n of one four-channel device.
struct LiveWithDevice : Live {
    // The login answer is registered before any window can start, because starting a stream is
    // what logs the device in. The constructor itself makes no SDK call: the first test finds the
    // call list still empty afterwards.
    explicit LiveWithDevice(ui::Idiom idiom = ui::Idiom::Phone) : Live(idiom) {
        fake::setLoginDeviceInfo(kAddress, loginInfo(4, 1));
        enableAllChannels();
        d = device(kAddress, 4);
        devices->add(d);
    }
    // Plays channel index n in window i and expects status 1, playing. The index counts from 0
    // while the labels count from 1, so n = 0 shows as "Channel 1". Stream type 2 is labelled
    // "Sub" and 1 "Main". ASSERT_TRUE in a helper returns from the helper alone, so the calling
    // test runs on after a failure here.
    void play(int i, int n, int streamType = 2) {
        ASSERT_TRUE(start(i, d, n, streamType));
        ASSERT_EQ(window(i)->m_iRealplayStatus(), 1);
    }
    Ref<ui::Button> button(const char* outlet) { return a.driver.outlet<ui::Button>(live, outlet); }
    std::string imageOf(const char* outlet, unsigned state = ui::ControlState::Normal) {
        // The null check turns a button without a background image into a failed name comparison
        // instead of a crash.
        auto img = button(outlet)->backgroundImageForState(state);
        return img ? img->name().utf8() : "";
    }
    Ref<app::ZanUIDec> geometry() { return live->m_zanUIDec(); }
    Ref<DeviceInfo> d;
};

bool same(ui::Rect a, ui::Rect b) {
    // Exact comparison without a tolerance: a frame has to carry the very numbers of its geometry
    // rectangle, and any rounding on the way would fail the test.
    return a.x() == b.x() && a.y() == b.y() && a.width() == b.width() && a.height() == b.height();
}

TEST(LiveScreen, FirstAppearanceOnBothIdioms) {
    for (auto idiom : {ui::Idiom::Phone, ui::Idiom::Tablet}) {
        LiveWithDevice l(idiom);
        EXPECT_EQ(l.live->title().utf8(), "Live Preview");
        // Window 0 is selected from the start, which is why later tests can press toolbar buttons
        // without a switchFocus first.
        EXPECT_EQ(l.live->m_selectedRealplayView(), l.window(0));
        auto g = l.geometry();
        const ui::Rect grid[] = {
            g->m_RealPlayView0FourPortraitScreenRC(), g->m_RealPlayView1FourPortraitScreenRC(),
            g->m_RealPlayView2FourPortraitScreenRC(), g->m_RealPlayView3FourPortraitScreenRC()};
        for (int i = 0; i < 4; ++i) {
            auto w = l.window(i);
            EXPECT_EQ(w->m_bSelectedStatus(), i == 0);
            // Status 2 is a window that is not playing, 1 one that is. In the next check, screen
            // status 1 is the four-window grid and 0 the single layout.
            EXPECT_EQ(w->m_iRealplayStatus(), 2);
            EXPECT_EQ(w->m_iScreenStatus(), 1);
            EXPECT_TRUE(same(w->frame(), grid[i])) << i;
            EXPECT_FALSE(w->isHidden());
        }
        // Windows without a channel started nothing.
        EXPECT_TRUE(fake::calls().empty());
        // Half a second is one interval of the status timer. Its tick decides which of the button,
        // spinner and label each window shows, so they are read after the clock has moved.
        l.a.driver.advance(0.5);
        for (int i = 0; i < 4; ++i) {
            EXPECT_FALSE(l.window(i)->m_selectChannelBtn()->isHidden());
            // All four windows show their channel button, but it can be pressed only in the
            // selected window.
            EXPECT_EQ(l.window(i)->m_selectChannelBtn()->isEnabled(), i == 0);
        }
        EXPECT_EQ(l.imageOf("m_ptzBtn"), "realplay.ptz.png");
        EXPECT_EQ(l.imageOf("m_volumeCtrlBtn"), "realplay.Soundclose.png");
        EXPECT_EQ(l.imageOf("m_volumeCtrlBtn", ui::ControlState::Highlighted),
                  "realplay.Soundclosesel.png");
        EXPECT_FALSE(l.button("m_switchChannelBtn")->isHidden());
        EXPECT_TRUE(l.button("m_qualityLowBtn")->isHidden());
    }
}

TEST(LiveScreen, TheStatusTimerShowsSpinnerThenLabelWithinHalfASecond) {
    LiveWithDevice l;
    // The login must be held before StartRealPlay, otherwise the stream thread could be through it
    // before the test looks and the connecting state would be missed.
    fake::hold("NET_DVR_Login_V30");
    // Channel index 2 with stream type 1 is what gives the "Gate-Channel 3-Main" label further
    // down.
    auto w = l.assign(1, l.d, 2, 1);
    ASSERT_TRUE(w->StartRealPlay());
    // Waits until the stream thread really sits in the login call. From here until the release the
    // window is certain to be connecting.
    ASSERT_TRUE(fake::waitForHeld("NET_DVR_Login_V30", 1, 20));
    // The timer's tick while the stream thread connects (the virtual clock
    // stands still while a platform thread runs).
    auto timer = l.live->m_statusTimer();
    ASSERT_NE(timer, nullptr);
    EXPECT_DOUBLE_EQ(timer->interval(), 0.5);
    // Fired by hand in place of advancing the clock. The tick sees a window that is neither
    // stopped nor playing, so it shows the spinner and hides both the button and the label.
    timer->fire();
    EXPECT_TRUE(w->m_activityView()->isAnimating());
    EXPECT_TRUE(w->m_selectChannelBtn()->isHidden());
    EXPECT_TRUE(w->m_channelNameLabel()->isHidden());
    fake::release("NET_DVR_Login_V30");
    // The stream has to be up before the clock moves, or the tick could still find the window
    // connecting and leave the spinner on.
    l.waitForStream(1);
    EXPECT_TRUE(w->m_channelNameLabel()->isHidden());  // until the next tick
    l.a.driver.advance(0.5);
    EXPECT_FALSE(w->m_activityView()->isAnimating());
    EXPECT_FALSE(w->m_channelNameLabel()->isHidden());
    EXPECT_EQ(w->m_channelNameLabel()->text().utf8(), "Gate-Channel 3-Main");
    // Sub stream, and the stopped window's button.
    l.play(2, 0);
    l.a.driver.advance(0.5);
    EXPECT_EQ(l.window(2)->m_channelNameLabel()->text().utf8(), "Gate-Channel 1-Sub");
    // Stopping changes the window's status at once, but its label and button follow at the next
    // tick, hence the advance before they are checked.
    l.window(2)->stopRealPlay();
    l.a.driver.advance(0.5);
    EXPECT_FALSE(l.window(2)->m_selectChannelBtn()->isHidden());
    EXPECT_TRUE(l.window(2)->m_channelNameLabel()->isHidden());
}

TEST(LiveScreen, OnlyTheSelectedWindowDrawsItsFrame) {
    for (auto idiom : {ui::Idiom::Phone, ui::Idiom::Tablet}) {
        LiveWithDevice l(idiom);
        // Window 2 is chosen because it is not the default selection, so a frame left on window 0
        // would be noticed.
        l.live->switchFocus(l.window(2));
        l.a.driver.runPending();
        for (int i = 0; i < 4; ++i) {
            auto w = l.window(i);
            // Marking the window dirty makes displayIfNeeded draw now, so lastDrawing holds the
            // current selection and not an earlier one.
            w->setNeedsDisplay();
            w->displayIfNeeded();
            const auto& ops = w->lastDrawing().entries();
            // An unselected window has to record no drawing operation at all, not merely a
            // different colour.
            if (i != 2) {
                EXPECT_TRUE(ops.empty()) << i;
                continue;
            }
            // The checks in the loop run only for operations that were recorded, so an empty
            // drawing would pass them all. These flags make a missing stroke colour, rectangle or
            // path operation fail after the loop.
            bool stroke = false, filledAndStroked = false, rect = false;
            for (const auto& e : ops) {
                using Op = ui::GraphicsContext::Op;
                if (e.op == Op::StrokeColor) {
                    EXPECT_FLOAT_EQ(e.color[0], 166 / 255.0f);
                    EXPECT_FLOAT_EQ(e.color[1], 13 / 255.0f);
                    EXPECT_FLOAT_EQ(e.color[2], 15 / 255.0f);
                    EXPECT_FLOAT_EQ(e.color[3], 1);
                    stroke = true;
                }
                if (e.op == Op::LineWidth) {
                    EXPECT_FLOAT_EQ(e.value, l.geometry()->m_SelectedLineWidth());
                }
                if (e.op == Op::AddRect) {
                    EXPECT_TRUE(
                        same(e.rect, ui::Rect{0, 0, w->frame().width(), w->frame().height()}));
                    rect = true;
                }
                if (e.op == Op::FillStrokePath) filledAndStroked = true;
            }
            EXPECT_TRUE(stroke && rect && filledAndStroked);
        }
    }
}

TEST(LiveScreen, SelectionMovesTheFrameAndTheSound) {
    LiveWithDevice l;
    l.play(0, 0);
    // Players are numbered in the order they open, so window 0 has mp1 and window 2 has mp2, not
    // mp3.
    l.play(2, 1);
    l.window(2)->setVolumeIsOpen(true);
    // Taken after the set-up, so that calls made while starting the streams and setting the sound
    // flag are not counted as effects of the focus change.
    const auto mark = fake::calls().size();
    l.live->switchFocus(l.window(2));
    EXPECT_EQ(l.live->m_selectedRealplayView(), l.window(2));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(l.window(i)->m_bSelectedStatus(), i == 2) << i;
    // The order matters as well as the values: the window losing the focus is silenced first, then
    // the new one is set to 32767, because its own sound flag is on. Window 2's flag had no such
    // effect on the toolbar while window 0 was selected.
    EXPECT_EQ(callsSince(mark, "MP_SetVolume"),
              (std::vector<std::string>{"MP_SetVolume(mp1, 0)", "MP_SetVolume(mp2, 32767)"}));
    EXPECT_EQ(l.imageOf("m_volumeCtrlBtn"), "realplay.Soundopen.png");
    EXPECT_EQ(l.imageOf("m_fullvolumeCtrlBtn"), "fullscreen.Soundopen.png");
}

TEST(LiveScreen, SingleLayoutAndRotation) {
    for (auto idiom : {ui::Idiom::Phone, ui::Idiom::Tablet}) {
        LiveWithDevice l(idiom);
        auto g = l.geometry();
        auto w = l.window(1);
        // Mode 0 is the single layout. Window 1 was not selected before, so this also shows that
        // enlarging a window selects it and hides the other three.
        w->setScreenMode(0);
        EXPECT_TRUE(w->m_bSelectedStatus());
        EXPECT_TRUE(same(w->frame(), g->m_RealPlayViewOnePortraitScreenRC()));
        for (int i = 0; i < 4; ++i) EXPECT_EQ(l.window(i)->isHidden(), i != 1) << i;
        EXPECT_TRUE(l.live->isOneViewInOneScreen());
        l.live->switchFocus(w);
        l.a.driver.rotate(ui::Orientation::LandscapeLeft);
        EXPECT_FALSE(l.live->m_bPortraitMode());
        EXPECT_TRUE(same(w->frame(), g->m_RealPlayViewOneLandscapeScreenRC()));
        // Window 0 is hidden at this point, yet rotation still gives it its landscape grid frame.
        // That is why it is in place when the grid comes back.
        EXPECT_TRUE(same(l.window(0)->frame(), g->m_RealPlayView0FourLandscapeScreenRC()));
        EXPECT_TRUE(l.live->m_fullScreenToolBarView->isHidden() == false);
        EXPECT_TRUE(l.live->m_scrollView->isHidden());
        EXPECT_TRUE(same(l.live->m_fullScreenToolBarView->frame(), g->m_FullScreenToolBarStopRc()));
        // The window lays its play view out for the orientation and layout.
        w->layoutIfNeeded();
        EXPECT_TRUE(same(w->m_playView()->frame(), g->m_RealPlayViewOneLandscapeLiveWndRC()));
        // Back to the grid, then portrait.
        w->setScreenMode(1);
        EXPECT_TRUE(same(w->frame(), g->m_RealPlayView1FourLandscapeScreenRC()));
        for (int i = 0; i < 4; ++i) EXPECT_FALSE(l.window(i)->isHidden()) << i;
        EXPECT_FALSE(l.live->isOneViewInOneScreen());
        l.a.driver.rotate(ui::Orientation::Portrait);
        EXPECT_TRUE(l.live->m_bPortraitMode());
        EXPECT_TRUE(same(w->frame(), g->m_RealPlayView1FourPortraitScreenRC()));
        EXPECT_TRUE(l.live->m_fullScreenToolBarView->isHidden());
        w->layoutIfNeeded();
        EXPECT_TRUE(same(w->m_playView()->frame(), g->m_RealPlayViewFourPortraitLiveWndRC()));
        EXPECT_TRUE(
            same(w->m_channelNameLabel()->frame(), g->m_RealPlayViewFourPortraitChanNameLabRC()));
    }
}

TEST(LiveScreen, ModesExcludeEachOther) {
    LiveWithDevice l;
    // PTZ on a window that does not play: nothing.
    l.a.driver.tap(l.button("m_ptzBtn"));
    EXPECT_FALSE(l.live->m_bPtzOpenStatus());
    // Quality and PTZ are tried on a playing window, since the press above showed that PTZ ignores
    // one that is not.
    l.play(0, 0);
    l.a.driver.tap(l.button("m_qualityBtn"));
    EXPECT_TRUE(l.live->m_bQualityStatus());
    EXPECT_EQ(l.imageOf("m_qualityBtn"), "realplay.qualitystay.png");
    // The preset buttons take the place of the ordinary toolbar buttons while the mode is on, so
    // one group hides as the other shows.
    EXPECT_FALSE(l.button("m_qualityLowBtn")->isHidden());
    EXPECT_TRUE(l.button("m_switchChannelBtn")->isHidden());
    // No mode is switched off by hand in this test. Each press on another mode's button has to end
    // the mode before it, including its highlighted image, buttons or panel.
    l.a.driver.tap(l.button("m_ptzBtn"));
    EXPECT_TRUE(l.live->m_bPtzOpenStatus());
    EXPECT_FALSE(l.live->m_bQualityStatus());
    EXPECT_EQ(l.imageOf("m_ptzBtn"), "realplay.ptzstay.png");
    // PTZ puts the selected window into single layout and shows the arrows.
    EXPECT_EQ(l.window(0)->m_iScreenStatus(), 0);
    EXPECT_FALSE(l.button("m_ptzupBtn")->isHidden());
    l.a.driver.tap(l.button("m_bookmarkBtn"));
    EXPECT_TRUE(l.live->m_bBookmarkStatus());
    EXPECT_FALSE(l.live->m_bPtzOpenStatus());
    EXPECT_TRUE(l.button("m_ptzupBtn")->isHidden());
    EXPECT_FALSE(l.live->m_bookmarkPanelView->isHidden());
    EXPECT_EQ(l.imageOf("m_bookmarkBtn"), "realplay.bookmarkstay.png");
    // Switching PTZ off again leaves the single layout.
    EXPECT_EQ(l.window(0)->m_iScreenStatus(), 0);
    l.a.driver.tap(l.button("m_qualityBtn"));
    EXPECT_FALSE(l.live->m_bBookmarkStatus());
    EXPECT_TRUE(l.live->m_bookmarkPanelView->isHidden());
    // Every appearance starts with all three off.
    l.live->viewWillAppear(false);
    EXPECT_FALSE(l.live->m_bQualityStatus() || l.live->m_bPtzOpenStatus() ||
                 l.live->m_bBookmarkStatus());
}

TEST(LiveScreen, StopOneAndStopAll) {
    LiveWithDevice l;
    for (int i = 0; i < 4; ++i) l.play(i, i);
    // The flag is switched on so that the check after the stop can show it being cleared. Stopping
    // one window clears its sound flag, unlike stop-all.
    l.window(0)->setVolumeIsOpen(true);
    l.live->switchFocus(l.window(0));
    l.a.driver.tap(l.button("m_stopOneBtn"));
    auto w0 = l.window(0);
    EXPECT_EQ(w0->m_iRealplayStatus(), 2);
    // Stopping from the toolbar also drops the device, so the window is empty afterwards. Leaving
    // the screen, by contrast, stops the streams but keeps the assignment for a restart.
    EXPECT_EQ(w0->m_deviceInfo(), nullptr);
    EXPECT_FALSE(w0->volumeIsOpen());
    EXPECT_EQ(l.window(1)->m_iRealplayStatus(), 1);
    // Stop-all: every window stopped and emptied; the toolbar ends on window 3.
    l.window(3)->setVolumeIsOpen(true);
    l.a.driver.tap(l.button("m_stopAllBtn"));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(l.window(i)->m_iRealplayStatus(), 2) << i;
        EXPECT_EQ(l.window(i)->m_channelInfo(), nullptr) << i;
    }
    EXPECT_EQ(fake::openPlayerCount(), 0u);
    // One stop came from the single stop and three from stop-all. Window 0 had already stopped,
    // and a second SDK call for it would make this five.
    EXPECT_EQ(fake::countOf("NET_DVR_StopRealPlay"), 4u);
    // The selection stays on window 0 although the volume image checked next shows window 3's
    // sound state.
    EXPECT_EQ(l.live->m_selectedRealplayView(), l.window(0));
    EXPECT_EQ(l.imageOf("m_volumeCtrlBtn"), "realplay.Soundopen.png");
    // Stop-all leaves the sound flags.
    EXPECT_TRUE(l.window(3)->volumeIsOpen());
}

TEST(LiveScreen, LeavingStopsEveryWindowAndComingBackRestartsThem) {
    LiveWithDevice l;
    l.play(0, 0);
    l.play(3, 1);
    l.live->viewWillDisappear(false);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(l.window(i)->m_iRealplayStatus(), 2);
    EXPECT_EQ(fake::openPlayerCount(), 0u);
    // Taken after the windows have stopped, so that the first two stream starts and the first
    // login stay out of the counts below.
    const auto mark = fake::calls().size();
    l.live->viewWillAppear(false);
    l.waitForStream(0);
    l.waitForStream(3);
    // Two restarts and no more: windows 1 and 2 had no channel assigned, so coming back starts
    // nothing in them.
    EXPECT_EQ(callsSince(mark, "NET_DVR_RealPlay_V30").size(), 2u);
    // The device was logged in already: no second login.
    EXPECT_TRUE(callsSince(mark, "NET_DVR_Login").empty());
}

// The compression record the fake device answers: every byte distinct.
std::vector<uint8_t> compressionRecord() {
    std::vector<uint8_t> r(116);
    // The step 7 shares no factor with 256, so the values do not repeat within 116 bytes even
    // after wrapping. Byte 88, for example, is 88 * 7 + 3 = 619, stored as 107. A byte that was
    // moved or left unwritten therefore shows up in the comparison.
    for (std::size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(i * 7 + 3);
    return r;
}

TEST(LiveScreen, QualityPresetsWriteOnlyTheirNetworkStreamValues) {
    struct Row {
        const char* outlet;
        // These four go into bytes 88 to 91 of the record, one byte each and in this order.
        uint8_t streamType, resolution, bitrateType, picQuality;
        // These two are 32-bit values, the bit rate in bytes 92 to 95 and the frame rate in bytes
        // 96 to 99.
        uint32_t bitrate, frameRate;
    } rows[] = {
        {"m_qualityLowBtn", 0, 2, 1, 2, 2, 7},
        {"m_qualityMidBtn", 0, 2, 1, 2, 7, 9},
        {"m_qualityHighBtn", 0, 1, 1, 2, 11, 8},
    };
    for (const auto& r : rows) {
        // A fresh screen for each preset: the exact one-entry list below needs a call record
        // without the previous row's write.
        LiveWithDevice l;
        // The window plays the main stream; the preset changes the sub stream.
        fake::setConfigBytes(1040, compressionRecord());
        // Channel index 2 reaches the SDK as channel 3, the third argument of the expected write.
        l.play(0, 2, 1);
        l.a.driver.tap(l.button("m_qualityBtn"));
        l.a.driver.tap(l.button(r.outlet));
        ASSERT_TRUE(fake::waitForCalls("NET_DVR_SetDVRConfig", 1, 20)) << r.outlet;
        // Read after the write was seen, so the thread is the one this press started. Waiting for
        // its end keeps it from running on while the screen is torn down.
        auto t = l.live->m_qosThreadID();
        ASSERT_TRUE(l.a.driver.waitFor([&] { return t->isFinished(); }, 20));
        EXPECT_EQ(fake::callTexts("NET_DVR_SetDVRConfig"),
                  (std::vector<std::string>{"NET_DVR_SetDVRConfig(0, 1041, 3, ptr, 116)"}));
        // The expectation starts from the record the device answered and replaces bytes 88 to 99.
        // Comparing all 116 bytes proves that the other 104 go back unchanged.
        auto expected = compressionRecord();
        expected[88] = r.streamType;
        expected[89] = r.resolution;
        expected[90] = r.bitrateType;
        expected[91] = r.picQuality;
        for (int k = 0; k < 4; ++k) {
            // Low byte first: a bit rate of 11 becomes 11, 0, 0, 0 in bytes 92 to 95.
            expected[92 + k] = static_cast<uint8_t>(r.bitrate >> (8 * k));
            expected[96 + k] = static_cast<uint8_t>(r.frameRate >> (8 * k));
        }
        EXPECT_EQ(fake::setConfigInputs().back(), expected) << r.outlet;
    }
}

TEST(LiveScreen, ASecondQualityPressWhileTheFirstRunsIsDropped) {
    LiveWithDevice l;
    l.play(0, 0);
    // Holding the write keeps the first press's thread alive inside the SDK call, which is the
    // state the second press has to meet.
    fake::hold("NET_DVR_SetDVRConfig");
    l.a.driver.tap(l.button("m_qualityBtn"));
    l.a.driver.tap(l.button("m_qualityLowBtn"));
    ASSERT_TRUE(fake::waitForHeld("NET_DVR_SetDVRConfig", 1, 20));
    // This press comes while the first thread is known to be blocked. It is dropped and not
    // queued, as the count of one after the release shows.
    l.a.driver.tap(l.button("m_qualityHighBtn"));
    fake::release("NET_DVR_SetDVRConfig");
    auto t = l.live->m_qosThreadID();
    ASSERT_TRUE(l.a.driver.waitFor([&] { return t->isFinished(); }, 20));
    EXPECT_EQ(fake::countOf("NET_DVR_SetDVRConfig"), 1u);
    // Byte 89 tells the two presets apart: the low one writes 2, the high one 1.
    EXPECT_EQ(fake::setConfigInputs().back()[89], 2);  // the low preset's resolution
    // Once it has finished, the next press runs.
    l.a.driver.tap(l.button("m_qualityHighBtn"));
    // The count is for the whole test, so 2 means the new press has reached its write. The thread
    // is fetched again afterwards because the earlier reference is to the finished one.
    ASSERT_TRUE(fake::waitForCalls("NET_DVR_SetDVRConfig", 2, 20));
    t = l.live->m_qosThreadID();
    ASSERT_TRUE(l.a.driver.waitFor([&] { return t->isFinished(); }, 20));
}

TEST(LiveScreen, QualityPresetFailures) {
    LiveWithDevice l;
    // Not playing: no SDK call at all.
    EXPECT_FALSE(l.window(1)->setMidCompressParam());
    EXPECT_TRUE(fake::calls().empty());
    l.play(1, 1);
    l.live->switchFocus(l.window(1));
    // The pair is the call's return value and the error it leaves: 0 for failure and 23, the
    // number that appears in the alert.
    fake::setOutcome("NET_DVR_GetDVRConfig", {0, 23});
    EXPECT_FALSE(l.window(1)->setLowCompressParam());
    // The alert is shown from the main loop, so pending work has to run before the alerts are
    // read.
    l.a.driver.runPending();
    EXPECT_EQ(
        l.alerts(),
        (std::vector<std::string>{"Warning: Get remote config parameters failed: 23 [Confirm]"}));
    // A failed read ends the preset before the write. There is no record to change, so nothing may
    // be sent to the device.
    EXPECT_EQ(fake::countOf("NET_DVR_SetDVRConfig"), 0u);
    // A refused write is silent.
    l.dismissAlerts();
    // The read has to succeed again, or the call would fail before it reached the write that is
    // under test.
    fake::clearOutcome("NET_DVR_GetDVRConfig");
    fake::setOutcome("NET_DVR_SetDVRConfig", {0, 23});
    EXPECT_FALSE(l.window(1)->setHighCompressParam());
    l.a.driver.runPending();
    EXPECT_TRUE(l.alerts().empty());
}

TEST(LiveScreen, SnapshotIntoThePhotoAlbum) {
    LiveWithDevice l;
    // A window that does not play: no picture, no SDK call.
    EXPECT_FALSE(l.window(0)->capture());
    EXPECT_TRUE(fake::calls().empty());
    l.play(0, 0);
    orvo::testsupport::TempDir tmp;
    // Starts at a failing value, so the assertion below passes only if the command really reported
    // success. The test needs ffmpeg to be installed.
    int status = -1;
    orvo::testsupport::Shell(
        "ffmpeg -v error -f lavfi -i testsrc=size=96x64 -frames:v 1 -y " + tmp.Path("shot.jpg"),
        &status);
    ASSERT_EQ(status, 0);
    const std::string jpeg = orvo::testsupport::ReadFile(tmp.Path("shot.jpg"));
    // A real JPEG serves as the player's picture. Comparing the saved file with it byte for byte
    // shows that the picture is stored as delivered, without being encoded again.
    fake::setPictureData(std::vector<uint8_t>(jpeg.begin(), jpeg.end()));
    l.a.driver.tap(l.button("m_captureBtn"));
    EXPECT_EQ(fake::callTexts("MP_GetPictureData"),
              (std::vector<std::string>{"MP_GetPictureData(mp1, 1, 16, ptr, ptr, 0, 0)"}));
    const auto saved = ui::photo_album::folder() + "/photo-0001.jpg";
    EXPECT_EQ(orvo::testsupport::ReadFile(saved), jpeg);
    ASSERT_NE(l.live->m_audioPlayer(), nullptr);
    // The player refuses, or gives no bytes: nothing saved.
    fake::pushOutcome("MP_GetPictureData", {static_cast<long long>(0x80000005u), 0});
    EXPECT_FALSE(l.window(0)->capture());
    fake::setPictureData({});
    EXPECT_FALSE(l.window(0)->capture());  // no bytes: no picture
    // Both refused captures come after photo-0001, so a file saved by either would carry the next
    // number.
    EXPECT_FALSE(std::filesystem::exists(ui::photo_album::folder() + "/photo-0002.jpg"));
}

TEST(LiveScreen, BrightnessOfThePlayingWindow) {
    LiveWithDevice l;
    auto w = l.window(0);
    auto p = w->getPreviewParam();
    // The values are unsigned, so one sum of zero stands in for four separate checks.
    EXPECT_EQ(p.m_dwBrightValue + p.m_dwContrastValue + p.m_dwSaturationValue + p.m_dwHueValue, 0u);
    // On a window that does not play, the setter gives up before storing anything, so the value
    // stays 0. The last part of this test shows the other case, where the value is stored and then
    // the SDK refuses it.
    EXPECT_FALSE(w->setPreviewParamBright(6));
    EXPECT_EQ(w->m_previewParam().m_dwBrightValue, 0u);
    EXPECT_TRUE(fake::calls().empty());
    l.play(0, 0);
    // The fake answers level 6 for every effect.
    p = w->getPreviewParam();
    EXPECT_EQ(fake::callTexts("NET_DVR_ClientGetVideoEffect"),
              (std::vector<std::string>{"NET_DVR_ClientGetVideoEffect(0)"}));
    EXPECT_EQ(p.m_dwHueValue, 6u);
    w->setPreviewParamBright(3);
    EXPECT_EQ(fake::callTexts("NET_DVR_ClientSetVideoEffect").back(),
              "NET_DVR_ClientSetVideoEffect(0, 3, 6, 6, 6)");
    fake::setOutcome("NET_DVR_ClientSetVideoEffect", {0, 23});
    EXPECT_FALSE(w->setPreviewParamBright(6));
    // The new level is stored before the SDK call and is not rolled back when the call fails.
    EXPECT_EQ(w->m_previewParam().m_dwBrightValue, 6u);  // kept though the write failed
    EXPECT_EQ(fake::callTexts("NET_DVR_ClientSetVideoEffect").back(),
              "NET_DVR_ClientSetVideoEffect(0, 6, 6, 6, 6)");
}

TEST(LiveScreen, TheSoundButtonFollowsTheSelectedPlayingWindow) {
    LiveWithDevice l;
    // A window that does not play: the press switches sound off.
    l.a.driver.tap(l.button("m_volumeCtrlBtn"));
    EXPECT_FALSE(l.window(0)->volumeIsOpen());
    l.play(0, 0);
    l.play(1, 1);
    // Window 1's flag is on although it is not selected, so the press on window 0 has something to
    // clear: just one window may have sound.
    l.window(1)->setVolumeIsOpen(true);
    auto mark = fake::calls().size();
    l.a.driver.tap(l.button("m_volumeCtrlBtn"));
    EXPECT_TRUE(l.window(0)->volumeIsOpen());
    EXPECT_FALSE(l.window(1)->volumeIsOpen());
    // A single call: window 1's flag is cleared without a volume call for mp2.
    EXPECT_EQ(callsSince(mark, "MP_SetVolume"),
              (std::vector<std::string>{"MP_SetVolume(mp1, 32767)"}));
    EXPECT_EQ(l.imageOf("m_volumeCtrlBtn"), "realplay.Soundopen.png");
    EXPECT_EQ(l.imageOf("m_volumeCtrlBtn", ui::ControlState::Highlighted),
              "realplay.Soundopensel.png");
    mark = fake::calls().size();
    l.a.driver.tap(l.button("m_volumeCtrlBtn"));
    EXPECT_FALSE(l.window(0)->volumeIsOpen());
    EXPECT_EQ(callsSince(mark, "MP_SetVolume"), (std::vector<std::string>{"MP_SetVolume(mp1, 0)"}));
    EXPECT_EQ(l.imageOf("m_fullvolumeCtrlBtn"), "fullscreen.Soundclose.png");
}

// Two-way audio against the fake SDK with the null audio backend.
struct LiveTalk : LiveWithDevice {
    // Set once the base fixture is built but before any talk session exists, so the sessions
    // started by the tests use the null backend and need no sound hardware.
    LiveTalk() { base::SettingsTesting::setOverride("audio_backend", "null"); }
    bool talking(int i) {
        // A window that has not been used for talking may have no session object, which counts as
        // not talking.
        auto* s = window(i)->voiceIntercom();
        return s && s->IsIntercoming();
    }
    void pressTalk() { a.driver.tap(button("m_voiceIntercomBtn")); }
    // The four talk images, normal and highlighted, of both toolbars.
    std::vector<std::string> talkImages() {
        const auto hi = ui::ControlState::Highlighted;
        // The order has to match kTalkOn and kTalkOff, which are compared with this list as a
        // whole.
        return {imageOf("m_voiceIntercomBtn"), imageOf("m_voiceIntercomBtn", hi),
                imageOf("m_fullScreenVoiceIntercomBtn"),
                imageOf("m_fullScreenVoiceIntercomBtn", hi)};
    }
};

const std::vector<std::string> kTalkOn = {"realplay.intercom.on.png", "realplay.intercom.onsel.png",
                                          "fullscreen.intercom.on.png",
                                          "fullscreen.intercom.onsel.png"};
const std::vector<std::string> kTalkOff = {
    "realplay.intercom.off.png", "realplay.intercom.offsel.png", "fullscreen.intercom.off.png",
    "fullscreen.intercom.offsel.png"};

TEST(LiveScreen, TheTalkButtonStartsTwoWayAudioOrSaysWhyNot) {
    struct Case {
        const char* name;
        int talkByte;    // the device's talk-audio coding
        bool refused;    // the SDK refuses the voice link ...
        uint32_t error;  // ... with this error
        bool talking;
        std::vector<std::string> alerts;
    } cases[] = {
        {"started", 2, false, 0, true, {}},
        {"voice channel taken",
         2,
         true,
         31,
         false,
         {"Warning: Two-way audio has been occupied [Confirm]"}},
        {"another refusal",
         2,
         true,
         17,
         false,
         {"Warning: Starting two-way audio failed [Confirm]"}},
        {"unsupported coding",
         3,
         false,
         0,
         false,
         {"Warning: Starting two-way audio failed [Confirm]"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LiveTalk l;
        l.play(0, 0);
        // Valid only after play, which logs the device in. A negative ID means not logged in, and
        // 0 is a valid one.
        const LONG user = l.d->lUserID();
        ASSERT_GE(user, 0);
        // The coding is the first byte of the record, and the other seven are zero. It is set
        // before the press because starting to talk reads it from the device.
        fake::setConfigBytes(NET_DVR_GET_TALKAUDIO, {uint8_t(c.talkByte), 0, 0, 0, 0, 0, 0, 0});
        // The refusal has to be -1, since 0 is a valid voice handle: the first session in the next
        // test gets it.
        if (c.refused) fake::setOutcome("NET_DVR_StartVoiceCom_MR_V30", {-1, c.error});
        const auto mark = fake::calls().size();
        l.pressTalk();
        l.a.driver.runPending();
        EXPECT_EQ(l.talking(0), c.talking);
        EXPECT_EQ(l.talkImages(), c.talking ? kTalkOn : kTalkOff);
        EXPECT_EQ(l.alerts(), c.alerts);
        const auto starts = callsSince(mark, "NET_DVR_StartVoiceCom_MR_V30");
        // The unsupported coding ends the attempt before the voice link is asked for. The two
        // refusals do reach the SDK, so they count one call each.
        ASSERT_EQ(starts.size(), c.talkByte == 3 ? 0u : 1u);
        if (!starts.empty()) {
            const std::string head =
                "NET_DVR_StartVoiceCom_MR_V30(" + std::to_string(user) + ", 1, ";
            // A prefix test: rfind from position 0 can match only at the start. The arguments
            // after the second are left out of the comparison.
            EXPECT_EQ(starts[0].rfind(head, 0), 0u) << starts[0];
        }
        l.dismissAlerts();
        // The refusal is taken back so that it cannot leak into the next case.
        fake::clearOutcome("NET_DVR_StartVoiceCom_MR_V30");
    }
}

TEST(LiveScreen, TalkingMovesToTheWindowThatStartsAndPressingAgainStops) {
    LiveTalk l;
    l.play(0, 0);
    l.play(1, 1);
    l.pressTalk();
    ASSERT_TRUE(l.talking(0));
    EXPECT_EQ(l.talkImages(), kTalkOn);
    l.live->switchFocus(l.window(1));
    // The images show the selected window's state. Window 0 goes on talking, as its stop appears
    // only after the mark below.
    EXPECT_EQ(l.talkImages(), kTalkOff);
    auto mark = fake::calls().size();
    l.pressTalk();
    EXPECT_TRUE(l.talking(1));
    EXPECT_FALSE(l.talking(0));
    // Voice handles count up from 0 in the order of the starts: window 0 got 0 and window 1 gets
    // 1.
    EXPECT_EQ(callsSince(mark, "NET_DVR_StopVoiceCom"),
              (std::vector<std::string>{"NET_DVR_StopVoiceCom(0)"}));
    // Window 0's stop does not touch the toolbar of the selected window 1.
    EXPECT_EQ(l.talkImages(), kTalkOn);
    EXPECT_TRUE(l.alerts().empty());
    // Pressing again stops window 1's.
    mark = fake::calls().size();
    l.pressTalk();
    EXPECT_FALSE(l.talking(1));
    EXPECT_EQ(callsSince(mark, "NET_DVR_StopVoiceCom"),
              (std::vector<std::string>{"NET_DVR_StopVoiceCom(1)"}));
    EXPECT_TRUE(callsSince(mark, "NET_DVR_StartVoiceCom").empty());
    EXPECT_EQ(l.talkImages(), kTalkOff);
    // The landscape toolbar's button does the same.
    l.a.driver.rotate(ui::Orientation::LandscapeLeft);
    l.a.driver.tap(l.button("m_fullScreenVoiceIntercomBtn"));
    EXPECT_TRUE(l.talking(1));
    EXPECT_EQ(l.talkImages(), kTalkOn);
    l.a.driver.rotate(ui::Orientation::Portrait);
}

TEST(LiveScreen, TheTalkButtonDoesNothingWithoutALoggedInDevice) {
    LiveTalk l;
    // Window 1: no device. Window 2: a device that is not logged in.
    auto other = device("10.0.0.2", 4, 2);
    // Assigned but not started. Starting would log the device in and defeat the purpose of this
    // case.
    l.assign(2, other, 0);
    for (int i : {1, 2}) {
        SCOPED_TRACE(i);
        l.live->switchFocus(l.window(i));
        const auto mark = fake::calls().size();
        l.pressTalk();
        l.a.driver.runPending();
        EXPECT_TRUE(callsSince(mark, "NET_DVR_StartVoiceCom").empty());
        // The talk coding is not even read, so the press ends at the login check, before any
        // request to the device.
        EXPECT_TRUE(callsSince(mark, "NET_DVR_GetDVRConfig").empty());
        EXPECT_FALSE(l.talking(i));
        EXPECT_EQ(l.talkImages(), kTalkOff);
        EXPECT_TRUE(l.alerts().empty());
    }
}

TEST(LiveScreen, OnlyGoingBackToTheMainMenuStopsTwoWayAudio) {
    LiveTalk l;
    // The live view on top of a main menu, as the menu pushes it.
    auto nav = l.delegate->ovroNavViewController();
    // The fixture has the live view on the stack already. It is taken off so that the main menu
    // can go beneath it, and l.live keeps the controller alive meanwhile.
    nav->popViewControllerAnimated(false);
    nav->pushViewController(base::make<app::MainMenuController>(ui::TableViewStyle::Grouped),
                            false);
    nav->pushViewController(l.live, false);
    l.a.driver.runPending();
    l.play(0, 0);
    l.play(2, 2);
    l.pressTalk();
    l.live->switchFocus(l.window(2));
    l.pressTalk();
    // Window 2's start stopped window 0's; start window 0's again beside it.
    ASSERT_EQ(l.window(0)->voiceIntercom()->Start(l.d->lUserID()), 0);
    ASSERT_TRUE(l.talking(0));
    ASSERT_TRUE(l.talking(2));
    // Covered by another screen: live view stops, two-way audio goes on.
    nav->pushViewController(base::make<ui::ViewController>(), false);
    l.a.driver.runPending();
    EXPECT_EQ(l.window(0)->m_iRealplayStatus(), 2);
    EXPECT_TRUE(l.talking(0));
    EXPECT_TRUE(l.talking(2));
    nav->popViewControllerAnimated(false);
    l.a.driver.runPending();
    // Both streams restart when the live view reappears. Waiting for them here means that the pop
    // below meets windows that are playing, not ones still connecting.
    l.waitForStream(0);
    l.waitForStream(2);
    // Back to the main menu: every window's session stops.
    const auto mark = fake::calls().size();
    nav->popViewControllerAnimated(false);
    l.a.driver.runPending();
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(l.talking(i)) << i;
    // Walked 0 to 3: window 0's second session (handle 2), then window 2's.
    EXPECT_EQ(callsSince(mark, "NET_DVR_StopVoiceCom"),
              (std::vector<std::string>{"NET_DVR_StopVoiceCom(2)", "NET_DVR_StopVoiceCom(1)"}));
}

}  // namespace
