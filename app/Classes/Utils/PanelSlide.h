// The slides of the live view's preset and brightness panels.
#pragma once

#include <orvo/ui/View.h>

namespace orvo::app::panel {

using base::Id;

// Inside the named animation of 0.1 seconds, with the panel's
// "animationWillStart:" and "animationDidStop:" as the animation's delegate:
// the panel's frame is set to from, then animated to to.
void slide(ui::View& panel, const char* name, ui::Rect from, ui::Rect to);

// Whether the event (an AnimationEvent) is of the named animation.
bool isAnimation(const Id& event, const char* name);

}  // namespace orvo::app::panel
