/*
 * Keeps a native surface under a mutex and reports each change of it.
 */
#include <orvo/ui/NativeSurfaceView.h>

namespace orvo::ui {

ORVO_DEFINE_CLASS(NativeSurfaceView, View,
                  [](base::ClassInfo& c) { c.factory<NativeSurfaceView>(); })

NativeSurface NativeSurfaceView::surface() const {
    std::lock_guard lock(mutex_);
    return surface_;
}

void NativeSurfaceView::setSurfaceListener(Listener listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

void NativeSurfaceView::backendSetSurface(const NativeSurface& s) {
    Listener tell;
    {
        std::lock_guard lock(mutex_);
        if (surface_ == s) return;
        surface_ = s;
        tell = listener_;
    }
    // Called after the lock is released, so a listener can call surface() or setSurfaceListener()
    // without deadlock. An equal surface is not reported.
    surfaceChanged(s);
    if (tell) tell(s);
}

}  // namespace orvo::ui
