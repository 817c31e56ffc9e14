// The stream client against GStreamer's RTSP server (tools/rtsp_peer):
// every packet the server's payloader sent reaches the data callback, the
// packets decode to the clip's frames, and the session's errors, keep-alives
// and stop behave as the server answers. Each test process runs in a
// network namespace of its own (fixed pool ports, port 80, tshark on lo).
#include <signal.h>

#include <algorithm>
#include <ostream>
#include <cmath>

#include <gtest/gtest.h>

#include <testsupport/GstSupport.h>
#include <testsupport/ScaledClock.h>
#include "peer_suite.h"
#include "log_capture.h"
#include <testsupport/Permission.h>

namespace {

using namespace stctest;

const bool g_netns = EnterNamespace();

const char kAgent[] = "RVPlayer-1.00.00.081112";

#ifdef STC_LONG_RUN
constexpr auto kRunTime = 20s;
constexpr int kClipSeconds = 25;
constexpr uint32_t kScale = 1;
#else
constexpr auto kRunTime = 4s;
constexpr int kClipSeconds = 8;
constexpr uint32_t kScale = 10;
#endif

// Every test starts on the host's clock: the server's first replies keep
// their real deadlines, so that a loaded machine's slow server is no failure.
class GstSuite : public PeerSuite<1> {
protected:
    std::string SmallClip() {
        const std::string c = Clip(320, 240, kClipSeconds, 600);
        EXPECT_FALSE(c.empty()) << "x264 clip";
        return c;
    }
    // Long enough to play through the keep-alive cases at either scale.
    std::string KeepAliveClip() {
        const std::string c = Clip(160, 120, 80 / static_cast<int>(kScale) + 8, 100);
        EXPECT_FALSE(c.empty()) << "x264 clip";
        return c;
    }
    // Starts a session on the host's clock, then runs the session's timers
    // (keep-alives, silence) on the test scale's: kScale times as fast.
    void StartTimed(GstPeer& peer, Recorder& rec, int32_t transport) {
        StartPlaying(peer, rec, transport);
        orvo::testsupport::SetClockScale(kScale);
    }
};

// ---- every packet, decodable ----------------------------------------------------

struct TransportCase {
    const char* name;
    int32_t transport;
    const char* bind;
};

void PrintTo(const TransportCase& c, std::ostream* os) {
    *os << c.name;
}

class GstTransports : public GstSuite, public ::testing::WithParamInterface<TransportCase> {};

TEST_P(GstTransports, EveryPacketOfTheTeeDecodesToTheClip) {
    const TransportCase& p = GetParam();
    GstOptions o;
    o.bind = p.bind;
    o.clip = SmallClip();
    GstPeer peer(o);
    ASSERT_TRUE(peer.Ready());
    Recorder rec;
    ASSERT_GE(rec.Create(), 0);
    const std::string auth = Credentials("admin", "12345");
    ASSERT_EQ(ZodedeRodadUviviv_Start(rec.Handle(), peer.Url().c_str(), kAgent, p.transport,
                                      auth.c_str()),
              0)
        << ZodedeRodadUviviv_GetLastErrorByTls() << "\n"
        << m_log.All();
    orvo::testsupport::SetClockScale(kScale);
    EXPECT_EQ(ZodedeRodadUviviv_GetLastErrorByTls(), 0);
    EXPECT_EQ(rec.First(STREAM_TRANS_MSG_DESCRIBE).text, kMediaHeaderHex);
    EXPECT_EQ(rec.Url(), peer.Url());
    EXPECT_EQ(rec.Count(STREAM_TRANS_MSG_PLAY), 1u);
    EXPECT_EQ(rec.Count(STREAM_TRANS_MSG_SETUP), p.transport == STREAM_TRANS_RTP_UDP ? 1u : 0u);
    ASSERT_TRUE(rec.WaitPackets(1, 5s));
    // Run for a while, then stop: one TEARDOWN, message 91, 0.
    rec.WaitFor([] { return false; }, kRunTime);
    ASSERT_EQ(ZodedeRodadUviviv_Stop(rec.Handle()), 0);
    EXPECT_EQ(ZodedeRodadUviviv_GetLastErrorByTls(), 0);
    EXPECT_EQ(rec.Count(STREAM_TRANS_MSG_RELEASE), 1u);
    EXPECT_EQ(ZodedeRodadUviviv_Stop(rec.Handle()), -1);
    // Stop waits for no reply to its TEARDOWN: the relay logs it when it reads it.
    EXPECT_TRUE(peer.WaitRequests("TEARDOWN", 1, 5s));
    EXPECT_EQ(peer.CountRequests("TEARDOWN"), 1);
    EXPECT_EQ(ZodedeRodadUviviv_DestroySession(rec.Handle()), 0);

    // The packets are exactly a run of the tee's, with SETUP's SSRC, and
    // decode to the clip's first pictures.
    if (p.transport == STREAM_TRANS_RTP_UDP) {
        EXPECT_EQ(rec.First(STREAM_TRANS_MSG_SETUP).text, peer.SetupSsrc());
    }
    for (int32_t t : rec.Types()) {
        ASSERT_EQ(t, STREAM_TRANS_DATA_VIDEO);
    }
    ExpectRunOfTheTee(peer, rec, o.clip, 20, 25);
    // No request text, credential or password reaches the log.
    const std::string all = m_log.All();
    EXPECT_EQ(all.find(auth), std::string::npos);
    EXPECT_EQ(all.find("12345"), std::string::npos);
    EXPECT_EQ(all.find("DESCRIBE"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Peer, GstTransports,
                         ::testing::Values(TransportCase{"interleaved_v4", 0, "127.0.0.1"},
                                           TransportCase{"interleaved_v6", 0, "::1"},
                                           TransportCase{"udp_v4", 2, "127.0.0.1"},
                                           TransportCase{"udp_v6", 2, "::1"},
                                           TransportCase{"tunnel_v4", 4, "127.0.0.1"},
                                           TransportCase{"tunnel_v6", 4, "::1"}),
                         [](const auto& i) { return std::string(i.param.name); });

#ifndef STC_LONG_RUN

// ---- refusals -----------------------------------------------------------------

TEST_F(GstSuite, WrongPasswordGives16And401) {
    GstOptions o;
    o.clip = SmallClip();
    o.auth = "admin:12345";
    GstPeer peer(o);
    ASSERT_TRUE(peer.Ready());
    Recorder bad;
    ASSERT_GE(bad.Create(), 0);
    const std::string wrong = Credentials("admin", "wrong");
    EXPECT_EQ(ZodedeRodadUviviv_Start(bad.Handle(), peer.Url().c_str(), kAgent, 0, wrong.c_str()),
              16);
    EXPECT_EQ(ZodedeRodadUviviv_GetLastErrorByTls(), 100401);
    // Both DESCRIBE forms went out; nothing was set up.
    EXPECT_EQ(peer.CountRequests("DESCRIBE"), 2);
    EXPECT_EQ(peer.CountRequests("SETUP"), 0);
    EXPECT_EQ(bad.Count(STREAM_TRANS_MSG_DESCRIBE), 0u);
    EXPECT_EQ(bad.Count(STREAM_TRANS_MSG_RELEASE), 1u);
    // A failed start leaves the session created: with the right password
    // the same session plays.
    const std::string right = Credentials("admin", "12345");
    EXPECT_EQ(ZodedeRodadUviviv_Start(bad.Handle(), peer.Url().c_str(), kAgent, 0, right.c_str()),
              0)
        << ZodedeRodadUviviv_GetLastErrorByTls();
    EXPECT_TRUE(bad.WaitPackets(1, 5s));
}

// A caller that does not say the server is a device sends its credentials
// to none that never asked for them, not even when the description shows
// the device's dialect: its forms then go with an empty Basic.
TEST_F(GstSuite, AnyCallerSendsNoCredentialsUnasked) {
    GstOptions o;
    o.clip = SmallClip();
    GstPeer peer(o);
    ASSERT_TRUE(peer.Ready());
    Recorder rec;
    ASSERT_GE(rec.Create(Recorder::kAnyCaller), 0);
    const std::string auth = Credentials("admin", "12345");
    ASSERT_EQ(ZodedeRodadUviviv_Start(rec.Handle(), peer.Url().c_str(), kAgent, 0, auth.c_str()), 0)
        << ZodedeRodadUviviv_GetLastErrorByTls() << "\n"
        << m_log.All();
    EXPECT_EQ(rec.First(STREAM_TRANS_MSG_DESCRIBE).text, kMediaHeaderHex);
    ASSERT_TRUE(rec.WaitPackets(1, 5s));
    ASSERT_EQ(ZodedeRodadUviviv_Stop(rec.Handle()), 0);
    ASSERT_TRUE(peer.WaitRequests("TEARDOWN", 1, 5s));
    int requests = 0;
    for (const std::string& l : peer.Log()) {
        if (l.find("\"dir\": \"request\"") == std::string::npos) {
            continue;
        }
        ++requests;
        EXPECT_EQ(l.find(auth), std::string::npos) << l;
        if (l.find("\"method\": \"DESCRIBE\"") != std::string::npos) {
            EXPECT_EQ(l.find("Authorization"), std::string::npos) << l;
        } else {
            EXPECT_NE(l.find("Authorization:Basic \\r\\n"), std::string::npos) << l;
        }
    }
    // DESCRIBE, SETUP, PLAY, TEARDOWN.
    EXPECT_EQ(requests, 4);
}

TEST_F(GstSuite, SeparateTcpAnsweredInterleavedGives19) {
    GstOptions o;
    o.clip = SmallClip();
    GstPeer peer(o);
    ASSERT_TRUE(peer.Ready());
    Recorder rec;
    ASSERT_GE(rec.Create(), 0);
    const std::string auth = Credentials("admin", "12345");
    // The server answers a separate-TCP request with an interleaved
    // transport: a SETUP reply without a server port range is refused.
    EXPECT_EQ(ZodedeRodadUviviv_Start(rec.Handle(), peer.Url().c_str(), kAgent, 1, auth.c_str()),
              19);
    EXPECT_EQ(ZodedeRodadUviviv_GetLastErrorByTls(), 100420);
    EXPECT_TRUE(m_log.Has("rtsp---client RecvRtspResponse failed 12!"));
    EXPECT_EQ(peer.CountRequests("PLAY"), 0);
}

TEST_F(GstSuite, AnsweredChallengeLeavesNoCauseForALaterStep) {
    // The server's stock description: the client speaks standard RTSP.
    GstOptions o = StockOptions(SmallClip(), 60);
    o.auth = "admin:12345";
    o.digest = true;
    GstPeer peer(o);
    ASSERT_TRUE(peer.Ready());
    Recorder rec;
    ASSERT_GE(rec.Create(Recorder::kAnyCaller), 0);
    rec.Answer(STREAM_TRANS_MSG_PLAY, 1);
    const std::string auth = Credentials("admin", "12345");
    // The opening DESCRIBE's 401 is answered with Digest; the PLAY that
    // then fails without a cause of its own reads as the bare step code,
    // not as the answered 401.
    EXPECT_EQ(ZodedeRodadUviviv_Start(rec.Handle(), peer.Url().c_str(), kAgent, 0, auth.c_str()),
              29);
    EXPECT_EQ(ZodedeRodadUviviv_GetLastErrorByTls(), 100430);
    EXPECT_EQ(peer.CountRequests("PLAY"), 1);
}

#endif  // STC_LONG_RUN

// ---- keep-alives (also at the real scale in the long build) ------------------------

TEST_F(GstSuite, HeartbeatAnswered400KeepsTheSessionUp) {
    GstOptions o;
    o.clip = KeepAliveClip();
    GstPeer peer(o);
    Recorder rec;
    // Taken before the start: the first keep-alive is due a period after
    // the session's start, however long the start itself takes.
    const auto start = Clock::now();
    StartTimed(peer, rec, 0);
    // 60 s of the client's ticks: ten keep-alives, each answered 400.
    ASSERT_TRUE(rec.WaitMessage(STREAM_TRANS_MSG_KEEPALIVE, 60s / kScale + 5s, 10));
    EXPECT_EQ(rec.Count(STREAM_TRANS_MSG_KEEPALIVE_LOST), 0u);
    EXPECT_GE(Clock::now() - start, 55s / kScale);
    EXPECT_GE(peer.CountRequests("HEARTBEAT"), 10);
    EXPECT_TRUE(m_log.Has("rtsp status err[400]")) << m_log.All();
    const size_t before = rec.PacketCount();
    EXPECT_TRUE(rec.WaitPackets(before + 10, 5s));
    EXPECT_EQ(ZodedeRodadUviviv_Stop(rec.Handle()), 0);
}

struct SilenceCase {
    const char* name;
    int32_t transport;
    double lostAfterSeconds;  // third keep-alive due
};

void PrintTo(const SilenceCase& c, std::ostream* os) {
    *os << c.name;
}

class GstSilence : public GstSuite, public ::testing::WithParamInterface<SilenceCase> {};

TEST_P(GstSilence, UnansweredKeepAlivesGive62) {
    GstOptions o;
    o.clip = KeepAliveClip();
    o.silenceKeepAlive = true;
    GstPeer peer(o);
    Recorder rec;
    const auto called = Clock::now();
    StartTimed(peer, rec, GetParam().transport);
    const auto after = Clock::now();
    ASSERT_TRUE(rec.WaitMessage(STREAM_TRANS_MSG_KEEPALIVE_LOST, 80s / kScale));
    // The session's seconds on its clock: the start's at the host's pace,
    // the rest at the test scale's.
    const double seconds =
        std::chrono::duration<double>(rec.First(STREAM_TRANS_MSG_KEEPALIVE_LOST).at - after)
                .count() *
            kScale +
        std::chrono::duration<double>(after - called).count();
    EXPECT_GT(seconds, GetParam().lostAfterSeconds * 0.9);
    EXPECT_LT(seconds, GetParam().lostAfterSeconds * 1.25 + 1.0);
    EXPECT_EQ(rec.Count(STREAM_TRANS_MSG_KEEPALIVE), 0u);
    // The session stays up and keeps delivering.
    const size_t before = rec.PacketCount();
    EXPECT_TRUE(rec.WaitPackets(before + 10, 5s));
    EXPECT_EQ(ZodedeRodadUviviv_Stop(rec.Handle()), 0);
}

// Interleaved waits 6 s per unanswered keep-alive, UDP 15 s: the third
// keep-alive is due at 10 + 6 + 5 + 6 + 5 = 32 s, or 10 + 15 + 5 + 15 + 5 = 50 s.
INSTANTIATE_TEST_SUITE_P(Peer, GstSilence,
                         ::testing::Values(SilenceCase{"interleaved", 0, 32.0},
                                           SilenceCase{"udp", 2, 50.0},
                                           SilenceCase{"tunnel", 4, 32.0}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(GstSuite, TunnelOptionsAnsweredGives61) {
    GstOptions o;
    o.clip = KeepAliveClip();
    GstPeer peer(o);
    Recorder rec;
    StartTimed(peer, rec, 4);
    ASSERT_TRUE(rec.WaitMessage(STREAM_TRANS_MSG_KEEPALIVE, 20s / kScale + 5s, 2));
    EXPECT_GE(peer.CountRequests("OPTIONS"), 2);
    EXPECT_EQ(peer.CountRequests("HEARTBEAT"), 0);
    EXPECT_EQ(rec.Count(STREAM_TRANS_MSG_KEEPALIVE_LOST), 0u);
}

#ifndef STC_LONG_RUN

TEST_F(GstSuite, TunnelOnTheDefaultPort80) {
    GstOptions o;
    o.clip = SmallClip();
    o.bind = "192.0.2.10";
    o.relayPort = 80;
    GstPeer peer(o);
    ASSERT_TRUE(peer.Ready());
    ASSERT_EQ(peer.Port(), 80);
    Recorder rec;
    ASSERT_GE(rec.Create(), 0);
    const std::string auth = Credentials("admin", "12345");
    ASSERT_EQ(
        ZodedeRodadUviviv_Start(rec.Handle(), ("rtsp://192.0.2.10" + std::string(kMount)).c_str(),
                                kAgent, 4, auth.c_str()),
        0)
        << ZodedeRodadUviviv_GetLastErrorByTls();
    EXPECT_TRUE(rec.WaitPackets(10, 5s));
    // A GET and a POST for the path, with one 32-digit cookie.
    std::vector<std::string> cookies;
    std::vector<std::string> lines;
    for (const std::string& l : peer.Log()) {
        if (l.find("\"dir\": \"http\"") == std::string::npos) {
            continue;
        }
        lines.push_back(l.substr(l.find("\"text\": \"") + 9, 5));
        const size_t c = l.find("x-sessioncookie: ");
        ASSERT_NE(c, std::string::npos);
        cookies.push_back(l.substr(c + 17, 32));
    }
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "GET /");
    EXPECT_EQ(lines[1], "POST ");
    EXPECT_EQ(cookies[0], cookies[1]);
    EXPECT_EQ(cookies[0].find_first_not_of("0123456789ABCDEF"), std::string::npos);
}

// ---- stop ----------------------------------------------------------------------

// tshark on the namespace's loopback, decoding the port as RTSP.
class Capture {
public:
    Capture(int port, const std::string& file) : m_file(file) {
        const std::string log = file + ".log";
        m_pid = fork();
        if (m_pid == 0) {
            const std::string filter = "tcp port " + std::to_string(port);
            const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 2);
            execlp("tshark", "tshark", "-q", "-i", "lo", "-f", filter.c_str(), "-w", file.c_str(),
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 1000 && ReadFile(log).find("Capture started") == std::string::npos;
             ++i) {
            std::this_thread::sleep_for(10ms);
        }
        m_port = port;
    }
    // The RTSP request methods captured so far, in order. The capture
    // writes its packets in blocks, some time after they passed.
    std::vector<std::string> Read() const {
        const std::string out =
            Shell("tshark -r '" + m_file + "' -d tcp.port==" + std::to_string(m_port) +
                  ",rtsp -Y rtsp.request -T fields -e rtsp.method 2>/dev/null");
        std::vector<std::string> methods;
        std::istringstream in(out);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty()) {
                methods.push_back(line);
            }
        }
        return methods;
    }
    // Stops the capture once `last` is in it (or after 10 s); the methods.
    std::vector<std::string> Until(const std::string& last) {
        std::vector<std::string> m = Read();
        for (int i = 0; i < 100 && std::find(m.begin(), m.end(), last) == m.end(); ++i) {
            std::this_thread::sleep_for(100ms);
            m = Read();
        }
        kill(m_pid, SIGINT);
        waitpid(m_pid, nullptr, 0);
        return Read();
    }

private:
    std::string m_file;
    pid_t m_pid = -1;
    int m_port = 0;
};

TEST_F(GstSuite, StopSendsOneTeardownOnTheWire) {
    for (int32_t transport : {0, 2}) {
        SCOPED_TRACE(transport);
        GstOptions o;
        o.clip = SmallClip();
        GstPeer peer(o);
        ASSERT_TRUE(peer.Ready());
        Capture cap(peer.Port(), peer.Dir() / "cap.pcap");
        Recorder rec;
        StartPlaying(peer, rec, transport);
        ASSERT_TRUE(rec.WaitPackets(5, 5s));
        ASSERT_EQ(ZodedeRodadUviviv_Stop(rec.Handle()), 0);
        EXPECT_EQ(rec.Count(STREAM_TRANS_MSG_RELEASE), 1u);
        EXPECT_EQ(ZodedeRodadUviviv_Stop(rec.Handle()), -1);
        EXPECT_EQ(ZodedeRodadUviviv_DestroySession(rec.Handle()), 0);
        const std::vector<std::string> m = cap.Until("TEARDOWN");
        ASSERT_FALSE(m.empty());
        EXPECT_EQ(std::count(m.begin(), m.end(), "TEARDOWN"), 1);
        EXPECT_EQ(m.back(), "TEARDOWN");
        EXPECT_EQ(std::count(m.begin(), m.end(), "DESCRIBE"), 1);
    }
}

TEST_F(GstSuite, FiniLibStopsEveryPlayingSession) {
    GstOptions o;
    o.clip = SmallClip();
    GstPeer peer(o);
    Recorder a;
    Recorder b;
    Recorder c;
    StartPlaying(peer, a, 0);
    StartPlaying(peer, b, 2);
    StartPlaying(peer, c, 4);
    ASSERT_TRUE(c.WaitPackets(1, 5s));
    EXPECT_EQ(ZodedeRodadUviviv_FiniLib(), 0);
    for (Recorder* r : {&a, &b, &c}) {
        EXPECT_EQ(r->Count(STREAM_TRANS_MSG_RELEASE), 1u);
    }
    EXPECT_TRUE(peer.WaitRequests("TEARDOWN", 3, 5s));
    EXPECT_EQ(peer.CountRequests("TEARDOWN"), 3);
    EXPECT_EQ(ZodedeRodadUviviv_GetLastErrorByTls(), -1);
    EXPECT_EQ(ZodedeRodadUviviv_Stop(a.Handle()), -1);
}

#endif  // STC_LONG_RUN

}  // namespace
