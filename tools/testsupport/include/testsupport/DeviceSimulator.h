// The device simulator (tools/devsim) as the suites run it: one process,
// started with the suite's options and, unless a suite asks for none, a
// credential-secrets file of random values that the SDK reads too.
// ORVO_SDK_SECRETS names that file before the simulator starts, so before
// the suite's first NET_DVR_Init. The simulator is stopped (and killed if
// it does not go) when the object goes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "devsim_client.h"

namespace orvo::testsupport {

class DeviceSimulator {
public:
    struct Options {
        // A secrets file shared with the SDK (ORVO_SDK_SECRETS).
        bool secrets = true;
        // More arguments for devsim.py.
        std::vector<std::string> extraArgs;

        static Options WithoutSecrets() {
            Options o;
            o.secrets = false;
            return o;
        }
    };

    DeviceSimulator();
    explicit DeviceSimulator(Options options);
    ~DeviceSimulator();
    DeviceSimulator(const DeviceSimulator&) = delete;
    DeviceSimulator& operator=(const DeviceSimulator&) = delete;

    devsim::Simulator& operator*() { return *m_sim; }
    devsim::Simulator* operator->() { return m_sim.get(); }
    devsim::Simulator* get() { return m_sim.get(); }
    // The secrets file; empty without one.
    const std::string& secretsPath() const;
    // The secrets file itself (only with one).
    const devsim::SecretsFile& secrets() const { return *m_secrets; }

private:
    std::unique_ptr<devsim::SecretsFile> m_secrets;
    std::unique_ptr<devsim::Simulator> m_sim;
};

// The one simulator of the test process with a secrets file, started on the
// first call and stopped at exit.
DeviceSimulator& ProcessSimulator();

// The environment the app's journeys run the real SDK and player in, set
// on the first call before the process simulator starts (so before the
// first SDK and player use): pictures drawn off screen (EGL_PLATFORM
// surfaceless) and sound that goes nowhere (ALSOFT_DRIVERS null), each
// unless asked not to or set already.
struct JourneyEnvironment {
    bool offscreenPictures = true;
    bool discardedSound = true;
};
devsim::Simulator& JourneySimulator(JourneyEnvironment environment = {});

}  // namespace orvo::testsupport
