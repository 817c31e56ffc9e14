/*
 * Runs the simulated device for tests, one per object or one shared by the process. When secrets
 * are asked for, their file is made first, because both the environment variable and the
 * simulator's options need its path.
 */
#include <testsupport/DeviceSimulator.h>

#include <stdlib.h>

namespace orvo::testsupport {

DeviceSimulator::DeviceSimulator() : DeviceSimulator(Options{}) {}

DeviceSimulator::DeviceSimulator(Options options) {
    devsim::Simulator::Options o;
    if (options.secrets) {
        m_secrets = std::make_unique<devsim::SecretsFile>();
        setenv("ORVO_SDK_SECRETS", m_secrets->path().c_str(), 1);
        o.secrets_file = m_secrets->path();
    }
    o.extra_args = std::move(options.extraArgs);
    m_sim = std::make_unique<devsim::Simulator>(o);
}

// The simulator goes before its secrets file.
DeviceSimulator::~DeviceSimulator() {
    m_sim.reset();
    m_secrets.reset();
}

const std::string& DeviceSimulator::secretsPath() const {
    // The method returns a reference, so the empty answer has to outlive the call.
    static const std::string none;
    return m_secrets != nullptr ? m_secrets->path() : none;
}

DeviceSimulator& ProcessSimulator() {
    static DeviceSimulator sim;
    return sim;
}

devsim::Simulator& JourneySimulator(JourneyEnvironment environment) {
    // Runs on the first call only: environments passed later change nothing. The final 0 of setenv
    // keeps a value that is already set.
    static const bool set = [&] {
        if (environment.offscreenPictures) setenv("EGL_PLATFORM", "surfaceless", 0);
        if (environment.discardedSound) setenv("ALSOFT_DRIVERS", "null", 0);
        return true;
    }();
    (void)set;
    return *ProcessSimulator();
}

}  // namespace orvo::testsupport
