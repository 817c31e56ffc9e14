/*
 * Moves a panel between two frames in a named animation, whose events can later be told apart by
 * that name.
 */
#include "PanelSlide.h"

namespace orvo::app::panel {

void slide(ui::View& panel, const char* name, ui::Rect from, ui::Rect to) {
    ui::animations::begin(name);
    ui::animations::setDelegate(panel.self(), "animationWillStart:", "animationDidStop:");
    panel.setFrame(from);
    ui::animations::setDuration(0.1);
    panel.setFrame(to);
    ui::animations::commit();
}

bool isAnimation(const Id& event, const char* name) {
    auto e = std::dynamic_pointer_cast<ui::AnimationEvent>(event);
    // A null event or another event type gives false.
    return e && e->name == name;
}

}  // namespace orvo::app::panel
