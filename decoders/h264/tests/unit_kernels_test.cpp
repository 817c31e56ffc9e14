// Transform, intra prediction and deblocking kernels on small fixtures.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "context.h"
#include "intrapred.h"
#include "kernels.h"
#include "loopfilter.h"
#include "tables.h"

namespace avcdec {
namespace {

// Runs the transform, intra prediction and deblocking strength code on blocks small enough to work
// out by hand. The transform tests fill a block with known samples, add a few coefficients and
// compare the result with fixed numbers or, for scaling matrices, with the flat kernel. The intra
// tests pass the neighbours in separate arrays and reach the predictors through a table in
// Context, so AVCDEC264_init_intrapred_func has to run on that Context first. The deblocking test
// builds a picture of two by two macroblocks by hand.
struct Block4 {
    uint8_t px[4 * 8];  // 4 rows, stride 8
    explicit Block4(uint8_t v) { std::memset(px, v, sizeof(px)); }
};

TEST(Transform, FlatFourByFour) {
    // Each sample gains (DC x factor + 32) >> 6. At QP 0 the factor is 10, so a DC of 4 gives 72
    // >> 6 = 1 and a DC of 1 gives 42 >> 6 = 0. At QP 20 it is 13 << 3 = 104, so DCs of 10 and -10
    // give 16 and -16, which clip to 255 and 0.
    struct Case {
        int qp;
        int16_t dc;
        uint8_t pred;
        uint8_t expected;
    } cases[] = {
        {0, 4, 100, 101},    // a DC of 4 at QP 0 adds 1 everywhere
        {0, 1, 100, 100},    // a DC of 1 adds nothing
        {20, 10, 250, 255},  // clipped above
        {20, -10, 3, 0},     // clipped below
    };
    for (const Case& c : cases) {
        Block4 b(c.pred);
        int16_t coeffs[16] = {};
        coeffs[0] = c.dc;
        AVCDEC264_luma4x4_dequant_idct4x4_c(b.px, coeffs,
                                            AVCDEC264_DEQUANT4x4_SHIFT_TBL[c.qp].data(), 8);
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x) {
                EXPECT_EQ(b.px[y * 8 + x], c.expected) << "QP " << c.qp << " DC " << c.dc;
            }
        }
        // The kernel zeroes what it consumed, so the buffer can take the next block's coefficients
        // without a separate clear.
        for (int16_t v : coeffs) {
            EXPECT_EQ(v, 0) << "consumed coefficients are cleared";
        }
    }
}

TEST(Transform, FactorRows) {
    const auto& t = AVCDEC264_DEQUANT4x4_SHIFT_TBL;
    const int16_t qp0[8] = {10, 13, 10, 13, 13, 16, 13, 16};
    // 51 is 6 x 8 + 3, so these are the factors for remainder 3, which are 14, 18 and 23, shifted
    // left by 8.
    const int16_t qp51[8] = {3584, 4608, 3584, 4608, 4608, 5888, 4608, 5888};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(t[0][i], qp0[i]);
        EXPECT_EQ(t[51][i], qp51[i]);
    }
    EXPECT_EQ(AVCDEC264_QP_SCALE_CR_TBL[0], 0);
    EXPECT_EQ(AVCDEC264_QP_SCALE_CR_TBL[30], 29);
    EXPECT_EQ(AVCDEC264_QP_SCALE_CR_TBL[51], 39);
    // Entries past 51 repeat 39, so a luma QP plus a chroma offset of up to 12 can be looked up
    // without clamping.
    EXPECT_EQ(AVCDEC264_QP_SCALE_CR_TBL[63], 39);
}

TEST(Transform, ChromaDcFlatAndScaledAgree) {
    // Cb DC levels (L, 0, 0, 0) at QPc 0: flat factors against flat (all 16)
    // scaling matrices. A level of 4 changes nothing; 32 adds 3.
    int32_t ls[16];
    for (int i = 0; i < 16; ++i) {
        // A flat matrix has the weight 16 throughout, so the level scale is 16 times the norm
        // factor, and the scaled kernel has to shift that 16 out again.
        ls[i] = 16 * AVCDEC264_NORM_ADJUST4[0][i];
    }
    const int16_t* f = AVCDEC264_DEQUANT4x4_SHIFT_TBL[0].data();
    for (int16_t level : {4, 32}) {
        uint8_t flat[8 * 32];
        uint8_t scaled[8 * 32];
        std::memset(flat, 100, sizeof(flat));
        std::memset(scaled, 100, sizeof(scaled));
        int16_t a[128] = {};
        int16_t b[128] = {};
        a[0] = level;
        b[0] = level;
        AVCDEC264_cr8x8_dequant_idct4x4_c(flat, a, f, f, 32);
        AVCDEC264_cr8x8_scal_dequant_idct4x4_c(scaled, b, 32, ls, ls, 0, 0);
        EXPECT_EQ(std::memcmp(flat, scaled, sizeof(flat)), 0) << "level " << level;
        // The DC becomes (level x 160) >> 5: a level of 4 gives 20 and (20 + 32) >> 6 = 0, while
        // 32 gives 160 and (160 + 32) >> 6 = 3.
        EXPECT_EQ(flat[0], level == 4 ? 100 : 103) << "level " << level;
        // Cb and Cr alternate, so index 1 is the first Cr sample; the Cr levels are zero.
        EXPECT_EQ(flat[1], 100) << "Cr untouched";
        for (int16_t v : a) {
            ASSERT_EQ(v, 0);
        }
    }
}

TEST(Transform, Intra16x16DcSpreadsToEveryBlock) {
    int16_t mb[256] = {};
    int16_t dc[16] = {};
    dc[0] = 8;
    AVCDEC264_itrans_dequant_luma_dc(mb, dc, 0, 0, 16, AVCDEC264_DEQUANT4x4_SHIFT_TBL[0][0]);
    // Hadamard of a lone 8 is 8 everywhere; (8 x 10 + 2) >> 2 = 20.
    for (int blk = 0; blk < 16; ++blk) {
        // A block owns sixteen coefficients in a row with its DC first, hence the step of 16.
        EXPECT_EQ(mb[16 * blk], 20) << blk;
    }
}

TEST(Transform, FlatEightByEightDc) {
    // LevelScale8x8(0, 0, 0) = 16 x 20: a DC of 16 at QP 0 gives
    // (16 x 320 + 32) >> 6 = 80 before the transform and adds
    // (80 + 32) >> 6 = 1 to every sample; a DC of 6 gives 30 and adds nothing.
    for (const auto& c : {std::array<int, 2>{16, 101}, std::array<int, 2>{6, 100}}) {
        uint8_t px[8 * 16];
        std::memset(px, 100, sizeof(px));
        int16_t coeffs[64] = {};
        coeffs[0] = static_cast<int16_t>(c[0]);
        AVCDEC264_luma8x8_dequant_idct8x8_c(px, coeffs, AVCDEC264_DEQUANT8x8_SHIFT_TBL[0].data(),
                                            16);
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                ASSERT_EQ(px[16 * y + x], c[1]) << "DC " << c[0];
            }
            // The stride of 16 leaves eight samples right of the block, which must keep their 100.
            EXPECT_EQ(px[16 * y + 8], 100) << "nothing right of the block";
        }
        for (int16_t v : coeffs) {
            ASSERT_EQ(v, 0) << "consumed coefficients are cleared";
        }
    }
    EXPECT_EQ(AVCDEC264_DEQUANT8x8_SHIFT_TBL[0][0], 20);
    // QP 51: normAdjust8x8(3, 2, 2) = 45, shifted by 8.
    EXPECT_EQ(AVCDEC264_DEQUANT8x8_SHIFT_TBL[51][8 * 2 + 2], 45 << 8);
}

TEST(Transform, EightByEightFlatAndScaledAgreeAroundQp36) {
    // With flat (16) weights the scaled kernel's rule, the rounding branch
    // below QP 36 and the left shift from 36 on, equals the flat factors.
    for (int qp : {0, 17, 35, 36, 51}) {
        int32_t ls[64];
        for (int i = 0; i < 64; ++i) {
            // Only QP modulo 6 goes into the scale; the kernel gets the QP itself and derives the
            // shift from QP / 6. At 35 it still shifts right by one, at 36 the shift is zero.
            ls[i] = 16 * AVCDEC264_NORM_ADJUST8[qp % 6][i];
        }
        uint8_t flat[8 * 8];
        uint8_t scaled[8 * 8];
        int16_t a[64];
        int16_t b[64];
        for (int i = 0; i < 64; ++i) {
            // Levels from -4 to 4 over the 64 positions, so negative products pass through the
            // rounding as well.
            a[i] = b[i] = static_cast<int16_t>(((i * 37) % 9) - 4);
            flat[i] = scaled[i] = static_cast<uint8_t>(60 + 2 * i);
        }
        AVCDEC264_luma8x8_dequant_idct8x8_c(flat, a, AVCDEC264_DEQUANT8x8_SHIFT_TBL[qp].data(), 8);
        AVCDEC264_luma8x8_scal_dequant_idct8x8_c(scaled, b, 8, ls, qp);
        EXPECT_EQ(std::memcmp(flat, scaled, sizeof(flat)), 0) << "QP " << qp;
    }
}

struct IntraCase {
    std::vector<uint8_t> buf = std::vector<uint8_t>(64 * 40, 0);
    static constexpr int kPitch = 64;
    // The block's origin is eight samples in from the left and the top of the buffer, so
    // coordinates down to -8 are valid.
    uint8_t* at(int x, int y) { return buf.data() + (8 + y) * kPitch + 8 + x; }
};

TEST(IntraPred, FourByFourDcFallbacks) {
    Context ctx{};
    AVCDEC264_init_intrapred_func(&ctx);
    IntraCase c;
    uint8_t left[4] = {10, 20, 30, 40};
    // Index 0 is the top-left corner. Passing top + 1 makes it reachable as element -1, while
    // element 0 is the sample above column 0.
    uint8_t top[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    ctx.intra_pred[2](c.at(0, 0), left, top + 1, 0, IntraCase::kPitch, 1, 0);
    EXPECT_EQ(*c.at(3, 3), 128);
    ctx.intra_pred[2](c.at(0, 0), left, top + 1, kAvailLeft, IntraCase::kPitch, 1, 0);
    // Only the left edge is available: (10 + 20 + 30 + 40 + 2) >> 2 = 25. The top row must not
    // take part, although it holds values.
    EXPECT_EQ(*c.at(0, 0), 25);
    EXPECT_EQ(*c.at(3, 3), 25);
}

TEST(IntraPred, DiagonalDownLeftWithoutTopRight) {
    Context ctx{};
    AVCDEC264_init_intrapred_func(&ctx);
    IntraCase c;
    uint8_t left[4] = {0, 0, 0, 0};
    // The four values of 200 lie where top-right samples would be. Without that flag they must be
    // ignored: the last sample is (40 + 3 x 40 + 2) >> 2 = 40, and would be 200 with them.
    uint8_t top[9] = {0, 10, 20, 30, 40, 200, 200, 200, 200};
    ctx.intra_pred[3](c.at(0, 0), left, top + 1, kAvailLeft | kAvailTop, IntraCase::kPitch, 1, 0);
    EXPECT_EQ(*c.at(3, 3), 40) << "top[3] stands in for the missing samples";
}

TEST(IntraPred, SixteenByPlaneOnFlatNeighbours) {
    Context ctx{};
    AVCDEC264_init_intrapred_func(&ctx);
    IntraCase c;
    uint8_t left[16];
    uint8_t top[17];
    std::memset(left, 100, sizeof(left));
    std::memset(top, 100, sizeof(top));
    // Equal neighbours make both gradients zero, which leaves (16 x (100 + 100) + 16) >> 5 = 100
    // for each sample.
    ctx.intra_pred[16](c.at(0, 0), left, top + 1, 15, IntraCase::kPitch, 1, 0);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            ASSERT_EQ(*c.at(x, y), 100);
        }
    }
    // Intra 16x16 mode 0 (vertical) is slot 13 + 2.
    for (int i = 0; i < 16; ++i) {
        top[1 + i] = static_cast<uint8_t>(i * 9);
    }
    ctx.intra_pred[15](c.at(0, 0), left, top + 1, 15, IntraCase::kPitch, 1, 0);
    // Column 5 in the bottom row: the top value 5 x 9 = 45 is carried all the way down.
    EXPECT_EQ(*c.at(5, 15), 45);
}

TEST(IntraPred, ChromaDcWithOnlyTheTopRow) {
    Context ctx{};
    AVCDEC264_init_intrapred_func(&ctx);
    IntraCase c;
    uint8_t left[16] = {};
    // The first two bytes hold the corner's Cb and Cr, so the row itself starts at top + 2.
    uint8_t top[18];
    for (int i = 0; i < 8; ++i) {
        top[2 + 2 * i] = static_cast<uint8_t>(i < 4 ? 20 : 60);        // Cb
        top[2 + 2 * i + 1] = static_cast<uint8_t>(i < 4 ? 100 : 140);  // Cr
    }
    ctx.intra_pred[9](c.at(0, 0), left, top + 2, kAvailTop, IntraCase::kPitch, 2, 0);
    for (int y = 0; y < 8; ++y) {
        // The lower quadrants take the top averages as well. The left edge is all zeros, so using
        // it by mistake would pull these values down.
        EXPECT_EQ(*c.at(0, y), 20);
        EXPECT_EQ(*c.at(1, y), 100);
        EXPECT_EQ(*c.at(8, y), 60);
        EXPECT_EQ(*c.at(9, y), 140);
    }
}

// Each 4x4 quadrant of chroma DC falls back on its own edge order: the
// diagonal ones average both edges, the upper right prefers the top half
// above it, the lower left the left half beside it.
TEST(IntraPred, ChromaDcQuadrantsByAvailability) {
    struct Expect {
        int avail;
        int q[4][2];  // (Cb, Cr) of the upper left, upper right, lower left, lower right quadrant
    };
    constexpr Expect kCases[] = {
        {kAvailLeft | kAvailTop, {{25, 105}, {60, 140}, {70, 150}, {65, 145}}},
        {kAvailLeft, {{30, 110}, {30, 110}, {70, 150}, {70, 150}}},
        {kAvailTop, {{20, 100}, {60, 140}, {20, 100}, {60, 140}}},
        {0, {{128, 128}, {128, 128}, {128, 128}, {128, 128}}},
    };
    Context ctx{};
    AVCDEC264_init_intrapred_func(&ctx);
    uint8_t left[16];
    uint8_t top[18] = {};
    for (int i = 0; i < 8; ++i) {
        top[2 + 2 * i] = static_cast<uint8_t>(i < 4 ? 20 : 60);
        top[3 + 2 * i] = static_cast<uint8_t>(i < 4 ? 100 : 140);
        left[2 * i] = static_cast<uint8_t>(i < 4 ? 30 : 70);
        left[2 * i + 1] = static_cast<uint8_t>(i < 4 ? 110 : 150);
    }
    for (const Expect& e : kCases) {
        IntraCase c;
        ctx.intra_pred[9](c.at(0, 0), left, top + 2, e.avail, IntraCase::kPitch, 2, 0);
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 16; ++x) {
                // x counts bytes, so eight of them are four pairs, one quadrant; the low bit of x
                // picks Cb or Cr. Sample (9, 5) is quadrant 3, Cr.
                const int q = 2 * (y / 4) + x / 8;
                ASSERT_EQ(*c.at(x, y), e.q[q][x & 1])
                    << "availability " << e.avail << ", sample " << x << ", " << y;
            }
        }
        EXPECT_EQ(*c.at(16, 0), 0) << "the row ends after eight pairs";
    }
}

// Intra 8x8 prediction on the references filtered by clause 8.3.2.2.1.
TEST(IntraPred, EightByEightReferenceFiltering) {
    Context ctx{};
    AVCDEC264_init_intrapred_func(&ctx);
    // The corner is 50 and the top-right samples are 200, far from their neighbours, so a filter
    // that takes one in or leaves it out changes the result clearly.
    uint8_t top[17] = {50, 10, 20, 30, 40, 50, 60, 70, 80, 200, 200, 200, 200, 200, 200, 200, 200};
    uint8_t left[8] = {12, 14, 16, 18, 20, 22, 24, 26};
    const uint8_t* t = top + 1;
    {
        // Vertical without top-left and top-right: (3 t0 + t1 + 2) >> 2
        // first, (t6 + 3 t7 + 2) >> 2 last, the (1, 2, 1) filter between.
        IntraCase c;
        ctx.intra_pred[kIntraSlot8x8 + 0](c.at(0, 0), left, t, kAvailTop, IntraCase::kPitch, 1, 0);
        EXPECT_EQ(*c.at(0, 7), (3 * 10 + 20 + 2) >> 2);
        EXPECT_EQ(*c.at(3, 0), (30 + 2 * 40 + 50 + 2) >> 2);
        // The last top sample counts three times because nothing follows it: 78. With the
        // top-right samples, the same column gives 108 below.
        EXPECT_EQ(*c.at(7, 4), (70 + 3 * 80 + 2) >> 2);
    }
    {
        // With top-right the last sample filters into it; with top-left the
        // first takes it.
        IntraCase c;
        ctx.intra_pred[kIntraSlot8x8 + 0](c.at(0, 0), left, t,
                                          kAvailTop | kAvailTopRight | kAvailTopLeft,
                                          IntraCase::kPitch, 1, 0);
        // The corner takes the place of the repeated first sample, which turns 13 into 23.
        EXPECT_EQ(*c.at(0, 0), (50 + 2 * 10 + 20 + 2) >> 2);
        EXPECT_EQ(*c.at(7, 0), (70 + 2 * 80 + 200 + 2) >> 2);
    }
    {
        // DC of both filtered sides; horizontal-up's bottom right takes the
        // filtered last left sample (l6 + 3 l7 + 2) >> 2.
        IntraCase c;
        const int all = kAvailTop | kAvailLeft | kAvailTopLeft;
        ctx.intra_pred[kIntraSlot8x8 + 8](c.at(0, 0), left, t, all, IntraCase::kPitch, 1, 0);
        EXPECT_EQ(*c.at(7, 7), (24 + 3 * 26 + 2) >> 2);
        // With no flag set there is no side to average, so the DC falls back to 128.
        ctx.intra_pred[kIntraSlot8x8 + 2](c.at(0, 0), left, t, 0, IntraCase::kPitch, 1, 0);
        EXPECT_EQ(*c.at(5, 5), 128);
    }
}

TEST(Deblocking, IntraStrengths) {
    Context ctx{};
    MbInfo rows[4] = {};
    ctx.mb_cur = rows;
    // The upper macroblock row sits in entries 2 and 3, so the neighbour above rows[1] is rows[3].
    ctx.mb_above = rows + 2;
    struct Case {
        int mb_x, mb_y;
        uint8_t left, top;
    } cases[] = {{0, 0, 0, 0}, {1, 0, 4, 0}, {0, 1, 0, 4}, {1, 1, 4, 4}};
    for (const Case& c : cases) {
        ctx.mb_x = c.mb_x;
        ctx.mb_y = c.mb_y;
        // Eight edges of four strengths: edges 0 to 3 are vertical, with the left border first,
        // and 4 to 7 horizontal, with the top border at index 16.
        uint8_t bs[32] = {};
        AVCDEC264_get_strength_intra(&ctx, &rows[c.mb_x], bs);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(bs[k], c.left);
            EXPECT_EQ(bs[16 + k], c.top);
            // Edges 0 and 4 are the macroblock borders, which get 4, or 0 at the picture's edge.
            // The inner edges get 3 in each position.
            for (int e : {1, 2, 3, 5, 6, 7}) {
                EXPECT_EQ(bs[4 * e + k], 3) << "internal edge " << e;
            }
        }
    }
    // disable_deblocking_filter_idc 2 leaves slice edges unfiltered.
    ctx.slice.disable_deblocking_idc = 2;
    ctx.slice.not_first = 1;
    ctx.mb_x = 1;
    ctx.mb_y = 1;
    // rows[1] still has slice number 0, so giving both neighbours 1 puts them in another slice.
    rows[0].slice_num = 1;  // left
    rows[3].slice_num = 1;  // above
    uint8_t bs[32] = {};
    AVCDEC264_get_strength_intra(&ctx, &rows[1], bs);
    EXPECT_EQ(bs[0], 0) << "left neighbour in another slice";
    EXPECT_EQ(bs[16], 0) << "upper neighbour in another slice";
    rows[1].slice_num = 1;
    // Cleared first, so the strengths of 4 checked next come from the second call.
    std::memset(bs, 0, sizeof(bs));
    AVCDEC264_get_strength_intra(&ctx, &rows[1], bs);
    EXPECT_EQ(bs[0], 4) << "left neighbour in the same slice";
    EXPECT_EQ(bs[16], 4) << "upper neighbour in the same slice";
}

}  // namespace
}  // namespace avcdec
