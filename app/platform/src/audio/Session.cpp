#include <orvo/audio/Session.h>
#include <orvo/audio/SessionTesting.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include <orvo/base/Settings.h>

namespace orvo::audio {

namespace {

struct Listener {
    SessionProperty property;
    PropertyListener fn;
    void* user;
};

struct State {
    std::mutex mutex;
    bool initialized = false;
    base::RunLoop* loop = nullptr;
    Category category = Category::SoloAmbient;
    RouteOverride override = RouteOverride::None;
    base::String route;  // the device route, before the override
    bool active = false;
    std::vector<Listener> listeners;
    base::String current() const {
        return override == RouteOverride::Speaker ? base::String("SpeakerAndMicrophone") : route;
    }
};

State& state() {
    static State* s = new State;
    return *s;
}

}  // namespace

namespace session {

Status initialize(base::RunLoop* loop, InterruptionListener, void*) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.initialized) return status::sessionReady;
    s.initialized = true;
    s.loop = loop ? loop : &base::RunLoop::main();
    std::string route = base::Settings::shared().value("audio_route");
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
    s.listeners.push_back({property, listener, user});
    return status::ok;
}

Status removePropertyListener(SessionProperty property, PropertyListener listener, void* user) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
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

namespace session_testing {

void simulateRouteChange(int32_t reason, const base::String& newRoute) {
    auto& s = state();
    std::vector<Listener> listeners;
    base::String old;
    base::RunLoop* loop;
    {
        std::lock_guard lock(s.mutex);
        if (!s.initialized) return;
        old = s.current();
        s.route = newRoute;
        listeners = s.listeners;
        loop = s.loop;
    }
    auto info = std::make_shared<PropertyDictionary>();
    (*info)[routeChangeReasonKey] = base::Number::withInt(reason);
    (*info)[routeChangeOldRouteKey] = old.object();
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
