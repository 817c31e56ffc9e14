// Transform, intra prediction and deblocking kernels on small fixtures.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "context.h"
#include "intrapred.h"
#include "kernels.h"
#include "loopfilter.h"
#include "tables.h"

namespace avcdec {
namespace {

struct Block4 {
    uint8_t px[4 * 8];  // 4 rows, stride 8
    explicit Block4(uint8_t v) { std::memset(px, v, sizeof(px)); }
};

TEST(Transform, FlatFourByFour) {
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
        for (int16_t v : coeffs) {
            EXPECT_EQ(v, 0) << "consumed coefficients are cleared";
        }
    }
}

TEST(Transform, FactorRows) {
    const auto& t = AVCDEC264_DEQUANT4x4_SHIFT_TBL;
    const int16_t qp0[8] = {10, 13, 10, 13, 13, 16, 13, 16};
    const int16_t qp51[8] = {3584, 4608, 3584, 4608, 4608, 5888, 4608, 5888};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(t[0][i], qp0[i]);
        EXPECT_EQ(t[51][i], qp51[i]);
    }
    EXPECT_EQ(AVCDEC264_QP_SCALE_CR_TBL[0], 0);
    EXPECT_EQ(AVCDEC264_QP_SCALE_CR_TBL[30], 29);
    EXPECT_EQ(AVCDEC264_QP_SCALE_CR_TBL[51], 39);
    EXPECT_EQ(AVCDEC264_QP_SCALE_CR_TBL[63], 39);
}

TEST(Transform, ChromaDcFlatAndScaledAgree) {
    // Cb DC levels (L, 0, 0, 0) at QPc 0: flat factors against flat (all 16)
    // scaling matrices. A level of 4 changes nothing; 32 adds 3.
    int32_t ls[16];
    for (int i = 0; i < 16; ++i) {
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
        EXPECT_EQ(flat[0], level == 4 ? 100 : 103) << "level " << level;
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
        EXPECT_EQ(mb[16 * blk], 20) << blk;
    }
}

struct IntraCase {
    std::vector<uint8_t> buf = std::vector<uint8_t>(64 * 40, 0);
    static constexpr int kPitch = 64;
    uint8_t* at(int x, int y) { return buf.data() + (8 + y) * kPitch + 8 + x; }
};

TEST(IntraPred, FourByFourDcFallbacks) {
    Context ctx{};
    AVCDEC264_init_intrapred_func(&ctx);
    IntraCase c;
    uint8_t left[4] = {10, 20, 30, 40};
    uint8_t top[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    ctx.intra_pred[2](c.at(0, 0), left, top + 1, 0, IntraCase::kPitch, 1, 0);
    EXPECT_EQ(*c.at(3, 3), 128);
    ctx.intra_pred[2](c.at(0, 0), left, top + 1, kAvailLeft, IntraCase::kPitch, 1, 0);
    EXPECT_EQ(*c.at(0, 0), 25);
    EXPECT_EQ(*c.at(3, 3), 25);
}

TEST(IntraPred, DiagonalDownLeftWithoutTopRight) {
    Context ctx{};
    AVCDEC264_init_intrapred_func(&ctx);
    IntraCase c;
    uint8_t left[4] = {0, 0, 0, 0};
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
    EXPECT_EQ(*c.at(5, 15), 45);
}

TEST(IntraPred, ChromaDcWithOnlyTheTopRow) {
    Context ctx{};
    AVCDEC264_init_intrapred_func(&ctx);
    IntraCase c;
    uint8_t left[16] = {};
    uint8_t top[18];
    for (int i = 0; i < 8; ++i) {
        top[2 + 2 * i] = static_cast<uint8_t>(i < 4 ? 20 : 60);        // Cb
        top[2 + 2 * i + 1] = static_cast<uint8_t>(i < 4 ? 100 : 140);  // Cr
    }
    ctx.intra_pred[9](c.at(0, 0), left, top + 2, kAvailTop, IntraCase::kPitch, 2, 0);
    for (int y = 0; y < 8; ++y) {
        EXPECT_EQ(*c.at(0, y), 20);
        EXPECT_EQ(*c.at(1, y), 100);
        EXPECT_EQ(*c.at(8, y), 60);
        EXPECT_EQ(*c.at(9, y), 140);
    }
}

TEST(Deblocking, IntraStrengths) {
    Context ctx{};
    MbInfo rows[4] = {};
    ctx.mb_cur = rows;
    ctx.mb_above = rows + 2;
    struct Case {
        int mb_x, mb_y;
        uint8_t left, top;
    } cases[] = {{0, 0, 0, 0}, {1, 0, 4, 0}, {0, 1, 0, 4}, {1, 1, 4, 4}};
    for (const Case& c : cases) {
        ctx.mb_x = c.mb_x;
        ctx.mb_y = c.mb_y;
        uint8_t bs[32] = {};
        AVCDEC264_get_strength_intra(&ctx, &rows[c.mb_x], bs);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(bs[k], c.left);
            EXPECT_EQ(bs[16 + k], c.top);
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
    rows[0].slice_num = 1;  // left
    rows[3].slice_num = 1;  // above
    uint8_t bs[32] = {};
    AVCDEC264_get_strength_intra(&ctx, &rows[1], bs);
    EXPECT_EQ(bs[0], 0) << "left neighbour in another slice";
    EXPECT_EQ(bs[16], 0) << "upper neighbour in another slice";
    rows[1].slice_num = 1;
    std::memset(bs, 0, sizeof(bs));
    AVCDEC264_get_strength_intra(&ctx, &rows[1], bs);
    EXPECT_EQ(bs[0], 4) << "left neighbour in the same slice";
    EXPECT_EQ(bs[16], 4) << "upper neighbour in the same slice";
}

}  // namespace
}  // namespace avcdec
