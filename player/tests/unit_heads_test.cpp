// The wrapper's reading of H.264 unit heads (which sequence parameter set is
// in force, the sets a key unit without its own decodes with, the reorder
// depth without the VUI field) and the display-order release rules, on
// hand-made units and picture sequences.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <avcdec/AVCDecoder.h>
#include "AvcPathStreams.h"
#include "MediaFixtures.h"
#include <testsupport/BitWriter.h>
#include <testsupport/MediaPeers.h>
#include "WorkModule/Decoder/AvcUnitHead.h"
#include "WorkModule/Decoder/DisplayOrder.h"
#include "WorkModule/Decoder/XZVDecoder.h"
#include "WorkModule/Splitter/ParseVideoCodeInfo.h"
#include "WrapperSupport.h"

using namespace mp;
using namespace wrappertest;
using peers::Bytes;

namespace {

// Which sequence parameter set of a unit is in force: hand-made sets told
// apart by their profile byte (0x42, 0x4D, 0x64), ids 0 and 1.
TEST(VideoUnitHeads, TheSetInForceForTheFirstSlice) {
    const Bytes spsA = {0x67, 0x42, 0x00, 0x1E, 0xA0};  // id 0 (ue "1")
    const Bytes spsB = {0x67, 0x4D, 0x00, 0x1E, 0xA0};  // id 0
    const Bytes spsC = {0x67, 0x64, 0x00, 0x1E, 0x50};  // id 1 (ue "010")
    const Bytes pps00 = {0x68, 0xC0};                   // pps 0 names sps 0
    const Bytes pps01 = {0x68, 0xA0};                   // pps 0 names sps 1
    const Bytes idr = {0x65, 0x88, 0x80};               // first mb 0, type 7, pps 0
    // A long slice whose first mb and type take the longest codes (63 bits,
    // mostly zeros, so escaped), then pps 0.
    Bytes longIdr;
    {
        avctest::BitWriter w;
        w.Ue(0x7FFFFFFF);
        w.Ue(0x7FFFFFFF);
        w.Ue(0);
        w.Trailing();
        Bytes rbsp = w.Bytes();
        rbsp.insert(rbsp.end(), 2000, 0x55);
        avctest::AppendNal(&longIdr, 3, 5, rbsp);
        longIdr.erase(longIdr.begin(), longIdr.begin() + 4);
    }
    struct Case {
        const char* what;
        std::vector<Bytes> nals;
        uint8_t profile;
    };
    const Case cases[] = {
        {"one set", {spsA, pps00, idr}, 0x42},
        {"old sets ahead of new ones of the same id", {spsA, pps00, spsB, pps00, idr}, 0x4D},
        {"the id the picture set names", {spsA, spsC, pps01, idr}, 0x64},
        {"the id the picture set names, ahead of another", {spsC, spsA, pps01, idr}, 0x64},
        {"the same behind a slice head of the longest codes", {spsC, spsA, pps01, longIdr}, 0x64},
        {"sets behind the slice belong to no picture here", {spsA, pps00, idr, spsB}, 0x42},
        {"no picture set: the last set", {spsA, spsB, idr}, 0x4D},
        {"no slice: the last set", {spsA, pps00, spsB}, 0x4D},
        {"only behind the slice", {pps00, idr, spsB}, 0x4D},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes unit = media::JoinNals(c.nals);
        size_t offset = 0;
        size_t length = 0;
        ASSERT_EQ(FindSequenceParameterSet(unit.data(), unit.size(), &offset, &length), MP_OK);
        ASSERT_EQ(length, 5u);
        EXPECT_EQ(unit[offset], 0x67);
        EXPECT_EQ(unit[offset + 1], c.profile);
    }
}

// The units behind three-byte start codes.
Bytes JoinShort(const std::vector<Bytes>& nals) {
    Bytes au;
    for (const Bytes& n : nals) {
        au.insert(au.end(), {0, 0, 1});
        au.insert(au.end(), n.begin(), n.end());
    }
    return au;
}

// A picture parameter set with id 1 in place of id 0 (the rest as it was).
Bytes WithPictureSetId1(const Bytes& pps) {
    std::vector<int> bits;
    for (size_t i = 1; i < pps.size(); ++i)
        for (int b = 7; b >= 0; --b) bits.push_back((pps[i] >> b) & 1);
    EXPECT_EQ(bits[0], 1) << "pic_parameter_set_id 0";
    avctest::BitWriter w;
    w.Ue(1);
    for (size_t i = 1; i < bits.size(); ++i) w.Bit(static_cast<uint32_t>(bits[i]));
    w.AlignZero();
    Bytes out;
    avctest::AppendNal(&out, pps[0] >> 5, pps[0] & 0x1F, w.Bytes());
    return Bytes(out.begin() + 4, out.end());
}

// A key group decodes with the parameter sets its slice names: its own,
// behind three- or four-byte start codes, or, where it brings none (sets
// sent once, or only ahead of IDR pictures), those an earlier unit brought,
// by id. It is refused, without a picture, only when no set of that id was
// ever seen.
TEST(VideoUnitHeads, KeyGroupsDecodeWithTheSetsTheirSliceNames) {
    peers::TempDir dir;
    const std::string path = media::MakeH264(dir, "intra", media::MakeY4m(dir, 1, 352, 288),
                                             "--profile baseline --qp 26");
    const Bytes es = peers::ReadFile(path);
    ASSERT_TRUE(peers::Run("ffmpeg -v error -y -threads 1 -i '" + path +
                           "' -f rawvideo -pix_fmt yuv420p '" + dir.Path("intra.yuv") + "'"));
    const Bytes frame = peers::ReadFile(dir.Path("intra.yuv"));
    // Its sets and slice (x264's SEI left out).
    std::vector<Bytes> nals = avcpath::Nals(es);
    nals.erase(
        std::remove_if(nals.begin(), nals.end(), [](const Bytes& n) { return (n[0] & 0x1F) == 6; }),
        nals.end());
    ASSERT_EQ(nals.size(), 3u);
    ASSERT_EQ(nals[0][0] & 0x1F, 7);
    ASSERT_EQ(nals[1][0] & 0x1F, 8);
    const Bytes& sps = nals[0];
    const Bytes& pps = nals[1];
    const Bytes& slice = nals[2];
    const Bytes whole = media::JoinNals(nals);
    struct Case {
        const char* name;
        std::vector<Bytes> before;  // key groups fed first
        Bytes au;
        MP_RESULT rc;
        bool picture;
    };
    const Case cases[] = {
        {"no parameter set ever", {}, media::JoinNals({slice}), MP_E_DECODE, false},
        {"no sequence set ever", {}, media::JoinNals({pps, slice}), MP_E_DECODE, false},
        {"four bytes", {}, Bytes{0, 0, 0, 1}, MP_E_PARA, false},
        {"its sets behind three-byte start codes", {}, JoinShort(nals), MP_OK, true},
        {"the sets of an earlier key group", {whole}, media::JoinNals({slice}), MP_OK, true},
        {"an earlier sequence set with its own picture set",
         {whole},
         media::JoinNals({pps, slice}),
         MP_OK,
         true},
        {"its own sequence set, an earlier picture set",
         {whole},
         media::JoinNals({sps, slice}),
         MP_OK,
         true},
        {"an earlier picture set of another id only",
         {media::JoinNals({sps, WithPictureSetId1(pps)})},
         media::JoinNals({slice}),
         MP_E_DECODE,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeManager m;
        CXZVDecoder d(&m, 0, MP_VIDEO_H264);
        for (const Bytes& au : c.before) (void)Feed(d, MakeUnit(au, 0x1003, 0x1001, 352, 288, 0));
        m.outs.clear();
        EXPECT_EQ(Feed(d, MakeUnit(c.au, 0x1003, 0x1001, 352, 288, 1)), c.rc);
        const bool picture = !m.outs.empty() && m.outs.back().picture;
        EXPECT_EQ(picture, c.picture);
        if (picture) {
            EXPECT_EQ(AsI420(m.outs.back().bytes, 352, 288), frame);
        }
    }
    FakeManager m;
    CXZVDecoder d(&m, 0, MP_VIDEO_H264);
    Unit cut = MakeUnit(whole, 0x1003, 0x1001, 352, 288, 0);
    cut.bytes.resize(12);
    EXPECT_EQ(Feed(d, cut), MP_E_PARA) << "shorter than its frame header";
}

// Writes the bits of a NAL unit, with its emulation prevention bytes.
class NalWriter {
public:
    explicit NalWriter(uint8_t header) : m_bytes{header} {}
    void Bits(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) Bit((value >> i) & 1);
    }
    void Ue(uint32_t value) {
        const uint32_t v = value + 1;
        int n = 0;
        while ((v >> n) > 1) ++n;
        Bits(0, n);
        Bits(v, n + 1);
    }
    Bytes Finish() {
        Bit(1);  // rbsp_stop_one_bit
        while (m_count != 0) Bit(0);
        return m_bytes;
    }

private:
    void Bit(uint32_t b) {
        m_cur = static_cast<uint8_t>((m_cur << 1) | b);
        if (++m_count == 8) {
            if (m_zeros >= 2 && m_cur <= 3) {
                m_bytes.push_back(3);
                m_zeros = 0;
            }
            m_bytes.push_back(m_cur);
            m_zeros = m_cur == 0 ? m_zeros + 1 : 0;
            m_cur = 0;
            m_count = 0;
        }
    }
    Bytes m_bytes;
    uint8_t m_cur = 0;
    int m_count = 0;
    int m_zeros = 0;
};

// Sequence parameter sets that x264 never writes (it always carries the
// VUI's max_num_reorder_frames), as many cameras send them: without that
// field the depth comes from the profile and the picture order count type
// (ITU-T H.264 8.2.1: type 2 gives output in decoding order).
// Start codes are found where a scan byte by byte finds them, from every
// offset of extents dense in zeros and ones (runs of zeros, 01 behind one
// zero, start codes overlapping and at the very end), and a unit has an IDR
// slice where the scan finds the start code of one.
TEST(VideoUnitHeads, StartCodesAreFoundWhereAScanByteByByteFindsThem) {
    auto scan = [](const Bytes& d, size_t from) {
        for (size_t i = from; i + 3 <= d.size(); ++i)
            if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) return i;
        return d.size();
    };
    auto hasIdr = [&](const Bytes& d) {
        for (size_t i = scan(d, 0); i + 3 < d.size(); i = scan(d, i + 1))
            if ((d[i + 3] & 0x1F) == 5) return true;
        return false;
    };
    std::vector<Bytes> extents = {
        {},
        {1},
        {0, 1},
        {0, 0, 1},
        {0, 0, 0, 1},
        {0, 0, 1, 0x65},
        {0, 1, 0, 0, 1, 0x65},
        {0, 0, 0, 0, 0, 1, 0x41, 0, 0, 1},
        {1, 0, 0, 1, 0, 0, 1, 0x25, 0, 0},
        {0x65, 0, 0, 3, 0, 0, 1, 0x65},
    };
    std::mt19937 rng(3);
    const uint8_t alphabet[] = {0, 0, 0, 1, 1, 3, 0x65, 0x41, 0xFF};
    std::uniform_int_distribution<size_t> pick(0, sizeof(alphabet) - 1), size(0, 300);
    for (int i = 0; i < 200; ++i) {
        Bytes e(size(rng));
        for (uint8_t& b : e) b = alphabet[pick(rng)];
        extents.push_back(e);
    }
    for (const Bytes& e : extents) {
        SCOPED_TRACE(::testing::PrintToString(e));
        for (size_t from = 0; from <= e.size(); ++from)
            ASSERT_EQ(NextStartCode(e.data(), e.size(), from), scan(e, from)) << "from " << from;
        EXPECT_EQ(HasIdrSlice(e.data(), e.size()), hasIdr(e));
    }
}

TEST(VideoUnitHeads, ReorderDepthWithoutTheVuiField) {
    struct Case {
        const char* what;
        uint32_t profile;
        uint32_t pocType;
        int vui;  // -1 none, else the reorder field (-2: VUI without the restriction)
        int depth;
    };
    const Case cases[] = {
        {"Main, type 2, no VUI", 77, 2, -1, 0},
        {"High, type 2, no VUI", 100, 2, -1, 0},
        {"High, type 2, VUI without bitstream restriction", 100, 2, -2, 0},
        {"Main, type 0, no VUI", 77, 0, -1, -1},
        {"High, type 1, VUI without bitstream restriction", 100, 1, -2, -1},
        {"Baseline, type 0, no VUI", 66, 0, -1, 0},
        {"High, type 0, reorder field 2", 100, 0, 2, 2},
        {"Main, type 2, reorder field 0", 77, 2, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NalWriter w(0x67);
        w.Bits(c.profile, 8);
        w.Bits(0, 8);   // constraint flags
        w.Bits(30, 8);  // level_idc
        w.Ue(0);        // seq_parameter_set_id
        if (c.profile == 100) {
            w.Ue(1);  // chroma_format_idc 4:2:0
            w.Ue(0);  // bit depths
            w.Ue(0);
            w.Bits(0, 2);  // transform bypass, no scaling matrices
        }
        w.Ue(0);  // log2_max_frame_num_minus4
        w.Ue(c.pocType);
        if (c.pocType == 0) w.Ue(0);
        if (c.pocType == 1) {
            w.Bits(0, 1);
            w.Ue(0);  // offsets (se 0 is ue 0)
            w.Ue(0);
            w.Ue(1);  // one frame in the cycle
            w.Ue(0);
        }
        w.Ue(1);       // max_num_ref_frames
        w.Bits(0, 1);  // gaps
        w.Ue(21);      // 352 x 288
        w.Ue(17);
        w.Bits(1, 1);  // frame_mbs_only_flag
        w.Bits(1, 1);  // direct_8x8_inference_flag
        w.Bits(0, 1);  // no cropping
        w.Bits(c.vui != -1 ? 1 : 0, 1);
        if (c.vui != -1) {
            w.Bits(0, 4);  // aspect ratio, overscan, video signal, chroma location
            w.Bits(0, 1);  // no timing
            w.Bits(0, 2);  // no HRD
            w.Bits(0, 1);  // pic_struct_present_flag
            w.Bits(c.vui >= 0 ? 1 : 0, 1);
            if (c.vui >= 0) {
                w.Bits(1, 1);
                w.Ue(0);
                w.Ue(0);
                w.Ue(16);
                w.Ue(16);
                w.Ue(static_cast<uint32_t>(c.vui));
                w.Ue(static_cast<uint32_t>(c.vui) + 1);
            }
        }
        Bytes sps = w.Finish();
        EXPECT_EQ(ReadReorderDepth(sps.data(), sps.size()), c.depth);
        // The decoder's own reading of the set agrees it is whole.
        AVC_SPS_DETAIL detail{};
        AVC_SPS_INFO info{0, 0, &detail};
        EXPECT_EQ(AVC_InterpretSPS(sps.data(), static_cast<int32_t>(sps.size()), &info), AVC_OK);
        EXPECT_EQ(info.nWidth, 352);
        EXPECT_EQ(info.nHeight, 288);
    }
}

// Display order on its own: release rules for each kind of stream.
TEST(DisplayOrder, ReleaseRules) {
    struct Pic {
        uint32_t ts;
        char kind;  // 'K' key, 'P' reference, 'B'
    };
    struct Case {
        const char* name;
        int depth;
        std::vector<Pic> in;
        std::vector<std::vector<uint32_t>> out;  // released after each picture
        int depthAfter;
    };
    const Case cases[] = {
        {"unknown depth, IBBP",
         -1,
         {{0, 'K'}, {120, 'P'}, {40, 'B'}, {80, 'B'}, {240, 'P'}, {160, 'B'}, {200, 'B'}},
         {{}, {0}, {}, {}, {40, 80, 120}, {}, {}},
         -1},
        {"depth 0 passes everything", 0, {{0, 'K'}, {40, 'P'}, {80, 'P'}}, {{0}, {40}, {80}}, 0},
        {"depth 1, IBP",
         1,
         {{0, 'K'}, {80, 'P'}, {40, 'B'}, {160, 'P'}, {120, 'B'}},
         {{}, {0}, {40}, {80}, {120}},
         1},
        {"depth 2, pyramid",
         2,
         {{0, 'K'}, {160, 'P'}, {80, 'B'}, {40, 'B'}, {120, 'B'}, {320, 'P'}},
         {{}, {}, {0}, {40}, {80}, {120}},
         2},
        {"a key picture releases everything before it",
         2,
         {{0, 'K'}, {40, 'P'}, {0, 'K'}},
         {{}, {}, {0, 40}},
         2},
        {"a late picture goes out and deepens the order",
         0,
         {{0, 'K'}, {80, 'P'}, {40, 'B'}, {160, 'P'}, {120, 'B'}},
         {{0}, {80}, {40}, {}, {120}},
         1},
        {"times that wrap",
         1,
         {{0xFFFFFFD8u, 'K'}, {0x28, 'P'}, {0, 'B'}, {0x78, 'P'}},
         {{}, {0xFFFFFFD8u}, {0}, {0x28}},
         1},
    };
    for (const Case& c : cases) {
        CDisplayOrder order;
        order.SetDepth(c.depth);
        for (size_t i = 0; i < c.in.size(); ++i) {
            std::vector<MP_ORDERED_PICTURE> shown;
            order.Add(MP_ORDERED_PICTURE{static_cast<uint32_t>(i), c.in[i].ts, c.in[i].kind == 'B',
                                         c.in[i].kind == 'K'},
                      &shown);
            std::vector<uint32_t> times;
            for (const MP_ORDERED_PICTURE& p : shown) times.push_back(p.timeStamp);
            EXPECT_EQ(times, c.out[i]) << c.name << ", after picture " << i;
        }
        EXPECT_EQ(order.Depth(), c.depthAfter) << c.name;
        std::vector<MP_ORDERED_PICTURE> rest;
        order.Flush(&rest);
        EXPECT_EQ(order.Held(), 0u) << c.name;
        for (size_t i = 1; i < rest.size(); ++i)
            EXPECT_LT(static_cast<int32_t>(rest[i - 1].timeStamp - rest[i].timeStamp), 0) << c.name;
    }
}

}  // namespace
