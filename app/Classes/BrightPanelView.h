// The live view's brightness panel: one slider over the video area, on the
// SDK's picture-effect levels. The screen handles the slider's changes; the
// panel shows and hides itself and offers slides in and out.
#pragma once

#include "AppTypes.h"
#include <orvo/ui/Controls.h>
#include <orvo/ui/View.h>

namespace orvo::app {

class ZanUIDec;

class BrightPanelView : public ui::View {
    ORVO_OBJECT(BrightPanelView, ui::View)
public:
    BrightPanelView() : BrightPanelView(ui::Rect{}) {}
    // Takes the geometry table from the application delegate.
    explicit BrightPanelView(ui::Rect frame);

    // Sets the slider to the value, then shows the panel when hidden or
    // hides it when shown.
    void switchBrightPanel(int value);
    // Slides between the geometry table's start and stop rectangles.
    void OpenBrightPanelWithAnimation();
    void CloseBrightPanelWithAnimation();
    void drawRect(ui::Rect) override {}

    // Slide callbacks: shown when the opening starts, hidden when the
    // closing stops.
    void animationWillStart(const Id& event);
    void animationDidStop(const Id& event);

    // Outlets of the interface file.
    Ref<ui::ImageView> m_bgImageView;
    Ref<ui::Slider> m_brightSlider;
    Ref<ZanUIDec> m_zanUIDec;
};

}  // namespace orvo::app
