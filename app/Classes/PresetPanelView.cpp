/*
 * Shows, hides and slides a small panel, and gives or takes the keyboard for its number field. The
 * slides run between two rectangles of the shared geometry table, and the two animation callbacks
 * tell an opening from a closing by the animation's name and change the visibility to match. A
 * panel that slides shut stays visible until the slide has ended.
 */
#include "PresetPanelView.h"

#include "OrvoAppState.h"
#include "Utils/PanelSlide.h"
#include "ZanUIDec.h"

namespace orvo::app {

ORVO_DEFINE_CLASS(PresetPanelView, ui::View, [](base::ClassInfo& c) {
    c.factory<PresetPanelView>();
    c.outlet("m_bgImageView", &PresetPanelView::m_bgImageView);
    c.outlet("m_presetCallBtn", &PresetPanelView::m_presetCallBtn);
    c.outlet("m_presetSetBtn", &PresetPanelView::m_presetSetBtn);
    c.outlet("m_presetPosTextField", &PresetPanelView::m_presetPosTextField);
    c.action("textFieldEditingDidEndOnExit:", &PresetPanelView::textFieldEditingDidEndOnExit);
    c.action("animationWillStart:", &PresetPanelView::animationWillStart);
    c.action("animationDidStop:", &PresetPanelView::animationDidStop);
})

namespace {
constexpr const char* kOpen = "preset panel view open animation";
constexpr const char* kClose = "preset panel view close animation";
}  // namespace

// With no application state the table stays null, and both slides then run between empty
// rectangles.
PresetPanelView::PresetPanelView(ui::Rect frame) : ui::View(frame) {
    if (auto state = OrvoAppState::shared()) m_zanUIDec = state->m_zanUIDec();
}

void PresetPanelView::switchPresetPanel() {
    if (isHidden()) {
        setHidden(false);
        if (m_presetPosTextField) m_presetPosTextField->becomeFirstResponder();
    } else {
        setHidden(true);
        if (m_presetPosTextField) m_presetPosTextField->resignFirstResponder();
    }
}

void PresetPanelView::OpenPresetPanelWithAnimation() {
    const ui::Rect start = m_zanUIDec ? m_zanUIDec->m_PresetPanelStartRc() : ui::Rect{};
    const ui::Rect stop = m_zanUIDec ? m_zanUIDec->m_PresetPanelStopRc() : ui::Rect{};
    panel::slide(*this, kOpen, start, stop);
}

// Runs the opening slide backwards, from the stop to the start rectangle. Hiding is left to
// animationDidStop, or the panel would vanish before it had moved.
void PresetPanelView::ClosePresetPanelWithAnimation() {
    const ui::Rect start = m_zanUIDec ? m_zanUIDec->m_PresetPanelStartRc() : ui::Rect{};
    const ui::Rect stop = m_zanUIDec ? m_zanUIDec->m_PresetPanelStopRc() : ui::Rect{};
    panel::slide(*this, kClose, stop, start);
}

void PresetPanelView::animationWillStart(const Id& event) {
    if (panel::isAnimation(event, kOpen)) setHidden(false);
}

void PresetPanelView::animationDidStop(const Id& event) {
    if (panel::isAnimation(event, kClose)) setHidden(true);
}

void PresetPanelView::textFieldEditingDidEndOnExit(const Id&) {
    if (m_presetPosTextField) m_presetPosTextField->resignFirstResponder();
}

// Paints nothing itself; it sets the colours again on each draw and skips outlets that are not
// connected.
void PresetPanelView::drawRect(ui::Rect) {
    for (const auto& b : {m_presetCallBtn, m_presetSetBtn})
        if (b) b->setTitleColor(ui::Color::whiteColor(), ui::ControlState::Normal);
    if (m_presetPosTextField) m_presetPosTextField->setTextColor(ui::Color::blackColor());
}

}  // namespace orvo::app
