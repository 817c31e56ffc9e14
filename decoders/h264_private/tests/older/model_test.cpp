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

// Reaches into the model's state for the per-macroblock cases.
class ModelTestPeer {
public:
    explicit ModelTestPeer(Model& m) : m_(m) {}
    void Picture(int type, uint32_t flags, int qp) {
        m_.ptype_ = type;
        m_.flags_ = flags;
        m_.qp_ = qp;
        m_.set_ = &m_.sets_[0];
    }
    void At(int x, int y) {
        m_.mbx_ = x;
        m_.mby_ = y;
    }
    bool Dequant() { return m_.InitDequant(); }
    // As a P picture starts: no macroblock predicts yet.
    void FreshMotion() {
        std::fill(m_.set_->ref.begin(), m_.set_->ref.end(), -1);
        std::fill(m_.set_->mv.begin(), m_.set_->mv.end(), MotionVector{});
    }
    void Direct(int trb, int trd) {
        m_.b_count_ = trb;
        m_.ref_distance_ = trd;
    }
    size_t Mb(int x, int y) const { return static_cast<size_t>(y * (m_.W_ / 16) + x); }
    MotionVector& PMv(int x, int y) { return m_.set_->mv[Mb(x, y)]; }
    int8_t& PRef(int x, int y) { return m_.set_->ref[Mb(x, y)]; }
    // A reference picture of one value, or with one sample set.
    void FillNewer(uint8_t luma, uint8_t chroma) {
        Model::Pic& p = m_.pool_[static_cast<size_t>(m_.set_->newer)];
        std::fill(p.y.begin(), p.y.end(), luma);
        std::fill(p.u.begin(), p.u.end(), chroma);
        std::fill(p.v.begin(), p.v.end(), chroma);
    }
    uint8_t& NewerY(int x, int y) {
        return m_.pool_[static_cast<size_t>(m_.set_->newer)].y[static_cast<size_t>(y * m_.W_ + x)];
    }
    uint8_t& NewerU(int x, int y) {
        return m_.pool_[static_cast<size_t>(m_.set_->newer)]
            .u[static_cast<size_t>(y * (m_.W_ / 2) + x)];
    }
    void Luma(MotionVector mv, uint8_t* dst) const {
        m_.LumaKernel(m_.pool_[static_cast<size_t>(m_.set_->newer)], mv, dst, 16);
    }
    void Chroma(MotionVector mv, uint8_t* dst) const {
        m_.ChromaKernel(m_.pool_[static_cast<size_t>(m_.set_->newer)].u, mv, dst, 8);
    }
    void Output(Frame& f) {
        m_.oy_ = f.y.data();
        m_.ou_ = f.u.data();
        m_.ov_ = f.v.data();
    }

private:
    Model& m_;
};

namespace {

Model Cif() {
    Model::Config c;
    return Model(c);
}

TEST(MacroblockTypes, Interpretation) {
    struct Row {
        int picture, coded;
        bool ok;
        int type, dir, i16, cbp;
    };
    const Row rows[] = {
        {kI, 0, true, 9, -1, 0, 0},    {kI, 1, true, 10, -1, 2, 0},   {kI, 13, true, 10, -1, 2, 15},
        {kI, 24, true, 10, -1, 3, 47}, {kI, 25, false, 0, 0, 0, 0},   {kP, 0, true, 0, 0, 0, 0},
        {kP, 5, true, 5, 0, 0, 0},     {kP, 6, true, 9, -1, 0, 0},    {kP, 31, false, 0, 0, 0, 0},
        {kB, 0, true, 0, 2, 0, 0},     {kB, 1, true, 1, 0, 0, 0},     {kB, 2, true, 1, 1, 0, 0},
        {kB, 3, true, 1, 2, 0, 0},     {kB, 4, false, 0, 0, 0, 0},    {kB, 22, false, 0, 0, 0, 0},
        {kB, 23, true, 9, -1, 0, 0},   {kB, 47, true, 10, -1, 3, 47},
    };
    Model m = Cif();
    ModelTestPeer peer(m);
    for (const Row& r : rows) {
        peer.Picture(r.picture, 0, 20);
        MbSyntax s;
        s.coded_type = r.coded;
        ASSERT_EQ(m.Interpret(s), r.ok) << r.picture << "/" << r.coded;
        if (!r.ok) {
            continue;
        }
        EXPECT_EQ(s.type, r.type) << r.picture << "/" << r.coded;
        EXPECT_EQ(s.dir, r.dir) << r.picture << "/" << r.coded;
        if (r.type == 10) {
            EXPECT_EQ(s.i16_mode, r.i16) << r.coded;
            EXPECT_EQ(s.cbp, r.cbp) << r.coded;
        }
    }
}

TEST(Quantiser, RangesOfTheFlags) {
    struct Row {
        uint32_t flags;
        int qp;
        bool ok;
    };
    const Row rows[] = {{0x04, -7, false}, {0x04, -6, true},  {0x0C, -1, false}, {0x0C, 0, true},
                        {0x04, 39, true},  {0x04, 40, false}, {0x00, -8, true},  {0x00, 39, true},
                        {0x00, -9, false}, {0x00, 40, false}};
    Model m = Cif();
    ModelTestPeer peer(m);
    for (const Row& r : rows) {
        peer.Picture(kP, r.flags, r.qp);
        EXPECT_EQ(peer.Dequant(), r.ok) << "flags " << r.flags << " QP " << r.qp;
    }
}

TEST(DirectMode, ScaledAndLimitedVectors) {
    struct Row {
        uint32_t flags;
        int x, y, trb, trd;
        MotionVector col, fwd, bwd;
    };
    const Row rows[] = {
        {0x01, 3, 3, 1, 3, {5, -7}, {1, -2}, {-3, 4}},
        {0x00, 3, 3, 1, 3, {5, -7}, {0, -2}, {-2, 4}},
        {0x01, 3, 3, 2, 3, {5, -7}, {3, -4}, {-1, 2}},
        {0x00, 3, 3, 2, 3, {-5, 7}, {-2, 4}, {0, -2}},
        // At the picture border the limits (-120 with 0x01) bound only the
        // fetch: the vectors are kept as derived.
        {0x01, 0, 3, 1, 2, {-600, 0}, {-300, 0}, {300, 0}},
    };
    Model m = Cif();
    ModelTestPeer peer(m);
    for (const Row& r : rows) {
        peer.Picture(kB, r.flags, 20);
        peer.At(r.x, r.y);
        peer.Direct(r.trb, r.trd);
        peer.PMv(r.x, r.y) = r.col;
        MotionVector f, b;
        m.DirectMv(&f, &b);
        EXPECT_EQ(f, r.fwd) << r.col.x << "," << r.col.y;
        EXPECT_EQ(b, r.bwd) << r.col.x << "," << r.col.y;
    }
}

TEST(MotionVectors, PredictionAndClamp) {
    Model m = Cif();
    ModelTestPeer peer(m);
    peer.Picture(kP, 0, 20);
    peer.FreshMotion();
    peer.At(0, 0);
    EXPECT_EQ(m.PredictMv(0), (MotionVector{0, 0}));
    // First row: the left neighbour's vector, or nothing when it is intra.
    peer.At(1, 0);
    peer.PMv(0, 0) = {12, -8};
    peer.PRef(0, 0) = 0;
    EXPECT_EQ(m.PredictMv(0), (MotionVector{12, -8}));
    peer.PRef(0, 0) = -1;
    EXPECT_EQ(m.PredictMv(0), (MotionVector{0, 0}));
    // Only the top-right neighbour predicts: its vector, not the median.
    peer.At(5, 5);
    peer.PMv(6, 4) = {40, 44};
    peer.PRef(6, 4) = 0;
    peer.PMv(4, 5) = {-4, 0};
    peer.PMv(5, 4) = {8, 8};
    EXPECT_EQ(m.PredictMv(0), (MotionVector{40, 44}));
    // Two or three predict: the median, with the top-left standing in for
    // a missing top-right in the last column.
    peer.PRef(4, 5) = 0;
    peer.PRef(5, 4) = 0;
    EXPECT_EQ(m.PredictMv(0), (MotionVector{8, 8}));
    peer.At(21, 5);
    peer.PRef(20, 5) = -1;
    peer.PMv(21, 4) = {4, 4};
    peer.PRef(21, 4) = 0;
    peer.PMv(20, 4) = {16, -4};
    peer.PRef(20, 4) = 0;
    EXPECT_EQ(m.PredictMv(0), (MotionVector{4, 0}));
}

TEST(Interpolation, WorkedCases) {
    Model m = Cif();
    ModelTestPeer peer(m);
    peer.At(3, 3);
    peer.FillNewer(77, 128);
    uint8_t out[256];
    struct Row {
        uint32_t flags;
        MotionVector mv;
        int expect;  // -1: left as it was
    };
    const Row rows[] = {{0x02, {2, 0}, 77}, {0x02, {1, 1}, 77}, {0x02, {0, 3}, 77},
                        {0x00, {1, 0}, -1}, {0x00, {2, 2}, 77}, {0x01, {3, 1}, 77},
                        {0x01, {0, 0}, 77}};
    for (const Row& r : rows) {
        peer.Picture(kP, r.flags, 20);
        std::fill(std::begin(out), std::end(out), 9);
        peer.Luma(r.mv, out);
        EXPECT_EQ(out[0], r.expect < 0 ? 9 : r.expect) << r.flags << " " << r.mv.x << "," << r.mv.y;
        EXPECT_EQ(out[255], r.expect < 0 ? 9 : r.expect)
            << r.flags << " " << r.mv.x << "," << r.mv.y;
    }
    // A fetch beyond the border reads the replicated edge, as the fetch
    // held at the limits does: -600 and -120 at the left column predict
    // alike from a picture whose columns differ.
    peer.At(0, 3);
    peer.FillNewer(0, 128);
    for (int x = 0; x < 16; ++x) {
        for (int y = 0; y < 288; ++y) {
            peer.NewerY(x, y) = static_cast<uint8_t>(10 * x + y % 7);
        }
    }
    for (uint32_t flags : {0x01u, 0x02u}) {
        peer.Picture(kP, flags, 20);
        uint8_t held[256], far[256];
        peer.Luma({flags == 0x01u ? int16_t{-120} : int16_t{-124}, 6}, held);
        peer.Luma({-600, 6}, far);
        EXPECT_TRUE(std::equal(std::begin(held), std::end(held), std::begin(far))) << flags;
    }
    peer.At(3, 3);
    // Chroma (-1, -1): the sample up and left weighs 1 of 64.
    peer.FillNewer(0, 0);
    peer.NewerU(8 * 3 - 1, 8 * 3 - 1) = 64;
    uint8_t c[64];
    peer.Chroma({-1, -1}, c);
    EXPECT_EQ(c[0], 1);
    peer.NewerU(8 * 3 - 1, 8 * 3 - 1) = 0;
    peer.NewerU(8 * 3, 8 * 3) = 64;
    peer.Chroma({-1, -1}, c);
    EXPECT_EQ(c[0], 49);  // (7 * 7 * 64 + 32) >> 6
}

TEST(IntraPrediction, FirstMacroblockIsMidGrey) {
    Model m = Cif();
    ModelTestPeer peer(m);
    Frame f;
    f.Allocate(352, 288, 3);
    peer.Output(f);
    peer.At(0, 0);
    uint8_t pred[256];
    ASSERT_TRUE(m.PredictIntra16(0, pred));
    EXPECT_EQ(pred[0], 128);
    EXPECT_EQ(pred[255], 128);
    EXPECT_FALSE(m.PredictIntra16(1, pred)) << "horizontal needs the left neighbour";
    EXPECT_FALSE(m.PredictIntra16(2, pred)) << "vertical needs the top neighbour";
    EXPECT_FALSE(m.PredictIntra16(3, pred));
    uint8_t cb[64], cr[64];
    m.PredictChromaDc(cb, cr);
    EXPECT_EQ(cb[0], 128);
    EXPECT_EQ(cr[63], 128);
    // Older 4x4 modes: only 0, 2 and 4 predict.
    uint8_t block[4 * 16] = {};
    for (int mode : {1, 3, 5}) {
        EXPECT_FALSE(Model::PredictIntraSmall(block + 16, 16, 4, mode, true, true)) << mode;
    }
}

}  // namespace
}  // namespace xzmodel
