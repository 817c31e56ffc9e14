// The wrapper's reading of H.264 unit heads (which sequence parameter set is
// in force, the reorder depth without the VUI field) and the display-order
// release rules, on hand-made units and picture sequences.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <avcdec/AVCDecoder.h>
#include "MediaFixtures.h"
#include <testsupport/MediaPeers.h>
#include "WorkModule/Decoder/AvcUnitHead.h"
#include "WorkModule/Decoder/DisplayOrder.h"

using namespace mp;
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
