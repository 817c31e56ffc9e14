// The display connection of the window, which the main loop waits on so
// that the window takes its events when they come rather than on a short
// timer.
#pragma once

#include <optional>

struct SDL_Window;

namespace orvo::ui::sdl {

// The X connection a window is on; none for a window of another video driver.
class DisplayConnection {
public:
    static std::optional<DisplayConnection> of(SDL_Window* window);
    int fd() const { return fd_; }
    // Events Xlib has already read from the connection (with the reply to a
    // request of the main thread's) and SDL has not taken yet: the
    // connection no longer shows them as readable.
    bool holdsEvents() const;

private:
    DisplayConnection(void* display, int fd) : display_(display), fd_(fd) {}
    void* display_;
    int fd_;
};

}  // namespace orvo::ui::sdl
