// Request headers as an outside tool sees them on the wire: the loopback
// traffic to a simulated device is captured with tshark and the client's
// bytes compared with the header layout. Skipped when tshark cannot capture.
#include <vector>

#include <gtest/gtest.h>

#include <netsdk/NetSdk.h>
#include "base/protocol/CommandLink.h"
#include "capture_support.h"
#include "devsim_client.h"
#include <testsupport/DeviceSimulator.h>
#include <testsupport/Permission.h>

using namespace netsdk;

using capturetest::Bytes;
using capturetest::Capture;
using capturetest::Expected;
using devsim::Json;

// Sends the same command once over IPv4 and once over IPv6 to a fresh simulated device, then
// compares the bytes tshark saw going to the device's port with the expected header and body. The
// capture has to be ready before the command goes out, and its payload is read before the device
// is removed.
TEST(WireCapture, HeaderBytesSeenByTshark) {
    ASSERT_TRUE(NET_DVR_Init());
    orvo::testsupport::DeviceSimulator simulator(
        orvo::testsupport::DeviceSimulator::Options::WithoutSecrets());
    devsim::Simulator& sim = *simulator;
    for (bool ipv6 : {false, true}) {
        auto dev = sim.add_device(Json::object({{"ipv6", ipv6}, {"check_user", false}}));
        Capture cap(dev.port);
        if (!cap.Ready()) {
            // The cleanup at the end of the test is not reached when the test is skipped, so the
            // library is released here.
            NET_DVR_Cleanup();
            ORVO_SKIP_WITHOUT_PERMISSION("tshark cannot capture on lo: " << cap.Reason());
        }
        const Bytes body = {0, 0, 0, 2, 0, 0, 0, 1};
        __COMM_COND c{};
        c.dwSize = sizeof c;
        c.struConnCond.dwLinkMode = LINK_MODE_TCP;
        c.struConnCond.dwCommand = 0x20C04;
        c.struConnCond.dwUserID = 0x00ABCDEF;
        c.struConnCond.dwProtocolVersion = 0x0300209C;
        QPR_MakeAddrByString(ipv6 ? QPR_AF_INET6 : QPR_AF_INET, ipv6 ? "::1" : "127.0.0.1",
                             dev.port, &c.struConnCond.struDevAddr);
        // The send buffer points into body, which has to outlive the call.
        c.struSendBuf = __DATA_BUF{body.data(), static_cast<uint32_t>(body.size())};
        ASSERT_EQ(ShellExecuteCommand(&c).code(), 0u);
        FreeRecvBuffer(c.struRecvCond.pBuf);
        const Bytes seen = cap.PayloadTo(dev.port);
        // Comparing hex text makes a mismatch readable byte by byte in the failure output.
        EXPECT_EQ(devsim::to_hex(seen), devsim::to_hex(Expected(0x20C04, 0x00ABCDEF, body, ipv6)))
            << (ipv6 ? "IPv6" : "IPv4");
        sim.remove_device(dev.id);
    }
    EXPECT_TRUE(NET_DVR_Cleanup());
}
