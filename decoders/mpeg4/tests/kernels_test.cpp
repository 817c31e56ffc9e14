// The pixel kernels: inverse transform forms, intra dequantisers, the
// deinterlacer and the post-filter, each against values worked by hand.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include <mp4dec/MP4Decoder.h>
#include "bitstream.h"
#include "decoder_fixture.h"
#include "hand_streams.h"
#include "image.h"
#include "kernels.h"

namespace mp4test {
namespace {

TEST(Mp4KernelsTest, IdctDcOnly) {
    const int cases[][2] = {{800, 100}, {8, 1}, {0, 0}, {-8, -1}, {2047, 256}, {-2048, -256}};
    for (const auto& c : cases) {
        int16_t blk[64] = {};
        blk[0] = static_cast<int16_t>(c[0]);
        mp4dec::MP4DEC_idct_int32(blk);
        const int expect = c[1] > 255 ? 255 : c[1];
        for (int16_t v : blk) {
            ASSERT_EQ(v, expect) << c[0];
        }
    }
}

// The separable transform against the formula written out for one
// coefficient pattern: an AC value in row 0 runs the row butterflies and
// the column shortcut of every column.
TEST(Mp4KernelsTest, IdctRowButterflies) {
    int16_t blk[64] = {};
    blk[1] = 100;
    mp4dec::MP4DEC_idct_int32(blk);
    // Row 0 of c1 = 100: x4 = 565 * 100 + 2276 * 100 = 284100, x5 = 56500,
    // x6 = x7 = 0; outputs (x0 +- ...) >> 8 with x0 = 128; then (v + 32) >> 6.
    const int x4 = 284100, x5 = 56500;
    const int x2 = (181 * (x4 + x5) + 128) >> 8;
    const int x4r = (181 * (x4 - x5) + 128) >> 8;
    const int row[8] = {(128 + x4) >> 8, (128 + x2) >> 8,  (128 + x4r) >> 8, (128 + x5) >> 8,
                        (128 - x5) >> 8, (128 - x4r) >> 8, (128 - x2) >> 8,  (128 - x4) >> 8};
    for (int c = 0; c < 8; ++c) {
        for (int r = 0; r < 8; ++r) {
            EXPECT_EQ(blk[8 * r + c], (row[c] + 32) >> 6) << r << "," << c;
        }
    }
}

// Coefficients at the ends of the saturated range, in every sign pattern a
// seed gives: the transform stays defined (sanitizer builds check its
// arithmetic) and its output within -256..255.
TEST(Mp4KernelsTest, IdctExtremeCoefficients) {
    std::mt19937 rng(11);
    for (int trial = 0; trial < 2000; ++trial) {
        int16_t blk[64];
        for (int16_t& v : blk) {
            const uint32_t r = rng();
            v = static_cast<int16_t>((r & 1) != 0 ? 2047 : -2048);
            if ((r & 6) == 0) {
                v = 0;
            }
        }
        mp4dec::MP4DEC_idct_int32(blk);
        for (int16_t v : blk) {
            ASSERT_GE(v, -256);
            ASSERT_LE(v, 255);
        }
    }
}

TEST(Mp4KernelsTest, IntraStoreAndInterAdd) {
    std::vector<int16_t> blocks(64, 0);
    std::vector<uint8_t> pic(16 * 8, 5);
    uint8_t* dst[1] = {pic.data()};
    const int stride[1] = {16};
    blocks[0] = -100;  // -12 per sample: 5 - 12 clips at 0
    mp4dec::MP4DEC_idct_inter_c(blocks.data(), dst, stride, 1);
    EXPECT_EQ(pic[0], 0);
    EXPECT_EQ(pic[8], 5);  // outside the block
    for (int16_t v : blocks) {
        ASSERT_EQ(v, 0);  // cleared
    }
    std::fill(pic.begin(), pic.end(), 200);
    blocks[0] = -100;
    mp4dec::MP4DEC_idct_inter_c(blocks.data(), dst, stride, 1);
    EXPECT_EQ(pic[7 * 16 + 7], 188);
    blocks[0] = 800;
    mp4dec::MP4DEC_idct_intra_c(blocks.data(), dst, stride, 1);
    EXPECT_EQ(pic[7 * 16 + 7], 100);
    EXPECT_EQ(blocks[0], 0);
    blocks[0] = -800;  // stored samples clip at 0
    mp4dec::MP4DEC_idct_intra_c(blocks.data(), dst, stride, 1);
    EXPECT_EQ(pic[0], 0);
}

TEST(Mp4KernelsTest, IntraDequantisers) {
    std::vector<int16_t> blocks(384, 0);
    const int scalers[2] = {10, 9};
    std::vector<int16_t> matrices(128);
    for (int i = 0; i < 128; ++i) {
        matrices[i] = static_cast<int16_t>(16 + i % 64);
    }
    struct Case {
        int q;
        bool mpeg;
        int16_t level;
        int pos;
        int16_t expect;
    };
    const Case cases[] = {
        {5, false, 3, 1, 35},                               // 2*5*3 + 5
        {6, false, -3, 9, -41},                             // -(2*6*3 + 5)
        {31, false, 40, 2, 2047},                           // saturated
        {31, false, -40, 2, -2048},  {4, true, 3, 10, 39},  // (3 * 26 * 4) >> 3
        {7, true, -5, 63, -345},                            // -((5 * 79 * 7) >> 3)
        {31, true, 2047, 5, 2047},                          // full-width product, then saturated
        {31, true, -2048, 5, -2048},
    };
    for (const Case& c : cases) {
        blocks[64 + c.pos] = c.level;
        blocks[64] = 300;  // DC of a luma block: 300 * 10 saturates
        blocks[256] = 20;  // DC of Cb: 20 * 9
        (c.mpeg ? mp4dec::MP4DEC_dequant_mpeg_intra_MB_c : mp4dec::MP4DEC_dequant_h263_intra_MB_c)(
            blocks.data(), c.q, scalers, matrices.data());
        EXPECT_EQ(blocks[64 + c.pos], c.expect) << c.q << " " << c.level;
        EXPECT_EQ(blocks[64], 2047);
        EXPECT_EQ(blocks[256], 180);
        std::fill(blocks.begin(), blocks.end(), 0);
    }
}

TEST(Mp4KernelsTest, QuantMatrixReader) {
    struct Case {
        std::vector<uint8_t> values;
        uint8_t at_zigzag[5];  // zigzag positions 0, 3, 4, 5, 63
    };
    std::vector<uint8_t> all(64);
    for (int i = 0; i < 64; ++i) {
        all[i] = static_cast<uint8_t>(i + 1);
    }
    const Case cases[] = {
        {{9, 10, 11, 12, 0}, {9, 12, 12, 12, 12}},
        {{0}, {0, 0, 0, 0, 0}},
        {all, {1, 4, 5, 6, 64}},
    };
    for (const Case& c : cases) {
        avctest::BitWriter w;
        for (uint8_t v : c.values) {
            w.Bits(v, 8);
        }
        w.Bits(0xFFFFFFFF, 32);
        const std::vector<uint8_t> bytes = w.Bytes();
        mp4dec::Bitstream bs{bytes.data(), static_cast<uint32_t>(bytes.size()), 0, 0};
        uint8_t m[64];
        mp4dec::MP4DEC_get_matrix(&bs, m);
        const int zz[5] = {0, 3, 4, 5, 63};
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(m[mp4dec::MP4DEC_SCAN[0][zz[i]]], c.at_zigzag[i]) << i;
        }
        EXPECT_EQ(bs.byte_pos, c.values.size());
    }
}

TEST(Mp4KernelsTest, Deinterlacer) {
    const uint32_t w = 4, h = 576, stride = 8;
    std::vector<uint8_t> frame(stride * h);
    std::mt19937 rng(5);
    for (uint8_t& v : frame) {
        v = static_cast<uint8_t>(rng());
    }
    std::vector<uint8_t> out(w * h, 0);
    MP4DEC_Deinterlace(frame.data(), frame.data() + stride, out.data(), w, h, 2 * stride, w, 0);
    auto L = [&](uint32_t line, uint32_t x) { return static_cast<int>(frame[line * stride + x]); };
    for (uint32_t x = 0; x < w; ++x) {
        for (uint32_t line : {0u, 1u, 2u, 574u, 575u}) {
            EXPECT_EQ(out[line * w + x], L(line, x)) << line;
        }
        // Line 3 from source lines 1 to 5.
        const int v = (8 * (L(2, x) + L(4, x)) + 10 * L(3, x) - 5 * (L(1, x) + L(5, x))) >> 4;
        EXPECT_EQ(out[3 * w + x], v < 0 ? 0 : (v > 255 ? 255 : v));
    }
    // A flat picture stays flat; bright bottom lines between dark ones clip at 255.
    std::fill(frame.begin(), frame.end(), 0);
    for (uint32_t line = 1; line < h; line += 2) {
        std::fill(frame.begin() + line * stride, frame.begin() + line * stride + w, 255);
    }
    MP4DEC_Deinterlace(frame.data(), frame.data() + stride, out.data(), w, h, 2 * stride, w, 0);
    EXPECT_EQ(out[5 * w], 0);  // (10 * 255 - 10 * 255) >> 4
    EXPECT_EQ(out[4 * w], 0);
    EXPECT_EQ(out[575 * w], 255);
}

TEST(Mp4KernelsTest, PostFilter) {
    TestDecoder d(64, 32);
    const mp4dec::Context* c = d.ctx();
    const uint32_t stride = c->edged_width;
    auto fill = [&](auto f) {
        for (uint32_t y = 0; y < 32; ++y) {
            for (uint32_t x = 0; x < 64; ++x) {
                c->cur.y[y * stride + x] = static_cast<uint8_t>(f(x, y));
            }
        }
    };
    // A flat picture is left unchanged (DC offset mode of a constant).
    fill([](uint32_t, uint32_t) { return 90; });
    mp4dec::MP4DEC_image_postproc(c->cur, stride, 4, 2, 0x1C, 10);
    for (uint32_t y = 0; y < 32; ++y) {
        for (uint32_t x = 0; x < 64; ++x) {
            ASSERT_EQ(c->cur.y[y * stride + x], 90);
        }
    }
    // A step of 4 at the column-8 edge between flat sides: DC offset mode
    // smooths it to the low-pass of the ten samples.
    fill([](uint32_t x, uint32_t) { return x < 8 ? 100 : 104; });
    mp4dec::MP4DEC_image_postproc(c->cur, stride, 4, 2, 0x04, 10);
    const int s[10] = {100, 100, 100, 100, 100, 104, 104, 104, 104, 104};
    const int b[9] = {1, 1, 2, 2, 4, 2, 2, 1, 1};
    for (int k = 1; k <= 8; ++k) {
        int sum = 8;
        for (int j = -4; j <= 4; ++j) {
            const int n = k + j;
            sum += b[j + 4] * (n < 1 ? s[0] : (n > 8 ? s[9] : s[n]));
        }
        EXPECT_EQ(c->cur.y[3 * stride + 3 + k], sum >> 4) << k;  // s0 at column 3
    }
    // A large step (above 2 QP) in a textured area is left alone by the
    // default mode: |s4 - s5| is not below QP.
    fill([](uint32_t x, uint32_t y) { return (x < 8 ? 20 : 200) + ((x + y) % 3) * 3; });
    const uint8_t before = c->cur.y[5 * stride + 7];
    mp4dec::MP4DEC_image_postproc(c->cur, stride, 4, 2, 0x04, 10);
    EXPECT_EQ(c->cur.y[5 * stride + 7], before);
}

// The decode call filters a copy for I-VOPs: the reference keeps the
// unfiltered picture.
TEST(Mp4KernelsTest, PostFilterWorksOnACopy) {
    StreamWriter w;
    VolOptions vol;
    vol.width = 64;
    vol.height = 32;
    w.Vol(vol);
    w.Vop({.quant = 4});
    for (int i = 0; i < 8; ++i) {
        IntraMb mb;
        mb.blocks[0].dc_diff = i % 2 == 0 ? 3 : -3;  // steps of 3 between macroblocks
        w.Mb(mb);
    }
    const std::vector<uint8_t> unit = w.Finish();
    TestDecoder plain(64, 32);
    TestDecoder filtered(64, 32, 0, 0, 0x0C);
    ASSERT_EQ(plain.Decode(unit), 1u);
    ASSERT_EQ(filtered.Decode(unit), 1u);
    const mp4dec::Context* c = filtered.ctx();
    bool changed = false;
    for (uint32_t y = 0; y < 32; ++y) {
        for (uint32_t x = 0; x < 64; ++x) {
            ASSERT_EQ(c->ref_new.y[y * c->edged_width + x], plain.At(0, x, y));
            changed = changed || filtered.At(0, x, y) != plain.At(0, x, y);
        }
    }
    EXPECT_TRUE(changed);
}

}  // namespace
}  // namespace mp4test
