// The tablet layout on a screen smaller than its 768 x 1024 points: the
// window is drawn at the scale that fits the screen whole, so the bar's
// back button is on screen and takes its click.
#include <gtest/gtest.h>

#include "OrvoWindow.h"

namespace {

using journey::OrvoWindow;

TEST(TabletJourney, AWindowLargerThanTheScreenIsScaledToFitIt) {
    journey::Launch launch;
    launch.idiom = "tablet";
    launch.screen = "1280x800x24";
    ORVO_JOURNEY_WINDOW(w, launch);
    const auto box = w.windowBox();
    EXPECT_GE(box.y, 0);
    EXPECT_GE(box.x, 0);
    EXPECT_LE(box.y + box.h, 800);
    EXPECT_LE(box.x + box.w, 1280);
    EXPECT_EQ(box.h, 800) << "the window is no smaller than it must be";
    EXPECT_NEAR(static_cast<double>(box.w) / box.h, 768.0 / 1024.0, 0.002);
    ASSERT_TRUE(w.waitTitle("Orvo-Pocket"));
    w.keep("menu");

    // "About" (the lower right button of the menu), then back.
    w.click(569 + 75, 64 + 650 + 75);
    ASSERT_TRUE(w.waitTitle("About"));
    w.keep("about");
    w.click(6 + 30, 20 + 22);
    EXPECT_TRUE(w.waitTitle("Orvo-Pocket")) << "the back button did not take its click";
}

}  // namespace
