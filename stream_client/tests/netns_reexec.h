// Test helper: running a test binary in a network namespace of its own.
#ifndef STC_TEST_NETNS_REEXEC_H
#define STC_TEST_NETNS_REEXEC_H

#include <errno.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace stctest {

inline std::string Shell(const std::string& cmd, int* status = nullptr) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
            out.append(buf, n);
        }
        const int rc = pclose(p);
        if (status != nullptr) {
            *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
        }
    } else if (status != nullptr) {
        *status = -1;
    }
    return out;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// ---- network namespace ------------------------------------------------------
//
// A suite that binds the client's fixed pool ports (20000 and up), port 80
// or multicast runs every test process inside a namespace of its own: the
// static initialiser below starts the binary again under `ip netns exec`
// and exits with its status. Listing the tests runs in place. Where
// namespaces are not permitted the binary runs in place and InNamespace()
// is false.

inline bool& NamespaceFlag() {
    static bool inside = false;
    return inside;
}

inline bool InNamespace() {
    return NamespaceFlag();
}

inline bool EnterNamespace() {
    if (std::getenv("STC_IN_NETNS") != nullptr) {
        NamespaceFlag() = true;
        return true;
    }
    const std::string cmdline = ReadFile("/proc/self/cmdline");
    std::vector<std::string> args;
    for (size_t at = 0; at < cmdline.size();) {
        const size_t end = cmdline.find('\0', at);
        args.push_back(cmdline.substr(at, end - at));
        at = end == std::string::npos ? cmdline.size() : end + 1;
    }
    for (const std::string& a : args) {
        if (a == "--gtest_list_tests") {
            return false;
        }
    }
    const std::string ns = "stc" + std::to_string(getpid());
    int st = 0;
    Shell("ip netns add " + ns + " 2>&1", &st);
    if (st != 0) {
        return false;
    }
    // Loopback with multicast, and a documentation address for tests that
    // reach a device by the tunnel's default port.
    Shell("ip -n " + ns + " link set lo up && ip -n " + ns + " link set lo multicast on && ip -n " +
          ns + " route add 224.0.0.0/4 dev lo && ip -n " + ns +
          " addr add 192.0.2.10/32 dev lo 2>&1");
    const pid_t child = fork();
    if (child == 0) {
        std::vector<std::string> full = {"ip", "netns", "exec", ns, "env", "STC_IN_NETNS=" + ns};
        char self[4096] = {};
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        full.push_back(n > 0 ? std::string(self, static_cast<size_t>(n)) : args[0]);
        full.insert(full.end(), args.begin() + 1, args.end());
        std::vector<char*> argv;
        for (std::string& s : full) {
            argv.push_back(s.data());
        }
        argv.push_back(nullptr);
        execvp("ip", argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    Shell("ip netns del " + ns + " 2>&1");
    std::fflush(nullptr);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

}  // namespace stctest

#endif
