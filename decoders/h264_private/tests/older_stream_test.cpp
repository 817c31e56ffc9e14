// Pictures of the older syntax generation through the interface: the
// generation latch, flat pictures with a known residual, field pictures and
// the bottom field that is not coded, the watermark record, and the temporal
// noise reducer over groups.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <xz264/XZ264Decoder.h>
#include "bit_writer.h"
#include "console.h"
#include "kernels.h"
#include "older_decoder.h"
#include "older_units.h"
#include "stages.h"

namespace xz264test {
namespace {

// Every sample of the n bytes equals v.
::testing::AssertionResult All(const uint8_t* p, size_t n, int v) {
    for (size_t i = 0; i < n; ++i) {
        if (p[i] != v) {
            return ::testing::AssertionFailure()
                   << "sample " << i << " is " << int(p[i]) << ", not " << v;
        }
    }
    return ::testing::AssertionSuccess();
}

std::vector<uint8_t> IntraFlat(int mbs) {
    BitWriter w;
    for (int i = 0; i < mbs; ++i) {
        older::IntraDc(w);
    }
    return w.Bytes(0);
}

// Every macroblock predicted with vector (0, 0), plus 4 on every luma sample
// at QP 16 (factor 256: (256 + 32) >> 6) when `residual`.
std::vector<uint8_t> InterFlat(int mbs, bool residual) {
    BitWriter w;
    for (int i = 0; i < mbs; ++i) {
        older::InterDc(w, 0, 0, 0, residual);
    }
    return w.Bytes(0);
}

std::vector<uint8_t> Skipped(int mbs) {
    BitWriter w;
    w.Ue(static_cast<uint32_t>(mbs));
    return w.Bytes(0);
}

OlderUnit Unit(uint16_t type, std::vector<uint8_t> bits, uint32_t flags = 0) {
    OlderUnit u;
    u.type = type;
    u.flags = flags;
    u.top = std::move(bits);
    return u;
}

TEST(OlderPictures, FlatPicturesAndTheirResidual) {
    Dec dec(48, 32);
    ASSERT_NE(dec.handle(), nullptr);
    const size_t luma = dec.Luma();
    // A P picture before any I picture is read, predicted from the zeroed references.
    ASSERT_EQ(dec.Decode(H264_GROUP_REF, {Unit(0x1004, InterFlat(6, true))}), 1);
    EXPECT_TRUE(All(dec.Y(0), luma, 4));
    // Intra 4x4 DC with no residual: 128 everywhere; chroma DC 128.
    ASSERT_EQ(dec.Decode(H264_GROUP_KEY, {Unit(0x1003, IntraFlat(6))}), 1);
    EXPECT_TRUE(All(dec.Y(0), luma, 128));
    EXPECT_TRUE(All(dec.U(0), luma / 2, 128));
    // P pictures add 4 each; P-skip copies the newer reference.
    for (const int expected : {132, 136}) {
        ASSERT_EQ(dec.Decode(H264_GROUP_REF, {Unit(0x1004, InterFlat(6, true))}), 1);
        EXPECT_TRUE(All(dec.Y(0), luma, expected));
        EXPECT_TRUE(All(dec.U(0), luma / 2, 128));
    }
    ASSERT_EQ(dec.Decode(H264_GROUP_REF, {Unit(0x1004, Skipped(6))}), 1);
    EXPECT_TRUE(All(dec.Y(0), luma, 136));
    // Two B pictures of direct macroblocks with zero co-located vectors:
    // (136 + 140 + 1) >> 1 of the older and the newer reference.
    ASSERT_EQ(dec.Decode(H264_GROUP_TWO_B, {Unit(0x1004, InterFlat(6, true)),
                                            Unit(0x1005, Skipped(6)), Unit(0x1005, Skipped(6))}),
              3);
    EXPECT_TRUE(All(dec.Y(2), luma, 140));
    EXPECT_TRUE(All(dec.Y(0), luma, 138));
    EXPECT_TRUE(All(dec.Y(1), luma, 138));
}

// E-frame signalling on flat pictures: each P picture of +4 shows its
// prediction source. I(0x40) 128, P1 132, P2 136, P3(0x40) from I: 132, P4
// from P3: 136; the older slot then holds P3, which the next flagged P
// picture is predicted from (136). With a B picture behind P3 (the average
// of P2 and P3) the phase is back at 0 when P4 is stored: P4 replaces P3 and
// the older slot keeps P2 (the flagged P5 then gives 140).
TEST(OlderPictures, EFramesKeepALongTermReference) {
    for (const bool b_after_p3 : {false, true}) {
        SCOPED_TRACE(b_after_p3 ? "B picture behind P3" : "no B pictures");
        Dec dec(48, 32);
        const auto p = [](uint32_t flags) { return Unit(0x1004, InterFlat(6, true), flags); };
        std::string text;
        ASSERT_EQ(dec.Decode(H264_GROUP_KEY, {Unit(0x1003, IntraFlat(6), 0x40)}, &text), 1);
        EXPECT_EQ(text, "support e frame");
        const auto expect = [&](uint32_t code, std::vector<OlderUnit> units, int value) {
            const int n = dec.Decode(code, units, &text);
            ASSERT_EQ(n, static_cast<int>(units.size()));
            EXPECT_TRUE(All(dec.Y(n - 1), dec.Luma(), value));
        };
        expect(H264_GROUP_REF, {p(0)}, 132);
        expect(H264_GROUP_REF, {p(0)}, 136);
        if (b_after_p3) {
            expect(H264_GROUP_ONE_B, {p(0x40), Unit(0x1005, Skipped(6))}, 132);
            EXPECT_EQ(text, "e frame");
            EXPECT_TRUE(All(dec.Y(0), dec.Luma(), 134));
        } else {
            expect(H264_GROUP_REF, {p(0x40)}, 132);
            EXPECT_EQ(text, "e frame");
        }
        expect(H264_GROUP_REF, {p(0)}, 136);
        expect(H264_GROUP_REF, {p(0x40)}, b_after_p3 ? 140 : 136);
    }
}

// A DC level of +1 in every luma 4x4 block, or in every 8x8 block (flag
// 0x08), of a P picture at QP 16 over an intra picture of 128: the factor of
// the older table (256 at QP 16) or of the 0 to 51 scale at QP 16 + 12 (4x4:
// 16 x 2^4; 8x8: 32 x 2^2) gives (f + 32) >> 6 on every sample.
TEST(OlderPictures, TransformsAndQuantiserRanges) {
    struct Case {
        uint32_t flags;
        int sample;
    };
    const Case cases[] = {{0x00, 132}, {0x08, 132}, {0x04, 132}, {0x0C, 130}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        Dec dec(48, 32);
        BitWriter i;
        for (int mb = 0; mb < 6; ++mb) {
            i.Ue(0);
            for (int k = 0; k < ((c.flags & 0x08) != 0 ? 2 : 8); ++k) {
                i.Ue(0);  // DC everywhere
            }
            i.Ue(3);
        }
        ASSERT_EQ(dec.Decode(H264_GROUP_KEY, {Unit(0x1003, i.Bytes(0), c.flags)}), 1);
        EXPECT_TRUE(All(dec.Y(0), dec.Luma(), 128));
        BitWriter p;
        for (int mb = 0; mb < 6; ++mb) {
            if ((c.flags & 0x08) == 0) {
                older::InterDc(p, 0, 0, 0, true);
                continue;
            }
            p.Ue(0);
            p.Ue(0);
            p.Se(0);
            p.Se(0);
            p.Ue(11);  // pattern 15
            p.Se(0);
            for (int q = 0; q < 4; ++q) {
                p.Bits("010 1  1 1 1");  // sequence 0: +1 at the DC; sequences 1 to 3 empty
            }
        }
        ASSERT_EQ(dec.Decode(H264_GROUP_REF, {Unit(0x1004, p.Bytes(0), c.flags)}), 1);
        EXPECT_TRUE(All(dec.Y(0), dec.Luma(), c.sample));
    }
}

TEST(OlderPictures, GenerationLatch) {
    using namespace xz264;
    struct Step {
        uint16_t type;
        uint16_t version;
        uint32_t flags;
        int result;
        int generation;
    };
    const Step steps[] = {
        {0x1004, 0, 0, 1, kGeneration20},     // P before any I: the older generation
        {0x1003, 7, 0x10, 1, kGeneration90},  // I with 0x10 and version 7 switches
        {0x1004, 0, 0, 1, kGeneration90},     // P without 0x10 follows the I picture
        {0x1005, 0, 0, 1, kGeneration90},
        {0x1003, 8, 0, 0, kGeneration90},     // version 8 refused, generation unchanged
        {0x1003, 7, 0, 1, kGeneration20},     // I without 0x10 switches back
        {0x1004, 0, 0x10, 1, kGeneration20},  // 0x10 is read on I pictures only
    };
    Context ctx{};
    ctx.generation = kGeneration20;
    for (const Step& s : steps) {
        UnitHeader h{};
        h.type = s.type;
        h.version = s.version;
        h.flags = s.flags;
        int r = 0;
        (void)Printed([&] { r = H264_PictureHeader(&ctx, &h).code(); });
        EXPECT_EQ(r, s.result) << std::hex << s.type;
        EXPECT_EQ(ctx.generation, s.generation) << std::hex << s.type;
        EXPECT_EQ(ctx.slice_header_latch, s.generation == kGeneration90 ? 1 : 0);
    }
}

TEST(OlderPictures, FieldsAndTheUncodedBottomField) {
    // 16 x 352 interlaced: fields of 16 x 176, eleven macroblocks each.
    constexpr int kMbs = 11;
    const auto interlaced = [](std::vector<uint8_t> top, std::vector<uint8_t> bottom, uint16_t type,
                               uint32_t flags) {
        OlderUnit u = Unit(type, std::move(top), 0x20 | flags);
        u.bottom = std::move(bottom);
        return u;
    };
    {
        // The bottom field of an I picture is a P field predicted from the top
        // field: skipped macroblocks copy it (the references still hold 0).
        Dec dec(16, 352, {true});
        ASSERT_NE(dec.handle(), nullptr);
        ASSERT_EQ(
            dec.Decode(H264_GROUP_KEY, {interlaced(IntraFlat(kMbs), Skipped(kMbs), 0x1003, 0)}), 1);
        EXPECT_TRUE(All(dec.Y(0), dec.Luma(), 128));
        // It is stored as the bottom field's reference.
        ASSERT_EQ(dec.Decode(H264_GROUP_REF,
                             {interlaced(InterFlat(kMbs, true), Skipped(kMbs), 0x1004, 0)}),
                  1);
        EXPECT_TRUE(All(dec.Y(0), dec.Luma() / 2, 132));
        EXPECT_TRUE(All(dec.Y(0) + dec.Luma() / 2, dec.Luma() / 2, 128));
    }
    {
        // Flag 0x80: only the top field is decoded and the lower half is
        // line-averaged from it; a later P picture without 0x80 decodes no
        // bottom field and leaves the lower half as the slot held it.
        Dec dec(16, 352, {true});
        OlderUnit i = interlaced(IntraFlat(kMbs), {}, 0x1003, 0x80);
        ASSERT_EQ(dec.Decode(H264_GROUP_KEY, {i}), 1);
        EXPECT_TRUE(All(dec.Y(0), dec.Luma(), 128));
        std::memset(dec.Y(0), 7, dec.Luma());
        ASSERT_EQ(dec.Decode(H264_GROUP_REF, {interlaced(InterFlat(kMbs, true), {}, 0x1004, 0)}),
                  1);
        EXPECT_TRUE(All(dec.Y(0), dec.Luma() / 2, 132));
        EXPECT_TRUE(All(dec.Y(0) + dec.Luma() / 2, dec.Luma() / 2, 7));
    }
}

TEST(OlderPictures, CroppedDisplay) {
    // 40 x 24 is coded as 48 x 32 and cropped into the slot.
    Dec dec(40, 24);
    ASSERT_NE(dec.handle(), nullptr);
    ASSERT_EQ(dec.Decode(H264_GROUP_KEY, {Unit(0x1003, IntraFlat(6))}), 1);
    ASSERT_EQ(dec.Decode(H264_GROUP_REF, {Unit(0x1004, InterFlat(6, true))}), 1);
    EXPECT_TRUE(All(dec.Y(0), dec.Luma(), 132));
    EXPECT_TRUE(All(dec.Y(0) + dec.Luma(), dec.Luma() / 2, 128));
    EXPECT_EQ(dec.Y(0)[dec.Slot()], 7) << "nothing beyond the slot";
}

// A cropped picture is decoded in a picture of its own, so that a block that
// predicts nothing keeps what that picture held: the picture decoded before
// it (a B picture included), and a picture that breaks off keeps it in the
// macroblocks it did not reach. Flat pictures of 40 x 24 (coded 48 x 32,
// two-tap filter): I 128, P pictures +4 each, a B picture of zero direct
// vectors is the mean of its references (130 between 128 and 132).
TEST(OlderPictures, CroppedBlocksThatPredictNothingKeepThePictureBefore) {
    // Intra 16x16 vertical with no residual: the top row has no neighbour
    // above and predicts nothing, the rows below repeat its last line.
    BitWriter vertical;
    for (int mb = 0; mb < 6; ++mb) {
        vertical.Ue(1);
        vertical.Ue(3);
    }
    // P macroblocks at the quarter position (1, 0), which the two-tap
    // filter does not serve: the first codes the difference, the others
    // the predicted vector.
    BitWriter quarter;
    for (int mb = 0; mb < 6; ++mb) {
        older::InterDc(quarter, 0, mb == 0 ? 1 : 0, 0, false);
    }
    // B macroblocks of both lists, the older reference's vector at the
    // quarter position (1, 0): that side predicts nothing and brings what
    // the block held (the P picture, 132), averaged with the newer
    // reference's block at (0, 0) (132 as well).
    BitWriter bi_quarter;
    for (int mb = 0; mb < 6; ++mb) {
        bi_quarter.Ue(0);  // no skipped macroblocks
        bi_quarter.Ue(3);  // both lists, 16x16
        bi_quarter.Se(mb == 0 ? 1 : 0);
        bi_quarter.Se(0);
        bi_quarter.Se(0);
        bi_quarter.Se(0);
        bi_quarter.Ue(0);  // coded block pattern 0 (inter column)
    }
    // A P picture of +4 that breaks off behind the first macroblock row.
    BitWriter broken;
    for (int mb = 0; mb < 3; ++mb) {
        older::InterDc(broken, 0, 0, 0, true);
    }
    const OlderUnit key = Unit(0x1003, IntraFlat(6));
    const OlderUnit plus4 = Unit(0x1004, InterFlat(6, true));
    const OlderUnit b_direct = Unit(0x1005, Skipped(6));
    struct Group {
        uint32_t code;
        std::vector<OlderUnit> units;
        int decoded;
    };
    struct Case {
        const char* what;
        std::vector<Group> groups;
        int first_line;  // the last group's picture, first and last lines
        int last_line;
    };
    const Case cases[] = {
        {"intra behind a P picture",
         {{H264_GROUP_KEY, {key}, 1},
          {H264_GROUP_REF, {plus4}, 1},
          {H264_GROUP_KEY, {Unit(0x1003, vertical.Bytes(0))}, 1}},
         132,
         132},
        {"intra behind a B picture",
         {{H264_GROUP_KEY, {key}, 1},
          {H264_GROUP_ONE_B, {plus4, b_direct}, 2},
          {H264_GROUP_KEY, {Unit(0x1003, vertical.Bytes(0))}, 1}},
         130,
         130},
        {"a quarter vector behind a B picture",
         {{H264_GROUP_KEY, {key}, 1},
          {H264_GROUP_ONE_B, {plus4, b_direct}, 2},
          {H264_GROUP_REF, {Unit(0x1004, quarter.Bytes(0))}, 1}},
         130,
         130},
        {"a quarter vector on one side of a B picture, then intra",
         {{H264_GROUP_KEY, {key}, 1},
          {H264_GROUP_ONE_B, {plus4, Unit(0x1005, bi_quarter.Bytes(0))}, 2},
          {H264_GROUP_KEY, {Unit(0x1003, vertical.Bytes(0))}, 1}},
         132,
         132},
        {"the rows a broken B picture did not reach, behind a P picture",
         {{H264_GROUP_KEY, {key}, 1},
          {H264_GROUP_REF, {plus4}, 1},
          {H264_GROUP_ONE_B, {plus4, Unit(0x1005, Skipped(3))}, 0},
          {H264_GROUP_REF, {Unit(0x1004, quarter.Bytes(0))}, 1}},
         134,
         136},
        {"the rows a broken P picture did not reach",
         {{H264_GROUP_KEY, {key}, 1},
          {H264_GROUP_REF, {plus4}, 1},
          {H264_GROUP_REF, {Unit(0x1004, broken.Bytes(0))}, 0},
          {H264_GROUP_REF, {Unit(0x1004, Skipped(6))}, 1}},
         136,
         132},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Dec dec(40, 24);
        ASSERT_NE(dec.handle(), nullptr);
        int last = 0;
        for (const Group& g : c.groups) {
            ASSERT_EQ(dec.Decode(g.code, g.units), g.decoded);
            last = g.decoded - 1;
        }
        EXPECT_TRUE(All(dec.Y(last), 40, c.first_line));
        EXPECT_TRUE(All(dec.Y(last) + 23 * 40, 40, c.last_line));
    }
}

// A level +1 after `run` zeros in the inter code: the table's code numbers
// 2m - 1 for runs 0 to 9, the escape (z 5, info 2 x run) beyond.
void PlusOne(BitWriter& w, int run) {
    static constexpr int kM[10] = {1, 2, 3, 5, 6, 7, 11, 12, 13, 14};
    if (run < 10) {
        w.Ue(static_cast<uint32_t>(2 * kM[run] - 1));
    } else {
        w.Bits("000001");
        w.U(5, static_cast<uint32_t>(2 * run));
    }
}

// A chroma AC block whose watermark nibble is n: levels +1 at scan positions
// 4, 12, 5, 2 flip the nibble bits 0, 1, 0 and 2, 0 and 3.
void AcNibble(BitWriter& w, int n) {
    static constexpr int kPos[4] = {2, 4, 5, 12};
    static constexpr int kBits[4] = {0x9, 0x1, 0x5, 0x2};
    for (int set = 0; set < 16; ++set) {
        int v = 0;
        for (int i = 0; i < 4; ++i) {
            v ^= ((set >> i) & 1) != 0 ? kBits[i] : 0;
        }
        if (v != n) {
            continue;
        }
        int p = 0;
        for (int i = 0; i < 4; ++i) {
            if ((set >> i) & 1) {
                PlusOne(w, kPos[i] - p - 1);
                p = kPos[i];
            }
        }
        w.Bits("1");
        return;
    }
}

TEST(OlderPictures, WatermarkRecord) {
    const uint8_t record[8] = {'X', 'W', 'M', 'I', 2, 0, 'h', 'i'};
    BitWriter w;
    for (int mb = 0; mb < 6; ++mb) {
        w.Ue(0);  // intra 4x4
        for (int i = 0; i < 8; ++i) {
            w.Ue(0);
        }
        if (mb >= 2) {
            w.Ue(3);  // pattern 0
            continue;
        }
        w.Ue(41);  // pattern 32 (intra column): chroma DC and AC
        w.Se(0);
        w.Bits("1 1");
        for (int i = 0; i < 4; ++i) {
            const uint8_t b = record[4 * mb + i];
            AcNibble(w, b & 15);
            AcNibble(w, b >> 4);
        }
    }
    Dec dec(48, 32, {false, 0, 1});
    ASSERT_EQ(dec.Decode(H264_GROUP_KEY, {Unit(0x1003, w.Bytes(0))}), 1);
    uint8_t* body = nullptr;
    EXPECT_EQ(H264_GetWatermark(dec.handle(), &body), 2);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(body), 2), "hi");
    // The next group gathers anew: a picture without chroma AC leaves no tag.
    ASSERT_EQ(dec.Decode(H264_GROUP_KEY, {Unit(0x1003, IntraFlat(6))}), 1);
    EXPECT_EQ(Printed([&] { EXPECT_EQ(H264_GetWatermark(dec.handle(), &body), 0); }),
              "\nWarning! cann't detect watermark!");
}

TEST(NoiseReducer, BlendLevels) {
    // A block of 100 over a past of 60: s = 16 x 40^2, s >> 4 = 1600, so v =
    // the four neighbour entries + 6400, against thresholds 7000, 8000, 9000.
    struct Case {
        int neighbour;  // each of the four entries
        int sample;
    };
    const Case cases[] = {
        {0, (100 + 7 * 60 + 4) >> 3},    // level 3
        {250, (100 + 3 * 60 + 2) >> 2},  // v 7400: level 2
        {500, (100 + 60 + 1) >> 1},      // v 8400: level 1
        {750, 100},                      // v 9400: level 0
        {-1, 100},                       // -1 entries read as 65535
    };
    const uint16_t thresholds[3] = {7000, 8000, 9000};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.neighbour);
        uint8_t cur[16 * 16];
        uint8_t past[16 * 16];
        std::memset(cur, 100, sizeof cur);
        std::memset(past, 60, sizeof past);
        // The macroblock's noise state with its one-entry margin, rows of 6.
        int16_t noise[6 * 6];
        for (int16_t& e : noise) {
            e = static_cast<int16_t>(c.neighbour);
        }
        xz264::H264_MacroBlockNoiseReducer_C(cur, past, 16, noise + 7, 6, thresholds);
        // Block 0 sees the margin on two sides and its inner neighbours'
        // previous entries on the other two: all `neighbour`.
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x) {
                ASSERT_EQ(cur[16 * y + x], c.sample);
            }
        }
        for (int r = 0; r < 4; ++r) {
            for (int k = 0; k < 4; ++k) {
                EXPECT_EQ(static_cast<uint16_t>(noise[7 + 6 * r + k]), 1600);
            }
        }
        EXPECT_EQ(noise[0], c.neighbour) << "the margin is not written";
    }
    // A block equal to its past with all neighbours 0 is level 3 and unchanged.
    uint8_t cur[16 * 16];
    std::memset(cur, 77, sizeof cur);
    int16_t noise[36] = {};
    xz264::H264_MacroBlockNoiseReducer_C(cur, cur, 16, noise + 7, 6, thresholds);
    EXPECT_TRUE(All(cur, sizeof cur, 77));
}

TEST(NoiseReducer, Thresholds) {
    struct Case {
        int qp;
        uint16_t t0, t1, t2;
    };
    const Case cases[] = {
        {7, 8, 16, 32},       // 1.5 x 1
        {14, 96, 192, 384},   // 1.5 x 8 = 12
        {15, 120, 240, 480},  // 1.75 x 9 = 15.75
        {19, 176, 352, 704},  // 1.75 x 13 = 22.75
        {20, 224, 448, 896},  // 2 x 14 = 28
    };
    for (const Case& c : cases) {
        uint16_t t[3];
        xz264::SetMaxNoise(c.qp, t);
        EXPECT_EQ(t[0], c.t0) << c.qp;
        EXPECT_EQ(t[1], c.t1) << c.qp;
        EXPECT_EQ(t[2], c.t2) << c.qp;
    }
}

// Every macroblock predicted with vector (dx, 0) and +4 on luma at QP 16.
std::vector<uint8_t> Moving(int mbs, int dx) {
    BitWriter w;
    for (int i = 0; i < mbs; ++i) {
        older::InterDc(w, 0, i == 0 ? dx : 0, 0, true);
    }
    return w.Bytes(0);
}

TEST(NoiseReducer, StateAcrossGroups) {
    // Groups: a key I picture of 128, then P pictures of +4. The first two
    // pictures meet noise entries of -1 and of 128^2 (against a past of 0)
    // and stay; the third sees entries of 16 (4^2) and is level 3 at QP 16
    // (T0 = 8 x 17): (136 + 7 x 132 + 4) >> 3 = 133.
    struct Case {
        const char* what;
        int width;
        int qp;
        int options;
        uint32_t third_code;
        int third_dx;
        int third;
    };
    const Case cases[] = {
        {"on", 48, 16, 1, H264_GROUP_REF, 0, 133},
        {"off", 48, 16, 0, H264_GROUP_REF, 0, 136},
        {"display width not a multiple of 16", 40, 16, 1, H264_GROUP_REF, 0, 136},
        {"moving macroblocks", 48, 16, 1, H264_GROUP_REF, 8, 136},
        {"moving macroblocks of a key group", 48, 16, 1, H264_GROUP_KEY, 8, 133},
        {"QP 6 (+1 per picture)", 48, 6, 1, H264_GROUP_REF, 0, 130},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Dec dec(c.width, 32, {false, c.options});
        ASSERT_NE(dec.handle(), nullptr);
        const size_t luma = dec.Luma();
        const int step = c.qp == 16 ? 4 : 1;
        OlderUnit i = Unit(0x1003, IntraFlat(6));
        i.qp = static_cast<int8_t>(c.qp);
        ASSERT_EQ(dec.Decode(H264_GROUP_KEY, {i}), 1);
        EXPECT_TRUE(All(dec.Y(0), luma, 128));
        OlderUnit p = Unit(0x1004, InterFlat(6, true));
        p.qp = static_cast<int8_t>(c.qp);
        ASSERT_EQ(dec.Decode(H264_GROUP_REF, {p}), 1);
        EXPECT_TRUE(All(dec.Y(0), luma, 128 + step));
        p.top = Moving(6, c.third_dx);
        ASSERT_EQ(dec.Decode(c.third_code, {p}), 1);
        EXPECT_TRUE(All(dec.Y(0), luma, c.third));
        EXPECT_TRUE(All(dec.U(0), luma / 4, 128)) << "chroma is not filtered";
    }
}

}  // namespace
}  // namespace xz264test
