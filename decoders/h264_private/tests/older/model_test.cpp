// The model's readers and tables against worked cases, and the encoder's
// codewords read back by the model's parser.
#include <gtest/gtest.h>

#include "encoder.h"
#include "parser.h"
#include "tables.h"

namespace xzmodel {
namespace {

std::vector<uint8_t> FromBits(const std::string& bits) {
    std::vector<uint8_t> out(bits.size() / 8 + 5, 0);
    for (size_t i = 0; i < bits.size(); ++i) {
        if (bits[i] == '1') {
            out[i / 8] = static_cast<uint8_t>(out[i / 8] | (0x80 >> (i % 8)));
        }
    }
    return out;
}

TEST(RunLevel, WorkedCodewords) {
    struct Row {
        RunLevelCode code;
        const char* bits;
        int run, level;
    };
    const Row rows[] = {
        {RunLevelCode::kInter, "1", 0, 0},
        {RunLevelCode::kInter, "010", 0, 1},
        {RunLevelCode::kInter, "011", 0, -1},
        {RunLevelCode::kIntra, "00100", 1, 1},
        {RunLevelCode::kIntra, "00110", 0, 2},
        {RunLevelCode::kInter, "00000100001", 0, -5},
        {RunLevelCode::kInter, "00000100010", 1, 3},
        {RunLevelCode::kInter, "0000001100000", 0, 7},
        {RunLevelCode::kIntra, "00000100000", 0, 10},
        {RunLevelCode::kChromaDc, "0001000", 0, 3},
        {RunLevelCode::kChromaDc, "00100", 0, 2},
    };
    for (const Row& r : rows) {
        const std::vector<uint8_t> b = FromBits(r.bits);
        BitReader br(b.data(), b.size());
        int run = -1, level = -1;
        ReadRunLevel(br, r.code, &run, &level);
        EXPECT_EQ(run, r.run) << r.bits;
        EXPECT_EQ(level, r.level) << r.bits;
        EXPECT_EQ(br.bit_pos(), std::string(r.bits).size()) << r.bits;
    }
}

// Every pair the encoder can write comes back from the parser.
TEST(RunLevel, EncoderPairsReadBack) {
    const int max_run[3] = {15, 7, 3};
    for (int code = 0; code < 3; ++code) {
        for (int run = 0; run <= max_run[code]; ++run) {
            for (int level = -255; level <= 255; ++level) {
                if (level == 0) {
                    continue;
                }
                const std::vector<uint8_t> b = xzenc::RunLevelBits(code, run, level);
                BitReader br(b.data(), b.size());
                int r = -1, l = 0;
                ReadRunLevel(br, static_cast<RunLevelCode>(code), &r, &l);
                ASSERT_EQ(r, run) << "code " << code << " level " << level;
                ASSERT_EQ(l, level) << "code " << code << " run " << run;
            }
        }
    }
}

TEST(ExpGolomb, WorkedCodes) {
    const std::vector<uint8_t> b = FromBits(
        "1"
        "010"
        "011"
        "00100");
    BitReader ue(b.data(), b.size());
    BitReader se(b.data(), b.size());
    const uint32_t u[4] = {0, 1, 2, 3};
    const int32_t s[4] = {0, 1, -1, 2};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(ue.Ue(), u[i]);
        EXPECT_EQ(se.Se(), s[i]);
    }
    const std::vector<uint8_t> longer = FromBits(
        "000000000001"
        "00000000000");
    BitReader br(longer.data(), longer.size());
    EXPECT_EQ(br.Ue(), 2047u);
}

TEST(Tables, WorkedEntries) {
    // Coded block pattern code 0: 47 intra, 0 inter.
    EXPECT_EQ(kCbpTable[0][0], 47);
    EXPECT_EQ(kCbpTable[0][1], 0);
    // First macroblock of an I picture: pair codes 0 and 1 give mode 0.
    EXPECT_EQ(kPredIpred[0][1][0], 0);
    for (int r = 0; r < 6; ++r) {
        EXPECT_EQ(kPredIpred[0][0][r], 0);
    }
    EXPECT_EQ(kIpredOrder[1][0], 1);
    EXPECT_EQ(kIpredOrder[1][1], 0);
    // The older filter tables at 28, the newer clip row 28 at bS 3, and the
    // older clip rows being the newer ones 12 further on.
    EXPECT_EQ(kAlphaOld[28], 106);
    EXPECT_EQ(kBetaOld[28], 13);
    EXPECT_EQ(ClipNew(28)[3], 2);
    EXPECT_EQ(ClipNew(28)[4], ClipNew(28)[3]);
    EXPECT_EQ(kChromaQpOld[39], 28);
    EXPECT_EQ(kChromaQpNew[51], 39);
    // The 8x8 zigzag split in four: position 4i + k.
    EXPECT_EQ(Single4Scan8x8(0)[0], 0);
    EXPECT_EQ(Single4Scan8x8(1)[0], 8);  // position 1: x 1, y 0
    EXPECT_EQ(Single4Scan8x8(2)[0], 1);  // position 2: x 0, y 1
    EXPECT_EQ(Single4Scan8x8(0)[1], 9);  // position 4: x 1, y 1
    EXPECT_EQ(Single4Scan8x8(3)[15], 63);
    // Older dequantisation: k = QP + 8, a = A[k mod 6] << (k / 6).
    EXPECT_EQ(DequantOld(0)[0], 16);
    EXPECT_EQ(DequantOld(0)[5], 26);
    EXPECT_EQ(DequantOld(28)[0], 25 << 4);
    EXPECT_EQ(DequantOld(48)[0], 0);  // QP 40 and up are zero rows
    // Newer tables: 4x4 row 0 is 10, 13, 16; 8x8 row 0 (QP 12) is 20, 19, 25, 19.
    EXPECT_EQ(DequantNew4(0)[0], 10);
    EXPECT_EQ(DequantNew4(0)[1], 13);
    EXPECT_EQ(DequantNew4(0)[5], 16);
    EXPECT_EQ(DequantNew8(0)[0], 20);
    EXPECT_EQ(DequantNew8(0)[1], 19);
    EXPECT_EQ(DequantNew8(0)[2], 25);
    EXPECT_EQ(DequantNew8(0)[9], 18);
    EXPECT_EQ(DequantNew8(0)[18], 32);
}

// The chroma DC Hadamard results are halved toward zero before the 4x4
// transforms: -65 in every DC gives -32, which rounds away to nothing.
TEST(Transforms, ChromaDcHalvesTowardZero) {
    const int16_t ones[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    struct Row {
        int dc;
        int expect;
    };
    for (const Row r : {Row{-65, 100}, Row{192, 102}, Row{-192, 99}}) {
        uint8_t px[8 * 8];
        std::fill(std::begin(px), std::end(px), 100);
        int16_t coef[64] = {};
        coef[0] = static_cast<int16_t>(r.dc);
        Model::ChromaIdctAdd(px, 8, coef, ones);
        EXPECT_EQ(px[0], r.expect) << r.dc;
        EXPECT_EQ(px[63], r.expect) << r.dc;
    }
    // A residual of +1000 on a sample of 250 clips to 255.
    uint8_t px[16 * 4];
    std::fill(std::begin(px), std::end(px), 250);
    int16_t c[16] = {};
    c[0] = 1000 * 64 / 16;  // DC through both passes: x16, then >> 6
    const int16_t row[8] = {16, 16, 16, 16, 16, 16, 16, 16};
    Model::IdctAdd4(px, 16, c, row);
    EXPECT_EQ(px[0], 255);
    EXPECT_EQ(c[0], 0) << "the transform clears what it used";
}

}  // namespace
}  // namespace xzmodel
