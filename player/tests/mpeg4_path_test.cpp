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

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <tuple>

#include <mp4dec/MP4Decoder.h>
#include <mp/MPlayer.h>
#include <mp/MP_HostView.h>
#include <netsdk/NetSdk.h>
#include <netsdk/NetSdkLogin.h>
#include <netsdk/NetSdkPreview.h>
#include "devsim_client.h"
#include "MediaFixtures.h"
#include "Mpeg2Mux.h"
#include "RtpTools.h"
#include <streamwriters/StreamWriters.h>
#include <testsupport/DeviceSimulator.h>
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

// Offers one block until the player takes it.
bool InputBlock(MP_HANDLE h, const uint8_t* data, uint32_t length) {
    _MP_STREAM_DATA_ d{1, length, data};
    MP_RESULT rc = MP_E_BUFFULL;
    for (int i = 0; i < 20000 && rc == MP_E_BUFFULL; ++i) {
        rc = MP_InputData(h, &d, 0);
        if (rc == MP_E_BUFFULL) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return rc == MP_OK;
}

bool Input(MP_HANDLE h, const std::vector<Bytes>& blocks) {
    for (const Bytes& b : blocks) {
        if (!InputBlock(h, b.data(), static_cast<uint32_t>(b.size()))) return false;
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
std::vector<Bytes> ToolPictures(const peers::TempDir& dir, const std::string& m4v,
                                int32_t width = kD1W, int32_t height = kD1H) {
    const std::string out = dir.Path("tool.yuv");
    (void)peers::Capture(std::string(MP4_TOOL) + " '" + m4v + "' '" + out + "' 2>/dev/null");
    const Bytes all = peers::ReadFile(out);
    const size_t a = static_cast<size_t>(width) * height;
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

namespace {

constexpr int kRunFrames = 40;

// An IBP stream of 40 pictures from ffmpeg's encoder, with its elementary
// stream cut into VOPs (with their display times) and GStreamer's RTP
// payloading of it.
struct RunStream {
    std::vector<media::Frame> units;
    rtptools::Packets rtp;
};

RunStream MakeRunStream(const peers::TempDir& dir, const std::string& name,
                        const std::string& options) {
    const std::string y4m = dir.Path(name + ".y4m");
    EXPECT_TRUE(
        peers::Run("ffmpeg -v error -y -f lavfi -i testsrc2=size=352x288:rate=25 -frames:v " +
                   std::to_string(kRunFrames) + " -pix_fmt yuv420p -f yuv4mpegpipe '" + y4m + "'"));
    const std::string mp4 = dir.Path(name + ".mp4");
    const std::string m4v = dir.Path(name + ".m4v");
    EXPECT_TRUE(peers::Run("ffmpeg -v error -y -i '" + y4m +
                           "' -threads 1 -c:v mpeg4 -g 12 -qscale:v 4 " + options + " '" + mp4 +
                           "'"));
    EXPECT_TRUE(peers::Run("ffmpeg -v error -y -i '" + mp4 +
                           "' -c:v copy -bsf:v dump_extra -f m4v '" + m4v + "'"));
    RunStream s;
    s.units = media::VideoUnits(m4v, 1);
    s.rtp = rtptools::Payload(dir, name, "filesrc location='" + mp4 + "' ! qtdemux",
                              "rtpmp4vpay pt=96 config-interval=1");
    return s;
}

// The coding types of the VOPs in `data` ('I', 'P', 'B', 'S'), in stream order.
std::string VopTypes(const Bytes& data) {
    std::string types;
    for (size_t i = 0; i + 4 < data.size(); ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xB6)
            types += "IPBS"[data[i + 4] >> 6];
    }
    return types;
}

// One way of carrying a stream to the player, and the elementary stream
// its VOPs make (what ffmpeg and the command-line decoder decode).
struct Carried {
    uint16_t systemFormat;
    std::vector<Bytes> blocks;
    Bytes m4v;
};

// A program stream, each VOP in its own packet, without the VOP `lost`
// (decoding order) when it is not negative.
Carried InProgramStream(const RunStream& s, int lost = -1) {
    std::vector<media::Frame> kept;
    Carried c{2, {}, {}};
    for (size_t k = 0; k < s.units.size(); ++k) {
        if (static_cast<int>(k) == lost) continue;
        kept.push_back(s.units[k]);
        c.m4v.insert(c.m4v.end(), s.units[k].data.begin(), s.units[k].data.end());
    }
    c.blocks = Blocks(mux::Mux({kept, 0x10, {}}, {}, {}));
    return c;
}

// The RTP packets, without those of the `lost`-th time stamp (counting
// from 0) when it is not negative.
Carried OverRtp(const RunStream& s, int lost = -1) {
    Carried c{4, {}, {}};
    int stamp = -1;
    uint32_t last = 0;
    for (const Bytes& packet : s.rtp) {
        const rtptools::Header h = rtptools::Read(packet);
        if (stamp < 0 || h.timeStamp != last) ++stamp;
        last = h.timeStamp;
        if (stamp == lost) continue;
        c.blocks.push_back(packet);
        c.m4v.insert(c.m4v.end(), packet.begin() + static_cast<ptrdiff_t>(h.payloadOffset),
                     packet.begin() + static_cast<ptrdiff_t>(h.payloadEnd));
    }
    return c;
}

// Of the VOPs in decoding order (their packets' time stamps over RTP), the
// `nth` (from 0) that is of `type`.
int NthVop(const RunStream& s, char type, int nth) {
    for (size_t k = 0; k < s.units.size(); ++k) {
        if (s.units[k].type == type && nth-- == 0) return static_cast<int>(k);
    }
    return -1;
}

int NthRtpVop(const RunStream& s, char type, int nth) {
    int stamp = -1;
    uint32_t last = 0;
    Bytes payload;
    std::vector<std::string> types;
    for (const Bytes& packet : s.rtp) {
        const rtptools::Header h = rtptools::Read(packet);
        if (stamp < 0 || h.timeStamp != last) {
            ++stamp;
            types.emplace_back();
        }
        last = h.timeStamp;
        types.back() += VopTypes(Bytes(packet.begin() + static_cast<ptrdiff_t>(h.payloadOffset),
                                       packet.begin() + static_cast<ptrdiff_t>(h.payloadEnd)));
    }
    for (size_t k = 0; k < types.size(); ++k) {
        if (types[k] == std::string(1, type) && nth-- == 0) return static_cast<int>(k);
    }
    return -1;
}

// ffmpeg's decoding of `m4v`: every picture it outputs, once, I420.
std::vector<Bytes> FfmpegPictures(const peers::TempDir& dir, const Bytes& m4v) {
    const std::string in = dir.Path("carried.m4v");
    const std::string out = dir.Path("ffmpeg.yuv");
    peers::WriteFile(in, m4v);
    EXPECT_TRUE(peers::Run("ffmpeg -v error -y -threads 1 -i '" + in +
                           "' -fps_mode passthrough -f rawvideo -pix_fmt yuv420p '" + out + "'"));
    const Bytes all = peers::ReadFile(out);
    const size_t frame = kW * kH * 3 / 2;
    std::vector<Bytes> pictures;
    for (size_t at = 0; at + frame <= all.size(); at += frame) {
        pictures.emplace_back(all.begin() + static_cast<ptrdiff_t>(at),
                              all.begin() + static_cast<ptrdiff_t>(at + frame));
    }
    return pictures;
}

// The mean difference of two pictures' luma (the first of each plane set).
double LumaDifference(const Bytes& a, const Bytes& b) {
    const size_t n = kW * kH;
    if (a.size() < n || b.size() < n) return 256;
    // Through plain pointers: the element access of an unoptimised build is a
    // call per sample, most of the suite's time under the sanitizers.
    const uint8_t* pa = a.data();
    const uint8_t* pb = b.data();
    uint64_t sum = 0;
    for (size_t k = 0; k < n; ++k) sum += static_cast<uint64_t>(std::abs(pa[k] - pb[k]));
    return static_cast<double>(sum) / static_cast<double>(n);
}

// Plays the stream as carried: the display gets as many pictures as ffmpeg
// decodes from the same VOPs, in its order (each nearest to ffmpeg's
// picture of its place: the two decoders' transforms round apart), each
// the command-line decoder's picture for the same bytes.
void PlayAgainstFfmpeg(const peers::TempDir& dir, const Carried& c) {
    const std::vector<Bytes> ffmpeg = FfmpegPictures(dir, c.m4v);
    const std::string m4v = dir.Path("tool.m4v");
    peers::WriteFile(m4v, c.m4v);
    const std::vector<Bytes> tool =
        ToolPictures(dir, m4v, static_cast<int32_t>(kW), static_cast<int32_t>(kH));
    ASSERT_GE(ffmpeg.size(), static_cast<size_t>(kRunFrames - 8));
    const std::vector<Draw> draws = Play(c.systemFormat, c.blocks, ffmpeg.size(),
                                         static_cast<int32_t>(kW), static_cast<int32_t>(kH));
    ASSERT_EQ(draws.size(), ffmpeg.size());
    EXPECT_EQ(tool.size(), ffmpeg.size());
    for (size_t k = 0; k < draws.size(); ++k) {
        const double same = LumaDifference(draws[k].yv12, ffmpeg[k]);
        EXPECT_LT(same, 1.0) << "picture " << k;
        size_t nearest = k;
        double least = same;
        for (size_t j = k >= 8 ? k - 8 : 0; j < std::min(ffmpeg.size(), k + 9); ++j) {
            const double d = LumaDifference(draws[k].yv12, ffmpeg[j]);
            if (d < least) {
                nearest = j;
                least = d;
            }
        }
        EXPECT_EQ(nearest, k) << "ffmpeg's picture nearest to picture " << k;
        if (k < tool.size()) {
            EXPECT_TRUE(draws[k].yv12 == tool[k]) << "picture " << k;
        }
    }
}

// The live view's side of the SDK's data callback: on the header block the
// player opens the stream and plays, then takes every block.
struct LiveFeed {
    MP_HANDLE player = nullptr;
    std::atomic<int> headers{0};
    std::atomic<int> refused{0};
    static void CALLBACK OnData(LONG, DWORD type, BYTE* data, DWORD length, void* user) {
        auto* self = static_cast<LiveFeed*>(user);
        if (type == DATATYPE_SYSTEM_HEADER) {
            _MP_STREAM_PARA_ mode{1, 0};
            _MP_STREAM_DATA_ head{0, length, data};
            if (MP_SetStreamMode(self->player, &mode) != MP_OK ||
                MP_OpenStream(self->player, &head) != MP_OK || MP_Play(self->player) != MP_OK)
                ++self->refused;
            ++self->headers;
        } else if (type == DATATYPE_STREAM) {
            if (!InputBlock(self->player, data, length)) ++self->refused;
        }
    }
};

class Mpeg4Runs : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new peers::TempDir();
        s_three = new RunStream(MakeRunStream(*s_dir, "bf3", "-bf 3"));
        s_four = new RunStream(MakeRunStream(*s_dir, "bf4", "-bf 4 -b_strategy 2"));
    }
    static void TearDownTestSuite() {
        delete s_four;
        delete s_three;
        delete s_dir;
    }
    static peers::TempDir* s_dir;
    static RunStream* s_three;
    static RunStream* s_four;
};
peers::TempDir* Mpeg4Runs::s_dir = nullptr;
RunStream* Mpeg4Runs::s_three = nullptr;
RunStream* Mpeg4Runs::s_four = nullptr;

// Runs of three and four B-VOPs between references, each VOP alone in its
// program stream packet and over RTP: every picture is shown.
TEST_F(Mpeg4Runs, EveryBVopOfALongRun) {
    for (const auto& [name, stream, run] :
         {std::tuple{"-bf 3", s_three, "BBB"}, std::tuple{"-bf 4 -b_strategy 2", s_four, "BBBB"}}) {
        SCOPED_TRACE(name);
        std::string types;
        for (const media::Frame& f : stream->units) types += f.type;
        ASSERT_EQ(types.size(), static_cast<size_t>(kRunFrames));
        ASSERT_NE(types.find(run), std::string::npos) << types;
        {
            SCOPED_TRACE("program stream");
            PlayAgainstFfmpeg(*s_dir, InProgramStream(*stream));
        }
        {
            SCOPED_TRACE("RTP");
            PlayAgainstFfmpeg(*s_dir, OverRtp(*stream));
        }
    }
}

// A reference VOP lost on the way: the B-VOPs that followed it lost their
// future reference and, as in ffmpeg, show nothing; the pictures shown are
// in display order.
TEST_F(Mpeg4Runs, LostReference) {
    const RunStream& s = *s_three;
    for (const auto& [name, type, nth] :
         {std::tuple{"second P-VOP", 'P', 1}, std::tuple{"second I-VOP", 'I', 1}}) {
        SCOPED_TRACE(name);
        const int vop = NthVop(s, type, nth);
        ASSERT_GE(vop, 0);
        ASSERT_LT(static_cast<size_t>(vop) + 1, s.units.size());
        ASSERT_EQ(s.units[static_cast<size_t>(vop) + 1].type, 'B');
        {
            SCOPED_TRACE("program stream");
            PlayAgainstFfmpeg(*s_dir, InProgramStream(s, vop));
        }
        const int stamp = NthRtpVop(s, type, nth);
        ASSERT_GE(stamp, 0);
        {
            SCOPED_TRACE("RTP");
            PlayAgainstFfmpeg(*s_dir, OverRtp(s, stamp));
        }
    }
}

// A live view of the same streams: the simulated device sends the program
// stream over loopback, the SDK's live preview hands it on, the player
// opens on its header and takes every block. The device sends the stream
// at its own pace, again and again, as a camera goes on: the last
// reference of the first pass is shown once the next pass's I-VOP follows it.
TEST_F(Mpeg4Runs, LiveView) {
    orvo::testsupport::DeviceSimulator simulator;
    devsim::Simulator& sim = *simulator;
    ASSERT_TRUE(NET_DVR_Init());
    for (const auto& [name, stream] :
         {std::pair{"-bf 3", s_three}, std::pair{"-bf 4 -b_strategy 2", s_four}}) {
        SCOPED_TRACE(name);
        const Carried c = InProgramStream(*stream);
        const std::vector<Bytes> ffmpeg = FfmpegPictures(*s_dir, c.m4v);
        ASSERT_EQ(ffmpeg.size(), static_cast<size_t>(kRunFrames));
        Bytes ps;
        for (const Bytes& b : c.blocks) ps.insert(ps.end(), b.begin(), b.end());
        const std::string file = s_dir->Path("live.ps");
        peers::WriteFile(file, ps);
        const Bytes header = MediaInfoHeader(2, MP_VIDEO_MPEG4);
        const devsim::Json media =
            devsim::Json::object({{"file", file},
                                  {"header", devsim::to_hex(header)},
                                  {"rate", static_cast<int64_t>(ps.size() * 25 / kRunFrames)},
                                  {"loop", true}});
        auto dev = sim.add_device(devsim::Json::object(
            {{"media", media}, {"users", devsim::Json::object({{"viewer", "Lv_42q"}})}}));
        NET_DVR_LOGIN_DEVICEINFO info{};
        char host[] = "127.0.0.1";
        char user[] = "viewer";
        char pass[] = "Lv_42q";
        const LONG uid = NET_DVR_Login_V30(host, static_cast<WORD>(dev.port), user, pass, &info);
        ASSERT_GE(uid, 0) << NET_DVR_GetLastError();

        RecordingDisplays recorder;
        mp::CHostView view(
            mp::MP_VIEW_RECT{0, 0, static_cast<int32_t>(kW), static_cast<int32_t>(kH)});
        LiveFeed feed;
        ASSERT_EQ(MP_CreateHandle(&feed.player, MP_THREAD_PLAIN), MP_OK);
        ASSERT_EQ(MP_SetVideoEngine(feed.player, MP_ENGINE_OPENGLES), MP_OK);
        ASSERT_EQ(MP_SetVideoWindow(feed.player, &view, 0, 0), MP_OK);
        NET_DVR_CLIENTINFO client{};
        client.lChannel = 1;
        const LONG play = NET_DVR_RealPlay_V30(uid, &client, &LiveFeed::OnData, &feed, TRUE);
        ASSERT_GE(play, 0) << NET_DVR_GetLastError();
        const bool drawn = recorder.WaitForDraws(ffmpeg.size(), 60);
        EXPECT_TRUE(NET_DVR_StopRealPlay(play));
        EXPECT_TRUE(drawn) << recorder.Count() << " drawn";
        EXPECT_EQ(feed.headers.load(), 1);
        EXPECT_EQ(feed.refused.load(), 0);
        std::vector<Draw> draws = recorder.Draws();
        ASSERT_GE(draws.size(), ffmpeg.size());
        for (size_t k = 0; k < ffmpeg.size(); ++k) {
            EXPECT_LT(LumaDifference(draws[k].yv12, ffmpeg[k]), 1.0) << "picture " << k;
        }
        EXPECT_EQ(MP_Stop(feed.player), MP_OK);
        EXPECT_EQ(MP_DestroyHandle(feed.player), MP_OK);
        EXPECT_TRUE(NET_DVR_Logout_V30(uid));
    }
    EXPECT_TRUE(NET_DVR_Cleanup());
}

}  // namespace
