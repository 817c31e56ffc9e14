// The GStreamer peer (tools/rtsp_peer/rtsp_peer.py) of the stream client's
// suites: one RTSP server with the clip on the device's mount, its relay
// and the tee of every RTP packet it sends.
#ifndef STC_TEST_GST_SUPPORT_H
#define STC_TEST_GST_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <testsupport/StcSupport.h>

namespace stctest {

// The device URL path and a media header of 40 bytes in text form.
constexpr char kMount[] = "/mpeg4/ch01/main/av_stream";
constexpr char kMediaHeaderHex[] =
    "494D5A58010000000400000000000000000000000000000000000000000000000000000000000000";
static_assert(sizeof kMediaHeaderHex == 81, "80 hex digits");

struct GstOptions {
    std::string bind = "127.0.0.1";
    std::string clip;  // H.264 in Matroska
    int mtu = 1400;
    int configInterval = 1;  // the payloader's; 0: parameter sets only in the SDP
    std::string auth;        // user:password, or empty
    bool relay = true;
    bool tee = true;
    bool silenceKeepAlive = false;
    bool log = true;  // the relay's request and reply log
    int port = 0;     // server port (0: any)
    int relayPort = 0;
    // The device's header attribute; empty: the server's stock description.
    std::string mediaHeader = kMediaHeaderHex;
    bool digest = false;        // with auth: Digest only
    bool keepRequests = false;  // the relay rewrites nothing
    int sessionTimeout = 0;     // seconds (0: the peer's default)
    // Replies the relay rewrites: "401" drops the CSeq of every 401, "0"
    // that of the reply to CSeq 0.
    std::vector<std::string> dropCseq;
    // WWW-Authenticate values added before / after the server's own.
    std::vector<std::string> challengeBefore;
    std::vector<std::string> challengeAfter;
    std::string staleOnce;  // a method: its first Digest answer gets stale=TRUE
};

// GStreamer's server as it comes: its own description (no device
// attribute), its session time-out, and a relay that only logs.
inline GstOptions StockOptions(const std::string& clip, int sessionTimeout) {
    GstOptions o;
    o.clip = clip;
    o.mediaHeader.clear();
    o.keepRequests = true;
    o.sessionTimeout = sessionTimeout;
    return o;
}

class GstPeer {
public:
    explicit GstPeer(const GstOptions& o) : m_options(o) {
        std::vector<std::string> args = {SourceDir() + "/tools/rtsp_peer/rtsp_peer.py",
                                         "--bind",
                                         o.bind,
                                         "--port",
                                         std::to_string(o.port),
                                         "--mount",
                                         std::string(kMount) + "=" + o.clip,
                                         "--mtu",
                                         std::to_string(o.mtu),
                                         "--config-interval",
                                         std::to_string(o.configInterval),
                                         "--exit-on-stdin-eof"};
        if (!o.mediaHeader.empty()) {
            args.push_back("--media-header");
            args.push_back(o.mediaHeader);
        }
        if (o.digest) {
            args.push_back("--digest");
        }
        if (o.keepRequests) {
            args.push_back("--relay-keep-requests");
        }
        if (o.sessionTimeout > 0) {
            args.push_back("--session-timeout");
            args.push_back(std::to_string(o.sessionTimeout));
        }
        if (o.log) {
            args.push_back("--relay-log");
            args.push_back(m_dir / "relay.jsonl");
        }
        if (o.relay) {
            args.push_back("--relay");
            args.push_back("--relay-port");
            args.push_back(std::to_string(o.relayPort));
        }
        if (o.tee) {
            args.push_back("--tee");
            args.push_back(m_dir.path());
        }
        if (!o.auth.empty()) {
            args.push_back("--auth");
            args.push_back(o.auth);
        }
        if (o.silenceKeepAlive) {
            args.push_back("--silence-keepalive");
        }
        const std::pair<const char*, const std::vector<std::string>*> lists[] = {
            {"--drop-cseq", &o.dropCseq},
            {"--challenge-before", &o.challengeBefore},
            {"--challenge-after", &o.challengeAfter}};
        for (const auto& [flag, values] : lists) {
            for (const std::string& v : *values) {
                args.push_back(flag);
                args.push_back(v);
            }
        }
        if (!o.staleOnce.empty()) {
            args.push_back("--stale-once");
            args.push_back(o.staleOnce);
        }
        m_process = std::make_unique<PeerProcess>(args, "RTSP_PEER");
        m_port = JsonInt(m_process->Ready(), "port");
    }

    bool Ready() const { return m_port > 0; }
    // Kills the server at once (SIGKILL): its connections end.
    void Kill() { m_process->Kill(); }
    int Port() const { return m_port; }
    std::string Url() const {
        const std::string host = m_options.bind.find(':') != std::string::npos
                                     ? "[" + m_options.bind + "]"
                                     : m_options.bind;
        return "rtsp://" + host + ":" + std::to_string(m_port) + kMount;
    }
    // Relay log lines (JSON), in order.
    std::vector<std::string> Log() const {
        std::vector<std::string> out;
        std::istringstream in(ReadFile(m_dir / "relay.jsonl"));
        std::string line;
        while (std::getline(in, line)) {
            out.push_back(line);
        }
        return out;
    }
    // Requests of that method the client sent.
    int CountRequests(const std::string& method) const {
        int n = 0;
        for (const std::string& l : Log()) {
            n += l.find("\"dir\": \"request\"") != std::string::npos &&
                         l.find("\"method\": \"" + method + "\"") != std::string::npos
                     ? 1
                     : 0;
        }
        return n;
    }
    // Waits until the relay has logged `count` requests of that method.
    bool WaitRequests(const std::string& method, int count,
                      std::chrono::milliseconds timeout) const {
        const auto end = Clock::now() + timeout;
        while (CountRequests(method) < count) {
            if (Clock::now() >= end) {
                return false;
            }
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
    // The ssrc parameter of the first SETUP reply's Transport header.
    std::string SetupSsrc() const {
        for (const std::string& l : Log()) {
            const size_t t = l.find("Transport: ");
            if (l.find("\"dir\": \"reply\"") == std::string::npos || t == std::string::npos) {
                continue;
            }
            const size_t s = l.find("ssrc=", t);
            if (s == std::string::npos) {
                continue;
            }
            const size_t e = l.find_first_of(";\\", s + 5);
            return l.substr(s + 5, e - s - 5);
        }
        return "";
    }
    // The packets the payloader sent with that SSRC.
    std::vector<Bytes> Tee(uint32_t ssrc) const {
        char name[32];
        std::snprintf(name, sizeof name, "tee-%08X.rtp", ssrc);
        return ReadRtpStream(m_dir / name);
    }
    const TempDir& Dir() const { return m_dir; }

private:
    GstOptions m_options;
    TempDir m_dir;
    std::unique_ptr<PeerProcess> m_process;
    int m_port = -1;
};

// Base64 of "user:password" the way the SDK hands credentials over.
inline std::string Credentials(const std::string& user, const std::string& password) {
    static const char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string in = user + ":" + password;
    std::string out;
    for (size_t i = 0; i < in.size(); i += 3) {
        uint32_t v = static_cast<uint8_t>(in[i]) << 16;
        if (i + 1 < in.size()) v |= static_cast<uint8_t>(in[i + 1]) << 8;
        if (i + 2 < in.size()) v |= static_cast<uint8_t>(in[i + 2]);
        out += a[(v >> 18) & 63];
        out += a[(v >> 12) & 63];
        out += i + 1 < in.size() ? a[(v >> 6) & 63] : '=';
        out += i + 2 < in.size() ? a[v & 63] : '=';
    }
    return out;
}

// Starts a session on the peer with the transport and the SDK's user agent
// and credentials; the recorder plays.
inline void StartPlaying(GstPeer& peer, Recorder& rec, int32_t transport,
                         Recorder::Caller caller = Recorder::kSdk) {
    ASSERT_TRUE(peer.Ready());
    ASSERT_GE(rec.Create(caller), 0);
    const std::string auth = Credentials("admin", "12345");
    ASSERT_EQ(ZodedeRodadUviviv_Start(rec.Handle(), peer.Url().c_str(), "RVPlayer-1.00.00.081112",
                                      transport, auth.c_str()),
              0)
        << ZodedeRodadUviviv_GetLastErrorByTls();
}

// The session's packets are one run of what the payloader sent, from the
// first one received on, none lost or changed, all with the SETUP's SSRC;
// depayloaded they decode to the clip's first pictures (more than
// `pictures` of them, the last one cut by the stop).
inline void ExpectRunOfTheTee(const GstPeer& peer, Recorder& rec, const std::string& clip,
                              size_t minPackets, size_t pictures) {
    const std::string ssrcText = peer.SetupSsrc();
    ASSERT_FALSE(ssrcText.empty()) << peer.Log().size();
    const uint32_t ssrc = static_cast<uint32_t>(std::stoul(ssrcText, nullptr, 16));
    const std::vector<Bytes> got = rec.Packets();
    const std::vector<Bytes> tee = peer.Tee(ssrc);
    ASSERT_GT(got.size(), minPackets);
    for (const Bytes& g : got) {
        ASSERT_GE(g.size(), 12u);
        ASSERT_EQ(RtpSsrc(g), ssrc);
    }
    const auto first = std::find(tee.begin(), tee.end(), got.front());
    ASSERT_NE(first, tee.end()) << "first packet, seq " << RtpSeq(got.front());
    const size_t at = static_cast<size_t>(first - tee.begin());
    ASSERT_LE(at + got.size(), tee.size());
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i], tee[at + i]) << "packet " << i << ", seq " << RtpSeq(got[i]);
    }
    WriteRtpStream(peer.Dir() / "got.rtp", got);
    ASSERT_TRUE(DepayH264(peer.Dir() / "got.rtp", peer.Dir() / "got.264"));
    const std::vector<std::string> want = FrameHashes(clip);
    std::vector<std::string> have = FrameHashes(peer.Dir() / "got.264");
    ASSERT_GT(have.size(), pictures);
    have.pop_back();  // the picture the stop cut
    ASSERT_LE(have.size(), want.size());
    EXPECT_TRUE(std::equal(have.begin(), have.end(), want.begin()))
        << have.size() << " pictures decoded";
}

// Clips are made once per build folder (the name tells their parameters).
inline std::string Clip(int width, int height, int seconds, int kbps,
                        const std::string& preset = "") {
    const std::string dir = FixtureDir("stc_fixtures");
    if (dir.empty()) {
        return "";
    }
    const std::string path = dir + "/clip_" + std::to_string(width) + "x" + std::to_string(height) +
                             "_" + std::to_string(seconds) + "s_" + std::to_string(kbps) + "k" +
                             (preset.empty() ? "" : "_" + preset) + ".mkv";
    const bool ok = MakeFixtureOnce(path, [&](const std::string& part) {
        return MakeClip(part, width, height, seconds, kbps, preset);
    });
    return ok ? path : "";
}

}  // namespace stctest

#endif
