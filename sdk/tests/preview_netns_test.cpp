// UDP and multicast previews. The SDK takes no loopback address as its local
// address, and the simulator's multicast leaves on the loopback interface,
// so these run in a network namespace of their own whose loopback interface
// also carries a non-loopback address: PreviewNetns.InsideANamespace makes
// the namespace, runs the PreviewInNetns cases in it (this binary again,
// under "ip netns exec") and removes it. Run outside a namespace the inner
// cases skip.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <ostream>

#include "base/globalcontrol/GlobalCtrl.h"
#include "module/preview/NetPreviewEngine.h"
#include "preview_support.h"
#include <testsupport/NetNamespace.h>
#include <testsupport/Permission.h>
#include <testsupport/Shell.h>
#include <testsupport/TempFiles.h>
#include <testsupport/DeviceSimulator.h>

using namespace netsdk;

using namespace preview_test;

namespace {

const char kInsideEnv[] = "PREVIEW_IN_NETNS";
const char kLocalAddress[] = "10.77.0.1";

TEST(PreviewNetns, InsideANamespace) {
    if (std::getenv(kInsideEnv) != nullptr) {
        GTEST_SKIP() << "already inside the namespace";
    }
    std::string why;
    const auto ns = orvo::testsupport::NetNamespace::Make("orvo_preview_", &why);
    if (ns == nullptr) {
        ORVO_SKIP_WITHOUT_PERMISSION(why);
    }
    std::string out;
    ASSERT_TRUE(ns->Ip("link set lo up", &out)) << out;
    ASSERT_TRUE(ns->Ip("addr add " + std::string(kLocalAddress) + "/32 dev lo", &out)) << out;
    orvo::testsupport::TempDir dir("orvo_preview_netns");
    ASSERT_TRUE(dir.ok());
    const std::string report = dir.Path("report.xml");
    EXPECT_EQ(ns->RunSelf(std::string(kInsideEnv) + "=1",
                          "--gtest_filter='*PreviewInNetns*' --gtest_output=xml:" + report, &out),
              0)
        << out;
    // The cases ran (a filter that matched nothing would pass as well).
    const std::string xml = orvo::testsupport::ReadFile(report);
    EXPECT_NE(xml.find("<testsuites tests=\"4\""), std::string::npos) << xml.substr(0, 300);
    EXPECT_EQ(xml.find("<skipped"), std::string::npos);
}

struct NetCase {
    const char* name;
    DWORD mode;            // caller's link mode (bit 31: sub stream)
    const char* group;     // group text handed in the request, or null
    uint32_t command;      // link command the device must see
    const char* dataMode;  // the simulator's data socket kind
    uint32_t portAdd;      // second port - command port
};

void PrintTo(const NetCase& c, std::ostream* os) {
    *os << c.name;
}

class PreviewInNetns : public ::testing::TestWithParam<NetCase> {
protected:
    static void SetUpTestSuite() {
        if (std::getenv(kInsideEnv) == nullptr) {
            return;
        }
        s_device = new orvo::testsupport::DeviceSimulator();
        s_sim = s_device->get();
        ASSERT_TRUE(NET_DVR_Init());
    }
    static void TearDownTestSuite() {
        if (s_sim == nullptr) {
            return;
        }
        NET_DVR_Cleanup();
        s_sim = nullptr;
        delete s_device;
        s_device = nullptr;
    }
    void SetUp() override {
        if (std::getenv(kInsideEnv) == nullptr) {
            GTEST_SKIP() << "runs inside the namespace of PreviewNetns.InsideANamespace";
        }
    }

    static devsim::Simulator* s_sim;
    static orvo::testsupport::DeviceSimulator* s_device;
};

devsim::Simulator* PreviewInNetns::s_sim = nullptr;
orvo::testsupport::DeviceSimulator* PreviewInNetns::s_device = nullptr;

TEST_P(PreviewInNetns, HeaderThenTheStreamOverTheSecondLink) {
    const NetCase& p = GetParam();
    char local[16] = {};
    ASSERT_TRUE(GetGlobalCtrl()->GetLocalIPv4String(local).ok());
    ASSERT_STREQ(local, kLocalAddress);

    const Bytes& all = FixtureFile("preview_ps.imzx");
    const Bytes header(all.begin(), all.begin() + 40);
    const Bytes stream(all.begin() + 40, all.end());
    const std::string group = p.group != nullptr ? p.group : "234.5.6.7";
    Json media = Json::object({{"file", FixtureStreamPath("preview_ps.imzx")},
                               {"header", devsim::to_hex(std::span<const uint8_t>(header))},
                               {"loop", false},
                               {"rate", 150000},
                               {"port_offset", 1},
                               {"mcast_group", group}});
    // A UDP device listens on another loopback address than the client's end.
    const devsim::Device d =
        s_sim->add_device(Json::object({{"host", "127.0.0.2"}, {"media", media}}));
    const LONG user = Login("127.0.0.2", d.port);
    ASSERT_GE(user, 0) << NET_DVR_GetLastError();

    Collector c;
    std::string groupText = p.group != nullptr ? p.group : "";
    NET_DVR_CLIENTINFO info =
        ClientInfo(3, p.mode, p.group != nullptr ? groupText.data() : nullptr);
    const LONG h = NET_DVR_RealPlay_V30(user, &info, &Collector::OnData, &c, TRUE);
    ASSERT_GE(h, 0) << NET_DVR_GetLastError();
    // The device multicasts from its link reply on, and the client joins the
    // group only after it has read that reply: the first datagrams may go
    // out before anyone listens. All later ones must arrive, in order.
    const bool mcast = std::string(p.dataMode) == "mcast";
    const size_t mayMiss = mcast ? 2 * 1400 : 0;
    const bool all_bytes = c.WaitFor(
        [&](const Collector& col) {
            const Bytes& got = col.m_stream;
            return got.size() <= stream.size() && got.size() + mayMiss >= stream.size() &&
                   std::equal(got.begin(), got.end(),
                              stream.end() - static_cast<std::ptrdiff_t>(got.size()));
        },
        15s);
    const Json links = s_sim->links(d.id);
    EXPECT_TRUE(NET_DVR_StopRealPlay(h));
    EXPECT_TRUE(NET_DVR_Logout_V30(user));
    s_sim->remove_device(d.id);
    ASSERT_TRUE(all_bytes) << c.Stream().size() << " of " << stream.size() << " " << links.dump();

    const auto blocks = c.Blocks();
    EXPECT_EQ(blocks[0].type, uint32_t{DATATYPE_SYSTEM_HEADER});
    EXPECT_EQ(blocks[0].data, header);
    if (!mcast) {
        EXPECT_EQ(c.Stream(), stream);
    }
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(static_cast<uint32_t>(links[0]["command"].as_int()), p.command);
    EXPECT_EQ(links[0]["data_mode"].as_string(), p.dataMode);
    EXPECT_EQ(static_cast<uint32_t>(links[0]["data_port"].as_int()), d.port + p.portAdd);
    if (std::string(p.dataMode) == "udp") {
        EXPECT_EQ(links[0]["fore_sends"].as_int(), 1);
    }
}

// Channel 3, port offset 1: UDP 200 + 18 + 1, multicast 600 + 3 (main) or
// 664 + 3 (sub).
INSTANTIATE_TEST_SUITE_P(
    Modes, PreviewInNetns,
    ::testing::Values(NetCase{"udp", 1, nullptr, 0x30001, "udp", 219},
                      NetCase{"rtp_links_as_udp", 3, nullptr, 0x30001, "udp", 219},
                      NetCase{"multicast_group_text", 2, "239.7.7.7", 0x30002, "mcast", 603},
                      NetCase{"multicast_sub_default_group", 0x80000002u, nullptr, 0x30002, "mcast",
                              667}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
