// P- and B-VOP stages: vector decoding, prediction and clamping, inter
// coefficients with both dequantisers, direct-mode vectors, chroma vector
// rounding, the interpolation kernels, and whole hand-built VOPs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <tuple>
#include <random>
#include <vector>

#include "bitstream.h"
#include "decoder.h"
#include "decoder_fixture.h"
#include "decoding.h"
#include "interpolate.h"
#include "stream_writer.h"

namespace mp4test {
namespace {

using mp4dec::Vector;

constexpr uint32_t kW = 64;  // 4 x 2 macroblocks
constexpr uint32_t kH = 32;

// A reader over `bytes` (with zero bytes after them).
struct Reader {
    explicit Reader(std::vector<uint8_t> b) : bytes(std::move(b)) {
        bytes.resize(bytes.size() + 16, 0);
        bs = mp4dec::Bitstream{bytes.data(), static_cast<uint32_t>(bytes.size()), 0, 0};
    }
    std::vector<uint8_t> bytes;
    mp4dec::Bitstream bs;
};

std::vector<uint8_t> Written(const std::function<void(avctest::BitWriter&)>& write) {
    avctest::BitWriter w;
    write(w);
    w.AlignZero();
    return w.Bytes();
}

TEST(Mp4InterTest, MotionVectorDifferences) {
    struct Case {
        const char* bits;  // two motion codes with their residuals
        uint32_t fcode;
        int x, y;
    };
    const Case cases[] = {
        {"1"
         "1",
         1, 0, 0},
        {"010"
         "011",
         1, 1, -1},
        {"0000000000100"
         "0000000000101",
         1, 32, -32},  // the longest codes
        {"000000000100"
         "000000000111",
         1, 30, -29},
        {"00000010100"
         "1",
         1, 18, 0},
        {"00000100010"
         "0000010011",
         1, 11, -10},
        // fcode 2: ((|code| - 1) * 2 + residual + 1) with the code's sign.
        {"0100"
         "0111",
         2, 1, -2},
        {"00100"
         "1",
         2, 3, 0},
    };
    for (const Case& c : cases) {
        Reader r(Written([&](avctest::BitWriter& w) {
            for (const char* p = c.bits; *p != 0; ++p) {
                w.Bit(*p == '1' ? 1 : 0);
            }
        }));
        int x = 99;
        int y = 99;
        mp4dec::MP4DEC_get_mv(&r.bs, c.fcode, &x, &y);
        EXPECT_EQ(x, c.x) << c.bits;
        EXPECT_EQ(y, c.y) << c.bits;
    }
}

TEST(Mp4InterTest, VectorClampAndWrap) {
    TestDecoder d(kW, kH);
    mp4dec::Context* ctx = d.ctx();
    // 40 pixels left of a macroblock in column 0: -16 pixels.
    Vector v{-80, 0};
    mp4dec::MP4DEC_validate_vector(&v, 0, 0, ctx);
    EXPECT_EQ(v.x, -32);
    v = Vector{200, 200};
    mp4dec::MP4DEC_validate_vector(&v, 3, 1, ctx);
    EXPECT_EQ(v.x, 32);  // (4 - 3) macroblocks of 32 half samples
    EXPECT_EQ(v.y, 32);
    ctx->quarter_sample = 1;
    v = Vector{-200, -200};
    mp4dec::MP4DEC_validate_vector(&v, 1, 1, ctx);
    EXPECT_EQ(v.x, -128);
    EXPECT_EQ(v.y, -128);
    ctx->quarter_sample = 0;

    // fcode 1: a predictor of 31 and a difference of 1 give 32, wrapped to -32.
    std::memset(ctx->mvs, 0, sizeof(mp4dec::MbVectors) * 8);
    for (auto& m : ctx->mvs[4].mv) {
        m = Vector{31, 0};
    }
    ctx->fcode_forward = 1;
    Reader r(Written([](avctest::BitWriter& w) { w.Bits(0b010, 3), w.Bit(1); }));
    ctx->bs = r.bs;
    Vector out{};
    mp4dec::MP4DEC_get_motion_vector(ctx, 1, 1, 0, &out, 0);
    // Packet start 0: the median of (31, 0) and the two zero vectors above.
    EXPECT_EQ(out.x, 1);
    // Packet start 4: the left vector alone.
    ctx->bs = r.bs;
    mp4dec::MP4DEC_get_motion_vector(ctx, 1, 1, 0, &out, 4);
    EXPECT_EQ(out.x, -32) << "31 + 1 wraps";
}

TEST(Mp4InterTest, VectorPrediction) {
    TestDecoder d(kW, kH);
    mp4dec::Context* ctx = d.ctx();
    mp4dec::MbVectors* mvs = ctx->mvs;
    std::memset(mvs, 0, sizeof(mp4dec::MbVectors) * 8);
    auto set = [&](int mb, int block, int x, int y) {
        mvs[mb].mv[block] = Vector{static_cast<int16_t>(x), static_cast<int16_t>(y)};
    };
    // Macroblock (1, 1) = 5: left 4, above 1, above-right 2.
    set(4, 1, 4, 40);
    set(1, 2, 8, 30);
    set(2, 2, 6, 20);
    Vector p = mp4dec::MP4DEC_predict_vector(ctx, mvs, 1, 1, 0, 0);
    EXPECT_EQ(p.x, 6);
    EXPECT_EQ(p.y, 30);
    // A packet starting at 4: above and above-right are out, left alone.
    p = mp4dec::MP4DEC_predict_vector(ctx, mvs, 1, 1, 0, 4);
    EXPECT_EQ(p.x, 4);
    EXPECT_EQ(p.y, 40);
    // A packet starting at 5: nothing usable.
    p = mp4dec::MP4DEC_predict_vector(ctx, mvs, 1, 1, 0, 5);
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 0);
    // Block 3: median of the current blocks 2, 0 and 1.
    set(5, 0, 1, -5);
    set(5, 1, 9, 7);
    set(5, 2, 3, 2);
    p = mp4dec::MP4DEC_predict_vector(ctx, mvs, 1, 1, 3, 5);
    EXPECT_EQ(p.x, 3);
    EXPECT_EQ(p.y, 2);
    // Column 3 has no above-right; two usable count with a zero third.
    set(6, 1, 10, 10);
    set(3, 2, 20, -4);
    p = mp4dec::MP4DEC_predict_vector(ctx, mvs, 3, 1, 0, 0);
    EXPECT_EQ(p.x, 10);
    EXPECT_EQ(p.y, 0);
}

// Inter coefficient codes: (last 1, run 0, level 1) is 0111 and its sign.
TEST(Mp4InterTest, InterDequantisationAndMismatchControl) {
    struct Case {
        bool mpeg;
        int q;
        int16_t dc;
        int16_t c63;
    };
    const Case cases[] = {
        {true, 2, 6, 1},   // (2 + 1) * 2 * 16 >> 4 = 6, even: bit 0 of 63 flips
        {true, 3, 9, 0},   // 9, odd: nothing flips
        {false, 2, 5, 0},  // 2 * 2 + (2 - 1)
        {false, 3, 9, 0},  // 2 * 3 + 3
    };
    for (const Case& c : cases) {
        Reader r({0x70});
        int16_t blocks[64] = {};
        int16_t weights[64];
        for (int16_t& w : weights) {
            w = 16;
        }
        (c.mpeg ? mp4dec::MP4DEC_inter_block_mpeg_vld : mp4dec::MP4DEC_inter_block_h263_vld)(
            &r.bs, blocks, 1, 0, c.q, weights);
        EXPECT_EQ(blocks[0], c.dc) << c.mpeg << " q " << c.q;
        EXPECT_EQ(blocks[63], c.c63) << c.mpeg << " q " << c.q;
        EXPECT_EQ(r.bs.byte_pos * 8 + r.bs.bit_pos, 5u);
    }
    // Saturation: a fixed-length level of 2047 at q 31.
    Reader big(Written([](avctest::BitWriter& w) {
        w.Bits(3, 7), w.Bits(3, 2), w.Bit(1), w.Bits(0, 6), w.Bit(1), w.Bits(2047, 12), w.Bit(1);
    }));
    int16_t blocks[64] = {};
    mp4dec::MP4DEC_inter_block_h263_vld(&big.bs, blocks, 1, 0, 31, nullptr);
    EXPECT_EQ(blocks[0], 2047);
}

// Table codes of one block with both signs, the largest level of run 0
// among them, read by the H.263 dequantiser: 2 q |L| + q (q odd) or
// 2 q |L| + q - 1 (q even), signed; then the bits after the block.
TEST(Mp4InterTest, InterTableCodesDequantised) {
    struct Case {
        int q;
        int sign12;         // the sign bit of level 12
        int16_t expect[4];  // zigzag positions 0, 1, 3, 4
    };
    const Case cases[] = {
        {31, 1, {-775, 155, -93, 93}},
        {2, 0, {49, 9, -5, 5}},
        {1, 0, {25, 5, -3, 3}},
    };
    for (const Case& c : cases) {
        Reader r(Written([&](avctest::BitWriter& w) {
            w.Bits(0x20, 11), w.Bit(c.sign12);  // last 0, run 0, level 12
            w.Bits(0xF, 4), w.Bit(0);           // last 0, run 0, level 2
            w.Bits(0x6, 3), w.Bit(1);           // last 0, run 1, level 1, negative
            w.Bits(0x7, 4), w.Bit(0);           // last 1, run 0, level 1
            w.Bits(0x5, 3);                     // what follows the block
        }));
        int16_t blocks[64] = {};
        mp4dec::MP4DEC_inter_block_h263_vld(&r.bs, blocks, 1, 0, c.q, nullptr);
        const uint8_t* scan = mp4dec::MP4DEC_SCAN[0];
        EXPECT_EQ(blocks[scan[0]], c.expect[0]) << "q " << c.q;
        EXPECT_EQ(blocks[scan[1]], c.expect[1]) << "q " << c.q;
        EXPECT_EQ(blocks[scan[3]], c.expect[2]) << "q " << c.q;
        EXPECT_EQ(blocks[scan[4]], c.expect[3]) << "q " << c.q;
        int nonzero = 0;
        for (int16_t v : blocks) {
            nonzero += v != 0;
        }
        EXPECT_EQ(nonzero, 4) << "q " << c.q;
        ASSERT_EQ(r.bs.byte_pos * 8 + r.bs.bit_pos, 26u) << "q " << c.q;
        EXPECT_EQ(mp4dec::BitstreamGetBits(&r.bs, 3), 0x5u) << "q " << c.q;
    }
}

// A coefficient placed past position 63 ends the macroblock's blocks.
TEST(Mp4InterTest, CoefficientPastTheBlockEndsTheMacroblock) {
    Reader r(Written([](avctest::BitWriter& w) {
        // last 0, run 63, level 1; then (last 0, run 0, level 1) at 64.
        w.Bits(3, 7), w.Bits(3, 2), w.Bit(0), w.Bits(63, 6), w.Bit(1), w.Bits(1, 12), w.Bit(1);
        w.Bits(0b100, 3);
        // A second block that must stay unread.
        w.Bits(0b01110, 5);
    }));
    std::vector<int16_t> blocks(128, 0);
    mp4dec::MP4DEC_inter_block_h263_vld(&r.bs, blocks.data(), 2, 0, 2, nullptr);
    EXPECT_EQ(blocks[63], 5);  // zigzag position 63 is raster 63
    for (int i = 64; i < 128; ++i) {
        ASSERT_EQ(blocks[i], 0) << i;
    }
}

TEST(Mp4InterTest, ChromaVectorRounding) {
    struct One {
        int luma, chroma;
    };
    for (const One c : {One{1, 1}, One{2, 1}, One{3, 1}, One{4, 2}, One{-1, -1}, One{-2, -1},
                        One{-3, -1}, One{0, 0}}) {
        EXPECT_EQ(mp4dec::MP4DEC_chroma_one(c.luma, false), c.chroma) << c.luma;
        // Quarter-sample vectors are halved (toward zero) first.
        EXPECT_EQ(mp4dec::MP4DEC_chroma_one(2 * c.luma, true), c.chroma) << c.luma;
    }
    struct Four {
        int v[4];
        int chroma;
    };
    // A sum of 3 (3/16 of a sample) rounds to the half sample, as the
    // table gives (0 + 1) and both peers decode.
    for (const Four& c : {Four{{2, 0, 0, 0}, 0}, Four{{3, 0, 0, 0}, 1}, Four{{1, 1, 1, 1}, 1},
                          Four{{3, 3, 3, 3}, 1}, Four{{4, 4, 3, 3}, 2}, Four{{-1, -1, -1, -1}, -1},
                          Four{{-4, -4, -3, -3}, -2}}) {
        EXPECT_EQ(mp4dec::MP4DEC_chroma_four(c.v, false), c.chroma) << c.v[0];
    }
    // Quarter-sample: each vector halved toward zero: 3, 3, -3, 1 -> 1, 1, -1, 0.
    const int qs[4] = {3, 3, -3, 1};
    EXPECT_EQ(mp4dec::MP4DEC_chroma_four(qs, true), 0);
}

TEST(Mp4InterTest, DirectModeVectors) {
    TestDecoder d(kW, kH);
    mp4dec::Context* ctx = d.ctx();
    struct Case {
        int trb, trd;
        Vector co, delta, fwd, bwd;
    };
    const Case cases[] = {
        {1, 2, {4, -6}, {0, 0}, {2, -3}, {-2, 3}},
        {1, 3, {4, 0}, {0, 0}, {1, 0}, {-2, 0}},  // truncation toward zero
        // Delta x only: backward x is forward x minus the co-located x.
        {1, 2, {4, -6}, {3, 0}, {5, -3}, {1, 3}},
    };
    for (const Case& c : cases) {
        ctx->trb = c.trb;
        ctx->trd = c.trd;
        const Vector co[4] = {c.co, c.co, c.co, c.co};
        Vector fwd[4];
        Vector bwd[4];
        ASSERT_EQ(mp4dec::MP4DEC_direct_vectors(ctx, co, c.delta, 1, 1, fwd, bwd), MP4DEC_OK);
        EXPECT_EQ(fwd[0].x, c.fwd.x);
        EXPECT_EQ(fwd[0].y, c.fwd.y);
        EXPECT_EQ(bwd[0].x, c.bwd.x);
        EXPECT_EQ(bwd[0].y, c.bwd.y);
    }
    // Four co-located vectors, three alike: each block scaled from its own.
    {
        ctx->trb = 1;
        ctx->trd = 2;
        const Vector co[4] = {{4, -6}, {4, -6}, {4, -6}, {8, 2}};
        const Vector want_fwd[4] = {{2, -3}, {2, -3}, {2, -3}, {4, 1}};
        const Vector want_bwd[4] = {{-2, 3}, {-2, 3}, {-2, 3}, {-4, -1}};
        Vector fwd[4];
        Vector bwd[4];
        ASSERT_EQ(mp4dec::MP4DEC_direct_vectors(ctx, co, Vector{0, 0}, 1, 1, fwd, bwd), MP4DEC_OK);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(fwd[k].x, want_fwd[k].x) << k;
            EXPECT_EQ(fwd[k].y, want_fwd[k].y) << k;
            EXPECT_EQ(bwd[k].x, want_bwd[k].x) << k;
            EXPECT_EQ(bwd[k].y, want_bwd[k].y) << k;
        }
    }
    ctx->trd = 0;
    const Vector co[4] = {};
    Vector fwd[4];
    Vector bwd[4];
    EXPECT_EQ(mp4dec::MP4DEC_direct_vectors(ctx, co, Vector{0, 0}, 0, 0, fwd, bwd), 0x80000007u);
}

TEST(Mp4InterTest, HalfSampleRounding) {
    uint8_t src[9 * 16] = {};
    src[0] = 1;
    src[1] = 2;
    src[16] = 2;
    src[17] = 2;
    uint8_t dst[8 * 16] = {};
    for (const auto& [r, h, hv] : {std::tuple{0, 2, 2}, std::tuple{1, 1, 2}}) {
        mp4dec::MP4DEC_interpolate8x8_halfpel_h_c(dst, src, 16, r);
        EXPECT_EQ(dst[0], h) << r;
        mp4dec::MP4DEC_interpolate8x8_halfpel_v_c(dst, src, 16, r);
        EXPECT_EQ(dst[0], h) << r;
        // (1 + 2 + 2 + 2 + 2 - r) >> 2
        mp4dec::MP4DEC_interpolate8x8_halfpel_hv_c(dst, src, 16, r);
        EXPECT_EQ(dst[0], hv) << r;
    }
    // The averaging form: (dst + p + 1) >> 1.
    dst[0] = 10;
    mp4dec::MP4DEC_interpolate8x8_halfpel_h_add_c(dst, src, 16, 0);
    EXPECT_EQ(dst[0], 6);
    // dx = -1 reads one pixel to the left and interpolates horizontally.
    mp4dec::MP4DEC_x86_simd_switch();  // the dispatchers' kernels (a creation stores them)
    uint8_t plane[32 * 32] = {};
    uint8_t ref[32 * 32];
    for (int i = 0; i < 32 * 32; ++i) {
        ref[i] = static_cast<uint8_t>(i % 32 * 4);
    }
    mp4dec::MP4DEC_interpolate8x8_switch(plane, ref, 8, 8, -1, 0, 32, 0);
    EXPECT_EQ(plane[8 * 32 + 8], (28 + 32 + 1) / 2);
}

// The quarter-sample passes against the filter written out with its
// mirrored window, on random samples.
TEST(Mp4InterTest, QuarterSamplePassesMatchTheFilter) {
    std::mt19937 rng(7);
    const int stride = 32;
    std::vector<uint8_t> src(stride * 20);
    for (auto& s : src) {
        s = static_cast<uint8_t>(rng());
    }
    const int taps[8] = {-1, 3, -6, 20, 20, -6, 3, -1};
    for (int n : {16, 8}) {
        for (int rounding : {0, 1}) {
            for (int kind = 0; kind < 3; ++kind) {
                std::vector<uint8_t> dst(stride * 20, 0);
                const mp4dec::QpelPassFn* t = mp4dec::MP4DEC_QP_Funcs_C;
                t[(n == 16 ? 0 : 6) + kind](dst.data(), src.data(), 3, stride, rounding);
                for (int row = 0; row < 3; ++row) {
                    const uint8_t* s = src.data() + row * stride;
                    for (int i = 0; i < n; ++i) {
                        int sum = 0;
                        for (int k = 0; k < 8; ++k) {
                            int j = i + k - 3;
                            if (j < 0) {
                                j = -j - 1;
                            } else if (j > n) {
                                j = 2 * n + 1 - j;
                            }
                            sum += taps[k] * s[j];
                        }
                        int v = std::clamp((sum + 16 - rounding) >> 5, 0, 255);
                        if (kind == 1) {
                            v = (s[i] + v + 1 - rounding) >> 1;
                        } else if (kind == 2) {
                            v = (s[i + 1] + v + 1 - rounding) >> 1;
                        }
                        ASSERT_EQ(dst[row * stride + i], v) << n << " " << kind << " " << i;
                    }
                }
            }
        }
    }
    // Output 0 written out: 14 s0 + 23 s1 - 7 s2 + 3 s3 - s4.
    uint8_t line[32] = {100, 50, 0, 200, 10};
    uint8_t out[32] = {};
    mp4dec::MP4DEC_QP_Funcs_C[0](out, line, 1, 32, 0);
    EXPECT_EQ(out[0], std::clamp((14 * 100 + 23 * 50 - 0 + 3 * 200 - 10 + 16) >> 5, 0, 255));
}

// Hand-built VOPs of the small picture.
std::vector<uint8_t> Vop(uint32_t type, const std::function<void(StreamWriter&)>& mbs,
                         uint32_t time = 0) {
    StreamWriter w;
    VolOptions vol;
    vol.width = kW;
    vol.height = kH;
    w.Vol(vol);
    VopOptions vop;
    vop.coding_type = type;
    vop.time_increment = time;
    w.Vop(vop);
    mbs(w);
    return w.Finish();
}

// An I-VOP whose macroblocks have different DC levels.
std::vector<uint8_t> TexturedIVop() {
    StreamWriter w;
    VolOptions vol;
    vol.width = kW;
    vol.height = kH;
    w.Vol(vol);
    w.Vop({});
    for (int i = 0; i < 8; ++i) {
        IntraMb mb;
        mb.blocks[0].dc_diff = 3 * i - 10;
        mb.blocks[3].dc_diff = 5;
        mb.blocks[4].dc_diff = -i;
        w.Mb(mb);
    }
    return w.Finish();
}

TEST(Mp4InterTest, NotCodedMacroblocksCopyTheReference) {
    TestDecoder d(kW, kH);
    ASSERT_EQ(d.Decode(TexturedIVop()), 1u);
    const std::vector<uint8_t> intra = d.picture();
    MP4DEC_FRAME f{};
    ASSERT_EQ(d.Decode(Vop(
                           1, [](StreamWriter& b) { b.Bits(0xFF, 8); }, 2),
                       &f),
              1u);
    EXPECT_EQ(f.frame_type, 1u);
    EXPECT_EQ(d.picture(), intra);
    // A B-VOP whose future reference is all not coded reads nothing and
    // predicts forward from the past reference with a zero vector.
    ASSERT_EQ(d.Decode(Vop(
                           2, [](StreamWriter&) {}, 1),
                       &f),
              1u);
    EXPECT_EQ(f.frame_type, 2u);
    EXPECT_EQ(d.picture(), intra);
}

// Not-coded macroblocks are copies of the reference, also where a video
// packet goes back to a macroblock before them: the packet's macroblocks
// are decoded again over them. Macroblocks 0 and 1 are coded with a zero
// vector, 2 is not coded, then a packet goes back to 1, which moves by one
// sample to the right this time, and 2 to 7 are not coded.
TEST(Mp4InterTest, PacketBackOverNotCodedMacroblocks) {
    TestDecoder d(kW, kH);
    ASSERT_EQ(d.Decode(TexturedIVop()), 1u);
    std::vector<uint8_t> reference(kW * kH);
    for (uint32_t y = 0; y < kH; ++y) {
        for (uint32_t x = 0; x < kW; ++x) {
            reference[y * kW + x] = d.At(0, x, y);
        }
    }
    // not_coded 0, mcbpc "1" (inter, no chroma), cbpy "11" (none), then
    // the vector differences.
    const auto coded = [](StreamWriter& b, uint32_t mvd_x, int mvd_x_len) {
        b.Bits(0b0111, 4);
        b.Bits(mvd_x, mvd_x_len);
        b.Bits(1, 1);  // vertical difference 0
    };
    const std::vector<uint8_t> p = Vop(
        1,
        [&](StreamWriter& b) {
            coded(b, 1, 1);
            coded(b, 1, 1);
            b.Bits(1, 1);            // 2 not coded
            b.VideoPacket(1, 3, 2);  // 8 macroblocks: 3-bit numbers
            coded(b, 0b0010, 4);     // difference 2 half samples
            b.Bits(0x3F, 6);         // 2 to 7 not coded
        },
        2);
    ASSERT_EQ(d.Decode(p), 1u);
    for (uint32_t y = 0; y < kH; ++y) {
        for (uint32_t x = 0; x < kW; ++x) {
            const bool moved = y < 16 && x >= 16 && x < 32;
            ASSERT_EQ(d.At(0, x, y), reference[y * kW + x + (moved ? 1 : 0)]) << x << "," << y;
        }
    }
}

// B-VOPs decoded before the second reference (a stream joined or cut after
// an I-VOP whose B-VOPs precede it) would be predicted from a past
// reference that is not there: refused, nothing written. Once two
// references are decoded they decode.
TEST(Mp4InterTest, BVopsWaitForTwoReferences) {
    TestDecoder d(kW, kH);
    ASSERT_EQ(d.Decode(TexturedIVop()), 1u);
    const std::vector<uint8_t> intra = d.picture();
    const std::vector<uint8_t> b = Vop(
        2, [](StreamWriter&) {}, 2);
    std::vector<uint8_t> pic(kW * kH * 3 / 2, 7);
    const DEC_YUV_PICTURE yuv{pic.data(), pic.data() + kW * kH, pic.data() + kW * kH * 5 / 4};
    EXPECT_EQ(mp4dec::MP4DEC_decode_frame(d.ctx(), b.data(), static_cast<uint32_t>(b.size()), yuv),
              mp4dec::kErrNoPastReference);
    EXPECT_EQ(pic, std::vector<uint8_t>(kW * kH * 3 / 2, 7));
    MP4DEC_FRAME f{};
    EXPECT_EQ(d.Decode(b, &f), 0u);
    EXPECT_EQ(f.frame_type, 2u);
    // A P-VOP of not-coded macroblocks is the second reference; the B-VOP
    // then copies the past reference.
    ASSERT_EQ(d.Decode(Vop(
                  1, [](StreamWriter& w) { w.Bits(0xFF, 8); }, 3)),
              1u);
    EXPECT_EQ(d.Decode(b), 1u);
    EXPECT_EQ(d.picture(), intra);
}

TEST(Mp4InterTest, DirectMacroblockWithZeroReferenceDistance) {
    TestDecoder d(kW, kH);
    ASSERT_EQ(d.Decode(TexturedIVop()), 1u);
    ASSERT_EQ(d.Decode(TexturedIVop()), 1u);
    // Two references at the same time (a reference sent twice): the
    // reference distance is 0 and no B-VOP lies between them; modb '1' is a
    // direct macroblock without delta. Refused, nothing written.
    const std::vector<uint8_t> unit = Vop(2, [](StreamWriter& b) { b.Bits(0xFF, 8); });
    std::vector<uint8_t> pic(kW * kH * 3 / 2, 7);
    const DEC_YUV_PICTURE yuv{pic.data(), pic.data() + kW * kH, pic.data() + kW * kH * 5 / 4};
    EXPECT_EQ(
        mp4dec::MP4DEC_decode_frame(d.ctx(), unit.data(), static_cast<uint32_t>(unit.size()), yuv),
        mp4dec::kErrLostReference);
    EXPECT_EQ(pic, std::vector<uint8_t>(kW * kH * 3 / 2, 7));
    MP4DEC_FRAME f{};
    EXPECT_EQ(d.Decode(unit, &f), 0u);
    EXPECT_EQ(f.frame_type, 2u);
}

// A B-VOP lies between its two references in time. One at or outside
// them lost a reference on the way (the one after it, as when the P-VOP
// before its run is lost): refused, nothing written; ffmpeg skips it too.
TEST(Mp4InterTest, BVopsOutsideTheirReferences) {
    TestDecoder d(kW, kH);
    ASSERT_EQ(d.Decode(TexturedIVop()), 1u);
    ASSERT_EQ(d.Decode(Vop(
                  1, [](StreamWriter& w) { w.Bits(0xFF, 8); }, 4)),
              1u);
    const struct {
        uint32_t time;
        uint32_t result;
    } cases[] = {{1, 1}, {3, 1}, {4, 0}, {5, 0}, {0, 0}};
    for (const auto& c : cases) {
        const std::vector<uint8_t> b = Vop(
            2, [](StreamWriter&) {}, c.time);
        std::vector<uint8_t> pic(kW * kH * 3 / 2, 7);
        const DEC_YUV_PICTURE yuv{pic.data(), pic.data() + kW * kH, pic.data() + kW * kH * 5 / 4};
        const mp4dec::Status st =
            mp4dec::MP4DEC_decode_frame(d.ctx(), b.data(), static_cast<uint32_t>(b.size()), yuv);
        EXPECT_EQ(st == mp4dec::kOk, c.result == 1) << "B-VOP at " << c.time;
        if (c.result == 0) {
            EXPECT_EQ(st, mp4dec::kErrLostReference) << "B-VOP at " << c.time;
            EXPECT_EQ(pic, std::vector<uint8_t>(kW * kH * 3 / 2, 7)) << "B-VOP at " << c.time;
        }
    }
}

// The time base after a GOV is its time code. Here the P-VOP before it is
// shown at 0.96 s and the GOV's first VOP at 1.08 s, the B-VOPs between at
// 1.00 and 1.04 s: their modulo time base counts from the GOV's second,
// not from the P-VOP's (which would put them at 0.00 and 0.04 s, before
// both references, and refuse them).
TEST(Mp4InterTest, BVopsAfterAGovInANewSecond) {
    TestDecoder d(kW, kH);
    const auto skipped = [](StreamWriter& w) { w.Bits(0xFF, 8); };
    ASSERT_EQ(d.Decode(TexturedIVop()), 1u);
    ASSERT_EQ(d.Decode(Vop(1, skipped, 24)), 1u);
    StreamWriter w;
    VolOptions vol;
    vol.width = kW;
    vol.height = kH;
    w.Vol(vol);
    w.Gov(1);
    w.Vop({.coding_type = 1, .time_increment = 2});
    skipped(w);
    ASSERT_EQ(d.Decode(w.Finish()), 1u);
    const struct {
        uint32_t increment;
        bool decoded;
    } cases[] = {{0, true}, {1, true}, {2, false}, {24, false}};
    for (const auto& c : cases) {
        const std::vector<uint8_t> b = Vop(
            2, [](StreamWriter&) {}, c.increment);
        std::vector<uint8_t> pic(kW * kH * 3 / 2);
        const DEC_YUV_PICTURE yuv{pic.data(), pic.data() + kW * kH, pic.data() + kW * kH * 5 / 4};
        const mp4dec::Status st =
            mp4dec::MP4DEC_decode_frame(d.ctx(), b.data(), static_cast<uint32_t>(b.size()), yuv);
        EXPECT_EQ(st == mp4dec::kOk, c.decoded) << "B-VOP at 1 s and " << c.increment;
    }
}

TEST(Mp4InterTest, InvalidCodesEndTheVop) {
    TestDecoder d(kW, kH);
    ASSERT_EQ(d.Decode(TexturedIVop()), 1u);
    const mp4dec::Picture before = d.ctx()->ref_new;
    // P: not_coded 0 and the mcbpc stuffing code.
    const std::vector<uint8_t> p = Vop(
        1, [](StreamWriter& b) { b.Bits(0, 1), b.Bits(1, 9); }, 2);
    std::vector<uint8_t> pic(kW * kH * 3 / 2);
    const DEC_YUV_PICTURE yuv{pic.data(), pic.data() + kW * kH, pic.data() + kW * kH * 5 / 4};
    EXPECT_EQ(mp4dec::MP4DEC_decode_frame(d.ctx(), p.data(), static_cast<uint32_t>(p.size()), yuv),
              0x80000007u);
    // The failed P-VOP is still the newest reference.
    EXPECT_NE(d.ctx()->ref_new.y, before.y);
    // B: modb 01 and an mb_type of four zeros (the co-located
    // macroblock of the failed P-VOP is coded).
    d.ctx()->ref_mb_info[0].mode = 0;
    const std::vector<uint8_t> b = Vop(
        2, [](StreamWriter& w) { w.Bits(0b010000, 6); }, 1);
    EXPECT_EQ(mp4dec::MP4DEC_decode_frame(d.ctx(), b.data(), static_cast<uint32_t>(b.size()), yuv),
              0x80000007u);
}

}  // namespace
}  // namespace mp4test
