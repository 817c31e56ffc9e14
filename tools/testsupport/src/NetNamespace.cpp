/*
 * Gives a test binary network namespaces of its own, made and deleted with the ip tool, in two
 * ways. An object holds one namespace for its lifetime, and commands, or this same binary again,
 * are sent into it; a helper run gets its mode and a result file through the environment, and the
 * caller reads the answer from that file. The other way restarts the whole binary inside a
 * namespace, while the first process only waits and passes on the exit code. Names end in the
 * process id, so test binaries running side by side do not collide.
 */
#include <testsupport/NetNamespace.h>

#include <errno.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <vector>

#include <testsupport/Permission.h>
#include <testsupport/Shell.h>
#include <testsupport/TempFiles.h>

namespace orvo::testsupport {
namespace {

constexpr const char kHelperEnv[] = "ORVO_NETNS_HELPER";
constexpr const char kHelperOutEnv[] = "ORVO_NETNS_OUT";
// Set in the binary started again inside its own namespace (to its name).
constexpr const char kInsideEnv[] = "ORVO_OWN_NETNS";

// Set only in the restarted process, when EnterOwnNamespace finds kInsideEnv.
bool g_inside = false;

// Adds the namespace `name`, whose number is this process's id. One left by
// an earlier process of the same id (killed before it could delete it) is
// deleted and the add tried once more: its owner cannot be alive, since no
// two live processes share an id.
bool AddNamespace(const std::string& name, std::string* out) {
    int st = 0;
    std::string text = Shell("ip netns add " + name + " 2>&1", &st);
    if (st != 0) {
        Shell("ip netns del " + name + " 2>&1");
        // The second try replaces the first one's text and status, so a caller sees why the retry
        // failed.
        text = Shell("ip netns add " + name + " 2>&1", &st);
    }
    if (out != nullptr) *out = text;
    return st == 0;
}

// The kernel ends each argument with a NUL: "a\0\0b\0" gives "a", "" and "b", so empty arguments
// survive the split.
std::vector<std::string> OwnArguments() {
    const std::string cmdline = ReadFile("/proc/self/cmdline");
    std::vector<std::string> args;
    for (size_t at = 0; at < cmdline.size();) {
        const size_t end = cmdline.find('\0', at);
        args.push_back(cmdline.substr(at, end - at));
        at = end == std::string::npos ? cmdline.size() : end + 1;
    }
    return args;
}

}  // namespace

// Objects alive at once in one process need different prefixes, since the process id is the only
// other part of the name. A null result comes with the ip tool's own message in why.
std::unique_ptr<NetNamespace> NetNamespace::Make(const std::string& prefix, std::string* why) {
    const std::string name = prefix + std::to_string(getpid());
    std::string out;
    if (!AddNamespace(name, &out)) {
        if (why != nullptr)
            *why = "network namespaces are not permitted here (ip netns add: " + out + ")";
        return nullptr;
    }
    return std::unique_ptr<NetNamespace>(new NetNamespace(name));
}

NetNamespace::~NetNamespace() {
    Shell("ip netns del " + m_name + " 2>&1");
}

bool NetNamespace::Ip(const std::string& args, std::string* out) const {
    int st = 0;
    const std::string text = Shell("ip -n " + m_name + " " + args + " 2>&1", &st);
    if (out != nullptr) *out = text;
    return st == 0;
}

// The shell splits the line before ip sees it, so with "a && b" only a would run inside the
// namespace. Returns the exit code, or -1 where Shell could not get one.
int NetNamespace::Exec(const std::string& cmd, std::string* out) const {
    int st = 0;
    const std::string text = Shell("ip netns exec " + m_name + " " + cmd + " 2>&1", &st);
    if (out != nullptr) *out = text;
    return st;
}

// env is one or more NAME=value words; they go through the env tool because ip netns exec takes a
// program to run, not assignments.
int NetNamespace::RunSelf(const std::string& env, const std::string& args, std::string* out) const {
    return Exec("env " + env + " '" + SelfExe() + "' " + args, out);
}

std::string NetNamespace::RunHelper(const std::string& mode) const {
    // Made before the child starts, since the child is told its path; it is deleted on return,
    // after ReadFile has copied the text.
    TempFile result("orvo_netns_helper");
    if (!result.ok()) return "HELPER FAILED: no result file";
    std::string log;
    const int st = RunSelf(
        std::string(kHelperEnv) + "=" + mode + " " + kHelperOutEnv + "=" + result.path(), "", &log);
    if (st != 0) return "HELPER FAILED: " + log;
    return ReadFile(result.path());
}

// The other end of RunHelper: in a normal run, or for another mode, it returns false and the
// caller goes on. On a match it never returns.
bool HelperMode(const char* mode, const std::function<std::string()>& check) {
    const char* want = getenv(kHelperEnv);
    const char* out = getenv(kHelperOutEnv);
    if (want == nullptr || out == nullptr || std::string(want) != mode) return false;
    // The unnamed stream is closed at the end of this statement, so the answer is in the file
    // before _exit, which runs no destructors.
    std::ofstream(out) << check();
    _exit(0);
}

void NamespaceTest::SetUp() {
    std::string why;
    m_ns = NetNamespace::Make("orvot", &why);
    if (m_ns == nullptr) ORVO_SKIP_WITHOUT_PERMISSION(why);
}

bool NamespaceTest::In(const std::string& args) {
    std::string out;
    const bool ok = m_ns->Ip(args, &out);
    if (!ok) ADD_FAILURE() << "ip " << args << ": " << out;
    return ok;
}

// The attempt is made in a child because unshare moves the calling process itself, and the caller
// must stay in the namespace it has.
bool CanUnshareNetwork(std::string* why) {
    const pid_t probe = fork();
    if (probe < 0) {
        if (why != nullptr) *why = "fork failed";
        return false;
    }
    if (probe == 0) _exit(unshare(CLONE_NEWNET) == 0 ? 0 : 2);
    int status = 0;
    if (waitpid(probe, &status, 0) != probe || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        if (why != nullptr) *why = "this host does not let the test make a network namespace";
        return false;
    }
    return true;
}

// Returns true in the restarted process, and false when tests are only listed or no namespace can
// be added. Otherwise the caller never gets control back: the process ends here with the child's
// exit code. Call it before any work that must not be done twice.
bool EnterOwnNamespace(const std::string& prefix) {
    // This check is what stops the restarted binary from restarting itself again.
    if (getenv(kInsideEnv) != nullptr) {
        g_inside = true;
        return true;
    }
    const std::vector<std::string> args = OwnArguments();
    for (const std::string& a : args) {
        if (a == "--gtest_list_tests") return false;
    }
    // Built before the fork, so parent and child use the same name.
    const std::string ns = prefix + std::to_string(getpid());
    if (!AddNamespace(ns, nullptr)) return false;
    // A new namespace has only a loopback that is down. Multicast is routed to it, so group
    // traffic works with no other interface.
    Shell("ip -n " + ns + " link set lo up && ip -n " + ns + " link set lo multicast on && ip -n " +
          ns + " route add 224.0.0.0/4 dev lo && ip -n " + ns +
          " addr add 192.0.2.10/32 dev lo 2>&1");
    const pid_t child = fork();
    if (child == 0) {
        // Gives for example: ip netns exec NAME env ORVO_OWN_NETNS=NAME /path/to/binary, followed
        // by the original arguments from the second on.
        std::vector<std::string> full = {
            "ip", "netns", "exec", ns, "env", std::string(kInsideEnv) + "=" + ns, SelfExe()};
        if (full.back().empty() && !args.empty()) full.back() = args[0];
        if (args.size() > 1) full.insert(full.end(), args.begin() + 1, args.end());
        std::vector<char*> argv;
        // The pointers lead into full, which must not change from here to the exec.
        for (std::string& a : full) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp("ip", argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Deleted by hand, as _exit below would skip any destructor; for the same reason stdio is
    // flushed next.
    Shell("ip netns del " + ns + " 2>&1");
    std::fflush(nullptr);
    // A child ended by a signal has no exit code and counts as 1.
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

bool InOwnNamespace() {
    return g_inside;
}

}  // namespace orvo::testsupport
