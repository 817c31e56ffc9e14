// What tests see of the audio session and the device changes they make:
// simulated route changes, the override, the listeners, a fresh session.
// For tests only (target orvo_platform_testing); the app never includes it.
// No session call consults anything here: a sound that cannot start fails
// in its audio backend (the "audio_backend" setting and its devices).
#pragma once

#include <cstddef>
#include <cstdint>

#include <orvo/audio/Session.h>
#include <orvo/audio/Status.h>
#include <orvo/base/String.h>

namespace orvo::audio {

namespace session_testing {
// A device came or went: the route becomes newRoute and the listeners hear
// the reason (on the session's run loop; nothing when uninitialised).
void simulateRouteChange(int32_t reason, const base::String& newRoute);
RouteOverride routeOverride();
std::size_t listenerCount();
// Back to the state at process start: uninitialised, no listeners.
void reset();
}  // namespace session_testing

}  // namespace orvo::audio
