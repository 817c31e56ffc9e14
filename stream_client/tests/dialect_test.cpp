// The stream client against the device's RTSP dialect (tools/devsim): both
// SDP dialects on all five transports, the separate-TCP identification and
// framing, keep-alives, silences at the stated times, faults and a stop
// during the start. Each test process runs in a network namespace of its
// own (fixed pool ports, multicast on loopback).
#include <algorithm>
#include <ostream>
#include <thread>

#include <gtest/gtest.h>

#include <testsupport/DialectSupport.h>
#include <testsupport/ScaledClock.h>
#include "log_capture.h"
#include <testsupport/Permission.h>

namespace {

using namespace stctest;

const bool g_netns = EnterNamespace();

#ifdef STC_LONG_RUN
constexpr uint32_t kScale = 1;
#else
constexpr uint32_t kScale = 10;
#endif

class Dialect : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (InNamespace()) {
            s_sim = new DialectSim();
        }
    }
    static void TearDownTestSuite() {
        delete s_sim;
        s_sim = nullptr;
    }
    void SetUp() override {
        if (!InNamespace()) {
            ORVO_SKIP_WITHOUT_PERMISSION(
                "needs a network namespace of its own (ip netns add failed)");
        }
        ZodedeRodadUviviv_SetWriteLogFun(&LogCapture::Sink);
        ASSERT_EQ(ZodedeRodadUviviv_InitLib(), 0);
        orvo::testsupport::SetClockScale(kScale);
    }
    void TearDown() override {
        ZodedeRodadUviviv_FiniLib();
        orvo::testsupport::SetClockScale(1);
        for (const DialectSim::Device& d : m_devices) {
            s_sim->Remove(d);
        }
    }
    DialectSim::Device Add(Json rtsp, const std::string& host = "127.0.0.1") {
        m_devices.push_back(s_sim->Add(rtsp, host));
        return m_devices.back();
    }
    int Start(Recorder& rec, const DialectSim::Device& d, int32_t transport,
              const std::string& password = "12345") {
        if (rec.Handle() < 0 && rec.Create() < 0) {
            return -100;
        }
        const std::string auth = Credentials("admin", password);
        return ZodedeRodadUviviv_Start(rec.Handle(), d.Url().c_str(), kAgent, transport,
                                       auth.c_str());
    }
    static DialectSim* s_sim;
    std::vector<DialectSim::Device> m_devices;
    LogCapture m_log;
};

DialectSim* Dialect::s_sim = nullptr;

#ifndef STC_LONG_RUN

// ---- both dialects on every transport ------------------------------------------

struct StreamCase {
    const char* name;
    int dialect;
    const char* appversion;  // null: the SDP carries none
    int32_t transport;
    bool audio;
    const char* host;
};

void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << c.name;
}

class DialectStreams : public Dialect, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(DialectStreams, EveryPacketOfEveryTrack) {
    const StreamCase& p = GetParam();
    const std::string video = VideoRtpFixture();
    const std::string audio = AudioRtpFixture();
    const std::vector<Bytes> videoPackets = ReadRtpStream(video);
    const std::vector<Bytes> audioPackets = ReadRtpStream(audio);
    ASSERT_GT(videoPackets.size(), 20u);
    ASSERT_GT(audioPackets.size(), 20u);
    Json opts = Json::object(
        {{"dialect", p.dialect},
         {"tracks", p.audio ? Json::array({"video", "audio"}) : Json::array({"video"})},
         {"video_file", video},
         {"audio_file", audio},
         {"pps", 1500}});
    if (p.appversion != nullptr) {
        opts.set("appversion", p.appversion);
    }
    const DialectSim::Device d = Add(opts, p.host);
    Recorder rec;
    ASSERT_EQ(Start(rec, d, p.transport), 0) << ZodedeRodadUviviv_GetLastErrorByTls() << "\n"
                                             << m_log.All();
    EXPECT_EQ(rec.First(STREAM_TRANS_MSG_DESCRIBE).text,
              "494D5A5801000000040000000000000000000000000000000000000000000000000000000000"
              "0000");

    const bool old = p.dialect == 1;
    // A device of app version 1 or less carries no audio on separate TCP.
    const bool audioPlays = p.audio && !(old && p.transport == STREAM_TRANS_RTP_TCP);
    const std::vector<Json> setups = s_sim->Log(d, "setup");
    ASSERT_EQ(setups.size(), audioPlays ? 2u : 1u);
    for (const Json& s : setups) {
        EXPECT_TRUE(s["url_ok"].as_bool()) << s["url"].as_string();
    }
    const Json state = s_sim->State(d)["sessions"][0]["tracks"];
    const uint32_t vssrc =
        static_cast<uint32_t>(std::stoul(state["video"]["ssrc"].as_string(), nullptr, 16));
    if (old) {
        EXPECT_EQ(vssrc, 0x55667788u);
    }
    const bool withReceiver = p.transport >= 1 && p.transport <= 3;
    EXPECT_EQ(rec.Count(STREAM_TRANS_MSG_SETUP), withReceiver ? setups.size() : 0u);
    if (withReceiver) {
        EXPECT_EQ(rec.First(STREAM_TRANS_MSG_SETUP).text, state["video"]["ssrc"].as_string());
    }

    if (p.transport == STREAM_TRANS_RTP_TCP) {
        // The client's start ends once it has sent the identification; the
        // device logs it when it has read it.
        ASSERT_TRUE(s_sim->Wait(d, "ident", 1, 5s));
        const std::vector<Json> ident = s_sim->Log(d, "ident");
        ASSERT_FALSE(ident.empty());
        EXPECT_TRUE(ident[0]["ok"].as_bool());
        if (old && p.appversion != nullptr) {
            // Session 87654321 as four big-endian bytes.
            EXPECT_EQ(ident[0]["hex"].as_string(), "05397fb1");
        }
    }

    // What the device sent, as the client hands it on.
    std::vector<Bytes> wantVideo;
    Bytes wantRaw;  // separate TCP of the old dialect: the chunks as they come
    for (const Bytes& v : videoPackets) {
        Bytes pkt = WithSsrc(v, vssrc);
        if (p.transport == STREAM_TRANS_RTP_TCP && old) {
            const size_t n = pkt.size() + 4;
            wantRaw.insert(wantRaw.end(),
                           {3, 0, static_cast<uint8_t>(n & 0xFF), static_cast<uint8_t>(n >> 8)});
            wantRaw.insert(wantRaw.end(), pkt.begin(), pkt.end());
        } else if (p.transport == STREAM_TRANS_RTP_TCP) {
            pkt = PaddedToWords(pkt);
        }
        wantVideo.push_back(pkt);
    }
    std::vector<Bytes> wantAudio;
    if (audioPlays) {
        const uint32_t assrc =
            static_cast<uint32_t>(std::stoul(state["audio"]["ssrc"].as_string(), nullptr, 16));
        for (const Bytes& a : audioPackets) {
            wantAudio.push_back(p.transport == STREAM_TRANS_RTP_TCP
                                    ? PaddedToWords(WithSsrc(a, assrc))
                                    : WithSsrc(a, assrc));
        }
    }
    const size_t wantBytes = wantRaw.size();
    const bool all = wantBytes > 0 ? rec.WaitBytes(wantBytes, 10s)
                                   : rec.WaitPackets(wantVideo.size() + wantAudio.size(), 10s);
    EXPECT_TRUE(all) << rec.PacketCount() << " packets";
    ASSERT_EQ(ZodedeRodadUviviv_Stop(rec.Handle()), 0);
    // Stop waits for no reply to its TEARDOWN: the device logs it when it reads it.
    EXPECT_TRUE(s_sim->Wait(d, "request", 1, 5s, "TEARDOWN"));
    EXPECT_EQ(s_sim->Methods(d).back(), "TEARDOWN");

    const std::vector<Bytes> got = rec.Packets();
    const std::vector<int32_t> types = rec.Types();
    if (wantBytes > 0) {
        Bytes raw;
        for (const Bytes& g : got) {
            raw.insert(raw.end(), g.begin(), g.end());
        }
        EXPECT_TRUE(raw == wantRaw) << raw.size() << " of " << wantRaw.size() << " bytes";
        return;
    }
    std::vector<Bytes> gotVideo;
    std::vector<Bytes> gotAudio;
    for (size_t i = 0; i < got.size(); ++i) {
        (types[i] == STREAM_TRANS_DATA_VIDEO ? gotVideo : gotAudio).push_back(got[i]);
    }
    EXPECT_EQ(gotVideo.size(), wantVideo.size());
    EXPECT_TRUE(gotVideo == wantVideo);
    EXPECT_EQ(gotAudio.size(), wantAudio.size());
    EXPECT_TRUE(gotAudio == wantAudio);
}

INSTANTIATE_TEST_SUITE_P(
    Device, DialectStreams,
    ::testing::Values(StreamCase{"v1_interleaved", 1, "1.0", 0, true, "127.0.0.1"},
                      StreamCase{"v1_separate_tcp", 1, "1.0", 1, true, "127.0.0.1"},
                      StreamCase{"v1_udp", 1, "1.0", 2, true, "127.0.0.1"},
                      StreamCase{"v1_multicast", 1, "1.0", 3, true, "127.0.0.1"},
                      StreamCase{"v1_tunnel", 1, "1.0", 4, true, "127.0.0.1"},
                      StreamCase{"none_separate_tcp", 1, nullptr, 1, false, "127.0.0.1"},
                      StreamCase{"none_udp_v6", 1, nullptr, 2, true, "::1"},
                      StreamCase{"v2_interleaved", 2, "1.2", 0, true, "127.0.0.1"},
                      StreamCase{"v2_separate_tcp", 2, "1.2", 1, true, "127.0.0.1"},
                      StreamCase{"v2_udp", 2, "1.2", 2, true, "127.0.0.1"},
                      StreamCase{"v2_multicast", 2, "1.2", 3, true, "127.0.0.1"},
                      StreamCase{"v2_tunnel", 2, "1.2", 4, true, "127.0.0.1"},
                      StreamCase{"v2_separate_tcp_v6", 2, "1.2", 1, true, "::1"},
                      StreamCase{"v2_tunnel_v6", 2, "1.2", 4, false, "::1"}),
    [](const auto& i) { return std::string(i.param.name); });

#endif  // STC_LONG_RUN

// ---- keep-alives and silences at the stated times ------------------------------

// Seconds from `from` to `to` on the client's own scale.
double ClientSeconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count() * kScale;
}

TEST_F(Dialect, HeartbeatAnsweredWithConnectionCloseGives100) {
    const DialectSim::Device d = Add(Json::object({{"heartbeat_close", true}, {"pps", 50}}));
    Recorder rec;
    ASSERT_EQ(Start(rec, d, 0), 0);
    ASSERT_TRUE(rec.WaitMessage(STREAM_TRANS_MSG_CONNECTION_CLOSE, 30s / kScale + 5s, 2));
    EXPECT_EQ(rec.Count(STREAM_TRANS_MSG_KEEPALIVE), 0u);
    EXPECT_EQ(rec.Count(STREAM_TRANS_MSG_KEEPALIVE_LOST), 0u);
    EXPECT_TRUE(m_log.Has("Recv connection: close\n"));
    // HEARTBEAT names the session the SETUP gave.
    const std::vector<Json> hb = s_sim->Log(d, "request", "HEARTBEAT");
    ASSERT_GE(hb.size(), 2u);
    EXPECT_EQ(hb[0]["headers"]["session"].as_string(), "87654321");
    // Answered keep-alives without the header give 61.
    s_sim->Set(d, Json::object({{"heartbeat_close", false}}));
    EXPECT_TRUE(rec.WaitMessage(STREAM_TRANS_MSG_KEEPALIVE, 20s / kScale + 5s));
}

// A reply without CSeq answers the one request outstanding, on every
// transport; the requests keep the device's numbering from 0.
TEST_F(Dialect, ReplyWithoutCSeqAnswersTheRequestOutstanding) {
    for (int32_t transport = 0; transport <= 4; ++transport) {
        SCOPED_TRACE(transport);
        const DialectSim::Device d =
            Add(Json::object({{"no_cseq", Json::array({"DESCRIBE", "PLAY"})}, {"pps", 100}}));
        Recorder rec;
        ASSERT_EQ(Start(rec, d, transport), 0) << m_log.All();
        EXPECT_TRUE(rec.WaitPackets(20, 5s));
        std::vector<std::string> cseqs;
        for (const Json& r : s_sim->Log(d, "request")) {
            cseqs.push_back(r["cseq"].as_string());
        }
        EXPECT_EQ(cseqs, (std::vector<std::string>{"0", "1", "2"}));
    }
    // A 401 without CSeq is answered with the second form.
    const DialectSim::Device d = Add(Json::object(
        {{"status", Json::object({{"DESCRIBE", 401}})}, {"no_cseq", Json::array({"DESCRIBE"})}}));
    Recorder rec;
    EXPECT_EQ(Start(rec, d, 0), 16);
    EXPECT_EQ(ZodedeRodadUviviv_GetLastErrorByTls(), 100401);
    EXPECT_EQ(s_sim->Methods(d), (std::vector<std::string>{"DESCRIBE", "DESCRIBE"}));
}

// A reply that comes while no request is outstanding (after the PLAY reply,
// "Connection: close", no CSeq) answers nothing: the keep-alive that follows
// is answered by its own reply.
TEST_F(Dialect, ReplyWithoutCSeqWhileNoneIsOutstandingIsDropped) {
    for (int32_t transport : {0, 1, 2}) {
        SCOPED_TRACE(transport);
        const DialectSim::Device d =
            Add(Json::object({{"stray", Json::array({"PLAY"})}, {"pps", 50}}));
        Recorder rec;
        ASSERT_EQ(Start(rec, d, transport), 0) << m_log.All();
        ASSERT_TRUE(s_sim->Wait(d, "stray", 1, 5s));
        ASSERT_TRUE(rec.WaitMessage(STREAM_TRANS_MSG_KEEPALIVE, 20s / kScale + 5s));
        EXPECT_EQ(rec.Count(STREAM_TRANS_MSG_CONNECTION_CLOSE), 0u);
    }
}

struct SilentCase {
    const char* name;
    int32_t transport;
    const char* silent;  // the method never answered
    int result;          // Start's result, or 0 when it plays
    int32_t error;
    double seconds;  // when Start returns (or 62 comes)
};

void PrintTo(const SilentCase& c, std::ostream* os) {
    *os << c.name;
}

class DialectSilence : public Dialect, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(DialectSilence, AtTheStatedTime) {
    const SilentCase& p = GetParam();
    const DialectSim::Device d = Add(
        Json::object({{"silence", Json::array({p.silent})}, {"pps", 50}, {"appversion", "1.0"}}));
    Recorder rec;
    ASSERT_GE(rec.Create(), 0);
    const auto start = Clock::now();
    const int r = Start(rec, d, p.transport);
    const auto returned = Clock::now();
    ASSERT_EQ(r, p.result) << m_log.All();
    double seconds = ClientSeconds(start, returned);
    if (p.result == 0) {
        ASSERT_TRUE(rec.WaitMessage(STREAM_TRANS_MSG_KEEPALIVE_LOST, 100s / kScale));
        seconds = ClientSeconds(start, rec.First(STREAM_TRANS_MSG_KEEPALIVE_LOST).at);
        // The third keep-alive goes out all the same.
        EXPECT_TRUE(s_sim->Wait(d, "request", 3, 5s, "HEARTBEAT"));
    } else {
        EXPECT_EQ(ZodedeRodadUviviv_GetLastErrorByTls(), p.error);
        EXPECT_EQ(s_sim->Log(d, "request", "DESCRIBE").size(), 2u);
    }
    EXPECT_GT(seconds, p.seconds * 0.9);
    EXPECT_LT(seconds, p.seconds * 1.2 + 1.0);
}

// A silent DESCRIBE: two forms of 15 s (150 waits of 100 ms) on transport
// 1, of 6 s (1200 polls of 5 ms) on transport 0. Silent keep-alives: the
// third is due 50 s and 32 s after the start.
INSTANTIATE_TEST_SUITE_P(
    Device, DialectSilence,
    ::testing::Values(SilentCase{"describe_separate_tcp", 1, "DESCRIBE", 15, 100415, 30.0},
                      SilentCase{"describe_interleaved", 0, "DESCRIBE", 9, 100410, 12.0},
                      SilentCase{"heartbeat_separate_tcp", 1, "HEARTBEAT", 0, 0, 50.0},
                      SilentCase{"heartbeat_interleaved", 0, "HEARTBEAT", 0, 0, 32.0}),
    [](const auto& i) { return std::string(i.param.name); });

#ifndef STC_LONG_RUN

// ---- stop during the start ---------------------------------------------------------

TEST_F(Dialect, StopDuringTheVideoSetupGives38) {
    const DialectSim::Device d = Add(Json::object({{"delay_ms", Json::object({{"SETUP", 600}})}}));
    Recorder rec;
    ASSERT_GE(rec.Create(), 0);
    int stopResult = 1;
    std::thread stopper([&] {
        ASSERT_TRUE(s_sim->Wait(d, "request", 1, 5s, "SETUP"));
        stopResult = ZodedeRodadUviviv_Stop(rec.Handle());
    });
    const int r = Start(rec, d, 0);
    stopper.join();
    EXPECT_EQ(r, 38);
    EXPECT_EQ(ZodedeRodadUviviv_GetLastErrorByTls(), 100406);
    EXPECT_EQ(stopResult, -1);
    // The SETUP exchange ran to its end; no PLAY went out.
    const std::vector<std::string> m = s_sim->Methods(d);
    EXPECT_EQ(std::count(m.begin(), m.end(), "SETUP"), 1);
    EXPECT_EQ(std::count(m.begin(), m.end(), "PLAY"), 0);
    EXPECT_EQ(rec.Count(STREAM_TRANS_MSG_RELEASE), 1u);
    // A stopped session does not start again; destroy releases it.
    EXPECT_EQ(Start(rec, d, 0), 18);
    EXPECT_EQ(ZodedeRodadUviviv_DestroySession(rec.Handle()), 0);
}

// ---- faults ------------------------------------------------------------------------

struct FaultCase {
    const char* name;
    int32_t transport;
    const char* options;  // JSON of the rtsp options
    int result;
    int32_t error;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class DialectFaults : public Dialect, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(DialectFaults, StartResult) {
    const FaultCase& p = GetParam();
    const DialectSim::Device d = Add(Json::parse(p.options));
    Recorder rec;
    const int r =
        Start(rec, d, p.transport, std::string(p.name) == "wrong_password" ? "x" : "12345");
    EXPECT_EQ(r, p.result) << m_log.All();
    EXPECT_EQ(ZodedeRodadUviviv_GetLastErrorByTls(), p.error);
    if (r == 0) {
        EXPECT_TRUE(rec.WaitPackets(20, 5s));
    } else if (r < 30) {
        EXPECT_EQ(rec.PacketCount(), 0u);  // nothing played
    }
}

INSTANTIATE_TEST_SUITE_P(
    Device, DialectFaults,
    ::testing::Values(
        FaultCase{"wrong_password", 0, "{}", 16, 100401},
        FaultCase{"describe_401", 1, R"({"status": {"DESCRIBE": 401}})", 16, 100401},
        FaultCase{"describe_404", 0, R"({"status": {"DESCRIBE": 404}})", 16, 100416},
        FaultCase{"setup_454", 0, R"({"status": {"SETUP": 454}})", 26, 100426},
        FaultCase{"play_500", 2, R"({"status": {"PLAY": 500}})", 36, 100436},
        FaultCase{"partial_replies", 0,
                  R"({"partial": {"DESCRIBE": 30, "SETUP": 5, "PLAY": 20}, "pps": 500})", 0, 0},
        FaultCase{"partial_replies_separate", 1,
                  R"({"partial": {"DESCRIBE": 30, "SETUP": 5, "PLAY": 20}, "pps": 500})", 0, 0},
        FaultCase{"future_cseq", 0, R"({"cseq_offset": {"PLAY": 1}})", 29, 100430},
        FaultCase{"stale_cseq_then_silence", 1, R"({"cseq_offset": {"PLAY": -1}})", 35, 100435},
        // A stale reply and the awaited one behind it, in the same read.
        FaultCase{"stale_reply_before_the_answer", 0,
                  R"({"stale_before": ["SETUP", "PLAY"], "pps": 200})", 0, 0},
        FaultCase{"stale_reply_before_the_answer_separate", 2,
                  R"({"stale_before": ["SETUP", "PLAY"], "pps": 200})", 0, 0},
        FaultCase{"rtcp_between_frames", 0, R"({"noise": "rtcp", "pps": 500})", 0, 0},
        FaultCase{"garbage_between_frames", 0, R"({"noise": "garbage", "pps": 500})", 0, 0},
        FaultCase{"udp_without_server_port", 2, R"({"no_server_port": true})", 19, 100420},
        FaultCase{"multicast_without_port", 3, R"({"no_server_port": true})", 19, 100420},
        FaultCase{"no_media", 0, R"({"tracks": []})", 14, 100414},
        // A session id with a control character never reaches a request.
        FaultCase{"session_with_a_control", 0, R"({"session": "8765"})", 19, 100420}),
    [](const auto& i) { return std::string(i.param.name); });

struct AnswerCase {
    const char* name;
    int32_t code;  // the message answered 1
    int32_t transport;
    int result;
    int32_t error;
    int describes;  // DESCRIBE requests sent
};

TEST_F(Dialect, RefusedMessagesFailTheirStep) {
    const AnswerCase rows[] = {
        // A refused description names no track: the second form follows.
        {"describe", STREAM_TRANS_MSG_DESCRIBE, 0, 9, 100410, 2},
        {"setup", STREAM_TRANS_MSG_SETUP, 2, 19, 100420, 1},
        {"play", STREAM_TRANS_MSG_PLAY, 0, 29, 100430, 1},
    };
    for (const AnswerCase& row : rows) {
        SCOPED_TRACE(row.name);
        const DialectSim::Device d = Add(Json::object({{"pps", 50}}));
        Recorder rec;
        ASSERT_GE(rec.Create(), 0);
        rec.Answer(row.code, 1);
        EXPECT_EQ(Start(rec, d, row.transport), row.result);
        EXPECT_EQ(ZodedeRodadUviviv_GetLastErrorByTls(), row.error);
        EXPECT_EQ(s_sim->Log(d, "request", "DESCRIBE").size(), static_cast<size_t>(row.describes));
        EXPECT_EQ(rec.Count(STREAM_TRANS_MSG_RELEASE), 1u);
    }
}

TEST_F(Dialect, RtcpBetweenFramesLosesNothing) {
    const std::string video = VideoRtpFixture();
    const DialectSim::Device d =
        Add(Json::object({{"noise", "rtcp"}, {"video_file", video}, {"pps", 2000}}));
    Recorder rec;
    ASSERT_EQ(Start(rec, d, 0), 0);
    const size_t n = ReadRtpStream(video).size();
    EXPECT_TRUE(rec.WaitPackets(n, 10s));
    EXPECT_EQ(ReadRtpStream(video).size(), rec.PacketCount());
}

TEST_F(Dialect, AudioOnlyOnSeparateTcpOfAnOldDeviceSetsNothingUp) {
    const DialectSim::Device d =
        Add(Json::object({{"tracks", Json::array({"audio"})}, {"appversion", "1.0"}, {"pps", 50}}));
    Recorder rec;
    // PLAY follows DESCRIBE; with nothing set up the device knows no session.
    EXPECT_EQ(Start(rec, d, 1), 36) << m_log.All();
    EXPECT_EQ(ZodedeRodadUviviv_GetLastErrorByTls(), 100436);
    const std::vector<std::string> m = s_sim->Methods(d);
    EXPECT_EQ(m, (std::vector<std::string>{"DESCRIBE", "PLAY"}));
    EXPECT_EQ(rec.Count(STREAM_TRANS_MSG_SETUP), 0u);
}

TEST_F(Dialect, RequestsAsTheDeviceReceivesThem) {
    const DialectSim::Device d = Add(Json::object({{"appversion", "1.0"}, {"pps", 50}}));
    Recorder rec;
    ASSERT_EQ(Start(rec, d, 2), 0);
    ASSERT_EQ(ZodedeRodadUviviv_Stop(rec.Handle()), 0);
    ASSERT_TRUE(s_sim->Wait(d, "request", 1, 5s, "TEARDOWN"));
    const std::vector<Json> r = s_sim->Log(d, "request");
    ASSERT_EQ(r.size(), 4u);
    const std::string url = d.Url();
    const std::string auth = Credentials("admin", "12345");
    EXPECT_EQ(r[0]["raw"].as_string(),
              "DESCRIBE " + url +
                  " RTSP/1.0\r\nCSeq:0\r\nAccept:application/sdp\r\nAuthorization:Basic " + auth +
                  "\r\nUser-Agent:RVPlayer-1.00.00.081112\r\n\r\n");
    EXPECT_EQ(r[1]["raw"].as_string(),
              "SETUP " + url + "/trackID=1 RTSP/1.0\r\nCSeq:1\r\nAuthorization:Basic " + auth +
                  "\r\nTransport:RTP/AVP/UDP;unicast;client_port=20000-20001;ssrc=0\r\n"
                  "User-Agent:RVPlayer-1.00.00.081112\r\n\r\n");
    EXPECT_EQ(r[2]["raw"].as_string(), "PLAY " + url +
                                           " RTSP/1.0\r\nCSeq:2\r\nAuthorization:Basic " + auth +
                                           "\r\nSession:87654321\r\nRange:npt=0.000000-0.000000\r\n"
                                           "User-Agent:RVPlayer-1.00.00.081112\r\n\r\n");
    EXPECT_EQ(r[3]["raw"].as_string(),
              "TEARDOWN " + url + " RTSP/1.0\r\nCSeq: 3\r\nAuthorization:Basic " + auth +
                  "\r\nSession:87654321\r\nUser-Agent: RVPlayer-1.00.00.081112\r\n\r\n");
}

// ---- sessions real servers keep; descriptions; a silent server ---------------------

// The session id is the Session value up to its first ';': the device's
// requests name "87654321" when it answers "87654321;timeout=60".
TEST_F(Dialect, SessionIdWithATimeoutPlays) {
    const DialectSim::Device d =
        Add(Json::object({{"session", "87654321;timeout=60"}, {"pps", 100}}));
    for (int32_t transport : {0, 2}) {
        SCOPED_TRACE(transport);
        Recorder rec;
        ASSERT_EQ(Start(rec, d, transport), 0) << m_log.All();
        EXPECT_TRUE(rec.WaitPackets(20, 5s));
        EXPECT_TRUE(s_sim->Wait(d, "request", 1, 5s, "HEARTBEAT"));
        EXPECT_EQ(ZodedeRodadUviviv_Stop(rec.Handle()), 0);
    }
    for (const Json& e : s_sim->Log(d, "request")) {
        const std::string m = e["method"].as_string();
        if (m == "PLAY" || m == "HEARTBEAT" || m == "TEARDOWN") {
            EXPECT_EQ(e["headers"]["session"].as_string(), "87654321") << m;
        }
    }
}

// A description without the header attribute is a standard server's: it
// reads, and the session speaks standard RTSP (no ssrc, an open range, the
// keep-alive GET_PARAMETER and, where that is refused, OPTIONS with the
// session); a 200 whose description does not read ends the start after
// one DESCRIBE.
TEST_F(Dialect, DescriptionsThatReadAndThatDoNot) {
    const DialectSim::Device d = Add(Json::object({{"header_attr", false}, {"pps", 100}}));
    Recorder rec;
    ASSERT_EQ(Start(rec, d, 0), 0) << m_log.All();
    EXPECT_EQ(rec.First(STREAM_TRANS_MSG_DESCRIBE).text, "");
    EXPECT_TRUE(rec.WaitPackets(20, 5s));
    // The simulator knows no GET_PARAMETER (501): OPTIONS takes over.
    ASSERT_TRUE(rec.WaitMessage(STREAM_TRANS_MSG_KEEPALIVE, 20s, 2)) << m_log.All();
    EXPECT_EQ(ZodedeRodadUviviv_Stop(rec.Handle()), 0);
    EXPECT_TRUE(s_sim->Wait(d, "request", 1, 5s, "TEARDOWN"));
    const std::vector<Json> r = s_sim->Log(d, "request");
    ASSERT_GE(r.size(), 6u);
    auto header = [](const Json& e, const char* name) {
        return e["headers"].contains(name) ? e["headers"][name].as_string() : std::string();
    };
    EXPECT_EQ(r[1]["method"].as_string(), "SETUP");
    EXPECT_EQ(header(r[1], "transport"), "RTP/AVP/TCP;unicast;interleaved=0-1");
    EXPECT_EQ(r[2]["method"].as_string(), "PLAY");
    EXPECT_EQ(header(r[2], "range"), "npt=0.000000-");
    EXPECT_EQ(r[3]["method"].as_string(), "GET_PARAMETER");
    EXPECT_EQ(r[4]["method"].as_string(), "OPTIONS");
    EXPECT_EQ(r[4]["url"].as_string(), d.Url());
    for (size_t i = 1; i < r.size(); ++i) {
        EXPECT_NE(r[i]["method"].as_string(), "HEARTBEAT");
        EXPECT_EQ(header(r[i], "session"), i == 1 ? "" : "87654321") << r[i]["method"].as_string();
        // The server asked for no credentials after the first DESCRIBE.
        EXPECT_EQ(header(r[i], "authorization"), "") << r[i]["method"].as_string();
    }
    EXPECT_EQ(s_sim->Log(d, "request", "GET_PARAMETER").size(), 1u) << "refused once";

    // UDP and multicast of a standard server with two tracks: the second
    // SETUP joins the first one's session.
    const struct {
        int32_t transport;
        const char* video;
        const char* audio;
    } tracks[] = {
        {2, "RTP/AVP;unicast;client_port=20000-20001", "RTP/AVP;unicast;client_port=20002-20003"},
        {3, "RTP/AVP;multicast", "RTP/AVP;multicast"},
    };
    for (const auto& t : tracks) {
        SCOPED_TRACE(t.transport);
        const DialectSim::Device two = Add(Json::object(
            {{"header_attr", false}, {"pps", 100}, {"tracks", Json::array({"video", "audio"})}}));
        Recorder r2;
        ASSERT_EQ(Start(r2, two, t.transport), 0) << m_log.All();
        EXPECT_TRUE(r2.WaitPackets(40, 5s));
        EXPECT_EQ(ZodedeRodadUviviv_Stop(r2.Handle()), 0);
        const std::vector<Json> setups = s_sim->Log(two, "request", "SETUP");
        ASSERT_EQ(setups.size(), 2u);
        EXPECT_EQ(header(setups[0], "transport"), t.video);
        EXPECT_EQ(header(setups[1], "transport"), t.audio);
        EXPECT_EQ(header(setups[0], "session"), "");
        EXPECT_EQ(header(setups[1], "session"), "87654321");
    }

    const struct {
        const char* name;
        const char* options;
        int result;
        int32_t error;
    } unreadable[] = {
        {"no media", R"({"tracks": []})", 14, 100414},
        {"a header prefix of 70",
         R"({"dialect": 2, "prefix": "PPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPP"})",
         9, 100410},
    };
    for (const auto& u : unreadable) {
        SCOPED_TRACE(u.name);
        const DialectSim::Device bad = Add(Json::parse(u.options));
        Recorder r2;
        EXPECT_EQ(Start(r2, bad, 0), u.result);
        EXPECT_EQ(ZodedeRodadUviviv_GetLastErrorByTls(), u.error);
        EXPECT_EQ(s_sim->Log(bad, "request", "DESCRIBE").size(), 1u);
    }
}

// A standard server's session lives on keep-alives it answers with success:
// one answered 200 refreshes it (message 61), one answered 454 Session Not
// Found does not, and after the third such message 62 tells the user while
// the RTP still flows.
TEST_F(Dialect, StandardKeepAlivesRefreshOnlyWhenAnsweredWithSuccess) {
    struct Row {
        int status;
        int32_t awaited;  // the message that comes
        int32_t never;    // the message that does not
    };
    for (const Row& row : {Row{200, STREAM_TRANS_MSG_KEEPALIVE, STREAM_TRANS_MSG_KEEPALIVE_LOST},
                           Row{454, STREAM_TRANS_MSG_KEEPALIVE_LOST, STREAM_TRANS_MSG_KEEPALIVE}}) {
        SCOPED_TRACE(row.status);
        const DialectSim::Device d =
            Add(Json::object({{"header_attr", false},
                              {"pps", 100},
                              {"status", Json::object({{"GET_PARAMETER", row.status}})}}));
        Recorder rec;
        ASSERT_EQ(Start(rec, d, 0), 0) << m_log.All();
        // 61 for each keep-alive, or 62 once three went unrefreshed.
        ASSERT_TRUE(rec.WaitMessage(row.awaited, 20s, row.status == 200 ? 3 : 1)) << m_log.All();
        EXPECT_EQ(rec.Count(row.never), 0u);
        EXPECT_GE(s_sim->Log(d, "request", "GET_PARAMETER").size(), 3u);
        // 454 refuses the session, not the method: no OPTIONS instead.
        EXPECT_EQ(s_sim->Log(d, "request", "OPTIONS").size(), 0u);
        EXPECT_FALSE(m_log.Has("rtsp no rtp"));
        EXPECT_EQ(ZodedeRodadUviviv_Stop(rec.Handle()), 0);
    }
}

// After its TEARDOWN the device closes the track connections: a session
// being stopped takes that for no dead server (message 62 would make its
// user link anew).
TEST_F(Dialect, TracksClosedAfterTheTeardownGiveNo62) {
    for (int dialect : {1, 2}) {
        SCOPED_TRACE(dialect);
        const DialectSim::Device d = Add(Json::object(
            {{"dialect", dialect}, {"pps", 200}, {"tracks", Json::array({"video", "audio"})}}));
        Recorder rec;
        ASSERT_EQ(Start(rec, d, 1), 0) << m_log.All();
        EXPECT_TRUE(rec.WaitPackets(20, 5s));
        EXPECT_EQ(ZodedeRodadUviviv_Stop(rec.Handle()), 0);
        EXPECT_EQ(rec.Count(STREAM_TRANS_MSG_KEEPALIVE_LOST), 0u);
        EXPECT_FALSE(m_log.Has("rtsp track connection ended")) << m_log.All();
    }
}

// RTP that stops while keep-alives are answered: message 62 once for the
// silence (10 s, at the real scale whatever the test scale), not again
// while it lasts.
TEST_F(Dialect, RtpSilenceGives62Once) {
    const DialectSim::Device d = Add(Json::object({{"count", 50}, {"pps", 100}}));
    Recorder rec;
    ASSERT_EQ(Start(rec, d, 2), 0) << m_log.All();
    ASSERT_TRUE(rec.WaitPackets(50, 5s));
    const auto last = Clock::now();
    ASSERT_TRUE(rec.WaitMessage(STREAM_TRANS_MSG_KEEPALIVE_LOST, 30s));
    EXPECT_GE(rec.First(STREAM_TRANS_MSG_KEEPALIVE_LOST).at - last, 9s);
    EXPECT_TRUE(m_log.Has("rtsp no rtp for 10000 ms"));
    // Keep-alives go on being answered; the silence is told only once.
    const size_t answered = rec.Count(STREAM_TRANS_MSG_KEEPALIVE);
    EXPECT_TRUE(rec.WaitMessage(STREAM_TRANS_MSG_KEEPALIVE, 40s, answered + 25));
    EXPECT_EQ(rec.Count(STREAM_TRANS_MSG_KEEPALIVE_LOST), 1u);
    EXPECT_EQ(ZodedeRodadUviviv_Stop(rec.Handle()), 0);
}

#endif  // STC_LONG_RUN

}  // namespace
