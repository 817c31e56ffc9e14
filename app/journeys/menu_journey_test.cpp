// The phone's main menu in the window: its nine rows of 61 points under
// the navigation bar (64 points from the window's top) scroll with the
// wheel, and follow a drag as a finger drags them, down to the last one,
// "About", which opens the about screen; the rows never paint over the
// bar, and the table stops at its last row. A drag is no tap; a press that
// moves less than a few pixels is one.
#include <gtest/gtest.h>

#include "OrvoWindow.h"

namespace {

using journey::Box;
using journey::OrvoWindow;
using journey::Picture;

constexpr float kTableTop = 64, kRow = 61, kWindowHeight = 480;
// The menu cell's title label, in the cell.
constexpr float kLabelX = 81, kLabelY = 18, kLabelW = 225, kLabelH = 25;

// The title label of the row whose top lies at y, as window pixels.
Box rowLabel(const OrvoWindow& w, float rowTop) {
    return w.pixels(kLabelX, rowTop + kLabelY, kLabelW, kLabelH);
}

TEST(MenuJourney, TheWheelScrollsTheMenuToAboutWhichOpens) {
    ORVO_JOURNEY_WINDOW(w, {});
    ASSERT_TRUE(w.waitTitle("Orvo-Pocket"));
    const Picture top = w.settled();
    const Box bar = w.pixels(0, 0, 320, kTableTop);
    EXPECT_TRUE(journey::showsText(top, rowLabel(w, kTableTop), "Live Preview", 18, true,
                                   w.scratch("t.ppm")));

    // Far more wheel clicks than the table needs: it stops with its last
    // row on the window's bottom edge.
    w.wheel(160, 300, 12);
    const float lastTop = kWindowHeight - kRow;
    ASSERT_TRUE(w.waitFor([&](const Picture& p) {
        return journey::showsText(p, rowLabel(w, lastTop), "About", 18, true, w.scratch("t.ppm"));
    })) << "the menu's last row is not at the bottom";
    const Picture end = w.settled();
    w.keep(end, "menu-at-its-end");
    EXPECT_TRUE(journey::showsText(end, rowLabel(w, lastTop - kRow), "Account Setting", 18, true,
                                   w.scratch("t.ppm")));
    EXPECT_TRUE(journey::showsText(end, rowLabel(w, lastTop - 2 * kRow), "Local Config", 18, true,
                                   w.scratch("t.ppm")));
    // The status bar and the navigation bar are as they were.
    EXPECT_LT(xsession::differingShare(xsession::crop(top, bar), xsession::crop(end, bar)), 0.001)
        << "the scrolled rows paint over the bars";

    // The wheel the other way brings the first row back under the bar.
    w.wheel(160, 300, -12);
    EXPECT_TRUE(w.waitFor([&](const Picture& p) {
        return journey::showsText(p, rowLabel(w, kTableTop), "Live Preview", 18, true,
                                  w.scratch("t.ppm"));
    }));
    w.wheel(160, 300, 12);
    ASSERT_TRUE(w.waitFor([&](const Picture& p) {
        return journey::showsText(p, rowLabel(w, lastTop), "About", 18, true, w.scratch("t.ppm"));
    }));

    w.click(160, lastTop + kRow / 2);
    ASSERT_TRUE(w.waitTitle("About"));
    const Picture about = w.settled();
    w.keep(about, "about");
    // The about screen's labels (interface file, under the bars).
    EXPECT_TRUE(journey::showsText(about, w.pixels(120, kTableTop + 100, 190, 30), "Orvo-Pocket",
                                   16, false, w.scratch("t.ppm")));
}

// A touch screen delivers a finger as a slow press-drag-release: 260 points
// up bring About into view (the menu's end, 133 points down), the row under
// the release stays closed, and 260 points down bring Live Preview back.
TEST(MenuJourney, ASlowDragScrollsTheMenuToAboutAndAPressThatHardlyMovesStillTaps) {
    ORVO_JOURNEY_WINDOW(w, {});
    ASSERT_TRUE(w.waitTitle("Orvo-Pocket"));
    const Picture top = w.settled();
    const float lastTop = kWindowHeight - kRow;
    w.drag(160, 400, 160, 140, 52);
    ASSERT_TRUE(w.waitFor([&](const Picture& p) {
        return journey::showsText(p, rowLabel(w, lastTop), "About", 18, true, w.scratch("t.ppm"));
    })) << "the menu does not follow the drag";
    const Picture end = w.settled();
    w.keep(end, "dragged-to-its-end");
    EXPECT_TRUE(w.showsTitle(end, "Orvo-Pocket")) << "the drag was taken as a tap";
    const Box bar = w.pixels(0, 0, 320, kTableTop);
    EXPECT_LT(xsession::differingShare(xsession::crop(top, bar), xsession::crop(end, bar)), 0.001)
        << "the dragged rows paint over the bars";

    w.drag(160, 140, 160, 400, 52);
    ASSERT_TRUE(w.waitFor([&](const Picture& p) {
        return journey::showsText(p, rowLabel(w, kTableTop), "Live Preview", 18, true,
                                  w.scratch("t.ppm"));
    })) << "the menu does not follow the drag back";
    EXPECT_TRUE(w.showsTitle(w.settled(), "Orvo-Pocket"));

    // Up again; a press on About that moves 3 points is a tap and opens it.
    w.drag(160, 400, 160, 140, 52);
    ASSERT_TRUE(w.waitFor([&](const Picture& p) {
        return journey::showsText(p, rowLabel(w, lastTop), "About", 18, true, w.scratch("t.ppm"));
    }));
    w.drag(160, lastTop + kRow / 2, 162, lastTop + kRow / 2 + 2, 3);
    ASSERT_TRUE(w.waitTitle("About")) << "a press that hardly moved is no tap";
}

}  // namespace
