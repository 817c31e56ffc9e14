// The older syntax generation's macroblock layer on hand-made bits: run-level
// codes and their escapes, the scans, intra modes as rank pairs, temporal
// direct, the macroblock reader's paths and the watermark bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bit_writer.h"
#include "console.h"
#include "kernels.h"
#include "older_units.h"
#include "stages.h"

namespace xz264test {
namespace {

using namespace xz264;

// A decoder made through the interface, its context opened for the layer.
class Layer {
public:
    Layer(int width, int height, int watermark = 0) {
        H264_DEC_PARAM p{};
        p.nWidth = width;
        p.nHeight = height;
        p.nWatermark = watermark;
        (void)Printed([&] { (void)H264_GetDecoderMemSize(&p); });
        void* block = nullptr;
        if (posix_memalign(&block, 64, p.nMemLen) != 0) {
            return;
        }
        block_ = static_cast<uint8_t*>(block);
        p.pMemBlock = block_;
        (void)Printed([&] { ctx_ = static_cast<Context*>(H264_CreateDecoder(&p)); });
    }
    ~Layer() { std::free(block_); }
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    // Prepares macroblock (col, row) of a picture of `type` as the picture
    // loop does, with the reader over `bits`.
    Context* At(int type, int col, int row, const BitWriter& bits, uint32_t flags = 0,
                int qp = 16) {
        Context* c = ctx_;
        bytes_ = bits.Bytes(8);
        c->picture_type = type;
        c->flags = flags;
        c->qp = qp;
        c->generation = kGeneration20;
        c->ref = &c->refs[0];
        const size_t mbs = static_cast<size_t>(MbCount(c));
        if (col == 0 && row == 0) {
            std::memset(c->ref->motion, 0, mbs * sizeof(Mv));
            std::memset(c->ref->ref, 0xFF, mbs);
            std::memset(c->ref_fwd, 0xFF, mbs);
            std::memset(c->ref_bwd, 0xFF, mbs);
            c->skip_run = -1;
        }
        c->mb_col = col;
        c->mb_row = row;
        c->pix_col = 16 * col;
        c->pix_row = 16 * row;
        c->mb_cur = c->mb_info + row * MbCols(c) + col;
        c->bs = BitReader{};
        c->bs.cur = bytes_.data();
        c->bs.start = bytes_.data();
        c->bs.length = static_cast<uint32_t>(bytes_.size() - 8);
        c->bs.end = bytes_.data() + bytes_.size() - 8;
        return c;
    }
    // Bits consumed by the reader.
    size_t Consumed() const {
        return static_cast<size_t>(ctx_->bs.cur - ctx_->bs.start) * 8 +
               static_cast<size_t>(ctx_->bs.bit);
    }
    Context* ctx() const { return ctx_; }

private:
    uint8_t* block_ = nullptr;
    Context* ctx_ = nullptr;
    std::vector<uint8_t> bytes_;
};

// Scan positions to coefficient index (4 x column + row).
constexpr int kSingle[16] = {0, 4, 1, 2, 5, 8, 12, 9, 6, 3, 7, 10, 13, 14, 11, 15};
constexpr int kDouble[16] = {0, 4, 8, 9, 10, 12, 13, 14, 1, 2, 5, 6, 3, 7, 11, 15};

TEST(OlderCoefficients, RunLevelCodewordsAndEscapes) {
    enum Code { kInter, kIntra, kChromaDc };
    struct Case {
        const char* what;
        Code code;
        const char* bits;
        int run;
        int level;  // 0: end of block
    };
    const Case cases[] = {
        {"end of block", kInter, "1", 0, 0},
        {"inter 010", kInter, "010", 0, 1},
        {"inter 011", kInter, "011", 0, -1},
        {"intra 00100 (N 3)", kIntra, "00100", 1, 1},
        {"intra 00110 (N 5)", kIntra, "00110", 0, 2},
        {"inter escape z 5 info 1", kInter, "00000100001", 0, -5},
        {"inter escape z 5 info 2", kInter, "00000100010", 1, 3},
        {"inter escape z 6 info 32", kInter, "0000001100000", 0, 7},
        {"intra escape z 5 info 0", kIntra, "00000100000", 0, 10},
        {"chroma DC escape 0001000", kChromaDc, "0001000", 0, 3},
        {"chroma DC 00100 (N 3)", kChromaDc, "00100", 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Layer layer(16, 16);
        ASSERT_NE(layer.ctx(), nullptr);
        BitWriter w;
        w.Bits(c.bits);
        const bool ends = c.level == 0;
        std::string tail;
        int index = 0;
        switch (c.code) {
            case kInter:  // a single-scan block of an inter macroblock, then three empty blocks
                tail = ends ? "111" : "1111";
                index = kSingle[c.run];
                break;
            case kIntra:  // the first half of a double-scan block, then the second half empty
                tail = "11" + std::string("111111");
                index = kDouble[c.run];
                break;
            case kChromaDc:  // Cb's DC values, then Cr's empty
                tail = "11";
                index = 256 + 16 * c.run;
                break;
        }
        w.Bits(tail);
        int16_t coeffs[384] = {};
        Context* ctx = layer.At(c.code == kIntra ? kPictureI : kPictureP, 0, 0, w);
        ctx->mb_cur->type = c.code == kIntra ? 9 : 1;
        ctx->qp = 20;
        ctx->cbp = 1;
        if (c.code == kChromaDc) {
            H264_readChromaDCCoeffs(&ctx->bs, coeffs);
        } else {
            H264_readLumaCoeffs(ctx, coeffs);
        }
        EXPECT_EQ(layer.Consumed(), w.size());
        for (int i = 0; i < 384; ++i) {
            ASSERT_EQ(coeffs[i], i == index ? c.level : 0) << "coefficient " << i;
        }
        if (c.code != kChromaDc) {
            EXPECT_EQ(ctx->mb_cur->cbp_blk, ends ? 0 : 1);
        }
    }
}

// The luma residual of a macroblock of `type` at `qp` whose coded block
// pattern holds quadrant 0 only; checks that every bit was read.
struct Quadrant {
    std::vector<int16_t> coeffs = std::vector<int16_t>(384, 0);
    uint16_t mask = 0;
};
Quadrant ReadQuadrant0(int type, int qp, uint32_t flags, const std::string& bits) {
    Layer layer(16, 16);
    BitWriter w;
    w.Bits(bits);
    Context* ctx = layer.At(type == 9 ? kPictureI : kPictureP, 0, 0, w, flags, qp);
    ctx->mb_cur->type = static_cast<uint16_t>(type);
    ctx->cbp = 1;
    Quadrant q;
    if ((flags & kFlag8x8) != 0) {
        H264_readLumaCoeffs_8x8(ctx, q.coeffs.data());
    } else {
        H264_readLumaCoeffs(ctx, q.coeffs.data());
    }
    EXPECT_EQ(layer.Consumed(), w.size());
    q.mask = ctx->mb_cur->cbp_blk;
    return q;
}

TEST(OlderCoefficients, ScansAndSequenceEnds) {
    struct Case {
        const char* what;
        int type;
        int qp;
        std::string bits;
        std::vector<std::pair<int, int>> coefficients;  // (index, level) of block 0
    };
    std::string sixteen;
    std::vector<std::pair<int, int>> all16;
    for (int p = 0; p < 16; ++p) {
        sixteen += "010";
        all16.push_back({kSingle[p], 1});
    }
    std::string eight;
    std::vector<std::pair<int, int>> first_half;
    for (int p = 0; p < 8; ++p) {
        eight += "010";
        first_half.push_back({kDouble[p], 1});
    }
    // Inter escape of run 15, level +1: z 5, info 30.
    const std::string run15 = "00000111110";
    const Case cases[] = {
        {"sixteen coefficients: the next codeword is dropped though not an end", 1, 20,
         sixteen + "010" + "111", all16},
        {"a run past position 15 wraps to the start of the scan",
         1,
         20,
         "011" + run15 + "1111",
         {{0, 1}}},
        {"intra 4x4 at QP 23: double scan, intra code",
         9,
         23,
         "00110 1 1 111111",
         {{kDouble[0], 2}}},
        {"intra 4x4 at QP 24: single scan, inter code", 9, 24, "00110 1 111", {{kSingle[2], 1}}},
        {"a double-scan half ends after its eighth coefficient", 9, 20,
         eight + "010" + "1" + "111111", first_half},
        {"the second half starts at position 8", 9, 20, "1 010 1 111111", {{kDouble[8], 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<int16_t> coeffs = ReadQuadrant0(c.type, c.qp, 0, c.bits).coeffs;
        int16_t expected[16] = {};
        for (const auto& [index, level] : c.coefficients) {
            expected[index] = static_cast<int16_t>(level);
        }
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(coeffs[i], expected[i]) << "coefficient " << i;
        }
    }
}

TEST(OlderCoefficients, ChromaSequences) {
    // DC: four values, then one more pair read and dropped; positions modulo 4.
    {
        Layer layer(16, 16);
        BitWriter w;
        w.Bits("010 00100 011 010 010 1");  // Cb: +1, +2, -1, +1, then a dropped +1; Cr empty
        int16_t coeffs[384] = {};
        Context* ctx = layer.At(kPictureP, 0, 0, w);
        H264_readChromaDCCoeffs(&ctx->bs, coeffs);
        EXPECT_EQ(layer.Consumed(), w.size());
        EXPECT_EQ(coeffs[256], 1);
        EXPECT_EQ(coeffs[272], 2);
        EXPECT_EQ(coeffs[288], -1);
        EXPECT_EQ(coeffs[304], 1);
    }
    // AC: the first coefficient lands at position 1; fifteen, then one dropped.
    {
        Layer layer(16, 16);
        BitWriter w;
        for (int p = 0; p < 16; ++p) {
            w.Bits("010");
        }
        w.Bits("1111111");  // the other seven blocks empty
        int16_t coeffs[384] = {};
        Context* ctx = layer.At(kPictureP, 0, 0, w);
        H264_readChromaACCoeffs(&ctx->bs, coeffs);
        EXPECT_EQ(layer.Consumed(), w.size());
        EXPECT_EQ(coeffs[256], 0);
        for (int p = 1; p < 16; ++p) {
            EXPECT_EQ(coeffs[256 + kSingle[p]], 1) << "position " << p;
        }
    }
}

TEST(OlderCoefficients, EightByEightSequences) {
    struct Case {
        const char* what;
        int type;
        std::string bits;
        int index;  // of the one coefficient in quadrant 0
        uint16_t mask;
    };
    const Case cases[] = {
        // Sequence 1 holds the zigzag positions 1, 5, 9, ...: position 1 is
        // column 1, row 0.
        {"single scan, sequence 1", 1, "1 010 1 1 1", 8, 0x0033},
        // Sequence 0's second entry is zigzag position 4: column 1, row 1.
        {"single scan, sequence 0 second position", 1, "00100 1 111", 9, 0x0033},
        {"single scan with no coefficients marks the quadrant", 1, "1111", -1, 0x0033},
        {"double scan, sequence 2 first half", 9, "11 11 010 1 1 11", 16, 0x0033},
        {"double scan, sequence 2 second half", 9, "11 11 1 010 1 11", 9, 0x0033},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Quadrant q = ReadQuadrant0(c.type, 20, kFlag8x8, c.bits);
        for (int i = 0; i < 64; ++i) {
            EXPECT_EQ(q.coeffs[i], i == c.index ? 1 : 0) << "coefficient " << i;
        }
        EXPECT_EQ(q.mask, c.mask);
    }
}

TEST(OlderIntraModes, RankPairs) {
    struct Case {
        const char* what;
        int col;
        std::vector<uint32_t> codes;
        int left_mode;        // mode of block (3, 0) left of macroblock 1
        int8_t first_row[4];  // modes of the macroblock's first block row
    };
    const Case cases[] = {
        // Pair code 0 (ranks 0, 0): the first block's cell (up -1, left -1)
        // gives 0, the second block's [0][1][0] gives 0.
        {"first macroblock, pair code 0", 0, {0, 0, 0, 0, 0, 0, 0, 0}, 0, {0, 0, 0, 0}},
        // Pair code 1 (ranks 1, 0): every rank of the (-1, -1) cell is 0;
        // for pair 2 beside mode 0, [0][1][1] = 4, then [0][5][0] = 4.
        {"first macroblock, pair code 1", 0, {1, 0, 1, 0, 0, 0, 0, 0}, 0, {0, 0, 4, 4}},
        // Pair code 2 (ranks 0, 1) beside a left neighbour of mode 4:
        // [0][5][0] = 4, then [0][5][1] = 0; pair 2 (code 14, ranks 4, 0)
        // beside mode 0: [0][1][4] = 0, then [0][1][0] = 0.
        {"second macroblock beside a horizontal block",
         1,
         {2, 0, 14, 0, 0, 0, 0, 0},
         4,
         {4, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Layer layer(32, 16);
        BitWriter w;
        for (uint32_t n : c.codes) {
            w.Ue(n);
        }
        Context* ctx = layer.At(kPictureI, c.col, 0, w);
        std::memset(ctx->intra_modes, 0, 16 * 2);
        ctx->intra_modes[3] = static_cast<int8_t>(c.left_mode);
        ASSERT_EQ(H264_JM20_SetIntra4x4PredMode(ctx), 1);
        EXPECT_EQ(layer.Consumed(), w.size());
        EXPECT_EQ(std::memcmp(ctx->intra_modes + 4 * c.col, c.first_row, 4), 0);
    }
    // Refusals: a pair code above 35, an 8x8 code above 35.
    {
        Layer layer(16, 16);
        BitWriter w;
        w.Ue(0);
        w.Ue(36);
        Context* ctx = layer.At(kPictureI, 0, 0, w);
        Result r = 1;
        EXPECT_EQ(Printed([&] { r = H264_JM20_SetIntra4x4PredMode(ctx); }),
                  "ERROR!!! ipred[1] = 36\n");
        EXPECT_EQ(r, 0);
        ctx = layer.At(kPictureI, 0, 0, w, kFlag8x8);
        EXPECT_EQ(Printed([&] { r = H264_JM20_SetIntra8x8PredMode(ctx); }),
                  "ERROR!!! H264_JM20_SetIntra8x8PredMode (0 0)\n");
        EXPECT_EQ(r, 0);
    }
    // 8x8: codes 0 (0, 0) and 2 (0, 1) in the first macroblock: top-left,
    // top-right and bottom-left 0; bottom-right [0 + 1][0 + 1][1] = 4.
    {
        Layer layer(16, 16);
        BitWriter w;
        w.Ue(0);
        w.Ue(2);
        Context* ctx = layer.At(kPictureI, 0, 0, w, kFlag8x8);
        ASSERT_EQ(H264_JM20_SetIntra8x8PredMode(ctx), 1);
        const int8_t expected[4] = {0, 0, 0, 4};
        EXPECT_EQ(std::memcmp(ctx->intra_modes, expected, 4), 0);
    }
}

// The older generation's predictors: 0 DC, 2 vertical, 4 horizontal; 8x8
// blocks without filtering of the neighbours; other modes print the
// wrong-mode message and write nothing.
TEST(OlderIntraPrediction, ThreeModes) {
    struct Case {
        const char* what;
        int size;  // 4 or 8
        int mode;
        int avail;
        int sample00, sample33;  // predicted samples (0, 0) and (3, 3); -1: untouched
        const char* message;
    };
    // Above: 10, 20, 30, ... (column x: 10 (x + 1)); left: 5, 15, 25, ... (row y: 10 y + 5).
    const Case cases[] = {
        {"4x4 DC of both", 4, 0, kAvailTop | kAvailLeft, (100 + 80 + 4) >> 3, (100 + 80 + 4) >> 3,
         ""},
        {"4x4 DC of the top only", 4, 0, kAvailTop, (100 + 2) >> 2, (100 + 2) >> 2, ""},
        {"4x4 DC of neither", 4, 0, 0, 128, 128, ""},
        {"4x4 vertical", 4, 2, kAvailTop, 10, 40, ""},
        {"4x4 horizontal", 4, 4, kAvailLeft, 5, 35, ""},
        {"4x4 vertical without the top", 4, 2, kAvailLeft, -1, -1, ""},
        {"4x4 mode 1", 4, 1, kAvailTop | kAvailLeft, -1, -1,
         "\xB4\xED\xCE\xF3\xB5\xC4intra4x4\xD4\xA4\xB2\xE2\xC4\xA3\xCA\xBD\xA3\xBA"
         "1\n"},
        {"8x8 DC of both", 8, 0, kAvailTop | kAvailLeft, (360 + 320 + 8) >> 4, (360 + 320 + 8) >> 4,
         ""},
        {"8x8 DC of the left only", 8, 0, kAvailLeft, (320 + 4) >> 3, (320 + 4) >> 3, ""},
        {"8x8 vertical: the samples above, unfiltered", 8, 2, kAvailTop, 10, 40, ""},
        {"8x8 horizontal", 8, 4, kAvailLeft, 5, 35, ""},
        {"8x8 horizontal without the left", 8, 4, kAvailTop, -1, -1, ""},
        {"8x8 mode 5", 8, 5, kAvailTop | kAvailLeft, -1, -1,
         "\xB4\xED\xCE\xF3\xB5\xC4intra4x4\xD4\xA4\xB2\xE2\xC4\xA3\xCA\xBD\xA3\xBA"
         "5\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        constexpr int kStride = 16;
        uint8_t pic[kStride * 10];
        std::memset(pic, 99, sizeof pic);
        for (int x = 0; x < 8; ++x) {
            pic[1 + x] = static_cast<uint8_t>(10 * (x + 1));
        }
        for (int y = 0; y < 8; ++y) {
            pic[(1 + y) * kStride] = static_cast<uint8_t>(10 * y + 5);
        }
        uint8_t* dst = pic + kStride + 1;
        alignas(16) uint8_t scratch[8 * 16];
        std::memset(scratch, 99, sizeof scratch);
        int wrote = 1;
        const std::string text = Printed([&] {
            if (c.size == 4) {
                H264_JM20_Intra4x4Prediction(dst, nullptr, c.mode, kStride, c.avail);
            } else {
                wrote = H264_JM20_Intra8x8Prediction(dst, scratch, c.mode, kStride, c.avail);
            }
        });
        EXPECT_EQ(text, c.message);
        const uint8_t* out = c.size == 4 ? dst : scratch;
        const int out_stride = c.size == 4 ? kStride : 16;
        if (c.size == 8) {
            EXPECT_EQ(wrote, c.sample00 >= 0 ? 1 : 0);
        }
        EXPECT_EQ(out[0], c.sample00 >= 0 ? c.sample00 : 99);
        EXPECT_EQ(out[3 * out_stride + 3], c.sample33 >= 0 ? c.sample33 : 99);
    }
}

// Diagonal down-left 4x4 prediction (mode 3 of the newer generation) reads
// the four samples above-right of a block where they are available: block 3
// of a macroblock that is neither in the last column nor the first row reads
// the macroblock above-right; in the last column it repeats the last sample
// above; block 5 never reads block 2 (decoded, but later in the order).
TEST(IntraPrediction, TopRightSamplesOfFourByFourBlocks) {
    Layer layer(48, 48);
    std::vector<uint8_t> y(48 * 48, 0);
    std::vector<uint8_t> c(24 * 24, 128);
    // The row above macroblock row 1: columns 16-23 10, 24-27 200, 28-31 50,
    // 32-47 60; what lies behind column 47 in memory (the next row's start)
    // 250.
    for (int x = 0; x < 48; ++x) {
        y[15 * 48 + x] = x < 24 ? 10 : x < 28 ? 200 : x < 32 ? 50 : 60;
    }
    std::memset(y.data() + 16 * 48, 250, 4);
    for (const int col : {1, 2}) {
        SCOPED_TRACE(col);
        Context* ctx = layer.At(kPictureI, col, 1, BitWriter{});
        ctx->generation = kGeneration90;
        ctx->out_y = y.data();
        ctx->out_u = c.data();
        ctx->out_v = c.data();
        ctx->mb_cur->type = 9;
        ctx->mb_cur->cbp_blk = 0;
        ctx->cbp = 0;
        const int g = 48 / 4;
        for (int r = 0; r < 4; ++r) {
            std::memset(ctx->intra_modes + (4 + r) * g + 4 * col, 3, 4);
        }
        int16_t coeffs[384] = {};
        H264_recon_one_macroblock(ctx, coeffs);
    }
    // Block 3 of (1, 1): its top-right samples are columns 32-35 (60), not
    // column 31 (50) repeated.
    EXPECT_EQ(y[19 * 48 + 31], 60);
    // Block 3 of (2, 1), the last column: column 47 (60) repeated, not 250.
    EXPECT_EQ(y[19 * 48 + 47], 60);
    // Block 5 of (1, 1): block 1's last sample (200) repeated; block 2's
    // bottom row (88, 50, 50, 50) would give 50.
    EXPECT_EQ(y[23 * 48 + 23], 200);
}

TEST(OlderDirect, VectorsByPictureCounts) {
    struct Case {
        const char* what;
        int trb, trd;
        Mv col;
        uint32_t flags;
        Mv fwd, bwd;
    };
    const Case cases[] = {
        {"quarter samples", 1, 3, {5, -7}, kFlagSixTap, {1, -2}, {-3, 4}},
        {"bicubic: quarter samples", 1, 3, {5, -7}, kFlagBicubic, {1, -2}, {-3, 4}},
        {"2-tap: toward zero to even", 1, 3, {5, -7}, 0, {0, -2}, {-2, 4}},
        {"second B picture of three", 2, 3, {9, 6}, kFlagSixTap, {6, 4}, {-3, -2}},
        // In the first column the border limit (-120) bounds the fetch only;
        // the stored vectors stay as derived.
        {"first column, beyond the border limit",
         1,
         2,
         {-600, 0},
         kFlagSixTap,
         {-300, 0},
         {300, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Layer layer(32, 32);
        BitWriter w;
        w.Ue(4);  // a skip run
        Context* ctx = layer.At(kPictureB, 0, 0, w, c.flags);
        ctx->b_count = c.trb;
        ctx->ref_distance = c.trd;
        ctx->ref->motion[0] = c.col;
        int16_t coeffs[384] = {};
        ASSERT_EQ(H264_JM20_read_one_macroblock(ctx, coeffs), MbRead::kBSkip);
        EXPECT_EQ(ctx->mv_direct_fwd[0].x, c.fwd.x);
        EXPECT_EQ(ctx->mv_direct_fwd[0].y, c.fwd.y);
        EXPECT_EQ(ctx->mv_direct_bwd[0].x, c.bwd.x);
        EXPECT_EQ(ctx->mv_direct_bwd[0].y, c.bwd.y);
        // Neither list is marked for the neighbours' vector prediction.
        EXPECT_EQ(ctx->ref_fwd[0], -1);
        EXPECT_EQ(ctx->ref_bwd[0], -1);
    }
}

// The fetch of a direct vector beyond the border limit equals the fetch of
// the limited vector: both read only replicated edge samples.
TEST(OlderDirect, BorderLimitedFetchEqualsTheLimitedVector) {
    const auto predict = [](Mv fwd, Mv bwd) {
        Layer layer(32, 32);
        Context* ctx = layer.At(kPictureB, 0, 0, BitWriter{}, kFlagSixTap);
        const int stride = RefStride(ctx);
        for (int y = 0; y < ctx->height + 64; ++y) {
            for (int x = 0; x < stride; ++x) {
                const uint8_t v = static_cast<uint8_t>((x * 37 + y * 11) & 0xFF);
                ctx->ref->older_y[y * stride + x] = v;
                ctx->ref->newer_y[y * stride + x] = static_cast<uint8_t>(255 - v);
            }
        }
        // Border columns of the older picture copy its first column.
        for (int y = 0; y < ctx->height + 64; ++y) {
            std::memset(ctx->ref->older_y + y * stride, ctx->ref->older_y[y * stride + 32], 32);
        }
        std::vector<uint8_t> out(static_cast<size_t>(ctx->width * ctx->height), 0);
        std::vector<uint8_t> chroma(static_cast<size_t>(ctx->width * ctx->height / 4), 0);
        std::vector<uint8_t> chroma2(chroma.size(), 0);
        ctx->out_y = out.data();
        ctx->out_u = chroma.data();
        ctx->out_v = chroma2.data();
        ctx->luma_kernel = LumaKernel::kSixTap;
        ctx->mv_direct_fwd[0] = fwd;
        ctx->mv_direct_bwd[0] = bwd;
        H264_recon_one_BSkipMB(ctx);
        return out;
    };
    EXPECT_EQ(predict({-300, 0}, {300, 0}), predict({-120, 0}, {300, 0}));
    EXPECT_EQ(predict({-301, 5}, {300, 0}), predict({-120, 5}, {300, 0}));
}

TEST(OlderMacroblock, ReaderPaths) {
    struct Case {
        const char* what;
        int picture;
        std::function<void(BitWriter&)> bits;
        MbRead result;
        const char* message;
    };
    const Case cases[] = {
        {"P skip", kPictureP, [](BitWriter& w) { w.Ue(1); }, MbRead::kPSkip, ""},
        {"B skip from a skip run", kPictureB, [](BitWriter& w) { w.Ue(1); }, MbRead::kBSkip, ""},
        {"B direct coded with mb_type 0: its pattern follows", kPictureB,
         [](BitWriter& w) {
             w.Ue(0);
             w.Ue(0);
             w.Ue(0);  // pattern 0
         },
         MbRead::kCoded, ""},
        {"I intra 16x16 with pattern code 3 (0): nothing more is read", kPictureI,
         [](BitWriter& w) {
             w.Ue(1);
             w.Ue(3);
         },
         MbRead::kCoded, ""},
        {"pattern code 48", kPictureI,
         [](BitWriter& w) {
             w.Ue(1);
             w.Ue(48);
         },
         MbRead::kFailed, "ERROR!!! cbp error!"},
        {"B type 4", kPictureB,
         [](BitWriter& w) {
             w.Ue(0);
             w.Ue(4);
         },
         MbRead::kFailed, "macroblock type 4 is error\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Layer layer(32, 32);
        BitWriter w;
        c.bits(w);
        Context* ctx = layer.At(c.picture, 0, 0, w);
        ctx->b_count = 1;
        ctx->ref_distance = 2;
        int16_t coeffs[384] = {};
        MbRead r = MbRead::kFailed;
        EXPECT_EQ(Printed([&] { r = H264_JM20_read_one_macroblock(ctx, coeffs); }), c.message);
        EXPECT_EQ(r, c.result);
        if (r != MbRead::kFailed) {
            EXPECT_EQ(layer.Consumed(), w.size());
        }
        if (c.picture == kPictureP) {
            EXPECT_EQ(ctx->ref->ref[0], 0) << "a P skip marks its reference cell";
        }
    }
}

TEST(OlderMacroblock, IntraSixteenInPReadsAVectorDifference) {
    Layer layer(32, 32);
    BitWriter w;
    w.Ue(0);   // skip run
    w.Ue(6);   // coded type 7: intra 16x16, prediction code 2 (mode 1 of the intra types)
    w.Se(3);   // vector difference x
    w.Se(-2);  // vector difference y
    w.Ue(3);   // pattern 0 (intra column)
    Context* ctx = layer.At(kPictureP, 0, 0, w);
    int16_t coeffs[384] = {};
    ASSERT_EQ(H264_JM20_read_one_macroblock(ctx, coeffs), MbRead::kCoded);
    EXPECT_EQ(layer.Consumed(), w.size());
    EXPECT_EQ(ctx->mb_cur->type, 10);
    EXPECT_EQ(ctx->ref->motion[0].x, 3);
    EXPECT_EQ(ctx->ref->motion[0].y, -2);
    EXPECT_EQ(ctx->ref->ref[0], 0);
}

TEST(OlderMacroblock, WatermarkBytes) {
    struct Case {
        const char* what;
        int picture;
        uint32_t pattern_code;  // inter column
        uint32_t bytes;
    };
    // Code 19 is pattern 31 (no chroma AC), code 6 pattern 32.
    const Case cases[] = {
        {"B picture", kPictureB, 6, 0},
        {"P, pattern 31", kPictureP, 19, 0},
        {"P, pattern 32", kPictureP, 6, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Layer layer(32, 32, 1);
        BitWriter w;
        w.Ue(0);                               // skip run
        w.Ue(c.picture == kPictureB ? 1 : 0);  // 16x16 forward
        w.Se(0);
        w.Se(0);
        w.Ue(c.pattern_code);
        w.Se(0);
        if (c.pattern_code == 19) {
            w.Bits("1111 1111 1111 1111");  // luma
            w.Bits("11");                   // chroma DC
        } else {
            w.Bits("11");       // chroma DC
            w.Bits("010 1");    // Cb block 0: +1 at scan position 1
            w.Bits("1111111");  // the other AC blocks
        }
        Context* ctx = layer.At(c.picture, 0, 0, w);
        ctx->watermark_count = 0;
        int16_t coeffs[384] = {};
        ASSERT_EQ(H264_JM20_read_one_macroblock(ctx, coeffs), MbRead::kCoded);
        EXPECT_EQ(layer.Consumed(), w.size());
        EXPECT_EQ(ctx->watermark_count, c.bytes);
        if (c.bytes == 4) {
            // Position 1 has an odd level: bits 0 (positions 1-8) and 2 (odd
            // positions) of Cb block 0's nibble.
            const uint8_t expected[4] = {0x05, 0, 0, 0};
            EXPECT_EQ(std::memcmp(ctx->watermark_buf, expected, 4), 0);
        }
    }
}

// A vertical step between two intra macroblocks (bS 4 on their edge), one
// row of samples 13 to 18 across it after the filter.
TEST(OlderMacroblock, VectorDifferencesOfBothLists) {
    // B type 3 (both lists): forward x, y, then backward x, y; both
    // reference cells become 0. The first macroblock predicts (0, 0).
    Layer layer(32, 32);
    BitWriter w;
    w.Ue(0);
    w.Ue(3);
    for (int v : {1, -2, 3, -4}) {
        w.Se(v);
    }
    w.Ue(0);  // pattern 0
    Context* ctx = layer.At(kPictureB, 0, 0, w);
    int16_t coeffs[384] = {};
    ASSERT_EQ(H264_JM20_read_one_macroblock(ctx, coeffs), MbRead::kCoded);
    EXPECT_EQ(layer.Consumed(), w.size());
    EXPECT_EQ(ctx->pred_dir, 2);
    EXPECT_EQ(ctx->mv_fwd[0].x, 1);
    EXPECT_EQ(ctx->mv_fwd[0].y, -2);
    EXPECT_EQ(ctx->mv_bwd[0].x, 3);
    EXPECT_EQ(ctx->mv_bwd[0].y, -4);
    EXPECT_EQ(ctx->ref_fwd[0], 0);
    EXPECT_EQ(ctx->ref_bwd[0], 0);
}

// A vector whose block lies far outside the picture is fetched from inside
// the 32-sample border; the prediction equals that of the vector as stored
// on a reference whose edge samples are replicated without end (here 200
// samples wide), for every luma kernel and for chroma.
TEST(FetchClamp, EqualsPredictionOnAnUnboundedEdge) {
    constexpr int kW = 48;
    constexpr int kBig = 200;
    struct Case {
        LumaKernel kernel;
        Mv mv;
    };
    const Case cases[] = {
        {LumaKernel::kSixTap, {-600, -600}}, {LumaKernel::kSixTap, {-191, 5}},
        {LumaKernel::kSixTap, {700, 3}},     {LumaKernel::kBicubic, {-301, 6}},
        {LumaKernel::kBicubic, {5, 499}},    {LumaKernel::kTwoTap, {-402, 2}},
        {LumaKernel::kTwoTap, {2, -398}},
    };
    // The picture: a pattern; planes bordered by b samples of replication.
    const auto bordered = [](int w, int b, int salt) {
        const int stride = w + 2 * b;
        std::vector<uint8_t> p(static_cast<size_t>(stride * stride));
        for (int y = 0; y < stride; ++y) {
            for (int x = 0; x < stride; ++x) {
                const int px = std::clamp(x - b, 0, w - 1);
                const int py = std::clamp(y - b, 0, w - 1);
                p[static_cast<size_t>(y * stride + x)] =
                    static_cast<uint8_t>((px * 29 + py * 53 + px * py + salt) & 0xFF);
            }
        }
        return p;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mv.x << "," << c.mv.y);
        Layer layer(kW, kW);
        Context* ctx = layer.At(kPictureP, 1, 1, BitWriter{});
        const std::vector<uint8_t> y32 = bordered(kW, 32, 0);
        const std::vector<uint8_t> u16 = bordered(kW / 2, 16, 7);
        std::memcpy(ctx->ref->newer_y, y32.data(), y32.size());
        std::memcpy(ctx->ref->newer_u, u16.data(), u16.size());
        std::memcpy(ctx->ref->newer_v, u16.data(), u16.size());
        std::vector<uint8_t> out(kW * kW, 0);
        std::vector<uint8_t> out_u(kW * kW / 4, 0);
        std::vector<uint8_t> out_v(kW * kW / 4, 0);
        ctx->out_y = out.data();
        ctx->out_u = out_u.data();
        ctx->out_v = out_v.data();
        ctx->luma_kernel = c.kernel;
        ctx->mb_cur->type = 1;
        ctx->pred_dir = 0;
        ctx->cbp = 0;
        ctx->ref->motion[1 * 3 + 1] = c.mv;
        int16_t coeffs[384] = {};
        H264_recon_one_macroblock(ctx, coeffs);
        // The same kernels on the wide planes, with the vector unchanged.
        const std::vector<uint8_t> ybig = bordered(kW, kBig, 0);
        const std::vector<uint8_t> ubig = bordered(kW / 2, kBig, 7);
        const int stride = kW + 2 * kBig;
        uint8_t expected[256];
        std::memset(expected, 0, sizeof expected);
        const LumaPredFn kernel = c.kernel == LumaKernel::kSixTap ? H264_luma_prediction_6tap_C
                                  : c.kernel == LumaKernel::kBicubic
                                      ? H264_luma_prediction_bicubic_C
                                      : H264_luma_prediction_2tap_C;
        kernel(expected, ybig.data() + (kBig + 16) * stride + kBig + 16, &c.mv, stride, 16);
        for (int r = 0; r < 16; ++r) {
            ASSERT_EQ(std::memcmp(out.data() + (16 + r) * kW + 16, expected + 16 * r, 16), 0)
                << "luma row " << r;
        }
        // Chroma: a plane of width w' has stride w' + 32 and the picture at
        // 16; the block at (8, 8) of the wide plane is at 8 + kBig - 16.
        const int cstride = kW / 2 + 2 * kBig;
        uint8_t cexp[64];
        H264_chroma_prediction_C(8 + kBig - 16, 8 + kBig - 16, cstride - 32, 8, cexp, &c.mv,
                                 ubig.data());
        for (int r = 0; r < 8; ++r) {
            ASSERT_EQ(std::memcmp(out_u.data() + (8 + r) * (kW / 2) + 8, cexp + 8 * r, 8), 0)
                << "chroma row " << r;
        }
    }
}

// The largest levels an escape gives (intra: 2^12 + 4095 + 8) times the
// largest factor an 8x8 block takes (45 x 2^8 of the older table) stay
// exact through both passes: the first sample saturates at 255.
TEST(OlderTransforms, EightByEightOfTheLargestLevels) {
    uint8_t pic[8 * 8];
    std::memset(pic, 128, sizeof pic);
    int16_t coeffs[64];
    for (int16_t& c : coeffs) {
        c = 8199;
    }
    int16_t factors[24];
    for (int16_t& f : factors) {
        f = 11520;
    }
    H264_luma_idct8x8_C(pic, nullptr, coeffs, factors, 8);
    EXPECT_EQ(pic[0], 255);
    for (int16_t c : coeffs) {
        ASSERT_EQ(c, 0);
    }
}

TEST(OlderLoopFilter, MacroblockEdgeOfTwoIntraMacroblocks) {
    struct Case {
        const char* what;
        int lf_mode;
        int qp;
        int left, right;
        uint8_t row[6];  // samples 13 to 18: p2 p1 p0 q0 q1 q2
    };
    const Case cases[] = {
        // alpha 106, beta 13, 4 < 28 >> 2: the strong filter of the older kind.
        {"older filter, QP 28, strong", 0, 28, 100, 104, {101, 101, 102, 103, 104, 104}},
        // 8 >= 24 >> 2: the normal filter with the bS 4 entry tC0 4, p1 and q1
        // corrected from the filtered p0 and q0; the inner edge at 20 (bS 3)
        // then corrects sample 18 as its p1: 108 + ((106 + 108 - 216) >> 1).
        {"older filter, QP 24, normal", 0, 24, 100, 108, {100, 101, 103, 105, 106, 107}},
        {"older filter, QP -5: quantiser 0, alpha 0",
         0,
         -5,
         100,
         104,
         {100, 100, 100, 104, 104, 104}},
        // Mode 1: the filter of the 0 to 51 kind with the older tables at 28.
        // Its p1 correction at the inner edge 20 then moves sample 18 to 103.
        {"mode 1, QP 28", 1, 28, 100, 104, {101, 101, 102, 103, 103, 103}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Layer layer(32, 16);
        Context* ctx = layer.At(kPictureI, 0, 0, BitWriter{});
        std::vector<uint8_t> y(32 * 16);
        std::vector<uint8_t> u(16 * 8, 128);
        std::vector<uint8_t> v(16 * 8, 128);
        for (int r = 0; r < 16; ++r) {
            std::memset(y.data() + 32 * r, c.left, 16);
            std::memset(y.data() + 32 * r + 16, c.right, 16);
        }
        ctx->out_y = y.data();
        ctx->out_u = u.data();
        ctx->out_v = v.data();
        ctx->qp = c.qp;
        ctx->lf_mode = c.lf_mode;
        ctx->filter_tables = 0;
        ctx->mb_info[0] = {9, 0};
        ctx->mb_info[1] = {10, 0};
        if (c.lf_mode == 0) {
            H264_DeblockFrame_jm20_C(ctx);
        } else {
            H264_DeblockFrame_jm61e(ctx);
        }
        for (int r = 0; r < 16; ++r) {
            EXPECT_EQ(std::vector<uint8_t>(y.begin() + 32 * r + 13, y.begin() + 32 * r + 19),
                      std::vector<uint8_t>(c.row, c.row + 6))
                << "row " << r;
            EXPECT_EQ(y[32 * r], c.left);
            EXPECT_EQ(y[32 * r + 31], c.right);
        }
    }
}

}  // namespace
}  // namespace xz264test
