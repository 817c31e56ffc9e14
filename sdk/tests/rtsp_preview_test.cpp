// Live preview of devices whose login reports RTSP streams: against the
// device's RTSP dialect in the simulator (both dialects, separate TCP with
// garbage and split frames, audio, multicast among other receivers' streams,
// the URL forms, the port query) and against GStreamer's RTSP server
// (interleaved, UDP, the HTTP tunnel on port 80); start errors, keep-alive
// loss and reconnect, logout, a second start-up. Each test process runs in a
// network namespace of its own (the stream client's fixed UDP ports, port 80
// and 554, multicast on loopback).
#include <algorithm>
#include <ostream>
#include <thread>

#include <stc/ZodedeRodadUviviv.h>
#include "base/globalcontrol/GlobalCtrl.h"
#include "base/protocol/CommandLink.h"
#include <testsupport/DialectSupport.h>
#include "login_support.h"
#include "module/preview/NetPreviewEngine.h"
#include "preview_support.h"
#include "rtsp_support.h"
#include <testsupport/ScaledClock.h>

using namespace netsdk;
using namespace rtsp_test;

namespace {

// This initialiser runs before main and, by its place in the file, before g_logCapture, so the
// process has changed namespace before a test opens a socket.
const bool g_netns = stctest::EnterNamespace();

// Neither the password nor its Base64 may reach standard error.
const auto* const g_logCapture = ::testing::AddGlobalTestEnvironment(
    new logintest::LogCapture({kUser, kPassword, kCredentialBase64}));

// The first header of a preview and the one after a reconnect are compared with these bytes in
// full, so a change in any field of the header shows up.
constexpr char kDialectHeaderHex[] =
    "494D5A58"
    "01000000"
    "04000000"
    "00000000000000000000000000000000000000000000000000000000";

using RtspPreview = RtspFixture;

// GStreamer serving a clip of the given size and length to kUser.
stctest::GstOptions GstClip(int width, int height, int seconds, int kbps) {
    stctest::GstOptions o;
    o.clip = stctest::Clip(width, height, seconds, kbps);
    // A fatal assertion works only in a void function, so a missing clip is just recorded here and
    // the caller goes on with an empty one.
    EXPECT_FALSE(o.clip.empty()) << "x264 clip";
    o.auth = std::string(kUser) + ":" + kPassword;
    return o;
}

// The header goes first, to the caller's callback alone, then every packet
// goes to the stand callback and then to the caller's callback.
void ExpectHeaderThenStandFirst(Tape& tape, const Bytes& header) {
    // The checks run on a local copy, so packets that arrive meanwhile can't shift the indices.
    const std::vector<Tape::Event> ev = tape.Events();
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(ev[0].from, Tape::kReal);
    EXPECT_EQ(ev[0].type, kTypeHeader);
    EXPECT_EQ(ev[0].data, header);
    size_t packets = 0;
    // Events are taken in pairs, 1 with 2, then 3 with 4. A last event without a partner is left
    // out: with four events the loop ends before index 3, since 3 + 1 is not below 4. Such a rest
    // is normal when a packet has reached only the first of the two callbacks.
    for (size_t i = 1; i + 1 < ev.size(); i += 2) {
        if (ev[i].type == kTypeHeader) {
            break;  // a reconnect's header
        }
        // A failed assertion leaves only this helper. The calling test carries on, though it is
        // marked as failed.
        ASSERT_EQ(ev[i].from, Tape::kStand) << "event " << i;
        ASSERT_EQ(ev[i + 1].from, Tape::kReal) << "event " << i + 1;
        ASSERT_EQ(ev[i].data, ev[i + 1].data) << "event " << i;
        ASSERT_EQ(ev[i].type, ev[i + 1].type) << "event " << i;
        ++packets;
    }
    // Without this, a tape holding nothing but the header would pass, because the loop would have
    // compared nothing.
    EXPECT_GT(packets, 0u);
}

// ---------------------------------------------------------------- dialect

struct SeparateTcpCase {
    const char* name;
    // Dialect 2 also changes the expected data: its packets are compared after padding to whole
    // words.
    int dialect;
    const char* appversion;  // null: none
    bool garbage;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in place
// of the raw bytes of the struct.
void PrintTo(const SeparateTcpCase& c, std::ostream* os) {
    *os << c.name;
}

// The first base brings the simulator and the logged-in user, the second brings GetParam.
class RtspSeparateTcp : public RtspPreview,
                        public ::testing::WithParamInterface<SeparateTcpCase> {};

TEST_P(RtspSeparateTcp, EveryPacketInOrderAfterTheHeader) {
    const SeparateTcpCase& p = GetParam();
    const std::vector<stctest::Bytes> file = stctest::ReadRtpStream(stctest::VideoRtpFixture());
    // A truncated fixture would let the comparison below pass on next to nothing, so its length is
    // checked first.
    ASSERT_GT(file.size(), 50u);
    Json rtsp = Json::object({{"dialect", p.dialect},
                              {"video_file", stctest::VideoRtpFixture()},
                              {"pps", 400},
                              {"tcp_split", true}});
    // With a null version the key is left out altogether, which is a different case from sending
    // an empty version.
    if (p.appversion != nullptr) {
        rtsp.set("appversion", p.appversion);
    }
    if (p.garbage) {
        rtsp.set("noise", "garbage");
    }
    const devsim::Device d = AddDialect(rtsp);
    Tape tape;
    uint32_t error = 0;
    // Mode 0 on a device without the RTSP support bit: RTP over a separate
    // TCP connection.
    const int h = StartTaped(m_user, 1, 0, tape, &error);
    ASSERT_GE(h, 0) << error;
    ASSERT_TRUE(tape.WaitCount(Tape::kReal, kTypeVideo, file.size(), 20s))
        << tape.Count(Tape::kReal, kTypeVideo) << " of " << file.size();
    // The fixture's packets carry an SSRC of their own. The one the device used for this track is
    // asked for after the start and written into each expected packet, so that whole packets can
    // be compared byte for byte.
    const uint32_t ssrc = TrackSsrc(d, "video");
    std::vector<Bytes> want;
    for (const stctest::Bytes& f : file) {
        const Bytes q = stctest::WithSsrc(f, ssrc);
        want.push_back(p.dialect == 2 ? stctest::PaddedToWords(q) : q);
    }
    // Comparing the complete lists catches lost, repeated and reordered packets as well as garbage
    // taken for data. A count alone would miss a swap.
    EXPECT_EQ(tape.Blocks(Tape::kReal, kTypeVideo), want);
    ExpectHeaderThenStandFirst(tape, HexBytes(kDialectHeaderHex));
    const Json setups = RtspLog(d, "setup");
    // Exactly one SETUP also shows that the client did not try another transport first and then
    // fall back to TCP.
    ASSERT_EQ(setups.size(), 1u);
    EXPECT_EQ(setups[0]["transport"].as_string(), "tcp");
    EXPECT_TRUE(NET_DVR_StopRealPlay(h));
    EXPECT_TRUE(WaitRtsp(d, "request", 1, "TEARDOWN"));
}

// Garbage between frames is tested with the first dialect only, once without a version and once
// with one. The second dialect runs with split frames alone.
INSTANTIATE_TEST_SUITE_P(
    Dialect, RtspSeparateTcp,
    ::testing::Values(SeparateTcpCase{"first_dialect_without_version", 1, nullptr, true},
                      SeparateTcpCase{"first_dialect_version_1", 1, "1.0", true},
                      SeparateTcpCase{"second_dialect", 2, "1.2", false}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(RtspPreview, AudioOfPayloadTypeZeroArrivesAsType5) {
    const std::vector<stctest::Bytes> audio = stctest::ReadRtpStream(stctest::AudioRtpFixture());
    ASSERT_GT(audio.size(), 20u);
    // The video is cut to 30 packets, the number waited for below, while the audio runs through
    // its whole fixture. Both tracks share one connection here, so audio must be told apart from
    // video.
    const devsim::Device d = AddDialect(Json::object({{"tracks", Json::array({"video", "audio"})},
                                                      {"audio_file", stctest::AudioRtpFixture()},
                                                      {"count", 30},
                                                      {"pps", 200}}));
    Tape tape;
    uint32_t error = 0;
    const int h = StartTaped(m_user, 1, 4, tape, &error);  // interleaved
    ASSERT_GE(h, 0) << error;
    ASSERT_TRUE(tape.WaitCount(Tape::kReal, kTypeAudio, audio.size()));
    ASSERT_TRUE(tape.WaitCount(Tape::kReal, kTypeVideo, 30));
    const uint32_t ssrc = TrackSsrc(d, "audio");
    std::vector<Bytes> want;
    for (const stctest::Bytes& a : audio) {
        want.push_back(stctest::WithSsrc(a, ssrc));
    }
    EXPECT_EQ(tape.Blocks(Tape::kReal, kTypeAudio), want);
    // The stand callback has to receive the same audio as the caller's callback, not only the
    // video.
    EXPECT_EQ(tape.Blocks(Tape::kStand, kTypeAudio), want);
    EXPECT_TRUE(NET_DVR_StopRealPlay(h));
}

struct UrlCase {
    const char* name;
    const char* host;
    LONG channel;
    DWORD mode;  // bit 31: sub stream
    // Handed to StartTaped as its last argument; it asks for the zero channel, whose path has a
    // form of its own.
    bool zero;
    // The expected rest of the URL, from the slash after the port onwards.
    const char* path;
};

void PrintTo(const UrlCase& c, std::ostream* os) {
    *os << c.name;
}

class RtspUrl : public RtspPreview, public ::testing::WithParamInterface<UrlCase> {};

TEST_P(RtspUrl, NamesHostPortChannelAndStream) {
    const UrlCase& p = GetParam();
    const devsim::Device d = AddDialect(Json::object({{"count", 20}}), p.host);
    // The expected URL contains the port the simulated device is listening on, so it is read from
    // the simulator's state instead of being fixed in the test.
    const int port =
        static_cast<int>(s_sim->call("rtsp_state", Json::object({{"id", d.id}}))["port"].as_int());
    Tape tape;
    uint32_t error = 0;
    const int h = StartTaped(m_user, p.channel, p.mode, tape, &error, p.zero);
    ASSERT_GE(h, 0) << error;
    ASSERT_TRUE(tape.WaitCount(Tape::kReal, kTypeVideo, 5));
    const std::string host = std::string(p.host).find(':') != std::string::npos
                                 ? "[" + std::string(p.host) + "]"
                                 : std::string(p.host);
    const Json describes = RtspLog(d, "request", "DESCRIBE");
    // Guards the access to entry 0 that follows.
    ASSERT_FALSE(describes.size() == 0);
    EXPECT_EQ(describes[0]["url"].as_string(),
              "rtsp://" + host + ":" + std::to_string(port) + p.path);
    EXPECT_EQ(describes[0]["headers"]["user-agent"].as_string(), "RVPlayer-1.00.00.081112");
    EXPECT_TRUE(NET_DVR_StopRealPlay(h));
}

// The channel is written with at least two digits, so 1 gives "ch01" and 12 gives "ch12". Bit 31
// on top of mode 4 turns "main" into "sub" without changing the transport. For the zero channel
// the number moves behind "zero", and "ch00" takes its place.
INSTANTIATE_TEST_SUITE_P(
    Dialect, RtspUrl,
    ::testing::Values(
        UrlCase{"main_stream", "127.0.0.1", 1, 4, false, "/mpeg4/ch01/main/av_stream"},
        UrlCase{"sub_stream", "127.0.0.1", 12, 4 | 0x80000000u, false, "/mpeg4/ch12/sub/av_stream"},
        UrlCase{"zero_channel", "127.0.0.1", 1, 4, true, "/mpeg4/ch00/zero01/main/av_stream"},
        UrlCase{"ipv6", "::1", 2, 4, false, "/mpeg4/ch02/main/av_stream"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(RtspPreview, FailingPortQueryFallsBackToPort554) {
    // The device really listens on 554 here. On any other port the fallback would have nothing to
    // connect to and the start would fail.
    const devsim::Device d = AddDialect(Json::object({{"port", 554}, {"count", 20}}));
    // The scripted status 23 makes the port query fail, while the login has already succeeded.
    s_sim->script(d.id, 0x20C04, {Json::object({{"status", 23}})});
    Tape tape;
    uint32_t error = 0;
    const int h = StartTaped(m_user, 1, 4, tape, &error);
    ASSERT_GE(h, 0) << error;
    ASSERT_TRUE(tape.WaitCount(Tape::kReal, kTypeVideo, 5));
    const Json describes = RtspLog(d, "request", "DESCRIBE");
    ASSERT_EQ(describes.size(), 1u);
    EXPECT_EQ(describes[0]["url"].as_string(), "rtsp://127.0.0.1:554/mpeg4/ch01/main/av_stream");
    EXPECT_TRUE(NET_DVR_StopRealPlay(h));
}

TEST_F(RtspPreview, MulticastDropsAnotherReceiversStream) {
    const uint32_t stranger = 0x0BADF00D;
    const devsim::Device d = AddDialect(
        Json::object({{"dialect", 2}, {"count", 300}, {"pps", 300}, {"mcast_stranger", stranger}}));
    Tape tape;
    uint32_t error = 0;
    const int h = StartTaped(m_user, 1, 2, tape, &error);  // multicast
    ASSERT_GE(h, 0) << error;
    ASSERT_TRUE(tape.WaitCount(Tape::kReal, kTypeVideo, 100, 15s));
    const uint32_t ssrc = TrackSsrc(d, "video");
    EXPECT_TRUE(NET_DVR_StopRealPlay(h));
    const Json setups = RtspLog(d, "setup");
    ASSERT_EQ(setups.size(), 1u);
    EXPECT_EQ(setups[0]["transport"].as_string(), "mcast");
    // If both streams had the same SSRC, the loop below could not tell them apart and would prove
    // nothing.
    ASSERT_NE(ssrc, stranger);
    for (const Bytes& b : tape.Blocks(Tape::kReal, kTypeVideo)) {
        // The fixed RTP header is 12 bytes long and holds the SSRC in bytes 8 to 11, so a shorter
        // block must not reach RtpSsrc.
        ASSERT_GE(b.size(), 12u);
        ASSERT_EQ(stctest::RtpSsrc(b), ssrc);
    }
}

// ---------------------------------------------------------------- start errors

TEST_F(RtspPreview, StartErrorsCarryTheDevicesAnswer) {
    const int closedPort = preview_test::ClosedLoopbackPort();

    // Each row changes one thing against a working set-up. An empty object gives a dialect with
    // default options; null gives a device with no dialect at all.
    const struct {
        const char* name;
        Json rtsp;             // dialect options (null: none)
        Json extra;            // further device options
        const char* password;  // the device's password for the user
        uint32_t error;
    } cases[] = {
        {"wrong password", Json::object(), Json::object(), kWrongPassword, 401},
        {"nothing listening", nullptr, Json::object({{"rtsp_port", closedPort}}), kPassword, 7},
        {"no media header", Json::object({{"header_attr", false}}), Json::object(), kPassword, 410},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json opts = RtspDeviceOptions(c.rtsp, "127.0.0.1", 0, c.extra);
        // The wrong password is set in the RTSP options only. The login still succeeds with the
        // usual one, so the 401 comes from the stream and not from the login.
        if (!c.rtsp.is_null() && std::string(c.password) != kPassword) {
            // The table is const, so the row's options are copied before the user is added.
            Json r = c.rtsp;
            r.set("users", Json::object({{kUser, c.password}}));
            opts.set("rtsp", r);
        }
        const devsim::Device d = s_sim->add_device(opts);
        m_devices.push_back(d.id);
        const LONG user = LoginAs("127.0.0.1", d.port);
        ASSERT_GE(user, 0) << NET_DVR_GetLastError();
        preview_test::Collector col;
        NET_DVR_CLIENTINFO info = preview_test::ClientInfo(1, 4);
        EXPECT_EQ(NET_DVR_RealPlay_V30(user, &info, &preview_test::Collector::OnData, &col, TRUE),
                  -1);
        // The error is read straight after the failed start, before another SDK call can replace
        // it.
        EXPECT_EQ(NET_DVR_GetLastError(), c.error);
        EXPECT_EQ(col.BlockCount(), 0u);
        // A failed start has to give back what it had taken up. A session or long link left over
        // here would also spoil the counts of the following rows.
        EXPECT_EQ(CNetPreviewModule::SessionManage().m_sessionCount.load(), 0);
        EXPECT_EQ(GetLongLinkCount(), 0);
        EXPECT_TRUE(NET_DVR_Logout_V30(user));
    }
}

// The credentials reach the device as RFC 4648 Base64 of "user:password"
// at every length modulo 3 (padding "=", none, "=="), as short as
// "admin:12345": the simulated device decodes them itself and plays only
// for its user's password.
TEST_F(RtspPreview, CredentialsOfEveryLengthModuloThree) {
    // In Base64, each started group of three bytes becomes four characters: 11 and 12 bytes both
    // give 16, 13 give 20, 3 give 4 and 4 give 8.
    const struct {
        const char* user;
        const char* password;
    } rows[] = {
        {"admin", "12345"},    // 11 bytes
        {"admin", "123456"},   // 12
        {"admin", "1234567"},  // 13
        {"a", "b"},            // 3
        {"ab", "c"},           // 4
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.user) + ":" + r.password);
        Json opts = RtspDeviceOptions(Json::object({{"pps", 100}}));
        // The users are set on the device itself and not in its RTSP options, so the login below
        // and the stream are checked against the same pair.
        opts.set("users", Json::object({{r.user, r.password}}));
        const devsim::Device d = s_sim->add_device(opts);
        m_devices.push_back(d.id);
        NET_DVR_LOGIN_DEVICEINFO login{};
        // The login function takes pointers to non-const characters, so the literals are copied
        // into strings whose buffers may be passed.
        std::string host = "127.0.0.1";
        std::string user = r.user;
        std::string pass = r.password;
        const LONG id = NET_DVR_Login_V30(host.data(), d.port, user.data(), pass.data(), &login);
        ASSERT_GE(id, 0) << NET_DVR_GetLastError();
        preview_test::Collector col;
        NET_DVR_CLIENTINFO info = preview_test::ClientInfo(1, 4);
        const LONG h =
            NET_DVR_RealPlay_V30(id, &info, &preview_test::Collector::OnData, &col, TRUE);
        ASSERT_GE(h, 0) << NET_DVR_GetLastError();
        EXPECT_TRUE(
            col.WaitFor([](const preview_test::Collector& c) { return c.m_blocks.size() > 20; }));
        const Json describes = RtspLog(d, "request", "DESCRIBE");
        ASSERT_GE(describes.size(), 1u);
        EXPECT_EQ(describes[0]["headers"]["authorization"].as_string(),
                  "Basic " + stctest::Credentials(r.user, r.password));
        EXPECT_TRUE(NET_DVR_StopRealPlay(h));
        EXPECT_TRUE(NET_DVR_Logout_V30(id));
    }
}

// ---------------------------------------------------------------- keep-alive loss

TEST_F(RtspPreview, LostKeepAliveReconnectsAndDeliversTheHeaderAgain) {
    // The clock is scaled before the preview starts, so that the keep-alive rounds and the loss
    // fit into the 20-second waits below.
    orvo::testsupport::SetClockScale(10);
    const devsim::Device d =
        AddDialect(Json::object({{"count", 100000}, {"pps", 100}, {"loop", true}}));
    Tape tape;
    uint32_t error = 0;
    const int h = StartTaped(m_user, 1, 4, tape, &error);
    ASSERT_GE(h, 0) << error;
    ASSERT_TRUE(tape.WaitCount(Tape::kReal, kTypeVideo, 10));
    // A first keep-alive has to be seen before the device goes silent. This shows that the later
    // loss ends a link whose keep-alive was already running.
    ASSERT_TRUE(WaitRtsp(d, "request", 1, "HEARTBEAT"));
    // The device stops answering keep-alives: the client reports the loss
    // (status 73 to the link's owner), the preview links anew.
    SetRtsp(d, Json::object({{"silence", Json::array({"HEARTBEAT", "OPTIONS"})}}));
    EXPECT_TRUE(preview_test::Exceptions::Get().Wait(EXCEPTION_PREVIEW_RECONNECTING, h, 20s));
    EXPECT_TRUE(logintest::LogCapture::WaitForText("preview recv error[73]!"));
    // Answers come back only after the loss was reported. Ending the silence earlier could let the
    // old link recover, and no reconnect would follow.
    SetRtsp(d, Json::object({{"silence", Json::array()}}));
    EXPECT_TRUE(preview_test::Exceptions::Get().Wait(EXCEPTION_PREVIEW_RECONNECTED, h, 20s));
    ASSERT_TRUE(tape.WaitCount(Tape::kReal, kTypeHeader, 2));
    EXPECT_GE(RtspLog(d, "request", "DESCRIBE").size(), 2u);
    // Data flows again after the second header.
    const size_t before = tape.Count(Tape::kReal, kTypeVideo);
    EXPECT_TRUE(tape.WaitCount(Tape::kReal, kTypeVideo, before + 10));
    const std::vector<Tape::Event> ev = tape.Events();
    // The search begins behind event 0, which is the first link's header; from begin() it would
    // find that one again.
    const auto second = std::find_if(ev.begin() + 1, ev.end(),
                                     [](const Tape::Event& e) { return e.type == kTypeHeader; });
    ASSERT_NE(second, ev.end());
    EXPECT_EQ(second->data, HexBytes(kDialectHeaderHex));
    EXPECT_TRUE(NET_DVR_StopRealPlay(h));
}

// ---------------------------------------------------------------- life cycle

TEST_F(RtspPreview, SecondStartUpPreviewsAgainAfterTheClientWasFinalised) {
    const devsim::Device d = AddDialect(Json::object({{"count", 50}}));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Tape tape;
        uint32_t error = 0;
        const int h = StartTaped(m_user, 1, 4, tape, &error);
        ASSERT_GE(h, 0) << error;
        ASSERT_TRUE(tape.WaitCount(Tape::kReal, kTypeVideo, 10));
        EXPECT_TRUE(NET_DVR_StopRealPlay(h));
        EXPECT_TRUE(NET_DVR_Logout_V30(m_user));
        // The fixture's handle is marked as logged out at once, so a later failure in this round
        // does not leave a stale one behind.
        m_user = -1;
        EXPECT_TRUE(NET_DVR_Cleanup());
        // The final clean-up finalised the stream client.
        EXPECT_EQ(ZodedeRodadUviviv_CreateSession(&stctest::Recorder::OnMessage,
                                                  &stctest::Recorder::OnData, 0),
                  -1);
        EXPECT_EQ(ZodedeRodadUviviv_GetLastErrorByTls(), -1);  // not initialised
        // The SDK has to be up again before the next login, and after the last round for the code
        // that runs once the loop is over.
        ASSERT_TRUE(NET_DVR_Init());
        NET_DVR_SetLogPrint(TRUE);
        m_user = LoginAs("127.0.0.1", d.port);
        ASSERT_GE(m_user, 0);
    }
    // The simulated device lives through both rounds, so its log holds one TEARDOWN from each.
    EXPECT_EQ(RtspLog(d, "request", "TEARDOWN").size(), 2u);
}

// ---------------------------------------------------------------- GStreamer

struct GstCase {
    const char* name;
    DWORD mode;         // the caller's link mode
    // With 0x80 set, mode 0 is served by the GStreamer server; without it, the same mode means the
    // separate TCP connection tested above.
    uint32_t support1;  // the device's support bits
    bool tunnel;        // the relay listens on port 80
};

void PrintTo(const GstCase& c, std::ostream* os) {
    *os << c.name;
}

class RtspGst : public RtspPreview, public ::testing::WithParamInterface<GstCase> {};

TEST_P(RtspGst, PacketsOfTheTeeDecodeToTheClip) {
    const GstCase& p = GetParam();
    stctest::GstOptions o = GstClip(320, 240, 3, 600);
    // The tunnel needs the relay on the fixed port 80. In the other cases 0 is passed and the port
    // in use is read back through Port().
    o.relayPort = p.tunnel ? 80 : 0;
    stctest::GstPeer peer(o);
    ASSERT_TRUE(peer.Ready());
    AddForPeer(p.tunnel ? 554 : peer.Port(), p.support1);  // mode 5 never asks for the port

    Tape tape;
    uint32_t error = 0;
    const int h = StartTaped(m_user, 1, p.mode, tape, &error);
    ASSERT_GE(h, 0) << error;
    ASSERT_TRUE(tape.WaitCount(Tape::kReal, kTypeVideo, 60, 15s));
    // A second data callback receives the header held at once.
    Tape second;
    ASSERT_EQ(GetNetPreviewInterface()->SetRealDataCallBack(h, &Tape::OnSecond, second.Id()).code(),
              0u);
    // There is no wait before this check on purpose: the header must have arrived by the time
    // SetRealDataCallBack returns. Only the packets after it are waited for.
    ASSERT_GE(second.Events().size(), 1u);
    EXPECT_EQ(second.Events()[0].type, kTypeHeader);
    EXPECT_EQ(second.Events()[0].data, HexBytes(stctest::kMediaHeaderHex));
    EXPECT_TRUE(second.WaitCount(Tape::kSecond, kTypeVideo, 5));
    EXPECT_TRUE(NET_DVR_StopRealPlay(h));
    // Stop waits for no reply to its TEARDOWN: the relay logs it when it reads it.
    EXPECT_TRUE(peer.WaitRequests("TEARDOWN", 1, 5s));
    // The wait above is met by the first TEARDOWN; this check adds that there was no second one.
    EXPECT_EQ(peer.CountRequests("TEARDOWN"), 1);

    ExpectHeaderThenStandFirst(tape, HexBytes(stctest::kMediaHeaderHex));
    const std::string ssrcText = peer.SetupSsrc();
    // std::stoul throws on an empty string, so a missing SSRC has to end the test here. The text
    // is hexadecimal, hence base 16 below.
    ASSERT_FALSE(ssrcText.empty());
    const uint32_t ssrc = static_cast<uint32_t>(std::stoul(ssrcText, nullptr, 16));
    const std::vector<Bytes> got = tape.Blocks(Tape::kReal, kTypeVideo);
    const std::vector<stctest::Bytes> tee = peer.Tee(ssrc);
    // The relay's record may begin before the client's first packet, so that packet is looked up
    // and the rest must follow without a gap. If it is found at index 3, then got[1] must equal
    // tee[4], got[2] must equal tee[5], and so on.
    const auto first = std::find(tee.begin(), tee.end(), got.front());
    ASSERT_NE(first, tee.end());
    const size_t at = static_cast<size_t>(first - tee.begin());
    // Keeps tee[at + i] inside the record for every received packet.
    ASSERT_LE(at + got.size(), tee.size());
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i], tee[at + i]) << "packet " << i;
    }
    stctest::WriteRtpStream(peer.Dir() / "got.rtp", got);
    ASSERT_TRUE(stctest::DepayH264(peer.Dir() / "got.rtp", peer.Dir() / "got.264"));
    // The received packets are turned back into H.264, decoded and compared by frame hash with the
    // clip. This shows that the stream can be played, beyond being equal to what the relay saw.
    const std::vector<std::string> want = stctest::FrameHashes(o.clip);
    std::vector<std::string> have = stctest::FrameHashes(peer.Dir() / "got.264");
    ASSERT_GT(have.size(), 5u);
    have.pop_back();  // the frame the stop cut
    // The preview was stopped before it necessarily reached the end of the clip, so the decoded
    // frames only have to match its beginning.
    ASSERT_LE(have.size(), want.size());
    EXPECT_TRUE(std::equal(have.begin(), have.end(), want.begin()));
}

INSTANTIATE_TEST_SUITE_P(Peer, RtspGst,
                         ::testing::Values(GstCase{"interleaved", 4, 0, false},
                                           GstCase{"tcp_on_a_device_with_rtsp", 0, 0x80, false},
                                           GstCase{"udp", 1, 0, false}, GstCase{"rtp", 3, 0, false},
                                           GstCase{"http_tunnel", 5, 0, true}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(RtspPreview, LogoutStopsTheGstPreview) {
    stctest::GstOptions o = GstClip(320, 240, 3, 600);
    stctest::GstPeer peer(o);
    ASSERT_TRUE(peer.Ready());
    AddForPeer(peer.Port());
    preview_test::Collector col;
    NET_DVR_CLIENTINFO info = preview_test::ClientInfo(1, 4);
    const LONG h =
        NET_DVR_RealPlay_V30(m_user, &info, &preview_test::Collector::OnData, &col, TRUE);
    ASSERT_GE(h, 0) << NET_DVR_GetLastError();
    ASSERT_TRUE(
        col.WaitFor([](const preview_test::Collector& c) { return c.m_blocks.size() > 20; }));
    EXPECT_EQ(col.Blocks()[0].type, kTypeHeader);
    EXPECT_TRUE(NET_DVR_Logout_V30(m_user));
    m_user = -1;
    // The count is read without waiting, so the logout must have closed the preview before it
    // returned.
    EXPECT_EQ(CNetPreviewModule::SessionManage().m_sessionCount.load(), 0);
    EXPECT_TRUE(peer.WaitRequests("TEARDOWN", 1, 5s));
    EXPECT_EQ(peer.CountRequests("TEARDOWN"), 1);
    // The logout has already used up the handle, so stopping it again must fail.
    EXPECT_FALSE(NET_DVR_StopRealPlay(h));
}

TEST_F(RtspPreview, GstBadRequestToHeartbeatStillCountsAsAnAnswer) {
    orvo::testsupport::SetClockScale(10);
    // The clip lasts 16 seconds so that the stream does not run out while the heartbeats are being
    // counted.
    stctest::GstOptions o = GstClip(160, 120, 16, 100);
    stctest::GstPeer peer(o);
    ASSERT_TRUE(peer.Ready());
    AddForPeer(peer.Port());
    Tape tape;
    uint32_t error = 0;
    const int h = StartTaped(m_user, 1, 4, tape, &error);
    ASSERT_GE(h, 0) << error;
    // The server answers every HEARTBEAT with 400; four of them go by
    // without a new link.
    EXPECT_TRUE(tape.WaitFor([&] { return peer.CountRequests("HEARTBEAT") >= 4; }, 20s));
    EXPECT_TRUE(preview_test::Exceptions::Get().Events(h).empty());
    // A single DESCRIBE confirms from the server's side that no new link was made, even one that
    // raised no exception.
    EXPECT_EQ(peer.CountRequests("DESCRIBE"), 1);
    EXPECT_TRUE(NET_DVR_StopRealPlay(h));
}

TEST_F(RtspPreview, GstSilentToKeepAlivesIsLinkedAnew) {
    orvo::testsupport::SetClockScale(10);
    stctest::GstOptions o = GstClip(160, 120, 16, 100);
    // The counterpart of the test above: here keep-alives get no answer at all instead of an
    // error, and that must count as a loss.
    o.silenceKeepAlive = true;
    stctest::GstPeer peer(o);
    ASSERT_TRUE(peer.Ready());
    AddForPeer(peer.Port());
    Tape tape;
    uint32_t error = 0;
    const int h = StartTaped(m_user, 1, 4, tape, &error);
    ASSERT_GE(h, 0) << error;
    EXPECT_TRUE(preview_test::Exceptions::Get().Wait(EXCEPTION_PREVIEW_RECONNECTING, h, 20s));
    EXPECT_TRUE(preview_test::Exceptions::Get().Wait(EXCEPTION_PREVIEW_RECONNECTED, h, 20s));
    EXPECT_TRUE(tape.WaitCount(Tape::kReal, kTypeHeader, 2));
    EXPECT_GE(peer.CountRequests("DESCRIBE"), 2);
    EXPECT_TRUE(NET_DVR_StopRealPlay(h));
}

}  // namespace
