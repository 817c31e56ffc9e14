/*
 * Puts plain X11 child windows inside an SDL window. attach() must succeed first: until then the
 * display is null, create() returns 0 and the other calls do nothing.
 */
#include "sdl/X11Children.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>

namespace orvo::ui::sdl {

namespace {
Display* dpy(void* d) {
    return static_cast<Display*>(d);
}
}  // namespace

bool X11Children::attach(SDL_Window* window) {
    SDL_SysWMinfo info;
    // SDL reads this version to learn which struct layout the caller was built with, so it must be
    // set before the query.
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    display_ = info.info.x11.display;
    parent_ = info.info.x11.window;
    name_ = XDisplayString(dpy(display_));
    return true;
}

unsigned long X11Children::create(int x, int y, int width, int height) {
    if (!display_ || width <= 0 || height <= 0) return 0;
    Display* d = dpy(display_);
    unsigned long black = BlackPixel(d, DefaultScreen(d));
    ::Window w = XCreateSimpleWindow(d, parent_, x, y, static_cast<unsigned>(width),
                                     static_cast<unsigned>(height), 0, black, black);
    // A new window stays invisible until mapped.
    if (w) XMapWindow(d, w);
    return w;
}

void X11Children::place(unsigned long child, int x, int y, int width, int height) {
    // X refuses a zero width or height, so such a size leaves the child as it was.
    if (display_ && child && width > 0 && height > 0)
        XMoveResizeWindow(dpy(display_), child, x, y, static_cast<unsigned>(width),
                          static_cast<unsigned>(height));
}

void X11Children::destroy(unsigned long child) {
    if (display_ && child) XDestroyWindow(dpy(display_), child);
}

void X11Children::sync() {
    if (display_) XSync(dpy(display_), False);
}

}  // namespace orvo::ui::sdl
