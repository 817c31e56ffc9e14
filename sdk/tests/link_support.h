// Shared pieces of the command-link suites (link object, receive cycles,
// link table, link kinds): a simulator for the suite, a fixture that keeps
// one start-up for the process, a sink that collects what a long link
// delivers, a guard that closes a link, and a small raw loopback peer.
#pragma once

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

#include <netsdk/NetSdk.h>
#include "base/globalcontrol/GlobalCtrl.h"
#include "base/protocol/CommandLink.h"
#include "base/sdklog/SdkLog.h"
#include "devsim_client.h"
#include <testsupport/DeviceSimulator.h>
#include <testsupport/Permission.h>
#include <testsupport/StreamCapture.h>
#include <testsupport/ScaledClock.h>

namespace linktest {

using namespace netsdk;
using devsim::Json;
using Bytes = std::vector<uint8_t>;

struct Sink;

class LinkTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_device = new orvo::testsupport::DeviceSimulator(
            orvo::testsupport::DeviceSimulator::Options::WithoutSecrets());
        s_sim = s_device->get();
    }
    static void TearDownTestSuite() {
        s_sim = nullptr;
        delete s_device;
        s_device = nullptr;
    }
    void SetUp() override {
        // One start-up is kept for the whole process, so that no test's
        // clean-up is the final one (which would stop the log for good).
        static const bool base = NET_DVR_Init() != 0;
        ASSERT_TRUE(base);
        ASSERT_TRUE(NET_DVR_Init());
        m_dev = s_sim->add_device(Json::object({{"check_user", false}}));
    }
    void TearDown() override {
        orvo::testsupport::SetClockScale(1);
        s_sim->remove_device(m_dev.id);
        EXPECT_EQ(GetLongLinkCount(), 0);
        EXPECT_TRUE(NET_DVR_Cleanup());
    }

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

    static __COMM_COND Comm(uint16_t port, uint32_t command, const void* body = nullptr,
                            uint32_t len = 0) {
        __COMM_COND c{};
        c.dwSize = sizeof c;
        c.struConnCond = Cond(port, command);
        c.struSendBuf = __DATA_BUF{body, len};
        return c;
    }

    // A long link to the test device whose start request was answered and
    // which the device holds as a long link (so pushes reach it).
    int OpenLong(Sink* sink, uint32_t command = 0x111020);

    static inline devsim::Simulator* s_sim = nullptr;
    static inline orvo::testsupport::DeviceSimulator* s_device = nullptr;
    devsim::Device m_dev;
};

// Collects what a long link delivers.
struct Sink {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<uint32_t, Bytes>> got;            // status, data
    std::vector<std::chrono::steady_clock::time_point> at;  // when each came
    std::atomic<int> stopAfterError{0};                     // non-zero: return 1 on an error status
    std::atomic<bool> inCallback{false};
    std::atomic<pid_t> thread{0};  // the system's ID of the thread that called last

    static int Callback(void* ctx, const void* data, uint32_t len, uint32_t status) {
        Sink* s = static_cast<Sink*>(ctx);
        s->inCallback.store(true);
        s->thread.store(gettid());
        {
            std::lock_guard<std::mutex> lock(s->m);
            const uint8_t* p = static_cast<const uint8_t*>(data);
            s->got.emplace_back(status, (p != nullptr && len != 0) ? Bytes(p, p + len) : Bytes());
            s->at.push_back(std::chrono::steady_clock::now());
        }
        s->cv.notify_all();
        s->inCallback.store(false);
        return (status != 0 && s->stopAfterError.load() != 0) ? 1 : 0;
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(m);
        return got.size();
    }
    bool WaitFor(const std::function<bool()>& pred, int ms = 5000) {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::milliseconds(ms), pred);
    }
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
    // Deliveries after from and before to.
    size_t CountBetween(std::chrono::steady_clock::time_point from,
                        std::chrono::steady_clock::time_point to) {
        std::lock_guard<std::mutex> lock(m);
        return static_cast<size_t>(
            std::count_if(at.begin(), at.end(), [&](auto t) { return t > from && t < to; }));
    }
    size_t CountStatus(uint32_t status) {
        std::lock_guard<std::mutex> lock(m);
        return static_cast<size_t>(
            std::count_if(got.begin(), got.end(), [&](auto& g) { return g.first == status; }));
    }
};

inline Bytes Frame(const Bytes& payload) {
    Bytes f(4);
    const uint32_t len = static_cast<uint32_t>(payload.size() + 4);
    f[0] = static_cast<uint8_t>(len >> 24);
    f[1] = static_cast<uint8_t>(len >> 16);
    f[2] = static_cast<uint8_t>(len >> 8);
    f[3] = static_cast<uint8_t>(len);
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

// Closes a long link when a test leaves early, so that no receive thread
// outlives the sink it delivers to.
class LinkGuard {
public:
    explicit LinkGuard(int id) : m_id(id) {}
    ~LinkGuard() {
        if (m_id >= 0) {
            CloseCommandConnection(m_id).Ignore();
        }
    }
    LinkGuard(const LinkGuard&) = delete;
    LinkGuard& operator=(const LinkGuard&) = delete;
    Result Close() {
        const Result r = CloseCommandConnection(m_id);
        m_id = -1;
        return r;
    }
    void Release() { m_id = -1; }

private:
    int m_id;
};

// Opens a framed long link (alarm upload command) whose start request has
// been answered; the receive thread is still frozen.
inline int OpenFramedLinkWith(uint16_t port, RECV_DATA_CALLBACK callback, void* ctx,
                              uint32_t command = 0x111020) {
    __CONNECT_COND c{};
    c.dwLinkMode = LINK_MODE_TCP;
    c.dwCommand = command;
    c.dwProtocolVersion = 0x0300209C;
    QPR_MakeAddrByString(QPR_AF_INET, "127.0.0.1", port, &c.struDevAddr);
    int id = -1;
    if (!OpenCommandConnection(&c, callback, ctx, &id).ok()) {
        return -1;
    }
    __RECV_COND rc{};
    rc.dwTimeOut = 5000 * orvo::testsupport::ClockScale();  // 5 s at any test scale
    if (!SendCommandWithRecv(id, command, nullptr, &rc).ok()) {
        CloseCommandConnection(id).Ignore();
        return -1;
    }
    return id;
}

inline int OpenFramedLink(uint16_t port, Sink* sink, uint32_t command = 0x111020) {
    return OpenFramedLinkWith(port, sink ? &Sink::Callback : nullptr, sink, command);
}

// A one-connection loopback peer: reads a 32-byte request header and its
// body (or, for bare content, whatever the first receive brings), then
// writes the given bytes (in pieces with a pause between them when asked)
// and holds the connection.
class RawPeer {
public:
    enum class Request { kHeader, kContent };
    explicit RawPeer(Bytes reply) : RawPeer(std::vector<Bytes>{std::move(reply)}, {}) {}
    RawPeer(std::vector<Bytes> pieces, std::chrono::milliseconds gap,
            Request request = Request::kHeader)
        : m_pieces(std::move(pieces)), m_gap(gap), m_request(request) {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(m_listener, 4);
        socklen_t len = sizeof addr;
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~RawPeer() {
        m_done.store(true);
        m_thread.join();
        if (m_conn >= 0) {
            close(m_conn);
        }
        close(m_listener);
    }
    uint16_t Port() const { return m_port; }
    // When the request had been read (the clock's epoch until then).
    std::chrono::steady_clock::time_point RequestAt() const {
        return std::chrono::steady_clock::time_point(
            std::chrono::steady_clock::duration(m_requestAt.load()));
    }

private:
    void Serve() {
        pollfd p{m_listener, POLLIN, 0};
        while (!m_done.load() && poll(&p, 1, 20) <= 0) {
        }
        if (m_done.load()) {
            return;
        }
        m_conn = accept(m_listener, nullptr, nullptr);
        if (m_request == Request::kContent) {
            uint8_t request[1024];
            if (recv(m_conn, request, sizeof request, 0) <= 0) {
                return;
            }
            SendPieces();
            return;
        }
        uint8_t head[32];
        size_t got = 0;
        while (got < sizeof head) {
            const ssize_t n = recv(m_conn, head + got, sizeof head - got, 0);
            if (n <= 0) {
                return;
            }
            got += static_cast<size_t>(n);
        }
        size_t body =
            ((size_t{head[0]} << 24) | (size_t{head[1]} << 16) | (size_t{head[2]} << 8) | head[3]) -
            32;
        std::vector<uint8_t> sink(body);
        got = 0;
        while (got < body) {
            const ssize_t n = recv(m_conn, sink.data() + got, body - got, 0);
            if (n <= 0) {
                return;
            }
            got += static_cast<size_t>(n);
        }
        SendPieces();
    }

    void SendPieces() {
        m_requestAt.store(std::chrono::steady_clock::now().time_since_epoch().count());
        for (size_t i = 0; i < m_pieces.size(); ++i) {
            if (i != 0) {
                const auto until = std::chrono::steady_clock::now() + m_gap;
                while (!m_done.load() && std::chrono::steady_clock::now() < until) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            }
            const Bytes& piece = m_pieces[i];
            size_t sent = 0;
            while (sent < piece.size()) {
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
    Request m_request;
    int m_listener = -1;
    int m_conn = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_done{false};
    std::atomic<std::chrono::steady_clock::rep> m_requestAt{0};
    std::thread m_thread;
};

inline int LinkTest::OpenLong(Sink* sink, uint32_t command) {
    const int id = OpenFramedLink(m_dev.port, sink, command);
    if (id >= 0) {
        try {
            s_sim->wait_link(m_dev.id, command);
        } catch (const devsim::Error&) {
            CloseCommandConnection(id).Ignore();
            return -1;
        }
    }
    return id;
}

}  // namespace linktest
