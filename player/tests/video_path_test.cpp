// The video path end to end. A program stream of H.264 (GStreamer) played
// through the MP_ functions with the built-in modules, and the same stream
// from the simulated device over loopback through the SDK's live preview:
// every picture handed to the display equals ffmpeg's decoding, what the GL
// view shows equals ffmpeg's RGB conversion where the chroma is flat, and the
// snapshots are the shown picture.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <testsupport/JpegPeer.h>
#include <mp/MPlayer.h>
#include <netsdk/NetSdk.h>
#include <netsdk/NetSdkLogin.h>
#include <netsdk/NetSdkPreview.h>
#include <testsupport/RgbCompare.h>
#include <testsupport/VideoPathSupport.h>
#include "devsim_client.h"
#include <testsupport/DeviceSimulator.h>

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
// block into the player.
struct Feed {
    MP_HANDLE player = nullptr;
    std::atomic<int> headers{0};
    std::atomic<int> refused{0};
    static void CALLBACK OnData(LONG, DWORD type, BYTE* data, DWORD length, void* user) {
        auto* self = static_cast<Feed*>(user);
        if (type == DATATYPE_SYSTEM_HEADER) {
            if (VideoPath::OpenAndPlay(self->player, data, length) != MP_OK) ++self->refused;
            ++self->headers;
        } else if (type == DATATYPE_STREAM) {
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

}  // namespace
