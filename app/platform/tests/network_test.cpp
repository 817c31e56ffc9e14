// Network services: reachability answers from its setting and never from
// the network; host lookup on many threads; the warm-up GET against loopback
// servers that answer, redirect or stay silent, with its time-out, cancel
// and the rule that only the warm-up host is asked.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <orvo/base/Settings.h>
#include <orvo/base/SettingsTesting.h>
#include <orvo/net/Network.h>
#include <testsupport/NetNamespace.h>

namespace base = orvo::base;
namespace net = orvo::net;
using base::String;
using Clock = std::chrono::steady_clock;

namespace {

// These tests point the warm-up host setting at a small server on a loopback port, send a
// connection synchronously from the test thread, and compare the result with what the server
// counted and recorded. The server handles its connections one after another on a thread of its
// own. Every test that connects sets the override before it makes the connection, because the
// setting decides which host may be asked. The fixture clears overrides around each of its tests,
// so no setting leaks into the next one.
double since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// An HTTP server on a loopback port of its own: it answers every request
// with `reply`, or with a silent server it accepts and never answers.
class LoopbackServer {
public:
    // A failed bind, listen or getsockname returns before port_ is set, so a port() of 0 tells a
    // test that the server never started.
    explicit LoopbackServer(std::string reply, bool silent = false)
        : reply_(std::move(reply)), silent_(silent) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed address leaves sin_port at 0, which makes the kernel pick a free port;
        // getsockname then reads back the number chosen, in network byte order.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listen_, 8) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        if (::pipe(stop_) != 0) return;
        thread_ = std::thread([this] { serve(); });
    }
    // The byte in the pipe wakes the poll in serve(). The thread is joined before the descriptors
    // are closed, so serve() never polls a closed one. The byte is noticed only at the poll, so a
    // connection already being read is finished first.
    ~LoopbackServer() {
        if (thread_.joinable()) {
            char c = 0;
            (void)::write(stop_[1], &c, 1);
            thread_.join();
        }
        for (int fd : {listen_, stop_[0], stop_[1]})
            if (fd >= 0) ::close(fd);
    }
    int port() const { return port_; }
    std::string authority() const { return "127.0.0.1:" + std::to_string(port_); }
    int accepted() const { return accepted_; }
    std::string request() {
        std::lock_guard lock(m_);
        return request_;
    }
    // The predicate looks at the count, so a connection that came before this call returns true at
    // once; after five seconds without one the result is false.
    bool waitForAccept() {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return accepted_ > 0; });
    }

private:
    void serve() {
        // Silent connections are kept open here. Closing one would end the client's wait with a
        // closed connection instead of a time-out.
        std::vector<int> held;
        for (;;) {
            pollfd p[2] = {{listen_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            // Poll waits without limit. The stop pipe is checked before accepting, so when both
            // descriptors are ready the loop ends and the pending connection is left alone.
            if (::poll(p, 2, -1) < 0 || (p[1].revents & POLLIN)) break;
            int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            {
                // The count rises before anything is read or answered, so it counts connections,
                // not requests, and silent ones are included.
                std::lock_guard lock(m_);
                ++accepted_;
            }
            cv_.notify_all();
            if (silent_) {
                held.push_back(c);
                continue;
            }
            std::string got;
            char buf[1024];
            // A request may arrive in pieces, so the search covers all that has been received: a
            // blank line split over two reads is still found. A closed or failed connection ends
            // the loop with whatever came.
            while (got.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                got.append(buf, static_cast<std::size_t>(n));
            }
            {
                // Stored before the reply is sent, so a client that has its answer finds its own
                // request in request().
                std::lock_guard lock(m_);
                request_ = got;
            }
            (void)::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
            ::close(c);
        }
        for (int c : held) ::close(c);
    }
    std::string reply_;
    bool silent_;
    int listen_ = -1;
    int stop_[2] = {-1, -1};
    int port_ = 0;
    std::mutex m_;
    std::condition_variable cv_;
    int accepted_ = 0;
    std::string request_;
    std::thread thread_;
};

class Network : public ::testing::Test {
protected:
    // Clearing here as well as in TearDown makes a test start from the defaults even if code
    // outside this fixture left an override behind.
    void SetUp() override { base::SettingsTesting::clearOverrides(); }
    void TearDown() override { base::SettingsTesting::clearOverrides(); }
    // The setting takes the port along with the host, in the form authority() builds.
    static void warmUpHostIs(const std::string& host) {
        base::SettingsTesting::setOverride("warmup_host", host);
    }
};

TEST_F(Network, ReachabilityIsWhatItsSettingSaysWiFiByDefault) {
    struct Case {
        const char* setting;
        net::Reachability answer;
    };
    // A null setting means no override, which gives the default. A value that is not recognised
    // gives NotReachable and does not fall back to that default.
    const Case cases[] = {{nullptr, net::Reachability::ViaWiFi},
                          {"wifi", net::Reachability::ViaWiFi},
                          {"cellular", net::Reachability::ViaCellular},
                          {"none", net::Reachability::NotReachable},
                          {"WiFi?", net::Reachability::NotReachable}};
    for (const auto& c : cases) {
        base::SettingsTesting::clearOverrides();
        if (c.setting) base::SettingsTesting::setOverride("network_reachability", c.setting);
        EXPECT_EQ(net::currentReachability(), c.answer) << (c.setting ? c.setting : "(unset)");
        EXPECT_EQ(net::isLocalWiFiReachable(), c.answer == net::Reachability::ViaWiFi);
    }
}

// In a namespace with no interface at all, not even loopback, nothing could
// be reached: the answer stays the setting's.
const bool kReachabilityHelper = orvo::testsupport::HelperMode(
    "reachability", [] { return std::string(net::isLocalWiFiReachable() ? "wifi" : "not wifi"); });
class NetworkNamespace : public orvo::testsupport::NamespaceTest {};
TEST_F(NetworkNamespace, ReachabilityIsNoNetworkRequest) {
    (void)kReachabilityHelper;
    // The name must match the one the helper mode was registered with. "wifi" is what its lambda
    // returns when the Wi-Fi answer is true.
    EXPECT_EQ(Helper("reachability"), "wifi");
}

TEST_F(Network, HostLookupGivesIPv4TextOnManyThreadsAtOnce) {
    auto local = net::lookupIPv4("localhost");
    ASSERT_FALSE(local.empty());
    // The name may resolve to several addresses in any order, so the test searches the list and
    // does not compare it whole.
    EXPECT_NE(std::find(local.begin(), local.end(), "127.0.0.1"), local.end());
    EXPECT_EQ(net::lookupIPv4("192.0.2.7"), std::vector<std::string>{"192.0.2.7"});
    EXPECT_TRUE(net::lookupIPv4("").empty());
    EXPECT_TRUE(net::lookupIPv4("::1").empty()) << "IPv4 only";

    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Eight threads of 50 rounds make 800 lookups. Each numeric address is unique to its
            // thread and round, for example ending in 3.7 for thread 3, round 7, so a result mixed
            // up between threads shows as wrong.
            for (int i = 0; i < 50; ++i) {
                std::string dotted = "10.0." + std::to_string(t) + "." + std::to_string(i);
                if (net::lookupIPv4(dotted) != std::vector<std::string>{dotted}) ++wrong;
                auto l = net::lookupIPv4("localhost");
                if (std::find(l.begin(), l.end(), "127.0.0.1") == l.end()) ++wrong;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong, 0);
}

TEST_F(Network, GetOfTheWarmUpHostReturnsTheAnswer) {
    LoopbackServer server("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
    ASSERT_NE(server.port(), 0);
    warmUpHostIs(server.authority());
    // A proxy from the environment is never used.
    setenv("http_proxy", "http://127.0.0.1:9", 1);
    // The URL has no path, yet the request line checked below must ask for "/".
    auto c = base::make<net::HttpConnection>(String::fromUTF8("http://" + net::warmUpHost()));
    auto r = c->sendSynchronously();
    unsetenv("http_proxy");
    EXPECT_EQ(r.error, net::HttpConnection::Error::None) << r.errorText;
    EXPECT_EQ(r.statusCode, 200);
    EXPECT_EQ(r.body, "hello");
    std::string request = server.request();
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(request.rfind("GET / HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("Host: " + server.authority() + "\r\n"), std::string::npos);
}

TEST_F(Network, OnlyTheWarmUpHostIsEverAsked) {
    LoopbackServer server("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    ASSERT_NE(server.port(), 0);
    warmUpHostIs(server.authority());
    std::string port = std::to_string(server.port());
    // Each URL departs from the permitted form in its own way: another address, another scheme, a
    // user name, a missing port, no scheme, or nothing at all.
    for (std::string url : {"http://127.0.0.2:" + port + "/", "https://127.0.0.1:" + port + "/",
                            "ftp://127.0.0.1:" + port + "/", "http://me@127.0.0.1:" + port + "/",
                            std::string("http://127.0.0.1/"), "127.0.0.1:" + port, std::string()}) {
        auto r = base::make<net::HttpConnection>(String::fromUTF8(url))->sendSynchronously();
        EXPECT_EQ(r.error, net::HttpConnection::Error::NotAllowed) << url;
    }
    // Several of the refused URLs name this server's own address and port, so a connection attempt
    // would have been counted here.
    EXPECT_EQ(server.accepted(), 0);
    auto r = base::make<net::HttpConnection>(
                 String::fromUTF8("HTTP://127.0.0.1:" + port + "/index.html?x=1"))
                 ->sendSynchronously();
    EXPECT_EQ(r.error, net::HttpConnection::Error::None) << "any case, any path";
    EXPECT_EQ(server.accepted(), 1);

    // With the override in place the host is the setting's, port included; once it is cleared the
    // built-in name comes back.
    EXPECT_EQ(net::warmUpHost(), server.authority());
    base::SettingsTesting::clearOverrides();
    EXPECT_EQ(net::warmUpHost(), "warmup.example.net");
}

TEST_F(Network, RedirectsAreNotFollowed) {
    // This server must exist first, because its port goes into the other one's Location header.
    LoopbackServer elsewhere("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    LoopbackServer server("HTTP/1.1 302 Found\r\nLocation: http://" + elsewhere.authority() +
                          "/\r\nContent-Length: 0\r\n\r\n");
    warmUpHostIs(server.authority());
    auto r = base::make<net::HttpConnection>(String::fromUTF8("http://" + server.authority()))
                 ->sendSynchronously();
    // The 302 itself is the result handed to the caller.
    EXPECT_EQ(r.statusCode, 302);
    EXPECT_EQ(elsewhere.accepted(), 0);
}

TEST_F(Network, ASilentServerTimesOutWithinTheTimeOut) {
    LoopbackServer silent("", true);
    warmUpHostIs(silent.authority());
    String url = String::fromUTF8("http://" + silent.authority() + "/");
    EXPECT_DOUBLE_EQ(net::HttpConnection::defaultTimeout, 8.0);
    struct Case {
        double timeout;
        bool byDefault;
    };
    // In the default case the timeout field is only the expected value: the connection is made
    // without one. The check above ties that 8.0 to the constant.
    for (Case c : {Case{0.5, false}, Case{8.0, true}}) {
        auto conn = c.byDefault ? base::make<net::HttpConnection>(url)
                                : base::make<net::HttpConnection>(url, c.timeout);
        auto t0 = Clock::now();
        auto r = conn->sendSynchronously();
        double took = since(t0);
        EXPECT_EQ(r.error, net::HttpConnection::Error::TimedOut) << r.errorText;
        // The bounds allow for clock and scheduling slack: the half-second case must take at least
        // 0.45 and less than 2.5 seconds, the default one at least 7.95 and less than 10.
        EXPECT_GE(took, c.timeout - 0.05);
        EXPECT_LT(took, c.timeout + 2.0);
    }
}

TEST_F(Network, CancelFromAnotherThreadEndsTheWaitAtOnce) {
    LoopbackServer silent("", true);
    warmUpHostIs(silent.authority());
    auto conn =
        base::make<net::HttpConnection>(String::fromUTF8("http://" + silent.authority() + "/"));
    std::thread canceller([&] {
        // Waiting for the accept makes sure the send is under way when cancel comes. If the wait
        // fails, the assertion leaves only this lambda, and the send then ends by its own
        // time-out, so the join still returns.
        ASSERT_TRUE(silent.waitForAccept());
        conn->cancel();
    });
    auto t0 = Clock::now();
    auto r = conn->sendSynchronously();
    canceller.join();
    EXPECT_EQ(r.error, net::HttpConnection::Error::Cancelled);
    EXPECT_LT(since(t0), 8.0) << "it did not wait for the time-out";
    EXPECT_TRUE(conn->isCancelled());
    EXPECT_EQ(conn->sendSynchronously().error, net::HttpConnection::Error::Cancelled)
        << "a cancelled connection sends nothing more";
    // Still one: the second send was refused without opening another connection.
    EXPECT_EQ(silent.accepted(), 1);
}

}  // namespace
