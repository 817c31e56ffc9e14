/*
 * Passes pictures from a producer to a consumer and keeps just the newest one. The mutex guards
 * the picture and the wake callback; the composing state lies outside it, so the two backend calls
 * must not run at the same time.
 */
#include <orvo/ui/PictureView.h>

namespace orvo::ui {

ORVO_DEFINE_CLASS(PictureView, View, [](base::ClassInfo& c) { c.factory<PictureView>(); })

void PictureView::presentPicture(std::vector<uint8_t>& bgra, int width, int height) {
    std::lock_guard lock(mutex_);
    // Swapping avoids a copy; the caller is left with the buffer held before.
    newest_.bgra.swap(bgra);
    newest_.width = width;
    newest_.height = height;
    ++newest_.serial;
    // Under the lock: once backendStopComposing has returned, no wake runs.
    if (wake_) wake_();
}

uint64_t PictureView::pictureSerial() const {
    std::lock_guard lock(mutex_);
    return newest_.serial;
}

bool PictureView::takePicture(Picture* into) {
    std::lock_guard lock(mutex_);
    // Serial 0 means no picture yet. A caller at 4 may get 7 next, with 5 and 6 skipped.
    if (newest_.serial == 0 || newest_.serial <= into->serial) return false;
    into->bgra.swap(newest_.bgra);
    into->width = newest_.width;
    into->height = newest_.height;
    into->serial = newest_.serial;
    return true;
}

void PictureView::backendCompose(int pixelWidth, int pixelHeight, std::function<void()> wake) {
    const bool changed = !composed_ || pixelWidth != pixelWidth_ || pixelHeight != pixelHeight_;
    // The callback of the first call stays until composing stops.
    if (!composed_) {
        std::lock_guard lock(mutex_);
        wake_ = std::move(wake);
    }
    composed_ = true;
    pixelWidth_ = pixelWidth;
    pixelHeight_ = pixelHeight;
    if (changed) composingChanged();
}

void PictureView::backendStopComposing() {
    {
        std::lock_guard lock(mutex_);
        wake_ = nullptr;
    }
    if (!composed_) return;
    composed_ = false;
    pixelWidth_ = pixelHeight_ = 0;
    composingChanged();
}

}  // namespace orvo::ui
