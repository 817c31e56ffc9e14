// The account forms with the keyboard alone: a first start registers with
// Tab, typing and Return, the form staying where the interface file puts it
// (no room is made for an on-screen keyboard); the next start logs in the
// same way.
#include <gtest/gtest.h>

#include "OrvoWindow.h"

namespace {

using journey::OrvoWindow;
using journey::Picture;

constexpr float kTop = 20;  // the forms hide the navigation bar
constexpr const char* kPassword = "Secret_77";

// A caption of the form in its place (15 points, the interface file's frame).
bool captionAt(OrvoWindow& w, const Picture& p, float x, float y, const char* text) {
    return journey::showsText(p, w.pixels(x, kTop + y, 100, 25), text, 15, false,
                              w.scratch("t.ppm"));
}

// The text a field shows, inside its border (the blue caret left out).
bool fieldShows(OrvoWindow& w, const Picture& p, float x, float y, const char* text) {
    Picture plain = p;
    for (std::size_t i = 0; i < plain.rgb.size(); i += 3)
        if (plain.rgb[i + 2] > 180 && plain.rgb[i] < 120 && plain.rgb[i + 1] < 160)
            plain.rgb[i] = plain.rgb[i + 1] = plain.rgb[i + 2] = 255;
    return journey::showsText(plain, w.pixels(x + 2, kTop + y + 2, 146, 21), text, 15, false,
                              w.scratch("t.ppm"));
}

TEST(KeyboardJourney, RegistrationThenLoginWithTabTypingAndReturn) {
    journey::Launch launch;
    launch.account = false;
    ORVO_JOURNEY_WINDOW(w, launch);
    ASSERT_TRUE(w.waitFor([&](const Picture& p) { return captionAt(w, p, 33, 195, "User name"); }))
        << "the registration screen did not show";

    // Tab begins the name field; the form stays put.
    w.key("Tab");
    w.type("owner");
    ASSERT_TRUE(w.waitFor([&](const Picture& p) { return fieldShows(w, p, 140, 195, "owner"); }))
        << "the typed name is not in its field";
    const Picture typing = w.settled();
    w.keep(typing, "registration-typing");
    EXPECT_TRUE(captionAt(w, typing, 33, 195, "User name")) << "the form moved";
    EXPECT_TRUE(captionAt(w, typing, 33, 245, "Password")) << "the form moved";
    EXPECT_TRUE(captionAt(w, typing, 33, 300, "Confirm")) << "the form moved";
    w.key("Tab");
    w.type(kPassword);
    // Shift-Tab back to the name and Tab forward again keep what was typed.
    w.key("Tab", {"Shift_L"});
    w.key("Tab");
    w.key("Tab");
    w.type(kPassword);
    w.key("Return");
    ASSERT_TRUE(w.waitTitle("Orvo-Pocket")) << "Return in the last field did not register";
    w.keep("registered");

    // The next start: the login screen with the name; Tab, Tab, the
    // password and Return log in.
    w.relaunch();
    ASSERT_TRUE(w.ok());
    ASSERT_TRUE(w.waitFor([&](const Picture& p) {
        return captionAt(w, p, 33, 300, "Auto Login") && fieldShows(w, p, 150, 195, "owner");
    })) << "the login screen did not show the registered name";
    w.key("Tab");
    w.key("Tab");
    w.type(kPassword);
    const Picture login = w.settled();
    w.keep(login, "login-typing");
    EXPECT_TRUE(captionAt(w, login, 33, 195, "User name")) << "the form moved";
    EXPECT_TRUE(fieldShows(w, login, 150, 195, "owner"));
    w.key("Return");
    ASSERT_TRUE(w.waitTitle("Orvo-Pocket")) << "Return in the last field did not log in";
}

}  // namespace
