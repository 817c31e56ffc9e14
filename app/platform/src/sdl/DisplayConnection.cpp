/*
 * Finds the X11 connection beneath an SDL window and tells whether Xlib holds events already read
 * from it; without SDL's X11 driver there is no connection to give.
 */
#include "sdl/DisplayConnection.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

namespace orvo::ui::sdl {

std::optional<DisplayConnection> DisplayConnection::of(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    // SDL fills in the info only if the caller has set the version first.
    SDL_VERSION(&info.version);
    if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE ||
        info.subsystem != SDL_SYSWM_X11 || info.info.x11.display == nullptr)
        return std::nullopt;
    return DisplayConnection(info.info.x11.display, ConnectionNumber(info.info.x11.display));
#else
    (void)window;
    return std::nullopt;
#endif
}

bool DisplayConnection::holdsEvents() const {
#if defined(SDL_VIDEO_DRIVER_X11)
    // QLength only looks at the queue and reads nothing from the connection.
    return QLength(static_cast<Display*>(display_)) > 0;
#else
    return false;
#endif
}

}  // namespace orvo::ui::sdl
