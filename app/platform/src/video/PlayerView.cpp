#include <orvo/ui/PlayerView.h>

#include <cmath>

namespace orvo::ui {

ORVO_DEFINE_CLASS(PlayerView, NativeSurfaceView,
                  [](base::ClassInfo& c) { c.factory<PlayerView>(); })

namespace {
int32_t pixels(float points) {
    return points > 0 ? static_cast<int32_t>(std::lround(points)) : 0;
}
}  // namespace

PlayerView::PlayerView(Rect frame)
    : NativeSurfaceView(frame), host_({0, 0, pixels(frame.width()), pixels(frame.height())}) {}

void PlayerView::setFrame(Rect frame) {
    NativeSurfaceView::setFrame(frame);
    followSize();
}

void PlayerView::setHidden(bool hidden) {
    NativeSurfaceView::setHidden(hidden);
    host_.SetHidden(hidden);
}

// A surface tells its own size in pixels; a view without one is drawn off
// screen at its size in points.
void PlayerView::followSize() {
    NativeSurface s = surface();
    mp::MP_VIEW_RECT want{0, 0, pixels(frame().width()), pixels(frame().height())};
    if (s) want = {0, 0, s.width, s.height};
    mp::MP_VIEW_RECT now = host_.Frame();
    if (now.width != want.width || now.height != want.height || now.x != 0 || now.y != 0)
        host_.SetFrame(want);
}

void PlayerView::surfaceChanged(const NativeSurface& s) {
    // Size first, so that the player's window is made at the new size; a
    // window that goes is let go of before the backend destroys it.
    if (!s) host_.SetNativeWindow(0);
    followSize();
    if (s) host_.SetNativeWindow(s.window);
}

}  // namespace orvo::ui
