// The program's log as a user meets it: started with an account and a device
// armed for alarms that then goes offline (the SDK tries its link again and
// again), the terminal gets warnings and errors only, none of them the
// store's schema probes; the log file in the Documents folder holds the
// rest at its levels, and while the device stays offline it grows far
// slower than it did (2.2 KB/s: 348 tries in 108 s, 7 lines each).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "OrvoWindow.h"
#include <testsupport/DeviceSimulator.h>
#include <testsupport/Shell.h>

namespace {

using journey::OrvoWindow;

std::uintmax_t sizeOf(const std::string& path) {
    std::error_code ec;
    const auto n = std::filesystem::file_size(path, ec);
    return ec ? 0 : n;
}

TEST(LogJourney, TheTerminalGetsWarningsAndTheLogStaysSmallWhileADeviceIsOffline) {
    // A device that takes the app's login and alarm link, then goes away.
    devsim::Simulator& sim = *orvo::testsupport::ProcessSimulator();
    const std::string password = "Gate_pw_4471";
    const devsim::Device device = sim.add_device(devsim::Json::object(
        {{"users", devsim::Json::object({{"admin", password}})},
         {"info", devsim::Json::object({{"channels", 4}, {"first_channel", 1}})}}));
    journey::Launch launch;
    journey::StoredDevice gate;
    gate.name = "Gate";
    gate.port = device.port;
    gate.password = password;
    gate.alarms = true;
    launch.devices.push_back(gate);
    OrvoWindow w(launch);
    ASSERT_TRUE(w.ok());
    const std::string log = w.documents() + "/orvo.log";
    // Armed: the device holds the alarm link.
    ASSERT_NO_THROW(sim.wait_link(device.id, std::nullopt,
                                  std::chrono::seconds(static_cast<long>(journey::kPatience))));
    sim.remove_device(device.id);
    const std::uintmax_t before = sizeOf(log);
    const auto offline = std::chrono::steady_clock::now();
    // The SDK tries the link again and again: once a minute the log tells
    // how often a line came.
    EXPECT_TRUE(xsession::waitUntil(
        [&] { return orvo::testsupport::ReadFile(log).find("(repeated ") != std::string::npos; },
        journey::kPatience, 0.5))
        << orvo::testsupport::ReadFile(log).substr(0, 6000);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - offline).count();
    const double rate = static_cast<double>(sizeOf(log) - before) / seconds;
    EXPECT_LT(rate, 220) << "bytes a second while the device is offline (2.2 KB/s before)";
    EXPECT_EQ(w.close(), 0);

    const std::string terminal = w.errors();
    for (const char* quiet :
         {"[DBG]", "[INF]", "sqlite3_exec is failed", "insert channel info", "ALSA lib"})
        EXPECT_EQ(terminal.find(quiet), std::string::npos) << quiet << " on the terminal:\n"
                                                           << terminal;
    const std::string file = orvo::testsupport::ReadFile(log);
    EXPECT_NE(file.find("[DBG]"), std::string::npos) << "the file keeps every level";
    EXPECT_NE(file.find("no such trigger"), std::string::npos) << "the probes, at their level";
}

}  // namespace
