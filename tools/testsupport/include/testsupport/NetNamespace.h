// Network namespaces that a test makes itself (ip netns), so that traffic
// between addresses other than loopback never leaves the test.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace orvo::testsupport {

// A named network namespace, deleted when the object goes.
class NetNamespace {
public:
    // Makes a namespace named prefix + the process ID; null when the host
    // does not permit it (the reason in *why).
    static std::unique_ptr<NetNamespace> Make(const std::string& prefix, std::string* why);
    ~NetNamespace();
    NetNamespace(const NetNamespace&) = delete;
    NetNamespace& operator=(const NetNamespace&) = delete;

    const std::string& name() const { return m_name; }
    // One `ip` command inside the namespace ("link set lo up"); true on
    // success, its output in *out.
    bool Ip(const std::string& args, std::string* out = nullptr) const;
    // Runs a shell command inside the namespace; its exit status and output.
    int Exec(const std::string& cmd, std::string* out = nullptr) const;
    // Runs this test binary inside the namespace with the given environment
    // assignments and arguments; its exit status and output.
    int RunSelf(const std::string& env, const std::string& args, std::string* out = nullptr) const;
    // Runs this binary's helper `mode` (see HelperMode) inside the
    // namespace; its text, or "HELPER FAILED" with the output.
    std::string RunHelper(const std::string& mode) const;

private:
    explicit NetNamespace(std::string name) : m_name(std::move(name)) {}
    std::string m_name;
};

// A helper mode: when this binary was started by RunHelper for `mode`, runs
// check, hands its text back and ends the process before any test runs.
// Use as the initialiser of a namespace-scope bool.
bool HelperMode(const char* mode, const std::function<std::string()>& check);

// A fixture that makes a namespace for each test (a permission skip when
// none can be made).
class NamespaceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override { m_ns.reset(); }
    // One `ip` command in the test's namespace; a failure is a test failure.
    bool In(const std::string& args);
    std::string Helper(const char* mode) { return m_ns->RunHelper(mode); }
    const std::string& Name() const { return m_ns->name(); }
    NetNamespace& Ns() { return *m_ns; }

private:
    std::unique_ptr<NetNamespace> m_ns;
};

// Whether this process may make a network namespace with unshare() (asked
// in a throw-away child); the reason in *why when not.
bool CanUnshareNetwork(std::string* why);

// A whole test binary in a network namespace of its own, for suites that
// bind fixed ports (the stream client's pool ports, port 80) or multicast.
// Called from a static initialiser: outside the namespace it makes one
// named prefix + the process ID, sets it up (loopback up with multicast and
// the multicast route, and 192.0.2.10/32 on loopback for tests that reach a
// device by a default port), starts this binary again inside it with the
// same arguments and ends the process with that run's exit status. Inside,
// and when listing the tests (which runs in place), it returns at once.
// Where namespaces are not permitted the binary runs in place. True when
// this process runs inside the namespace.
bool EnterOwnNamespace(const std::string& prefix);
// Whether this process runs inside the namespace EnterOwnNamespace made.
bool InOwnNamespace();

}  // namespace orvo::testsupport
