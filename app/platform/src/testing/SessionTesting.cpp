/*
 * Lets tests fake a route change in the shared audio session, read its override and listener
 * count, and reset it. Every access to that state holds its mutex.
 */
#include <orvo/audio/SessionTesting.h>

#include <memory>
#include <vector>

#include "audio/SessionState.h"

namespace orvo::audio {

using detail::Listener;

namespace {
detail::SessionState& state() {
    return detail::sessionState();
}
}  // namespace

namespace session_testing {

void simulateRouteChange(int32_t reason, const base::String& newRoute) {
    auto& s = state();
    std::vector<Listener> listeners;
    base::String old;
    base::RunLoop* loop;
    {
        // Listeners and loop are copied under the lock and used after it is released, so a
        // listener may call back into the session without a deadlock.
        std::lock_guard lock(s.mutex);
        if (!s.initialized) return;
        // Read before the new route replaces it.
        old = s.current();
        s.route = newRoute;
        listeners = s.listeners;
        loop = s.loop;
    }
    auto info = std::make_shared<PropertyDictionary>();
    (*info)[routeChangeReasonKey] = base::Number::withInt(reason);
    (*info)[routeChangeOldRouteKey] = old.object();
    // The captured shared pointer keeps the dictionary alive until the last listener returns;
    // listeners receive a plain pointer.
    loop->post([listeners = std::move(listeners), info] {
        const PropertyDictionary* data = info.get();
        for (const auto& l : listeners)
            l.fn(l.user, SessionProperty::RouteChange, sizeof data, data);
    });
}

RouteOverride routeOverride() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.override;
}

std::size_t listenerCount() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.listeners.size();
}

void reset() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.initialized = false;
    s.loop = nullptr;
    s.category = Category::SoloAmbient;
    s.override = RouteOverride::None;
    s.route = base::String();
    s.active = false;
    s.listeners.clear();
}

}  // namespace session_testing

}  // namespace orvo::audio
