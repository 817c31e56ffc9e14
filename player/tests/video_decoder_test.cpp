// The video decoder wrapper over the standard H.264 decoder, driven the way
// the decoder manager drives it, on streams that x264 makes at test time:
// pictures bit-exact with ffmpeg's decoding, the record checks, the key-group
// gate, re-creation, display order, a full renderer, and the reading of the
// unit heads (the sequence parameter set and its reorder depth).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include <avcdec/AVCDecoder.h>
#include "MediaFixtures.h"
#include <testsupport/BitWriter.h>
#include <testsupport/Fixtures.h>
#include <testsupport/MediaPeers.h>
#include "WorkModule/Decoder/AvcUnitHead.h"
#include "WorkModule/Decoder/DisplayOrder.h"
#include "WorkModule/Decoder/XZVDecoder.h"
#include "WrapperSupport.h"

using namespace mp;
using namespace wrappertest;
using peers::Bytes;

namespace {

// An x264 stream cut into units as a splitter hands them, and ffmpeg's
// decoding of it (I420, display order).
struct Stream {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<Unit> units;
    std::vector<int> display;  // display index of each unit
    std::vector<Bytes> frames;
    std::string path;
};

// The stream and ffmpeg's decoding of it are fixtures of the build tree,
// made once for every test process (each test of the suite runs in one of
// its own, and making them takes four encoder and decoder processes); the
// units are read from the stream every time.
Stream MakeStream(const peers::TempDir& dir, const std::string& name, uint32_t w, uint32_t h,
                  int frames, const std::string& options) {
    Stream s;
    s.width = w;
    s.height = h;
    std::string key = name + "_" + std::to_string(w) + "x" + std::to_string(h) + "_" +
                      std::to_string(frames) + "_" + options;
    for (char& c : key) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    const std::string base = orvo::testsupport::FixtureDir("player_video_decoder") + "/" + key;
    s.path = base + ".264";
    EXPECT_TRUE(orvo::testsupport::MakeFixtureOnce(s.path, [&](const std::string& part) {
        const std::string y4m = dir.Path(name + ".y4m");
        return peers::Run("ffmpeg -v error -y -f lavfi -i testsrc2=size=" + std::to_string(w) +
                          "x" + std::to_string(h) + ":rate=25 -frames:v " + std::to_string(frames) +
                          " -pix_fmt yuv420p -f yuv4mpegpipe '" + y4m + "'") &&
               peers::Run("x264 --quiet " + options + " -o '" + part + "' '" + y4m + "'");
    })) << options;
    for (const media::Frame& f : media::VideoUnits(s.path, 0)) {
        const auto index = static_cast<uint32_t>((f.pts - 90000) / 3600);
        const uint16_t type = f.type == 'I' ? 0x1003 : f.type == 'P' ? 0x1004 : 0x1005;
        s.units.push_back(MakeUnit(f.data, type, f.type == 'I' ? 0x1001 : 0x1003, w, h, index));
        s.display.push_back(static_cast<int>(index));
    }
    const std::string ref = base + ".yuv";
    EXPECT_TRUE(orvo::testsupport::MakeFixtureOnce(ref, [&](const std::string& part) {
        return peers::Run("ffmpeg -v error -y -threads 1 -i '" + s.path +
                          "' -f rawvideo -pix_fmt yuv420p '" + part + "'");
    }));
    const Bytes all = peers::ReadFile(ref);
    const size_t frame = static_cast<size_t>(w) * h * 3 / 2;
    for (size_t at = 0; at + frame <= all.size(); at += frame)
        s.frames.emplace_back(all.begin() + static_cast<ptrdiff_t>(at),
                              all.begin() + static_cast<ptrdiff_t>(at + frame));
    return s;
}

// Rewrites the units of an all-IDR CAVLC stream to Main profile, picture
// order count type 0 (four bits of pic_order_cnt_lsb) and a VUI without
// bitstream restriction: the parameter set then leaves the reorder depth
// open, as many cameras' do, while the slice data stay as they are (intra
// pictures decode alike).
class PictureOrderType0 {
public:
    Bytes Rewrite(const Bytes& au, uint32_t lsb) {
        Bytes out;
        for (size_t at = 0; at + 4 <= au.size();) {
            const size_t start = NextStart(au, at);
            if (start == au.size()) break;
            const size_t begin = start + 3;
            const size_t end = NextStart(au, begin);
            size_t last = end;
            while (last > begin && au[last - 1] == 0) --last;  // a following start's zero byte
            const uint8_t head = au[begin];
            const Bytes rbsp = Unescape(au, begin + 1, last);
            const int type = head & 0x1F;
            if (type == 7) {
                avctest::AppendNal(&out, head >> 5, type, Sps(rbsp));
            } else if (type == 5) {
                avctest::AppendNal(&out, head >> 5, type, Slice(rbsp, lsb));
            } else {
                avctest::AppendNal(&out, head >> 5, type, rbsp);
            }
            at = end;
        }
        return out;
    }

private:
    struct Reader {
        const Bytes& b;
        size_t pos = 0;
        uint32_t U(int n) {
            uint32_t v = 0;
            for (int i = 0; i < n; ++i, ++pos) v = v << 1 | ((b[pos >> 3] >> (7 - (pos & 7))) & 1);
            return v;
        }
        uint32_t Ue() {
            int zeros = 0;
            while (U(1) == 0) ++zeros;
            return (1u << zeros) - 1 + U(zeros);
        }
    };
    static size_t NextStart(const Bytes& b, size_t from) {
        for (size_t i = from; i + 3 <= b.size(); ++i)
            if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) return i;
        return b.size();
    }
    static Bytes Unescape(const Bytes& b, size_t from, size_t to) {
        Bytes out;
        int zeros = 0;
        for (size_t i = from; i < to; ++i) {
            if (zeros >= 2 && b[i] == 3) {
                zeros = 0;
                continue;
            }
            out.push_back(b[i]);
            zeros = b[i] == 0 ? zeros + 1 : 0;
        }
        return out;
    }
    // Copies the bits from r's position up to the stop bit, then ends the RBSP.
    static Bytes Finish(Reader& r, avctest::BitWriter& w) {
        size_t stop = r.b.size() * 8;
        while (stop > r.pos && ((r.b[(stop - 1) >> 3] >> (7 - ((stop - 1) & 7))) & 1) == 0) --stop;
        while (r.pos + 1 < stop) w.Bit(r.U(1));
        w.Trailing();
        return w.Bytes();
    }
    Bytes Sps(const Bytes& rbsp) {
        Reader r{rbsp};
        avctest::BitWriter w;
        // x264 marks intra CAVLC pictures Baseline, which has no reordering:
        // they are Main pictures as well.
        EXPECT_EQ(r.U(8), 66u) << "profile_idc";
        w.Bits(77, 8);
        w.Bits(r.U(16), 16);
        w.Ue(r.Ue());  // seq_parameter_set_id
        const uint32_t frameNum = r.Ue();
        m_frameNumBits = static_cast<int>(frameNum) + 4;
        w.Ue(frameNum);
        EXPECT_EQ(r.Ue(), 2u) << "picture order count type 2";
        w.Ue(0);       // pic_order_cnt_type
        w.Ue(0);       // log2_max_pic_order_cnt_lsb_minus4
        w.Ue(r.Ue());  // max_num_ref_frames
        w.Bit(r.U(1));
        w.Ue(r.Ue());  // picture size
        w.Ue(r.Ue());
        const uint32_t frameMbsOnly = r.U(1);
        EXPECT_EQ(frameMbsOnly, 1u);
        w.Bit(frameMbsOnly);
        w.Bit(r.U(1));  // direct_8x8_inference_flag
        const uint32_t crop = r.U(1);
        w.Bit(crop);
        for (int i = 0; crop != 0 && i < 4; ++i) w.Ue(r.Ue());
        const uint32_t vui = r.U(1);
        w.Bit(vui);
        if (vui == 0) return Finish(r, w);
        // The VUI as it is, without its bitstream restriction (the depth).
        auto copy = [&](int n) {
            const uint32_t v = r.U(n);
            w.Bits(v, n);
            return v;
        };
        if (copy(1) != 0 && copy(8) == 255) copy(32);  // aspect ratio
        if (copy(1) != 0) copy(1);                     // overscan
        if (copy(1) != 0) {                            // video signal type
            copy(4);
            if (copy(1) != 0) copy(24);
        }
        if (copy(1) != 0) {  // chroma location
            w.Ue(r.Ue());
            w.Ue(r.Ue());
        }
        if (copy(1) != 0) copy(32), copy(32), copy(1);  // timing
        EXPECT_EQ(copy(1), 0u) << "no NAL HRD";
        EXPECT_EQ(copy(1), 0u) << "no VCL HRD";
        copy(1);   // pic_struct_present_flag
        w.Bit(0);  // bitstream_restriction_flag
        w.Trailing();
        return w.Bytes();
    }
    Bytes Slice(const Bytes& rbsp, uint32_t lsb) {
        Reader r{rbsp};
        avctest::BitWriter w;
        for (int i = 0; i < 3; ++i) w.Ue(r.Ue());  // first_mb, slice_type, pps id
        w.Bits(r.U(m_frameNumBits), m_frameNumBits);
        w.Ue(r.Ue());         // idr_pic_id
        w.Bits(lsb & 15, 4);  // pic_order_cnt_lsb
        return Finish(r, w);
    }
    int m_frameNumBits = 4;
};

class VideoDecoder : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new peers::TempDir();
        s_intra = new Stream(
            MakeStream(*s_dir, "intra", 352, 288, 8, "--profile baseline --keyint 1 --qp 26"));
        s_main = new Stream(MakeStream(*s_dir, "main", 352, 288, 7,
                                       "--profile main --no-cabac --keyint 1 --qp 30"));
    }
    static void TearDownTestSuite() {
        delete s_intra;
        delete s_main;
        delete s_dir;
    }
    static peers::TempDir* s_dir;
    static Stream* s_intra;  // Baseline, every picture an IDR
    static Stream* s_main;   // Main, CAVLC, no reorder depth in its parameter set
};
peers::TempDir* VideoDecoder::s_dir = nullptr;
Stream* VideoDecoder::s_intra = nullptr;
Stream* VideoDecoder::s_main = nullptr;

TEST_F(VideoDecoder, EveryPictureEqualsFfmpegAndGoesOutAtOnce) {
    const Stream& s = *s_intra;
    ASSERT_EQ(s.units.size(), 8u);
    ASSERT_EQ(s.frames.size(), 8u);
    FakeManager m;
    CXZVDecoder d(&m, 0, MP_VIDEO_H264);
    ASSERT_EQ(d.SetDecodeType(3), MP_OK);
    for (size_t i = 0; i < s.units.size(); ++i) {
        ASSERT_EQ(Feed(d, s.units[i]), MP_OK) << i;
        // The Baseline profile cannot reorder: nothing waits.
        ASSERT_EQ(m.outs.size(), i + 1) << i;
        const FakeManager::Out& o = m.outs.back();
        ASSERT_TRUE(o.picture);
        EXPECT_EQ(AsI420(o.bytes, 352, 288), s.frames[i]) << "picture " << i;
        EXPECT_EQ(o.para.nType, 3u);
        EXPECT_EQ(o.para.nWidth, 352u);
        EXPECT_EQ(o.para.nHeight, 288u);
        EXPECT_EQ(o.para.nKeyFrame, 1u);
        EXPECT_EQ(o.para.nTimeStamp, i * 40);
        EXPECT_EQ(o.para.nFrameNum, i);
        EXPECT_EQ(o.para.nFlags & 1u, 0u);
    }
    ASSERT_EQ(m.connects.size(), 1u) << "connected once, before the first picture";
    EXPECT_EQ(m.connects[0].second, 3) << "YUV pictures";
    EXPECT_EQ(d.ReorderDepth(), 0);
    EXPECT_EQ(d.SlotCount(), 3u);
    EXPECT_EQ(d.Creations(), 1u);
}

TEST_F(VideoDecoder, RecordChecks) {
    const Unit& good = s_intra->units[0];
    struct Case {
        const char* name;
        uint32_t w, h, b, group;
        MP_RESULT rc;
        uint32_t keptHeight;
    };
    const Case cases[] = {
        {"352 x 288", 352, 288, 0, 0x1001, MP_OK, 288},
        {"704 x 608", 704, 608, 0, 0x1001, MP_OK, 600},
        {"1920 x 1088", 1920, 1088, 0, 0x1001, MP_OK, 1080},
        {"176 x 128", 176, 128, 0, 0x1001, MP_OK, 120},
        {"width 95", 95, 288, 0, 0x1001, MP_E_PARA, 288},
        {"height 63", 352, 63, 0, 0x1001, MP_E_PARA, 63},
        {"three B frames", 352, 288, 3, 0x1001, MP_E_PARA, 288},
        {"group 0x1000", 352, 288, 0, 0x1000, MP_E_PARA, 288},
        {"group 0x1006", 352, 288, 0, 0x1006, MP_E_PARA, 288},
        {"width 4112", 4112, 288, 0, 0x1001, MP_E_PARA, 288},
    };
    for (const Case& c : cases) {
        FakeManager m;
        CXZVDecoder d(&m, 0, MP_VIDEO_H264);
        Unit u = good;
        u.para.display.nWidth = c.w;
        u.para.display.nHeight = c.h;
        u.para.nBFrameNum = c.b;
        u.para.display.nType = c.group;
        EXPECT_EQ(d.DecodeFrame(u.bytes.data(), static_cast<uint32_t>(u.bytes.size()), &u.para),
                  c.rc)
            << c.name;
        EXPECT_EQ(u.para.display.nHeight, c.keptHeight) << c.name;
    }
}

TEST_F(VideoDecoder, KeyGroupGateAndDecodeTypes) {
    const Stream& s = *s_intra;
    auto asP = [](Unit u) {
        u.para.display.nType = 0x1003;
        return u;
    };
    {
        FakeManager m;
        CXZVDecoder d(&m, 0, MP_VIDEO_H264);
        EXPECT_EQ(Feed(d, asP(s.units[1])), MP_E_DECODE) << "no key group yet";
        EXPECT_TRUE(m.outs.empty());
        ASSERT_EQ(Feed(d, s.units[0]), MP_OK);
        EXPECT_FALSE(d.NeedKeyGroup());
        EXPECT_EQ(Feed(d, asP(s.units[1])), MP_OK) << "after a key group";
        EXPECT_EQ(m.outs.size(), 2u);
    }
    struct Case {
        uint32_t type;
        uint32_t mode;
        MP_RESULT key, other;
    };
    // Bit 0 clear: decode nothing; set: all; bit 2: key groups only.
    for (const Case c : {Case{3, 0, MP_OK, MP_OK}, Case{2, 2, MP_E_DECODE, MP_E_DECODE},
                         Case{5, 1, MP_OK, MP_E_DECODE}, Case{1, 0, MP_OK, MP_OK}}) {
        FakeManager m;
        CXZVDecoder d(&m, 0, MP_VIDEO_H264);
        ASSERT_EQ(d.SetDecodeType(c.type), MP_OK);
        EXPECT_EQ(d.DecodeMode(), c.mode) << c.type;
        EXPECT_TRUE(d.NeedKeyGroup());
        EXPECT_EQ(Feed(d, s.units[0]), c.key) << c.type;
        EXPECT_EQ(Feed(d, asP(s.units[1])), c.other) << c.type;
    }
    // Bits 3 and 4 each drop one B picture per group; the H.264 decoder needs nothing.
    FakeManager m;
    CXZVDecoder d(&m, 0, MP_VIDEO_H264);
    EXPECT_EQ(d.SetDecodeType(3 | 8 | 16), MP_OK);
    EXPECT_EQ(d.DropBFrames(), 2u);
    EXPECT_EQ(d.SetDecodeType(3 | 8), MP_OK);
    EXPECT_EQ(d.DropBFrames(), 1u);
}

// An IPPP stream: its P pictures wait for their key group, then decode as
// ffmpeg decodes them, one out per unit (nothing to reorder).
TEST_F(VideoDecoder, PredictedPicturesFollowTheirKeyGroup) {
    for (const char* options : {"--profile baseline --keyint 6 --ref 3 --qp 28",
                                "--profile main --bframes 0 --keyint 6 --ref 2 --crf 24"}) {
        peers::TempDir dir;
        const Stream s = MakeStream(dir, "ippp", 352, 288, 12, options);
        ASSERT_EQ(s.units.size(), 12u);
        FakeManager m;
        CXZVDecoder d(&m, 0, MP_VIDEO_H264);
        ASSERT_EQ(s.units[1].para.display.nType, 0x1003u) << options;
        EXPECT_EQ(Feed(d, s.units[1]), MP_E_DECODE) << "a P unit before its key group";
        EXPECT_EQ(Feed(d, s.units[2]), MP_E_DECODE);
        // From the next key group on.
        for (size_t i = 6; i < s.units.size(); ++i) {
            ASSERT_EQ(Feed(d, s.units[i]), MP_OK) << options << ", unit " << i;
            ASSERT_EQ(m.outs.size(), i - 5) << "at once";
            EXPECT_EQ(AsI420(m.outs.back().bytes, 352, 288), s.frames[i]) << options << ", " << i;
            EXPECT_EQ(m.outs.back().para.nKeyFrame, i == 6 ? 1u : 0u);
        }
        EXPECT_EQ(d.ReorderDepth(), 0) << options;
    }
}

// MBAFF streams (x264 --interlaced) are not decoded: their sequence
// parameter set is refused as unsupported, every unit fails and no picture
// goes out.
TEST_F(VideoDecoder, MbaffStreamsAreRefusedWithoutAPicture) {
    peers::TempDir dir;
    const Stream s = MakeStream(dir, "mbaff", 352, 288, 4, "--interlaced --tff --keyint 2 --qp 30");
    ASSERT_EQ(s.units.size(), 4u);
    FakeManager m;
    CXZVDecoder d(&m, 0, MP_VIDEO_H264);
    for (size_t i = 0; i < s.units.size(); ++i) {
        EXPECT_EQ(Feed(d, s.units[i]), MP_E_DECODE) << "unit " << i;
    }
    for (const FakeManager::Out& o : m.outs) {
        EXPECT_FALSE(o.picture);
    }
}

// A failed unit hands on an output without a picture and waits for a key group.
TEST_F(VideoDecoder, AFailedUnitKeepsTheTimingAndWaitsForAKeyGroup) {
    const Stream& s = *s_intra;
    FakeManager m;
    CXZVDecoder d(&m, 0, MP_VIDEO_H264);
    ASSERT_EQ(Feed(d, s.units[0]), MP_OK);
    Unit broken = s.units[1];
    broken.para.display.nType = 0x1003;
    broken.bytes.resize(broken.bytes.size() / 2);  // the slice cut short
    EXPECT_EQ(Feed(d, broken), MP_OK);
    ASSERT_EQ(m.outs.size(), 2u);
    EXPECT_FALSE(m.outs[1].picture);
    EXPECT_EQ(m.outs[1].para.nType, 3u);
    EXPECT_EQ(m.outs[1].para.nTimeStamp, 40u);
    EXPECT_TRUE(d.NeedKeyGroup());
    Unit next = s.units[2];
    next.para.display.nType = 0x1003;
    EXPECT_EQ(Feed(d, next), MP_E_DECODE);
    ASSERT_EQ(Feed(d, s.units[3]), MP_OK);
    ASSERT_EQ(m.outs.size(), 3u);
    EXPECT_EQ(AsI420(m.outs[2].bytes, 352, 288), s.frames[3]);
}

// A full renderer: the picture waits in the wrapper and the push call (no
// unit) hands it on.
TEST_F(VideoDecoder, AFullRendererHoldsThePicture) {
    const Stream& s = *s_intra;
    FakeManager m;
    CXZVDecoder d(&m, 0, MP_VIDEO_H264);
    m.refuse = 2;
    EXPECT_EQ(Feed(d, s.units[0]), MP_E_VIDEOHOLD);
    EXPECT_TRUE(m.outs.empty());
    EXPECT_EQ(d.DecodeFrame(nullptr, 0, nullptr), MP_E_VIDEOHOLD);
    EXPECT_EQ(d.DecodeFrame(nullptr, 0, nullptr), MP_OK);
    ASSERT_EQ(m.outs.size(), 1u);
    EXPECT_EQ(AsI420(m.outs[0].bytes, 352, 288), s.frames[0]);
    EXPECT_EQ(d.DecodeFrame(nullptr, 0, nullptr), MP_OK) << "nothing left";
    EXPECT_EQ(m.outs.size(), 1u);
    // Reset drops what waits.
    m.refuse = 1;
    EXPECT_EQ(Feed(d, s.units[1]), MP_E_VIDEOHOLD);
    EXPECT_EQ(d.ResetDecode(), MP_OK);
    EXPECT_EQ(d.HeldPictures(), 0u);
    EXPECT_EQ(d.DecodeFrame(nullptr, 0, nullptr), MP_OK);
    EXPECT_EQ(m.outs.size(), 1u);
}

// The splitters hand units in decoding order with display times and mark B
// pictures in the frame header; the wrapper shows them in time order. Here
// intra pictures stand for the reordered ones (their parameter set is
// rewritten to picture order count type 0, which leaves the depth unknown):
// units go in as I0 P3 B1 B2 P6 B4 B5, and each must come out as ffmpeg's
// picture of its display time.
TEST_F(VideoDecoder, PicturesGoOutInDisplayOrder) {
    const Stream& s = *s_main;
    ASSERT_EQ(s.frames.size(), 7u);
    struct In {
        int display;
        uint16_t type;
    };
    const In order[] = {{0, 0x1003}, {3, 0x1004}, {1, 0x1005}, {2, 0x1005},
                        {6, 0x1004}, {4, 0x1005}, {5, 0x1005}};
    FakeManager m;
    CXZVDecoder d(&m, 0, MP_VIDEO_H264);
    PictureOrderType0 rewrite;
    std::vector<size_t> shownAfter;
    for (const In& in : order) {
        const Unit& src = s.units[static_cast<size_t>(in.display)];
        Unit u = MakeUnit(rewrite.Rewrite(Bytes(src.bytes.begin() + 20, src.bytes.end()),
                                          static_cast<uint32_t>(2 * in.display)),
                          in.type, in.display == 0 ? 0x1001 : 0x1003, 352, 288,
                          static_cast<uint32_t>(in.display));
        ASSERT_EQ(Feed(d, u), MP_OK) << in.display;
        if (in.display == 0) {
            EXPECT_EQ(d.ReorderDepth(), -1) << "picture order count type 0, no VUI";
        }
        shownAfter.push_back(m.outs.size());
    }
    // A picture other than B waits for the next one, the key picture too,
    // and B pictures wait with it.
    EXPECT_EQ(shownAfter, (std::vector<size_t>{0, 1, 1, 1, 4, 4, 4}));
    // The last group waits for a later unit, or for the end of the stream.
    EXPECT_EQ(d.HeldPictures(), 3u);
    EXPECT_GE(d.SlotCount(), 4u) << "slots beyond the first three for waiting pictures";
    ASSERT_EQ(d.DecodeFrame(nullptr, 0, nullptr), MP_OK);
    EXPECT_EQ(m.outs.size(), 4u) << "a plain push only finishes what is pending";
    ASSERT_EQ(d.DecodeFrame(nullptr, 0xFFFFFFFFu, nullptr), MP_OK);
    ASSERT_EQ(m.outs.size(), 7u);
    for (size_t i = 0; i < m.outs.size(); ++i) {
        EXPECT_EQ(m.outs[i].para.nTimeStamp, i * 40) << i;
        EXPECT_EQ(AsI420(m.outs[i].bytes, 352, 288), s.frames[i]) << "display " << i;
    }
    EXPECT_EQ(d.HeldPictures(), 0u);
}

// x264 streams with B pictures, also as references: the reorder depth comes
// from the parameter set, and the end of the stream hands out what waits for
// it, so every picture goes out once, in display order, equal to ffmpeg's. A
// renderer that is full at the end keeps the rest for the next push.
TEST_F(VideoDecoder, StreamsWithBPicturesGoOutWholeInDisplayOrder) {
    struct Case {
        const char* name;
        const char* options;
        int refuseAtEnd;
    };
    const Case cases[] = {
        {"b2", "--profile main --bframes 2 --b-adapt 0 --b-pyramid none --keyint 12", 0},
        {"b3_pyramid", "--profile high --bframes 3 --b-pyramid normal --keyint 9 --ref 3", 2},
        {"b1_cavlc", "--profile main --no-cabac --bframes 1 --direct temporal --keyint 30", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Stream s = MakeStream(*s_dir, c.name, 352, 288, 22, c.options);
        ASSERT_EQ(s.units.size(), 22u);
        ASSERT_EQ(s.frames.size(), 22u);
        ASSERT_NE(s.display, [] {
            std::vector<int> inOrder(22);
            for (int i = 0; i < 22; ++i) inOrder[static_cast<size_t>(i)] = i;
            return inOrder;
        }()) << "units come in decoding order, not display order";
        FakeManager m;
        CXZVDecoder d(&m, 0, MP_VIDEO_H264);
        ASSERT_EQ(d.SetDecodeType(3), MP_OK);
        for (size_t i = 0; i < s.units.size(); ++i) ASSERT_EQ(Feed(d, s.units[i]), MP_OK) << i;
        EXPECT_GT(d.ReorderDepth(), 0);
        EXPECT_GT(d.HeldPictures(), 0u) << "the last pictures wait for the end of the stream";
        m.refuse = c.refuseAtEnd;
        MP_RESULT rc = d.DecodeFrame(nullptr, 0xFFFFFFFFu, nullptr);
        for (int i = 0; i < c.refuseAtEnd; ++i) {
            EXPECT_EQ(rc, MP_E_VIDEOHOLD);
            rc = d.DecodeFrame(nullptr, 0, nullptr);
        }
        ASSERT_EQ(rc, MP_OK);
        EXPECT_EQ(d.HeldPictures(), 0u);
        ASSERT_EQ(m.outs.size(), 22u);
        for (size_t i = 0; i < m.outs.size(); ++i) {
            ASSERT_TRUE(m.outs[i].picture) << i;
            EXPECT_EQ(m.outs[i].para.nTimeStamp, i * 40) << i;
            EXPECT_EQ(m.outs[i].para.nFrameNum, i) << i;
            EXPECT_EQ(AsI420(m.outs[i].bytes, 352, 288), s.frames[i]) << "display " << i;
        }
        // Nothing is left to hand out twice.
        ASSERT_EQ(d.DecodeFrame(nullptr, 0xFFFFFFFFu, nullptr), MP_OK);
        EXPECT_EQ(m.outs.size(), 22u);
    }
}

// Joined at the I picture of an open group (x264 --open-gop: a recovery
// point, no IDR), the B pictures decoded after it but shown before it are
// not shown, as ffmpeg drops them; they are no failure, so the P pictures
// after them decode without waiting for another key group.
TEST_F(VideoDecoder, JoinedAtAnOpenGroupItsLeadingPicturesAreSkipped) {
    const Stream s = MakeStream(*s_dir, "open_gop", 352, 288, 36,
                                "--profile main --open-gop --bframes 2 --b-adapt 0 "
                                "--b-pyramid none --keyint 12 --min-keyint 12 --no-scenecut");
    size_t join = 0;
    for (size_t i = 1; i < s.units.size() && join == 0; ++i)
        if (s.units[i].para.display.nType == MP_GROUP_KEY) join = i;
    ASSERT_GT(join, 0u);
    // The joined stream: the stream's parameter sets ahead of its key unit.
    const Bytes& first = s.units[0].bytes;
    size_t slice = 20;
    while (slice + 4 < first.size() && !(first[slice] == 0 && first[slice + 1] == 0 &&
                                         first[slice + 2] == 1 && (first[slice + 3] & 0x1F) == 5))
        ++slice;
    if (first[slice - 1] == 0) --slice;  // a four-byte start code
    const Bytes sets(first.begin() + 20, first.begin() + static_cast<ptrdiff_t>(slice));
    std::vector<Unit> units;
    Bytes joined;
    for (size_t i = join; i < s.units.size(); ++i) {
        Bytes au(s.units[i].bytes.begin() + 20, s.units[i].bytes.end());
        if (i == join) au.insert(au.begin(), sets.begin(), sets.end());
        Unit u =
            MakeUnit(au, static_cast<uint16_t>(s.units[i].bytes[0] | s.units[i].bytes[1] << 8),
                     s.units[i].para.display.nType, 352, 288, static_cast<uint32_t>(s.display[i]));
        units.push_back(u);
        joined.insert(joined.end(), au.begin(), au.end());
    }
    const std::string path = s_dir->Path("open_gop_joined.264");
    peers::WriteFile(path, joined);
    const std::string ref = s_dir->Path("open_gop_joined.yuv");
    ASSERT_TRUE(peers::Run("ffmpeg -v error -y -threads 1 -i '" + path +
                           "' -f rawvideo -pix_fmt yuv420p '" + ref + "'"));
    const Bytes all = peers::ReadFile(ref);
    const size_t frame = 352 * 288 * 3 / 2;
    ASSERT_LT(all.size() / frame, units.size()) << "ffmpeg drops the leading pictures";
    FakeManager m;
    CXZVDecoder d(&m, 0, MP_VIDEO_H264);
    ASSERT_EQ(d.SetDecodeType(3), MP_OK);
    for (size_t i = 0; i < units.size(); ++i) EXPECT_EQ(Feed(d, units[i]), MP_OK) << i;
    ASSERT_EQ(d.DecodeFrame(nullptr, 0xFFFFFFFFu, nullptr), MP_OK);
    std::vector<Bytes> shown;
    for (const FakeManager::Out& o : m.outs)
        if (o.picture) shown.push_back(AsI420(o.bytes, 352, 288));
    ASSERT_EQ(shown.size(), all.size() / frame);
    for (size_t k = 0; k < shown.size(); ++k) {
        EXPECT_TRUE(std::equal(shown[k].begin(), shown[k].end(),
                               all.begin() + static_cast<ptrdiff_t>(k * frame)))
            << "display " << k;
    }
}

TEST_F(VideoDecoder, DecodeCallbackSeesEveryPicture) {
    struct Seen {
        std::vector<_MP_FRAME_INFO_> infos;
        std::vector<uint32_t> ports;
    } seen;
    const Stream& s = *s_intra;
    FakeManager m;
    CXZVDecoder d(&m, 5, MP_VIDEO_H264);
    ASSERT_EQ(d.RegisterDecodeCB(
                  [](MP_HANDLE, const _MP_FRAME_INFO_* info, void* user, uint32_t port) {
                      auto* self = static_cast<Seen*>(user);
                      self->infos.push_back(*info);
                      self->ports.push_back(port);
                  },
                  &seen),
              MP_OK);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Feed(d, s.units[static_cast<size_t>(i)]), MP_OK);
    ASSERT_EQ(seen.infos.size(), 3u);
    EXPECT_EQ(m.lastPort, 5u);
    for (uint32_t i = 0; i < 3; ++i) {
        const _MP_FRAME_INFO_& f = seen.infos[i];
        EXPECT_EQ(f.nFormat, 3u);
        EXPECT_EQ(f.nDataLength, 352u * 288u * 3u / 2u);
        EXPECT_EQ(f.nFrameNum, i);
        EXPECT_EQ(f.nTimeStamp, i * 40);
        EXPECT_EQ(f.nFramePeriod, 40u);
        EXPECT_EQ(f.nWidth, 352u);
        EXPECT_EQ(f.nHeight, 288u);
        EXPECT_NE(f.pData, nullptr);
        EXPECT_EQ(seen.ports[i], 5u);
    }
    ASSERT_EQ(d.ResetModual(), MP_OK);
    ASSERT_EQ(Feed(d, s.units[3]), MP_OK);
    EXPECT_EQ(seen.infos.size(), 3u) << "reset removes the callback";
}

// The display may keep a picture's buffer and give another in its place
// (full of other bytes here): every later picture, held back for display
// order or not, still goes out whole and right. With a decode callback the
// wrapper reads the picture after the display had it, so it offers none.
TEST_F(VideoDecoder, APictureKeptByTheDisplayLeavesTheOthersWhole) {
    const Stream reorder = MakeStream(*s_dir, "reorder", 352, 288, 12,
                                      "--profile main --bframes 2 --b-adapt 0 --b-pyramid none "
                                      "--keyint 12 --min-keyint 12 --no-scenecut");
    struct Case {
        const char* name;
        const Stream* stream;
        bool callback;
    };
    const Case cases[] = {
        {"every picture an IDR", s_intra, false},
        {"P and B pictures shown in another order", &reorder, false},
        {"a decode callback", &reorder, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Stream& s = *c.stream;
        std::vector<Bytes> seen;
        FakeManager m;
        m.keep = true;
        CXZVDecoder d(&m, 0, MP_VIDEO_H264);
        ASSERT_EQ(d.SetDecodeType(3), MP_OK);
        if (c.callback) {
            ASSERT_EQ(d.RegisterDecodeCB(
                          [](MP_HANDLE, const _MP_FRAME_INFO_* info, void* user, uint32_t) {
                              static_cast<std::vector<Bytes>*>(user)->emplace_back(
                                  info->pData, info->pData + info->nDataLength);
                          },
                          &seen),
                      MP_OK);
        }
        for (size_t i = 0; i < s.units.size(); ++i) ASSERT_EQ(Feed(d, s.units[i]), MP_OK) << i;
        ASSERT_EQ(d.DecodeFrame(nullptr, 0xFFFFFFFFu, nullptr), MP_OK);
        ASSERT_EQ(m.outs.size(), s.frames.size());
        for (size_t k = 0; k < m.outs.size(); ++k) {
            const FakeManager::Out& o = m.outs[k];
            ASSERT_TRUE(o.picture) << k;
            EXPECT_EQ(o.kept, !c.callback) << "picture " << k;
            EXPECT_EQ(o.para.nFlags & MP_DISPLAY_KEEPABLE, c.callback ? 0u : MP_DISPLAY_KEEPABLE);
            EXPECT_EQ(AsI420(o.bytes, 352, 288), s.frames[k]) << "picture " << k;
        }
        ASSERT_EQ(seen.size(), c.callback ? s.frames.size() : 0u);
        for (size_t k = 0; k < seen.size(); ++k)
            EXPECT_EQ(AsI420(seen[k], 352, 288), s.frames[k]) << "callback, picture " << k;
    }
}

// A new size, and a parameter set announcing more reference frames, make
// the decoder again before the unit is decoded; a cropped stream goes out at
// its cropped size with its planes packed.
TEST_F(VideoDecoder, RecreationAndCropping) {
    peers::TempDir dir;
    const Stream d1 = MakeStream(dir, "d1", 704, 576, 2, "--profile baseline --keyint 1 --qp 30");
    const Stream refs = MakeStream(dir, "refs", 352, 288, 2, "--profile baseline --ref 4 --qp 30");
    const Stream cropped =
        MakeStream(dir, "cropped", 352, 280, 2, "--profile baseline --keyint 1 --qp 30");
    FakeManager m;
    CXZVDecoder d(&m, 0, MP_VIDEO_H264);
    ASSERT_EQ(Feed(d, s_intra->units[0]), MP_OK);
    EXPECT_EQ(d.Creations(), 1u);
    EXPECT_EQ(d.MaxRefFrames(), 0) << "intra pictures only";
    ASSERT_EQ(Feed(d, refs.units[0]), MP_OK);
    EXPECT_EQ(d.Creations(), 2u) << "0 to 4 reference frames";
    EXPECT_EQ(d.MaxRefFrames(), 4);
    ASSERT_EQ(Feed(d, s_intra->units[1]), MP_OK);
    EXPECT_EQ(d.Creations(), 2u) << "fewer reference frames need no new decoder";
    EXPECT_EQ(d.MaxRefFrames(), 0);
    ASSERT_EQ(Feed(d, d1.units[0]), MP_OK);
    EXPECT_EQ(d.Creations(), 3u) << "352 x 288 to 704 x 576";
    ASSERT_EQ(m.outs.size(), 4u);
    EXPECT_EQ(AsI420(m.outs[3].bytes, 704, 576), d1.frames[0]);
    EXPECT_EQ(m.outs[3].para.nWidth, 704u);
    ASSERT_EQ(Feed(d, cropped.units[0]), MP_OK);
    ASSERT_EQ(Feed(d, cropped.units[1]), MP_OK);
    ASSERT_EQ(m.outs.size(), 6u);
    for (size_t i = 0; i < 2; ++i) {
        const FakeManager::Out& o = m.outs[4 + i];
        EXPECT_EQ(o.para.nWidth, 352u);
        EXPECT_EQ(o.para.nHeight, 280u);
        EXPECT_EQ(o.bytes.size(), 352u * 280u * 3u / 2u);
        EXPECT_EQ(AsI420(o.bytes, 352, 280), cropped.frames[i]) << i;
    }
}

// The NAL units of an access unit with four-byte start codes.
std::vector<Bytes> SplitNals(const Bytes& au) {
    std::vector<Bytes> nals;
    size_t start = std::string::npos;
    for (size_t i = 0; i + 3 <= au.size(); ++i) {
        if (au[i] != 0 || au[i + 1] != 0 || au[i + 2] != 1) continue;
        if (start != std::string::npos) {
            size_t end = i;
            while (end > start && au[end - 1] == 0) --end;
            nals.emplace_back(au.begin() + static_cast<ptrdiff_t>(start),
                              au.begin() + static_cast<ptrdiff_t>(end));
        }
        start = i + 3;
    }
    if (start != std::string::npos && start < au.size())
        nals.emplace_back(au.begin() + static_cast<ptrdiff_t>(start), au.end());
    return nals;
}

// An encoder that repeats its parameter sets before every key picture, cut
// at a key picture and spliced onto a stream of another size: the first key
// unit of the new size carries the old sequence and picture parameter sets
// ahead of its own. Every picture of the new size goes out, from its first
// key picture on, equal to ffmpeg's.
TEST_F(VideoDecoder, ResolutionChangeBehindStaleParameterSetsLosesNoGroup) {
    peers::TempDir dir;
    const std::string options =
        "--profile main --keyint 15 --min-keyint 15 --no-scenecut "
        "--bframes 0 --qp 30";
    const Stream small = MakeStream(dir, "small", 176, 144, 30, options);
    const Stream big = MakeStream(dir, "big", 352, 288, 30, options);
    ASSERT_EQ(small.units.size(), 30u);
    ASSERT_EQ(big.units.size(), 30u);
    ASSERT_EQ(big.frames.size(), 30u);
    std::vector<Bytes> stale;
    for (const Bytes& n :
         SplitNals(Bytes(small.units[0].bytes.begin() + 20, small.units[0].bytes.end()))) {
        if ((n[0] & 0x1F) == 7 || (n[0] & 0x1F) == 8) stale.push_back(n);
    }
    ASSERT_EQ(stale.size(), 2u) << "the old sequence and picture parameter sets";
    for (const bool withStale : {false, true}) {
        SCOPED_TRACE(withStale ? "old sets ahead of the new" : "the new sets only");
        FakeManager m;
        CXZVDecoder d(&m, 0, MP_VIDEO_H264);
        ASSERT_EQ(d.SetDecodeType(3), MP_OK);
        for (const Unit& u : small.units) ASSERT_EQ(Feed(d, u), MP_OK);
        for (size_t i = 0; i < big.units.size(); ++i) {
            Unit u = big.units[i];
            if (i == 0 && withStale) {
                std::vector<Bytes> nals = stale;
                for (const Bytes& n : SplitNals(Bytes(u.bytes.begin() + 20, u.bytes.end())))
                    nals.push_back(n);
                u = MakeUnit(media::JoinNals(nals), 0x1003, 0x1001, 352, 288, 0);
            }
            u.para.display.nTimeStamp += 30 * 40;
            u.para.display.nFrameNum += 30;
            EXPECT_EQ(Feed(d, u), MP_OK) << i;
        }
        ASSERT_EQ(d.DecodeFrame(nullptr, 0xFFFFFFFFu, nullptr), MP_OK);
        std::vector<const FakeManager::Out*> shown;
        for (const FakeManager::Out& o : m.outs) {
            if (o.picture && o.para.nWidth == 352) shown.push_back(&o);
        }
        ASSERT_EQ(shown.size(), 30u);
        for (size_t i = 0; i < shown.size(); ++i) {
            EXPECT_EQ(shown[i]->para.nHeight, 288u);
            EXPECT_EQ(AsI420(shown[i]->bytes, 352, 288), big.frames[i]) << "picture " << i;
        }
        EXPECT_EQ(d.Creations(), 2u);
    }
}

TEST_F(VideoDecoder, OtherVideoCodecsAreRefused) {
    const Unit& u = s_intra->units[0];
    struct Case {
        uint32_t codec;
        MP_RESULT rc;
    };
    for (const Case c : {Case{2, MP_E_SUPPORT}, Case{4, MP_E_SUPPORT}, Case{5, MP_E_STATE}}) {
        FakeManager m;
        CXZVDecoder d(&m, 0, c.codec);
        for (int i = 0; i < 2; ++i) EXPECT_EQ(Feed(d, u), c.rc) << c.codec;
        EXPECT_TRUE(m.outs.empty());
    }
    // A change of the B pictures to drop reaches the decoders that take it.
    for (const Case c : {Case{0x100, MP_OK}, Case{4, MP_OK}, Case{3, MP_OK}, Case{1, MP_OK},
                         Case{2, MP_E_SUPPORT}, Case{7, MP_E_STATE}}) {
        FakeManager m;
        CXZVDecoder d(&m, 0, c.codec);
        EXPECT_EQ(d.SetDecodeType(3), MP_OK) << "no change";
        EXPECT_EQ(d.SetDecodeType(3 | 8), c.rc) << c.codec;
    }
}

// `frames` CIF pictures of testsrc2 through ffmpeg's MPEG-4 encoder: the
// VOPs in stream order and ffmpeg's decoding with libxvidcore's inverse
// transform (I420, display order).
struct Mpeg4Clip {
    std::vector<media::Frame> units;
    Bytes decoded;
};

Mpeg4Clip MakeMpeg4Clip(const peers::TempDir& dir, int frames, const std::string& options) {
    const std::string y4m = dir.Path("m.y4m");
    EXPECT_TRUE(
        peers::Run("ffmpeg -v error -y -f lavfi -i testsrc2=size=352x288:rate=25 -frames:v " +
                   std::to_string(frames) + " -pix_fmt yuv420p -f yuv4mpegpipe '" + y4m + "'"));
    const std::string path = media::MakeMpeg4(dir, "m", y4m, options);
    const std::string ref = dir.Path("m.yuv");
    EXPECT_TRUE(peers::Run("ffmpeg -v error -y -threads 1 -idct xvid -i '" + path +
                           "' -f rawvideo -pix_fmt yuv420p '" + ref + "'"));
    return Mpeg4Clip{media::VideoUnits(path, 0), peers::ReadFile(ref)};
}

// MPEG-4 Part 2 I-VOPs from ffmpeg's encoder through the wrapper: every
// picture goes out at once (the layer says low delay), within one of
// ffmpeg's decoding with the inverse transform libxvidcore uses (the
// decoder's own is the Chen-Wang integer transform, so samples differ by
// rounding). A unit that does not decode makes the wrapper wait for a key
// group.
TEST(VideoDecoderMpeg4, IntraPicturesGoOutAtOnce) {
    peers::TempDir dir;
    const uint32_t w = 352, h = 288;
    const Mpeg4Clip clip = MakeMpeg4Clip(dir, 4, "-g 1 -qscale:v 5 -ps 600");
    const Bytes& all = clip.decoded;
    const std::vector<media::Frame>& frames = clip.units;
    ASSERT_EQ(frames.size(), 4u);
    const size_t frame = w * h * 3 / 2;
    ASSERT_EQ(all.size(), 4 * frame);
    FakeManager m;
    CXZVDecoder d(&m, 0, MP_VIDEO_MPEG4);
    ASSERT_EQ(d.SetDecodeType(3), MP_OK);
    for (size_t i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(Feed(d, MakeUnit(frames[i].data, 0x1003, 0x1001, w, h, static_cast<uint32_t>(i))),
                  MP_OK);
        ASSERT_EQ(m.outs.size(), i + 1);
        const FakeManager::Out& o = m.outs.back();
        ASSERT_TRUE(o.picture);
        const Bytes pic = AsI420(o.bytes, w, h);
        ASSERT_EQ(pic.size(), frame);
        int worst = 0;
        for (size_t k = 0; k < frame; ++k) {
            worst = std::max(worst, std::abs(pic[k] - all[i * frame + k]));
        }
        EXPECT_LE(worst, 1) << "picture " << i;
        EXPECT_EQ(o.para.nKeyFrame, 1u);
        EXPECT_EQ(o.para.nFlags & 1u, 0u);
        EXPECT_EQ(o.para.nTimeStamp, i * 40);
    }
    EXPECT_EQ(d.Creations(), 1u);
    EXPECT_FALSE(d.NeedKeyGroup());
    // A reference whose group announces a B picture the unit does not hold
    // still decodes and goes out.
    ASSERT_EQ(Feed(d, MakeUnit(frames[0].data, 0x1003, 0x1004, w, h, 4)), MP_OK);
    ASSERT_EQ(m.outs.size(), 5u);
    EXPECT_TRUE(m.outs.back().picture);
    EXPECT_FALSE(d.NeedKeyGroup());
    // A VOP cut short: an output without a picture, then only key groups.
    const Bytes cut(frames[1].data.begin(), frames[1].data.begin() + 100);
    ASSERT_EQ(Feed(d, MakeUnit(cut, 0x1003, 0x1001, w, h, 5)), MP_OK);
    ASSERT_EQ(m.outs.size(), 6u);
    EXPECT_FALSE(m.outs.back().picture);
    EXPECT_TRUE(d.NeedKeyGroup());
    EXPECT_EQ(Feed(d, MakeUnit(frames[2].data, 0x1003, 0x1003, w, h, 6)), MP_E_DECODE);
    ASSERT_EQ(Feed(d, MakeUnit(frames[3].data, 0x1003, 0x1001, w, h, 7)), MP_OK);
    EXPECT_TRUE(m.outs.back().picture);
    // A change of size creates the decoder again.
    ASSERT_EQ(Feed(d, MakeUnit(frames[0].data, 0x1003, 0x1001, 176, 144, 8)), MP_OK);
    EXPECT_EQ(d.Creations(), 2u);
}

// An IBBP stream (I0 P3 B1 B2 P6 B4 B5 in stream order) handed over in the
// forms splitters use: each VOP alone, each reference with its B-VOPs as
// one frame group, a reference with its first B-VOP packed into one
// payload, and with a not-coded VOP between groups. Every form gives the same seven pictures in
// display order, close to ffmpeg's; references wait for the B-VOPs shown before them (the layer is
// not low delay). Dropping one B picture per group leaves the second B-VOP of each group as an
// output without a picture.
TEST(VideoDecoderMpeg4, BVopsGoOutInDisplayOrder) {
    peers::TempDir dir;
    const uint32_t w = 352, h = 288;
    const Mpeg4Clip clip =
        MakeMpeg4Clip(dir, 7, "-g 12 -bf 2 -b_strategy 0 -qscale:v 4 -flags +mv4");
    const Bytes& all = clip.decoded;
    const std::vector<media::Frame>& f = clip.units;
    ASSERT_EQ(f.size(), 7u);
    std::string types;
    for (const media::Frame& u : f) types.push_back(u.type);
    ASSERT_EQ(types, "IPBBPBB");
    const size_t frame = w * h * 3 / 2;
    ASSERT_EQ(all.size(), 7 * frame);

    auto unit = [&](const Bytes& payload, char type, uint32_t group, uint32_t display) {
        Unit u = MakeUnit(payload,
                          type == 'I'   ? 0x1003
                          : type == 'P' ? 0x1004
                                        : 0x1005,
                          group, w, h, display);
        u.para.nBFrameNum = group == 0x1005 ? 2 : group == 0x1004 ? 1 : 0;
        return u;
    };
    auto join = [](std::vector<Unit> units) {
        Unit g = units[0];
        for (size_t i = 1; i < units.size(); ++i)
            g.bytes.insert(g.bytes.end(), units[i].bytes.begin(), units[i].bytes.end());
        return g;
    };
    auto packed = [](const Bytes& a, const Bytes& b) {
        Bytes p = a;
        p.insert(p.end(), b.begin(), b.end());
        return p;
    };
    const Unit i0 = unit(f[0].data, 'I', 0x1001, 0);
    const std::vector<Unit> groups = {
        i0,
        join({unit(f[1].data, 'P', 0x1005, 1), unit(f[2].data, 'B', 0x1005, 1),
              unit(f[3].data, 'B', 0x1005, 1)}),
        join({unit(f[4].data, 'P', 0x1005, 4), unit(f[5].data, 'B', 0x1005, 4),
              unit(f[6].data, 'B', 0x1005, 4)})};
    struct Case {
        const char* name;
        std::vector<Unit> units;
        uint32_t drop;      // SetDecodeType bits 3 and 4
        std::string shown;  // per output: picture (+) or none (-)
    };
    const Case cases[] = {
        {"each VOP alone",
         {i0, unit(f[1].data, 'P', 0x1003, 3), unit(f[2].data, 'B', 0x1003, 1),
          unit(f[3].data, 'B', 0x1003, 2), unit(f[4].data, 'P', 0x1003, 6),
          unit(f[5].data, 'B', 0x1003, 4), unit(f[6].data, 'B', 0x1003, 5)},
         0,
         "+++++++"},
        {"frame groups", groups, 0, "+++++++"},
        // As libxvid writes where it held a B-VOP back: a P-VOP header at the
        // time of the last reference with vop_coded 0.
        {"a not-coded VOP",
         {i0, unit(f[1].data, 'P', 0x1003, 3), unit(f[2].data, 'B', 0x1003, 1),
          unit(f[3].data, 'B', 0x1003, 2), unit({0, 0, 1, 0xB6, 0x51, 0xCF}, 'P', 0x1003, 3),
          unit(f[4].data, 'P', 0x1003, 6), unit(f[5].data, 'B', 0x1003, 4),
          unit(f[6].data, 'B', 0x1003, 5)},
         0,
         "+++++++"},
        {"packed",
         {i0, unit(packed(f[1].data, f[2].data), 'P', 0x1003, 3), unit(f[3].data, 'B', 0x1003, 2),
          unit(packed(f[4].data, f[5].data), 'P', 0x1003, 6), unit(f[6].data, 'B', 0x1003, 5)},
         0,
         "+++++++"},
        {"one B dropped per group", groups, 8, "++-++-+"},
    };
    std::vector<Bytes> first;  // the pictures of the first form
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeManager m;
        CXZVDecoder d(&m, 0, MP_VIDEO_MPEG4);
        ASSERT_EQ(d.SetDecodeType(3 | c.drop), MP_OK);
        ASSERT_EQ(Feed(d, c.units[0]), MP_OK);
        EXPECT_TRUE(m.outs.empty()) << "the I-VOP waits for the B-VOPs after it";
        for (size_t i = 1; i < c.units.size(); ++i) ASSERT_EQ(Feed(d, c.units[i]), MP_OK) << i;
        ASSERT_EQ(d.DecodeFrame(nullptr, MP_STREAM_END, nullptr), MP_OK);
        ASSERT_EQ(m.outs.size(), c.shown.size());
        for (size_t k = 0; k < m.outs.size(); ++k) {
            const FakeManager::Out& o = m.outs[k];
            ASSERT_EQ(o.picture, c.shown[k] == '+') << "output " << k;
            if (!o.picture) continue;
            const Bytes pic = AsI420(o.bytes, w, h);
            ASSERT_EQ(pic.size(), frame);
            int worst = 0;
            for (size_t j = 0; j < frame; ++j)
                worst = std::max(worst, std::abs(pic[j] - all[k * frame + j]));
            EXPECT_LE(worst, 8) << "picture " << k;
            if (first.size() < 7) {
                first.push_back(o.bytes);
            } else {
                EXPECT_TRUE(o.bytes == first[k]) << "picture " << k << " as in the first form";
            }
        }
        EXPECT_FALSE(d.NeedKeyGroup());
        EXPECT_EQ(d.HeldPictures(), 0u);
    }
}

// Where the sequence parameter set lies in a unit, and what its VUI says of
// reordering, against ffmpeg's reading of the same sets.
TEST_F(VideoDecoder, UnitHeads) {
    struct Find {
        const char* name;
        Bytes unit;
        MP_RESULT rc;
        size_t offset, length;
    };
    const Find finds[] = {
        {"alone", {0, 0, 0, 1, 0x67, 1, 2, 3}, MP_OK, 4, 4},
        {"before a PPS", {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 5}, MP_OK, 4, 3},
        {"before an SEI", {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x06, 5}, MP_OK, 4, 3},
        {"after an AUD", {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x27, 9}, MP_OK, 10, 2},
        {"three-byte start code", {0, 0, 1, 0x67, 1, 2, 3, 4}, MP_OK, 3, 5},
        {"a PPS only", {0, 0, 0, 1, 0x68, 1, 2, 3}, MP_E_DECODE, 0, 0},
        {"four bytes", {0, 0, 0, 1}, MP_E_PARA, 0, 0},
    };
    for (const Find& f : finds) {
        size_t offset = 0;
        size_t length = 0;
        EXPECT_EQ(FindSequenceParameterSet(f.unit.data(), f.unit.size(), &offset, &length), f.rc)
            << f.name;
        if (f.rc == MP_OK) {
            EXPECT_EQ(offset, f.offset) << f.name;
            EXPECT_EQ(length, f.length) << f.name;
        }
    }
    peers::TempDir dir;
    const std::string y4m = media::MakeY4m(dir, 3, 176, 144);
    struct Depth {
        const char* options;
        int depth;
    };
    const Depth depths[] = {
        {"--bframes 0", 0},
        {"--bframes 1 --no-cabac", 1},
        {"--bframes 3 --b-pyramid normal", 2},
        {"--profile high --cqm jvt --bframes 2 --b-pyramid none", 1},
        {"--profile main --no-cabac --keyint 1", 0},  // picture order count type 2
        {"--profile baseline --keyint 1", 0},
        {"--bframes 2 --nal-hrd vbr --vbv-maxrate 800 --vbv-bufsize 800 --bitrate 500", 2},
    };
    for (const Depth& c : depths) {
        const std::string path = media::MakeH264(dir, "depth", y4m, c.options);
        const Bytes file = peers::ReadFile(path);
        size_t offset = 0;
        size_t length = 0;
        ASSERT_EQ(FindSequenceParameterSet(file.data(), file.size(), &offset, &length), MP_OK)
            << c.options;
        EXPECT_EQ(ReadReorderDepth(file.data() + offset, length), c.depth) << c.options;
        // ffmpeg's reading of the same set, where it has the field.
        const std::string trace = peers::Capture("ffmpeg -v debug -i '" + path +
                                                 "' -c copy -bsf:v trace_headers -f null - 2>&1 | "
                                                 "grep max_num_reorder_frames | head -1");
        if (!trace.empty()) {
            const int ffmpegSays = std::stoi(trace.substr(trace.rfind('=') + 1));
            EXPECT_EQ(ReadReorderDepth(file.data() + offset, length), ffmpegSays) << c.options;
        }
    }
    const uint8_t notSps[] = {0x68, 0xCE, 0x38, 0x80};
    EXPECT_EQ(ReadReorderDepth(notSps, sizeof(notSps)), -1);
    const uint8_t cut[] = {0x67, 0x64};
    EXPECT_EQ(ReadReorderDepth(cut, sizeof(cut)), -1);
}

}  // namespace
