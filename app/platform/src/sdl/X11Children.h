// Child windows of the SDL window on an X display, kept apart from the rest
// of the backend so that Xlib's names stay in one file.
#pragma once

#include <string>

struct SDL_Window;

namespace orvo::ui::sdl {

class X11Children {
public:
    // False when SDL's window is not an X11 window.
    bool attach(SDL_Window* window);
    bool attached() const { return display_ != nullptr; }
    const std::string& displayName() const { return name_; }
    unsigned long parent() const { return parent_; }
    // A black child window, shown, in pixels of the parent; 0 on failure.
    unsigned long create(int x, int y, int width, int height);
    void place(unsigned long child, int x, int y, int width, int height);
    void destroy(unsigned long child);
    // Waits until the server has done all of it (others may use the windows then).
    void sync();

private:
    void* display_ = nullptr;
    unsigned long parent_ = 0;
    std::string name_;
};

}  // namespace orvo::ui::sdl
