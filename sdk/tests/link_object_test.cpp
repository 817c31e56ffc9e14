// The private link object over loopback against the device simulator:
// request bytes, reply statuses and bounds, time-outs, datagram and
// multicast links, bare-content and DDNS replies, discarding queued frames
// and the socket buffer sizes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/globalcontrol/GlobalCtrl.h"
#include "base/protocol/CommandLink.h"
#include "link_support.h"
#include <testsupport/ScaledClock.h>

using namespace linktest;

// ------------------------------------------------------------------ request bytes

TEST_F(LinkTest, CommonHeaderBytesIPv4) {
    // The addresses come from the same global control the link reports from, so the expected
    // header is computed for whatever host runs the test instead of being fixed bytes.
    uint32_t local = 0;
    uint8_t mac[6];
    ASSERT_TRUE(GetGlobalCtrl()->GetLocalIPAddress(&local).ok());
    ASSERT_TRUE(GetGlobalCtrl()->GetLocalMACAddress(mac).ok());
    // The two versions sit on either side of a threshold: 0x0300209B gives version byte 90 and
    // 0x0300209C gives 99. Nothing else in the header changes between the rounds.
    for (uint32_t version : {0x0300209Bu, 0x0300209Cu}) {
        // Emptying the log first lets the size check below prove that this round sent exactly one
        // request, without counting the round before.
        s_sim->clear_log(m_dev.id);
        const uint8_t body[8] = {0, 0, 0, 1, 0, 0, 0, 0};
        __COMM_COND c = Comm(m_dev.port, 0x20C04, body, sizeof body);
        c.struConnCond.dwUserID = 5;
        c.struConnCond.dwProtocolVersion = version;
        ASSERT_EQ(ShellExecuteCommand(&c).code(), 0u);
        EXPECT_EQ(c.struRecvCond.dwStatus, 1u);
        ASSERT_EQ(c.struRecvCond.dwRecvLen, 60u);
        const uint8_t* reply = static_cast<uint8_t*>(c.struRecvCond.pBuf);
        // The port is big-endian in bytes 4 and 5 of the body: 0x02 and 0x2A give 2 * 256 + 42 =
        // 554.
        EXPECT_EQ((reply[4] << 8) | reply[5], 554);  // the device's RTSP port
        // The record offered no buffer, so the link supplied one for the 60 bytes, and the caller
        // has to hand it back through FreeRecvBuffer.
        FreeRecvBuffer(c.struRecvCond.pBuf);

        auto log = s_sim->wait_log(m_dev.id, 0x20C04u, 1);
        ASSERT_EQ(log.size(), 1u);
        // The length counts the whole message: a 32-byte header plus the 8-byte body gives 40. The
        // header is 16 bytes up to and including the command, 4 of address, 4 of user ID, 6 of MAC
        // address and 2 zeros.
        Bytes expected = {0,   0, 0, 40,   static_cast<uint8_t>(version >= 0x0300209C ? 99 : 90),
                          0,   0, 0, 0,    0,
                          0,   0, 0, 0x02, 0x0C,
                          0x04};
        for (int i = 0; i < 4; ++i) {
            // The address goes out low byte first, unlike the big-endian length, command and user
            // ID around it. A value of 0x0A000001 would be sent as 01 00 00 0A.
            expected.push_back(static_cast<uint8_t>(local >> (8 * i)));
        }
        expected.insert(expected.end(), {0, 0, 0, 5});
        expected.insert(expected.end(), mac, mac + 6);
        expected.insert(expected.end(), {0, 0});
        expected.insert(expected.end(), body, body + sizeof body);
        EXPECT_EQ(devsim::to_hex(log[0].raw), devsim::to_hex(expected));
        char text[16];
        ASSERT_TRUE(GetGlobalCtrl()->GetLocalIPv4String(text).ok());
        // The simulator decodes the address field on its own, so this comparison with the printed
        // address confirms that the low-byte-first order yields the right dotted address.
        EXPECT_EQ(log[0].header["client_ip"].as_string(), std::string(text));
        EXPECT_TRUE(log[0].header["reserved_ok"].as_bool());
    }
}

TEST_F(LinkTest, LoginHeaderBytesIPv4) {
    uint32_t local = 0;
    uint8_t mac[6];
    ASSERT_TRUE(GetGlobalCtrl()->GetLocalIPAddress(&local).ok());
    ASSERT_TRUE(GetGlobalCtrl()->GetLocalMACAddress(mac).ok());
    uint8_t body[48] = {};
    // A login has a header of its own, 36 bytes over IPv4 against 32 for other commands. With the
    // 48-byte body the message is 84 bytes long.
    __COMM_COND c = Comm(m_dev.port, 0x10000, body, sizeof body);
    c.struConnCond.dwProtocolVersion = 0x020220CE;
    c.struConnCond.dwClientVersion = 0x04012E05;
    EXPECT_EQ(ShellExecuteCommand(&c).code(), 1u);  // zero credentials are refused
    // The record keeps the device's raw status 3, while the call returns the error it maps to, 1.
    // The refusal does not disturb the test, which is about the request already logged.
    EXPECT_EQ(c.struRecvCond.dwStatus, 3u);
    auto log = s_sim->wait_log(m_dev.id, 0x10000u, 1);
    ASSERT_EQ(log.size(), 1u);
    const Bytes& raw = log[0].raw;
    ASSERT_EQ(raw.size(), 84u);
    // Length, version byte, family 0, reserved, command, client version,
    // reserved; the client IPv4 address least significant byte first; the
    // MAC address; 1; reserved.
    Bytes head = {0, 0, 0, 84, 90,   0,    0,    0,    0, 0, 0, 0,
                  0, 1, 0, 0,  0x04, 0x01, 0x2E, 0x05, 0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        head.push_back(static_cast<uint8_t>(local >> (8 * i)));
    }
    head.insert(head.end(), mac, mac + 6);
    head.insert(head.end(), {1, 0});
    // Header and body are compared separately, so a failure shows which of the two is wrong.
    EXPECT_EQ(devsim::to_hex(Bytes(raw.begin(), raw.begin() + 36)), devsim::to_hex(head));
    EXPECT_EQ(Bytes(raw.begin() + 36, raw.end()), Bytes(body, body + sizeof body));
    EXPECT_EQ(log[0].header["client_version"].as_int(), 0x04012E05);
}

TEST_F(LinkTest, HeaderBytesIPv6) {
    // The fixture's device is not used here: this test adds one that listens on IPv6, and removes
    // it again at the end.
    auto dev6 = s_sim->add_device(Json::object({{"ipv6", true}, {"check_user", false}}));
    uint8_t local6[16];
    uint8_t mac[6];
    ASSERT_TRUE(GetGlobalCtrl()->GetLocalIPv6Address(local6).ok());
    ASSERT_TRUE(GetGlobalCtrl()->GetLocalMACAddress(mac).ok());

    __COMM_COND c{};
    c.dwSize = sizeof c;
    c.struConnCond = Cond(dev6.port, 0x20C04, true);
    // Four different bytes make the order visible: the user ID must appear as 1, 2, 3, 4 in the
    // header.
    c.struConnCond.dwUserID = 0x01020304;
    ASSERT_EQ(ShellExecuteCommand(&c).code(), 0u);
    FreeRecvBuffer(c.struRecvCond.pBuf);

    uint8_t body[48] = {};
    __COMM_COND l{};
    l.dwSize = sizeof l;
    l.struConnCond = Cond(dev6.port, 0x10000, true);
    l.struConnCond.dwProtocolVersion = 0x020220CE;
    l.struConnCond.dwClientVersion = 0x04012E05;
    l.struSendBuf = __DATA_BUF{body, sizeof body};
    // Only the bytes sent matter here, so the test asks for a failure without pinning its code.
    EXPECT_FALSE(ShellExecuteCommand(&l).ok());

    auto cmd = s_sim->wait_log(dev6.id, 0x20C04u, 1);
    ASSERT_EQ(cmd.size(), 1u);
    // Family byte 1 marks IPv6. The IPv4 address field stays zero and the 16-byte address is
    // appended after the MAC address and its two zeros, which makes 32 + 16 = 48 bytes.
    Bytes expected = {0, 0,    0,    48,   99, 1, 0, 0, 0, 0, 0, 0,
                      0, 0x02, 0x0C, 0x04, 0,  0, 0, 0, 1, 2, 3, 4};
    expected.insert(expected.end(), mac, mac + 6);
    expected.insert(expected.end(), {0, 0});
    expected.insert(expected.end(), local6, local6 + 16);
    EXPECT_EQ(devsim::to_hex(cmd[0].raw), devsim::to_hex(expected));

    auto login = s_sim->wait_log(dev6.id, 0x10000u, 1);
    ASSERT_EQ(login.size(), 1u);
    // The IPv6 login header is 52 bytes, the 36 of IPv4 plus the 16-byte address, so with the
    // 48-byte body the length is 100.
    Bytes lexp = {0, 0, 0,    100,  90,   1,    0, 0, 0, 0, 0, 0, 0, 1,
                  0, 0, 0x04, 0x01, 0x2E, 0x05, 0, 0, 0, 0, 0, 0, 0, 0};
    lexp.insert(lexp.end(), mac, mac + 6);
    // These two bytes are both zero over IPv6, whereas the IPv4 login carries 1 and 0 in the same
    // place.
    lexp.insert(lexp.end(), {0, 0});
    lexp.insert(lexp.end(), local6, local6 + 16);
    lexp.insert(lexp.end(), body, body + sizeof body);
    EXPECT_EQ(devsim::to_hex(login[0].raw), devsim::to_hex(lexp));
    EXPECT_TRUE(login[0].header["reserved_ok"].as_bool());
    s_sim->remove_device(dev6.id);
}

TEST_F(LinkTest, LargeRequestLeavesInOneMessage) {
    Bytes body(5000);
    for (size_t i = 0; i < body.size(); ++i) {
        // Since 7 is odd, the pattern runs through 256 different values before it repeats, so a
        // lost, doubled or shifted piece of the body shows up in the comparison.
        body[i] = static_cast<uint8_t>(i * 7);
    }
    __COMM_COND c = Comm(m_dev.port, 0x20C04, body.data(), static_cast<uint32_t>(body.size()));
    ASSERT_EQ(ShellExecuteCommand(&c).code(), 0u);
    FreeRecvBuffer(c.struRecvCond.pBuf);
    auto log = s_sim->wait_log(m_dev.id, 0x20C04u, 1);
    ASSERT_EQ(log.size(), 1u);
    // The length is the 32-byte header plus the 5000 bytes of body. A single log entry with that
    // length and the full body shows that header and body belong to one message.
    EXPECT_EQ(log[0].header["length"].as_int(), 5032);
    EXPECT_EQ(log[0].body, body);
}

// ------------------------------------------------------------------ replies

struct StatusCase {
    // The status the simulated device puts in its reply.
    uint32_t status;
    // The code the call must return for that status; several differ from it, such as 47 for status
    // 30 or 87 for status 64.
    uint32_t error;
};

TEST_F(LinkTest, ReplyStatusSetsTheMappedError) {
    // Statuses whose own error is 0 (0, 39, 100) fail with 11, never with
    // "No error".
    const StatusCase cases[] = {{3, 1},   {30, 47},   {205, 205}, {58, 58}, {6, 6},   {23, 49},
                                {64, 87}, {901, 901}, {2, 2},     {0, 11},  {39, 11}, {100, 11}};
    for (const StatusCase& sc : cases) {
        // The value 77 is set alongside a failing status to show that the reply's fields still
        // reach the caller's record when the call itself returns an error.
        s_sim->set_reply(m_dev.id, 0x20000, Json::object({{"status", sc.status}, {"value", 77}}));
        __COMM_COND c = Comm(m_dev.port, 0x20000);
        EXPECT_EQ(ShellExecuteCommand(&c).code(), sc.error) << "status " << sc.status;
        EXPECT_EQ(c.struRecvCond.dwStatus, sc.status);
        EXPECT_EQ(c.struRecvCond.dwValue, 77u);
    }
    s_sim->set_reply(m_dev.id, 0x20000, Json::object({{"status", 1}, {"body", "0102030405"}}));
    uint8_t buf[5] = {};
    __COMM_COND c = Comm(m_dev.port, 0x20000);
    // The caller's buffer fits the five bytes exactly, which must be accepted. The link then
    // writes into it and leaves pBuf alone, so there is nothing to give to FreeRecvBuffer.
    c.struRecvCond.pBuf = buf;
    c.struRecvCond.dwBufSize = sizeof buf;
    ASSERT_EQ(ShellExecuteCommand(&c).code(), 0u);
    EXPECT_EQ(c.struRecvCond.dwRecvLen, 5u);
    EXPECT_EQ(buf[4], 5);
    EXPECT_EQ(c.struRecvCond.pBuf, buf);
}

TEST_F(LinkTest, ReplyBodyBounds) {
    // Announced 16 + 3 MiB + 1: refused at once, nothing read.
    s_sim->set_reply(m_dev.id, 0x20000, Json::object({{"status", 1}, {"fault", "oversized"}}));
    __COMM_COND c = Comm(m_dev.port, 0x20000);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ShellExecuteCommand(&c).code(), 41u);
    // The default reply wait is 5000 ms, so ending within two seconds shows the announced length
    // was refused on sight and not after waiting for a body.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_EQ(c.struRecvCond.pBuf, nullptr);

    // The same body is read in full on the two large-reply commands.
    const uint32_t big = 0x300001;
    for (uint32_t cmd : {0x111908u, 0x20A00u}) {
        s_sim->set_reply(m_dev.id, cmd, Json::object({{"status", 1}, {"body_size", big}}));
        __COMM_COND l = Comm(m_dev.port, cmd);
        // More than 3 MiB has to arrive within the time-out, so the wait is raised well above the
        // default.
        l.struRecvCond.dwTimeOut = 20000;
        ASSERT_EQ(ShellExecuteCommand(&l).code(), 0u);
        ASSERT_EQ(l.struRecvCond.dwRecvLen, big);
        const uint8_t* p = static_cast<uint8_t*>(l.struRecvCond.pBuf);
        EXPECT_EQ(p[0], 0);
        EXPECT_EQ(p[255], 255);
        // The simulator fills the body with the index modulo 256. The last index is 0x300000,
        // whose low byte is 0, so the end of the body is checked as well as its start.
        EXPECT_EQ(p[big - 1], static_cast<uint8_t>((big - 1) & 0xFF));
        FreeRecvBuffer(l.struRecvCond.pBuf);
    }
    // Above 30 MiB even those links refuse.
    s_sim->set_reply(
        m_dev.id, 0x111908,
        Json::object({{"status", 1}, {"fault", "oversized"}, {"length", 16 + 0x1E00000 + 1}}));
    // The announced length is the 16-byte reply head, plus 30 MiB (0x1E00000), plus 1: a single
    // byte over the larger bound.
    __COMM_COND o = Comm(m_dev.port, 0x111908);
    EXPECT_EQ(ShellExecuteCommand(&o).code(), 41u);

    // A caller's buffer smaller than the body.
    s_sim->set_reply(m_dev.id, 0x20000, Json::object({{"status", 1}, {"body_size", 100}}));
    // One byte too small for the body of 100. The error is 43, which tells a caller's short buffer
    // apart from a body over the link's own bound, 41.
    uint8_t small[99];
    __COMM_COND b = Comm(m_dev.port, 0x20000);
    b.struRecvCond.pBuf = small;
    b.struRecvCond.dwBufSize = sizeof small;
    EXPECT_EQ(ShellExecuteCommand(&b).code(), 43u);

    // A total length of exactly 16: no body. Below 16: malformed.
    s_sim->set_reply(m_dev.id, 0x20000, Json::object({{"status", 1}}));
    __COMM_COND e = Comm(m_dev.port, 0x20000);
    EXPECT_EQ(ShellExecuteCommand(&e).code(), 0u);
    EXPECT_EQ(e.struRecvCond.dwRecvLen, 0u);
    EXPECT_EQ(e.struRecvCond.pBuf, nullptr);
    // A length of 8 cannot even cover the 16-byte reply head it is supposed to include.
    s_sim->set_reply(m_dev.id, 0x20000, Json::object({{"status", 1}, {"length", 8}}));
    __COMM_COND m = Comm(m_dev.port, 0x20000);
    EXPECT_EQ(ShellExecuteCommand(&m).code(), 11u);
}

struct FaultCase {
    // The name of the way the simulator spoils its reply.
    const char* fault;
    // The code the call must return: 10 when the wait runs out, 73 when the device closes the
    // connection and 9 when it resets it.
    uint32_t error;
};

TEST_F(LinkTest, ShortAndMissingRepliesGiveReceiveErrors) {
    const FaultCase cases[] = {{"short", 10}, {"silence", 10}, {"close", 73}, {"reset", 9}};
    for (const FaultCase& fc : cases) {
        // The cut of 8 ends the short reply in the middle of the 16-byte head, so the reader is
        // left waiting for the rest until its time-out.
        s_sim->set_reply(m_dev.id, 0x20000, Json::object({{"fault", fc.fault}, {"cut", 8}}));
        __COMM_COND c = Comm(m_dev.port, 0x20000);
        c.struRecvCond.dwTimeOut = 400;  // real scale
        const auto t0 = std::chrono::steady_clock::now();
        const Result r = ShellExecuteCommand(&c);
        const auto spent = std::chrono::steady_clock::now() - t0;
        EXPECT_EQ(r.code(), fc.error) << fc.fault;
        // The two time-out cases must use up the wait of 400 ms, with 10 ms allowed for timer
        // rounding. A close or a reset may end the call sooner, so for those only the upper limit
        // applies.
        if (fc.error == 10) {
            EXPECT_GE(spent, std::chrono::milliseconds(390)) << fc.fault;
        }
        EXPECT_LT(spent, std::chrono::seconds(3)) << fc.fault;
    }
    // A reply head followed by part of its body.
    s_sim->set_reply(
        m_dev.id, 0x20000,
        Json::object({{"status", 1}, {"body_size", 64}, {"fault", "short"}, {"cut", 40}}));
    // A cut at 40 bytes delivers the 16-byte head and 24 of the 64 body bytes. The good status in
    // the head does not help: an incomplete body still fails the call.
    __COMM_COND c = Comm(m_dev.port, 0x20000);
    c.struRecvCond.dwTimeOut = 300;
    EXPECT_EQ(ShellExecuteCommand(&c).code(), 10u);
    EXPECT_EQ(c.struRecvCond.pBuf, nullptr);  // the reader's buffer went back

    // This fault is set on the device and not on one command's reply, so the connection itself
    // fails, with 7, and it stays in force until it is cleared.
    s_sim->set_fault(m_dev.id, Json::object({{"fault", "refuse"}}));
    __COMM_COND r = Comm(m_dev.port, 0x20000);
    EXPECT_EQ(ShellExecuteCommand(&r).code(), 7u);
    s_sim->clear_fault(m_dev.id);
}

TEST_F(LinkTest, AScaledClockShortensTheDefaultReplyWait) {
    orvo::testsupport::SetClockScale(50);  // 5000 ms default wait becomes 100 ms
    s_sim->set_reply(m_dev.id, 0x20000, Json::object({{"fault", "silence"}}));
    __COMM_COND c = Comm(m_dev.port, 0x20000);
    const auto t0 = std::chrono::steady_clock::now();
    const Result r = ShellExecuteCommand(&c);
    const auto spent = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(r.code(), 10u);
    // The lower limit shows the call did wait out the scaled 100 ms, and the upper one that it did
    // not wait the unscaled 5000 ms.
    EXPECT_GE(spent, std::chrono::milliseconds(95));
    EXPECT_LT(spent, std::chrono::milliseconds(2000));

    // A command with a reply factor of 6 waits six times as long (600 ms
    // here) when its caller gives no time-out; the record keeps its 0.
    s_sim->set_reply(m_dev.id, 0x110040, Json::object({{"fault", "silence"}}));
    // The expected wait is 5000 ms * 6 / 50 = 600 ms. Without the factor the call would end after
    // about 100 ms and miss the lower limit of 590.
    __COMM_COND f = Comm(m_dev.port, 0x110040);
    const auto t1 = std::chrono::steady_clock::now();
    const Result rf = ShellExecuteCommand(&f);
    const auto waited = std::chrono::steady_clock::now() - t1;
    EXPECT_EQ(rf.code(), 10u);
    EXPECT_GE(waited, std::chrono::milliseconds(590));
    EXPECT_LT(waited, std::chrono::milliseconds(3000));
    EXPECT_EQ(f.struRecvCond.dwTimeOut, 0u);
}

TEST_F(LinkTest, BindingUsesTheDefaultLocalAddress) {
    GlobalCtrlInstance* g = GetGlobalCtrl();
    if (!g->SetDefaultIPv4Index(0, 1).ok()) {
        GTEST_SKIP() << "no local IPv4 address besides loopback";
    }
    char text[16];
    ASSERT_TRUE(g->GetLocalIPv4String(text).ok());
    __COMM_COND c = Comm(m_dev.port, 0x20C04);
    const Result r = ShellExecuteCommand(&c);
    // The default address is shared by the whole process, so it is put back before the result is
    // asserted: a failed ASSERT leaves the test at once and later tests would otherwise keep
    // binding to this address.
    ASSERT_TRUE(g->SetDefaultIPv4Index(0, 0).ok());
    ASSERT_EQ(r.code(), 0u);
    FreeRecvBuffer(c.struRecvCond.pBuf);
    auto log = s_sim->wait_log(m_dev.id, 0x20C04u, 1);
    ASSERT_EQ(log.size(), 1u);
    const std::string peer = log[0].json["peer"].as_string();
    // The peer is logged as address and port, and cutting at the last colon leaves the address,
    // which must be the chosen local one.
    EXPECT_EQ(peer.substr(0, peer.rfind(':')), std::string(text));
}

TEST_F(LinkTest, DatagramAndMulticastLinks) {
    __CONNECT_COND u = Cond(m_dev.port, 0x30001);
    u.dwLinkMode = LINK_MODE_UDP;
    int id = -1;
    ASSERT_EQ(OpenCommandConnection(&u, nullptr, nullptr, &id).code(), 0u);
    const char probe = 0x55;
    __DATA_BUF b{&probe, 1};
    // UDP has no handshake and no acknowledgement, so a code of 0 here says that the byte was
    // handed over for sending, not that the device took it.
    EXPECT_EQ(SendContentWithoutRecv(id, &b, 100).code(), 0u);
    EXPECT_EQ(CloseCommandConnection(id).code(), 0u);

    __CONNECT_COND m = Cond(static_cast<uint16_t>(m_dev.port + 600), 0x30002);
    m.dwLinkMode = LINK_MODE_MCAST;
    // The local address picks the interface on which the group is joined; loopback keeps the test
    // off the real network.
    QPR_MakeAddrByString(QPR_AF_INET, "127.0.0.1", 0, &m.struLocalAddr);
    QPR_MakeAddrByString(QPR_AF_INET, "239.255.42.99", 0, &m.struMultiCastAddr);
    if (const Result r = OpenCommandConnection(&m, nullptr, nullptr, &id); !r.ok()) {
        EXPECT_EQ(r.code(), 70u);  // this host cannot join on loopback
        GTEST_SKIP() << "multicast join on 127.0.0.1 refused here";
    }
    EXPECT_EQ(CloseCommandConnection(id).code(), 0u);
}

TEST_F(LinkTest, ShortCommandRecordIsChecked) {
    __COMM_COND c = Comm(m_dev.port, 0x20C04);
    // One byte less than the full record is enough to be refused. The link and log checks below
    // show that the refusal comes before anything is sent to the device.
    c.dwSize = sizeof c - 1;
    EXPECT_EQ(ShellExecuteCommand(&c).code(), 17u);
    EXPECT_EQ(ShellExecuteCommand(nullptr).code(), 17u);
    EXPECT_EQ(s_sim->links(m_dev.id)["links"].size(), 0u);
    // The pause gives a request that was wrongly sent time to arrive; without it the log could be
    // empty merely because it was read too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(s_sim->log(m_dev.id).empty());
    __COMM_COND bad = Comm(m_dev.port, 0x20C04);
    bad.struConnCond.dwLinkMode = 9;
    EXPECT_EQ(ShellExecuteCommand(&bad).code(), 17u);
}

// ------------------------------------------------------------------ content replies and control

TEST_F(LinkTest, ContentReplyOnALongLink) {
    const int id = OpenLong(nullptr);
    LinkGuard guard(id);
    ASSERT_GE(id, 0);
    // The device must have registered the link before anything is pushed, since a push needs a
    // link to go out on.
    s_sim->wait_link(m_dev.id, 0x111020u);
    // Big-endian length counting itself, then host order, then an empty reply.
    s_sim->push(m_dev.id, Bytes{0, 0, 0, 9, 'h', 'e', 'l', 'l', 'o'}, false);
    s_sim->push(m_dev.id, Bytes{7, 0, 0, 0, 'a', 'b', 'c'}, false);
    s_sim->push(m_dev.id, Bytes{0, 0, 0, 4}, false);
    // A length of 2 is less than the 4 bytes of the prefix itself, so the fourth call has to fail,
    // here with 9.
    s_sim->push(m_dev.id, Bytes{0, 0, 0, 2}, false);
    const char ping[] = "ping";
    __DATA_BUF send{ping, 4};
    __RECV_COND rc{};
    ASSERT_EQ(SendContentWithRecv(id, &send, &rc).code(), 0u);
    ASSERT_EQ(rc.dwRecvLen, 5u);
    EXPECT_EQ(std::string(static_cast<char*>(rc.pBuf), 5), "hello");
    FreeRecvBuffer(rc.pBuf);
    char small[8];
    __RECV_COND hc{};
    // The second reply carries its length as 07 00 00 00, which is 7 = 4 + 3 only when read in the
    // byte order of a little-endian host. Read as big-endian it would be a huge length.
    hc.bHostOrder = 1;
    hc.pBuf = small;
    hc.dwBufSize = sizeof small;
    ASSERT_EQ(SendContentWithRecv(id, &send, &hc).code(), 0u);
    EXPECT_EQ(std::string(small, hc.dwRecvLen), "abc");
    __RECV_COND ec{};
    ASSERT_EQ(SendContentWithRecv(id, &send, &ec).code(), 0u);
    EXPECT_EQ(ec.dwRecvLen, 0u);
    __RECV_COND bc{};
    EXPECT_EQ(SendContentWithRecv(id, &send, &bc).code(), 9u);
    auto content = s_sim->wait_log(m_dev.id, std::nullopt, 2);
    size_t pings = 0;
    for (auto& e : content) {
        pings += e.kind == "content" ? 1 : 0;
    }
    // TCP keeps no message borders, so the number of log entries the four sends turn into is not
    // fixed and only a minimum is checked.
    EXPECT_GE(pings, 1u);  // the bare content reached the device as such
    __DATA_BUF empty{nullptr, 0};
    // Sending nothing is allowed, while a missing buffer record is a bad argument and gives 17.
    EXPECT_EQ(SendContentWithoutRecv(id, &empty, 100).code(), 0u);
    EXPECT_EQ(SendContentWithoutRecv(id, nullptr, 100).code(), 17u);
    EXPECT_EQ(guard.Close().code(), 0u);
}

namespace {
// A reply sent with one part at once and the rest one byte at a time.
std::vector<Bytes> Dripped(const std::string& atOnce, const std::string& dripped) {
    // The first piece may be empty, as in the header-line case below, where the whole reply is
    // dripped.
    std::vector<Bytes> pieces{Bytes(atOnce.begin(), atOnce.end())};
    for (const char c : dripped) {
        pieces.push_back(Bytes{static_cast<uint8_t>(c)});
    }
    return pieces;
}
}  // namespace

// A server that drips its reply byte by byte holds the caller no longer
// than the reply's time-out, whether the bytes fall in the header lines or
// in the body.
TEST_F(LinkTest, DdnsReplyDrippedSlowerThanItsTimeOutEndsWithinIt) {
    // The header lines are 39 bytes, so at 40 ms a byte they take about 1560 ms, and the 60 bytes
    // of body take 2400 ms. Either part alone outlasts the 400 ms time-out.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 60\r\n\r\n";
    const std::string body(60, 'x');
    struct Case {
        const char* name;
        std::string atOnce;
        std::string dripped;
        uint32_t error;  // 10: the header lines never ended; 9: the body did not come
    } cases[] = {
        {"InTheHeaderLines", "", head + body, 10},
        {"InTheBody", head, body, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawPeer peer(Dripped(c.atOnce, c.dripped), std::chrono::milliseconds(40),
                     RawPeer::Request::kContent);
        __CONNECT_COND cc = Cond(peer.Port(), 0x20000);
        int id = -1;
        ASSERT_EQ(OpenCommandConnection(&cc, nullptr, nullptr, &id).code(), 0u);
        LinkGuard guard(id);
        char buf[512];
        const std::string request = "POST /x HTTP/1.1\r\n\r\n";
        __DATA_BUF send{request.data(), static_cast<uint32_t>(request.size())};
        __RECV_COND rc{};
        // This value selects the reader for an HTTP reply, in place of the one that expects a
        // four-byte length first.
        rc.dwValue = CONTENT_REPLY_DDNS;
        rc.dwTimeOut = 400;
        rc.pBuf = buf;
        rc.dwBufSize = sizeof buf;
        const auto t0 = std::chrono::steady_clock::now();
        const Result r = SendContentWithRecv(id, &send, &rc);
        const auto spent = std::chrono::steady_clock::now() - t0;
        EXPECT_EQ(r.code(), c.error);
        EXPECT_GE(spent, std::chrono::milliseconds(390));
        // Bytes come every 40 ms, so a time-out restarted by each byte would never run out. The
        // call would then last longer than 1500 ms, which is why the limit lies below both
        // dripping times.
        EXPECT_LT(spent, std::chrono::milliseconds(1500));
    }
}

TEST_F(LinkTest, DdnsReplies) {
    auto ddns = s_sim->add_device(Json::object({{"kind", "ddns"}}));
    struct Case {
        Json reply;
        int result;
        uint32_t error;
    };
    const Case cases[] = {
        {Json::object({{"text", "0123456789"}}), 0, 0},
        {Json::object({{"text", "0123456789AB"}, {"content_length", 10}}), -1, 97},
        {Json::object({{"hex", devsim::to_hex(Bytes{'H', 'T',  'T',  'P',  '/',  '1', '.',
                                                    '1', ' ',  '2',  '0',  '0',  ' ', 'O',
                                                    'K', '\r', '\n', '\r', '\n', 'x'})}}),
         -1, 97},
    };
    // The Content-Length of 11 is the exact size of the text after the blank line.
    const std::string request = "POST /ddns HTTP/1.1\r\nContent-Length: 11\r\n\r\nserial =\"x\"";
    for (const Case& c : cases) {
        // The reply is set for any command because bare content has no command field by which the
        // simulator could choose one.
        s_sim->call("set_reply",
                    Json::object({{"id", ddns.id}, {"command", "*"}, {"reply", c.reply}}));
        __CONNECT_COND cc = Cond(ddns.port, 0x20000);
        int id = -1;
        ASSERT_EQ(OpenCommandConnection(&cc, nullptr, nullptr, &id).code(), 0u);
        char buf[512];
        __DATA_BUF send{request.data(), static_cast<uint32_t>(request.size())};
        __RECV_COND rc{};
        rc.dwValue = CONTENT_REPLY_DDNS;
        rc.pBuf = buf;
        rc.dwBufSize = sizeof buf;
        const Result r = SendContentWithRecv(id, &send, &rc);
        EXPECT_EQ(r.code(), c.error);
        // On success the caller's buffer holds the reply as it came, header lines included: it
        // starts with the status line and ends with the ten characters of text. The failing cases
        // are a body longer than its stated length and a head with no Content-Length.
        if (r.ok()) {
            const std::string text(buf, rc.dwRecvLen);
            EXPECT_EQ(text.substr(text.size() - 10), "0123456789");
            EXPECT_EQ(text.find("HTTP/1.1 200 OK"), 0u);
        }
        EXPECT_EQ(CloseCommandConnection(id).code(), 0u);
    }
    // A reply that does not fit the caller's buffer is refused, not written past it.
    s_sim->call("set_reply",
                Json::object({{"id", ddns.id},
                              {"command", "*"},
                              {"reply", Json::object({{"text", std::string(600, 'z')}})}}));
    __CONNECT_COND cc = Cond(ddns.port, 0x20000);
    int id = -1;
    ASSERT_EQ(OpenCommandConnection(&cc, nullptr, nullptr, &id).code(), 0u);
    // The extra byte lies just behind the 300 the link is told about, so a write past the end
    // would change the '#' in it.
    std::vector<char> buf(300 + 1, '#');
    __DATA_BUF send{request.data(), static_cast<uint32_t>(request.size())};
    __RECV_COND rc{};
    rc.dwValue = CONTENT_REPLY_DDNS;
    rc.pBuf = buf.data();
    rc.dwBufSize = 300;
    EXPECT_EQ(SendContentWithRecv(id, &send, &rc).code(), 43u);
    EXPECT_EQ(buf[300], '#');
    EXPECT_EQ(CloseCommandConnection(id).code(), 0u);
    s_sim->remove_device(ddns.id);
}

TEST_F(LinkTest, AbandonDiscardsQueuedFrames) {
    const int id = OpenLong(nullptr, 0x30111);  // 64 KiB frames, no body asked
    LinkGuard guard(id);
    ASSERT_GE(id, 0);
    for (int i = 0; i < 10; ++i) {
        s_sim->push(m_dev.id, Bytes(1000, static_cast<uint8_t>(i)), true);
    }
    // The discard can only remove what has reached this socket, so the ten frames are given time
    // to arrive first.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(CommandAbandonDataInSocketBuffer(id).code(), 0u);
    s_sim->push(m_dev.id, Bytes{0x42}, true);
    uint8_t word[5];
    // Reading straight from the socket shows what is left in it. The first five bytes must be the
    // new frame, a length of 4 + 1 = 5 and then 0x42; a leftover of an old frame would appear here
    // instead.
    EXPECT_EQ(DoRealRecvEx(GetLinkSocket(id), word, 5, 2000, nullptr, nullptr).code(), 0u);
    EXPECT_EQ(word[3], 5);
    EXPECT_EQ(word[4], 0x42);
    // An invalid frame length makes it fail.
    s_sim->push(m_dev.id, Bytes{0, 0, 0, 2}, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(CommandAbandonDataInSocketBuffer(id).ok());
    EXPECT_EQ(guard.Close().code(), 0u);
}

namespace {
int SocketBuffer(int fd, int option) {
    int v = 0;
    socklen_t len = sizeof v;
    // A failed query gives -1, which cannot be mistaken for a real size.
    return getsockopt(fd, SOL_SOCKET, option, &v, &len) == 0 ? v : -1;
}
// What the kernel reports after a size request on a fresh TCP socket: the
// reference for what a link's socket must report after the same request.
int KernelBuffer(int option, int request) {
    // Linux doubles the requested size and limits it by a system setting, so the result differs
    // between hosts. Asking a fresh socket gives the right figure without knowing that setting.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    setsockopt(fd, SOL_SOCKET, option, &request, sizeof request);
    const int v = SocketBuffer(fd, option);
    close(fd);
    return v;
}
}  // namespace

TEST_F(LinkTest, EnlargeAndNarrowTheSocketBuffers) {
    const int id = OpenLong(nullptr);
    LinkGuard guard(id);
    ASSERT_GE(id, 0);
    const int s = GetLinkSocket(id);
    ASSERT_GE(s, 0);
    const int recv0 = SocketBuffer(s, SO_RCVBUF);
    const int send0 = SocketBuffer(s, SO_SNDBUF);
    EXPECT_EQ(recv0, KernelBuffer(SO_RCVBUF, 65535));  // set when the link opened
    EXPECT_EQ(send0, KernelBuffer(SO_SNDBUF, 65535));

    ASSERT_EQ(CommandEnlargeBufferSize(id, 2, 0).code(), 0u);  // factor 0 leaves the send size
    const int recv1 = SocketBuffer(s, SO_RCVBUF);
    // The factor applies to the size the kernel reports, not to the one first requested. Where the
    // limits allow it, 65535 is reported as 131070, so a factor of 2 requests 262140.
    EXPECT_EQ(recv1, KernelBuffer(SO_RCVBUF, recv0 * 2));
    EXPECT_EQ(SocketBuffer(s, SO_SNDBUF), send0);

    ASSERT_EQ(CommandNarrowBufferSize(id, 2, 4).code(), 0u);
    const int recv2 = SocketBuffer(s, SO_RCVBUF);
    const int send2 = SocketBuffer(s, SO_SNDBUF);
    EXPECT_EQ(recv2, KernelBuffer(SO_RCVBUF, recv1 / 2));
    EXPECT_EQ(send2, KernelBuffer(SO_SNDBUF, send0 / 4));
    // The zero receive divisor also cancels the send divisor of 2. That differs from enlarging,
    // where a zero factor leaves out only its own direction.
    ASSERT_EQ(CommandNarrowBufferSize(id, 0, 2).code(), 0u);  // no receive divisor: nothing changes
    EXPECT_EQ(SocketBuffer(s, SO_RCVBUF), recv2);
    EXPECT_EQ(SocketBuffer(s, SO_SNDBUF), send2);

    // A product beyond an int is capped, not wrapped into a small or negative size.
    ASSERT_EQ(CommandEnlargeBufferSize(id, 0x80000000u, 0xFFFFFFFFu).code(), 0u);
    EXPECT_EQ(SocketBuffer(s, SO_RCVBUF), KernelBuffer(SO_RCVBUF, 0x7FFFFFFF));
    EXPECT_EQ(SocketBuffer(s, SO_SNDBUF), KernelBuffer(SO_SNDBUF, 0x7FFFFFFF));
    EXPECT_EQ(guard.Close().code(), 0u);
    // Once the link is closed its id no longer names one, and the call is refused as a bad
    // argument.
    EXPECT_EQ(CommandEnlargeBufferSize(id, 2, 2).code(), 17u);
}
