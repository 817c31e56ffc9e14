// The demo's journey in this process, through the app's screens on the
// headless driver: the first start's registration, the new-device form for
// the simulated device, the live view with one channel picked into each of
// the four windows; then it counts the frames each window shows, saves the
// live view as the window draws it (off screen, by the window's painter) as
// a PNG and prints what it saw.
#pragma once

#include <string>

namespace appdemo {

struct HeadlessRun {
    std::string documents;   // the app's fresh Documents folder
    std::string screenshot;  // the PNG to write
    double seconds = 5;      // how long the frames are counted
    int devicePort = 0;
    std::string deviceUser, devicePassword;
    std::string accountName, accountPassword;
};

// 0 when the four windows played and the screenshot was written.
int runHeadlessJourney(const HeadlessRun& run);

}  // namespace appdemo
