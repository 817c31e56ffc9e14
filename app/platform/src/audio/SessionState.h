// The audio session's state inside the platform: what the session calls
// change and read, and what the audio tests' hooks (orvo_platform_testing)
// simulate and inspect.
#pragma once

#include <mutex>
#include <vector>

#include <orvo/audio/Session.h>
#include <orvo/base/RunLoop.h>
#include <orvo/base/String.h>

namespace orvo::audio::detail {

struct Listener {
    SessionProperty property;
    PropertyListener fn;
    void* user;
};

struct SessionState {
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

// The one session of the process.
SessionState& sessionState();

}  // namespace orvo::audio::detail
