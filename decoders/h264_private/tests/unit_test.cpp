// The decoder's stages on hand-made input: bit reading, macroblock types,
// motion vector prediction, the slice header, dequantisation ranges,
// transforms, interpolation, boundary strengths and field synthesis.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bit_writer.h"
#include "console.h"
#include "kernels.h"
#include "stages.h"

namespace xz264test {
namespace {

using namespace xz264;

// Points the reader into the vector's own storage without copying, so the vector must outlive the
// reader. Value initialisation starts the bit position and the broken mark at zero. The end is
// taken from coded, not from the vector's size, so a test can place bytes behind the slice.
BitReader ReaderOver(const std::vector<uint8_t>& bytes, size_t coded) {
    BitReader bs{};
    bs.cur = bytes.data();
    bs.start = bytes.data();
    bs.length = static_cast<uint32_t>(coded);
    bs.end = bytes.data() + coded;
    return bs;
}

TEST(ExpGolomb, CodesReadAsUnsignedAndSigned) {
    struct Case {
        const char* bits;
        uint32_t ue;
        int32_t se;
    };
    // An unsigned code k reads as signed (k + 1) / 2 when odd and -k / 2 when even. For 00100, two
    // zeros announce two bits behind the one: 100 is 4, less 1 gives 3, and signed 2.
    const Case cases[] = {{"1", 0, 0}, {"010", 1, 1}, {"011", 2, -1}, {"00100", 3, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        // At every bit offset 0 to 7 behind some leading bits.
        for (int lead = 0; lead < 8; ++lead) {
            BitWriter w;
            w.U(lead, 0x55);
            // The code is written twice because the first copy is read as unsigned and the second
            // as signed. The second read also fails if the first one consumed the wrong number of
            // bits.
            w.Bits(c.bits);
            w.Bits(c.bits);
            const std::vector<uint8_t> bytes = w.Bytes();
            BitReader bs = ReaderOver(bytes, bytes.size());
            skip_n_bits(&bs, lead);
            EXPECT_EQ(H264_read_linfo(&bs), c.ue);
            EXPECT_EQ(H264_read_linfo_signed(&bs), c.se);
            EXPECT_EQ(bs.broken, 0);
        }
    }
}

TEST(ExpGolomb, LongCodeAndWindowWithoutOneBit) {
    BitWriter w;
    // Eleven zeros, the one bit and eleven information bits of zero give 2^11 - 1 + 0 = 2047. The
    // code takes 12 + 11 = 23 bits, so the reader must stand two bytes and seven bits on, just
    // before the last one bit.
    w.Bits("000000000001");
    w.Bits("00000000000");
    w.Bits("1");
    std::vector<uint8_t> bytes = w.Bytes();
    BitReader bs = ReaderOver(bytes, bytes.size());
    EXPECT_EQ(H264_read_linfo(&bs), 2047u);
    EXPECT_EQ(bs.cur - bs.start, 2);
    EXPECT_EQ(bs.bit, 7);
    EXPECT_EQ(bs.broken, 0);
    // 32 zero bits: no code fits the window; the reader marks the macroblock failed.
    const std::vector<uint8_t> zeros(12, 0);
    // A new reader also clears the broken mark, so the 1 expected below can only come from this
    // read.
    bs = ReaderOver(zeros, zeros.size());
    (void)H264_read_linfo(&bs);
    EXPECT_EQ(bs.broken, 1);
}

TEST(ExpGolomb, ReadsBeyondTheSliceSeeZeros) {
    // The reader stops at the slice's end even when more bytes follow.
    const std::vector<uint8_t> bytes = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Only two of the six bytes belong to the slice: the 32-bit window holds 16 one bits and is
    // filled with zeros, although the bytes behind it are 0xFF.
    BitReader bs = ReaderOver(bytes, 2);
    EXPECT_EQ(show_bits32(&bs), 0xFFFF0000u);
}

TEST(CodedBlockPattern, MapsCodeNumbers) {
    struct Case {
        const char* bits;
        int inter;
        int32_t cbp;
    };
    // Code numbers 0 (intra 47, inter 0) and 48 (out of the table).
    const Case cases[] = {{"1", 0, 47}, {"1", 1, 0}, {"00000110001", 0, -1}};
    // The long code has five zeros, then 110001 = 49, less 1 gives 48. The table covers 0 to 47,
    // so the first number beyond it must come back as -1 and not as a pattern.
    for (const Case& c : cases) {
        BitWriter w;
        w.Bits(c.bits);
        const std::vector<uint8_t> bytes = w.Bytes();
        BitReader bs = ReaderOver(bytes, bytes.size());
        EXPECT_EQ(H264_read_linfo_cbp(&bs, c.inter), c.cbp) << c.bits;
    }
}

TEST(MacroblockType, InterpretationByPictureType) {
    struct Case {
        int picture;
        uint16_t coded;
        int result;
        uint16_t type;
        int pred_dir;
    };
    const Case cases[] = {
        {kPictureB, 4, 0, 0, 0},   {kPictureB, 22, 0, 0, 0},   {kPictureB, 0, 1, 0, 2},
        {kPictureB, 1, 1, 1, 0},   {kPictureB, 2, 1, 1, 1},    {kPictureB, 3, 1, 1, 2},
        {kPictureB, 23, 1, 9, -1}, {kPictureP, 31, 0, 0, 0},   {kPictureP, 5, 1, 5, 0},
        {kPictureP, 6, 1, 9, -1},  {kPictureI, 24, 1, 10, -1}, {kPictureI, 25, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "picture " << c.picture << " coded " << c.coded);
        Context ctx{};
        H264_MB_INFO mb{c.coded, 0};
        ctx.mb_cur = &mb;
        ctx.picture_type = c.picture;
        int r = -1;
        const std::string text = Printed([&] { r = H264_interpret_mb_mode(&ctx).code(); });
        EXPECT_EQ(r, c.result);
        // A refused type must name the coded value in its message. The type and direction columns
        // of such rows are fillers and are not compared.
        if (c.result == 0) {
            EXPECT_EQ(text, "macroblock type " + std::to_string(c.coded) + " is error\n");
            continue;
        }
        EXPECT_EQ(mb.type, c.type);
        EXPECT_EQ(ctx.pred_dir, c.pred_dir);
    }
    // I type 24: intra 16x16 plane with the coded block pattern 47.
    Context ctx{};
    H264_MB_INFO mb{24, 0};
    ctx.mb_cur = &mb;
    ctx.picture_type = kPictureI;
    ASSERT_EQ(H264_interpret_mb_mode(&ctx), 1);
    // Type 24 less 1 is 23: 23 % 4 = 3 is the prediction mode, 23 / 4 % 3 = 2 the chroma part, and
    // 12 or more means all luma blocks are coded, so the pattern is 2 x 16 + 15 = 47.
    EXPECT_EQ(ctx.i16_mode, 3);
    EXPECT_EQ(ctx.cbp, 47);
}

TEST(MotionVectorPredictor, NeighbourRules) {
    // A 3x2 macroblock grid; the current macroblock's cell is written.
    struct Case {
        const char* what;
        int x, y;
        int8_t refs[6];
        Mv mvs[6];
        Mv expected;
    };
    const Mv z{0, 0};
    // Cells are numbered y * 3 + x, and a reference of -1 marks a cell whose vector must not be
    // used. In the last column there is no top-right cell, so top-left stands in: the median of
    // (0,0), (8,1) and (2,9) is (2,1). If just one neighbour is inter, its vector is taken
    // unchanged instead of a median with zeros.
    const Case cases[] = {
        {"first macroblock", 0, 0, {-1, -1, -1, -1, -1, -1}, {}, {0, 0}},
        {"first row, left inter", 1, 0, {0, -1, -1, -1, -1, -1}, {{5, 6}}, {5, 6}},
        {"first row, left intra", 1, 0, {-1, -1, -1, -1, -1, -1}, {{5, 6}}, {0, 0}},
        {"last column: top and top-left inter, left intra",
         2,
         1,
         {-1, 0, 0, -1, -1, -1},
         {z, {2, 9}, {8, 1}},
         {2, 1}},
        {"only top-right inter",
         1,
         1,
         {-1, -1, 0, -1, -1, -1},
         {{1, 1}, {2, 2}, {30, -40}},
         {30, -40}},
        {"median of three", 1, 1, {0, 0, 0, 0, -1, -1}, {{1, 7}, {4, 2}, {9, 5}, {3, -1}}, {4, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int8_t refs[6];
        Mv mvs[6];
        // The predictor writes its result into the current cell, so it works on copies of the
        // constant table.
        std::memcpy(refs, c.refs, sizeof refs);
        std::memcpy(mvs, c.mvs, sizeof mvs);
        const int idx = c.y * 3 + c.x;
        // The pointers address the current cell, and the neighbours are reached backwards from it
        // with the row length 3. The arrays must therefore hold the whole grid, not just the one
        // cell.
        H264_SetMotionVectorPredictor(refs + idx, mvs + idx, c.x, c.y, 3);
        EXPECT_EQ(mvs[idx].x, c.expected.x);
        EXPECT_EQ(mvs[idx].y, c.expected.y);
    }
}

// Slice header fields behind the NAL header byte.
struct SliceHeader {
    // Types 5 to 9 mean the same as 0 to 4. The order count is given as coded, which is twice the
    // picture's poc.
    uint32_t slice_type;
    uint32_t frame_num;
    uint32_t poc_lsb;
    int32_t qp_delta;
};

// Writes the fields in the order the parser reads them. The header has no length fields, so one
// bit too many or too few shifts everything behind it, and the quantiser at the end comes out
// wrong. The widths 11 and 14 must match those the parser assumes.
std::vector<uint8_t> HeaderBits(const SliceHeader& h) {
    BitWriter w;
    w.Bits("1");
    w.Ue(h.slice_type);
    w.Bits("1");
    w.U(11, h.frame_num);
    const uint32_t kind = h.slice_type % 5;
    // An intra slice with frame number 0 is written as an IDR picture, which carries an additional
    // identifier here and two marking bits further down instead of one.
    if (kind == 2 && h.frame_num == 0) {
        w.Ue(0);
    }
    w.U(14, h.poc_lsb);
    if (kind == 1) {
        w.Bits("0");
    }
    // P slices have a reference count flag and one reordering flag. B slices have a second
    // reordering flag for their other list, hence three bits.
    if (kind != 2) {
        w.U(kind == 1 ? 3 : 2, 0);
    }
    // B pictures are written as non-reference pictures and so have no marking bits.
    if (kind != 1) {
        w.U(kind == 2 && h.frame_num == 0 ? 2 : 1, 0);
    }
    w.Se(h.qp_delta);
    return w.Bytes();
}

TEST(SliceHeader, IntraFrame) {
    const std::vector<uint8_t> bytes = HeaderBits({2, 0, 2 * 7, 0});
    Context ctx{};
    ctx.bs = ReaderOver(bytes, bytes.size());
    ctx.flags = 0x10;
    ctx.lf_mode = 0;
    ASSERT_EQ(H264_JM90_SliceHeader(&ctx), 1);
    EXPECT_EQ(ctx.picture_type, kPictureI);
    EXPECT_EQ(ctx.qp, 26);
    EXPECT_EQ(ctx.poc, 7);
    EXPECT_EQ(ctx.last_ref_poc, 7);
    EXPECT_EQ(ctx.lf_mode, 2);
    // The bit 0x10 set beforehand survives, and the header adds 0x01 and 0x04.
    EXPECT_EQ(ctx.flags, 0x15u);
}

TEST(SliceHeader, SliceTypes) {
    struct Case {
        uint32_t slice_type;
        int result;
        int picture;
    };
    const Case cases[] = {{7, 1, kPictureI}, {5, 1, kPictureP}, {6, 1, kPictureB}, {3, 0, 0}};
    for (const Case& c : cases) {
        const std::vector<uint8_t> bytes = HeaderBits({c.slice_type, 3, 8, -2});
        Context ctx{};
        ctx.bs = ReaderOver(bytes, bytes.size());
        ctx.ref_distance = 2;
        ctx.last_ref_poc = 2;
        int r = -1;
        const std::string text = Printed([&] { r = H264_JM90_SliceHeader(&ctx).code(); });
        EXPECT_EQ(r, c.result) << c.slice_type;
        if (r == 1) {
            EXPECT_EQ(ctx.picture_type, c.picture);
            EXPECT_EQ(ctx.qp, 24);
        } else {
            EXPECT_EQ(text, "Unsupported value 3 in Picture Type");
        }
    }
}

TEST(SliceHeader, PictureOrderAndDirectScale) {
    struct Case {
        const char* what;
        uint32_t slice_type;
        uint32_t poc;
        int ref_distance;
        int last_ref;
        int result;
        int scale;
    };
    // The past reference lies ref_distance before the last one. With 6 and 2 it is 4, so a B
    // picture at 5 is halfway: 256 x 1 / 2 = 128. With 6 and 3 it is 3, and 23 gives 256 x 20 / 3,
    // about 1707, which is limited to 1023. A P picture may repeat the last reference's order but
    // not fall below it.
    const Case cases[] = {
        {"one B picture", 1, 5, 2, 6, 1, 128},
        {"two B pictures, order 20 above the past reference", 1, 23, 3, 6, 1, 1023},
        {"P below the last reference", 0, 5, 1, 6, 0, 0},
        {"P at the last reference", 0, 6, 1, 6, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> bytes = HeaderBits({c.slice_type, 1, 2 * c.poc, 0});
        Context ctx{};
        ctx.bs = ReaderOver(bytes, bytes.size());
        ctx.ref_distance = c.ref_distance;
        ctx.last_ref_poc = c.last_ref;
        EXPECT_EQ(H264_JM90_SliceHeader(&ctx), c.result);
        if (c.slice_type == 1) {
            EXPECT_EQ(ctx.direct_scale, c.scale);
        }
    }
}

TEST(Dequantisation, QuantiserRanges) {
    struct Case {
        uint32_t flags;
        int generation;
        int qp;
        int result;
    };
    // Each limit is tested with the value just inside and just outside. With 0x04 set,
    // kGeneration90 accepts 6 to 51, while the 0x0C rows of kGeneration20 start at 0. Without 0x04
    // the range is -8 to 39, and 0x08 alone leaves the lower limit at -8.
    const Case cases[] = {
        {0x04, kGeneration90, 5, 0},  {0x04, kGeneration90, 6, 1},  {0x04, kGeneration90, 51, 1},
        {0x04, kGeneration90, 52, 0}, {0x04, kGeneration90, -1, 0}, {0x0C, kGeneration20, -1, 0},
        {0x0C, kGeneration20, 0, 1},  {0x00, kGeneration20, -8, 1}, {0x00, kGeneration20, 39, 1},
        {0x00, kGeneration20, -9, 0}, {0x00, kGeneration20, 40, 0}, {0x08, kGeneration20, -8, 1},
    };
    for (const Case& c : cases) {
        Context ctx{};
        ctx.flags = c.flags;
        ctx.generation = static_cast<int16_t>(c.generation);
        ctx.qp = c.qp;
        EXPECT_EQ(init_dequant_coeff(&ctx), c.result)
            << "flags " << c.flags << " generation " << c.generation << " QP " << c.qp;
    }
    // Rows of the standard's factors: QP 28 is row 4 (16, 25, 20) times 2^4.
    Context ctx{};
    ctx.flags = 0x04;
    ctx.generation = kGeneration90;
    ctx.qp = 28;
    ASSERT_EQ(init_dequant_coeff(&ctx), 1);
    // Index 0 is an even row and column, index 5 an odd row and column, index 1 a mixed position,
    // so the three factors appear as 16, 20 and 25. Chroma has the same factor because luma and
    // chroma quantisers are equal below 30.
    EXPECT_EQ(ctx.luma_dequant[0], 16 * 16);
    EXPECT_EQ(ctx.luma_dequant[1], 20 * 16);
    EXPECT_EQ(ctx.luma_dequant[5], 25 * 16);
    EXPECT_EQ(ctx.chroma_dequant[0], 16 * 16);
    // The older table: QP 0 is row 8, k = 8: a = 20 x 2.
    ctx.flags = 0;
    // The context is used again, so this call must replace the tables of the previous one. The
    // factors 20, 25 and 32 are doubled.
    ctx.generation = kGeneration20;
    ctx.qp = 0;
    ASSERT_EQ(init_dequant_coeff(&ctx), 1);
    EXPECT_EQ(ctx.luma_dequant[0], 40);
    EXPECT_EQ(ctx.luma_dequant[1], 50);
    EXPECT_EQ(ctx.luma_dequant[5], 64);
}

TEST(Transforms, ChromaDcHalvedTowardsZero) {
    static const int16_t kOnes[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    struct Case {
        int16_t dc;
        int sample;
    };
    // DC 65 on block 0: every block's DC becomes 65 / 2 = 32 -> +1; -65
    // gives -32 (not -33) -> unchanged.
    const Case cases[] = {{65, 101}, {-65, 100}, {3, 100}};
    // With factors of one the DC reaches the transform unscaled, and a sample changes by (DC + 32)
    // >> 6. Halved to -32 that is 0, but -33 would give -1 and the sample 99, so -65 tells
    // rounding towards zero from a plain shift. DC 3 becomes 1 and vanishes.
    for (const Case& c : cases) {
        uint8_t pic[8 * 8];
        std::memset(pic, 100, sizeof pic);
        int16_t coeffs[64] = {};
        coeffs[0] = c.dc;
        H264_chroma_idct_C(pic, nullptr, coeffs, kOnes, 8);
        for (int i = 0; i < 64; ++i) {
            ASSERT_EQ(pic[i], c.sample) << "DC " << c.dc << " sample " << i;
        }
        // The transform must leave the coefficients at zero, so that the buffer can take the next
        // block without being cleared.
        for (int16_t v : coeffs) {
            ASSERT_EQ(v, 0);
        }
    }
}

TEST(Transforms, ResidualClipsToSampleRange) {
    static const int16_t kRow[8] = {16, 16, 16, 16, 16, 16, 16, 16};
    uint8_t pic[4 * 4];
    std::memset(pic, 250, sizeof pic);
    int16_t coeffs[16] = {};
    // The product no longer fits 16 bits. Wrapped to -1536 it would lower the samples to 226
    // instead of clipping them at 255.
    coeffs[0] = 4000;  // x 16 = 64000: +1000 on every sample
    H264_luma_idct_C(pic, nullptr, coeffs, kRow, 4);
    for (uint8_t v : pic) {
        EXPECT_EQ(v, 255);
    }
}

TEST(Interpolation, LumaKernelsOnSimplePictures) {
    // A bordered plane of 48 columns and rows; the block at (16, 16).
    constexpr int kStride = 48;
    std::vector<uint8_t> plane(kStride * kStride);
    for (size_t i = 0; i < plane.size(); ++i) {
        // Neighbouring columns differ by 7 and neighbouring rows by 83 modulo 256, so a block
        // fetched one sample off does not compare equal.
        plane[i] = static_cast<uint8_t>(i * 7 + (i / kStride) * 3);
    }
    const uint8_t* block = plane.data() + 16 * kStride + 16;
    uint8_t out[256];
    const Mv zero{0, 0};
    for (LumaPredFn k : {H264_luma_prediction_6tap_C, H264_luma_prediction_2tap_C,
                         H264_luma_prediction_bicubic_C}) {
        std::memset(out, 0, sizeof out);
        k(out, block, &zero, kStride, 16);
        // With a zero vector each kernel must copy the block. The output is packed at 16 bytes a
        // row, while the source keeps the plane's stride.
        for (int y = 0; y < 16; ++y) {
            ASSERT_EQ(std::memcmp(out + 16 * y, block + y * kStride, 16), 0);
        }
    }
    // The 2-tap kernel serves no quarter position: the destination stays.
    std::memset(out, 77, sizeof out);
    const Mv quarter{1, 0};
    H264_luma_prediction_2tap_C(out, block, &quarter, kStride, 16);
    for (uint8_t v : out) {
        ASSERT_EQ(v, 77);
    }
    // Flat areas stay flat under the bicubic filter at (2, 0) and (1, 1).
    std::fill(plane.begin(), plane.end(), 90);
    // A flat result of exactly 90 shows that the filter weights add up to one after rounding, at
    // half, diagonal and mixed positions.
    for (const Mv mv : {Mv{2, 0}, Mv{1, 1}, Mv{3, 2}}) {
        H264_luma_prediction_bicubic_C(out, block, &mv, kStride, 16);
        for (uint8_t v : out) {
            ASSERT_EQ(v, 90) << mv.x << "," << mv.y;
        }
    }
}

TEST(Interpolation, ChromaWeightsOfMinusOneEighth) {
    // Chroma width 8 gives a stride of 40; the block at chroma (0, 0).
    constexpr int kWidth = 8;
    constexpr int kStride = kWidth + 32;
    std::vector<uint8_t> plane(kStride * kStride, 0);
    uint8_t out[64];
    const Mv mv{-1, -1};
    struct Case {
        int x, y;  // the one sample of 64, relative to the block
        int expected;
    };
    // A vector of -1 eighth is one whole sample back plus 7 eighths forward. The weights are 1 x
    // 1, 7 x 1, 1 x 7 and 7 x 7 out of 64, so a lone sample of 64 yields its own weight.
    const Case cases[] = {{-1, -1, 1}, {0, -1, 7}, {-1, 0, 7}, {0, 0, 49}};
    for (const Case& c : cases) {
        std::fill(plane.begin(), plane.end(), 0);
        plane[static_cast<size_t>((16 + c.y) * kStride + 16 + c.x)] = 64;
        // The kernel takes the start of the bordered plane, not of the block, and steps over the
        // 16 border samples itself.
        H264_chroma_prediction_C(0, 0, kWidth, 8, out, &mv, plane.data());
        EXPECT_EQ(out[0], c.expected) << c.x << "," << c.y;
    }
}

TEST(BoundaryStrength, IntraAndCodedBlocks) {
    // The grid is 3 by 3 macroblocks with number 4 in the middle, so that it has neighbours on all
    // sides. The result holds 16 strengths for vertical edges, then 16 for horizontal ones,
    // indexed by edge * 4 + position along the edge.
    Context ctx{};
    ctx.width = 48;
    ctx.height = 48;
    ctx.generation = kGeneration90;
    ctx.picture_type = kPictureP;
    Mv motion[9] = {};
    int8_t refs[9] = {};
    H264_REF_SET set{};
    set.motion = motion;
    set.ref = refs;
    ctx.ref = &set;
    H264_MB_INFO mbs[9] = {};
    uint8_t bs[32];
    // Intra in the middle: macroblock edges 4, inner edges 3.
    mbs[4].type = 9;
    H264_GetBs(&ctx, bs, &mbs[4], 1, 1, 48);
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(bs[i], (i % 16) < 4 ? 4 : 3) << i;
    }
    // The same on an interlaced decoder: the top macroblock edge is 3.
    ctx.interlaced = 1;
    H264_GetBs(&ctx, bs, &mbs[4], 1, 1, 48);
    EXPECT_EQ(bs[16], 3);
    EXPECT_EQ(bs[0], 4);
    ctx.interlaced = 0;
    // At the picture's first column and row the macroblock edges go.
    mbs[0].type = 10;
    H264_GetBs(&ctx, bs, &mbs[0], 0, 0, 48);
    EXPECT_EQ(bs[0], 0);
    EXPECT_EQ(bs[16], 0);
    EXPECT_EQ(bs[4], 3);
    // Inter: coded blocks give 2, a vector 4 apart gives 1, otherwise 0.
    mbs[4].type = 1;
    mbs[4].cbp_blk = 1u << 5;  // block at row 1, column 1
    motion[3] = Mv{4, 0};      // the left neighbour
    H264_GetBs(&ctx, bs, &mbs[4], 1, 1, 48);
    // The left neighbour's vector is 4 quarter samples away, which gives 1 along the whole left
    // edge. The coded block at row 1, column 1 touches inner edges 1 and 2 at position 1, so
    // entries 1 * 4 + 1 = 5 and 2 * 4 + 1 = 9 are 2 in both directions.
    const uint8_t vertical[16] = {1, 1, 1, 1, 0, 2, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0};
    const uint8_t horizontal[16] = {0, 0, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(bs, vertical, 16), 0);
    EXPECT_EQ(std::memcmp(bs + 16, horizontal, 16), 0);
    // The 8x8 transform drops the inner edges 1 and 3.
    ctx.flags = kFlag8x8;
    H264_GetBs(&ctx, bs, &mbs[4], 1, 1, 48);
    // Entry 5 lies on inner edge 1 and goes, although its block is coded. Entry 9 lies on edge 2,
    // the border between the 8x8 blocks, and stays.
    EXPECT_EQ(bs[5], 0);
    EXPECT_EQ(bs[9], 2);
}

TEST(FieldSynthesis, LineAverageOfTheTopField) {
    const uint8_t top[4] = {10, 20, 30, 40};
    uint8_t bottom[4] = {};
    H264_LinearField_C(top, bottom, 1, 4);
    // Each row is the mean of the top field's row and the one below, (10 + 20) / 2 = 15. The last
    // row has none below and is copied.
    const uint8_t expected[4] = {15, 25, 35, 40};
    EXPECT_EQ(std::memcmp(bottom, expected, 4), 0);
}

TEST(IntraModes, StaleNeighbourModesReadAsZero) {
    // Macroblock (1, 1) of a 32 x 32 I picture: the left neighbour's modes are
    // 2, the top neighbour's 9 (no 4x4 mode): predicted min(2, 0) = 0.
    Context ctx{};
    ctx.width = 32;
    ctx.height = 32;
    ctx.picture_type = kPictureI;
    ctx.mb_col = 1;
    ctx.mb_row = 1;
    ctx.pix_col = 16;
    ctx.pix_row = 16;
    ctx.skip_run = -1;
    // The grid has one cell per 4x4 block, 8 in a row. Macroblock (1, 1) owns rows and columns 4
    // to 7, so its top neighbours lie in row 3 and its left ones in column 3.
    int8_t grid[8 * 8] = {};
    for (int i = 0; i < 4; ++i) {
        grid[3 * 8 + 4 + i] = 9;
        grid[(4 + i) * 8 + 3] = 2;
    }
    ctx.intra_modes = grid;
    H264_MB_INFO mb{};
    ctx.mb_cur = &mb;
    BitWriter w;
    w.Ue(0);  // intra 4x4
    for (int n = 0; n < 16; ++n) {
        w.Bits("1");  // the predicted mode
    }
    w.Ue(0);  // chroma DC
    // Code number 3 stands for the intra pattern 0, so no coefficients follow and the stream may
    // end here.
    w.Ue(3);  // coded block pattern 0
    const std::vector<uint8_t> bytes = w.Bytes();
    ctx.bs = ReaderOver(bytes, bytes.size());
    int16_t coeffs[384] = {};
    ASSERT_EQ(H264_JM90_read_one_macroblock(&ctx, coeffs), MbRead::kCoded);
    // Taken as it stands, the 9 would give min(2, 9) = 2 in the first block. Read as 0 it gives 0,
    // which then spreads through the later predictions to the last block.
    EXPECT_EQ(grid[4 * 8 + 4], 0);
    EXPECT_EQ(grid[7 * 8 + 7], 0);
}

TEST(SliceSearch, SkipsOtherUnitsAndRemovesEmulationPrevention) {
    std::vector<uint8_t> data = {0,    0,    0, 1, 0x06, 5, 5,    0, 0, 0, 1,
                                 0x65, 0xAA, 0, 0, 3,    1, 0xBB, 0, 0, 0, 0};
    const int32_t at = H264DEC_find_slice(data.data(), static_cast<int32_t>(data.size()));
    // The unit 0x06 is passed over. The slice's header byte 0x65 is at index 11, and the returned
    // position is the byte behind it. The 03 is removed in place, so the caller's buffer changes.
    ASSERT_EQ(at, 12);
    const uint8_t expected[5] = {0xAA, 0, 0, 1, 0xBB};
    EXPECT_EQ(std::memcmp(data.data() + at, expected, 5), 0);
    // A slice behind the three-byte start code 00 00 01 is not found; the search wants 00 00 00
    // 01.
    std::vector<uint8_t> none = {0, 0, 1, 0x65, 1, 2, 3, 4};
    EXPECT_EQ(H264DEC_find_slice(none.data(), static_cast<int32_t>(none.size())), -1);
}

// The removal as the byte moves describe it: each 03 behind two zeros takes
// the rest of the payload one byte down, the count restarting with the byte
// that moves into its place. The whole payload, its stale end included (a
// damaged slice's reader may get there), comes out as those moves leave it.
TEST(SliceSearch, EmulationPreventionLeavesThePayloadAsByteMovesDo) {
    // Only the count n shrinks, never the vector, so the tail keeps old bytes: AA 00 00 03 01 BB
    // becomes AA 00 00 01 BB BB.
    const auto moves = [](std::vector<uint8_t> d, size_t body) {
        int zeros = 0;
        size_t n = d.size();
        for (size_t i = body; i < n; ++i) {
            if (zeros == 2 && d[i] == 3) {
                std::copy(d.begin() + static_cast<long>(i) + 1, d.begin() + static_cast<long>(n),
                          d.begin() + static_cast<long>(i));
                --n;
                zeros = 0;
                // The removed 03 was the last byte, so nothing moved into its place and there is
                // no byte left to count.
                if (i >= n) {
                    break;
                }
            }
            zeros = d[i] == 0 ? zeros + 1 : 0;
        }
        return d;
    };
    // A fixed seed makes each run use the same data, so a failing round number can be repeated.
    // The upper 16 bits are used because the low bits of such a generator repeat after short
    // periods.
    uint32_t state = 12345;
    const auto next = [&] {
        state = state * 1103515245u + 12345u;
        return state >> 16;
    };
    for (int round = 0; round < 2000; ++round) {
        // Zeros and threes among other bytes, dense or with long runs of
        // neither; the slice behind 00 00 00 01 65.
        std::vector<uint8_t> data = {0, 0, 0, 1, 0x65};
        const bool sparse = round % 2 == 1;
        const size_t n = 1 + next() % (sparse ? 200 : 40);
        for (size_t i = 0; i < n; ++i) {
            const uint32_t k = next() % (sparse ? 48 : 8);
            // In dense rounds half the bytes are drawn as 0 and a quarter as 3, in sparse ones 4
            // and 2 of 48. The remaining bytes are 1 to 255, so they never add a zero.
            data.push_back(static_cast<uint8_t>(k < 4 ? 0 : k < 6 ? 3 : 1 + next() % 255));
        }
        const std::vector<uint8_t> expected = moves(data, 5);
        ASSERT_EQ(H264DEC_find_slice(data.data(), static_cast<int32_t>(data.size())), 5);
        // The comparison covers the whole buffer, including the start code, which must stay
        // untouched, and the old bytes at the end.
        ASSERT_EQ(data, expected) << "round " << round;
    }
}

TEST(IntraPrediction, SixteenBySixteenDcWithoutNeighbours) {
    uint8_t pic[16 * 16];
    // The block is filled with 3 first, so a sample the prediction fails to write shows up.
    // Without neighbours the DC is the middle level 128.
    std::memset(pic, 3, sizeof pic);
    H264_intra16x16_prediction(pic, 0, 16, 0);
    for (uint8_t v : pic) {
        EXPECT_EQ(v, 128);
    }
}

}  // namespace
}  // namespace xz264test
