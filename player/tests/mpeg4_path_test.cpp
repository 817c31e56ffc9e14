// MPEG-4 Part 2 end to end: I-VOPs, an IPPP group and IBBP groups from
// ffmpeg's encoder in the own stream format, in MPEG-2 program and transport
// streams (stream type 0x10) and over RTP, played through the MP_ functions
// with the built-in modules. The display gets every picture in display
// order, each the MPEG-4 decoder's own decoding of its VOP and close to
// libxvidcore's decoding on its portable routines, the decoder's reference
// (the decoder's inverse transform is the Chen-Wang integer transform:
// samples differ by rounding). Not ffmpeg's: its decoding of ffmpeg's own
// B-VOPs departs from libxvidcore's in places (34 in one macroblock of the
// IBBP stream below).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include <mp4dec/MP4Decoder.h>
#include <mp/MPlayer.h>
#include <mp/MP_HostView.h>
#include "MediaFixtures.h"
#include "Mpeg2Mux.h"
#include "RtpTools.h"
#include <streamwriters/StreamWriters.h>
#include <testsupport/VideoPathSupport.h>

using namespace videopath;

namespace {

constexpr uint32_t kW = 352;
constexpr uint32_t kH = 288;
constexpr int kFrames = 12;

struct Mpeg4Stream {
    std::vector<Bytes> vops;          // one VOP each, the first with the stream headers
    std::vector<media::Frame> units;  // the same with their display times (one frame later)
    std::vector<Bytes> ours;          // the decoder's pictures, YV12, display order
    std::vector<Bytes> reference;     // libxvidcore's, I420, display order
    std::string mp4;                  // the same stream in MP4 (with `viaMp4`)
};

// With `viaMp4` the encoder writes MP4 (for GStreamer's RTP payloader), and
// the elementary stream is taken from it with the layer headers in front of
// every I-VOP.
Mpeg4Stream MakeStream(const peers::TempDir& dir, const std::string& name,
                       const std::string& options, bool viaMp4 = false) {
    Mpeg4Stream s;
    const std::string y4m = dir.Path(name + ".y4m");
    EXPECT_TRUE(
        peers::Run("ffmpeg -v error -y -f lavfi -i testsrc2=size=352x288:rate=25 "
                   "-frames:v " +
                   std::to_string(kFrames) + " -pix_fmt yuv420p -f yuv4mpegpipe '" + y4m + "'"));
    std::string path = dir.Path(name + ".m4v");
    if (viaMp4) {
        s.mp4 = dir.Path(name + ".mp4");
        EXPECT_TRUE(peers::Run("ffmpeg -v error -y -i '" + y4m + "' -threads 1 -c:v mpeg4 " +
                               options + " '" + s.mp4 + "'"));
        EXPECT_TRUE(peers::Run("ffmpeg -v error -y -i '" + s.mp4 +
                               "' -c:v copy -bsf:v dump_extra -f m4v '" + path + "'"));
    } else {
        path = media::MakeMpeg4(dir, name, y4m, options);
    }
    EXPECT_TRUE(peers::Run(std::string(MP4_XVID_REF) + " '" + path + "' '" +
                           dir.Path(name + ".yuv") + "'"));
    const Bytes all = peers::ReadFile(dir.Path(name + ".yuv"));
    const size_t frame = kW * kH * 3 / 2;
    for (size_t at = 0; at + frame <= all.size(); at += frame) {
        s.reference.emplace_back(all.begin() + static_cast<ptrdiff_t>(at),
                                 all.begin() + static_cast<ptrdiff_t>(at + frame));
    }
    s.units = media::VideoUnits(path, 1);
    for (const media::Frame& f : s.units) s.vops.push_back(f.data);
    // The decoder's own pictures, as the wrapper's slots hold them.
    MP4DEC_PARAM p{kW, kH, kW, kH, nullptr, 0, 0, 0};
    (void)MP4DEC_GetMemSize(&p);
    Bytes block(p.buffer_len);
    p.buffer = block.data();
    void* handle = nullptr;
    EXPECT_EQ(MP4DEC_Create(&p, &handle), 1u);
    Bytes slots(3 * frame);
    Bytes held;
    for (size_t i = 0; i < s.vops.size(); ++i) {
        const Bytes& vop = s.vops[i];
        Bytes group(20, 0);
        group[0] = 0x03;
        group[1] = 0x10;
        const auto n = static_cast<uint32_t>(vop.size());
        std::memcpy(group.data() + 16, &n, 4);
        group.insert(group.end(), vop.begin(), vop.end());
        EXPECT_EQ(MP4DEC_Decode(handle, group.data(), static_cast<uint32_t>(group.size()), 0x1001,
                                slots.data()),
                  1u);
        // A reference is shown after the B-VOPs that follow it.
        const Bytes picture(slots.begin(), slots.begin() + static_cast<ptrdiff_t>(frame));
        if (s.units[i].type == 'B') {
            s.ours.push_back(picture);
            continue;
        }
        if (!held.empty()) s.ours.push_back(held);
        held = picture;
    }
    if (!held.empty()) s.ours.push_back(held);
    return s;
}

// The player's YV12 picture against the reference's I420: the largest difference.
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

// A byte stream in blocks of 4096 bytes.
std::vector<Bytes> Blocks(const Bytes& data) {
    std::vector<Bytes> blocks;
    for (size_t at = 0; at < data.size(); at += 4096) {
        const size_t n = std::min<size_t>(4096, data.size() - at);
        blocks.emplace_back(data.begin() + static_cast<ptrdiff_t>(at),
                            data.begin() + static_cast<ptrdiff_t>(at + n));
    }
    return blocks;
}

bool Input(MP_HANDLE h, const std::vector<Bytes>& blocks) {
    for (const Bytes& b : blocks) {
        _MP_STREAM_DATA_ d{1, static_cast<uint32_t>(b.size()), b.data()};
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

// Plays `stream` (own stream format 1, program stream 2, transport stream
// 3, RTP 4) through the player into a width x height window; the pictures
// the display got once `count` have come (or the wait ran out).
std::vector<Draw> Play(uint16_t systemFormat, const std::vector<Bytes>& stream, size_t count,
                       int32_t width, int32_t height) {
    RecordingDisplays recorder;
    mp::CHostView host(mp::MP_VIEW_RECT{0, 0, width, height});
    MP_HANDLE h = nullptr;
    EXPECT_EQ(MP_CreateHandle(&h, MP_THREAD_PLAIN), MP_OK);
    EXPECT_EQ(MP_SetVideoEngine(h, MP_ENGINE_OPENGLES), MP_OK);
    EXPECT_EQ(MP_SetVideoWindow(h, &host, 0, 0), MP_OK);
    _MP_STREAM_PARA_ mode{1, 0};
    EXPECT_EQ(MP_SetStreamMode(h, &mode), MP_OK);
    const Bytes header = MediaInfoHeader(systemFormat, MP_VIDEO_MPEG4);
    _MP_STREAM_DATA_ head{0, static_cast<uint32_t>(header.size()), header.data()};
    EXPECT_EQ(MP_OpenStream(h, &head), MP_OK);
    EXPECT_EQ(MP_Play(h), MP_OK);
    EXPECT_TRUE(Input(h, stream));
    EXPECT_TRUE(recorder.WaitForDraws(count, 60)) << recorder.Count() << " drawn";
    const std::vector<Draw> draws = recorder.Draws();
    EXPECT_EQ(MP_Stop(h), MP_OK);
    EXPECT_EQ(MP_Close(h), MP_OK);
    EXPECT_EQ(MP_DestroyHandle(h), MP_OK);
    return draws;
}

// `limit`: the largest difference from the reference's pictures (one for I-VOPs;
// over P-VOPs the transforms' rounding drifts a little further). The
// pictures must reach the display in display order, at rising times.
void PlayAndCheck(const Mpeg4Stream& s, uint16_t systemFormat, const std::vector<Bytes>& stream,
                  int limit = 1) {
    const std::vector<Draw> draws =
        Play(systemFormat, stream, kFrames, static_cast<int32_t>(kW), static_cast<int32_t>(kH));
    ASSERT_EQ(draws.size(), static_cast<size_t>(kFrames));
    ASSERT_EQ(s.ours.size(), static_cast<size_t>(kFrames));
    ASSERT_EQ(s.reference.size(), static_cast<size_t>(kFrames));
    for (size_t k = 0; k < draws.size(); ++k) {
        const Draw& d = draws[k];
        EXPECT_EQ(d.width, kW);
        EXPECT_EQ(d.height, kH);
        EXPECT_TRUE(d.yv12 == s.ours[k]) << "picture " << k << " in display order";
        EXPECT_LE(WorstAgainst(d.yv12, s.reference[k]), limit) << "picture " << k;
        if (k > 0) {
            EXPECT_GE(d.timeStamp, draws[k - 1].timeStamp) << "picture " << k;
        }
    }
}

class Mpeg4Path : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new peers::TempDir();
        s_stream = new Mpeg4Stream(MakeStream(*s_dir, "s", "-g 1 -qscale:v 4 -ps 800"));
        s_ippp = new Mpeg4Stream(
            MakeStream(*s_dir, "p", "-g 12 -bf 0 -qscale:v 4 -flags +mv4+qpel -ps 800"));
        s_ibbp = new Mpeg4Stream(
            MakeStream(*s_dir, "b", "-g 12 -bf 2 -qscale:v 4 -flags +mv4 -ps 800", true));
    }
    static void TearDownTestSuite() {
        delete s_ibbp;
        delete s_ippp;
        delete s_stream;
        delete s_dir;
    }
    static peers::TempDir* s_dir;
    static Mpeg4Stream* s_stream;
    static Mpeg4Stream* s_ippp;
    static Mpeg4Stream* s_ibbp;
};
peers::TempDir* Mpeg4Path::s_dir = nullptr;
Mpeg4Stream* Mpeg4Path::s_stream = nullptr;
Mpeg4Stream* Mpeg4Path::s_ippp = nullptr;
Mpeg4Stream* Mpeg4Path::s_ibbp = nullptr;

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
    PlayAndCheck(s, 1, Blocks(own));
}

// One VOP per PES packet, with its display time; with `bFrames` the
// device's descriptors announce that many B-VOPs per reference, and the
// splitter hands each reference with its B-VOPs as one frame group.
std::vector<Bytes> Mpeg2StreamOf(const Mpeg4Stream& s, bool transport, int bFrames = -1) {
    mux::Options o;
    o.transport = transport;
    Bytes descriptors;
    if (bFrames >= 0) {
        o.programDescriptors = streamwriters::Descriptor40(2024, 5, 6, 7, 8, 9, 100, 0);
        descriptors = streamwriters::Descriptor42(kW, kH, false, bFrames, 3600);
    }
    return Blocks(mux::Mux({s.units, 0x10, descriptors}, {}, o));
}

std::vector<Bytes> ProgramStreamOf(const Mpeg4Stream& s) {
    return Mpeg2StreamOf(s, false);
}

// The I-VOP stream, and an IPPP group of 12 with four vectors and
// quarter-sample motion.
TEST_F(Mpeg4Path, ProgramStream) {
    ASSERT_EQ(s_stream->vops.size(), static_cast<size_t>(kFrames));
    PlayAndCheck(*s_stream, 2, ProgramStreamOf(*s_stream));
    ASSERT_EQ(s_ippp->vops.size(), static_cast<size_t>(kFrames));
    PlayAndCheck(*s_ippp, 2, ProgramStreamOf(*s_ippp), 8);
}

// IBBP groups: each VOP alone in its PES packet (program and transport
// streams), each reference with its B-VOPs as one group (the device's
// descriptors in a program stream), and over RTP from GStreamer's payloader,
// which may put a small VOP into the packet of the next.
TEST_F(Mpeg4Path, BVopsInDisplayOrder) {
    const Mpeg4Stream& s = *s_ibbp;
    ASSERT_EQ(s.vops.size(), static_cast<size_t>(kFrames));
    ASSERT_GE(std::count_if(s.units.begin(), s.units.end(),
                            [](const media::Frame& f) { return f.type == 'B'; }),
              6);
    {
        SCOPED_TRACE("program stream");
        PlayAndCheck(s, 2, Mpeg2StreamOf(s, false), 8);
    }
    {
        SCOPED_TRACE("transport stream");
        PlayAndCheck(s, 3, Mpeg2StreamOf(s, true), 8);
    }
    {
        SCOPED_TRACE("frame groups");
        PlayAndCheck(s, 2, Mpeg2StreamOf(s, false, 2), 8);
    }
    {
        SCOPED_TRACE("RTP");
        const rtptools::Packets packets =
            rtptools::Payload(*s_dir, "rtp", "filesrc location='" + s.mp4 + "' ! qtdemux",
                              "rtpmp4vpay pt=96 config-interval=1");
        PlayAndCheck(s, 4, packets, 8);
    }
}

}  // namespace

namespace {

constexpr int32_t kD1W = 704;
constexpr int32_t kD1H = 576;

// What the command-line decoder writes for `m4v`, each picture as YV12.
std::vector<Bytes> ToolPictures(const peers::TempDir& dir, const std::string& m4v) {
    const std::string out = dir.Path("tool.yuv");
    (void)peers::Capture(std::string(MP4_TOOL) + " '" + m4v + "' '" + out + "' 2>/dev/null");
    const Bytes all = peers::ReadFile(out);
    const size_t a = static_cast<size_t>(kD1W) * kD1H;
    std::vector<Bytes> pictures;
    for (size_t at = 0; at + a * 3 / 2 <= all.size(); at += a * 3 / 2) {
        const auto p = all.begin() + static_cast<ptrdiff_t>(at);
        Bytes yv12(p, p + static_cast<ptrdiff_t>(a));
        yv12.insert(yv12.end(), p + static_cast<ptrdiff_t>(a * 5 / 4),
                    p + static_cast<ptrdiff_t>(a * 3 / 2));
        yv12.insert(yv12.end(), p + static_cast<ptrdiff_t>(a),
                    p + static_cast<ptrdiff_t>(a * 5 / 4));
        pictures.push_back(std::move(yv12));
    }
    return pictures;
}

// The own stream format: each reference with the B-VOPs after it as one
// group, numbered and timed by the first picture it shows.
Bytes OwnGroupsOf(const std::vector<media::Frame>& units) {
    Bytes own;
    for (size_t i = 0; i < units.size();) {
        size_t end = i + 1;
        while (end < units.size() && units[end].type == 'B') ++end;
        streamwriters::OwnGroup g;
        const uint32_t bFrames = static_cast<uint32_t>(end - i - 1);
        g.groupType = units[i].type == 'I' ? 0x1001 : (bFrames == 0 ? 0x1003 : 0x1003 + bFrames);
        const int64_t first = end > i + 1 ? units[i + 1].pts : units[i].pts;
        g.frameNumber = static_cast<uint32_t>((first - 90000) / 3600);
        g.ticks = g.frameNumber * 64 / 25;
        g.resolution = (static_cast<uint32_t>(kD1H) << 16) | static_cast<uint32_t>(kD1W);
        for (size_t k = i; k < end; ++k) {
            const uint16_t type =
                units[k].type == 'I' ? 0x1003 : (units[k].type == 'P' ? 0x1004 : 0x1005);
            g.blocks.push_back({type, 0, units[k].data, 7});
        }
        streamwriters::AppendGroup(&own, g);
        i = end;
    }
    return own;
}

// An interlaced D1 stream with field motion and two B-VOPs per reference,
// damaged two ways: its first P-VOP sent twice (the two B-VOPs after the
// copy then have no reference distance and do not decode), and cut at its
// second I-VOP (the B-VOPs after it predict from the P-VOP cut off). In a
// program stream (each VOP in its own packet) and in the own stream format
// (each reference with the B-VOPs after it as one group), the display gets
// what the command-line decoder writes for the same bytes, picture for
// picture, and nothing else.
TEST(Mpeg4Damage, PlayerShowsWhatTheDecoderToolShows) {
    peers::TempDir dir;
    const std::string y4m = dir.Path("d1.y4m");
    ASSERT_TRUE(
        peers::Run("ffmpeg -v error -y -f lavfi -i testsrc2=size=704x576:rate=25 "
                   "-frames:v 36 -pix_fmt yuv420p -f yuv4mpegpipe '" +
                   y4m + "'"));
    const std::string path =
        media::MakeMpeg4(dir, "d1", y4m, "-g 12 -bf 2 -qscale:v 4 -flags +ildct+ilme");
    const std::vector<media::Frame> units = media::VideoUnits(path, 1);
    ASSERT_EQ(units.size(), 36u);
    ASSERT_EQ(units[1].type, 'P');
    std::vector<media::Frame> repeated = units;
    repeated.insert(repeated.begin() + 2, units[1]);
    const auto second = std::find_if(units.begin() + 1, units.end(),
                                     [](const media::Frame& f) { return f.type == 'I'; });
    ASSERT_NE(second, units.end());
    const std::vector<media::Frame> cut(second, units.end());
    for (const auto& [name, damaged] :
         {std::pair{"repeated P-VOP", repeated}, std::pair{"cut", cut}}) {
        SCOPED_TRACE(name);
        Bytes m4v;
        for (const media::Frame& f : damaged) m4v.insert(m4v.end(), f.data.begin(), f.data.end());
        const std::string file = dir.Path("damaged.m4v");
        peers::WriteFile(file, m4v);
        const std::vector<Bytes> want = ToolPictures(dir, file);
        ASSERT_GE(want.size(), 20u);
        for (const auto& [format, stream] :
             {std::pair<uint16_t, std::vector<Bytes>>{
                  2, Blocks(mux::Mux({damaged, 0x10, {}}, {}, {}))},
              std::pair<uint16_t, std::vector<Bytes>>{1, Blocks(OwnGroupsOf(damaged))}}) {
            SCOPED_TRACE(format == 1 ? "own stream format" : "program stream");
            const std::vector<Draw> draws = Play(format, stream, want.size(), kD1W, kD1H);
            ASSERT_EQ(draws.size(), want.size());
            for (size_t k = 0; k < draws.size(); ++k) {
                EXPECT_TRUE(draws[k].yv12 == want[k]) << "picture " << k;
            }
        }
    }
}

}  // namespace
