// The process's audio session: its category, the current route, the speaker
// override, property listeners and whether it is active.
//
// There is one session per process and no hardware behind it: the route is
// what the "audio_route" setting names at first initialisation (default
// "ReceiverAndMicrophone"; texts that begin with "Head" mean headphones or a
// headset) until a route change says otherwise. Listeners run on the main
// run loop when the session was initialised without a run loop. Nothing
// else competes for the sound, so no interruption ever comes.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <orvo/audio/Status.h>
#include <orvo/base/Object.h>
#include <orvo/base/RunLoop.h>
#include <orvo/base/String.h>

namespace orvo::audio {

enum class Category : uint32_t { SoloAmbient = 1, Playback = 2, Record = 3, PlayAndRecord = 4 };
enum class RouteOverride : uint32_t { None = 0, Speaker = 1 };
enum class SessionProperty : uint32_t { RouteChange = 1 };

// Why the route changed: the number under routeChangeReasonKey.
namespace route_change {
constexpr int32_t unknown = 0;
constexpr int32_t newDeviceAvailable = 1;
constexpr int32_t oldDeviceUnavailable = 2;
constexpr int32_t categoryChange = 3;
constexpr int32_t override = 4;
constexpr int32_t noSuitableRouteForCategory = 7;
}  // namespace route_change

inline const char* const routeChangeReasonKey = "OutputDeviceDidChange_Reason";
inline const char* const routeChangeOldRouteKey = "OutputDeviceDidChange_OldRoute";

// What a route-change listener gets as its data: the reason (a Number) and
// the route before the change (a StringObject).
using PropertyDictionary = std::map<std::string, base::Id>;

// (user data, property, data size, data): for RouteChange the data is a
// const PropertyDictionary* and the size sizeof(PropertyDictionary*).
using PropertyListener = void (*)(void* user, SessionProperty property, uint32_t size,
                                  const void* data);
using InterruptionListener = void (*)(void* user, uint32_t state);

namespace session {
// Once per process; sessionReady on a second call. A null run loop means the
// main run loop.
Status initialize(base::RunLoop* loop, InterruptionListener interruption, void* user);
Status setCategory(Category category);
Status category(Category* out);
// The route as text ("SpeakerAndMicrophone", "HeadsetInOut", ...).
Status currentRoute(base::String* out);
Status setRouteOverride(RouteOverride value);
Status addPropertyListener(SessionProperty property, PropertyListener listener, void* user);
Status removePropertyListener(SessionProperty property, PropertyListener listener, void* user);
Status setActive(bool active);
bool isActive();
}  // namespace session

}  // namespace orvo::audio
