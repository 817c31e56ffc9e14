// MPEG-4 Part 2 end to end: I-VOPs, and an IPPP group, from ffmpeg's encoder
// in the own stream format and in an MPEG-2 program stream (stream type
// 0x10), played through the MP_ functions with the built-in modules. Every
// picture handed to the display is the MPEG-4 decoder's own decoding of its
// VOP, and close to ffmpeg's decoding with the inverse transform libxvidcore
// uses (the decoder's is the Chen-Wang integer transform: samples differ by
// rounding).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "MP4Decoder.h"
#include "MPlayer.h"
#include "MP_HostView.h"
#include "MediaFixtures.h"
#include "StreamWriters.h"
#include "VideoPathSupport.h"

using namespace videopath;

namespace {

constexpr uint32_t kW = 352;
constexpr uint32_t kH = 288;
constexpr int kFrames = 12;

struct Mpeg4Stream {
    std::vector<Bytes> vops;    // one VOP each, the first with the stream headers
    std::vector<Bytes> ours;    // the decoder's pictures, YV12
    std::vector<Bytes> ffmpeg;  // ffmpeg -idct xvid, I420
};

Mpeg4Stream MakeStream(const peers::TempDir& dir, const std::string& name,
                       const std::string& options) {
    Mpeg4Stream s;
    const std::string y4m = dir.Path(name + ".y4m");
    EXPECT_TRUE(
        peers::Run("ffmpeg -v error -y -f lavfi -i testsrc2=size=352x288:rate=25 "
                   "-frames:v " +
                   std::to_string(kFrames) + " -pix_fmt yuv420p -f yuv4mpegpipe '" + y4m + "'"));
    const std::string path = media::MakeMpeg4(dir, name, y4m, options);
    EXPECT_TRUE(peers::Run("ffmpeg -v error -y -threads 1 -idct xvid -i '" + path +
                           "' -f rawvideo -pix_fmt yuv420p '" + dir.Path(name + ".yuv") + "'"));
    const Bytes all = peers::ReadFile(dir.Path(name + ".yuv"));
    const size_t frame = kW * kH * 3 / 2;
    for (size_t at = 0; at + frame <= all.size(); at += frame) {
        s.ffmpeg.emplace_back(all.begin() + static_cast<ptrdiff_t>(at),
                              all.begin() + static_cast<ptrdiff_t>(at + frame));
    }
    for (const media::Frame& f : media::VideoUnits(path, 0)) s.vops.push_back(f.data);
    // The decoder's own pictures, as the wrapper's slots hold them.
    MP4DEC_PARAM p{kW, kH, kW, kH, nullptr, 0, 0, 0};
    (void)MP4DEC_GetMemSize(&p);
    Bytes block(p.buffer_len);
    p.buffer = block.data();
    void* handle = nullptr;
    EXPECT_EQ(MP4DEC_Create(&p, &handle), 1u);
    Bytes slots(3 * frame);
    for (const Bytes& vop : s.vops) {
        Bytes group(20, 0);
        group[0] = 0x03;
        group[1] = 0x10;
        const auto n = static_cast<uint32_t>(vop.size());
        std::memcpy(group.data() + 16, &n, 4);
        group.insert(group.end(), vop.begin(), vop.end());
        EXPECT_EQ(MP4DEC_Decode(handle, group.data(), static_cast<uint32_t>(group.size()), 0x1001,
                                slots.data()),
                  1u);
        s.ours.emplace_back(slots.begin(), slots.begin() + static_cast<ptrdiff_t>(frame));
    }
    return s;
}

// The player's YV12 picture against ffmpeg's I420: the largest difference.
int WorstAgainst(const Bytes& yv12, const Bytes& i420) {
    const size_t a = kW * kH;
    if (yv12.size() != a * 3 / 2 || i420.size() != a * 3 / 2) return 256;
    int worst = 0;
    for (size_t k = 0; k < a * 3 / 2; ++k) {
        size_t j = k;  // Y, then V (I420's second chroma plane), then U
        if (k >= a && k < a + a / 4) j = k + a / 4;
        if (k >= a + a / 4) j = k - a / 4;
        worst = std::max(worst, std::abs(static_cast<int>(yv12[k]) - i420[j]));
    }
    return worst;
}

bool Input(MP_HANDLE h, const Bytes& data) {
    for (size_t at = 0; at < data.size(); at += 4096) {
        const size_t n = std::min<size_t>(4096, data.size() - at);
        _MP_STREAM_DATA_ d{1, static_cast<uint32_t>(n), data.data() + at};
        MP_RESULT rc = MP_E_BUFFULL;
        for (int i = 0; i < 20000 && rc == MP_E_BUFFULL; ++i) {
            rc = MP_InputData(h, &d, 0);
            if (rc == MP_E_BUFFULL) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (rc != MP_OK) return false;
    }
    _MP_STREAM_DATA_ end{1, MP_STREAM_END, nullptr};
    return MP_InputData(h, &end, 0) == MP_OK;
}

// `limit`: the largest difference from ffmpeg's pictures (one for I-VOPs;
// over P-VOPs the transforms' rounding drifts a little further).
void PlayAndCheck(const Mpeg4Stream& s, uint16_t systemFormat, const Bytes& stream, int limit = 1) {
    RecordingDisplays recorder;
    mp::CHostView host(mp::MP_VIEW_RECT{0, 0, kW, kH});
    MP_HANDLE h = nullptr;
    ASSERT_EQ(MP_CreateHandle(&h, MP_THREAD_PLAIN), MP_OK);
    ASSERT_EQ(MP_SetVideoEngine(h, MP_ENGINE_OPENGLES), MP_OK);
    ASSERT_EQ(MP_SetVideoWindow(h, &host, 0, 0), MP_OK);
    _MP_STREAM_PARA_ mode{1, 0};
    ASSERT_EQ(MP_SetStreamMode(h, &mode), MP_OK);
    const Bytes header = MediaInfoHeader(systemFormat, MP_VIDEO_MPEG4);
    _MP_STREAM_DATA_ head{0, static_cast<uint32_t>(header.size()), header.data()};
    ASSERT_EQ(MP_OpenStream(h, &head), MP_OK);
    ASSERT_EQ(MP_Play(h), MP_OK);
    ASSERT_TRUE(Input(h, stream));
    ASSERT_TRUE(recorder.WaitForDraws(kFrames, 30)) << recorder.Count() << " drawn";
    std::vector<bool> seen(kFrames, false);
    for (const Draw& d : recorder.Draws()) {
        ASSERT_LT(d.frameNum, static_cast<uint32_t>(kFrames));
        EXPECT_EQ(d.width, kW);
        EXPECT_EQ(d.height, kH);
        EXPECT_TRUE(d.yv12 == s.ours[d.frameNum]) << "picture of frame " << d.frameNum;
        EXPECT_LE(WorstAgainst(d.yv12, s.ffmpeg[d.frameNum]), limit) << "frame " << d.frameNum;
        seen[d.frameNum] = true;
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), kFrames);
    EXPECT_EQ(MP_Stop(h), MP_OK);
    EXPECT_EQ(MP_Close(h), MP_OK);
    EXPECT_EQ(MP_DestroyHandle(h), MP_OK);
}

class Mpeg4Path : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new peers::TempDir();
        s_stream = new Mpeg4Stream(MakeStream(*s_dir, "s", "-g 1 -qscale:v 4 -ps 800"));
        s_ippp = new Mpeg4Stream(
            MakeStream(*s_dir, "p", "-g 12 -bf 0 -qscale:v 4 -flags +mv4+qpel -ps 800"));
    }
    static void TearDownTestSuite() {
        delete s_ippp;
        delete s_stream;
        delete s_dir;
    }
    static peers::TempDir* s_dir;
    static Mpeg4Stream* s_stream;
    static Mpeg4Stream* s_ippp;
};
peers::TempDir* Mpeg4Path::s_dir = nullptr;
Mpeg4Stream* Mpeg4Path::s_stream = nullptr;
Mpeg4Stream* Mpeg4Path::s_ippp = nullptr;

TEST_F(Mpeg4Path, OwnStreamFormat) {
    const Mpeg4Stream& s = *s_stream;
    ASSERT_EQ(s.vops.size(), static_cast<size_t>(kFrames));
    Bytes own;
    for (uint32_t i = 0; i < kFrames; ++i) {
        streamwriters::OwnGroup g;
        g.groupType = 0x1001;
        g.frameNumber = i;
        g.ticks = i * 64 / 25;
        g.resolution = (kH << 16) | kW;
        g.blocks.push_back({0x1003, 0, s.vops[i], 7});
        streamwriters::AppendGroup(&own, g);
    }
    PlayAndCheck(s, 1, own);
}

// One VOP per PES packet.
Bytes ProgramStreamOf(const Mpeg4Stream& s) {
    streamwriters::PsMuxer ps({{0x10, 0xE0, 0x100, {}}}, {});
    for (uint32_t i = 0; i < kFrames; ++i) {
        ps.Pack(90000 + 3600u * i);
        if (i == 0) ps.Map();
        streamwriters::PesOptions opt;
        opt.pts = 90000 + 3600u * i;
        ps.Pes(0, s.vops[i], opt);
    }
    ps.End();
    return ps.Out();
}

// The I-VOP stream, and an IPPP group of 12 with four vectors and
// quarter-sample motion.
TEST_F(Mpeg4Path, ProgramStream) {
    ASSERT_EQ(s_stream->vops.size(), static_cast<size_t>(kFrames));
    PlayAndCheck(*s_stream, 2, ProgramStreamOf(*s_stream));
    ASSERT_EQ(s_ippp->vops.size(), static_cast<size_t>(kFrames));
    PlayAndCheck(*s_ippp, 2, ProgramStreamOf(*s_ippp), 8);
}

}  // namespace
