/*
 * Shows and hides the brightness panel, either at once through switchBrightPanel or by a slide
 * between two rectangles of the shared geometry table. A slide carries a name, and the animation
 * callbacks compare it to decide whether the panel's hidden state has to change.
 */
#include "BrightPanelView.h"

#include "OrvoAppState.h"
#include "Utils/PanelSlide.h"
#include "ZanUIDec.h"

namespace orvo::app {

ORVO_DEFINE_CLASS(BrightPanelView, ui::View, [](base::ClassInfo& c) {
    c.factory<BrightPanelView>();
    c.outlet("m_bgImageView", &BrightPanelView::m_bgImageView);
    c.outlet("m_brightSlider", &BrightPanelView::m_brightSlider);
    c.action("animationWillStart:", &BrightPanelView::animationWillStart);
    c.action("animationDidStop:", &BrightPanelView::animationDidStop);
})

namespace {
constexpr const char* kBrightOpen = "bright panel view open animation";
constexpr const char* kBrightClose = "bright panel view close animation";
}  // namespace

BrightPanelView::BrightPanelView(ui::Rect frame) : ui::View(frame) {
    if (auto state = OrvoAppState::shared()) m_zanUIDec = state->m_zanUIDec();
}

void BrightPanelView::switchBrightPanel(int value) {
    // The slider takes the value on hiding as well as on showing.
    if (m_brightSlider) m_brightSlider->setValue(static_cast<float>(value));
    setHidden(!isHidden());
}

void BrightPanelView::OpenBrightPanelWithAnimation() {
    // Without a geometry table both rectangles are default ones, so the slide still runs but has
    // no real positions.
    const ui::Rect start = m_zanUIDec ? m_zanUIDec->m_BrightPanelStartRc() : ui::Rect{};
    const ui::Rect stop = m_zanUIDec ? m_zanUIDec->m_BrightPanelStopRc() : ui::Rect{};
    panel::slide(*this, kBrightOpen, start, stop);
}

void BrightPanelView::CloseBrightPanelWithAnimation() {
    const ui::Rect start = m_zanUIDec ? m_zanUIDec->m_BrightPanelStartRc() : ui::Rect{};
    const ui::Rect stop = m_zanUIDec ? m_zanUIDec->m_BrightPanelStopRc() : ui::Rect{};
    // The same two rectangles as for opening, passed in reverse.
    panel::slide(*this, kBrightClose, stop, start);
}

void BrightPanelView::animationWillStart(const Id& event) {
    if (panel::isAnimation(event, kBrightOpen)) setHidden(false);
}

void BrightPanelView::animationDidStop(const Id& event) {
    // Hiding waits for the end of the slide; done earlier, the panel would vanish before moving
    // out.
    if (panel::isAnimation(event, kBrightClose)) setHidden(true);
}

}  // namespace orvo::app
