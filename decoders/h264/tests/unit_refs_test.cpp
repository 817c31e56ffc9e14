// Picture order counts, reference marking and frame_num gaps, read from the
// decoder's state after hand-built access units.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "context.h"
#include "decoder_fixture.h"
#include "stream_builder.h"

namespace avctest {
namespace {

using avcdec::Context;
using avcdec::Picture;

constexpr int kMbs = 22 * 18;

MbWriter Dc() {
    return [](BitWriter& w, int) { WriteIntra16Dc(w); };
}

// A P picture whose macroblocks are all skipped.
std::vector<uint8_t> SkippedP(SliceOptions s) {
    s.slice_type = 5;
    s.idr = false;
    return BuildSlice(s, [](BitWriter& w) { w.Ue(kMbs); });
}

SliceOptions P(int frame_num, int nal_ref_idc, int poc_lsb = -1) {
    SliceOptions s;
    s.frame_num = frame_num;
    s.nal_ref_idc = nal_ref_idc;
    s.poc_lsb = poc_lsb;
    return s;
}

Context* Ctx(TestDecoder& d) {
    return static_cast<Context*>(d.handle());
}

// Order counts of a sequence: the IDR picture, then P pictures {frame_num,
// nal_ref_idc, pic_order_cnt_lsb}.
std::vector<int32_t> OrderCounts(const SpsOptions& sps, const SliceOptions& idr,
                                 const std::vector<std::array<int, 3>>& pictures) {
    TestDecoder d(352, 288, sps.num_ref_frames);
    std::vector<int32_t> out;
    EXPECT_EQ(d.Decode(BuildIntraPicture(sps, {}, idr, Dc())), 1u);
    out.push_back(Ctx(d)->curr_poc);
    for (const auto& p : pictures) {
        EXPECT_EQ(d.Decode(SkippedP(P(p[0], p[1], p[2]))), 1u);
        out.push_back(Ctx(d)->curr_poc);
    }
    return out;
}

TEST(PictureOrderCount, TypeTwo) {
    // Reference frames count by two; a non-reference frame coded after the
    // reference frame with frame_num 1 carries frame_num 2 and gets 3.
    SpsOptions sps;
    sps.num_ref_frames = 2;
    EXPECT_EQ(OrderCounts(sps, {}, {{1, 2, -1}, {2, 0, -1}, {2, 2, -1}, {3, 2, -1}}),
              (std::vector<int32_t>{0, 2, 3, 4, 6}));
}

TEST(PictureOrderCount, TypeZeroFollowsTheLsbAcrossItsWrap) {
    // log2_max_pic_order_cnt_lsb 4: 14 then 2 is 18; a non-reference
    // picture does not move the reference point; 4 then 12 is no wrap (a
    // difference of 8 is not above half the range).
    SpsOptions sps;
    sps.poc_type = 0;
    sps.num_ref_frames = 2;
    SliceOptions idr;
    idr.poc_lsb = 0;
    EXPECT_EQ(OrderCounts(sps, idr, {{1, 2, 6}, {2, 2, 14}, {3, 0, 2}, {3, 2, 4}, {4, 2, 12}}),
              (std::vector<int32_t>{0, 6, 14, 18, 20, 28}));
}

TEST(PictureOrderCount, TypeOneKeepsThirtyTwoBitOffsets) {
    // offset_for_ref_frame 2^31 - 1 and 5 (codes of 63 and 7 bits): the
    // expected counts are kept modulo 2^32.
    SpsOptions sps;
    sps.poc_type = 1;
    sps.offset_for_ref_frame = {2147483647, 5};
    sps.num_ref_frames = 2;
    TestDecoder d(352, 288, 2);
    ASSERT_EQ(d.Decode(BuildIntraPicture(sps, {}, {}, Dc())), 1u);
    EXPECT_EQ(Ctx(d)->active_sps->offset_for_ref_frame[0], 2147483647);
    EXPECT_EQ(Ctx(d)->active_sps->offset_for_ref_frame[1], 5);
    EXPECT_EQ(OrderCounts(sps, {}, {{1, 2, -1}, {2, 2, -1}, {3, 2, -1}}),
              (std::vector<int32_t>{0, 2147483647, -2147483644, 3}));
    sps.offset_for_ref_frame = {-2147483647};
    TestDecoder e(352, 288, 2);
    ASSERT_EQ(e.Decode(BuildIntraPicture(sps, {}, {}, Dc())), 1u);
    EXPECT_EQ(Ctx(e)->active_sps->offset_for_ref_frame[0], -2147483647);
}

// Type 1 with delta_pic_order_cnt in the slices of frames whose PPS has
// bottom_field_pic_order_in_frame_present_flag: the top field's count is
// the expected count plus delta[0], the bottom field's is the top's plus
// offset_for_top_to_bottom_field plus delta[1]. The IDR picture's expected
// count is 0, the next reference frame's offset_for_ref_frame[0], 10.
TEST(PictureOrderCount, TypeOneDeltasOfTheTopAndTheBottomField) {
    struct Case {
        const char* what;
        int top_to_bottom;
        int deltas[2][2];   // of the IDR picture and of the P picture
        int32_t counts[4];  // their top and bottom counts
    } cases[] = {
        {"the bottom field before the top", 0, {{3, -5}, {-2, 6}}, {3, -2, 8, 14}},
        {"with the bottom field's offset", 2, {{-4, 7}, {5, -9}}, {-4, 5, 15, 8}},
        {"delta[0] alone moves both fields", 0, {{6, 0}, {0, 1}}, {6, 6, 10, 11}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SpsOptions sps;
        sps.poc_type = 1;
        sps.offset_for_ref_frame = {10};
        sps.poc_deltas = true;
        sps.offset_for_top_to_bottom_field = c.top_to_bottom;
        sps.num_ref_frames = 2;
        PpsOptions pps;
        pps.bottom_field_pic_order = true;
        SliceOptions idr;
        idr.delta_poc = {c.deltas[0][0], c.deltas[0][1]};
        TestDecoder d(352, 288, 2);
        ASSERT_EQ(d.Decode(BuildIntraPicture(sps, pps, idr, Dc())), 1u);
        EXPECT_EQ(Ctx(d)->current->top_poc, c.counts[0]);
        EXPECT_EQ(Ctx(d)->current->bottom_poc, c.counts[1]);
        SliceOptions p = P(1, 2);
        p.delta_poc = {c.deltas[1][0], c.deltas[1][1]};
        ASSERT_EQ(d.Decode(SkippedP(p)), 1u);
        EXPECT_EQ(Ctx(d)->current->top_poc, c.counts[2]);
        EXPECT_EQ(Ctx(d)->current->bottom_poc, c.counts[3]);
    }
}

TEST(Marking, IdrAsLongTermReference) {
    SliceOptions idr;
    idr.long_term_reference = true;
    TestDecoder d(352, 288, 2);
    ASSERT_EQ(d.Decode(BuildIntraPicture({}, {}, idr, Dc())), 1u);
    Context* c = Ctx(d);
    EXPECT_EQ(c->long_term[0], c->current);
    EXPECT_EQ(c->long_count, 1);
    EXPECT_EQ(c->short_count, 0);
}

TEST(Marking, OperationFiveMakesThePictureFrameNumZeroWithRelativeCounts) {
    SpsOptions sps;
    sps.poc_type = 0;
    sps.num_ref_frames = 2;
    PpsOptions pps;
    pps.bottom_field_pic_order = true;
    SliceOptions idr;
    idr.poc_lsb = 0;
    idr.bottom_field_pic_order = true;
    TestDecoder d(352, 288, 2);
    ASSERT_EQ(d.Decode(BuildIntraPicture(sps, pps, idr, Dc())), 1u);
    SliceOptions p = P(1, 2, 10);
    p.bottom_field_pic_order = true;
    p.delta_poc_bottom = 1;
    p.adaptive_marking = true;
    p.mmco = {{5, 0, 0}};
    ASSERT_EQ(d.Decode(SkippedP(p)), 1u);
    const Picture* cur = Ctx(d)->current;
    EXPECT_EQ(cur->frame_num, 0);
    EXPECT_EQ(cur->top_poc, 0);
    EXPECT_EQ(cur->bottom_poc, 1);
    EXPECT_EQ(Ctx(d)->short_count, 1);
    EXPECT_EQ(Ctx(d)->short_term[0], cur);
    // The next reference frame follows with frame_num 1 and counts from 0.
    SliceOptions next = P(1, 2, 4);
    next.bottom_field_pic_order = true;
    ASSERT_EQ(d.Decode(SkippedP(next)), 1u);
    EXPECT_EQ(Ctx(d)->curr_poc, 4);
}

TEST(Marking, SlidingWindowReleasesTheOldestFrame) {
    SpsOptions sps;
    sps.num_ref_frames = 2;
    TestDecoder d(352, 288, 2);
    ASSERT_EQ(d.Decode(BuildIntraPicture(sps, {}, {}, Dc())), 1u);
    Picture* idr = Ctx(d)->current;
    ASSERT_EQ(d.Decode(SkippedP(P(1, 2))), 1u);
    Picture* first = Ctx(d)->current;
    ASSERT_EQ(d.Decode(SkippedP(P(2, 2))), 1u);
    Context* c = Ctx(d);
    ASSERT_EQ(c->short_count, 2);
    EXPECT_EQ(c->short_term[0], c->current);
    EXPECT_EQ(c->short_term[1], first);
    EXPECT_EQ(idr->frame_num, -1) << "the IDR picture's slot is free again";
    EXPECT_EQ(idr->ref_fields, 0);
}

// A frame_num gap inserts a short-term frame for each missing frame_num.
// Where the stream allows gaps they are frames that were never coded; where
// it does not, the gap is a loss: each inserted frame stands for a lost
// reference with the samples of the newest reference before it, and the
// picture after the gap decodes on. Of a gap longer than num_ref_frames only
// the last ones are made, which leave the same list.
TEST(Marking, FrameNumGapInsertsFrames) {
    SpsOptions sps;
    sps.num_ref_frames = 4;
    struct Case {
        bool allowed;
        int frame_num;  // after the IDR picture
        int expected[4];
    };
    const Case cases[] = {
        {true, 3, {3, 2, 1, 0}},
        {false, 3, {3, 2, 1, 0}},
        {false, 12, {12, 11, 10, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.allowed ? "gaps allowed" : "a loss") + ", frame_num " +
                     std::to_string(c.frame_num));
        sps.gaps_allowed = c.allowed;
        TestDecoder d(352, 288, 4);
        ASSERT_EQ(d.Decode(BuildIntraPicture(sps, {}, {}, Dc())), 1u);
        const Picture* idr = Ctx(d)->current;
        ASSERT_EQ(d.Decode(SkippedP(P(c.frame_num, 2))), 1u);
        Context* ctx = Ctx(d);
        ASSERT_EQ(ctx->short_count, 4);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(ctx->short_term[i]->frame_num, c.expected[i]) << i;
        }
        if (c.allowed) continue;
        // The pictures' samples (inside the borders).
        const auto same = [ctx](const uint8_t* a, const uint8_t* b, int rows, int pad) {
            for (int r = 0; r < rows; ++r) {
                const size_t at = static_cast<size_t>(r + pad) * ctx->stride + avcdec::kPadX;
                if (std::memcmp(a + at, b + at, static_cast<size_t>(ctx->w16)) != 0) return false;
            }
            return true;
        };
        for (int i = 1; i < 4; ++i) {
            const Picture* lost = ctx->short_term[i];
            if (lost == idr) continue;
            EXPECT_TRUE(same(lost->luma, idr->luma, ctx->h16, avcdec::kPadY)) << i;
            EXPECT_TRUE(same(lost->chroma, idr->chroma, ctx->h16 / 2, avcdec::kPadYC)) << i;
        }
    }
}

// Initial B lists by order count (the references' POCs, list 0 then list
// 1), from reference frames decoded with the given order counts and a B
// picture at cur_poc with num_ref_idx_active l0 and l1.
struct BLists {
    std::vector<int32_t> initial[2];
    std::vector<int32_t> final_lists[2];
};

BLists BListsFor(const std::vector<int>& ref_pocs, int cur_poc, int l0, int l1) {
    SpsOptions sps;
    sps.poc_type = 0;
    sps.log2_max_poc_lsb_minus4 = 2;
    sps.num_ref_frames = static_cast<int>(ref_pocs.size());
    TestDecoder d(352, 288, sps.num_ref_frames);
    SliceOptions idr;
    idr.poc_lsb = ref_pocs[0];
    idr.poc_lsb_bits = 6;
    EXPECT_EQ(d.Decode(BuildIntraPicture(sps, {}, idr, Dc())), 1u);
    for (size_t i = 1; i < ref_pocs.size(); ++i) {
        SliceOptions p = P(static_cast<int>(i), 2, ref_pocs[i]);
        p.poc_lsb_bits = 6;
        EXPECT_EQ(d.Decode(SkippedP(p)), 1u);
    }
    SliceOptions b = P(static_cast<int>(ref_pocs.size()), 0, cur_poc);
    b.slice_type = 6;
    b.idr = false;
    b.poc_lsb_bits = 6;
    b.num_ref_idx_active = l0;
    b.num_ref_idx_l1_active = l1;
    EXPECT_EQ(d.Decode(BuildSlice(b, [](BitWriter& w) { w.Ue(kMbs); })), 1u);
    BLists out;
    const Context* c = Ctx(d);
    for (int l = 0; l < 2; ++l) {
        for (const Picture& e : c->ref_list_default[l]) {
            if (e.luma != nullptr) {
                out.initial[l].push_back(e.poc);
            }
        }
        for (int i = 0; i < (l == 0 ? l0 : l1); ++i) {
            out.final_lists[l].push_back(c->ref_list[l][i].poc);
        }
    }
    return out;
}

TEST(BLists, InitialListsByOrderCount) {
    struct Case {
        const char* what;
        std::vector<int> refs;
        int cur;
        std::vector<int32_t> l0, l1;
    } cases[] = {
        {"nearest first on each side", {0, 4, 8, 16}, 12, {8, 4, 0, 16}, {16, 8, 4, 0}},
        {"an equal order count counts as after", {0, 4, 8}, 4, {0, 4, 8}, {4, 8, 0}},
        {"equal lists exchange list 1's first two", {0, 4}, 8, {4, 0}, {0, 4}},
        {"three past references", {0, 2, 6}, 10, {6, 2, 0}, {2, 6, 0}},
    };
    for (const Case& c : cases) {
        const int n = static_cast<int>(c.refs.size());
        const BLists b = BListsFor(c.refs, c.cur, n, n);
        EXPECT_EQ(b.initial[0], c.l0) << c.what;
        EXPECT_EQ(b.initial[1], c.l1) << c.what;
    }
}

// The exchange compares the whole initial lists, not their active parts: a
// list 1 of one active entry still takes the second picture.
TEST(BLists, ExchangeLooksAtTheWholeLists) {
    const BLists b = BListsFor({0, 4}, 8, 2, 1);
    EXPECT_EQ(b.final_lists[0], (std::vector<int32_t>{4, 0}));
    EXPECT_EQ(b.final_lists[1], (std::vector<int32_t>{0}));
}

}  // namespace
}  // namespace avctest
