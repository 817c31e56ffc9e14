// The stream client against GStreamer's RTSP server as it comes (no device
// attribute in its description, its own session time-out, its methods, a
// relay that only logs): interleaved, UDP and the tunnel play for three
// session time-outs with every packet delivered and ffmpeg's pictures, the
// keep-alive refreshes the session, credentials go only as the server asks
// for them (Digest, Basic), and a server killed mid-stream is noticed at
// once. Each test process runs in a network namespace of its own. The client
// runs at the real time scale: the server's time-out is real.
#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <testsupport/GstSupport.h>
#include "peer_suite.h"
#include "log_capture.h"
#include <testsupport/Permission.h>

namespace {

using namespace stctest;

const bool g_netns = EnterNamespace();

const char kAgent[] = "RVPlayer-1.00.00.081112";
// The server's session time-out, in seconds.
constexpr int kTimeout = 3;

class Stock : public PeerSuite<1> {
protected:
    static std::string LongClip() {
        const std::string c = Clip(320, 240, 16, 600);
        EXPECT_FALSE(c.empty()) << "x264 clip";
        return c;
    }
    // For interleaved and the tunnel, a caller that does not say the server
    // is a device starts a session with the wrong credentials (16, 401),
    // then one with the right ones, which plays and is stopped.
    void WrongThenRightPasswords(const GstPeer& peer, const std::string& bad,
                                 const std::string& good) {
        for (int32_t transport : {0, 4}) {
            SCOPED_TRACE(transport);
            Recorder wrong;
            ASSERT_GE(wrong.Create(Recorder::kAnyCaller), 0);
            EXPECT_EQ(ZodedeRodadUviviv_Start(wrong.Handle(), peer.Url().c_str(), kAgent, transport,
                                              bad.c_str()),
                      16);
            EXPECT_EQ(ZodedeRodadUviviv_GetLastErrorByTls(), 100401);
            Recorder right;
            ASSERT_GE(right.Create(Recorder::kAnyCaller), 0);
            ASSERT_EQ(ZodedeRodadUviviv_Start(right.Handle(), peer.Url().c_str(), kAgent, transport,
                                              good.c_str()),
                      0)
                << ZodedeRodadUviviv_GetLastErrorByTls() << "\n"
                << m_log.All();
            EXPECT_TRUE(right.WaitPackets(50, 10s));
            EXPECT_EQ(ZodedeRodadUviviv_Stop(right.Handle()), 0);
        }
        EXPECT_TRUE(peer.WaitRequests("TEARDOWN", 2, 5s));
    }
    // The relay's log lines of the client's requests of a method.
    static std::vector<std::string> Requests(const GstPeer& peer, const std::string& method) {
        std::vector<std::string> out;
        for (const std::string& l : peer.Log()) {
            if (l.find("\"dir\": \"request\"") != std::string::npos &&
                l.find("\"method\": \"" + method + "\"") != std::string::npos) {
                out.push_back(l);
            }
        }
        return out;
    }
};

// ---- three session time-outs, every packet, ffmpeg's pictures ---------------------

struct StockCase {
    const char* name;
    int32_t transport;
};

void PrintTo(const StockCase& c, std::ostream* os) {
    *os << c.name;
}

class StockTransports : public Stock, public ::testing::WithParamInterface<StockCase> {};

TEST_P(StockTransports, PlaysThreeSessionTimeOuts) {
    const StockCase& p = GetParam();
    const GstOptions o = StockOptions(LongClip(), kTimeout);
    GstPeer peer(o);
    Recorder rec;
    StartPlaying(peer, rec, p.transport, Recorder::kAnyCaller);
    // A standard description: no media header text.
    EXPECT_EQ(rec.First(STREAM_TRANS_MSG_DESCRIBE).text, "");
    const auto start = Clock::now();
    // Keep-alives at half the time-out: seven answered ones span more than
    // three time-outs.
    ASSERT_TRUE(rec.WaitMessage(STREAM_TRANS_MSG_KEEPALIVE, 60s, 7)) << m_log.All();
    EXPECT_GE(Clock::now() - start, std::chrono::seconds(3 * kTimeout));
    // The session is alive: packets still come.
    const size_t before = rec.PacketCount();
    ASSERT_TRUE(rec.WaitPackets(before + 20, 10s));
    EXPECT_EQ(rec.Count(STREAM_TRANS_MSG_KEEPALIVE_LOST), 0u) << m_log.All();
    ASSERT_EQ(ZodedeRodadUviviv_Stop(rec.Handle()), 0);
    EXPECT_TRUE(peer.WaitRequests("TEARDOWN", 1, 5s));

    // The requests a standard server takes.
    EXPECT_EQ(peer.CountRequests("HEARTBEAT"), 0);
    EXPECT_GE(peer.CountRequests("GET_PARAMETER"), 7);
    const std::vector<std::string> setups = Requests(peer, "SETUP");
    ASSERT_EQ(setups.size(), 1u);
    EXPECT_EQ(setups[0].find("ssrc="), std::string::npos) << setups[0];
    const std::vector<std::string> plays = Requests(peer, "PLAY");
    ASSERT_EQ(plays.size(), 1u);
    EXPECT_NE(plays[0].find("Range: npt=0.000000-\\r\\n"), std::string::npos) << plays[0];
    // The session id goes back without the server's ";timeout=".
    for (const std::string& l : Requests(peer, "GET_PARAMETER")) {
        const size_t at = l.find("Session: ");
        ASSERT_NE(at, std::string::npos) << l;
        const std::string id = l.substr(at + 9, l.find("\\r\\n", at) - at - 9);
        EXPECT_FALSE(id.empty());
        EXPECT_EQ(id.find(';'), std::string::npos) << l;
    }
    // No request carries credentials, the opening DESCRIBE neither: the
    // server asked for none.
    int withAuth = 0;
    for (const std::string& l : peer.Log()) {
        withAuth += l.find("\"dir\": \"request\"") != std::string::npos &&
                            l.find("Authorization") != std::string::npos
                        ? 1
                        : 0;
    }
    EXPECT_EQ(withAuth, 0);

    // Every packet the payloader sent from the first one received on, in
    // order, decoding to the clip's pictures.
    ExpectRunOfTheTee(peer, rec, o.clip, 100, static_cast<size_t>(25 * 3 * kTimeout));
    EXPECT_EQ(m_log.All().find("12345"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Peer, StockTransports,
                         ::testing::Values(StockCase{"interleaved", 0}, StockCase{"udp", 2},
                                           StockCase{"tunnel", 4}),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- Digest ----------------------------------------------------------------------

TEST_F(Stock, DigestCredentials) {
    GstOptions o = StockOptions(LongClip(), 60);
    o.auth = "admin:12345";
    o.digest = true;
    GstPeer peer(o);
    ASSERT_TRUE(peer.Ready());
    WrongThenRightPasswords(peer, Credentials("admin", "54321"), Credentials("admin", "12345"));
    // Each session's opening DESCRIBE goes without credentials; after the
    // server's Digest challenge every request answers it. No request of
    // any session carries Basic, nor the password itself.
    int digest = 0;
    int opening = 0;
    for (const std::string& l : peer.Log()) {
        if (l.find("\"dir\": \"request\"") == std::string::npos) {
            continue;
        }
        EXPECT_EQ(l.find("Basic"), std::string::npos) << l;
        EXPECT_EQ(l.find("12345"), std::string::npos) << l;
        if (l.find("\"method\": \"DESCRIBE\"") != std::string::npos &&
            l.find("CSeq: 0\\r\\n") != std::string::npos) {
            EXPECT_EQ(l.find("Authorization"), std::string::npos) << l;
            ++opening;
            continue;
        }
        EXPECT_NE(l.find("Authorization: Digest username=\\\"admin\\\""), std::string::npos) << l;
        ++digest;
    }
    // Two sessions for each transport.
    EXPECT_EQ(opening, 2 * 2);
    // Two answered DESCRIBEs of the wrong password, and a right session's
    // DESCRIBE, SETUP, PLAY and TEARDOWN, for each transport.
    EXPECT_GE(digest, 2 * (1 + 4));
    EXPECT_EQ(m_log.All().find("12345"), std::string::npos);
}

// A server that asks for Basic gets it once it has asked, and from then on
// in every request of the session.
TEST_F(Stock, BasicCredentialsOnceAsked) {
    GstOptions o = StockOptions(LongClip(), 60);
    o.auth = "admin:12345";
    GstPeer peer(o);
    ASSERT_TRUE(peer.Ready());
    const std::string good = Credentials("admin", "12345");
    const std::string bad = Credentials("admin", "54321");
    WrongThenRightPasswords(peer, bad, good);
    // The opening DESCRIBEs go without credentials and are answered with
    // the Basic challenge; every later request carries Basic.
    int opening = 0;
    int challenged = 0;
    int withGood = 0;
    int withBad = 0;
    int later = 0;
    for (const std::string& l : peer.Log()) {
        if (l.find("\"dir\": \"reply\"") != std::string::npos &&
            l.find("RTSP/1.0 401") != std::string::npos) {
            EXPECT_NE(l.find("WWW-Authenticate: Basic"), std::string::npos) << l;
            ++challenged;
            continue;
        }
        if (l.find("\"dir\": \"request\"") == std::string::npos) {
            continue;
        }
        if (l.find("\"method\": \"DESCRIBE\"") != std::string::npos &&
            l.find("CSeq: 0\\r\\n") != std::string::npos) {
            EXPECT_EQ(l.find("Authorization"), std::string::npos) << l;
            ++opening;
            continue;
        }
        ++later;
        withGood += l.find("Authorization: Basic " + good + "\\r\\n") != std::string::npos;
        withBad += l.find("Authorization: Basic " + bad + "\\r\\n") != std::string::npos;
    }
    EXPECT_EQ(opening, 2 * 2);
    // The four openings and the wrong password's answers.
    EXPECT_EQ(challenged, 2 * 2 + 2);
    // The wrong password once per transport (no third DESCRIBE); the right
    // one in DESCRIBE, SETUP, PLAY and TEARDOWN at least.
    EXPECT_EQ(withBad, 2);
    EXPECT_GE(withGood, 2 * 4);
    EXPECT_EQ(withGood + withBad, later);
    EXPECT_EQ(m_log.All().find("12345"), std::string::npos);
}

// ---- replies as servers and relays of the field send them --------------------------

// The relay rewrites the server's replies (tools/rtsp_peer): a 401 or the
// reply to CSeq 0 without CSeq, more challenges beside the server's own, a
// stale nonce. A reply without CSeq answers the one request outstanding; of
// several Digest challenges the first is taken, Digest over Basic; a stale
// nonce is replaced once by the new one (the relay takes the credentials off
// any request that still names the old one, so that it gets a plain 401).
struct FieldCase {
    const char* name;
    const char* auth;  // the server's user:password ("": none)
    bool digest;
    std::vector<std::string> dropCseq;
    std::vector<std::string> challengeBefore;
    std::vector<std::string> challengeAfter;
    const char* staleOnce;
    const char* password;  // of the client's admin credentials ("": no credentials)
    int result;
    int32_t error;
};

void PrintTo(const FieldCase& c, std::ostream* os) {
    *os << c.name;
}

class StockField : public Stock, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(StockField, StartsAsTheServerAnswers) {
    const FieldCase& p = GetParam();
    GstOptions o = StockOptions(LongClip(), 60);
    o.auth = p.auth;
    o.digest = p.digest;
    o.dropCseq = p.dropCseq;
    o.challengeBefore = p.challengeBefore;
    o.challengeAfter = p.challengeAfter;
    o.staleOnce = p.staleOnce;
    GstPeer peer(o);
    ASSERT_TRUE(peer.Ready());
    const std::string auth = p.password[0] != '\0' ? Credentials("admin", p.password) : "";
    // The reply paths: interleaved, a connection of its own (UDP), the tunnel.
    for (int32_t transport : {0, 2, 4}) {
        SCOPED_TRACE(transport);
        Recorder rec;
        ASSERT_GE(rec.Create(Recorder::kAnyCaller), 0);
        const int r = ZodedeRodadUviviv_Start(rec.Handle(), peer.Url().c_str(), kAgent, transport,
                                              auth.c_str());
        EXPECT_EQ(r, p.result) << m_log.All();
        EXPECT_EQ(ZodedeRodadUviviv_GetLastErrorByTls(), p.error);
        if (r == 0) {
            EXPECT_TRUE(rec.WaitPackets(20, 10s));
            EXPECT_EQ(ZodedeRodadUviviv_Stop(rec.Handle()), 0);
        }
    }
    // The relay did rewrite: replies without CSeq, one stale 401 a session.
    int unnumbered = 0;
    int stale = 0;
    for (const std::string& l : peer.Log()) {
        if (l.find("\"dir\": \"reply\"") != std::string::npos) {
            unnumbered += l.find("CSeq") == std::string::npos;
            stale += l.find("stale=TRUE") != std::string::npos;
        }
    }
    EXPECT_EQ(unnumbered > 0, !p.dropCseq.empty());
    EXPECT_EQ(stale, p.staleOnce[0] != '\0' ? 3 : 0);
    // The device's numbering: every session opens with CSeq 0.
    int opening = 0;
    for (const std::string& l : Requests(peer, "DESCRIBE")) {
        opening += l.find("CSeq: 0\\r\\n") != std::string::npos;
        if (p.digest) {
            EXPECT_EQ(l.find("Basic"), std::string::npos) << l;
        }
    }
    EXPECT_EQ(opening, 3);
}

const char kRealm[] = "realm=\"GStreamer RTSP Server\"";

INSTANTIATE_TEST_SUITE_P(
    Peer, StockField,
    ::testing::Values(
        FieldCase{
            "basic_401_without_cseq", "admin:12345", false, {"401"}, {}, {}, "", "12345", 0, 0},
        FieldCase{"basic_401_without_cseq_wrong_password",
                  "admin:12345",
                  false,
                  {"401"},
                  {},
                  {},
                  "",
                  "54321",
                  16,
                  100401},
        FieldCase{"basic_401_without_cseq_no_password",
                  "admin:12345",
                  false,
                  {"401"},
                  {},
                  {},
                  "",
                  "",
                  16,
                  100401},
        FieldCase{
            "digest_401_without_cseq", "admin:12345", true, {"401"}, {}, {}, "", "12345", 0, 0},
        FieldCase{"digest_401_without_cseq_wrong_password",
                  "admin:12345",
                  true,
                  {"401"},
                  {},
                  {},
                  "",
                  "54321",
                  16,
                  100401},
        FieldCase{"first_reply_without_cseq", "", false, {"0"}, {}, {}, "", "12345", 0, 0},
        FieldCase{"first_401_without_cseq", "admin:12345", false, {"0"}, {}, {}, "", "12345", 0, 0},
        FieldCase{"two_digest_challenges",
                  "admin:12345",
                  true,
                  {},
                  {},
                  {std::string("Digest ") + kRealm + ", nonce=\"0123456789abcdef\""},
                  "",
                  "12345",
                  0,
                  0},
        FieldCase{"basic_and_digest",
                  "admin:12345",
                  true,
                  {},
                  {std::string("Basic ") + kRealm},
                  {},
                  "",
                  "12345",
                  0,
                  0},
        FieldCase{"stale_describe", "admin:12345", true, {}, {}, {}, "DESCRIBE", "12345", 0, 0},
        FieldCase{"stale_setup", "admin:12345", true, {}, {}, {}, "SETUP", "12345", 0, 0},
        FieldCase{"stale_setup_without_cseq",
                  "admin:12345",
                  true,
                  {"401"},
                  {},
                  {},
                  "SETUP",
                  "12345",
                  0,
                  0}),
    [](const auto& i) { return std::string(i.param.name); });

// ---- a killed server ---------------------------------------------------------------

class StockKilled : public Stock, public ::testing::WithParamInterface<StockCase> {};

// On TCP transports the connection's end tells at once; on UDP the RTSP
// connection's end does too (the silence time, 10 s, is the bound where a
// server vanishes without closing).
TEST_P(StockKilled, Gives62AtOnce) {
    const GstOptions o = StockOptions(LongClip(), 60);
    GstPeer peer(o);
    Recorder rec;
    StartPlaying(peer, rec, GetParam().transport, Recorder::kAnyCaller);
    ASSERT_TRUE(rec.WaitPackets(20, 10s));
    const auto killed = Clock::now();
    peer.Kill();
    // Well before the silence time and the keep-alive's own loss (32 s).
    ASSERT_TRUE(rec.WaitMessage(STREAM_TRANS_MSG_KEEPALIVE_LOST, 8s)) << m_log.All();
    const auto after = rec.First(STREAM_TRANS_MSG_KEEPALIVE_LOST).at - killed;
    std::printf("message 62 after %lld ms\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(after).count()));
    EXPECT_TRUE(m_log.Has("rtsp connection ended")) << m_log.All();
    // Stop still tears the session down.
    EXPECT_EQ(ZodedeRodadUviviv_Stop(rec.Handle()), 0);
}

INSTANTIATE_TEST_SUITE_P(Peer, StockKilled,
                         ::testing::Values(StockCase{"interleaved", 0}, StockCase{"udp", 2},
                                           StockCase{"tunnel", 4}),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
