/*
 * Passes its four arguments unchanged to base::performAfterDelay, so timing and lifetime follow
 * that call's rules.
 */
#include "PerformSelectorEx.h"

#include <orvo/base/RunLoop.h>

namespace orvo::app {

void performSelectorOnMainThread(const base::Id& receiver, std::string_view selector,
                                 const base::Id& object, double delaySeconds) {
    base::performAfterDelay(receiver, selector, object, delaySeconds);
}

}  // namespace orvo::app
