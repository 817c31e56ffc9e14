#include <testsupport/NetNamespace.h>

#include <sched.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <testsupport/Permission.h>
#include <testsupport/Shell.h>
#include <testsupport/TempFiles.h>

namespace orvo::testsupport {
namespace {

constexpr const char kHelperEnv[] = "ORVO_NETNS_HELPER";
constexpr const char kHelperOutEnv[] = "ORVO_NETNS_OUT";

}  // namespace

std::unique_ptr<NetNamespace> NetNamespace::Make(const std::string& prefix, std::string* why) {
    const std::string name = prefix + std::to_string(getpid());
    int st = 0;
    const std::string out = Shell("ip netns add " + name + " 2>&1", &st);
    if (st != 0) {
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

int NetNamespace::Exec(const std::string& cmd, std::string* out) const {
    int st = 0;
    const std::string text = Shell("ip netns exec " + m_name + " " + cmd + " 2>&1", &st);
    if (out != nullptr) *out = text;
    return st;
}

int NetNamespace::RunSelf(const std::string& env, const std::string& args, std::string* out) const {
    return Exec("env " + env + " '" + SelfExe() + "' " + args, out);
}

std::string NetNamespace::RunHelper(const std::string& mode) const {
    TempFile result("orvo_netns_helper");
    if (!result.ok()) return "HELPER FAILED: no result file";
    std::string log;
    const int st = RunSelf(
        std::string(kHelperEnv) + "=" + mode + " " + kHelperOutEnv + "=" + result.path(), "", &log);
    if (st != 0) return "HELPER FAILED: " + log;
    return ReadFile(result.path());
}

bool HelperMode(const char* mode, const std::function<std::string()>& check) {
    const char* want = getenv(kHelperEnv);
    const char* out = getenv(kHelperOutEnv);
    if (want == nullptr || out == nullptr || std::string(want) != mode) return false;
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

}  // namespace orvo::testsupport
