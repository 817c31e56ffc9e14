// A view whose picture another library draws on a thread of its own (the
// player's OpenGL ES video). The library hands each finished picture to the
// view; a window backend composes the newest one into the app's window in
// the view's place in the tree: above the view's background, under its
// subviews and under every view above it, so that what the tree puts on
// top is what the user sees and clicks. Without a window backend nobody
// composes, and the library keeps its pictures to itself.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include <orvo/ui/View.h>

namespace orvo::ui {

class PictureView : public View {
    ORVO_OBJECT(PictureView, View)
public:
    using View::View;

    // A picture: B, G, R, A bytes, rows top first, no padding.
    struct Picture {
        std::vector<uint8_t> bgra;
        int width = 0;
        int height = 0;
        uint64_t serial = 0;  // counts the pictures handed in, from 1
    };

    // From any thread: the library's newest picture. The view takes the
    // bytes and leaves a buffer of its own in their place, which the caller
    // may fill with a later picture.
    void presentPicture(std::vector<uint8_t>& bgra, int width, int height);
    // The serial of the newest picture handed in (0: none yet).
    uint64_t pictureSerial() const;
    // Main thread: the newest picture into *into when it is newer than the
    // one *into holds (by serial); the bytes are swapped, not copied.
    bool takePicture(Picture* into);

    // Whether a window backend composes this view now, and at how many
    // pixels (its size in points times the window's scale).
    bool isComposed() const { return composed_; }
    int pixelWidth() const { return pixelWidth_; }
    int pixelHeight() const { return pixelHeight_; }

    // The window backend's side, on the main thread: the view is composed
    // at the given size in pixels (told again whenever it changes), or no
    // longer. The wake, kept from the first call until the composing stops,
    // is called on the library's thread after each picture handed in; it
    // must neither block nor touch views.
    void backendCompose(int pixelWidth, int pixelHeight, std::function<void()> wake);
    void backendStopComposing();

protected:
    // A subclass hears the change on the main thread (the player's view
    // sizes its drawing to the pixels and starts or stops the hand-over).
    virtual void composingChanged() {}

private:
    mutable std::mutex mutex_;
    Picture newest_;
    std::function<void()> wake_;
    bool composed_ = false;
    int pixelWidth_ = 0;
    int pixelHeight_ = 0;
};

}  // namespace orvo::ui
