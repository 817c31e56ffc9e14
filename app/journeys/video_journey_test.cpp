// The live view and playback at the window, with the demo's simulated device
// (four moving channels, recordings of the last hours that carry their own
// pictures): what lies above a video is drawn above it and takes the clicks.
// The live windows' "+" buttons show and fill the four windows; over four
// playing windows the bookmark panel shows, an alert raised from it shows
// and its Confirm button answers it, and a named bookmark is stored; the PTZ
// arrows and the preset and brightness panels show over the picture and
// reach the device. A recording plays back: the picture moves, pause holds
// it, a seek on the progress bar shows the new time.
//
// ORVO_JOURNEY_PROGRAM runs the journeys against another build of the app.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <dbstore/DBInterface.h>
#include "OrvoWindow.h"
#include "demo_media.h"
#include <testsupport/DeviceSimulator.h>
#include <testsupport/TempFiles.h>

namespace {

using devsim::Json;
using journey::Box;
using journey::OrvoWindow;
using journey::Picture;

constexpr const char* kDeviceName = "Demo DVR";
constexpr const char* kDevicePassword = "Demo_pw_5839";
constexpr std::uint32_t kPreset = 0x30200;
constexpr std::uint32_t kEffectSet = 0x30008;
constexpr std::uint32_t kPtzUp = 21;  // PTZ_CMD_UP; its stop is the complement

// The demo's device, made once for the process.
struct DemoDevice {
    orvo::testsupport::TempDir media{"orvo_video_journey"};
    appdemo::Media streams;
    devsim::Device device;
    DemoDevice() {
        if (!appdemo::makeMedia(media.path(), &streams)) return;
        device = orvo::testsupport::ProcessSimulator()->add_device(
            appdemo::deviceOptions(streams, "admin", kDevicePassword));
    }
};
DemoDevice& demo() {
    static DemoDevice d;
    return d;
}
devsim::Simulator& sim() {
    return *orvo::testsupport::ProcessSimulator();
}

// The store of a run against a device with the demo's options.
journey::Launch launchWith(const devsim::Device& device) {
    journey::Launch l;
    journey::StoredDevice d;
    d.name = kDeviceName;
    d.port = device.port;
    d.password = kDevicePassword;
    d.channels = appdemo::kChannels;
    l.devices.push_back(d);
    return l;
}
journey::Launch demoLaunch() {
    return launchWith(demo().device);
}

// ---- the live view (phone layout, points of the window)

// The screen's content lies under the status and navigation bars.
constexpr float kTop = 64;

// Window i of the four: its frame, the picture inside it, its "+" button.
Box frameOf(int i) {
    return {i % 2 == 0 ? 0 : 161, static_cast<int>(kTop) + (i < 2 ? 0 : 155), 159, 153};
}
struct Area {
    float x, y, w, h;
};
Area pictureOf(int i) {
    const Box f = frameOf(i);
    return {static_cast<float>(f.x + 1), static_cast<float>(f.y + 1), 157, 128};
}
Area plusOf(int i) {
    const Box f = frameOf(i);
    return {static_cast<float>(f.x + 54), static_cast<float>(f.y + 43), 50, 66};
}

Box px(OrvoWindow& w, const Area& a) {
    return w.pixels(a.x, a.y, a.w, a.h);
}

// Whether the area changes from its first shot within the time (a picture
// that moves).
bool movesWithin(OrvoWindow& w, const Area& a, double seconds) {
    const Picture first = w.shot(a.x, a.y, a.w, a.h);
    return xsession::waitUntil(
        [&] { return xsession::differingShare(first, w.shot(a.x, a.y, a.w, a.h)) > 0.02; }, seconds,
        0.1);
}
bool moves(OrvoWindow& w, const Area& a) {
    return movesWithin(w, a, journey::kPatience);
}
bool eventually(const std::function<bool()>& done) {
    return xsession::waitUntil(done, journey::kPatience, 0.1);
}

// The white of a control's face or a glyph on it.
double white(const Picture& p, Box b) {
    return journey::colourShare(p, b, 255, 255, 255, 6);
}

// A click once the window has stood still for half a second: a screen
// pushed in hears that it appeared a third of a second later, and its
// controls answer from then on.
// The area watched is the whole window unless a part is named (where
// pictures move elsewhere on the screen).
void clickSettled(OrvoWindow& w, float x, float y, Area watched = {0, 0, 320, 480}) {
    Picture last;
    int still = 0;
    xsession::waitUntil(
        [&] {
            Picture now = w.shot(watched.x, watched.y, watched.w, watched.h);
            still = now.width > 0 && now.rgb == last.rgb ? still + 1 : 0;
            last = std::move(now);
            return still >= 5;
        },
        journey::kPatience, 0.1);
    w.click(x, y);
}

// Window i is the selected one: its red frame (166, 13, 15) runs down its
// left edge.
bool selected(OrvoWindow& w, const Picture& p, int i) {
    const Box f = frameOf(i);
    // The stroke lies on the frame's edge: the column left of it or its first.
    for (int x : {f.x - 1, f.x})
        if (x >= 0 && journey::colourShare(
                          p, w.pixels(static_cast<float>(x), static_cast<float>(f.y + 20), 1, 100),
                          166, 13, 15, 24) > 0.8)
            return true;
    return false;
}

// The live view is on top, window i selected. (The screen's title is not
// read: the back button's title overlaps it.)
bool showsLiveView(OrvoWindow& w, int i = 0) {
    return w.waitFor([&](const Picture& p) { return selected(w, p, i); });
}

// The screens are known by colours of theirs, not by their titles (the back
// button's title overlaps some) nor by text, whose fonts may change.
//
// The main menu: the Live Preview row's blue icon (0.18, 0.44, 0.71).
bool showsMainMenu(OrvoWindow& w) {
    return w.waitFor([&](const Picture& p) {
        return journey::colourShare(p, w.pixels(16, 74, 8, 6), 47, 111, 181, 8) > 0.9;
    });
}

// A table's row with the light gradient of the pickers' headers, by the
// row's top in window points.
bool showsPickerRow(OrvoWindow& w, float top) {
    return w.waitFor([&](const Picture& p) {
        return journey::colourShare(p, w.pixels(150, top + 14, 100, 6), 208, 217, 227, 14) > 0.9;
    });
}

// From the main menu to the live view.
void openLiveView(OrvoWindow& w) {
    ASSERT_TRUE(showsMainMenu(w));
    clickSettled(w, 100, 95);
    ASSERT_TRUE(showsLiveView(w));
}

// Window i filled through its "+" button (which answers once its window is
// the selected one: a click beside the button selects it): the picker's
// device row, then channel i + 1; back in the live view its picture moves.
void fill(OrvoWindow& w, int i) {
    const Area plus = plusOf(i);
    if (!selected(w, w.shot(), i)) {
        clickSettled(w, plus.x - 30, plus.y + plus.h / 2, plus);
        ASSERT_TRUE(showsLiveView(w, i)) << "window " << i << " selected";
    }
    clickSettled(w, plus.x + plus.w / 2, plus.y + plus.h / 2, plus);
    // The picker: bookmarks, favourite channels, then the device's row.
    ASSERT_TRUE(showsPickerRow(w, 152)) << "the channel picker";
    // A channel's row shows its Main/Sub switch at its right end (Sub on, in
    // 0.16, 0.45, 0.89): a strip of the Sub half left of its title.
    const float row = 218 + 44.0f * static_cast<float>(i);
    auto showsChannel = [&](const Picture& p) {
        return journey::colourShare(p, w.pixels(268, row - 12, 5, 24), 41, 115, 227, 16) > 0.8;
    };
    if (!showsChannel(w.shot())) clickSettled(w, 120, 174);  // the device's channels
    ASSERT_TRUE(w.waitFor(showsChannel)) << "channel " << i + 1 << "'s row";
    clickSettled(w, 150, row);
    ASSERT_TRUE(showsLiveView(w, i));
    ASSERT_TRUE(moves(w, pictureOf(i))) << "window " << i << " plays";
    // Playing, the window no longer shows its "+" button over the picture.
    const Area cross{plus.x + plus.w / 2 - 4, plus.y + plus.h / 2 - 4, 8, 8};
    ASSERT_TRUE(w.waitFor([&](const Picture& p) { return white(p, px(w, cross)) < 0.5; }))
        << "window " << i << "'s \"+\" button is still drawn over its picture";
}

void fillAll(OrvoWindow& w) {
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE("window " + std::to_string(i));
        ASSERT_NO_FATAL_FAILURE(fill(w, i));
    }
}

// The alert's box: 280 points wide and centred; its title, one line of
// message and a row of buttons make it 130 high; the button is 40 high,
// 12 points in from the box's sides and 8 above its bottom.
constexpr Area kAlert{20, (480 - 130) / 2.0f, 280, 130};
constexpr Area kAlertButton{32, kAlert.y + 130 - 8 - 40, 256, 40};

TEST(LiveVideoJourney, ButtonsPanelsAndAnAlertShowOverTheVideoAndTakeTheClicks) {
    ASSERT_GT(demo().device.port, 0) << "the demo's device";
    OrvoWindow w(demoLaunch());
    ASSERT_TRUE(w.ok());
    ASSERT_NO_FATAL_FAILURE(openLiveView(w));

    // The four "+" buttons, a white cross on a grey face, before any plays.
    EXPECT_TRUE(w.waitFor([&](const Picture& p) {
        for (int i = 0; i < 4; ++i) {
            const Area b = plusOf(i);
            // The cross's middle: 8 points square in the button's centre.
            if (white(p, w.pixels(b.x + b.w / 2 - 4, b.y + b.h / 2 - 4, 8, 8)) < 0.8) return false;
        }
        return true;
    })) << "the \"+\" buttons are drawn";
    w.keep("plus-buttons");
    ASSERT_NO_FATAL_FAILURE(fillAll(w));
    w.keep("four-playing");

    // The bookmark panel over the windows: its name field and Save button.
    w.click(89, 451);
    const Area field{30, kTop + 119, 191, 30};
    // The field's face above its placeholder, and the red Save button
    // (166, 13, 15) beside it.
    auto showsPanel = [&](const Picture& p, const Area& f, const Area& button) {
        return white(p, w.pixels(f.x + 4, f.y + 2, f.w - 8, 3)) > 0.9 &&
               journey::colourShare(p, w.pixels(button.x, button.y, button.w, button.h), 166, 13,
                                    15, 10) > 0.5;
    };
    EXPECT_TRUE(w.waitFor([&](const Picture& p) {
        return showsPanel(p, field, {236, kTop + 122, 10, 24});
    })) << "the bookmark panel over the video";
    w.keep("bookmark-panel");

    // Save with no name: the alert over the four playing windows.
    w.click(261, kTop + 134);
    EXPECT_TRUE(w.waitFor([&](const Picture& p) {
        // The box (0.1, 0.16, 0.33 at 0.95 over the dimmed screen) above the
        // title; the button (0.35, 0.42, 0.6) left of its title.
        const double box =
            journey::colourShare(p, w.pixels(kAlert.x + 20, kAlert.y + 4, 240, 8), 24, 39, 80, 10);
        const double button = journey::colourShare(
            p, w.pixels(kAlertButton.x + 6, kAlertButton.y + 6, 40, 28), 89, 107, 153, 4);
        return box > 0.95 && button > 0.95;
    })) << "the alert over the video";
    w.keep("alert");
    w.click(kAlertButton.x + kAlertButton.w / 2, kAlertButton.y + kAlertButton.h / 2);
    EXPECT_TRUE(w.waitFor([&](const Picture& p) {
        return journey::colourShare(p, w.pixels(kAlert.x + 20, kAlert.y + 4, 240, 8), 24, 39, 80,
                                    10) < 0.2;
    })) << "Confirm answered the alert";
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(moves(w, pictureOf(i))) << "window " << i;

    // A name typed into the panel's field and saved: the bookmark is stored.
    w.click(field.x + field.w / 2, field.y + field.h / 2);
    w.type("Gate four");
    w.click(261, kTop + 134);
    EXPECT_TRUE(eventually([&] {
        ::setenv("ORVO_DOCUMENTS", w.documents().c_str(), 1);
        char path[DB_PATH_BUFFER_SIZE] = {};
        STRU_BOOKMARK_INFO marks[32];
        int count = 0;
        const bool read = GetDataBaseFilePath(path) == 1 && ConnectDB(path) == 1 &&
                          GetBookMarkList(marks, &count) == 1;
        CloseDB();
        ::unsetenv("ORVO_DOCUMENTS");
        return read && count == 1 && std::string(marks[0].chBookMarkName) == "Gate four";
    })) << "the bookmark saved from the panel over the video";
}

TEST(LiveVideoJourney, PtzArrowsAndThePresetAndBrightnessPanelsShowOverTheVideoAndReachTheDevice) {
    ASSERT_GT(demo().device.port, 0) << "the demo's device";
    const int id = demo().device.id;
    OrvoWindow w(demoLaunch());
    ASSERT_TRUE(w.ok());
    ASSERT_NO_FATAL_FAILURE(openLiveView(w));
    ASSERT_NO_FATAL_FAILURE(fillAll(w));
    const std::size_t ptzBefore = sim().state(id)["ptz"].size();
    const std::size_t presetsBefore = sim().state(id)["presets"].size();

    // PTZ mode: the selected window alone, the four arrows over its picture
    // (a white triangle on each).
    w.click(229, 451);
    const Area arrows[] = {{147, kTop + 14, 26, 26},
                           {147, kTop + 250, 26, 26},
                           {0, kTop + 118, 26, 26},
                           {295, kTop + 118, 26, 26}};
    EXPECT_TRUE(w.waitFor([&](const Picture& p) {
        for (const Area& a : arrows)
            if (white(p, w.pixels(a.x + 9, a.y + 9, 8, 8)) < 0.3) return false;
        return true;
    })) << "the arrows over the video";
    w.keep("ptz-arrows");
    // A click on the up arrow: the move starts on the press and stops on the
    // release.
    w.click(arrows[0].x + 13, arrows[0].y + 13);
    EXPECT_TRUE(eventually([&] { return sim().state(id)["ptz"].size() >= ptzBefore + 2; }));
    const Json ptz = sim().state(id)["ptz"];
    ASSERT_GE(ptz.size(), ptzBefore + 2);
    EXPECT_EQ(ptz[ptzBefore]["command"].as_int(), kPtzUp);
    EXPECT_EQ(ptz[ptzBefore + 1]["command"].as_int(), static_cast<long long>(~kPtzUp));

    // The preset panel: its field and buttons over the picture; 3 set, then called.
    const Area buttons{0, kTop + 318, 90, 34};  // the preset and brightness buttons
    clickSettled(w, 23, kTop + 335, buttons);
    const Area preset{30, kTop + 119, 121, 30};
    // The field's face above its placeholder and the red Call button.
    EXPECT_TRUE(w.waitFor([&](const Picture& p) {
        return white(p, w.pixels(preset.x + 4, preset.y + 2, preset.w - 8, 3)) > 0.9 &&
               journey::colourShare(p, w.pixels(166, kTop + 122, 10, 24), 166, 13, 15, 10) > 0.5;
    })) << "the preset panel over the video";
    w.keep("preset-panel");
    w.click(preset.x + preset.w / 2, preset.y + preset.h / 2);
    w.type("3");
    w.click(261, kTop + 134);  // Set
    w.click(191, kTop + 134);  // Call
    sim().wait_log(id, kPreset, 2, std::chrono::seconds(static_cast<long>(journey::kPatience)));
    const Json presets = sim().state(id)["presets"];
    ASSERT_EQ(presets.size(), presetsBefore + 2);
    EXPECT_EQ(presets[presetsBefore]["command"].as_int(), 8);
    EXPECT_EQ(presets[presetsBefore]["index"].as_int(), 3);
    EXPECT_EQ(presets[presetsBefore + 1]["command"].as_int(), 39);
    EXPECT_EQ(presets[presetsBefore + 1]["index"].as_int(), 3);

    // The brightness panel: its slider over the picture (the track's value
    // part in 0.16, 0.45, 0.89, a white thumb on it); dragged to its end the
    // device takes the brightest level, 10, as the byte 255.
    clickSettled(w, 63, kTop + 335, buttons);
    const Area slider{40, kTop + 119, 241, 30};
    EXPECT_TRUE(w.waitFor([&](const Picture& p) {
        if (journey::colourShare(p, w.pixels(slider.x + 2, slider.y + 14, 16, 2), 41, 115, 227,
                                 10) < 0.9)
            return false;
        for (float x = slider.x; x + 22 <= slider.x + slider.w; x += 4)
            if (white(p, w.pixels(x + 4, slider.y + 8, 14, 14)) > 0.9) return true;
        return false;
    })) << "the brightness panel over the video";
    w.keep("brightness-panel");
    const std::size_t effectsBefore = sim().log(id, kEffectSet).size();
    const Picture track = w.shot(slider.x, slider.y, slider.w, slider.h);
    float thumb = -1;
    for (float x = 0; x + 22 <= slider.w && thumb < 0; x += 2)
        if (white(track, w.pixels(x + 4, 8, 14, 14)) > 0.9) thumb = x + 11;
    ASSERT_GE(thumb, 0) << "the thumb";
    w.drag(slider.x + thumb, slider.y + 15, slider.x + slider.w + 10, slider.y + 15);
    EXPECT_TRUE(eventually([&] {
        const auto effects = sim().log(id, kEffectSet);
        return effects.size() > effectsBefore && effects.back().body.size() >= 8 &&
               effects.back().body[4] == 255;
    })) << "the slider over the video sets the brightness";
}

// ---- playback

// From the main menu to the playback of the device's oldest recording on
// channel 1: Playback, the device's channel 1, the search over the last
// day, the first row. The search form is known by its blue button (0.18,
// 0.44, 0.71), the list of recordings by the green play mark (0.24, 0.55,
// 0.35) of its rows.
void openOldestRecording(OrvoWindow& w) {
    ASSERT_TRUE(showsMainMenu(w));
    auto showsSearchForm = [&] {
        return w.waitFor([&](const Picture& p) {
            return journey::colourShare(p, w.pixels(62, 416, 30, 10), 46, 112, 181, 8) > 0.9;
        });
    };
    clickSettled(w, 100, 155);
    ASSERT_TRUE(showsSearchForm());
    clickSettled(w, 160, 153);
    ASSERT_TRUE(showsPickerRow(w, 64)) << "the device's row";
    clickSettled(w, 120, 86);
    // Opened, the row is drawn in its darker shade (a check for the closed
    // row's shade passed only while the click had not been drawn yet); its
    // channels below it, channel 1 first, each with a blue camera mark.
    ASSERT_TRUE(w.waitFor([&](const Picture& p) {
        const std::array<int, 3> mark = journey::meanColour(p, w.pixels(38, 124, 20, 12));
        return mark[2] > 150 && mark[0] < 90;
    })) << "the device's channels";
    clickSettled(w, 150, 130);
    ASSERT_TRUE(showsSearchForm());
    clickSettled(w, 160, 434);
    ASSERT_TRUE(w.waitFor([&](const Picture& p) {
        return journey::colourShare(p, w.pixels(287, 111, 6, 8), 60, 141, 90, 12) > 0.8;
    })) << "the recordings found";
    clickSettled(w, 150, 115);
}

TEST(PlaybackVideoJourney, ARecordingPlaysPausesAndSeeks) {
    ASSERT_GT(demo().device.port, 0) << "the demo's device";
    OrvoWindow w(demoLaunch());
    ASSERT_TRUE(w.ok());
    ASSERT_NO_FATAL_FAILURE(openOldestRecording(w));
    // The picture (under the translucent bar: the screen's content starts
    // at the status bar) moves; the clock runs.
    const Area picture{2, 71, 316, 238};
    // The toolbar under the picture (from 360): the play button at its left,
    // the time played right of the buttons, the slider under them.
    const Area clock{206, 362, 108, 20};
    EXPECT_TRUE(w.waitFor([&](const Picture& p) {
        return journey::meanColour(p, px(w, picture))[2] > 60;  // the channel's blue ground
    })) << "a picture";
    EXPECT_TRUE(moves(w, picture)) << "the picture moves";
    EXPECT_TRUE(moves(w, clock)) << "the clock runs";
    w.keep("playing");

    // Pause: the picture holds.
    w.click(28, 384);
    ASSERT_GT(w.settled(picture.x, picture.y, picture.w, picture.h).width, 0);
    EXPECT_FALSE(movesWithin(w, picture, 3)) << "paused, the picture holds";
    w.keep("paused");
    w.click(28, 384);  // on again
    EXPECT_TRUE(moves(w, picture)) << "playing again";

    // A seek: the thumb dragged to the middle of the bar, where half of the
    // 59 minutes lies; once the picture moves on from there, paused, the
    // clock shows a time just after 00:29:30.
    w.drag(10, 420, 160, 420, 30);
    EXPECT_TRUE(moves(w, picture)) << "the picture moves after the seek";
    EXPECT_TRUE(moves(w, clock)) << "the clock runs after the seek";
    clickSettled(w, 28, 384, {0, 360, 320, 76});
    Picture shown = w.settled(0, 0, 320, 480);
    w.keep(shown, "after-seek");
    // The clock is drawn in a grey close to its ground: its contrast is
    // stretched before it is read.
    const Box c = px(w, clock);
    const std::array<int, 3> ground = journey::meanColour(shown, c);
    for (int y = c.y; y < c.y + c.h; ++y)
        for (int x = c.x; x < c.x + c.w; ++x)
            for (int k = 0; k < 3; ++k) {
                unsigned char& v = shown.rgb[(static_cast<std::size_t>(y) * shown.width + x) * 3 +
                                             static_cast<std::size_t>(k)];
                v = static_cast<unsigned char>(std::clamp(ground[k] + (v - ground[k]) * 6, 0, 255));
            }
    // The time it reads: the nearest of the times after 00:29:20, which must
    // match well and clearly better than the same seconds in minute 0.
    double best = 1;
    std::string reads = "00:00:00";
    for (int s = 20; s < 90; ++s) {
        char text[16];
        std::snprintf(text, sizeof text, "00:%02d:%02d", 29 + s / 60, s % 60);
        const double d =
            journey::textDifference(shown, px(w, clock), text, 17, false, w.scratch("clock.ppm"));
        if (d < best) {
            best = d;
            reads = text;
        }
    }
    const bool found =
        best < 0.1 && journey::textDifference(shown, px(w, clock), "00:00:" + reads.substr(6), 17,
                                              false, w.scratch("clock.ppm")) > best + 0.05;
    EXPECT_TRUE(found) << "the clock after the seek: nearest " << reads << " at " << best;
}

// The starts of the device's playback links, in seconds since 1970 on its
// UTC clock, oldest first.
std::vector<long long> playbackStarts(int id) {
    std::vector<long long> starts;
    const Json links = sim().state(id)["playback"]["links"];
    for (std::size_t i = 0; links.is_array() && i < links.size(); ++i) {
        const Json& from = links[i]["request"]["start"];
        if (!from.is_object()) continue;
        std::tm tm{};
        tm.tm_year = static_cast<int>(from["year"].as_int()) - 1900;
        tm.tm_mon = static_cast<int>(from["month"].as_int()) - 1;
        tm.tm_mday = static_cast<int>(from["day"].as_int());
        tm.tm_hour = static_cast<int>(from["hour"].as_int());
        tm.tm_min = static_cast<int>(from["minute"].as_int());
        tm.tm_sec = static_cast<int>(from["second"].as_int());
        starts.push_back(static_cast<long long>(timegm(&tm)));
    }
    return starts;
}

// The device goes silent during playback (the link after about ten
// seconds of its stream): "Network Err" comes up. After its Confirm, the
// play button at (x, y) plays the recording on from where it stopped, not
// from its start.
void playsOnAfterANetworkError(float x, float y, const std::string& button) {
    ASSERT_GT(demo().device.port, 0) << "the demo's device";
    // The stream's bytes in ten seconds: the channel's four-second loop
    // two and a half times.
    std::ifstream loop(demo().streams.programStreams[0], std::ios::binary | std::ios::ate);
    const long long tenSeconds = static_cast<long long>(loop.tellg()) * 10 / 4;
    ASSERT_GT(tenSeconds, 0);
    Json options = appdemo::deviceOptions(demo().streams, "admin", kDevicePassword);
    Json playback = options["playback"];
    playback.set("fault", "silence");
    playback.set("fault_after", tenSeconds);
    options.set("playback", playback);
    const devsim::Device device = sim().add_device(options);
    OrvoWindow w(launchWith(device));
    ASSERT_TRUE(w.ok());
    ASSERT_NO_FATAL_FAILURE(openOldestRecording(w));
    const Area picture{2, 71, 316, 238};
    ASSERT_TRUE(eventually([&] { return !playbackStarts(device.id).empty(); }))
        << "no playback asked for";
    ASSERT_TRUE(moves(w, picture)) << "the recording does not play";
    ASSERT_EQ(playbackStarts(device.id).size(), 1u);
    const long long from = playbackStarts(device.id)[0];

    const auto alertShown = [&](const Picture& p) {
        return journey::colourShare(p, w.pixels(kAlert.x + 20, kAlert.y + 4, 240, 8), 24, 39, 80,
                                    10) > 0.95;
    };
    ASSERT_TRUE(w.waitFor(alertShown, 180)) << "no alert for the silent device";
    EXPECT_TRUE(journey::showsWholeOrEllipsized(
        w.settled(), w.pixels(kAlert.x + 12, kAlert.y + 40, kAlert.w - 24, 30), "Network Err", 15,
        false, w.scratch("t.ppm")));
    w.keep("network-error");
    w.click(kAlertButton.x + kAlertButton.w / 2, kAlertButton.y + kAlertButton.h / 2);
    ASSERT_TRUE(w.waitFor([&](const Picture& p) { return !alertShown(p); }));
    clickSettled(w, x, y, {0, 360, 320, 76});
    ASSERT_TRUE(eventually([&] { return playbackStarts(device.id).size() > 1; }))
        << button << " starts no playback";
    const long long again = playbackStarts(device.id).back();
    // The link stopped about ten seconds of stream in; the picture shown
    // lags the stream by the player's buffer.
    EXPECT_GE(again - from, 4) << button << " starts again " << again - from
                               << " s into the recording";
    EXPECT_LE(again - from, 20);
    EXPECT_TRUE(moves(w, picture)) << "no picture after the restart";
    w.keep("playing-on");
}

// The large button over the picture (67 points square at 126, 86 of the
// view, which lies at 50 under the status bar).
TEST(PlaybackVideoJourney, AfterANetworkErrorTheLargeButtonPlaysOnFromWhereItStopped) {
    playsOnAfterANetworkError(126 + 33, 20 + 50 + 86 + 33, "the large button");
}

TEST(PlaybackVideoJourney, AfterANetworkErrorTheToolbarsPlayButtonPlaysOnFromWhereItStopped) {
    playsOnAfterANetworkError(28, 384, "the toolbar's play button");
}

}  // namespace
