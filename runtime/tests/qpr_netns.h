// Test helper: a network namespace made by the test, and a helper mode in
// which the test binary, started inside the namespace through
// `ip netns exec`, runs one check and ends before any test runs.
#ifndef QPR_TEST_NETNS_H
#define QPR_TEST_NETNS_H

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace qprtest {

inline std::string Shell(const std::string& cmd, int* status = nullptr) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        const int rc = pclose(p);
        if (status) *status = rc;
    } else if (status) {
        *status = -1;
    }
    return out;
}

// Runs `check` and writes its text to $QPR_NETNS_OUT when the binary was
// started for helper `mode`; use as the initialiser of a namespace-scope bool.
inline bool HelperMode(const char* mode, const std::function<std::string()>& check) {
    const char* want = getenv("QPR_NETNS_HELPER");
    const char* out = getenv("QPR_NETNS_OUT");
    if (want == nullptr || out == nullptr || std::string(want) != mode) return false;
    std::ofstream(out) << check();
    _exit(0);
}

class Namespace : public testing::Test {
protected:
    void SetUp() override {
        m_name = "qprt" + std::to_string(getpid());
        int st = 0;
        Shell("ip netns add " + m_name + " 2>&1", &st);
        if (st != 0)
            GTEST_SKIP() << "network namespaces are not permitted here (ip netns add failed)";
        m_made = true;
    }
    void TearDown() override {
        if (m_made) Shell("ip netns del " + m_name + " 2>&1");
    }
    // One `ip` command inside the namespace.
    bool In(const std::string& args) {
        int st = 0;
        const std::string out = Shell("ip -n " + m_name + " " + args + " 2>&1", &st);
        if (st != 0) ADD_FAILURE() << "ip " << args << ": " << out;
        return st == 0;
    }
    // Runs this binary's helper `mode` inside the namespace; its text, or
    // "HELPER FAILED" with the log.
    std::string Helper(const char* mode) {
        const std::string self = Shell("readlink /proc/" + std::to_string(getpid()) + "/exe");
        const std::string exe = self.substr(0, self.find('\n'));
        char tmpl[] = "/tmp/qpr_netns_XXXXXX";
        const int fd = mkstemp(tmpl);
        if (fd < 0) return "HELPER FAILED: mkstemp";
        close(fd);
        int st = 0;
        const std::string log = Shell("ip netns exec " + m_name + " env QPR_NETNS_HELPER=" + mode +
                                          " QPR_NETNS_OUT=" + tmpl + " '" + exe + "' 2>&1",
                                      &st);
        std::ifstream in(tmpl);
        std::stringstream text;
        text << in.rdbuf();
        unlink(tmpl);
        if (st != 0) return "HELPER FAILED: " + log;
        return text.str();
    }
    std::string m_name;
    bool m_made = false;
};

}  // namespace qprtest

#endif
