// A window on screen for the app, drawn with SDL2: the key window's view
// tree (colours, images, labels, controls, table rows, the navigation bar,
// what views drew into their graphics context, the top alert), touches from
// the mouse and keys from the keyboard delivered through the same event
// road as the test driver, and the newest picture of every shown
// PictureView composed in its place among the views (a picture that alone
// changed redraws only its own rectangle). Without a display the app runs
// headless as before.
//
// Settings: "ui_font" and "ui_bold_font" (font files put before the faces
// fontconfig finds; none by default), "window_scale" (pixels per point, default 1; a window that
// would be larger than the screen is drawn at the scale that fits it).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <orvo/ui/Application.h>

namespace orvo::ui {

class SdlBackend : public DisplaySink {
public:
    // Null, with the reason in *why, when SDL finds no display or a font is
    // missing.
    static std::unique_ptr<SdlBackend> open(std::string* why = nullptr);
    // A painter without a window or a display: it draws a window's view
    // tree as the window does (pictures composed from its first paint on)
    // into pixels, for screenshots of a headless run; not installed as the
    // application's display sink. Null, with the reason, when a font is
    // missing.
    static std::unique_ptr<SdlBackend> openOffscreen(std::string* why = nullptr);
    ~SdlBackend() override;
    SdlBackend(const SdlBackend&) = delete;
    SdlBackend& operator=(const SdlBackend&) = delete;

    // Becomes the application's display sink; with a period the main run
    // loop takes SDL's events when the display has some, and on a timer of
    // that period (in seconds of its clock) while input comes; once none has
    // come for a second, of the idle period.
    void install(double pumpPeriod = 0.01, double idlePumpPeriod = 0.25);
    void uninstall();

    void windowDisplayed(Window& window) override;
    // Delivers the events that SDL holds; how many there were. Closing the
    // window terminates the application.
    int pumpEvents();
    // An offscreen painter's picture of the window after a layout pass: RGB
    // rows, top first, of its size in points times the scale; false for a
    // backend with a window, or when SDL cannot draw.
    bool paintOffscreen(Window& window, std::vector<uint8_t>* rgb, int* width, int* height);

    // The SDL id of the window on screen (0 before the first display), and
    // its pixels per point.
    uint32_t windowId() const;
    float scale() const;

    struct Impl;

private:
    explicit SdlBackend(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The app's process entry: where there is an X display ($DISPLAY) the
// window opens and is installed, else (or when it cannot open) the reason
// goes to the standard error and the app runs headless; then as
// applicationMain. The window closes when the main loop has ended.
int windowedApplicationMain(int argc, char** argv, const String& mainInterfaceFile);

}  // namespace orvo::ui
