// A namespace named after this process that an earlier process of the same
// ID left behind (killed before it could delete it) does not stop the test
// from making its own: the leftover goes and a fresh one takes its name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <testsupport/NetNamespace.h>
#include <testsupport/Permission.h>
#include <testsupport/Shell.h>

namespace {

using orvo::testsupport::NetNamespace;
using orvo::testsupport::Shell;

// `ip netns list` prints a name per line, sometimes with " (id: N)" after it.
bool Exists(const std::string& name) {
    const std::string list = "\n" + Shell("ip netns list 2>&1");
    return list.find("\n" + name + " ") != std::string::npos ||
           list.find("\n" + name + "\n") != std::string::npos;
}

TEST(NetNamespace, ALeftoverOfTheSameNameIsReplacedByAFreshOne) {
    const std::string prefix = "orvoleft";
    const std::string name = prefix + std::to_string(getpid());
    int st = 0;
    const std::string out = Shell("ip netns add " + name + " 2>&1", &st);
    if (st != 0) {
        ORVO_SKIP_WITHOUT_PERMISSION("ip netns add failed: " << out);
    }
    // Whatever fails below, the name is not left behind.
    struct Cleanup {
        std::string name;
        ~Cleanup() { Shell("ip netns del " + name + " 2>/dev/null"); }
    } cleanup{name};
    // The leftover's loopback is up; a fresh namespace's is down.
    ASSERT_EQ(Shell("ip -n " + name + " link set lo up 2>&1"), "");
    ASSERT_NE(Shell("ip -n " + name + " link show lo").find(",UP"), std::string::npos);
    {
        std::string why;
        const std::unique_ptr<NetNamespace> ns = NetNamespace::Make(prefix, &why);
        ASSERT_NE(ns, nullptr) << why;
        EXPECT_EQ(ns->name(), name);
        std::string link;
        ASSERT_TRUE(ns->Ip("link show lo", &link)) << link;
        EXPECT_EQ(link.find(",UP"), std::string::npos) << link;
    }
    EXPECT_FALSE(Exists(name));
}

}  // namespace
