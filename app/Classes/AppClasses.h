// Registers the app's classes by name, for the interface files.
#pragma once

namespace orvo::app {

// Registers the platform's classes too; safe to call more than once.
void registerAppClasses();

}  // namespace orvo::app
