// Test hooks of the audio session: injected failures, simulated route
// changes, a fresh session. For tests only (target orvo_platform_testing);
// the app never includes it.
#pragma once

#include <cstddef>
#include <cstdint>

#include <orvo/audio/Session.h>
#include <orvo/audio/Status.h>
#include <orvo/base/String.h>

namespace orvo::audio {

namespace session_testing {
enum class Call {
    Initialize,
    SetCategory,
    CurrentRoute,
    SetRouteOverride,
    AddPropertyListener,
    SetActive
};
// Every later call of that kind fails with the status (0 clears it).
void failCall(Call call, Status status);
// A device came or went: the route becomes newRoute and the listeners hear
// the reason (on the session's run loop; nothing when uninitialised).
void simulateRouteChange(int32_t reason, const base::String& newRoute);
RouteOverride routeOverride();
std::size_t listenerCount();
// Back to the state at process start: uninitialised, no listeners, no failures.
void reset();
}  // namespace session_testing

}  // namespace orvo::audio
