// The view a media player draws its video into: hand hostView() to
// MP_SetVideoWindow. The host view follows this view: its size (the pixels
// the window backend composes it at, else the view's size in points) and
// its hidden flag. While a window backend composes the view, the player
// hands every picture it draws to it, and the backend draws the newest in
// the view's place among the other views; otherwise the player draws off
// screen only.
//
// The host lives as long as the view: keep the view until MP_Close or
// MP_DestroyHandle of every player it was given to has returned. Frame and
// hidden flag change on the main thread; the player reads them from its
// own threads.
#pragma once

#include <mp/MP_HostView.h>
#include <orvo/ui/PictureView.h>

namespace orvo::ui {

class PlayerView : public PictureView {
    ORVO_OBJECT(PlayerView, PictureView)
public:
    PlayerView() : PlayerView(Rect{}) {}
    explicit PlayerView(Rect frame);
    ~PlayerView() override;

    mp::CHostView* hostView() { return &host_; }

    void setFrame(Rect frame) override;
    void setHidden(bool hidden) override;

protected:
    void composingChanged() override;

private:
    void followSize();
    mp::CHostView host_;
};

}  // namespace orvo::ui
