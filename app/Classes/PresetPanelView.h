// The live view's preset panel: a preset number field with Call and Set
// buttons over the video area. The screen titles the buttons, sets the
// field's placeholder and filters its keystrokes; the panel shows and hides
// itself and offers slides in and out.
#pragma once

#include "AppTypes.h"
#include <orvo/ui/Controls.h>
#include <orvo/ui/View.h>

namespace orvo::app {

class ZanUIDec;

class PresetPanelView : public ui::View {
    ORVO_OBJECT(PresetPanelView, ui::View)
public:
    PresetPanelView() : PresetPanelView(ui::Rect{}) {}
    // Takes the geometry table from the application delegate.
    explicit PresetPanelView(ui::Rect frame);

    // Shows the panel when hidden, hides it when shown; the number field
    // takes the keyboard when the panel comes up and gives it up when the
    // panel goes away.
    void switchPresetPanel();
    // Slides between the geometry table's start and stop rectangles.
    void OpenPresetPanelWithAnimation();
    void ClosePresetPanelWithAnimation();
    // The number field's Return.
    void textFieldEditingDidEndOnExit(const Id& sender);
    void drawRect(ui::Rect rect) override;

    // Slide callbacks: shown when the opening starts, hidden when the
    // closing stops.
    void animationWillStart(const Id& event);
    void animationDidStop(const Id& event);

    // Outlets of the interface file.
    Ref<ui::ImageView> m_bgImageView;
    Ref<ui::Button> m_presetCallBtn, m_presetSetBtn;
    Ref<ui::TextField> m_presetPosTextField;
    Ref<ZanUIDec> m_zanUIDec;
};

}  // namespace orvo::app
