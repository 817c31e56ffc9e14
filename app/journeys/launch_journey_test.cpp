// The app's window in the private X server, as a second start finds it:
// an account that does not log in by itself opens the login screen (its
// captions drawn where the interface file puts them, under the 20-point
// status bar), and closing the window as a window manager does ends the
// program cleanly.
#include <gtest/gtest.h>

#include "OrvoWindow.h"

namespace {

using journey::OrvoWindow;
using journey::Picture;

TEST(LaunchJourney, TheLoginScreenShowsAndClosingTheWindowEndsTheApp) {
    journey::Launch launch;
    launch.autoLogin = false;
    ORVO_JOURNEY_WINDOW(w, launch);
    EXPECT_EQ(w.windowBox().w, 320);
    EXPECT_EQ(w.windowBox().h, 480);
    // The captions of the login form (the interface file's frames).
    const struct {
        float y;
        const char* text;
    } captions[] = {{195, "User name"}, {245, "Password"}, {300, "Auto Login"}};
    for (const auto& c : captions) {
        SCOPED_TRACE(c.text);
        EXPECT_TRUE(w.waitFor([&](const Picture& p) {
            return journey::showsText(p, w.pixels(33, 20 + c.y, 100, 25), c.text, 15, false,
                                      w.scratch("t.ppm"));
        }));
    }
    w.keep("login");
    EXPECT_EQ(w.close(), 0) << w.errors();
}

}  // namespace
