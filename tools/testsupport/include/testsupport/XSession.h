// A person at an X server, for the window journeys: the pointer and the
// keyboard through the XTest extension (moves, clicks, the wheel, drags,
// keys and typed text), the screen's pixels read back from the server, the
// top-level windows by name, and a window closed as a window manager closes
// it (WM_DELETE_WINDOW). Nothing here knows the program under test.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <testsupport/Xvfb.h>

namespace xsession {

using Picture = xvfb_support::Xvfb::Picture;

struct Box {
    int x = 0, y = 0, w = 0, h = 0;
    bool contains(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; }
};

// A top-level window: its X id and where it lies on the screen.
struct TopWindow {
    unsigned long id = 0;
    Box box;
};

class XSession {
public:
    // Null, with the reason, when the display cannot be opened or lacks XTest.
    static std::unique_ptr<XSession> open(const std::string& display, std::string* why);
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    int screenWidth() const;
    int screenHeight() const;

    // The mapped top-level window with this name (WM_NAME), if any.
    std::optional<TopWindow> findWindow(const std::string& name);
    // Asks the window to close as a window manager does.
    void closeWindow(unsigned long id);

    // The pointer, in screen pixels. Buttons: 1 left, 4 and 5 the wheel.
    void move(int x, int y);
    void press(int button);
    void release(int button);
    void click(int x, int y, int button = 1);
    // Wheel clicks at the point: up when clicks < 0, down when > 0.
    void wheel(int x, int y, int clicks);
    // Button 1 down at from, moved in steps to `to`, up there.
    void drag(int fromX, int fromY, int toX, int toY, int steps = 12);

    // A key by its X keysym name ("Tab", "Return", "BackSpace", "a"), with
    // modifiers by keysym name held around it ("Shift_L").
    void key(const std::string& keysym, const std::vector<std::string>& modifiers = {});
    // UTF-8 text, one character after the other (a character the keyboard
    // map lacks is put on a spare key for its press).
    void type(const std::string& utf8);

    // The screen's pixels in a box (clipped to the screen).
    Picture grab(Box box);
    Picture grabScreen();

    // Sends what is queued and waits until the server has handled it.
    void sync();

private:
    struct Impl;
    explicit XSession(std::unique_ptr<Impl> impl);
    void keysym(unsigned long sym);
    void keyEvent(unsigned char keycode, bool down);
    std::unique_ptr<Impl> impl_;
};

// Polls `done` every step until it is true or the limit passes; the last answer.
template <class Pred>
bool waitUntil(Pred done, double seconds, double step = 0.05) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::duration<double>(step));
    }
    return done();
}

// A crop of a picture (clipped to it).
Picture crop(const Picture& p, Box box);
// The share of pixels of two pictures of one size that differ by more than
// `tolerance` in a component (1 when the sizes differ).
double differingShare(const Picture& a, const Picture& b, int tolerance = 8);
// Writes a picture as PPM (P6).
bool writePpm(const Picture& p, const std::string& path);

}  // namespace xsession
