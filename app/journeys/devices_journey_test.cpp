// The device list in the window: each row shows its detail button (a blue
// disc at the row's right end, over the row's background), which opens the
// device's detail screen; its Edit button opens the edit form.
#include <gtest/gtest.h>

#include "OrvoWindow.h"

namespace {

using journey::OrvoWindow;
using journey::Picture;

constexpr float kTop = journey::kContentTop;
constexpr float kRow = 44;

TEST(DevicesJourney, TheDetailButtonIsDrawnAndOpensDetailThenEdit) {
    journey::Launch launch;
    launch.devices = {journey::addDevice("Gate"), journey::addDevice("Yard")};
    ORVO_JOURNEY_WINDOW(w, launch);
    ASSERT_TRUE(w.openFromMenu(2, "Devices"));
    // Both rows carry the button: the disc's blue fills its middle.
    const auto disc = [&](int row) { return w.pixels(294, kTop + row * kRow + 13, 16, 18); };
    ASSERT_TRUE(w.waitFor([&](const Picture& p) {
        return journey::colourShare(p, disc(0), 41, 115, 227, 24) > 0.6 &&
               journey::colourShare(p, disc(1), 41, 115, 227, 24) > 0.6;
    })) << "the detail buttons are not drawn";
    w.keep("device-list");

    // The second row's button: the detail screen of "Yard".
    w.click(302, kTop + kRow + kRow / 2);
    ASSERT_TRUE(w.waitTitle("Device Detail"));
    // Its first row's value: the device's name (16 points, inside the
    // field's border; the grouped table's first row lies 10 points down).
    EXPECT_TRUE(w.waitFor([&](const Picture& p) {
        return journey::showsText(p, w.pixels(142, kTop + 10 + 10 + 2, 150, 18), "Yard", 16, false,
                                  w.scratch("t.ppm"));
    }));
    w.keep("detail");
    // The right bar button "Edit" (50 points wide, 6 from the bar's end).
    w.click(320 - 6 - 25, 20 + 22);
    ASSERT_TRUE(w.waitTitle("Edit Device"));
    w.keep("edit");
}

}  // namespace
