// Command links over loopback against the device simulator: request bytes,
// reply statuses and bounds, long-link delivery through the freeze gate,
// framing errors, link IDs, the long-link limit, content and DDNS replies.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <poll.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "NetSdk.h"
#include "base/globalcontrol/GlobalCtrl.h"
#include "base/protocol/CommandLink.h"
#include "base/sdklog/SdkLog.h"
#include "devsim_client.h"
#include "testsupport/Permission.h"
#include "testsupport/StreamCapture.h"

using devsim::Json;
using Bytes = std::vector<uint8_t>;

namespace {

// Declared ahead because the fixture's OpenLong takes a Sink pointer before the type is defined.
struct Sink;

// Fixture with one simulator for the suite and a fresh device for each test. TearDown runs after
// the locals of the test body are gone, so a LinkGuard has closed its link by the time the long
// links are counted.
class LinkTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_sim = new devsim::Simulator(); }
    static void TearDownTestSuite() {
        delete s_sim;
        s_sim = nullptr;
    }
    void SetUp() override {
        // One start-up is kept for the whole process, so that no test's
        // clean-up is the final one (which would stop the log for good).
        static const bool base = NET_DVR_Init() != 0;
        // The static start-up above runs once, but its result is checked in each test, so a failed
        // first start fails them all. The second start-up below is the one that the clean-up in
        // TearDown pairs with.
        ASSERT_TRUE(base);
        ASSERT_TRUE(NET_DVR_Init());
        m_dev = s_sim->add_device(Json::object({{"check_user", false}}));
    }
    void TearDown() override {
        // The scale is global and several tests change it. Resetting it here also covers a test
        // that an ASSERT ended early.
        GetGlobalCtrl()->SetTestTimeScale(1);
        s_sim->remove_device(m_dev.id);
        // A test that leaves a long link open fails here instead of disturbing the slot numbers
        // and counts of a later test.
        EXPECT_EQ(GetLongLinkCount(), 0);
        EXPECT_TRUE(NET_DVR_Cleanup());
    }

    // Builds the connection record for a loopback device. The record starts zeroed, so the user
    // ID, client version and local address stay 0 unless a test sets them afterwards.
    static __CONNECT_COND Cond(uint16_t port, uint32_t command, bool ipv6 = false) {
        __CONNECT_COND c{};
        c.dwLinkMode = LINK_MODE_TCP;
        c.dwCommand = command;
        c.dwProtocolVersion = 0x0300209C;
        if (ipv6) {
            QPR_MakeAddrByString(QPR_AF_INET6, "::1", port, &c.struDevAddr);
        } else {
            QPR_MakeAddrByString(QPR_AF_INET, "127.0.0.1", port, &c.struDevAddr);
        }
        return c;
    }

    // Wraps Cond in the record that ShellExecuteCommand takes. The receive part stays zeroed: no
    // caller buffer and no time-out, which selects the default wait. The tests keep the body alive
    // until the call has returned.
    static __COMM_COND Comm(uint16_t port, uint32_t command, const void* body = nullptr,
                            uint32_t len = 0) {
        __COMM_COND c{};
        // The call checks this size: ShortCommandRecordIsChecked shows that one byte less is
        // refused with 17.
        c.dwSize = sizeof c;
        c.struConnCond = Cond(port, command);
        c.struSendBuf = __DATA_BUF{body, len};
        return c;
    }

    // A long link to the test device whose start request was answered and
    // which the device holds as a long link (so pushes reach it).
    int OpenLong(Sink* sink, uint32_t command = 0x111020);

    static devsim::Simulator* s_sim;
    devsim::Device m_dev;
};

devsim::Simulator* LinkTest::s_sim = nullptr;

// Collects what a long link delivers.
struct Sink {
    // Guards got, which the link's receive thread fills while the test thread reads it.
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<uint32_t, Bytes>> got;  // status, data
    // Set it before the error is provoked; the callback reads it for each delivery.
    std::atomic<int> stopAfterError{0};           // non-zero: return 1 on an error status
    // True while the callback is recording. The closing test reads it to show that no delivery is
    // still running once the close has returned.
    std::atomic<bool> inCallback{false};

    // Receive callback with the sink as its context. It copies the data into got, wakes the
    // waiters and returns 0 to go on. It returns 1, which ends the receive thread, only for a
    // non-zero status with stopAfterError set.
    static int Callback(void* ctx, const void* data, uint32_t len, uint32_t status) {
        Sink* s = static_cast<Sink*>(ctx);
        s->inCallback.store(true);
        {
            std::lock_guard<std::mutex> lock(s->m);
            const uint8_t* p = static_cast<const uint8_t*>(data);
            // Statuses without data are stored with an empty vector, so a test can check both the
            // status and that nothing came with it.
            s->got.emplace_back(status, (p != nullptr && len != 0) ? Bytes(p, p + len) : Bytes());
        }
        // Notifies after the lock is released, so a woken waiter need not block on it again.
        s->cv.notify_all();
        s->inCallback.store(false);
        return (status != 0 && s->stopAfterError.load() != 0) ? 1 : 0;
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(m);
        return got.size();
    }
    // Waits until pred holds or ms have passed, and returns the last value of pred. pred runs with
    // the mutex held, so it must read got directly: calling Count or CountStatus in it would lock
    // the same mutex twice.
    bool WaitFor(const std::function<bool()>& pred, int ms = 5000) {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::milliseconds(ms), pred);
    }
    // Joins the data of status 0 deliveries in order of arrival, for links where the cuts between
    // deliveries carry no meaning.
    Bytes DataConcat() {
        std::lock_guard<std::mutex> lock(m);
        Bytes all;
        for (auto& g : got) {
            if (g.first == 0) {
                all.insert(all.end(), g.second.begin(), g.second.end());
            }
        }
        return all;
    }
    size_t CountStatus(uint32_t status) {
        std::lock_guard<std::mutex> lock(m);
        return static_cast<size_t>(
            std::count_if(got.begin(), got.end(), [&](auto& g) { return g.first == status; }));
    }
};

// Builds a long-link frame: a big-endian length word that counts itself, then the payload. Three
// payload bytes give 0, 0, 0, 7 and seven bytes in all.
Bytes Frame(const Bytes& payload) {
    Bytes f(4);
    const uint32_t len = static_cast<uint32_t>(payload.size() + 4);
    f[0] = static_cast<uint8_t>(len >> 24);
    f[1] = static_cast<uint8_t>(len >> 16);
    f[2] = static_cast<uint8_t>(len >> 8);
    f[3] = static_cast<uint8_t>(len);
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

// Read it straight after the call under test, because a later SDK call may replace the value.
uint32_t LastError() {
    return NET_DVR_GetLastError();
}

// Closes a long link when a test leaves early, so that no receive thread
// outlives the sink it delivers to.
class LinkGuard {
public:
    // Takes a failed open's -1 too, so a test can create the guard before it asserts on the ID.
    // Declare it after the sink: locals are destroyed in reverse order, so the link is closed
    // while the sink still exists.
    explicit LinkGuard(int id) : m_id(id) {}
    ~LinkGuard() {
        if (m_id >= 0) {
            CloseCommandConnection(m_id);
        }
    }
    LinkGuard(const LinkGuard&) = delete;
    LinkGuard& operator=(const LinkGuard&) = delete;
    // Closes now and hands back the result for checking. The guard is disarmed even when the close
    // fails, so the destructor does not try a second time.
    int Close() {
        const int r = CloseCommandConnection(m_id);
        m_id = -1;
        return r;
    }
    // Disarms the guard without closing, for a test that closes the link itself.
    void Release() { m_id = -1; }

private:
    int m_id;
};

// Opens a framed long link (alarm upload command) whose start request has
// been answered; the receive thread is still frozen.
int OpenFramedLinkWith(uint16_t port, RECV_DATA_CALLBACK callback, void* ctx,
                       uint32_t command = 0x111020) {
    __CONNECT_COND c{};
    c.dwLinkMode = LINK_MODE_TCP;
    c.dwCommand = command;
    c.dwProtocolVersion = 0x0300209C;
    QPR_MakeAddrByString(QPR_AF_INET, "127.0.0.1", port, &c.struDevAddr);
    int id = -1;
    // Without an ID there is nothing to close, so a failed open just returns -1.
    if (OpenCommandConnection(&c, callback, ctx, &id) != 0) {
        return -1;
    }
    __RECV_COND rc{};
    // Time-outs are divided by the test scale, so the factor cancels it: at scale 100 this is
    // 500000 ms, which again waits 5 s.
    rc.dwTimeOut = 5000 * GetGlobalCtrl()->GetTestTimeScale();  // 5 s at any test scale
    // Reads the reply to the start request here, on the caller's thread, before the test unfreezes
    // delivery. On failure the link must be closed, or it would keep its slot and fail the count
    // in TearDown.
    if (SendCommandWithRecv(id, command, nullptr, &rc) != 0) {
        CloseCommandConnection(id);
        return -1;
    }
    return id;
}

int OpenFramedLink(uint16_t port, Sink* sink, uint32_t command = 0x111020) {
    // A null sink also gives a null callback, since Sink::Callback dereferences its context. Such
    // links serve tests that read the socket themselves.
    return OpenFramedLinkWith(port, sink ? &Sink::Callback : nullptr, sink, command);
}

// A one-connection loopback peer: reads a 32-byte request header and its
// body, then writes the given bytes (in pieces with a pause between them
// when asked) and holds the connection.
class RawPeer {
public:
    // Sends the whole reply as one piece; the gap is 0 and would not be used anyway, as no pause
    // comes before the first piece.
    explicit RawPeer(Bytes reply) : RawPeer(std::vector<Bytes>{std::move(reply)}, {}) {}
    // Sets up the listener in the constructor, so a client can connect as soon as the object
    // exists. The port stays 0 for bind, which lets the kernel pick a free one; getsockname then
    // tells which.
    RawPeer(std::vector<Bytes> pieces, std::chrono::milliseconds gap)
        : m_pieces(std::move(pieces)), m_gap(gap) {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(m_listener, 4);
        socklen_t len = sizeof addr;
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        // Started last, because Serve reads the listener and the pieces at once.
        m_thread = std::thread([this] { Serve(); });
    }
    // Joins before closing, so Serve never works on a closed descriptor. The receive loops in
    // Serve do not look at m_done: they end when their bytes arrive or the client closes. Close
    // the client's link before the peer goes out of scope, as the tests do by declaring the peer
    // first.
    ~RawPeer() {
        m_done.store(true);
        m_thread.join();
        if (m_conn >= 0) {
            close(m_conn);
        }
        close(m_listener);
    }
    uint16_t Port() const { return m_port; }

private:
    void Serve() {
        pollfd p{m_listener, POLLIN, 0};
        // Wakes every 20 ms to look at m_done, so a peer that nobody connects to can still be
        // destroyed.
        while (!m_done.load() && poll(&p, 1, 20) <= 0) {
        }
        if (m_done.load()) {
            return;
        }
        m_conn = accept(m_listener, nullptr, nullptr);
        uint8_t head[32];
        size_t got = 0;
        // TCP may deliver the header in parts, so the loop collects all 32 bytes. A close or an
        // error ends the service without a reply.
        while (got < sizeof head) {
            const ssize_t n = recv(m_conn, head + got, sizeof head - got, 0);
            if (n <= 0) {
                return;
            }
            got += static_cast<size_t>(n);
        }
        // The first four header bytes are a big-endian total that includes the header: 0, 0, 0, 40
        // leaves a body of 8 bytes.
        size_t body =
            ((size_t{head[0]} << 24) | (size_t{head[1]} << 16) | (size_t{head[2]} << 8) | head[3]) -
            32;
        // Reads the body and drops it, so the reply starts only once the whole request has been
        // taken.
        std::vector<uint8_t> sink(body);
        got = 0;
        while (got < body) {
            const ssize_t n = recv(m_conn, sink.data() + got, body - got, 0);
            if (n <= 0) {
                return;
            }
            got += static_cast<size_t>(n);
        }
        // The pause comes before each piece except the first. An empty first piece therefore turns
        // the gap into a delay between the request and the reply.
        for (size_t i = 0; i < m_pieces.size(); ++i) {
            if (i != 0) {
                const auto until = std::chrono::steady_clock::now() + m_gap;
                // Waits in 5 ms steps so that the destructor can cut even a gap of 30 s short. The
                // remaining pieces are then still tried, without pauses.
                while (!m_done.load() && std::chrono::steady_clock::now() < until) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            }
            const Bytes& piece = m_pieces[i];
            size_t sent = 0;
            while (sent < piece.size()) {
                // MSG_NOSIGNAL turns a write to a closed link into an error return. Without it
                // SIGPIPE would end the whole test process.
                const ssize_t n =
                    send(m_conn, piece.data() + sent, piece.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) {
                    return;
                }
                sent += static_cast<size_t>(n);
            }
        }
    }

    std::vector<Bytes> m_pieces;
    std::chrono::milliseconds m_gap;
    int m_listener = -1;
    // Set by the service thread and read by the destructor after the join, so it needs no lock.
    int m_conn = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};
}  // namespace

// Opens the link, then waits until the simulator lists it, because a push made earlier could find
// no link. If that wait throws, the link is closed and the caller sees -1, as for a failed open.
int LinkTest::OpenLong(Sink* sink, uint32_t command) {
    const int id = OpenFramedLink(m_dev.port, sink, command);
    if (id >= 0) {
        try {
            s_sim->wait_link(m_dev.id, command);
        } catch (const devsim::Error&) {
            CloseCommandConnection(id);
            return -1;
        }
    }
    return id;
}

// ------------------------------------------------------------------ request bytes

TEST_F(LinkTest, CommonHeaderBytesIPv4) {
    // Checks each byte of a common request against a hand-built copy. The address and MAC come
    // from the SDK itself, so the test holds on any host.
    uint32_t local = 0;
    uint8_t mac[6];
    GetGlobalCtrl()->GetLocalIPAddress(&local);
    GetGlobalCtrl()->GetLocalMACAddress(mac);
    // The two versions lie on either side of the switch in the version byte: 0x0300209B gives 90
    // and 0x0300209C gives 99.
    for (uint32_t version : {0x0300209Bu, 0x0300209Cu}) {
        // Drops the entry of the first round, so that the log holds one request when the second is
        // checked.
        s_sim->clear_log(m_dev.id);
        const uint8_t body[8] = {0, 0, 0, 1, 0, 0, 0, 0};
        __COMM_COND c = Comm(m_dev.port, 0x20C04, body, sizeof body);
        c.struConnCond.dwUserID = 5;
        c.struConnCond.dwProtocolVersion = version;
        ASSERT_EQ(ShellExecuteCommand(&c), 0) << LastError();
        EXPECT_EQ(c.struRecvCond.dwStatus, 1u);
        ASSERT_EQ(c.struRecvCond.dwRecvLen, 60u);
        const uint8_t* reply = static_cast<uint8_t*>(c.struRecvCond.pBuf);
        EXPECT_EQ((reply[4] << 8) | reply[5], 554);  // the device's RTSP port
        // No buffer was given, so the call supplied one, which the caller must hand back.
        FreeRecvBuffer(c.struRecvCond.pBuf);

        auto log = s_sim->wait_log(m_dev.id, 0x20C04u, 1);
        ASSERT_EQ(log.size(), 1u);
        // Length 40 is the 32-byte header and 8 body bytes. The command 0x20C04 is big-endian in
        // bytes 12 to 15, as 0, 2, 0x0C, 4.
        Bytes expected = {0,   0, 0, 40,   static_cast<uint8_t>(version >= 0x0300209C ? 99 : 90),
                          0,   0, 0, 0,    0,
                          0,   0, 0, 0x02, 0x0C,
                          0x04};
        for (int i = 0; i < 4; ++i) {
            // The client address goes least significant byte first, unlike the big-endian length,
            // command and user ID around it.
            expected.push_back(static_cast<uint8_t>(local >> (8 * i)));
        }
        // User ID 5 in bytes 20 to 23; the MAC address and two zero bytes then complete the
        // 32-byte header.
        expected.insert(expected.end(), {0, 0, 0, 5});
        expected.insert(expected.end(), mac, mac + 6);
        expected.insert(expected.end(), {0, 0});
        expected.insert(expected.end(), body, body + sizeof body);
        // Compared as hex text, so a failure prints both byte strings in readable form.
        EXPECT_EQ(devsim::to_hex(log[0].raw), devsim::to_hex(expected));
        char text[16];
        GetGlobalCtrl()->GetLocalIPv4String(text);
        EXPECT_EQ(log[0].header["client_ip"].as_string(), std::string(text));
        EXPECT_TRUE(log[0].header["reserved_ok"].as_bool());
    }
}

TEST_F(LinkTest, LoginHeaderBytesIPv4) {
    // The login request has a longer header than other commands: 36 bytes on IPv4, with the client
    // version in bytes 16 to 19. The call fails on purpose; the test is about the bytes that the
    // device logged.
    uint32_t local = 0;
    uint8_t mac[6];
    GetGlobalCtrl()->GetLocalIPAddress(&local);
    GetGlobalCtrl()->GetLocalMACAddress(mac);
    uint8_t body[48] = {};
    __COMM_COND c = Comm(m_dev.port, 0x10000, body, sizeof body);
    c.struConnCond.dwProtocolVersion = 0x020220CE;
    c.struConnCond.dwClientVersion = 0x04012E05;
    EXPECT_EQ(ShellExecuteCommand(&c), -1);  // zero credentials are refused
    // The device's status 3 is kept in the record, while the last error holds its mapped value 1.
    EXPECT_EQ(c.struRecvCond.dwStatus, 3u);
    EXPECT_EQ(LastError(), 1u);
    auto log = s_sim->wait_log(m_dev.id, 0x10000u, 1);
    ASSERT_EQ(log.size(), 1u);
    const Bytes& raw = log[0].raw;
    // 36 header bytes and the 48-byte body.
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
    // Splits the request at byte 36, so that a wrong header and a wrong body show up as separate
    // failures.
    EXPECT_EQ(devsim::to_hex(Bytes(raw.begin(), raw.begin() + 36)), devsim::to_hex(head));
    EXPECT_EQ(Bytes(raw.begin() + 36, raw.end()), Bytes(body, body + sizeof body));
    EXPECT_EQ(log[0].header["client_version"].as_int(), 0x04012E05);
}

TEST_F(LinkTest, HeaderBytesIPv6) {
    // A second device that listens on IPv6. TearDown removes only m_dev, so this one is removed at
    // the end of the test.
    auto dev6 = s_sim->add_device(Json::object({{"ipv6", true}, {"check_user", false}}));
    uint8_t local6[16];
    uint8_t mac[6];
    GetGlobalCtrl()->GetLocalIPv6Address(local6);
    GetGlobalCtrl()->GetLocalMACAddress(mac);

    __COMM_COND c{};
    c.dwSize = sizeof c;
    c.struConnCond = Cond(dev6.port, 0x20C04, true);
    // Four different bytes, so that a wrong byte order in the header would show: they must appear
    // as 1, 2, 3, 4.
    c.struConnCond.dwUserID = 0x01020304;
    ASSERT_EQ(ShellExecuteCommand(&c), 0) << LastError();
    FreeRecvBuffer(c.struRecvCond.pBuf);

    uint8_t body[48] = {};
    __COMM_COND l{};
    l.dwSize = sizeof l;
    l.struConnCond = Cond(dev6.port, 0x10000, true);
    l.struConnCond.dwProtocolVersion = 0x020220CE;
    l.struConnCond.dwClientVersion = 0x04012E05;
    l.struSendBuf = __DATA_BUF{body, sizeof body};
    // The login is expected to fail, as in the IPv4 test; its request is still logged and checked
    // below.
    EXPECT_EQ(ShellExecuteCommand(&l), -1);

    auto cmd = s_sim->wait_log(dev6.id, 0x20C04u, 1);
    ASSERT_EQ(cmd.size(), 1u);
    // Length 48: the 32-byte layout with the 16-byte IPv6 address added. Byte 5 is 1 here where
    // the IPv4 header has 0, and the four bytes of the IPv4 address stay zero.
    Bytes expected = {0, 0,    0,    48,   99, 1, 0, 0, 0, 0, 0, 0,
                      0, 0x02, 0x0C, 0x04, 0,  0, 0, 0, 1, 2, 3, 4};
    expected.insert(expected.end(), mac, mac + 6);
    expected.insert(expected.end(), {0, 0});
    expected.insert(expected.end(), local6, local6 + 16);
    EXPECT_EQ(devsim::to_hex(cmd[0].raw), devsim::to_hex(expected));

    auto login = s_sim->wait_log(dev6.id, 0x10000u, 1);
    ASSERT_EQ(login.size(), 1u);
    // Length 100 is a 52-byte header and the 48-byte body. The header is these 28 bytes, the MAC
    // address, two zeros and the 16-byte address.
    Bytes lexp = {0, 0, 0,    100,  90,   1,    0, 0, 0, 0, 0, 0, 0, 1,
                  0, 0, 0x04, 0x01, 0x2E, 0x05, 0, 0, 0, 0, 0, 0, 0, 0};
    lexp.insert(lexp.end(), mac, mac + 6);
    lexp.insert(lexp.end(), {0, 0});
    lexp.insert(lexp.end(), local6, local6 + 16);
    lexp.insert(lexp.end(), body, body + sizeof body);
    EXPECT_EQ(devsim::to_hex(login[0].raw), devsim::to_hex(lexp));
    EXPECT_TRUE(login[0].header["reserved_ok"].as_bool());
    s_sim->remove_device(dev6.id);
}

TEST_F(LinkTest, LargeRequestLeavesInOneMessage) {
    // A body of 5000 bytes must reach the device as one logged request with length 5032, header
    // included.
    Bytes body(5000);
    for (size_t i = 0; i < body.size(); ++i) {
        // A pattern that repeats only after 256 bytes, so a lost or shifted part would break the
        // comparison.
        body[i] = static_cast<uint8_t>(i * 7);
    }
    __COMM_COND c = Comm(m_dev.port, 0x20C04, body.data(), static_cast<uint32_t>(body.size()));
    ASSERT_EQ(ShellExecuteCommand(&c), 0) << LastError();
    FreeRecvBuffer(c.struRecvCond.pBuf);
    auto log = s_sim->wait_log(m_dev.id, 0x20C04u, 1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].header["length"].as_int(), 5032);
    EXPECT_EQ(log[0].body, body);
}

// ------------------------------------------------------------------ replies

struct StatusCase {
    // Each case pairs the status that the device replies with and the last error it must lead to.
    uint32_t status;
    uint32_t error;
};

TEST_F(LinkTest, ReplyStatusSetsTheMappedError) {
    // Some statuses are translated (3 to 1, 30 to 47, 23 to 49, 64 to 87); the others listed here,
    // such as 205 or 901, come through unchanged.
    const StatusCase cases[] = {{3, 1},   {30, 47}, {205, 205}, {58, 58}, {6, 6},
                                {23, 49}, {64, 87}, {901, 901}, {2, 2}};
    for (const StatusCase& sc : cases) {
        s_sim->set_reply(m_dev.id, 0x20000, Json::object({{"status", sc.status}, {"value", 77}}));
        __COMM_COND c = Comm(m_dev.port, 0x20000);
        EXPECT_EQ(ShellExecuteCommand(&c), -1) << sc.status;
        EXPECT_EQ(c.struRecvCond.dwStatus, sc.status);
        // The value in the reply head is handed on even though the command failed.
        EXPECT_EQ(c.struRecvCond.dwValue, 77u);
        EXPECT_EQ(LastError(), sc.error) << "status " << sc.status;
    }
    s_sim->set_reply(m_dev.id, 0x20000, Json::object({{"status", 1}, {"body", "0102030405"}}));
    uint8_t buf[5] = {};
    __COMM_COND c = Comm(m_dev.port, 0x20000);
    c.struRecvCond.pBuf = buf;
    c.struRecvCond.dwBufSize = sizeof buf;
    // Plants an error first, so that the 0 read below shows that a successful command clears it.
    GetGlobalCtrl()->SetLastError(99);
    ASSERT_EQ(ShellExecuteCommand(&c), 0);
    EXPECT_EQ(LastError(), 0u);
    EXPECT_EQ(c.struRecvCond.dwRecvLen, 5u);
    EXPECT_EQ(buf[4], 5);
    // The caller's own buffer is filled in place and not swapped for another, so there is nothing
    // to free.
    EXPECT_EQ(c.struRecvCond.pBuf, buf);
}

TEST_F(LinkTest, ReplyBodyBounds) {
    // Announced 16 + 3 MiB + 1: refused at once, nothing read.
    s_sim->set_reply(m_dev.id, 0x20000, Json::object({{"status", 1}, {"fault", "oversized"}}));
    __COMM_COND c = Comm(m_dev.port, 0x20000);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ShellExecuteCommand(&c), -1);
    EXPECT_EQ(LastError(), 41u);
    // Far below the default wait of 5 s, so the refusal came from the announced length and not
    // from a time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_EQ(c.struRecvCond.pBuf, nullptr);

    // The same body is read in full on the two large-reply commands.
    const uint32_t big = 0x300001;
    // 0x300001 is 3 MiB + 1, one byte over the usual limit. These two commands must still accept
    // it.
    for (uint32_t cmd : {0x111908u, 0x20A00u}) {
        s_sim->set_reply(m_dev.id, cmd, Json::object({{"status", 1}, {"body_size", big}}));
        __COMM_COND l = Comm(m_dev.port, cmd);
        // More time than the default 5 s, as over 3 MiB have to arrive.
        l.struRecvCond.dwTimeOut = 20000;
        ASSERT_EQ(ShellExecuteCommand(&l), 0) << LastError();
        ASSERT_EQ(l.struRecvCond.dwRecvLen, big);
        const uint8_t* p = static_cast<uint8_t*>(l.struRecvCond.pBuf);
        EXPECT_EQ(p[0], 0);
        EXPECT_EQ(p[255], 255);
        // The simulator's body counts up modulo 256. The last index is 0x300000, so the last byte
        // must be 0; the check shows that the tail was read too.
        EXPECT_EQ(p[big - 1], static_cast<uint8_t>((big - 1) & 0xFF));
        FreeRecvBuffer(l.struRecvCond.pBuf);
    }
    // Above 30 MiB even those links refuse.
    s_sim->set_reply(
        m_dev.id, 0x111908,
        Json::object({{"status", 1}, {"fault", "oversized"}, {"length", 16 + 0x1E00000 + 1}}));
    // The announced body is 0x1E00000 + 1 bytes, one more than 30 MiB.
    __COMM_COND o = Comm(m_dev.port, 0x111908);
    EXPECT_EQ(ShellExecuteCommand(&o), -1);
    EXPECT_EQ(LastError(), 41u);

    // A caller's buffer smaller than the body.
    s_sim->set_reply(m_dev.id, 0x20000, Json::object({{"status", 1}, {"body_size", 100}}));
    uint8_t small[99];
    __COMM_COND b = Comm(m_dev.port, 0x20000);
    // 99 bytes for a body of 100: the smallest shortfall must already give error 43.
    b.struRecvCond.pBuf = small;
    b.struRecvCond.dwBufSize = sizeof small;
    EXPECT_EQ(ShellExecuteCommand(&b), -1);
    EXPECT_EQ(LastError(), 43u);

    // A total length of exactly 16: no body. Below 16: malformed.
    s_sim->set_reply(m_dev.id, 0x20000, Json::object({{"status", 1}}));
    __COMM_COND e = Comm(m_dev.port, 0x20000);
    EXPECT_EQ(ShellExecuteCommand(&e), 0);
    EXPECT_EQ(e.struRecvCond.dwRecvLen, 0u);
    // No body means that no buffer is handed out, so there is nothing to free.
    EXPECT_EQ(e.struRecvCond.pBuf, nullptr);
    s_sim->set_reply(m_dev.id, 0x20000, Json::object({{"status", 1}, {"length", 8}}));
    __COMM_COND m = Comm(m_dev.port, 0x20000);
    // A total of 8 is less than the 16-byte reply head itself, which gives error 11.
    EXPECT_EQ(ShellExecuteCommand(&m), -1);
    EXPECT_EQ(LastError(), 11u);
}

struct FaultCase {
    // Each case pairs a simulator fault with the last error that the command must leave.
    const char* fault;
    uint32_t error;
};

TEST_F(LinkTest, ShortAndMissingRepliesGiveReceiveErrors) {
    // A reply that is cut off or never comes ends in the time-out error 10, whereas a closed or
    // reset connection is told apart as 73 or 9.
    const FaultCase cases[] = {{"short", 10}, {"silence", 10}, {"close", 73}, {"reset", 9}};
    for (const FaultCase& fc : cases) {
        s_sim->set_reply(m_dev.id, 0x20000, Json::object({{"fault", fc.fault}, {"cut", 8}}));
        __COMM_COND c = Comm(m_dev.port, 0x20000);
        c.struRecvCond.dwTimeOut = 400;  // real scale
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(ShellExecuteCommand(&c), -1) << fc.fault;
        const auto spent = std::chrono::steady_clock::now() - t0;
        EXPECT_EQ(LastError(), fc.error) << fc.fault;
        // Only the time-out cases must use up the 400 ms; 10 ms are left for timer rounding. A
        // close or reset may be reported earlier.
        if (fc.error == 10) {
            EXPECT_GE(spent, std::chrono::milliseconds(390)) << fc.fault;
        }
        EXPECT_LT(spent, std::chrono::seconds(3)) << fc.fault;
    }
    // A reply head followed by part of its body.
    s_sim->set_reply(
        m_dev.id, 0x20000,
        Json::object({{"status", 1}, {"body_size", 64}, {"fault", "short"}, {"cut", 40}}));
    __COMM_COND c = Comm(m_dev.port, 0x20000);
    c.struRecvCond.dwTimeOut = 300;
    EXPECT_EQ(ShellExecuteCommand(&c), -1);
    EXPECT_EQ(LastError(), 10u);
    EXPECT_EQ(c.struRecvCond.pBuf, nullptr);  // the reader's buffer went back

    s_sim->set_fault(m_dev.id, Json::object({{"fault", "refuse"}}));
    // The device refuses the connection now, so the error is 7, the same as for a port without a
    // listener, and not one of the receive errors.
    __COMM_COND r = Comm(m_dev.port, 0x20000);
    EXPECT_EQ(ShellExecuteCommand(&r), -1);
    EXPECT_EQ(LastError(), 7u);
    s_sim->clear_fault(m_dev.id);
}

TEST_F(LinkTest, TestTimeScaleShortensTheDefaultReplyWait) {
    GetGlobalCtrl()->SetTestTimeScale(50);  // 5000 ms default wait becomes 100 ms
    s_sim->set_reply(m_dev.id, 0x20000, Json::object({{"fault", "silence"}}));
    __COMM_COND c = Comm(m_dev.port, 0x20000);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ShellExecuteCommand(&c), -1);
    const auto spent = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(LastError(), 10u);
    // 100 ms less a small margin. Together with the upper bound of 2 s, this rules out both an
    // early return and the unscaled 5 s wait.
    EXPECT_GE(spent, std::chrono::milliseconds(95));
    EXPECT_LT(spent, std::chrono::milliseconds(2000));

    // A command with a reply factor of 6 waits six times as long (600 ms
    // here) when its caller gives no time-out; the record keeps its 0.
    s_sim->set_reply(m_dev.id, 0x110040, Json::object({{"fault", "silence"}}));
    // 6 * 5000 ms / 50 = 600 ms. The lower bound of 590 ms also rules out the plain 100 ms wait.
    __COMM_COND f = Comm(m_dev.port, 0x110040);
    const auto t1 = std::chrono::steady_clock::now();
    EXPECT_EQ(ShellExecuteCommand(&f), -1);
    const auto waited = std::chrono::steady_clock::now() - t1;
    EXPECT_EQ(LastError(), 10u);
    EXPECT_GE(waited, std::chrono::milliseconds(590));
    EXPECT_LT(waited, std::chrono::milliseconds(3000));
    EXPECT_EQ(f.struRecvCond.dwTimeOut, 0u);
}

TEST_F(LinkTest, LinkObjectOpensOnceAndFactoryChecksItsInput) {
    // Uses a link object directly, without the ID table: create, open, close, destroy.
    const __HEADER_COND head{LINK_MODE_TCP, 0x20C04};
    ICommandInterface* link = CreateCommandInstance(&head);
    ASSERT_NE(link, nullptr);
    __CONNECT_COND c = Cond(m_dev.port, 0x20C04);
    ASSERT_EQ(link->OpenConnection(&c), 0);
    // A second open on an open link fails with 12 and leaves the first connection usable, as the
    // successful close below shows.
    EXPECT_EQ(link->OpenConnection(&c), -1);
    EXPECT_EQ(LastError(), 12u);
    EXPECT_EQ(link->CloseConnection(), 0);
    EXPECT_EQ(DestroyCommandInstance(link), 0);
    // An RTSP mode without the RTSP kind gives a private link, which refuses the mode.
    const __HEADER_COND rtsp{5, 0x30000};
    ICommandInterface* r = CreateCommandInstance(&rtsp);
    ASSERT_NE(r, nullptr);
    __CONNECT_COND rc = Cond(m_dev.port, 0x30000);
    rc.dwLinkMode = 5;
    EXPECT_EQ(r->OpenConnection(&rc), -1);
    EXPECT_EQ(LastError(), 17u);
    EXPECT_EQ(DestroyCommandInstance(r), 0);
    // A null header gives no object, and destroying null is an error, not a silent success.
    EXPECT_EQ(CreateCommandInstance(nullptr), nullptr);
    EXPECT_EQ(DestroyCommandInstance(nullptr), -1);
    // A failed open leaves no long link behind.
    __CONNECT_COND refused = Cond(1, 0x111020);  // nothing listens on port 1
    // A marker value: the failed open must leave the caller's ID alone.
    int id = 77;
    // The null context is fine only because the open has to fail: Sink::Callback would dereference
    // it on a delivery.
    EXPECT_EQ(OpenCommandConnection(&refused, &Sink::Callback, nullptr, &id), -1);
    EXPECT_EQ(LastError(), 7u);
    EXPECT_EQ(id, 77);
    EXPECT_EQ(GetLongLinkCount(), 0);
    EXPECT_EQ(OpenCommandConnection(nullptr, nullptr, nullptr, &id), -1);
    EXPECT_EQ(LastError(), 17u);
}

TEST_F(LinkTest, BindingUsesTheDefaultLocalAddress) {
    GlobalCtrlInstance* g = GetGlobalCtrl();
    // Switches binding on for the whole process, so it has to be switched off again below.
    if (g->SetDefaultIPv4Index(0, 1) != 0) {
        GTEST_SKIP() << "no local IPv4 address besides loopback";
    }
    char text[16];
    g->GetLocalIPv4String(text);
    __COMM_COND c = Comm(m_dev.port, 0x20C04);
    // Keeps the result and resets the binding before asserting, so a failure cannot leave later
    // tests bound to this address.
    const int r = ShellExecuteCommand(&c);
    g->SetDefaultIPv4Index(0, 0);
    ASSERT_EQ(r, 0) << LastError();
    FreeRecvBuffer(c.struRecvCond.pBuf);
    auto log = s_sim->wait_log(m_dev.id, 0x20C04u, 1);
    ASSERT_EQ(log.size(), 1u);
    const std::string peer = log[0].json["peer"].as_string();
    // The peer is logged as address and port. Cutting at the last colon leaves the address, which
    // must be the SDK's default one and not loopback.
    EXPECT_EQ(peer.substr(0, peer.rfind(':')), std::string(text));
}

TEST_F(LinkTest, DatagramAndMulticastLinks) {
    // A datagram link goes through the same ID table as a TCP one. It needs no answer: the test
    // sends one byte and closes.
    __CONNECT_COND u = Cond(m_dev.port, 0x30001);
    u.dwLinkMode = LINK_MODE_UDP;
    int id = -1;
    ASSERT_EQ(OpenCommandConnection(&u, nullptr, nullptr, &id), 0) << LastError();
    const char probe = 0x55;
    __DATA_BUF b{&probe, 1};
    EXPECT_EQ(SendContentWithoutRecv(id, &b, 100), 0);
    EXPECT_EQ(CloseCommandConnection(id), 0);

    // Uses another port than the device's own. The local address makes the join happen on
    // loopback.
    __CONNECT_COND m = Cond(static_cast<uint16_t>(m_dev.port + 600), 0x30002);
    m.dwLinkMode = LINK_MODE_MCAST;
    QPR_MakeAddrByString(QPR_AF_INET, "127.0.0.1", 0, &m.struLocalAddr);
    QPR_MakeAddrByString(QPR_AF_INET, "239.255.42.99", 0, &m.struMultiCastAddr);
    // Some hosts refuse a multicast join on loopback. That must show as error 70, and the rest is
    // skipped.
    if (OpenCommandConnection(&m, nullptr, nullptr, &id) != 0) {
        EXPECT_EQ(LastError(), 70u);  // this host cannot join on loopback
        GTEST_SKIP() << "multicast join on 127.0.0.1 refused here";
    }
    EXPECT_EQ(CloseCommandConnection(id), 0);
}

TEST_F(LinkTest, ShortCommandRecordIsChecked) {
    __COMM_COND c = Comm(m_dev.port, 0x20C04);
    // One byte short of the full record is enough to be refused with 17.
    c.dwSize = sizeof c - 1;
    EXPECT_EQ(ShellExecuteCommand(&c), -1);
    EXPECT_EQ(LastError(), 17u);
    EXPECT_EQ(ShellExecuteCommand(nullptr), -1);
    EXPECT_EQ(LastError(), 17u);
    EXPECT_EQ(s_sim->links(m_dev.id)["links"].size(), 0u);
    // Gives a request sent by mistake time to reach the log before the test claims that none was
    // sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(s_sim->log(m_dev.id).empty());
    __COMM_COND bad = Comm(m_dev.port, 0x20C04);
    bad.struConnCond.dwLinkMode = 9;
    EXPECT_EQ(ShellExecuteCommand(&bad), -1);
    EXPECT_EQ(LastError(), 17u);
}

// ------------------------------------------------------------------ long links

TEST_F(LinkTest, LongLinkDeliversNothingUntilUnfrozenThenEverythingInOrder) {
    // Declared before the guard, so the link is closed before the sink is destroyed.
    Sink sink;
    const int id = OpenLong(&sink);
    LinkGuard guard(id);
    ASSERT_GE(id, 0) << LastError();
    // The receive thread finishes its current wait before a freeze returns, so a 200 ms time-out
    // keeps the later freeze short; the default would be 5 s.
    ASSERT_EQ(CommandAdjustRecvTimeOut(id, 200), 0);  // freezing waits for the current cycle
    s_sim->wait_link(m_dev.id, 0x111020u);
    std::vector<Bytes> frames;
    for (int i = 0; i < 20; ++i) {
        // Payloads grow from 10 to 1853 bytes and each is filled with its index, so a lost, split
        // or swapped frame is noticed.
        Bytes payload(static_cast<size_t>(10 + i * 97), static_cast<uint8_t>(i));
        frames.push_back(Frame(payload));
        s_sim->push(m_dev.id, payload, true);
    }
    frames.push_back(Frame(Bytes(3000, 0xC3)));  // larger than the link's own buffer
    s_sim->push(m_dev.id, Bytes(3000, 0xC3), true);
    // Long enough for the frames to arrive, yet well below the 5 s park limit after which even a
    // frozen link runs a cycle.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(sink.Count(), 0u);
    ASSERT_EQ(CommandCallBackContrl(id, 1), 0);
    ASSERT_TRUE(sink.WaitFor([&] { return sink.got.size() >= frames.size(); }));
    {
        // The receive thread is still running and may append, so got is read under the lock.
        std::lock_guard<std::mutex> lock(sink.m);
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(sink.got[i].first, 0u);
            EXPECT_EQ(sink.got[i].second, frames[i]) << "frame " << i;
        }
    }
    // Frozen again: new data waits for the next unfreeze.
    ASSERT_EQ(CommandCallBackContrl(id, 0), 0);
    // Taken after the freeze has returned, when the current cycle is over, so the count can serve
    // as a fixed baseline.
    const size_t before = sink.Count();
    s_sim->push(m_dev.id, Bytes{1, 2, 3}, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(sink.Count(), before);
    ASSERT_EQ(CommandCallBackContrl(id, 1), 0);
    // The frame pushed during the freeze was held back, not lost: the unfreeze delivers exactly
    // one more.
    ASSERT_TRUE(sink.WaitFor([&] { return sink.got.size() == before + 1; }));
    EXPECT_EQ(guard.Close(), 0);
}

TEST_F(LinkTest, RawLinkPassesChunksAsTheyCome) {
    Sink sink;
    // On this command the link delivers received bytes without looking for frames, so the data is
    // pushed without a length word.
    const int id = OpenLong(&sink, 0x40538);
    LinkGuard guard(id);
    ASSERT_GE(id, 0) << LastError();
    Bytes all;
    for (int i = 0; i < 5; ++i) {
        // Chunks of 1000, 21000, 41000, 61000 and 81000 bytes, 205000 in all; the last is larger
        // than one delivery may be.
        Bytes chunk(static_cast<size_t>(1000 + i * 20000));
        for (size_t k = 0; k < chunk.size(); ++k) {
            chunk[k] = static_cast<uint8_t>(k * 13 + static_cast<size_t>(i));
        }
        all.insert(all.end(), chunk.begin(), chunk.end());
        s_sim->push(m_dev.id, chunk, false);
    }
    ASSERT_EQ(CommandCallBackContrl(id, 1), 0);
    // Waits for the total number of bytes, since how many deliveries they come in depends on how
    // TCP splits them.
    ASSERT_TRUE(sink.WaitFor([&] {
        size_t n = 0;
        for (auto& g : sink.got) {
            n += g.second.size();
        }
        return n >= all.size();
    }));
    EXPECT_EQ(sink.DataConcat(), all);
    {
        std::lock_guard<std::mutex> lock(sink.m);
        for (auto& g : sink.got) {
            // One delivery carries at most 64 KiB.
            EXPECT_LE(g.second.size(), 65536u);
        }
    }
    // The device closes: status 73 with no data.
    sink.stopAfterError.store(1);
    s_sim->close_link(m_dev.id);
    ASSERT_TRUE(sink.WaitFor([&] { return !sink.got.empty() && sink.got.back().first == 73; }));
    EXPECT_TRUE(sink.got.back().second.empty());
    // Leaves time for a second status 73, which would show that the thread went on despite the 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(sink.CountStatus(73), 1u);  // the callback's 1 ended the thread
    EXPECT_EQ(guard.Close(), 0);
}

TEST_F(LinkTest, FrameLengthFourGivesStatusNineAndTheThreadGoesOnOnlyOnZero) {
    // Runs once with a callback that returns 0 on the error and once with one that returns 1.
    for (int stop : {0, 1}) {
        Sink sink;
        sink.stopAfterError.store(stop);
        const int id = OpenLong(&sink);
        LinkGuard guard(id);
        ASSERT_GE(id, 0) << LastError();
        // A length of 4 covers just the length word, so the frame has no payload. A valid frame
        // follows to show whether the thread is still reading.
        s_sim->push(m_dev.id, Bytes{0, 0, 0, 4}, false);
        s_sim->push(m_dev.id, Frame(Bytes{0xAA, 0xBB}), false);
        ASSERT_EQ(CommandCallBackContrl(id, 1), 0);
        ASSERT_TRUE(sink.WaitFor([&] { return !sink.got.empty(); }));
        // Time for the second frame to come or not. It is well below the link's 5 s wait, so no
        // time-out status mixes into the counts.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::vector<std::pair<uint32_t, Bytes>> got;
        {
            std::lock_guard<std::mutex> lock(sink.m);
            got = sink.got;
        }
        EXPECT_EQ(got[0].first, 9u);
        EXPECT_TRUE(got[0].second.empty());
        // With 0 the thread goes on with the next frame; with 1 it has ended and the valid frame
        // is never delivered.
        if (stop == 0) {
            ASSERT_EQ(got.size(), 2u);
            EXPECT_EQ(got[1].second, Frame(Bytes{0xAA, 0xBB}));
        } else {
            EXPECT_EQ(got.size(), 1u);
        }
        EXPECT_EQ(guard.Close(), 0);
    }
}

TEST_F(LinkTest, FramingBoundsOnLongLinks) {
    struct Case {
        Bytes lengthWord;
        uint32_t status;
    };
    // Lengths below the 4 bytes of the length word and lengths above 3 MiB must both give status 9
    // without data.
    const Case cases[] = {
        {{0, 0, 0, 0}, 9},
        {{0, 0, 0, 3}, 9},
        {{0, 0x30, 0, 1}, 9},  // 3 MiB + 1
        {{0xFF, 0xFF, 0xFF, 0xFF}, 9},
    };
    for (const Case& c : cases) {
        Sink sink;
        // Ends the thread on the first error, so nothing after the bad length word is read.
        sink.stopAfterError.store(1);
        const int id = OpenLong(&sink, 0x30102);  // 64 KiB frames
        LinkGuard guard(id);
        ASSERT_GE(id, 0) << LastError();
        s_sim->push(m_dev.id, c.lengthWord, false);
        ASSERT_EQ(CommandCallBackContrl(id, 1), 0);
        ASSERT_TRUE(sink.WaitFor([&] { return !sink.got.empty(); }));
        EXPECT_EQ(sink.got[0].first, c.status);
        EXPECT_TRUE(sink.got[0].second.empty());
        EXPECT_EQ(guard.Close(), 0);
    }
    // A frame of exactly 3 MiB is delivered whole. Sent by a plain loopback
    // peer: pushing megabytes through the simulator's control channel is slow.
    Bytes payload(0x300000 - 4);
    // Each run of 256 bytes has the value of its index, so a missing or repeated block inside the
    // large frame would show. With the length word the frame is exactly 0x300000 bytes.
    for (size_t k = 0; k < payload.size(); ++k) {
        payload[k] = static_cast<uint8_t>(k >> 8);
    }
    // The reply head and the frame leave in one piece. Reading the start reply must therefore stop
    // after 16 bytes and leave the frame to the receive thread.
    Bytes wire = {0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};  // reply head, status 1
    const Bytes frame = Frame(payload);
    wire.insert(wire.end(), frame.begin(), frame.end());
    RawPeer peer(wire);
    Sink sink;
    const int id = OpenFramedLink(peer.Port(), &sink, 0x30102);
    LinkGuard guard(id);
    ASSERT_GE(id, 0) << LastError();
    ASSERT_EQ(CommandCallBackContrl(id, 1), 0);
    ASSERT_TRUE(sink.WaitFor([&] { return !sink.got.empty(); }, 10000));
    EXPECT_EQ(sink.got[0].first, 0u);
    EXPECT_EQ(sink.got[0].second.size(), 0x300000u);
    // EXPECT_TRUE on the comparison keeps a failure from printing two vectors of 3 MiB.
    EXPECT_TRUE(sink.got[0].second == frame);
    EXPECT_EQ(guard.Close(), 0);
}

TEST_F(LinkTest, SilentLongLinkTicksWithStatusTen) {
    GetGlobalCtrl()->SetTestTimeScale(100);  // the link's 5000 ms wait becomes 50 ms
    Sink sink;
    const int id = OpenLong(&sink);
    LinkGuard guard(id);
    ASSERT_GE(id, 0);
    ASSERT_EQ(CommandCallBackContrl(id, 1), 0);
    // Each silent wait of 50 ms gives one delivery, so three take about 150 ms; the limit of 2 s
    // fails an unscaled 5 s wait.
    ASSERT_TRUE(sink.WaitFor([&] { return sink.got.size() >= 3; }, 2000));
    EXPECT_EQ(sink.CountStatus(10), sink.Count());
    // Delivery off: the thread keeps running but calls nothing.
    ASSERT_EQ(CommandEnableCallBack(id, 0), 0);
    // Lets a callback that had already begun finish before the count is taken as the baseline.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const size_t n = sink.Count();
    // Four waits of 50 ms, in which an enabled link would have ticked several times.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(sink.Count(), n);
    ASSERT_EQ(CommandEnableCallBack(id, 1), 0);
    // New ticks after switching delivery on again show that the thread had kept running.
    ASSERT_TRUE(sink.WaitFor([&] { return sink.got.size() > n; }, 2000));
    EXPECT_EQ(guard.Close(), 0);
}

TEST_F(LinkTest, FrozenLinkStillRunsOneCycleAfterTheParkLimit) {
    // Scaled (park limit 500 ms), then at the real scale (5 s).
    for (uint32_t scale : {10u, 1u}) {
        GetGlobalCtrl()->SetTestTimeScale(scale);
        // 5000 / 10 = 500 ms in the first round and 5000 ms in the second.
        const auto limit = std::chrono::milliseconds(5000 / scale);
        Sink sink;
        // Taken before the open. The thread cannot park earlier than that, so the time measured
        // below can only be longer than the real parking time.
        const auto t0 = std::chrono::steady_clock::now();
        const int id = OpenLong(&sink);
        LinkGuard guard(id);
        ASSERT_GE(id, 0);
        s_sim->push(m_dev.id, Bytes{9, 9, 9}, true);
        // Halfway to the limit, the frame has been pushed but must still be held back.
        std::this_thread::sleep_for(limit / 2);
        EXPECT_EQ(sink.Count(), 0u) << "scale " << scale;
        // The link is never unfrozen here: the frame must come through the park limit alone.
        ASSERT_TRUE(sink.WaitFor([&] { return !sink.got.empty(); },
                                 static_cast<int>(limit.count()) + 2000));
        EXPECT_GE(std::chrono::steady_clock::now() - t0, limit - std::chrono::milliseconds(50));
        EXPECT_EQ(sink.got[0].second, Frame(Bytes{9, 9, 9}));
        EXPECT_EQ(guard.Close(), 0);
    }
}

TEST_F(LinkTest, FrozenThreadNeverTakesTheReplyOfASynchronousRead) {
    // Park limit 50 ms; an escaped cycle waits 600 ms for data. The owner
    // reads its reply on a raw stream link whose thread is still frozen.
    struct Case {
        // Names the case in the failure output through SCOPED_TRACE.
        const char* name;
        std::chrono::milliseconds before;  // from the open to the request
        std::chrono::milliseconds gap;     // from the request to the reply
    };
    const Case cases[] = {
        {"reply slower than the park limit", std::chrono::milliseconds(0),
         std::chrono::milliseconds(300)},
        {"request while the thread is out of the gate", std::chrono::milliseconds(150),
         std::chrono::milliseconds(0)},
    };
    // At scale 100 the park limit of 5000 ms becomes 50 ms, and the time-out of 60000 ms set below
    // becomes 600 ms.
    GetGlobalCtrl()->SetTestTimeScale(100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Total length 20: the 16-byte head with status 1, then the body 1, 2, 3, 4.
        const Bytes head = {0, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 2, 3, 4};
        // The empty first piece makes the peer wait for the gap between the request and its reply.
        RawPeer peer(std::vector<Bytes>{Bytes{}, head}, c.gap);
        Sink sink;
        // On a raw link the receive thread would take whatever bytes come, so a stolen reply would
        // show as a delivery with status 0.
        __CONNECT_COND cond = Cond(peer.Port(), 0x30000);  // raw chunks
        int id = -1;
        ASSERT_EQ(OpenCommandConnection(&cond, &Sink::Callback, &sink, &id), 0) << LastError();
        LinkGuard guard(id);
        ASSERT_EQ(CommandAdjustRecvTimeOut(id, 60000), 0);
        // In the second case 150 ms is past the 50 ms park limit but inside the 600 ms wait, so
        // the thread is already waiting for data when the request goes out.
        std::this_thread::sleep_for(c.before);
        uint8_t body[16] = {};
        __RECV_COND rc{};
        rc.dwTimeOut = 5000 * GetGlobalCtrl()->GetTestTimeScale();
        rc.pBuf = body;
        rc.dwBufSize = sizeof body;
        ASSERT_EQ(SendCommandWithRecv(id, 0x30000, nullptr, &rc), 0) << LastError();
        EXPECT_EQ(rc.dwRecvLen, 4u);
        EXPECT_EQ(Bytes(body, body + 4), (Bytes{1, 2, 3, 4}));
        // Time-out statuses are allowed, but no byte of the reply may reach the callback.
        EXPECT_EQ(sink.CountStatus(0), 0u);
        EXPECT_EQ(guard.Close(), 0);
    }
}

TEST_F(LinkTest, SilentLongLinkTicksAtTheRealScale) {
    Sink sink;
    const int id = OpenLong(&sink);
    LinkGuard guard(id);
    ASSERT_GE(id, 0);
    // Replaces the 5 s wait by 300 ms, so the test can run unscaled and still be short.
    ASSERT_EQ(CommandAdjustRecvTimeOut(id, 300), 0);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(CommandCallBackContrl(id, 1), 0);
    ASSERT_TRUE(sink.WaitFor([&] { return sink.got.size() >= 2; }, 3000));
    const auto spent = std::chrono::steady_clock::now() - t0;
    // Two ticks of 300 ms less 10 ms for timer rounding. A tick that came without waiting would
    // make this shorter.
    EXPECT_GE(spent, std::chrono::milliseconds(590));
    EXPECT_EQ(sink.CountStatus(10), sink.Count());
    EXPECT_EQ(guard.Close(), 0);
}

TEST_F(LinkTest, ClosingWhileDataFlowsStopsDeliveryAtOnce) {
    // Repeated because the moment at which the close meets the receive thread differs from run to
    // run.
    for (int round = 0; round < 5; ++round) {
        Sink sink;
        const int id = OpenLong(&sink, 0x40538);
        LinkGuard guard(id);
        ASSERT_GE(id, 0);
        ASSERT_EQ(CommandCallBackContrl(id, 1), 0);
        std::atomic<bool> pushing{true};
        // Keeps data coming until after the close. A push that finds no link throws, and the
        // exception has to be caught inside the thread, or it would end the process.
        std::thread pusher([&] {
            try {
                while (pushing.load()) {
                    s_sim->push(m_dev.id, Bytes(4000, static_cast<uint8_t>(round)), false);
                }
            } catch (const devsim::Error&) {
                // the link went away under the push
            }
        });
        ASSERT_TRUE(sink.WaitFor([&] { return sink.got.size() >= 3; }));
        // From here on the test closes the link itself; an armed guard would close the same ID
        // again.
        guard.Release();
        // Closes on a thread that neither opened the link nor receives on it, while deliveries are
        // under way.
        std::thread closer([&] { EXPECT_EQ(CloseCommandConnection(id), 0); });
        closer.join();
        // Once the close has returned, the callback is finished and the count is final, although
        // the pusher is still trying.
        const size_t n = sink.Count();
        EXPECT_FALSE(sink.inCallback.load());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(sink.Count(), n);
        pushing.store(false);
        pusher.join();
        // The ID is no longer in use, so closing it again fails.
        EXPECT_EQ(CloseCommandConnection(id), -1);
    }
}

namespace {
// Runs f on a thread of its own and gives its result, or aborts the whole
// run when it has not returned within the limit (a dead-locked call would
// otherwise hang the suite).
int WithinOrAbort(const std::function<int()>& f, std::chrono::milliseconds limit,
                  const char* what) {
    // Shared by both sides, so the promise lives until the detached thread is done with it,
    // whichever side finishes last.
    auto done = std::make_shared<std::promise<int>>();
    std::future<int> result = done->get_future();
    // Detached because a dead-locked call could never be joined. f may refer to the caller's
    // locals, which stay alive as this function either waits for the result or aborts.
    std::thread([f, done] { done->set_value(f()); }).detach();
    if (result.wait_for(limit) != std::future_status::ready) {
        fprintf(stderr, "%s did not return within %lld ms: dead-locked\n", what,
                static_cast<long long>(limit.count()));
        // Returning instead would leave the stuck thread with references to locals that no longer
        // exist.
        std::abort();
    }
    return result.get();
}

// A receive callback that, on its first call, tries to close its own link,
// then waits and stops it.
struct SelfStopper {
    // Must be set before the link is unfrozen, since the callback uses it to name its own link.
    std::atomic<int> id{-1};
    std::atomic<int> calls{0};
    std::atomic<bool> entered{false};
    // 99 means that the call has not returned yet; the real results are 0 or -1.
    std::atomic<int> closeResult{99};
    std::atomic<uint32_t> closeError{0};
    std::atomic<int> stopResult{99};

    static int Callback(void* ctx, const void*, uint32_t, uint32_t) {
        auto* s = static_cast<SelfStopper*>(ctx);
        // Only the first delivery closes and stops; any further one would merely be counted.
        if (s->calls.fetch_add(1) == 0) {
            s->closeResult.store(CloseCommandConnection(s->id.load()));
            // Read on the callback's own thread, straight after the close that set it.
            s->closeError.store(LastError());
            // Set after the close result and error are stored, so the test can read both once it
            // sees this flag.
            s->entered.store(true);
            // Keeps the callback busy for 200 ms, so that the owner's stop or close starts while
            // it is still inside.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            s->stopResult.store(StopLinkInConnection(s->id.load()));
        }
        return 0;
    }
};
}  // namespace

TEST_F(LinkTest, OwnCallbackStopsItsLinkWhileTheOwnerStopsOrClosesIt) {
    GetGlobalCtrl()->SetTestTimeScale(100);  // a silent link ticks every 50 ms
    // The owner meets the callback once with a plain stop and once with a close.
    for (const bool ownerCloses : {false, true}) {
        SCOPED_TRACE(ownerCloses ? "owner closes" : "owner stops");
        SelfStopper stopper;
        const int id = OpenFramedLinkWith(m_dev.port, &SelfStopper::Callback, &stopper);
        ASSERT_GE(id, 0) << LastError();
        stopper.id.store(id);
        ASSERT_EQ(CommandCallBackContrl(id, 1), 0);
        // Waits up to 3 s for the callback to be in its pause; the owner's call is only a test of
        // the overlap if it comes then.
        for (int i = 0; i < 300 && !stopper.entered.load(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(stopper.entered.load());
        // A callback cannot destroy the link it runs in.
        EXPECT_EQ(stopper.closeResult.load(), -1);
        EXPECT_EQ(stopper.closeError.load(), 12u);
        const auto t0 = std::chrono::steady_clock::now();
        // Each side could wait for the other here: the owner for the callback, and the callback's
        // stop for the owner. The helper turns such a dead-lock into an abort with a message.
        const int r = WithinOrAbort(
            [&] { return ownerCloses ? CloseCommandConnection(id) : StopLinkInConnection(id); },
            std::chrono::seconds(3),
            ownerCloses ? "CloseCommandConnection" : "StopLinkInConnection");
        EXPECT_EQ(r, 0);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
        EXPECT_NE(stopper.stopResult.load(), 99);  // the callback has returned
        // A stop leaves the link in the table, so both stops must succeed and the owner still has
        // to close it. When the owner closes, the callback's stop may find the link in either
        // state, so its result is not checked.
        if (!ownerCloses) {
            EXPECT_EQ(stopper.stopResult.load(), 0);
            EXPECT_EQ(CloseCommandConnection(id), 0);
        }
        // No delivery follows the stop, even though the callback returned 0.
        EXPECT_EQ(stopper.calls.load(), 1);
    }
}

TEST_F(LinkTest, StopWakesBlockedUsersAndClosesTheSocketAfterThem) {
    // A peer that takes the request and never answers; one thread waits for
    // the reply, another sends a large block the peer never reads.
    const Bytes head = {0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    // The peer takes the request, sends an empty piece and would answer after 30 s. It reads
    // nothing in that time, so both users below stay blocked.
    RawPeer peer(std::vector<Bytes>{Bytes{}, head}, std::chrono::milliseconds(30000));
    __CONNECT_COND cond = Cond(peer.Port(), 0x111020);
    int id = -1;
    ASSERT_EQ(OpenCommandConnection(&cond, nullptr, nullptr, &id), 0) << LastError();
    const int32_t sock = GetLinkSocket(id);
    ASSERT_GE(sock, 0);
    std::atomic<int> readResult{99};
    std::atomic<int> sendResult{99};
    std::thread reader([&] {
        __RECV_COND rc{};
        // Far longer than the test runs, so it must be the stop that ends the wait, not the
        // time-out.
        rc.dwTimeOut = 30000;
        readResult.store(SendCommandWithRecv(id, 0x111020, nullptr, &rc));
    });
    // Lets the request go out first. The peer reads 32 bytes as its header, and they must not come
    // from the large block.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::thread sender([&] {
        // 8 MiB, meant to be more than the socket buffers of both ends take, so that the send
        // blocks.
        Bytes big(8 << 20, 0x5A);
        __DATA_BUF b{big.data(), static_cast<uint32_t>(big.size())};
        sendResult.store(SendContentWithoutRecv(id, &b, 30000));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Still 99: neither call has returned, so the stop below really meets two blocked users.
    EXPECT_EQ(readResult.load(), 99);
    EXPECT_EQ(sendResult.load(), 99);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(WithinOrAbort([&] { return StopLinkInConnection(id); }, std::chrono::seconds(5),
                            "StopLinkInConnection"),
              0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    reader.join();
    sender.join();
    EXPECT_EQ(readResult.load(), -1);
    EXPECT_EQ(sendResult.load(), -1);
    // After the stop the link has no socket, but its ID stays valid until the close below.
    EXPECT_EQ(GetLinkSocket(id), -1);
    EXPECT_EQ(CloseCommandConnection(id), 0);
}

namespace {
// Freezes its own link from inside the callback on the first frame.
struct SelfFreezer {
    // Receives the deliveries that the callback passes on, including the one in which it froze the
    // link.
    Sink sink;
    std::atomic<int> id{-1};
    std::atomic<bool> froze{false};
    // -1 until the freeze has returned; afterwards its duration.
    std::atomic<long long> freezeMs{-1};

    static int Callback(void* ctx, const void* data, uint32_t len, uint32_t status) {
        auto* f = static_cast<SelfFreezer*>(ctx);
        // exchange lets only the first frame freeze the link, so the frame delivered after the
        // next unfreeze passes straight through.
        if (status == 0 && !f->froze.exchange(true)) {
            const auto t0 = std::chrono::steady_clock::now();
            // A freeze from another thread waits for the current cycle to end. Here the caller is
            // that cycle, so waiting would never finish.
            CommandCallBackContrl(f->id.load(), 0);
            f->freezeMs.store(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - t0)
                                  .count());
        }
        // Records the frame after the freeze, so a waiter that sees it in the sink also finds
        // freezeMs set.
        return Sink::Callback(&f->sink, data, len, status);
    }
};
}  // namespace

TEST_F(LinkTest, FreezingFromTheLinksOwnCallbackReturnsAtOnce) {
    SelfFreezer freezer;
    const int id = OpenFramedLinkWith(m_dev.port, &SelfFreezer::Callback, &freezer);
    LinkGuard guard(id);
    ASSERT_GE(id, 0) << LastError();
    // Stored before the unfreeze below, so the callback can name its link.
    freezer.id.store(id);
    s_sim->wait_link(m_dev.id, 0x111020u);
    // Two frames are queued before the unfreeze: the first triggers the freeze, and the second
    // shows whether it took hold.
    s_sim->push(m_dev.id, Bytes{1}, true);
    s_sim->push(m_dev.id, Bytes{2}, true);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(CommandCallBackContrl(id, 1), 0);
    // The unfreeze returns once the thread has left the gate, although the
    // thread may have parked again by the time this thread looks.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    ASSERT_TRUE(freezer.sink.WaitFor([&] { return !freezer.sink.got.empty(); }, 3000));
    for (int i = 0; i < 300 && freezer.freezeMs.load() < 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(freezer.freezeMs.load(), 0) << "the freeze never returned";
    EXPECT_LT(freezer.freezeMs.load(), 100);
    // Parked after that callback: the second frame waits for the owner.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The second frame has long arrived, but the thread parked after the first. 300 ms is well
    // below the park limit of 5 s.
    EXPECT_EQ(freezer.sink.Count(), 1u);
    ASSERT_EQ(CommandCallBackContrl(id, 1), 0);
    ASSERT_TRUE(freezer.sink.WaitFor([&] { return freezer.sink.got.size() == 2; }, 3000));
    EXPECT_EQ(freezer.sink.got[1].second, Frame(Bytes{2}));
    EXPECT_EQ(guard.Close(), 0);
}

TEST_F(LinkTest, FrameArrivingInPiecesSlowerThanTheReceiveTimeOutStaysWhole) {
    Bytes payload(1500);  // larger than the link's own buffer
    for (size_t k = 0; k < payload.size(); ++k) {
        // A varying pattern, so a body put together in the wrong order would not match.
        payload[k] = static_cast<uint8_t>(k * 7 + 1);
    }
    const Bytes first = Frame(payload);
    const Bytes second = Frame(Bytes{0xE1, 0xE2, 0xE3});
    // Copies the bytes from index from up to, but not including, to.
    auto part = [](const Bytes& b, size_t from, size_t to) {
        return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
                     b.begin() + static_cast<std::ptrdiff_t>(to));
    };
    // Bytes 7 to 1503 of the 1504-byte first frame, and then the first byte of the second. The
    // link has to keep that extra byte for the next frame.
    Bytes third = part(first, 7, first.size());
    third.push_back(second[0]);
    const std::vector<Bytes> pieces = {
        {0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0},  // reply head, status 1
        part(first, 0, 2),                                  // half the length word
        part(first, 2, 7),                                  // its rest and 3 body bytes
        third,                                              // the body's rest, 1 byte beyond
        part(second, 1, second.size()),
    };
    // A gap of 250 ms against the 100 ms time-out set below makes the link time out inside the
    // length word, inside the body and between frames.
    RawPeer peer(pieces, std::chrono::milliseconds(250));
    Sink sink;
    const int id = OpenFramedLink(peer.Port(), &sink);
    LinkGuard guard(id);
    ASSERT_GE(id, 0) << LastError();
    ASSERT_EQ(CommandAdjustRecvTimeOut(id, 100), 0);
    ASSERT_EQ(CommandCallBackContrl(id, 1), 0);
    ASSERT_TRUE(sink.WaitFor(
        [&] {
            // Counts whole frames only, because the time-out statuses of the pauses arrive in
            // between.
            return std::count_if(sink.got.begin(), sink.got.end(),
                                 [](auto& g) { return g.first == 0; }) >= 2;
        },
        5000));
    std::vector<Bytes> frames;
    size_t ticks = 0;
    {
        std::lock_guard<std::mutex> lock(sink.m);
        for (auto& g : sink.got) {
            if (g.first == 0) {
                frames.push_back(g.second);
            } else {
                EXPECT_EQ(g.first, 10u);  // the pauses are reported, nothing else
                ++ticks;
            }
        }
    }
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_TRUE(frames[0] == first);
    EXPECT_EQ(frames[1], second);
    // Four pauses of 250 ms could give about eight time-outs of 100 ms; three is a bound that a
    // slow host still reaches.
    EXPECT_GE(ticks, 3u);
    EXPECT_EQ(guard.Close(), 0);
}

TEST_F(LinkTest, ContentReplyOnALongLink) {
    // No callback, and the link stays frozen, so the bytes pushed below are left for the owner's
    // own reads.
    const int id = OpenLong(nullptr);
    LinkGuard guard(id);
    ASSERT_GE(id, 0) << LastError();
    s_sim->wait_link(m_dev.id, 0x111020u);
    // Big-endian length counting itself, then host order, then an empty reply.
    s_sim->push(m_dev.id, Bytes{0, 0, 0, 9, 'h', 'e', 'l', 'l', 'o'}, false);
    // In host order on a little-endian machine these bytes mean 7, again counting the length word:
    // three bytes of text follow.
    s_sim->push(m_dev.id, Bytes{7, 0, 0, 0, 'a', 'b', 'c'}, false);
    s_sim->push(m_dev.id, Bytes{0, 0, 0, 4}, false);
    // All four replies are queued before the first request. Each call below has to take exactly
    // its own bytes, or the next one would start in the wrong place.
    s_sim->push(m_dev.id, Bytes{0, 0, 0, 2}, false);
    const char ping[] = "ping";
    // Length 4 leaves out the string's closing zero byte.
    __DATA_BUF send{ping, 4};
    __RECV_COND rc{};
    ASSERT_EQ(SendContentWithRecv(id, &send, &rc), 0) << LastError();
    ASSERT_EQ(rc.dwRecvLen, 5u);
    EXPECT_EQ(std::string(static_cast<char*>(rc.pBuf), 5), "hello");
    FreeRecvBuffer(rc.pBuf);
    char small[8];
    __RECV_COND hc{};
    // Makes the read take the length word in host order, to match the second reply pushed.
    hc.bHostOrder = 1;
    hc.pBuf = small;
    hc.dwBufSize = sizeof small;
    ASSERT_EQ(SendContentWithRecv(id, &send, &hc), 0);
    EXPECT_EQ(std::string(small, hc.dwRecvLen), "abc");
    __RECV_COND ec{};
    ASSERT_EQ(SendContentWithRecv(id, &send, &ec), 0);
    EXPECT_EQ(ec.dwRecvLen, 0u);
    __RECV_COND bc{};
    // A length of 2 is less than the length word itself, which gives error 9.
    EXPECT_EQ(SendContentWithRecv(id, &send, &bc), -1);
    EXPECT_EQ(LastError(), 9u);
    // Asks for entries of any command, as bare content has none; the start request is one of them.
    auto content = s_sim->wait_log(m_dev.id, std::nullopt, 2);
    size_t pings = 0;
    for (auto& e : content) {
        pings += e.kind == "content" ? 1 : 0;
    }
    // TCP may join several pings into one receive on the device's side, so only a lower bound is
    // checked.
    EXPECT_GE(pings, 1u);  // the bare content reached the device as such
    __DATA_BUF empty{nullptr, 0};
    // Sending an empty record succeeds, while a missing record is refused with 17.
    EXPECT_EQ(SendContentWithoutRecv(id, &empty, 100), 0);
    EXPECT_EQ(SendContentWithoutRecv(id, nullptr, 100), -1);
    EXPECT_EQ(LastError(), 17u);
    EXPECT_EQ(guard.Close(), 0);
}

TEST_F(LinkTest, DdnsReplies) {
    // A second device that answers with HTTP text instead of framed commands; it is removed at the
    // end of the test.
    auto ddns = s_sim->add_device(Json::object({{"kind", "ddns"}}));
    struct Case {
        // What the simulator answers, the result the call must give and, on failure, the last
        // error.
        Json reply;
        int result;
        uint32_t error;
    };
    // The first reply carries ten characters and is accepted. The second has twelve but announces
    // ten, and the third has no Content-Length line at all; both must give error 97.
    const Case cases[] = {
        {Json::object({{"text", "0123456789"}}), 0, 0},
        {Json::object({{"text", "0123456789AB"}, {"content_length", 10}}), -1, 97},
        {Json::object({{"hex", devsim::to_hex(Bytes{'H', 'T',  'T',  'P',  '/',  '1', '.',
                                                    '1', ' ',  '2',  '0',  '0',  ' ', 'O',
                                                    'K', '\r', '\n', '\r', '\n', 'x'})}}),
         -1, 97},
    };
    // The announced length 11 is that of the text after the blank line, quotes and space included.
    const std::string request = "POST /ddns HTTP/1.1\r\nContent-Length: 11\r\n\r\nserial =\"x\"";
    for (const Case& c : cases) {
        s_sim->call("set_reply",
                    Json::object({{"id", ddns.id}, {"command", "*"}, {"reply", c.reply}}));
        __CONNECT_COND cc = Cond(ddns.port, 0x20000);
        int id = -1;
        ASSERT_EQ(OpenCommandConnection(&cc, nullptr, nullptr, &id), 0);
        char buf[512];
        __DATA_BUF send{request.data(), static_cast<uint32_t>(request.size())};
        __RECV_COND rc{};
        // dwValue is an input here: it selects how the end of the reply is found.
        rc.dwValue = CONTENT_REPLY_DDNS;
        rc.pBuf = buf;
        rc.dwBufSize = sizeof buf;
        EXPECT_EQ(SendContentWithRecv(id, &send, &rc), c.result);
        if (c.result == 0) {
            const std::string text(buf, rc.dwRecvLen);
            // The buffer holds the whole reply with its HTTP head, so the text is looked for at
            // the end and the status line at the start.
            EXPECT_EQ(text.substr(text.size() - 10), "0123456789");
            EXPECT_EQ(text.find("HTTP/1.1 200 OK"), 0u);
        } else {
            EXPECT_EQ(LastError(), c.error);
        }
        EXPECT_EQ(CloseCommandConnection(id), 0);
    }
    // A reply that does not fit the caller's buffer is refused, not written past it.
    s_sim->call("set_reply",
                Json::object({{"id", ddns.id},
                              {"command", "*"},
                              {"reply", Json::object({{"text", std::string(600, 'z')}})}}));
    __CONNECT_COND cc = Cond(ddns.port, 0x20000);
    int id = -1;
    ASSERT_EQ(OpenCommandConnection(&cc, nullptr, nullptr, &id), 0);
    // One byte more than the call is told about. It keeps its '#' unless the call writes past the
    // 300 bytes.
    std::vector<char> buf(300 + 1, '#');
    __DATA_BUF send{request.data(), static_cast<uint32_t>(request.size())};
    __RECV_COND rc{};
    rc.dwValue = CONTENT_REPLY_DDNS;
    rc.pBuf = buf.data();
    rc.dwBufSize = 300;
    // The text alone is 600 characters, twice the size given, so the reply must be refused with
    // 43.
    EXPECT_EQ(SendContentWithRecv(id, &send, &rc), -1);
    EXPECT_EQ(LastError(), 43u);
    EXPECT_EQ(buf[300], '#');
    EXPECT_EQ(CloseCommandConnection(id), 0);
    s_sim->remove_device(ddns.id);
}

TEST_F(LinkTest, AbandonDiscardsQueuedFrames) {
    // Frozen and without a callback, so the pushed frames stay in the socket for the call under
    // test.
    const int id = OpenLong(nullptr, 0x30102);
    LinkGuard guard(id);
    ASSERT_GE(id, 0);
    for (int i = 0; i < 10; ++i) {
        s_sim->push(m_dev.id, Bytes(1000, static_cast<uint8_t>(i)), true);
    }
    // The call can only discard what has arrived, so the ten frames of 1004 bytes get time to come
    // in.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(CommandAbandonDataInSocketBuffer(id), 0);
    s_sim->push(m_dev.id, Bytes{0x42}, true);
    uint8_t word[5];
    // Reads the socket directly: the next five bytes must be the new frame, length 5 and then
    // 0x42. Leftovers from a discarded frame would show here.
    EXPECT_EQ(DoRealRecvEx(GetLinkSocket(id), word, 5, 2000, nullptr, nullptr), 0u);
    EXPECT_EQ(word[3], 5);
    EXPECT_EQ(word[4], 0x42);
    // An invalid frame length makes it fail.
    s_sim->push(m_dev.id, Bytes{0, 0, 0, 2}, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Frames are skipped by their length words, so a length of 2, below the word's own size,
    // leaves no way to find the next frame.
    EXPECT_EQ(CommandAbandonDataInSocketBuffer(id), -1);
    EXPECT_EQ(guard.Close(), 0);
}

namespace {
// Returns the size as the kernel reports it, which need not be the size requested; -1 means that
// the query failed.
int SocketBuffer(int fd, int option) {
    int v = 0;
    socklen_t len = sizeof v;
    return getsockopt(fd, SOL_SOCKET, option, &v, &len) == 0 ? v : -1;
}
// What the kernel reports after a size request on a fresh TCP socket: the
// reference for what a link's socket must report after the same request.
int KernelBuffer(int option, int request) {
    // Linux reports twice the requested size and limits requests by a system setting. Asking a
    // fresh socket gives the right reference on each host without fixed numbers.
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
    ASSERT_GE(id, 0) << LastError();
    // The same socket is queried throughout, so each step below starts from the size that the step
    // before has left.
    const int s = GetLinkSocket(id);
    ASSERT_GE(s, 0);
    const int recv0 = SocketBuffer(s, SO_RCVBUF);
    const int send0 = SocketBuffer(s, SO_SNDBUF);
    EXPECT_EQ(recv0, KernelBuffer(SO_RCVBUF, 65535));  // set when the link opened
    EXPECT_EQ(send0, KernelBuffer(SO_SNDBUF, 65535));

    ASSERT_EQ(CommandEnlargeBufferSize(id, 2, 0), 0);  // factor 0 leaves the send size
    const int recv1 = SocketBuffer(s, SO_RCVBUF);
    // The factor applies to the reported size. Without a system limit, 65535 is reported as
    // 131070, so a factor of 2 requests 262140.
    EXPECT_EQ(recv1, KernelBuffer(SO_RCVBUF, recv0 * 2));
    EXPECT_EQ(SocketBuffer(s, SO_SNDBUF), send0);

    ASSERT_EQ(CommandNarrowBufferSize(id, 2, 4), 0);
    const int recv2 = SocketBuffer(s, SO_RCVBUF);
    const int send2 = SocketBuffer(s, SO_SNDBUF);
    // Narrowing divides the reported size in the same way, here by 2 for receiving and by 4 for
    // sending.
    EXPECT_EQ(recv2, KernelBuffer(SO_RCVBUF, recv1 / 2));
    EXPECT_EQ(send2, KernelBuffer(SO_SNDBUF, send0 / 4));
    ASSERT_EQ(CommandNarrowBufferSize(id, 0, 2), 0);  // no receive divisor: nothing changes
    // Although a send divisor of 2 was given, a receive divisor of 0 stops the whole call, and it
    // still returns 0.
    EXPECT_EQ(SocketBuffer(s, SO_RCVBUF), recv2);
    EXPECT_EQ(SocketBuffer(s, SO_SNDBUF), send2);

    // A product beyond an int is capped, not wrapped into a small or negative size.
    ASSERT_EQ(CommandEnlargeBufferSize(id, 0x80000000u, 0xFFFFFFFFu), 0);
    // Both products are far beyond an int, so the largest int is what must have been requested.
    EXPECT_EQ(SocketBuffer(s, SO_RCVBUF), KernelBuffer(SO_RCVBUF, 0x7FFFFFFF));
    EXPECT_EQ(SocketBuffer(s, SO_SNDBUF), KernelBuffer(SO_SNDBUF, 0x7FFFFFFF));
    EXPECT_EQ(guard.Close(), 0);
    // After the close the ID no longer names a link, which gives 17.
    EXPECT_EQ(CommandEnlargeBufferSize(id, 2, 2), -1);
    EXPECT_EQ(LastError(), 17u);
}

// ------------------------------------------------------------------ link IDs and limits

namespace {
using orvo::testsupport::Occurrences;
using orvo::testsupport::StreamCapture;
}  // namespace

TEST_F(LinkTest, LinkIdsAreChecked) {
    // Descriptor 2 is standard error, where the log lines are looked for. The markers logged below
    // divide the text, so that lines can be tied to calls.
    StreamCapture capture(2);
    ASSERT_TRUE(NET_DVR_SetLogPrint(TRUE));
    // Expected to write no log line. That is why it stands before the first marker, apart from the
    // other bad IDs.
    EXPECT_EQ(CloseCommandConnection(-1), -1);
    EXPECT_EQ(LastError(), 17u);
    SDK_LOG_ERR("marker one");
    EXPECT_EQ(CloseCommandConnection(4096), -1);
    EXPECT_EQ(LastError(), 17u);
    EXPECT_EQ(CommandCallBackContrl(4095, 1), -1);  // a free slot
    EXPECT_EQ(LastError(), 17u);
    EXPECT_EQ(SendCommandWithRecv(-7, 0x20000, nullptr, nullptr), -1);
    SDK_LOG_ERR("marker two");
    // Polls for up to 3 s until the last marker shows up; by then the lines logged before it are
    // expected in the text too.
    for (int i = 0; i < 300 && capture.Text().find("marker two") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    NET_DVR_SetLogPrint(FALSE);
    const std::string text = capture.Text();
    const size_t one = text.find("marker one");
    // Must stop the test on a miss, as substr with npos as its start throws.
    ASSERT_NE(one, std::string::npos);
    EXPECT_EQ(text.substr(0, one).find("cmd 0 col"), std::string::npos);  // -1 writes no line
    // One line each for 4096, 4095 and -7. The text is cut at the first marker, so the close of -1
    // cannot add to the count.
    EXPECT_EQ(Occurrences(text.substr(one), "cmd 0 col"), 3u);
}

TEST_F(LinkTest, TheLinkAfter4096FailsCleanly) {
    // Both ends of 4097 connections live in this process.
    const rlim_t need = 2 * (kMaxLongLinks + 1) + 512;
    // Kept for two uses: to decide whether the limit must be raised at all, and to put it back
    // afterwards.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (saved.rlim_cur != RLIM_INFINITY && saved.rlim_cur < need) {
        // The soft limit may be raised only up to the hard one, so a lower hard limit means that
        // the test cannot run here.
        if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < need) {
            ORVO_SKIP_WITHOUT_PERMISSION("needs " << need << " descriptors, the hard limit is "
                                                  << saved.rlim_max);
        }
        // Changes the soft limit alone, which a process may do without special rights.
        rlimit raised = saved;
        raised.rlim_cur = need;
        if (setrlimit(RLIMIT_NOFILE, &raised) != 0) {
            ORVO_SKIP_WITHOUT_PERMISSION("cannot raise the descriptor limit to " << need);
        }
    }
    // Restores the limit when the test ends, including after a failed ASSERT, as the limit applies
    // to the whole process.
    struct RestoreLimit {
        rlimit limit;
        ~RestoreLimit() { setrlimit(RLIMIT_NOFILE, &limit); }
    } restore{saved};

    // A plain loopback listener that accepts and holds every connection.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // A long backlog, so that connections can queue up while the acceptor thread is behind.
    ASSERT_EQ(listen(listener, 4096), 0);
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    const uint16_t port = ntohs(addr.sin_port);
    std::atomic<bool> accepting{true};
    std::atomic<int> accepted{0};
    // Filled by the acceptor thread and read after its join, so no lock is needed.
    std::vector<int> peers;
    std::thread acceptor([&] {
        while (accepting.load()) {
            pollfd p{listener, POLLIN, 0};
            // The 20 ms time-out lets the loop notice that accepting has been cleared when no more
            // connections come.
            if (poll(&p, 1, 20) > 0) {
                const int fd = accept(listener, nullptr, nullptr);
                if (fd >= 0) {
                    peers.push_back(fd);
                    ++accepted;
                }
            }
        }
    });

    std::vector<int> ids;
    for (int i = 0; i < kMaxLongLinks; ++i) {
        __CONNECT_COND c = Cond(port, 0x111020);
        int id = -1;
        ASSERT_EQ(OpenCommandConnection(&c, nullptr, nullptr, &id), 0)
            << i << " error " << LastError();
        ids.push_back(id);
    }
    EXPECT_EQ(GetLongLinkCount(), kMaxLongLinks);
    // Sorted so that the check does not depend on the order in which the slots are handed out: the
    // IDs must run from 0 to the last slot.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids.front(), 0);
    EXPECT_EQ(ids.back(), kMaxLongLinks - 1);
    __CONNECT_COND c = Cond(port, 0x111020);
    int extra = 12345;
    // The table is full, so the open fails with 46, the caller's ID variable keeps 12345 and the
    // count does not change.
    EXPECT_EQ(OpenCommandConnection(&c, nullptr, nullptr, &extra), -1);
    EXPECT_EQ(LastError(), 46u);
    EXPECT_EQ(extra, 12345);
    EXPECT_EQ(GetLongLinkCount(), kMaxLongLinks);

    // Freeing one slot makes it the next one handed out.
    ASSERT_EQ(CloseCommandConnection(1000), 0);
    // 1000 is the single free slot, so the new link has to get that ID.
    ASSERT_EQ(OpenCommandConnection(&c, nullptr, nullptr, &extra), 0);
    EXPECT_EQ(extra, 1000);

    std::vector<std::thread> closers;
    // Eight threads close links at the same time, each every eighth ID from its own start, so no
    // link is closed twice.
    for (int t = 0; t < 8; ++t) {
        closers.emplace_back([&, t] {
            for (int i = t; i < kMaxLongLinks; i += 8) {
                EXPECT_EQ(CloseCommandConnection(i), 0);
            }
        });
    }
    for (auto& th : closers) {
        th.join();
    }
    EXPECT_EQ(GetLongLinkCount(), 0);
    // Cleared only after the links are closed; the join then makes the final count and the list of
    // peers safe to read.
    accepting.store(false);
    acceptor.join();
    // The links of the first loop plus the reopened 1000. A connection made by the refused open
    // would add one more.
    EXPECT_EQ(accepted.load(), kMaxLongLinks + 1);  // the refused link never connected
    for (int fd : peers) {
        close(fd);
    }
    close(listener);
}
