#include <orvo/ui/PlayerView.h>

#include <cmath>

namespace orvo::ui {

ORVO_DEFINE_CLASS(PlayerView, PictureView, [](base::ClassInfo& c) { c.factory<PlayerView>(); })

namespace {
int32_t pixels(float points) {
    return points > 0 ? static_cast<int32_t>(std::lround(points)) : 0;
}
}  // namespace

PlayerView::PlayerView(Rect frame)
    : PictureView(frame), host_({0, 0, pixels(frame.width()), pixels(frame.height())}) {}

PlayerView::~PlayerView() {
    host_.SetPictureSink({});
}

void PlayerView::setFrame(Rect frame) {
    PictureView::setFrame(frame);
    followSize();
}

void PlayerView::setHidden(bool hidden) {
    PictureView::setHidden(hidden);
    host_.SetHidden(hidden);
}

// Composed, the player draws at the pixels of the window; otherwise off
// screen at the view's size in points.
void PlayerView::followSize() {
    mp::MP_VIEW_RECT want{0, 0, pixels(frame().width()), pixels(frame().height())};
    if (isComposed()) want = {0, 0, pixelWidth(), pixelHeight()};
    mp::MP_VIEW_RECT now = host_.Frame();
    if (now.width != want.width || now.height != want.height || now.x != 0 || now.y != 0)
        host_.SetFrame(want);
}

void PlayerView::composingChanged() {
    // Size first, so that the first picture handed over has the new size.
    followSize();
    if (isComposed() == host_.HasPictureSink()) return;
    if (isComposed())
        host_.SetPictureSink(
            [this](mp::MP_HOST_PICTURE& p) { presentPicture(p.bgra, p.width, p.height); });
    else
        host_.SetPictureSink({});
}

}  // namespace orvo::ui
