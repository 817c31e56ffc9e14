// A one-argument call on the main thread after a delay, without waiting.
#pragma once

#include <string_view>

#include <orvo/base/Object.h>

namespace orvo::app {

// Schedules the receiver's action with the object on the main run loop to
// run once the delay (seconds) has passed and returns at once; the receiver
// and the object stay alive until it has run. A receiver without the
// action: nothing happens.
void performSelectorOnMainThread(const base::Id& receiver, std::string_view selector,
                                 const base::Id& object, double delaySeconds);

}  // namespace orvo::app
