// The way the SDK's base layers raise exceptions (lost keep-alive, preview
// link trouble, ...) to the caller's exception callback without knowing the
// module that delivers them: that module registers a sink here, as link
// owners register their close functions with the force-close registry.
#ifndef NET_SDK_EXCEPTIONSINK_H
#define NET_SDK_EXCEPTIONSINK_H

#include <cstdint>

#include "base/globalcontrol/Result.h"

namespace netsdk {

struct ExceptionSink {
    Result (*start)();  // at the first start-up of the SDK
    void (*stop)();     // at the final clean-up
    // Hands one exception (0x8000 ...) on; never runs the callback on the
    // calling thread.
    void (*raise)(uint32_t type, int32_t userID, int32_t handle);
};

// Installs the sink (the last registration holds); safe from any thread.
void RegisterExceptionSink(const ExceptionSink& sink) noexcept;

// Start-up and final clean-up (GlobalCtrlInstance); success when no sink is
// registered.
Result StartExceptionSink() noexcept;
void StopExceptionSink() noexcept;

// Raises one exception; nothing happens while no sink is registered.
void RaiseException(uint32_t type, int32_t userID, int32_t handle) noexcept;

}  // namespace netsdk

#endif
