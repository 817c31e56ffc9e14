// Hand-built B pictures decoded against ffmpeg: explicit weights at the
// ends of their ranges and the tables the decoder refuses, implicit weights
// by picture distance with their fall-backs and clipping, temporal direct
// scaling with its clipping and long-term references, direct prediction per
// 4x4 block without direct_8x8_inference_flag, B_8x8 macroblocks with
// direct sub-macroblocks, and the co-located test of spatial direct
// prediction from a long-term picture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hand_streams.h"

namespace avctest {
namespace {

// References A (IDR, order count 0) and C (order count c_poc) of I_PCM
// macroblocks, with the SPS and PPS the B pictures need.
struct Refs {
    SpsOptions sps;
    PpsOptions pps;
    int poc_bits = 4;
    bool a_long_term = false;
};

// The parameter sets and A.
std::vector<uint8_t> IdrA(const Refs& r) {
    SliceOptions idr;
    idr.poc_lsb = 0;
    idr.poc_lsb_bits = r.poc_bits;
    idr.long_term_reference = r.a_long_term;
    return TexturedIdr(r.sps, 0, idr, r.pps);
}

// The slice header of C, a reference P picture.
SliceOptions SliceOfC(const Refs& r, int c_poc) {
    SliceOptions c = PSlice(1, 2, c_poc);
    c.poc_lsb_bits = r.poc_bits;
    if (r.pps.weighted_pred) {
        c.weights_present = true;
        c.weights.list[0].resize(1);
    }
    return c;
}

std::vector<uint8_t> PcmReferences(const Refs& r, int c_poc) {
    std::vector<uint8_t> stream = IdrA(r);
    Append(&stream, TexturedP(1, SliceOfC(r, c_poc)));
    return stream;
}

Refs WeightedRefs(int bipred_idc, int poc_bits = 4) {
    Refs r;
    r.sps = Sps(2, 0);
    r.sps.log2_max_poc_lsb_minus4 = poc_bits - 4;
    r.poc_bits = poc_bits;
    r.pps.weighted_pred = bipred_idc == 1;
    r.pps.weighted_bipred_idc = bipred_idc;
    return r;
}

// A non-reference B picture whose macroblocks cycle through L0, L1 and Bi
// prediction from index 0 of each list, with small vectors so that every
// prediction reads other samples.
std::vector<uint8_t> CyclingB(SliceOptions s, int refs0, int refs1) {
    s.num_ref_idx_active = refs0;
    s.num_ref_idx_l1_active = refs1;
    return BuildSlice(s, [=](BitWriter& w) {
        for (int addr = 0; addr < kMbs; ++addr) {
            w.Ue(0);
            const int k = addr % 6;
            const BPart p0{addr % refs0, k == 0 ? 3 : 0, k == 3 ? -2 : 0};
            const BPart p1{(addr / 2) % refs1, k == 1 ? -5 : 0, k == 4 ? 6 : 0};
            WriteB16x16(w, 1 + addr % 3, p0, refs0, p1, refs1);
        }
    });
}

WeightEntry Luma(int weight, int offset) {
    WeightEntry e;
    e.luma = true;
    e.luma_weight = weight;
    e.luma_offset = offset;
    return e;
}

WeightEntry LumaChroma(int weight, int offset, int cb_w, int cb_o, int cr_w, int cr_o) {
    WeightEntry e = Luma(weight, offset);
    e.chroma = true;
    e.chroma_weight[0] = cb_w;
    e.chroma_offset[0] = cb_o;
    e.chroma_weight[1] = cr_w;
    e.chroma_offset[1] = cr_o;
    return e;
}

WeightTable Table(int luma_denom, int chroma_denom, WeightEntry l0, WeightEntry l1) {
    WeightTable t;
    t.luma_denom = luma_denom;
    t.chroma_denom = chroma_denom;
    t.list[0] = {l0};
    t.list[1] = {l1};
    return t;
}

// Weights and offsets at the ends of -128..127 with denominators 0 and 7
// (the bi-prediction weights keeping the sums the standard allows): every
// sample clips where it must, P and B alike. ffmpeg's portable kernels are
// the reference.
TEST(BStream, ExplicitWeightsAtTheirLimitsEqualFfmpeg) {
    const WeightTable tables[] = {
        Table(7, 7, LumaChroma(127, -128, -128, 127, 100, -50), LumaChroma(0, 127, 0, -1, 27, 3)),
        Table(0, 0, LumaChroma(-128, 127, 1, -128, -2, 127), LumaChroma(127, -128, 127, 0, 2, 5)),
        Table(6, 1, Luma(-64, -128), LumaChroma(-64, 127, 64, -128, -66, 120)),
        Table(5, 3, WeightEntry{}, LumaChroma(96, -7, -8, 9, 8, -128)),
    };
    const Refs r = WeightedRefs(1, 6);
    std::vector<uint8_t> stream = PcmReferences(r, 20);
    int poc = 2;
    for (const WeightTable& t : tables) {
        SliceOptions b = BSlice(2, 0, poc);
        b.poc_lsb_bits = r.poc_bits;
        b.weights_present = true;
        b.weights = t;
        Append(&stream, CyclingB(b, 1, 1));
        // A P picture with the list 0 table.
        SliceOptions p = PSlice(2, 0, poc + 1);
        p.poc_lsb_bits = r.poc_bits;
        p.num_ref_idx_active = 1;
        p.weights_present = true;
        p.weights = t;
        p.weights.list[1].clear();
        Append(&stream, BuildSlice(p, [](BitWriter& w) {
            for (int addr = 0; addr < kMbs; ++addr) {
                w.Ue(0);
                WriteP16x16(w, 0, 1, addr % 5 == 0 ? 2 : 0, 0);
            }
        }));
        poc += 2;
    }
    const std::string report = CompareWithFfmpeg(stream, "weights_limits.264", 10, "-cpuflags 0");
    EXPECT_TRUE(report.empty()) << report;
}

// Denominators above 7 and weights or offsets outside -128..127 refuse the
// slice (its access unit fails and yields no picture); the next picture
// decodes.
TEST(BStream, ExplicitWeightsOutOfRangeAreRefused) {
    struct Case {
        const char* what;
        bool b;
        WeightTable table;
    } cases[] = {
        {"B luma denominator 8", true, Table(8, 0, Luma(1, 0), Luma(1, 0))},
        {"B chroma denominator 8", true, Table(0, 8, Luma(1, 0), Luma(1, 0))},
        {"P luma denominator 8", false, Table(8, 0, Luma(1, 0), {})},
        {"B list 1 luma weight 128", true, Table(7, 0, Luma(0, 0), Luma(128, 0))},
        {"P luma weight -129", false, Table(7, 0, Luma(-129, 0), {})},
        {"B list 0 luma offset 128", true, Table(0, 0, Luma(1, 128), Luma(1, 0))},
        {"B list 1 chroma weight -129", true,
         Table(0, 7, Luma(1, 0), LumaChroma(1, 0, 1, 0, -129, 0))},
        {"P chroma offset -129", false, Table(0, 0, LumaChroma(1, 0, 1, -129, 1, 0), {})},
    };
    const Refs r = WeightedRefs(1);
    for (const Case& c : cases) {
        std::vector<uint8_t> stream = PcmReferences(r, 8);
        SliceOptions s = c.b ? BSlice(2, 0, 2) : PSlice(2, 0, 2);
        s.num_ref_idx_active = 1;
        s.weights_present = true;
        s.weights = c.table;
        Append(&stream, c.b ? CyclingB(s, 1, 1) : BuildSlice(s, [](BitWriter& w) { w.Ue(kMbs); }));
        SliceOptions next = BSlice(2, 0, 4);
        next.weights_present = true;
        next.weights = Table(0, 0, WeightEntry{}, WeightEntry{});
        Append(&stream, CyclingB(next, 1, 1));
        const DecodedStream d = DecodeAnnexB(stream);
        EXPECT_EQ(d.results, (std::vector<uint32_t>{1u, 1u, 0x80000005u, 1u})) << c.what;
        EXPECT_EQ(d.frames.size(), 3u) << c.what;
    }
}

// B pictures at order counts b_pocs around the references A (0) and C
// (c_poc), with order counts of poc_bits bits.
struct DistanceCase {
    const char* what;
    int poc_bits;
    int c_poc;
    bool a_long_term;
    std::vector<int> b_pocs;
};

// Implicit weights (weighted_bipred_idc 2) for every pair of list entries:
// B pictures between the references, after both (DistScaleFactor out of
// range), with order count differences clipped to 127, and with a
// long-term reference; each falls back to 32/32 where the standard says.
TEST(BStream, ImplicitWeightsByDistanceEqualFfmpeg) {
    const DistanceCase cases[] = {
        {"between the references", 4, 8, false, {2, 4, 6}},
        {"after both references", 6, 4, false, {6, 12, 30}},
        {"distances clipped to 127", 9, 200, false, {2, 100, 198}},
        {"a long-term reference", 4, 8, true, {2, 6}},
    };
    for (const DistanceCase& c : cases) {
        Refs r = WeightedRefs(2, c.poc_bits);
        r.a_long_term = c.a_long_term;
        std::vector<uint8_t> stream = PcmReferences(r, c.c_poc);
        for (size_t k = 0; k < c.b_pocs.size(); ++k) {
            SliceOptions b = BSlice(2, 0, c.b_pocs[k]);
            b.poc_lsb_bits = c.poc_bits;
            // Two list 1 entries, or one: the pairs of indices are not symmetric.
            Append(&stream, CyclingB(b, 2, k % 2 == 0 ? 2 : 1));
        }
        const std::string report = CompareWithFfmpeg(stream, "implicit.264", 2 + c.b_pocs.size());
        EXPECT_TRUE(report.empty()) << c.what << ": " << report;
    }
}

// Order counts of type 1 with delta_pic_order_cnt in the slices: a frame's
// count is the smaller of its top field's (expected + delta[0]) and its
// bottom field's (that + delta[1]), and the implicit weights follow it. A
// (IDR) counts 0, C (reference) 8, each B picture's expected count is 4
// (offset_for_non_ref_pic -4): deltas {2, -1} make it 5, {-1, 2} 3, {1, -3}
// 2; with the two deltas swapped they would make 3, 5 and 1, with delta[1]
// left out 6, 3 and 5.
TEST(BStream, ImplicitWeightsFromTypeOneCountsEqualFfmpeg) {
    SpsOptions sps = Sps(2, 1);
    sps.offset_for_ref_frame = {8};
    sps.offset_for_non_ref_pic = -4;
    sps.poc_deltas = true;
    PpsOptions pps;
    pps.bottom_field_pic_order = true;
    pps.weighted_bipred_idc = 2;
    SliceOptions a;
    a.delta_poc = {0, 0};
    std::vector<uint8_t> stream = TexturedIdr(sps, 0, a, pps);
    SliceOptions c = PSlice(1, 2);
    c.delta_poc = {0, 0};
    Append(&stream, TexturedP(1, c));
    const int deltas[][2] = {{2, -1}, {-1, 2}, {1, -3}};
    for (const auto& d : deltas) {
        SliceOptions b = BSlice(2, 0, -1);
        b.delta_poc = {d[0], d[1]};
        Append(&stream, CyclingB(b, 1, 1));
    }
    const std::string report = CompareWithFfmpeg(stream, "implicit_type1.264", 5);
    EXPECT_TRUE(report.empty()) << report;
}

// Both references before the B picture: the initial lists are equal and
// list 1 starts with its second picture, also when only one list 1 entry
// is active.
TEST(BStream, ListOneExchangeEqualsFfmpeg) {
    Refs r;
    r.sps = Sps(2, 0);
    std::vector<uint8_t> stream = PcmReferences(r, 4);
    for (int refs1 : {1, 2}) {
        Append(&stream, CyclingB(BSlice(2, 0, 6 + 2 * refs1), 2, refs1));
    }
    const std::string report = CompareWithFfmpeg(stream, "list1_exchange.264", 4);
    EXPECT_TRUE(report.empty()) << report;
}

// C as a P picture predicted from A with a vector per macroblock (or per
// 4x4 block): the co-located motion of the B pictures.
std::vector<uint8_t> MovingReferences(const Refs& r, int c_poc, bool per_4x4) {
    std::vector<uint8_t> stream = IdrA(r);
    Append(&stream, BuildSlice(SliceOfC(r, c_poc), [per_4x4](BitWriter& w) {
        for (int addr = 0; addr < kMbs; ++addr) {
            w.Ue(0);
            // Differences that move the vectors around, with some blocks
            // at vectors of -1..1 (co-located test) and some larger.
            const int dx = (addr * 7) % 11 - 5;
            const int dy = (addr * 5) % 9 - 4;
            if (per_4x4) {
                int mvd[16][2];
                for (int i = 0; i < 16; ++i) {
                    mvd[i][0] = (i % 3 == 0) ? dx : -((i * 3) % 4) + 1;
                    mvd[i][1] = (i % 5 == 0) ? dy : (i & 1);
                }
                WriteP8x8Of4x4(w, 0, 1, mvd);
            } else {
                WriteP16x16(w, 0, 1, dx, dy);
            }
        }
    }));
    return stream;
}

// B pictures of B_Skip macroblocks only (one skip run), list 1 reordered
// to hold C first (the co-located picture).
std::vector<uint8_t> SkippedB(int poc, int poc_bits, bool spatial) {
    SliceOptions b = BSlice(2, 0, poc);
    b.poc_lsb_bits = poc_bits;
    b.direct_spatial = spatial;
    b.num_ref_idx_active = 2;
    b.num_ref_idx_l1_active = 2;
    b.reorder_l1 = {{0, 0}};  // picture number 2 - 1: C
    return BuildSlice(b, [](BitWriter& w) { w.Ue(kMbs); });
}

// Temporal direct prediction: DistScaleFactor by the distances of the B
// picture and of the co-located picture from its reference, clipped to
// -1024..1023, and unscaled vectors from a long-term reference.
TEST(BStream, TemporalDirectScalingEqualsFfmpeg) {
    const DistanceCase cases[] = {
        {"between", 4, 8, false, {2, 4, 6}},
        {"after C, scale factor clipped", 9, 2, false, {4, 40, 120}},
        {"long-term reference", 4, 8, true, {2, 6}},
    };
    for (const DistanceCase& c : cases) {
        Refs r = WeightedRefs(0, c.poc_bits);
        r.a_long_term = c.a_long_term;
        std::vector<uint8_t> stream = MovingReferences(r, c.c_poc, false);
        for (int poc : c.b_pocs) {
            Append(&stream, SkippedB(poc, c.poc_bits, false));
        }
        const std::string report =
            CompareWithFfmpeg(stream, "temporal_direct.264", 2 + c.b_pocs.size());
        EXPECT_TRUE(report.empty()) << c.what << ": " << report;
    }
}

// Without direct_8x8_inference_flag direct prediction takes each 4x4
// block's own co-located vector (temporal) or co-located test (spatial);
// with it the corner blocks' of each 8x8 block. B_8x8 macroblocks mix
// direct sub-macroblocks with coded ones, which predict from them.
TEST(BStream, DirectSubMacroblocksEqualFfmpeg) {
    for (int inference : {0, 1}) {
        Refs r;
        r.sps = Sps(2, 0);
        r.sps.direct_8x8_inference = inference;
        std::vector<uint8_t> stream = MovingReferences(r, 8, true);
        for (bool spatial : {false, true}) {
            // B_Skip everywhere, then a spatial picture whose first
            // macroblock gives its neighbours a list 0 reference.
            Append(&stream, SkippedB(2, 4, spatial));
            SliceOptions b = BSlice(2, 0, spatial ? 6 : 4);
            b.direct_spatial = spatial;
            b.num_ref_idx_active = 2;
            b.num_ref_idx_l1_active = 1;
            Append(&stream, BuildSlice(b, [](BitWriter& w) {
                for (int addr = 0; addr < kMbs; ++addr) {
                    w.Ue(0);
                    const int sub[4] = {addr % 4, (addr + 1) % 4 == 0 ? 0 : 1, 0, 2 + addr % 2};
                    const BPart l0[4] = {{1, 2, -1}, {0, -3, 0}, {0, 0, 0}, {1, 1, 1}};
                    const BPart l1[4] = {{0, 0, 2}, {0, 4, 0}, {0, 0, 0}, {0, -1, -2}};
                    WriteB8x8(w, sub, l0, 2, l1, 1);
                }
            }));
        }
        const std::string report = CompareWithFfmpeg(stream, "direct_sub.264", 6);
        EXPECT_TRUE(report.empty()) << "direct_8x8_inference_flag " << inference << ": " << report;
    }
}

// Spatial direct prediction sets a vector to 0 where the co-located block
// has reference 0 and a vector of -1..1, but only when the first list 1
// picture is a short-term one: with a long-term one the predicted vector
// stays.
TEST(BStream, SpatialDirectFromALongTermPictureKeepsItsVectors) {
    Refs r;
    r.sps = Sps(2, 0);
    SliceOptions idr;
    idr.poc_lsb = 0;
    std::vector<uint8_t> stream = TexturedIdr(r.sps, 0, idr, r.pps);
    // C: zero motion from A, made long-term (index 0) as it is marked.
    SliceOptions c = PSlice(1, 2, 8);
    c.adaptive_marking = true;
    c.mmco = {{6, 0, 0}};
    Append(&stream, BuildSlice(c, [](BitWriter& w) { w.Ue(kMbs); }));
    for (int poc : {2, 6}) {
        SliceOptions b = BSlice(2, 0, poc);
        b.num_ref_idx_active = 1;
        b.num_ref_idx_l1_active = 1;
        b.reorder_l1 = {{2, 0}};  // long-term picture 0: C
        b.reorder = {{0, 1}};     // A
        Append(&stream, BuildSlice(b, [](BitWriter& w) {
            // A list 0 macroblock with a vector starting each row, B_Skip
            // after it: their spatial prediction takes reference 0 of list
            // 0 and that vector.
            for (int row = 0; row < kMbRows; ++row) {
                w.Ue(row == 0 ? 0 : kMbCols - 1);
                WriteB16x16(w, 1, BPart{0, 9 + row, -6}, 1, BPart{}, 1);
            }
            w.Ue(kMbCols - 1);
        }));
    }
    const std::string report = CompareWithFfmpeg(stream, "spatial_long_term.264", 4);
    EXPECT_TRUE(report.empty()) << report;
}

}  // namespace
}  // namespace avctest
