// Alarms in the window: Alarm Management's "receive setting" tab lists the
// device with its switch; the switch arms the device, whose motion alarms
// then fill the "alarm info" tab's list. Two devices on one address (one
// host, two ports): an alarm is listed under the one whose alarm link sent
// it, on both alarm lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "OrvoWindow.h"
#include <testsupport/ScreenText.h>

namespace {

using devsim::Json;
using journey::Box;
using journey::OrvoWindow;
using journey::Picture;

constexpr float kTop = journey::kContentTop;
constexpr float kTableTop = kTop + 41, kRow = 50;
constexpr uint32_t kArm = 0x30400, kArmV2 = 0x111020;

// The table's first row is empty: the table's grey all through it.
bool firstRowEmpty(const OrvoWindow& w, const Picture& p) {
    return journey::plain(p, w.pixels(0, kTableTop + 2, 320, kRow - 4));
}

TEST(AlarmJourney, TheReceiveSwitchArmsTheDeviceWhoseAlarmsReachTheList) {
    // Motion on channel 1, every second while the device is armed.
    Json motion = Json::object(
        {{"type", 104},
         {"fields", Json::object({{"alarm_type", 3}, {"channels", Json::array({1})}})}});
    journey::Launch launch;
    launch.devices = {journey::addDevice(
        "Gate", Json::object({{"alarm", Json::object({{"frames", Json::array({motion})},
                                                      {"interval_ms", 1000}})}}))};
    const int id = journey::simulatorId(launch.devices[0]);
    ORVO_JOURNEY_WINDOW(w, launch);
    ASSERT_TRUE(w.openFromMenu(5, "Alarm Management"));
    const Picture before = w.settled();
    EXPECT_TRUE(firstRowEmpty(w, before)) << "an alarm before the device was armed";

    // The receive tab: the device's row with its switch, off.
    w.click(160 + 60, kTop + 3 + 17);
    ASSERT_TRUE(w.waitFor([&](const Picture& p) {
        return journey::showsText(p, w.pixels(70, kTableTop + 13, 140, 24), "Gate", 17, false,
                                  w.scratch("t.ppm"));
    })) << "the receive setting tab did not open";
    w.keep("receive-setting");
    const float switchX = 215 + 50, switchY = kTableTop + 9 + 20;
    EXPECT_EQ(
        journey::simulator().log(id, kArm).size() + journey::simulator().log(id, kArmV2).size(),
        0u);
    w.click(switchX, switchY);
    ASSERT_TRUE(xsession::waitUntil(
        [&] {
            return journey::simulator().log(id, kArm).size() +
                       journey::simulator().log(id, kArmV2).size() >
                   0;
        },
        journey::kPatience, 0.2))
        << "the switch did not arm the device";
    // The switch is on: its left half the blue of an on switch.
    const auto switchOn = [&](const Picture& p) {
        return journey::colourShare(p, w.pixels(217, kTableTop + 12, 44, 34), 41, 115, 227, 20) >
               0.5;
    };
    EXPECT_TRUE(w.waitFor(switchOn));

    // Back on the alarm tab (its rows have no switch) the device's alarms
    // come in, newest on top.
    w.click(40 + 60, kTop + 3 + 17);
    ASSERT_TRUE(w.waitFor([&](const Picture& p) { return !switchOn(p) && !firstRowEmpty(w, p); }))
        << "no alarm reached the list";
    const Picture listed = w.settled();
    w.keep(listed, "alarms-listed");
    // The row's text (13 points, two lines at most) is the device's alarm,
    // both lines of it whole above the time (12 points) under it.
    const auto lines = [&](Box box) {
        const Picture text = xsession::crop(listed, box);
        int bands = 0;
        bool inBand = false;
        for (int y = 0; y < text.height; ++y) {
            bool inked = false;
            for (int x = 0; x < text.width && !inked; ++x)
                inked = screen_text::luma(text.at(x, y)) < 110;
            if (inked && !inBand) ++bands;
            inBand = inked;
        }
        return bands;
    };
    EXPECT_EQ(lines(w.pixels(70, kTableTop + 1, 240, 33)), 2)
        << "\"Device Gate Channel 1 motion detection start\" in two lines";
    EXPECT_EQ(lines(w.pixels(70, kTableTop + 34, 240, 15)), 1) << "the alarm's time";
}

// The ink widths of a line's words (runs of ink 3 or more clear columns
// apart) in a box of a picture, dark text on a light ground.
std::vector<int> wordWidths(const Picture& p, Box box) {
    std::vector<int> words;
    int start = -1, clear = 0;
    for (int x = box.x; x < box.x + box.w; ++x) {
        bool inked = false;
        for (int y = box.y; y < box.y + box.h && !inked; ++y)
            inked = screen_text::luma(p.at(x, y)) < 200;
        if (inked) {
            if (start < 0) start = x;
            clear = 0;
        } else if (start >= 0 && ++clear >= 3) {
            words.push_back(x - clear + 1 - start);
            start = -1;
        }
    }
    if (start >= 0) words.push_back(box.x + box.w - clear - start);
    return words;
}

// Which of the names the first row's text gives after its first word
// ("Device"): the second word's width against each name's, as ImageMagick
// draws them, scaled by the first word's (the row fits its text to its two
// lines); empty when neither is near.
std::string secondWord(const OrvoWindow& w, const Picture& p, float rowTop,
                       const std::vector<std::string>& names) {
    const Box text = w.pixels(68, rowTop + 1, 244, 33);
    int top = -1, bottom = -1;
    for (int y = text.y; y < text.y + text.h && bottom < 0; ++y) {
        bool inked = false;
        for (int x = text.x; x < text.x + text.w && !inked; ++x)
            inked = screen_text::luma(p.at(x, y)) < 200;
        if (inked && top < 0) top = y;
        if (!inked && top >= 0) bottom = y;
    }
    if (top < 0 || bottom < 0) return "";
    const std::vector<int> seen = wordWidths(p, {text.x, top, text.w, bottom - top});
    if (seen.size() < 2) return "";
    std::string best;
    double nearest = 0.15;  // of the width
    for (const std::string& name : names) {
        const Picture& drawn = journey::textPicture("Device " + name, 13, false);
        const std::vector<int> widths = wordWidths(drawn, {0, 0, drawn.width, drawn.height});
        if (widths.size() != 2 || widths[0] == 0) continue;
        const double expected = widths[1] * static_cast<double>(seen[0]) / widths[0];
        const double off = std::abs(seen[1] - expected) / expected;
        if (off < nearest) {
            nearest = off;
            best = name;
        }
    }
    return best;
}

TEST(AlarmJourney, AnAlarmIsListedUnderTheDeviceWhoseLinkSentItNotALaterOneOnItsAddress) {
    Json motion = Json::object(
        {{"type", 104},
         {"fields", Json::object({{"alarm_type", 3}, {"channels", Json::array({1})}})}});
    journey::Launch launch;
    journey::StoredDevice shop = journey::addDevice(
        "Shop",
        Json::object(
            {{"alarm", Json::object({{"frames", Json::array({motion})}, {"interval_ms", 1000}})}}));
    shop.alarms = true;  // armed at start
    // On the same host, another port, never armed, stored last.
    const journey::StoredDevice warehouse = journey::addDevice("Warehouse");
    launch.devices = {shop, warehouse};
    ORVO_JOURNEY_WINDOW(w, launch);
    ASSERT_EQ(shop.address, warehouse.address);
    const std::vector<std::string> names = {"Shop", "Warehouse"};

    ASSERT_TRUE(w.openFromMenu(5, "Alarm Management"));
    ASSERT_TRUE(w.waitFor([&](const Picture& p) { return !firstRowEmpty(w, p); }))
        << "no alarm reached the list";
    const Picture listed = w.settled();
    w.keep(listed, "alarm-of-shop");
    EXPECT_EQ(secondWord(w, listed, kTableTop, names), "Shop")
        << "\"Device Shop Channel 1 motion detection start\"";

    // The all-alarms screen, from the receive tab's bar button.
    w.click(160 + 60, kTop + 3 + 17);
    ASSERT_TRUE(w.waitFor([&](const Picture& p) {
        return journey::showsText(p, w.pixels(70, kTableTop + 13, 140, 24), "Shop", 17, false,
                                  w.scratch("t.ppm"));
    })) << "the receive setting tab did not open";
    w.click(320 - 6 - 25, 20 + 22);
    ASSERT_TRUE(w.waitFor([&](const Picture& p) {
        return !journey::plain(p, w.pixels(0, kTop + 2, 320, kRow - 4));
    })) << "the all-alarms screen lists nothing";
    const Picture all = w.settled();
    w.keep(all, "all-alarms-of-shop");
    EXPECT_EQ(secondWord(w, all, kTop, names), "Shop")
        << "\"Device Shop Channel 1 motion detection start\"";
}

}  // namespace
