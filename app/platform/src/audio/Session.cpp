/*
 * Holds the single audio session of the process: its setup, category, route, active flag and route
 * listeners. Each call locks the shared state for its whole length, checks its arguments and that
 * initialize has run, and answers with a status code. The calls only record or read state; none of
 * them calls a listener.
 */
#include <orvo/audio/Session.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "audio/SessionState.h"

#include <orvo/base/Settings.h>

namespace orvo::audio {

using detail::Listener;
using detail::SessionState;

SessionState& detail::sessionState() {
    // Allocated on first use and never freed, so calls made while the process shuts down still
    // find a live mutex.
    static SessionState* s = new SessionState;
    return *s;
}

namespace {
SessionState& state() {
    return detail::sessionState();
}
}  // namespace

namespace session {

Status initialize(base::RunLoop* loop, InterruptionListener, void*) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // A second call keeps the loop and route of the first.
    if (s.initialized) return status::sessionReady;
    s.initialized = true;
    s.loop = loop ? loop : &base::RunLoop::main();
    std::string route = base::Settings::shared().value("audio_route");
    // The setting is read just here; changing it later does not move the stored route.
    s.route = base::String::fromUTF8(route.empty() ? "ReceiverAndMicrophone" : route);
    return status::ok;
}

Status setCategory(Category category) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.initialized) return status::sessionNotReady;
    s.category = category;
    return status::ok;
}

Status category(Category* out) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (!out) return status::badParameter;
    if (!s.initialized) return status::sessionNotReady;
    *out = s.category;
    return status::ok;
}

Status currentRoute(base::String* out) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (!out) return status::badParameter;
    if (!s.initialized) return status::sessionNotReady;
    *out = s.current();
    return status::ok;
}

Status setRouteOverride(RouteOverride value) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.initialized) return status::sessionNotReady;
    // An enum can carry a value outside its named ones through a cast, so each accepted value is
    // named.
    if (value != RouteOverride::None && value != RouteOverride::Speaker)
        return status::badParameter;
    s.override = value;
    return status::ok;
}

Status addPropertyListener(SessionProperty property, PropertyListener listener, void* user) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (!listener) return status::badParameter;
    if (!s.initialized) return status::sessionNotReady;
    if (property != SessionProperty::RouteChange) return status::badProperty;
    // Duplicates are kept: the same registration added twice needs two removals.
    s.listeners.push_back({property, listener, user});
    return status::ok;
}

Status removePropertyListener(SessionProperty property, PropertyListener listener, void* user) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Property, function and user pointer must all match, and the first match alone is removed.
    auto it = std::find_if(s.listeners.begin(), s.listeners.end(), [&](const Listener& l) {
        return l.property == property && l.fn == listener && l.user == user;
    });
    if (it == s.listeners.end()) return status::badProperty;
    s.listeners.erase(it);
    return status::ok;
}

Status setActive(bool active) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.initialized) return status::sessionNotReady;
    s.active = active;
    return status::ok;
}

bool isActive() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.active;
}

}  // namespace session

}  // namespace orvo::audio
