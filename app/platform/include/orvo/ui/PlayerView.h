// The view a media player draws its video into: hand hostView() to
// MP_SetVideoWindow. The host view follows this view: its size (the native
// surface's pixels while the window backend gives one, else the view's size
// in points), its hidden flag, and the surface's X window, in which the
// player makes its own child window on $DISPLAY (the display the window
// backend opened). Without a surface the player draws off screen.
//
// The host lives as long as the view: keep the view until MP_Close or
// MP_DestroyHandle of every player it was given to has returned. Frame,
// hidden flag and surface change on the main thread; the player reads them
// from its own threads.
#pragma once

#include <mp/MP_HostView.h>
#include <orvo/ui/NativeSurfaceView.h>

namespace orvo::ui {

class PlayerView : public NativeSurfaceView {
    ORVO_OBJECT(PlayerView, NativeSurfaceView)
public:
    PlayerView() : PlayerView(Rect{}) {}
    explicit PlayerView(Rect frame);

    mp::CHostView* hostView() { return &host_; }

    void setFrame(Rect frame) override;
    void setHidden(bool hidden) override;

protected:
    void surfaceChanged(const NativeSurface& s) override;

private:
    void followSize();
    mp::CHostView host_;
};

}  // namespace orvo::ui
