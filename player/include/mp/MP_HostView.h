// The host view that a caller hands to MP_SetVideoWindow (as its void*
// argument): a rectangle in which the player places its GL view as a child
// and draws the pictures of that region.
//
// A host view is a plain object of the caller's: it has a frame (position
// and size in pixels), a hidden flag, its children, an optional layout hook,
// an optional picture sink and, optionally, a native window: an X11 window
// ID (the `Window` of Xlib). With a native window and an X display
// ($DISPLAY) the GL view draws into an X child window of it through an EGL
// window surface; otherwise it draws into an off-screen EGL pbuffer of its
// size (readable with ReadPixels), which is how the player runs without a
// display. A caller that composes the pictures into a window of its own
// (under and above its own drawing) sets a picture sink instead of a native
// window: every picture is then handed to it at the view's size, as the
// view would show it. Where the player converts pictures on the CPU itself
// (a software renderer) and the view is no larger than the picture, those
// pixels are handed over without being drawn; otherwise the picture is
// drawn off screen and read back.
//
// Threads: frame, hidden flag and children may be changed from any one
// thread (the caller's main thread, say) while the player draws on its
// display timer thread; a layout change takes effect at the next picture.
// The host must outlive every player it was given to: keep it until
// MP_Close or MP_DestroyHandle of the player has returned.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace mp {

struct MP_VIEW_RECT {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};

// Autoresizing of a child when its host's size changes.
constexpr uint32_t MP_RESIZE_FLEXIBLE_WIDTH = 2;
constexpr uint32_t MP_RESIZE_FLEXIBLE_HEIGHT = 16;

class CHostView;

// A picture that a GL view drew off screen: B, G, R, A bytes per pixel, rows
// top first, no padding, at the view's surface size.
struct MP_HOST_PICTURE {
    std::vector<uint8_t> bgra;
    int32_t width = 0;
    int32_t height = 0;
};

// A view placed inside a host view (the player's GL view is one).
class CChildView {
public:
    virtual ~CChildView() = default;
    virtual MP_VIEW_RECT Frame() const = 0;
    virtual void SetFrame(const MP_VIEW_RECT& frame) = 0;
    virtual uint32_t AutoresizingMask() const = 0;
    // The frame changed; a GL view re-creates its drawing surface at the next picture.
    virtual void LayoutSubviews() = 0;
    // Added to a host, removed from it (null), or the host's native window changed.
    virtual void MovedToHost(CHostView* host) = 0;
    // What the view shows as RGBA bytes, rows top first; false when it cannot
    // be read (nothing drawn yet, a window surface, or the last picture handed
    // to the host's sink without being drawn).
    virtual bool ReadPixels(std::vector<uint8_t>* rgba, int32_t* width, int32_t* height) = 0;
};

class CHostView {
public:
    using LayoutHook = std::function<void(CHostView& host)>;

    explicit CHostView(MP_VIEW_RECT frame, unsigned long nativeWindow = 0)
        : m_frame(frame), m_nativeWindow(nativeWindow) {}
    CHostView(const CHostView&) = delete;
    CHostView& operator=(const CHostView&) = delete;

    MP_VIEW_RECT Frame() const {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_frame;
    }
    // Resizes the flexible children to the new size, lays them out, then runs
    // the layout hook.
    void SetFrame(const MP_VIEW_RECT& frame);

    bool IsHidden() const {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_hidden;
    }
    void SetHidden(bool hidden) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_hidden = hidden;
    }

    unsigned long NativeWindow() const {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_nativeWindow;
    }
    // A new native window, or none (0). The children let go of the old one
    // before this returns, so the caller may destroy it then; they draw into
    // the new one (or off screen) from the next picture on.
    void SetNativeWindow(unsigned long window);

    void AddSubview(CChildView* child);
    void RemoveSubview(CChildView* child);
    std::vector<CChildView*> Subviews() const {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_children;
    }

    void SetLayoutHook(LayoutHook hook) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_hook = std::move(hook);
    }

    // Called on the drawing thread with each picture of a child (drawn off
    // screen, or converted only). The sink may take the bytes by swapping in a
    // buffer of its own, which the child then fills with a later picture.
    // Once SetPictureSink has returned, the old sink is no longer running and
    // is never called again; none (an empty function) stops the hand-over.
    using PictureSink = std::function<void(MP_HOST_PICTURE& picture)>;
    void SetPictureSink(PictureSink sink);
    bool HasPictureSink() const {
        std::lock_guard<std::mutex> lock(m_sinkLock);
        return static_cast<bool>(m_sink);
    }
    // The children's side: hands the picture to the sink; false without one.
    bool DeliverPicture(MP_HOST_PICTURE& picture);

private:
    mutable std::mutex m_lock;
    MP_VIEW_RECT m_frame;
    bool m_hidden = false;
    unsigned long m_nativeWindow;
    std::vector<CChildView*> m_children;
    LayoutHook m_hook;
    mutable std::mutex m_sinkLock;  // held while the sink runs
    PictureSink m_sink;
};

}  // namespace mp
