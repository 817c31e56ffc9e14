// Text in the window: what the screens visited show is whole, or shrunk a
// little, or cut with an ellipsis, never cut off by its box; it can be read
// on its ground; and a name in Chinese and Cyrillic draws their glyphs.
#include <gtest/gtest.h>

#include <algorithm>

#include "OrvoWindow.h"
#include <testsupport/ScreenText.h>

namespace {

using devsim::Json;
using journey::Box;
using journey::OrvoWindow;
using journey::Picture;

constexpr float kTop = journey::kContentTop;

bool whole(OrvoWindow& w, const Picture& p, Box box, const std::string& text, int size,
           bool bold = false) {
    return journey::showsWholeOrEllipsized(p, box, text, size, bold, w.scratch("t.ppm"));
}

// The about screen's version and the device detail's captions and password.
TEST(TextJourney, TheAboutAndDetailScreensShowTheirTextsWholeOrEllipsized) {
    journey::Launch launch;
    launch.devices = {journey::addDevice("Gate")};
    launch.devices[0].password = "Dev_pw_long_16ch";  // 16 dots in a 158-point field
    // The simulator's account follows the stored password.
    journey::simulator().set_device(
        journey::simulatorId(launch.devices[0]),
        Json::object({{"users", Json::object({{"admin", launch.devices[0].password}})}}));
    ORVO_JOURNEY_WINDOW(w, launch);
    ASSERT_TRUE(w.openFromMenu(8, "About"));
    const Picture about = w.settled();
    w.keep(about, "about");
    EXPECT_TRUE(whole(w, about, w.pixels(120, kTop + 150, 190, 30), "V2.00.01 build20120903", 16))
        << "the version is cut";
    EXPECT_TRUE(whole(w, about, w.pixels(20, kTop + 150, 95, 30), "Version", 16, true));

    w.click(6 + 30, 20 + 22);  // back to the menu
    ASSERT_TRUE(w.openFromMenu(2, "Devices"));
    w.click(302, kTop + 22);  // the detail button
    ASSERT_TRUE(w.waitTitle("Device Detail"));
    const Picture detail = w.settled();
    w.keep(detail, "detail");
    // The grouped table's rows of 44 points from 10 under the bar; each
    // caption in the key label's frame (16, 10, 120, 21), bold 16 points.
    const char* captions[] = {"Device name", "Register mode", "Address",  "Port",
                              "User name",   "Password",      "Chann No."};
    for (int row = 0; row < 7; ++row) {
        SCOPED_TRACE(captions[row]);
        EXPECT_TRUE(whole(w, detail, w.pixels(16, kTop + 10 + 44 * row + 10, 120, 21),
                          captions[row], 16, true));
    }
    // The password's dots, inside the value field's border (140, 10, 158, 21).
    std::string dots;
    for (std::size_t i = 0; i < launch.devices[0].password.size(); ++i) dots += "\xE2\x97\x8F";
    EXPECT_TRUE(whole(w, detail, w.pixels(142, kTop + 10 + 44 * 5 + 12, 154, 18), dots, 16))
        << "the password's dots overflow their field";
}

// A device named in three scripts: the device list draws each Chinese
// character as a glyph of its own (a missing glyph is one empty box, the
// same for every character), and the Latin and Cyrillic words as DejaVu
// draws them.
TEST(TextJourney, AChineseAndCyrillicNameDrawsGlyphsNotBoxes) {
    journey::Launch launch;
    launch.devices = {journey::addDevice("Entre Café 入口摄像机 Км")};
    ORVO_JOURNEY_WINDOW(w, launch);
    ASSERT_TRUE(w.openFromMenu(2, "Devices"));
    const Picture list = w.settled();
    w.keep(list, "device-list");
    // The row's text (16 points) from its left end to the detail button.
    const Box line = w.pixels(70, kTop + 8, 215, 28);
    const Picture row = xsession::crop(list, line);
    const int ground = screen_text::backgroundLuma(row, {0, 0, row.width, row.height});
    const int threshold = ground / 2;
    // Words: runs of inked columns apart by at least a quarter of the size.
    std::vector<Box> words;
    const int gap = std::max(3, static_cast<int>(16 * w.scale() / 4));
    int blank = gap;
    for (int x = 0; x < row.width; ++x) {
        bool inked = false;
        for (int y = 0; y < row.height && !inked; ++y)
            inked = screen_text::luma(row.at(x, y)) < threshold;
        if (!inked) {
            ++blank;
            continue;
        }
        if (blank >= gap || words.empty())
            words.push_back({x, 0, 1, row.height});
        else
            words.back().w = x - words.back().x + 1;
        blank = 0;
    }
    // "Entre", "Café", the five characters (a wide bearing may part them)
    // and "Км".
    ASSERT_GE(words.size(), 4u);
    const Box& last = words.back();
    EXPECT_TRUE(journey::showsText(row, {0, 0, words[0].x + words[0].w + 2, row.height}, "Entre",
                                   16, false, w.scratch("t.ppm")));
    EXPECT_TRUE(journey::showsText(row, {last.x - 2, 0, last.w + 4, row.height}, "Км", 16, false,
                                   w.scratch("t.ppm")));
    // The five characters are full width, each a glyph unlike the others.
    const Box& before = words[words.size() - 2];
    const Box cjk{words[2].x, 0, before.x + before.w - words[2].x, row.height};
    EXPECT_GE(cjk.w, static_cast<int>(5 * 16 * w.scale() * 0.8)) << "narrower than five ideographs";
    std::vector<Picture> glyphs;
    for (int i = 0; i < 5; ++i)
        glyphs.push_back(xsession::crop(row, {cjk.x + cjk.w * i / 5, 0, cjk.w / 5, row.height}));
    for (int i = 0; i < 5; ++i)
        for (int j = i + 1; j < 5; ++j)
            EXPECT_GT(xsession::differingShare(glyphs[static_cast<std::size_t>(i)],
                                               glyphs[static_cast<std::size_t>(j)], 40),
                      0.1)
                << "characters " << i << " and " << j << " look the same: boxes";
}

// The favourites' tabs read dark on their light and their blue ground.
TEST(TextJourney, TheFavouritesTabsCanBeRead) {
    journey::Launch launch;
    ORVO_JOURNEY_WINDOW(w, launch);
    ASSERT_TRUE(w.openFromMenu(3, "Favorites"));
    const Picture tabs = w.settled();
    w.keep(tabs, "favorites");
    const struct {
        float x;
        const char* title;
    } tab[] = {{0, "Channels"}, {160, "Bookmarks"}};
    for (const auto& t : tab) {
        SCOPED_TRACE(t.title);
        const Box box = w.pixels(t.x + 4, kTop + 4, 152, 28);
        EXPECT_GE(journey::contrast(tabs, box), 110) << "the title hardly stands out";
        EXPECT_TRUE(whole(w, tabs, box, t.title, 15, true));
    }
}

}  // namespace

namespace {

// The live view: a window's channel picker lists the device's channels,
// each row's Main/Sub control at the row's right end beside "Channel N";
// the chosen channel plays and the window's name line reads whole.
TEST(TextJourney, TheLiveViewsPickerRowsAndWindowNameAreWhole) {
    journey::Launch launch;
    launch.devices = {journey::addDevice("Demo DVR")};
    ORVO_JOURNEY_WINDOW(w, launch);
    ASSERT_TRUE(w.openFromMenu(0, "Live Preview"));
    w.keep(w.settled(), "live-view");
    // Window 0's channel button (54, 43, 50, 66 in the window). It lies
    // over the window's video area, where a click may still be lost to the
    // player's own window (the live view's journeys deal with that): a
    // second click then.
    bool opened = false;
    for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
        w.click(54 + 25, kTop + 43 + 33);
        opened = w.waitFor([&](const Picture& p) { return !w.showsTitle(p, "Live Preview"); },
                           attempt < 2 ? 15 : journey::kPatience);
    }
    ASSERT_TRUE(opened) << "the window's channel button does not open the picker";
    // The device's section (its header the third row) opens on its channels.
    w.click(160, kTop + 2 * 44 + 22);
    const float first = kTop + 3 * 44;
    ASSERT_TRUE(w.waitFor([&](const Picture& p) {
        return whole(w, p, w.pixels(78, first + 10, 130, 24), "Channel 1", 16);
    })) << "the channel row's name is covered or cut";
    const Picture picker = w.settled();
    w.keep(picker, "channel-picker");
    // The Main/Sub control (90 x 35) ends 10 points from the row's right end.
    EXPECT_TRUE(whole(w, picker, w.pixels(220 + 3, first + 7, 39, 28), "Main", 13, true));
    EXPECT_TRUE(whole(w, picker, w.pixels(265 + 3, first + 7, 39, 28), "Sub", 13, true));
    for (int c = 2; c <= 4; ++c)
        EXPECT_TRUE(whole(w, picker, w.pixels(78, first + 44 * (c - 1) + 10, 130, 24),
                          "Channel " + std::to_string(c), 16));

    // The first channel plays in window 0, its name line under the picture
    // (0, 128, 159, 23).
    w.click(100, first + 22);
    ASSERT_TRUE(w.waitTitle("Live Preview"));
    EXPECT_TRUE(w.waitFor([&](const Picture& p) {
        return whole(w, p, w.pixels(0, kTop + 128, 159, 23), "Demo DVR-Channel 1-Sub", 17);
    })) << "the window's name line is cut";
    w.keep(w.settled(), "playing");
}

}  // namespace
