// A view whose content another library draws with its own graphics stack
// (the player's OpenGL ES video): a window backend gives it a native window
// of its own, placed over the view while the view is shown. Without a
// display backend it has no surface and the library draws off screen.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include <orvo/ui/View.h>

namespace orvo::ui {

struct NativeSurface {
    std::string display;       // the X display's name (":1"); empty: none
    unsigned long window = 0;  // the X window, a child of the app's window
    int width = 0;             // its size in pixels
    int height = 0;
    explicit operator bool() const { return window != 0; }
    friend bool operator==(const NativeSurface&, const NativeSurface&) = default;
};

class NativeSurfaceView : public View {
    ORVO_OBJECT(NativeSurfaceView, View)
public:
    using Listener = std::function<void(const NativeSurface&)>;
    using View::View;

    // The surface now; from any thread. A user that draws from another
    // thread opens its own connection to the display by its name.
    NativeSurface surface() const;
    // Told on the main thread whenever the surface comes, changes size or
    // goes (an empty surface); a surface that goes is destroyed only after
    // the listener has returned, so it must let go of it there.
    void setSurfaceListener(Listener listener);

    // The window backend's side.
    void backendSetSurface(const NativeSurface& s);

protected:
    // A subclass's own hearing of the same change, on the main thread,
    // before the listener; the same rule holds for a surface that goes.
    virtual void surfaceChanged(const NativeSurface&) {}

private:
    mutable std::mutex mutex_;
    NativeSurface surface_;
    Listener listener_;
};

}  // namespace orvo::ui
