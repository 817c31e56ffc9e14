// Threads meeting in one session: Stop racing Start, FiniLib during a
// start, keep-alives against the start's requests, a tunnel set-up whose
// reply head dribbles in and a Stop while it waits. Run under AddressSanitizer
// and ThreadSanitizer; the device is the simulator's RTSP dialect.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include <testsupport/DialectSupport.h>
#include <testsupport/ScaledClock.h>
#include "log_capture.h"

namespace {

using namespace stctest;

const bool g_netns = EnterNamespace();

class Races : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_sim = new DialectSim(); }
    static void TearDownTestSuite() {
        delete s_sim;
        s_sim = nullptr;
    }
    void SetUp() override {
        ZodedeRodadUviviv_SetWriteLogFun(&LogCapture::Sink);
        ASSERT_EQ(ZodedeRodadUviviv_InitLib(), 0);
    }
    void TearDown() override {
        ZodedeRodadUviviv_FiniLib();
        orvo::testsupport::SetClockScale(1);
    }
    static DialectSim* s_sim;
    LogCapture m_log;
};

DialectSim* Races::s_sim = nullptr;

TEST_F(Races, StopRacingStart) {
    const DialectSim::Device d = s_sim->Add(Json::object({{"pps", 200}}));
    const std::string auth = Credentials("admin", "12345");
    std::mt19937 rnd(7);
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        Recorder rec;
        ASSERT_GE(rec.Create(), 0);
        const int transport = i % 3 == 0 ? 0 : i % 3 == 1 ? 2 : 4;
        const auto wait = std::chrono::microseconds(rnd() % 20000);
        std::atomic<int> stopResult{1};
        std::thread stopper([&] {
            std::this_thread::sleep_for(wait);
            stopResult = ZodedeRodadUviviv_Stop(rec.Handle());
        });
        const int r =
            ZodedeRodadUviviv_Start(rec.Handle(), d.Url().c_str(), kAgent, transport, auth.c_str());
        stopper.join();
        // A start that played was torn down by the stop, and only then; or
        // the stop came first, found nothing started, and the start played.
        EXPECT_TRUE(r == 0 || r == 18 || r == 28 || r == 38) << r;
        if (r == 0 && stopResult.load() == -1) {
            EXPECT_EQ(ZodedeRodadUviviv_Stop(rec.Handle()), 0);
        } else {
            EXPECT_EQ(r == 0, stopResult.load() == 0) << r << " / " << stopResult.load();
            if (r == 0) {
                EXPECT_EQ(ZodedeRodadUviviv_Stop(rec.Handle()), -1);
            }
        }
        EXPECT_EQ(ZodedeRodadUviviv_DestroySession(rec.Handle()), 0);
        // The network part is released once when it was set up; a stop that
        // cut the set-up itself short (18) leaves nothing to release.
        EXPECT_LE(rec.Count(STREAM_TRANS_MSG_RELEASE), 1u);
        if (r != 18) {
            EXPECT_EQ(rec.Count(STREAM_TRANS_MSG_RELEASE), 1u) << r;
        }
    }
    s_sim->Remove(d);
}

TEST_F(Races, FiniLibDuringStart) {
    // The SETUP answer waits long enough for the finisher to come first on
    // a loaded machine; the finalisation cuts the wait short.
    const DialectSim::Device d =
        s_sim->Add(Json::object({{"pps", 200}, {"delay_ms", Json::object({{"SETUP", 3000}})}}));
    const std::string auth = Credentials("admin", "12345");
    Recorder rec;
    Recorder idle;
    ASSERT_GE(rec.Create(), 0);
    ASSERT_GE(idle.Create(), 0);
    std::atomic<int> fini{1};
    std::thread finisher([&] {
        ASSERT_TRUE(s_sim->Wait(d, "request", 1, 5s, "SETUP"));
        fini = ZodedeRodadUviviv_FiniLib();
    });
    const int r = ZodedeRodadUviviv_Start(rec.Handle(), d.Url().c_str(), kAgent, 0, auth.c_str());
    finisher.join();
    EXPECT_EQ(r, 38);
    EXPECT_EQ(fini.load(), 0);
    EXPECT_EQ(rec.Count(STREAM_TRANS_MSG_RELEASE), 1u);
    EXPECT_EQ(idle.Count(STREAM_TRANS_MSG_RELEASE), 0u);
    // Finalised: everything refuses, and a new initialisation starts over.
    EXPECT_EQ(ZodedeRodadUviviv_Start(rec.Handle(), d.Url().c_str(), kAgent, 0, auth.c_str()), -1);
    ASSERT_EQ(ZodedeRodadUviviv_InitLib(), 0);
    EXPECT_EQ(ZodedeRodadUviviv_CreateSession(&Recorder::OnMessage, &Recorder::OnData, 0), 0);
    s_sim->Remove(d);
}

TEST_F(Races, KeepAlivesAgainstTheStartsRequests) {
    // A keep-alive falls due while the start's requests (DESCRIBE, two
    // SETUPs, PLAY) each wait 150 ms for their answers, then they come
    // every 250 ms: they must take turns, one exchange at a time, every
    // reply matched to its request. A twentieth of the real time: the
    // first keep-alive after 500 ms, reply waits of 300 ms (interleaved)
    // and 750 ms, so a loaded machine's late answer still comes in time.
    orvo::testsupport::SetClockScale(20);
    const DialectSim::Device d = s_sim->Add(Json::object(
        {{"pps", 200},
         {"tracks", Json::array({"video", "audio"})},
         {"delay_ms", Json::object({{"DESCRIBE", 150}, {"SETUP", 150}, {"PLAY", 150}})}}));
    const std::string auth = Credentials("admin", "12345");
    for (int transport : {0, 2, 4}) {
        SCOPED_TRACE(transport);
        Recorder rec;
        ASSERT_GE(rec.Create(), 0);
        ASSERT_EQ(
            ZodedeRodadUviviv_Start(rec.Handle(), d.Url().c_str(), kAgent, transport, auth.c_str()),
            0)
            << m_log.All();
        ASSERT_TRUE(rec.WaitMessage(STREAM_TRANS_MSG_KEEPALIVE, 30s, 20));
        EXPECT_EQ(ZodedeRodadUviviv_Stop(rec.Handle()), 0);
        EXPECT_EQ(rec.Count(STREAM_TRANS_MSG_KEEPALIVE_LOST), 0u);
        EXPECT_EQ(ZodedeRodadUviviv_DestroySession(rec.Handle()), 0);
    }
    // Over the whole run each connection's CSeqs count up from 0 without a
    // gap: no request went out while another waited for its reply.
    std::map<int64_t, int64_t> next;
    int keepAlives = 0;
    for (const Json& e : s_sim->Log(d, "request")) {
        const int64_t conn = e["conn"].as_int();
        const int64_t cseq = std::stoll(e["cseq"].as_string());
        EXPECT_EQ(cseq, next[conn]) << e["method"].as_string();
        next[conn] = cseq + 1;
        const std::string m = e["method"].as_string();
        keepAlives += m == "HEARTBEAT" || m == "OPTIONS" ? 1 : 0;
    }
    EXPECT_GE(keepAlives, 60);
    s_sim->Remove(d);
}

// A server that answers the tunnel's GET with its reply head one byte
// every 2 s: each wait sees a byte in time, only a deadline for the whole
// head ends the set-up.
class DribblingServer {
public:
    DribblingServer() {
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            listen(m_listen, 4) != 0 ||
            getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
            return;
        }
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { Run(); });
    }
    ~DribblingServer() {
        m_stop = true;
        shutdown(m_listen, SHUT_RDWR);
        m_thread.join();
        close(m_listen);
    }
    int Port() const { return m_port; }
    int Sent() const { return m_sent.load(); }
    bool WaitSent(int n, std::chrono::seconds limit) const {
        const auto end = Clock::now() + limit;
        while (m_sent.load() < n && Clock::now() < end) {
            std::this_thread::sleep_for(10ms);
        }
        return m_sent.load() >= n;
    }

private:
    void Run() {
        const int c = accept(m_listen, nullptr, nullptr);
        if (c < 0) {
            return;
        }
        char buf[1024];
        (void)!recv(c, buf, sizeof buf, 0);  // the GET
        const std::string head =
            "HTTP/1.0 200 OK\r\nContent-Type: application/x-rtsp-tunnelled\r\n" +
            std::string(900, 'x') + "\r\n\r\n";
        for (size_t i = 0; i < head.size() && !m_stop; ++i) {
            if (send(c, &head[i], 1, MSG_NOSIGNAL) != 1) {
                break;
            }
            ++m_sent;
            for (int t = 0; t < 200 && !m_stop; ++t) {
                std::this_thread::sleep_for(10ms);
            }
        }
        close(c);
    }
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_sent{0};
    std::thread m_thread;
};

// A tunnel start against the dribbling server, on a thread of its own.
class DribbledStart {
public:
    DribbledStart() {
        if (m_server.Port() <= 0 || m_rec.Create() < 0) {
            return;
        }
        const std::string url = "rtsp://127.0.0.1:" + std::to_string(m_server.Port()) + "/a";
        m_thread = std::thread([this, url] {
            m_result = ZodedeRodadUviviv_Start(m_rec.Handle(), url.c_str(), kAgent, 4, "YTpi");
            m_error = ZodedeRodadUviviv_GetLastErrorByTls();
            m_sentAtReturn = m_server.Sent();
        });
    }
    ~DribbledStart() { Join(); }
    bool Running() const { return m_thread.joinable(); }
    void Join() {
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    DribblingServer& Server() { return m_server; }
    Recorder& Rec() { return m_rec; }
    int Result() const { return m_result.load(); }
    int Error() const { return m_error.load(); }
    int SentAtReturn() const { return m_sentAtReturn.load(); }

private:
    DribblingServer m_server;
    Recorder m_rec;
    std::thread m_thread;
    std::atomic<int> m_result{1};
    std::atomic<int> m_error{0};
    std::atomic<int> m_sentAtReturn{0};
};

TEST_F(Races, TunnelReplyHeadDribbledHasOneDeadline) {
    DribbledStart s;
    ASSERT_TRUE(s.Running());
    s.Join();
    // The head's 10 s are up after about five of its bytes, hours before
    // the whole head would have come.
    EXPECT_EQ(s.Result(), -1);
    EXPECT_EQ(s.Error(), 10);
    EXPECT_LT(s.SentAtReturn(), 12);
    EXPECT_TRUE(m_log.Has("Recv GET response failed!"));
}

TEST_F(Races, StopWakesAStartBlockedInTheTunnelSetUp) {
    DribbledStart s;
    ASSERT_TRUE(s.Running());
    ASSERT_TRUE(s.Server().WaitSent(1, 20s));
    // Stop from another thread neither waits for the head's deadline nor
    // for the session's lock held by the start.
    EXPECT_EQ(ZodedeRodadUviviv_Stop(s.Rec().Handle()), -1);
    const int sentAtStop = s.Server().Sent();
    s.Join();
    EXPECT_LT(sentAtStop, 4) << "the stop came back before the head's deadline";
    EXPECT_EQ(s.Result(), 18);
    EXPECT_EQ(s.Error(), 100410);
    EXPECT_EQ(ZodedeRodadUviviv_DestroySession(s.Rec().Handle()), 0);
}

}  // namespace
