// Settings that tests set over every layer (defaults, the settings file and
// the environment): the Documents folder of a test, its sound backend, a
// host to reach. For tests only (target orvo_platform_testing); the app
// never includes it.
#pragma once

#include <string>

#include <orvo/base/Settings.h>

namespace orvo::base {

class SettingsTesting {
public:
    // The key's value from now on, whatever the other layers hold.
    static void setOverride(const std::string& key, const std::string& value);
    // Every key back to its layers.
    static void clearOverrides();
};

}  // namespace orvo::base
