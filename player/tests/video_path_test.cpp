// The video path end to end. A program stream of H.264 (GStreamer) played
// through the MP_ functions with the built-in modules, and the same stream
// from the simulated device over loopback through the SDK's live preview:
// every picture handed to the display equals ffmpeg's decoding, what the GL
// view shows equals ffmpeg's RGB conversion where the chroma is flat, and the
// snapshots are the shown picture. Live views of the streams cameras send
// (key pictures without parameter sets, a lost picture, intra refresh
// joined mid-way; an RTSP camera that gives its sets only in its
// description) show every picture ffmpeg decodes from them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

#include <testsupport/JpegPeer.h>
#include <mp/MPlayer.h>
#include <netsdk/NetSdk.h>
#include <netsdk/NetSdkLogin.h>
#include <netsdk/NetSdkPreview.h>
#include <testsupport/RgbCompare.h>
#include <testsupport/VideoPathSupport.h>
#include "AvcPathStreams.h"
#include "devsim_client.h"
#include <testsupport/DeviceSimulator.h>
#include <testsupport/GstSupport.h>

using namespace videopath;

namespace {

constexpr uint32_t kW = 352;
constexpr uint32_t kH = 288;
constexpr int kFrames = 50;

// Ordinary IPPP streams, a key picture every second: Baseline (CAVLC) and
// Main (CABAC, weighted prediction).
const char kBaseline[] = "key-int-max=25 bframes=0 ! video/x-h264,profile=baseline";
const char kMain[] = "key-int-max=25 bframes=0 ! video/x-h264,profile=main";

class VideoPath : public ::testing::Test {
public:
    static MP_RESULT OpenAndPlay(MP_HANDLE h, const uint8_t* header, uint32_t length) {
        _MP_STREAM_PARA_ mode{1, 0};
        MP_RESULT rc = MP_SetStreamMode(h, &mode);
        if (rc != MP_OK) return rc;
        _MP_STREAM_DATA_ d{0, length, header};
        rc = MP_OpenStream(h, &d);
        return rc != MP_OK ? rc : MP_Play(h);
    }
    // Offers the block until it is taken.
    static bool Input(MP_HANDLE h, const uint8_t* data, uint32_t length) {
        _MP_STREAM_DATA_ d{1, length, data};
        for (int i = 0; i < 20000; ++i) {
            const MP_RESULT rc = MP_InputData(h, &d, 0);
            if (rc == MP_OK) return true;
            if (rc != MP_E_BUFFULL) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

protected:
    static void SetUpTestSuite() {
        s_dir = new peers::TempDir();
        s_baseline = new PathStream(MakePathStream(*s_dir, "baseline", kW, kH, kFrames, kBaseline));
        s_main = new PathStream(MakePathStream(*s_dir, "main", kW, kH, kFrames, kMain));
    }
    static void TearDownTestSuite() {
        delete s_baseline;
        delete s_main;
        delete s_dir;
    }

    // A player on a host view of the picture's size, opened for a live
    // program stream of H.264 and playing.
    MP_HANDLE StartPlayer(mp::CHostView* host) {
        MP_HANDLE h = nullptr;
        EXPECT_EQ(MP_CreateHandle(&h, MP_THREAD_PLAIN), MP_OK);
        EXPECT_EQ(MP_SetVideoEngine(h, MP_ENGINE_OPENGLES), MP_OK);
        EXPECT_EQ(MP_SetVideoWindow(h, host, 0, 0), MP_OK);
        return h;
    }
    // Every draw against ffmpeg; the count of distinct frames drawn.
    static size_t CheckDraws(const PathStream& s, const std::vector<Draw>& draws) {
        std::vector<bool> seen(s.yuv.size(), false);
        for (const Draw& d : draws) {
            EXPECT_LT(d.frameNum, s.yuv.size());
            if (d.frameNum >= s.yuv.size()) continue;
            EXPECT_EQ(d.timeStamp, d.frameNum * 40) << "frame " << d.frameNum;
            EXPECT_EQ(d.width, kW);
            EXPECT_EQ(d.height, kH);
            EXPECT_TRUE(d.yv12 == s.Yv12(d.frameNum)) << "picture of frame " << d.frameNum;
            EXPECT_TRUE(d.readOk) << "frame " << d.frameNum;
            if (!d.readOk) continue;
            EXPECT_EQ(d.readWidth, static_cast<int32_t>(kW));
            EXPECT_EQ(d.readHeight, static_cast<int32_t>(kH));
            const rgbcompare::Result c =
                rgbcompare::Compare(d.rgba, s.rgb[d.frameNum], d.yv12, kW, kH);
            EXPECT_GT(c.flatPixels, kW * kH / 2) << "frame " << d.frameNum << ": " << c.Describe();
            EXPECT_LE(c.worstFlat, 3) << "frame " << d.frameNum << ": " << c.Describe();
            EXPECT_LT(c.meanAll, 6.0) << "frame " << d.frameNum << ": " << c.Describe();
            seen[d.frameNum] = true;
        }
        size_t n = 0;
        for (bool b : seen) n += b ? 1 : 0;
        return n;
    }

    // With play paused, the JPEG and BMP snapshots and the frame description
    // all show the same picture: the last one drawn.
    static void CheckSnapshots(const PathStream& s, MP_HANDLE h) {
        ASSERT_EQ(MP_Pause(h), MP_OK);
        _MP_FRAME_INFO_ info{};
        ASSERT_EQ(MP_GetCurrentFrameInfo(h, &info, 0), MP_OK);
        EXPECT_EQ(info.nFormat, 3u);
        EXPECT_EQ(info.nDataLength, kW * kH * 3 / 2);
        EXPECT_EQ(info.nWidth, kW);
        EXPECT_EQ(info.nHeight, kH);
        EXPECT_EQ(info.nFramePeriod, 40u);
        EXPECT_EQ(info.nTimeStamp, info.nFrameNum * 40);
        ASSERT_LT(info.nFrameNum, s.yuv.size());
        EXPECT_TRUE(Bytes(info.pData, info.pData + info.nDataLength) == s.Yv12(info.nFrameNum));

        Bytes buf(10 << 20);
        uint32_t len = static_cast<uint32_t>(buf.size());
        ASSERT_EQ(MP_GetPictureData(h, MP_PICTURE_JPEG, 16, buf.data(), &len, 0, 0), MP_OK);
        const jpegpeer::Decoded jpeg = jpegpeer::Decode(Bytes(buf.begin(), buf.begin() + len));
        ASSERT_TRUE(jpeg.ok) << jpeg.error;
        ASSERT_EQ(jpeg.comments.size(), 1u);
        EXPECT_EQ(jpeg.comments[0], "zanthorix");
        EXPECT_EQ(jpeg.quant[0], jpegpeer::ReferenceQuant(16, 0));
        const size_t a = static_cast<size_t>(kW) * kH;
        auto psnr = [&](size_t frame) {
            const Bytes& f = s.yuv[frame];
            return jpegpeer::Psnr(Bytes(f.begin(), f.begin() + a),
                                  Bytes(f.begin() + a, f.begin() + a + a / 4),
                                  Bytes(f.begin() + a + a / 4, f.end()), jpeg.y, jpeg.cb, jpeg.cr);
        };
        const double shown = psnr(info.nFrameNum);
        EXPECT_GT(shown, 25.0);
        const size_t other = info.nFrameNum >= 10 ? info.nFrameNum - 10 : info.nFrameNum + 10;
        EXPECT_GT(shown, psnr(other) + 3.0) << "the JPEG is of the shown frame";

        len = static_cast<uint32_t>(buf.size());
        ASSERT_EQ(MP_GetPictureData(h, MP_PICTURE_BMP, 0, buf.data(), &len, 0, 0), MP_OK);
        ASSERT_EQ(len, 54 + kW * kH * 4);
        const Bytes& rgb = s.rgb[info.nFrameNum];
        int worst = 0;
        for (size_t px = 0; px < a; ++px)
            for (int c = 0; c < 3; ++c)
                worst = std::max(
                    worst, std::abs(static_cast<int>(buf[54 + px * 4 + 2 - c]) - rgb[px * 3 + c]));
        EXPECT_LE(worst, 3) << "the BMP is ffmpeg's conversion of the shown frame";
        EXPECT_EQ(MP_GetPictureData(h, 2, 16, buf.data(), &len, 0, 0), MP_E_SUPPORT);
    }

    static peers::TempDir* s_dir;
    static PathStream* s_baseline;
    static PathStream* s_main;
};
peers::TempDir* VideoPath::s_dir = nullptr;
PathStream* VideoPath::s_baseline = nullptr;
PathStream* VideoPath::s_main = nullptr;

TEST_F(VideoPath, ProgramStreamThroughThePlayer) {
    const PathStream& stream = *s_baseline;
    ASSERT_EQ(stream.yuv.size(), static_cast<size_t>(kFrames));
    RecordingDisplays recorder;
    mp::CHostView host(mp::MP_VIEW_RECT{0, 0, kW, kH});
    MP_HANDLE h = StartPlayer(&host);
    const Bytes header = MediaInfoHeader(2, 0x100);
    ASSERT_EQ(OpenAndPlay(h, header.data(), 40), MP_OK);
    const Bytes ps = peers::ReadFile(stream.ps);
    for (size_t at = 0; at < ps.size(); at += 4096) {
        const size_t n = std::min<size_t>(4096, ps.size() - at);
        ASSERT_TRUE(Input(h, ps.data() + at, static_cast<uint32_t>(n)));
    }
    _MP_STREAM_DATA_ end{1, MP_STREAM_END, nullptr};
    ASSERT_EQ(MP_InputData(h, &end, 0), MP_OK);
    // The end mark brings out the last picture too: every one, once.
    ASSERT_TRUE(recorder.WaitForDraws(kFrames, 30)) << recorder.Count() << " drawn";
    EXPECT_EQ(CheckDraws(stream, recorder.Draws()), static_cast<size_t>(kFrames));
    CheckSnapshots(stream, h);
    EXPECT_EQ(MP_Stop(h), MP_OK);
    EXPECT_EQ(MP_Close(h), MP_OK);
    EXPECT_EQ(MP_DestroyHandle(h), MP_OK);
    EXPECT_TRUE(host.Subviews().empty()) << "the view went back to the pool";
}

// What the live view does: on the header block open and play, then every
// block (the private protocol's stream data, or RTP packets) into the player.
struct Feed {
    MP_HANDLE player = nullptr;
    std::atomic<int> headers{0};
    std::atomic<int> refused{0};
    static void CALLBACK OnData(LONG, DWORD type, BYTE* data, DWORD length, void* user) {
        auto* self = static_cast<Feed*>(user);
        if (type == DATATYPE_SYSTEM_HEADER) {
            if (VideoPath::OpenAndPlay(self->player, data, length) != MP_OK) ++self->refused;
            ++self->headers;
        } else if (type == DATATYPE_STREAM || type == DATATYPE_STD_VIDEO) {
            if (!VideoPath::Input(self->player, data, length)) ++self->refused;
        }
    }
};

TEST_F(VideoPath, LivePreviewOverLoopback) {
    orvo::testsupport::DeviceSimulator simulator;
    devsim::Simulator& sim = *simulator;
    const PathStream& stream = *s_main;
    ASSERT_EQ(stream.yuv.size(), static_cast<size_t>(kFrames));
    const Bytes header = MediaInfoHeader(2, 0x100);
    const Bytes ps = peers::ReadFile(stream.ps);
    // The device sends the stream at about its own pace (two seconds), once.
    const devsim::Json media = devsim::Json::object({{"file", stream.ps},
                                                     {"header", devsim::to_hex(header)},
                                                     {"rate", static_cast<int64_t>(ps.size() / 2)},
                                                     {"loop", false}});
    auto dev = sim.add_device(devsim::Json::object(
        {{"media", media}, {"users", devsim::Json::object({{"viewer", "Vp_19x"}})}}));
    ASSERT_TRUE(NET_DVR_Init());
    NET_DVR_LOGIN_DEVICEINFO info{};
    char host[] = "127.0.0.1";
    char user[] = "viewer";
    char pass[] = "Vp_19x";
    const LONG uid = NET_DVR_Login_V30(host, static_cast<WORD>(dev.port), user, pass, &info);
    ASSERT_GE(uid, 0) << NET_DVR_GetLastError();

    RecordingDisplays recorder;
    mp::CHostView view(mp::MP_VIEW_RECT{0, 0, kW, kH});
    Feed feed;
    feed.player = StartPlayer(&view);
    NET_DVR_CLIENTINFO client{};
    client.lChannel = 1;
    client.lLinkMode = 0;
    const LONG play = NET_DVR_RealPlay_V30(uid, &client, &Feed::OnData, &feed, TRUE);
    ASSERT_GE(play, 0) << NET_DVR_GetLastError();
    // A live stream has no end: its last frame waits for one to follow.
    const bool drawn = recorder.WaitForDraws(kFrames - 1, 30);
    EXPECT_TRUE(NET_DVR_StopRealPlay(play));
    ASSERT_TRUE(drawn) << recorder.Count() << " drawn";
    EXPECT_EQ(feed.headers.load(), 1);
    EXPECT_EQ(feed.refused.load(), 0);
    EXPECT_GE(CheckDraws(stream, recorder.Draws()), static_cast<size_t>(kFrames - 1));
    CheckSnapshots(stream, feed.player);
    EXPECT_EQ(MP_Stop(feed.player), MP_OK);
    EXPECT_EQ(MP_DestroyHandle(feed.player), MP_OK);
    EXPECT_TRUE(NET_DVR_Logout_V30(uid));
    EXPECT_TRUE(NET_DVR_Cleanup());
}

// Which of ffmpeg's pictures a live view has shown (by their MD5), as the
// display draws them.
class Shown {
public:
    explicit Shown(const std::vector<std::string>& want)
        : m_order(want), m_want(want.begin(), want.end()) {}
    void OnDraw(const Draw& d) {
        const std::string md5 = avcpath::Md5OfDraw(d);
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_want.count(md5) != 0) m_seen.insert(md5);
        m_cond.notify_all();
    }
    // Waits until each of them has been shown; false on time-out.
    bool WaitForAll(int seconds) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_cond.wait_for(lock, std::chrono::seconds(seconds),
                               [&] { return m_seen.size() == m_want.size(); });
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_seen.size();
    }
    // The display indexes of those not shown.
    std::string Missing() {
        std::lock_guard<std::mutex> lock(m_lock);
        std::string out;
        for (size_t k = 0; k < m_order.size(); ++k) {
            if (m_seen.count(m_order[k]) == 0) out += " " + std::to_string(k);
        }
        return out;
    }

private:
    std::vector<std::string> m_order;
    std::set<std::string> m_want;
    std::set<std::string> m_seen;
    std::mutex m_lock;
    std::condition_variable m_cond;
};

// A live view of the simulated device's channel 1 (link mode `mode`) into
// a player on a view of the picture's size, until every one of `want` has
// been shown or the wait ran out; the count shown.
size_t LiveView(uint16_t port, LONG mode, const std::vector<std::string>& want, uint32_t w,
                uint32_t h) {
    NET_DVR_LOGIN_DEVICEINFO info{};
    char host[] = "127.0.0.1";
    char user[] = "viewer";
    char pass[] = "Vp_19x";
    const LONG uid = NET_DVR_Login_V30(host, port, user, pass, &info);
    EXPECT_GE(uid, 0) << NET_DVR_GetLastError();
    if (uid < 0) return 0;
    Shown shown(want);
    RecordingDisplays recorder([&shown](const Draw& d) { shown.OnDraw(d); });
    mp::CHostView view(mp::MP_VIEW_RECT{0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h)});
    Feed feed;
    EXPECT_EQ(MP_CreateHandle(&feed.player, MP_THREAD_PLAIN), MP_OK);
    EXPECT_EQ(MP_SetVideoEngine(feed.player, MP_ENGINE_OPENGLES), MP_OK);
    EXPECT_EQ(MP_SetVideoWindow(feed.player, &view, 0, 0), MP_OK);
    NET_DVR_CLIENTINFO client{};
    client.lChannel = 1;
    client.lLinkMode = mode;
    const LONG play = NET_DVR_RealPlay_V30(uid, &client, &Feed::OnData, &feed, TRUE);
    EXPECT_GE(play, 0) << NET_DVR_GetLastError();
    if (play >= 0) {
        EXPECT_TRUE(shown.WaitForAll(90))
            << shown.Count() << " of " << want.size() << " shown; not shown:" << shown.Missing();
        EXPECT_TRUE(NET_DVR_StopRealPlay(play));
    }
    EXPECT_EQ(feed.headers.load(), 1);
    EXPECT_EQ(feed.refused.load(), 0);
    EXPECT_EQ(MP_Stop(feed.player), MP_OK);
    EXPECT_EQ(MP_DestroyHandle(feed.player), MP_OK);
    EXPECT_TRUE(NET_DVR_Logout_V30(uid));
    return shown.Count();
}

// Streams as cameras send them, in a program stream from the simulated
// device at their own pace and over again (a camera's stream has no end):
// the live view shows every picture ffmpeg decodes from one pass. A stream
// joined mid-way is followed by an IDR picture (a camera that starts its
// stream again): the last picture of the pass waits for a picture that
// follows it, and the stream's start would not follow it.
TEST(LiveViews, ShowEveryPictureFfmpegDecodes) {
    peers::TempDir dir;
    struct Case {
        const char* name;
        avcpath::AvcStream stream;
        bool restart;  // an IDR picture after the pass
    };
    using namespace avcpath;
    const AvcStream start = MakeStream(dir, "start", Testsrc(), 1, "--intra-refresh --keyint 25");
    const Case cases[] = {
        {"I pictures at scene cuts without parameter sets",
         MakeStream(dir, "cuts", SceneCuts(), 40, ""), false},
        {"parameter sets sent once",
         MakeStream(dir, "once", Testsrc(), 50, "--keyint 25", SetsOnce), false},
        {"IPPP, one reference picture lost",
         MakeStream(dir, "ippp", Testsrc(), 50, "--bframes 0", LoseReferenceP(9)), false},
        {"intra refresh with B pictures, one reference picture lost",
         MakeStream(dir, "refresh", Testsrc(), 200, "--intra-refresh --keyint 25",
                    LoseReferenceP(3)),
         false},
        {"intra refresh joined between recovery points",
         MakeStream(dir, "join", Testsrc(), 200, "--intra-refresh --keyint 25", JoinAt(30)), true},
    };
    orvo::testsupport::DeviceSimulator simulator;
    devsim::Simulator& sim = *simulator;
    ASSERT_TRUE(NET_DVR_Init());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(std::set<std::string>(c.stream.md5.begin(), c.stream.md5.end()).size(),
                  c.stream.md5.size())
            << "every picture another";
        AvcStream sent = c.stream;
        if (c.restart) {
            media::Frame idr = start.units[0];
            idr.pts = sent.units.back().pts + 3600 * 4;
            idr.dts = sent.units.back().dts + 3600;
            sent.units.push_back(idr);
        }
        const Bytes ps = ProgramStream(sent);
        const std::string file = dir.Path("live.ps");
        peers::WriteFile(file, ps);
        const auto pictures = static_cast<int64_t>(c.stream.units.size());
        const devsim::Json media =
            devsim::Json::object({{"file", file},
                                  {"header", devsim::to_hex(MediaInfoHeader(2, 0x100))},
                                  {"rate", static_cast<int64_t>(ps.size()) * 25 / pictures},
                                  {"loop", true}});
        auto dev = sim.add_device(devsim::Json::object(
            {{"media", media}, {"users", devsim::Json::object({{"viewer", "Vp_19x"}})}}));
        EXPECT_EQ(LiveView(static_cast<uint16_t>(dev.port), 0, c.stream.md5, 352, 288),
                  c.stream.md5.size());
        sim.remove_device(dev.id);
    }
    EXPECT_TRUE(NET_DVR_Cleanup());
}

// A standard RTSP camera that gives its parameter sets only in its
// description's sprop-parameter-sets (GStreamer's server, its payloader
// sending none in band), reached through the SDK's RTSP link: the stream
// client puts the sets in front of the first key picture, and the live view
// shows every picture of the clip.
TEST(LiveViews, RtspCameraWithItsSetsOnlyInTheDescription) {
    stctest::GstOptions o;
    o.clip = stctest::Clip(320, 240, 2, 600);
    ASSERT_FALSE(o.clip.empty());
    o.configInterval = 0;
    o.mediaHeader = devsim::to_hex(MediaInfoHeader(4, 0x100));
    stctest::GstPeer peer(o);
    ASSERT_TRUE(peer.Ready());
    const std::vector<std::string> want = stctest::FrameHashes(o.clip);
    ASSERT_EQ(want.size(), 50u);
    orvo::testsupport::DeviceSimulator simulator;
    devsim::Simulator& sim = *simulator;
    auto dev = sim.add_device(devsim::Json::object(
        {{"users", devsim::Json::object({{"viewer", "Vp_19x"}})},
         {"info", devsim::Json::object({{"main_proto", 240}, {"sub_proto", 240}})},
         {"rtsp_port", peer.Port()}}));
    ASSERT_TRUE(NET_DVR_Init());
    EXPECT_EQ(LiveView(static_cast<uint16_t>(dev.port), 4, want, 320, 240), want.size());
    EXPECT_TRUE(NET_DVR_Cleanup());
    // The server sent no parameter set of its own.
    const std::string ssrc = peer.SetupSsrc();
    ASSERT_FALSE(ssrc.empty());
    const std::vector<stctest::Bytes> sent =
        peer.Tee(static_cast<uint32_t>(std::stoul(ssrc, nullptr, 16)));
    ASSERT_GT(sent.size(), 50u);
    for (const stctest::Bytes& p : sent) {
        ASSERT_GT(p.size(), 12u);
        const uint8_t type = p[12] & 0x1F;
        EXPECT_TRUE(type != 7 && type != 8 && type != 24) << "in band: NAL unit type " << int{type};
    }
}

}  // namespace
