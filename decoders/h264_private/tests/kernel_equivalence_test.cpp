// Every slot of each kernel set against the portable kernel, called by its
// own name, on the same random inputs: every factor row, levels up to the
// older syntax's escapes, sparse blocks, all fractional positions of the
// three luma filters and of chroma, strengths and quantisers of both loop
// filters, the noise reducer's levels, sample extremes. Outputs and every
// buffer a kernel may write are compared byte for byte; the buffers are cut
// to what the portable kernel reads, so that a reach beyond shows under
// AddressSanitizer.
#include <gtest/gtest.h>
#include <testsupport/KernelSets.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernels.h"
#include "stages.h"

namespace xz264 {
namespace {

constexpr int kRounds = 300;

class Random : public testsupport::KernelRandom {
public:
    using KernelRandom::KernelRandom;

    // A level of at most `limit` in magnitude: most are 0, a few at the
    // limit.
    int16_t Level(int limit) {
        const int k = In(0, 9);
        if (k < 5) {
            return 0;
        }
        if (k == 9) {
            return static_cast<int16_t>(OneIn(2) ? limit : -limit);
        }
        const int small = std::min(limit, 16);
        return static_cast<int16_t>(k < 8 ? In(-small, small) : In(-limit, limit));
    }
};

class KernelEquivalence
    : public testsupport::KernelSetTest<KernelSet, KernelTable, H264_kernel_sets> {
protected:
    Random rnd_{0x585a3236u};
};

// The sweeps and the extreme areas, for the vector sets only: the portable
// set is the one they are held to.
class KernelSweeps : public KernelEquivalence {};

// The factor rows a stream can choose: the older rows of QP -8 to 39, the
// rows of the 0 to 51 scale, the ones of intra 16x16 (the 4x4 kernels), or
// the 8x8 rows.
std::vector<const int16_t*> FactorRows(bool eight) {
    std::vector<const int16_t*> rows;
    if (eight) {
        for (const auto& r : H264_dequant_coef8_shift_jm90) {
            rows.push_back(r.data());
        }
        return rows;
    }
    static constexpr int16_t kOnes[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    rows.push_back(kOnes);
    for (int q = 0; q < 48; ++q) {
        rows.push_back(H264_dequant_coef_shift_jm20[q].data());
    }
    for (const auto& r : H264_dequant_coef_shift_jm90) {
        rows.push_back(r.data());
    }
    return rows;
}

// The factor a row gives coefficient i of a 4x4 (or 8x8) block.
int FactorOf(const int16_t* factors, int i, bool eight) {
    return eight ? factors[8 * ((i & 1) != 0                 ? 1
                                : (i % 8 == 0 || i % 8 == 4) ? 0
                                                             : 2) +
                           i / 8]
                 : factors[((i & 1) * 4) + ((i / 4) & 3)];
}

// The largest level of coefficient i whose product with its factor stays
// within what the kernels are given: levels of the older syntax's escapes
// (below 2^13) times its factors for the 8x8 block, whose kernels compute
// in 64 bits; the 4x4 sums stay in 32 bits for products below 2^25.
int LevelLimit(const int16_t* factors, int i, bool eight) {
    const int64_t bound = eight ? (int64_t{1} << 13) * 5760 : int64_t{1} << 25;
    return static_cast<int>(
        std::min<int64_t>(32767, bound / std::max(1, std::abs(FactorOf(factors, i, eight)))));
}

// A picture area with room for a 16x16 block and its neighbours.
constexpr int kPitch = 64;
constexpr int kOrigin = 24 * kPitch + 24;

// The transform slots, each with the span of the coefficients it reads.
struct TransformSlot {
    const char* name;
    std::atomic<IdctFn> KernelTable::*slot;
    IdctFn portable;
    int coeffs;
    bool eight;
};
const TransformSlot kTransformSlots[] = {
    {"luma 4x4", &KernelTable::luma_idct, H264_luma_idct_C, 16, false},
    {"luma quadrant of 4x4 blocks", &KernelTable::luma_idct_inter8x8, H264_luma_idct_inter8x8_C, 96,
     false},
    {"chroma", &KernelTable::chroma_idct, H264_chroma_idct_C, 64, false},
    {"luma 8x8", &KernelTable::luma_idct8x8, H264_luma_idct8x8_C, 64, true},
};

TEST_P(KernelEquivalence, Transforms) {
    for (const TransformSlot& s : kTransformSlots) {
        const std::vector<const int16_t*> rows = FactorRows(s.eight);
        for (int round = 0; round < 2 * kRounds; ++round) {
            const int16_t* factors = round < static_cast<int>(rows.size())
                                         ? rows[round]
                                         : rows[rnd_.In(0, rows.size() - 1)];
            std::vector<int16_t> coeffs(s.coeffs);
            const int kind = rnd_.In(0, 3);  // dense, DC only, empty blocks, one AC
            for (int i = 0; i < s.coeffs; ++i) {
                if (kind == 0 || (kind == 1 && i % 16 == 0) || (kind == 3 && rnd_.OneIn(20))) {
                    coeffs[i] = rnd_.Level(LevelLimit(factors, i, s.eight));
                }
            }
            std::vector<uint8_t> pic(kPitch * 48);
            rnd_.Fill(pic);
            std::vector<uint8_t> pic2 = pic;
            std::vector<int16_t> coeffs2 = coeffs;
            const int stride = rnd_.OneIn(2) ? kPitch : 16;
            Kernel(table_.*s.slot)(pic.data() + kOrigin, nullptr, coeffs.data(), factors, stride);
            s.portable(pic2.data() + kOrigin, nullptr, coeffs2.data(), factors, stride);
            ASSERT_EQ(pic, pic2) << s.name << " round " << round;
            ASSERT_EQ(coeffs, coeffs2) << s.name << ": coefficients left behind";
        }
    }
}

// Every block with one coefficient: each position, every level up to 256
// and the ends its factor allows, under the rows of factor 1, the smallest
// and the largest QP of both scales (the 8x8 table's first and last), added
// to a mid-grey picture.
TEST_P(KernelSweeps, TransformsOfSingleCoefficients) {
    static constexpr int16_t kOnes[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    for (const TransformSlot& s : kTransformSlots) {
        const std::vector<const int16_t*> rows =
            s.eight ? std::vector<const int16_t*>{H264_dequant_coef8_shift_jm90.front().data(),
                                                  H264_dequant_coef8_shift_jm90.back().data()}
                    : std::vector<const int16_t*>{kOnes, H264_dequant_coef_shift_jm20[0].data(),
                                                  H264_dequant_coef_shift_jm20[47].data(),
                                                  H264_dequant_coef_shift_jm90.front().data(),
                                                  H264_dequant_coef_shift_jm90.back().data()};
        for (size_t row = 0; row < rows.size(); ++row) {
            const int16_t* factors = rows[row];
            testsupport::ExpectSameOnSingleCoefficients(
                std::string(s.name) + ", factor row " + std::to_string(row), s.coeffs, 256,
                [&](int i) { return LevelLimit(factors, i, s.eight); }, 16, 16,
                [&](bool set, uint8_t* pic, int16_t* coeffs) {
                    (set ? Kernel(table_.*s.slot) : s.portable)(pic, nullptr, coeffs, factors, 16);
                });
        }
    }
}

// A reference area cut to the reach of a 16x16 luma filter (or an 8x8
// chroma one) around a block at its whole-sample position.
struct Reach {
    int left, right, above, below;
};

TEST_P(KernelEquivalence, LumaInterpolation) {
    struct Slot {
        const char* name;
        std::atomic<LumaPredFn> KernelTable::*slot;
        LumaPredFn portable;
        Reach reach;  // samples read beyond the 16x16 block
    };
    const Slot slots[] = {
        {"6-tap", &KernelTable::luma_prediction_6tap, H264_luma_prediction_6tap_C, {2, 3, 2, 3}},
        {"2-tap", &KernelTable::luma_prediction_2tap, H264_luma_prediction_2tap_C, {0, 1, 0, 1}},
        {"bicubic",
         &KernelTable::luma_prediction_bicubic,
         H264_luma_prediction_bicubic_C,
         {1, 2, 1, 2}},
    };
    for (const Slot& s : slots) {
        for (int round = 0; round < 2 * kRounds; ++round) {
            // All sixteen positions, then random vectors of up to 4 samples
            // within an area that reaches just as far.
            const int fx = round < 16 ? round & 3 : rnd_.In(0, 3);
            const int fy = round < 16 ? round >> 2 : rnd_.In(0, 3);
            const int wx = round < 16 ? 0 : rnd_.In(-4, 4);
            const int wy = round < 16 ? 0 : rnd_.In(-4, 4);
            const int width = 16 + s.reach.left + s.reach.right + 8;
            const int height = 16 + s.reach.above + s.reach.below + 8;
            std::vector<uint8_t> ref(width * height);
            rnd_.Fill(ref);
            const uint8_t* block = ref.data() + (s.reach.above + 4) * width + s.reach.left + 4;
            const Mv mv{static_cast<int16_t>(4 * wx + fx), static_cast<int16_t>(4 * wy + fy)};
            const int ds = rnd_.OneIn(2) ? 16 : 48;
            std::vector<uint8_t> out(ds * 16);
            rnd_.Fill(out);  // the 2-tap filter leaves it for quarter positions
            std::vector<uint8_t> out2 = out;
            Kernel(table_.*s.slot)(out.data(), block, &mv, width, ds);
            s.portable(out2.data(), block, &mv, width, ds);
            ASSERT_EQ(out, out2) << s.name << " vector (" << mv.x << ", " << mv.y << ")";
        }
    }
}

// The block at the corners of an area that holds only the reach: a read
// beyond it leaves the buffer.
TEST_P(KernelEquivalence, LumaInterpolationAtBufferEnds) {
    struct Slot {
        std::atomic<LumaPredFn> KernelTable::*slot;
        LumaPredFn portable;
        Reach reach;
    };
    const Slot slots[] = {
        {&KernelTable::luma_prediction_6tap, H264_luma_prediction_6tap_C, {2, 3, 2, 3}},
        {&KernelTable::luma_prediction_2tap, H264_luma_prediction_2tap_C, {0, 1, 0, 1}},
        {&KernelTable::luma_prediction_bicubic, H264_luma_prediction_bicubic_C, {1, 2, 1, 2}},
    };
    for (const Slot& s : slots) {
        for (int pos = 0; pos < 16; ++pos) {
            const int width = 16 + s.reach.left + s.reach.right;
            const int height = 16 + s.reach.above + s.reach.below;
            std::vector<uint8_t> ref(width * height);
            rnd_.Fill(ref);
            const Mv mv{static_cast<int16_t>(pos & 3), static_cast<int16_t>(pos >> 2)};
            std::vector<uint8_t> out(256, 7);
            std::vector<uint8_t> out2 = out;
            const uint8_t* block = ref.data() + s.reach.above * width + s.reach.left;
            Kernel(table_.*s.slot)(out.data(), block, &mv, width, 16);
            s.portable(out2.data(), block, &mv, width, 16);
            ASSERT_EQ(out, out2) << "position " << pos;
        }
    }
}

// The three luma filters at every position on areas at the sample
// extremes, where the sums of the six-tap centre sample leave 16 bits.
TEST_P(KernelSweeps, LumaInterpolationOnExtremeAreas) {
    struct Slot {
        const char* name;
        std::atomic<LumaPredFn> KernelTable::*slot;
        LumaPredFn portable;
    };
    const Slot slots[] = {
        {"6-tap", &KernelTable::luma_prediction_6tap, H264_luma_prediction_6tap_C},
        {"2-tap", &KernelTable::luma_prediction_2tap, H264_luma_prediction_2tap_C},
        {"bicubic", &KernelTable::luma_prediction_bicubic, H264_luma_prediction_bicubic_C},
    };
    constexpr int kWidth = 32;
    constexpr int kHeight = 28;
    std::vector<uint8_t> ref(kWidth * kHeight);
    std::vector<uint8_t> before(16 * 16);
    rnd_.Fill(before);  // the 2-tap filter leaves it for quarter positions
    testsupport::ForEachExtremeArea(ref, kWidth, kHeight, [&](const std::string& area) {
        if (HasFailure()) {
            return;  // the first difference says enough
        }
        const uint8_t* block = ref.data() + 4 * kWidth + 4;
        for (const Slot& s : slots) {
            for (int pos = 0; pos < 16; ++pos) {
                const Mv mv{static_cast<int16_t>(pos & 3), static_cast<int16_t>(pos >> 2)};
                std::vector<uint8_t> out = before;
                std::vector<uint8_t> out2 = before;
                Kernel(table_.*s.slot)(out.data(), block, &mv, kWidth, 16);
                s.portable(out2.data(), block, &mv, kWidth, 16);
                ASSERT_EQ(out, out2) << s.name << ", position " << pos << ", " << area;
            }
        }
    });
}

TEST_P(KernelEquivalence, ChromaInterpolationAndAverages) {
    for (int round = 0; round < 2 * kRounds; ++round) {
        // A chroma plane of width 32 with its border of 16; the block at
        // (8, 8) and vectors up to 12 samples each way.
        constexpr int kWidth = 32;
        constexpr int kStride = kWidth + 2 * kBorderC;
        std::vector<uint8_t> plane(kStride * (24 + 2 * kBorderC));
        rnd_.Fill(plane);
        const Mv mv{static_cast<int16_t>(rnd_.In(-96, 96)), static_cast<int16_t>(rnd_.In(-96, 96))};
        const int ds = rnd_.OneIn(2) ? 8 : 40;
        std::vector<uint8_t> out(ds * 8);
        rnd_.Fill(out);
        std::vector<uint8_t> out2 = out;
        Kernel(table_.chroma_prediction)(8, 8, kWidth, ds, out.data(), &mv, plane.data());
        H264_chroma_prediction_C(8, 8, kWidth, ds, out2.data(), &mv, plane.data());
        ASSERT_EQ(out, out2) << "chroma vector (" << mv.x << ", " << mv.y << ")";

        std::vector<uint8_t> a(256);
        std::vector<uint8_t> b(256);
        rnd_.Fill(a);
        rnd_.Fill(b);
        std::vector<uint8_t> avg(48 * 16);
        rnd_.Fill(avg);
        std::vector<uint8_t> avg2 = avg;
        Kernel(table_.luma_mb_average)(avg.data(), a.data(), b.data(), 48);
        H264_luma_mb_average_C(avg2.data(), a.data(), b.data(), 48);
        ASSERT_EQ(avg, avg2) << "luma average";
        const std::vector<uint8_t> a8(a.begin(), a.begin() + 64);
        const std::vector<uint8_t> b8(b.begin(), b.begin() + 64);
        Kernel(table_.chroma_mb_average)(avg.data(), a8.data(), b8.data(), ds);
        H264_chroma_mb_average_C(avg2.data(), a8.data(), b8.data(), ds);
        ASSERT_EQ(avg, avg2) << "chroma average";
    }
}

// Chroma fractions at a plane cut to the reach of the block: a plane of
// stride 9 (its "width" 9 less the two borders) with the block at its first
// sample.
TEST_P(KernelEquivalence, ChromaInterpolationAtBufferEnds) {
    constexpr int kWidth = 9 - 2 * kBorderC;
    for (int frac = 0; frac < 64; ++frac) {
        std::vector<uint8_t> plane(9 * 9);
        rnd_.Fill(plane);
        const Mv mv{static_cast<int16_t>(frac & 7), static_cast<int16_t>(frac >> 3)};
        std::vector<uint8_t> out(64, 3);
        std::vector<uint8_t> out2 = out;
        Kernel(table_.chroma_prediction)(-kBorderC, -kBorderC, kWidth, 8, out.data(), &mv,
                                         plane.data());
        H264_chroma_prediction_C(-kBorderC, -kBorderC, kWidth, 8, out2.data(), &mv, plane.data());
        ASSERT_EQ(out, out2) << "fraction " << frac;
    }
}

// A strength record of one of the kinds the decoder derives: intra (4 on
// the macroblock edges, 3 inside), inter (0 to 2, with 1 only on macroblock
// edges), 4 on some segments of a macroblock edge, or anything.
void Strengths(Random& rnd, uint8_t* bs) {
    const int kind = rnd.In(0, 3);
    for (int i = 0; i < 32; ++i) {
        const bool mb_edge = (i & 15) < 4;
        switch (kind) {
            case 0:
                bs[i] = mb_edge ? 4 : 3;
                break;
            case 1:
                bs[i] = static_cast<uint8_t>(mb_edge ? rnd.In(0, 2) : 2 * rnd.In(0, 1));
                break;
            case 2:
                bs[i] = static_cast<uint8_t>(mb_edge ? (rnd.OneIn(2) ? 4 : rnd.In(0, 3))
                                                     : rnd.In(0, 3));
                break;
            default:
                bs[i] = static_cast<uint8_t>(rnd.In(0, 4));
        }
    }
    if (rnd.OneIn(4)) {
        const int edge = rnd.In(0, 7);
        std::fill(bs + 4 * edge, bs + 4 * edge + 4, 0);
    }
}

TEST_P(KernelEquivalence, MacroblockLoopFilter) {
    // Luma 48 wide with the macroblock at (16, 16), chroma 24 wide at (8, 8).
    constexpr int kStride = 48;
    constexpr int kStrideC = kStride / 2;
    for (int round = 0; round < 4 * kRounds; ++round) {
        std::vector<uint8_t> y(kStride * 48);
        std::vector<uint8_t> u(kStrideC * 24);
        std::vector<uint8_t> v(kStrideC * 24);
        rnd_.Fill(y);
        rnd_.Fill(u);
        rnd_.Fill(v);
        std::vector<uint8_t> y2 = y, u2 = u, v2 = v;
        uint8_t bs[32];
        Strengths(rnd_, bs);
        // The tables of the 0 to 51 scale, or the older ones.
        const bool wide = rnd_.OneIn(2);
        const int q = wide ? rnd_.In(0, 51) : rnd_.In(0, 39);
        const int qc = wide ? H264_QP_SCALE_CR_JM90[q] : H264_QP_SCALE_CR_JM20[q];
        const int alpha = wide ? H264_ALPHA_TABLE_JM61E[q] : H264_ALPHA_TABLE[q];
        const int beta = wide ? H264_BETA_TABLE_JM61E[q] : H264_BETA_TABLE[q];
        const uint8_t* clip = wide ? H264_CLIP_TAB_JM61E[q] : H264_CLIP_TAB[q].data();
        const int alpha_c = wide ? H264_ALPHA_TABLE_JM61E[qc] : H264_ALPHA_TABLE[qc];
        const int beta_c = wide ? H264_BETA_TABLE_JM61E[qc] : H264_BETA_TABLE[qc];
        const uint8_t* clip_c = wide ? H264_CLIP_TAB_JM61E[qc] : H264_CLIP_TAB[qc].data();
        const int luma = 16 * kStride + 16;
        const int chroma = 8 * kStrideC + 8;
        Kernel(table_.DeblockMb_jm61e)(y.data() + luma, u.data() + chroma, v.data() + chroma, bs,
                                       kStride, alpha, beta, clip, alpha_c, beta_c, clip_c);
        H264_DeblockMb_jm61e_C(y2.data() + luma, u2.data() + chroma, v2.data() + chroma, bs,
                               kStride, alpha, beta, clip, alpha_c, beta_c, clip_c);
        ASSERT_EQ(y, y2) << "luma, QP " << q << " round " << round;
        ASSERT_EQ(u, u2) << "Cb, QP " << q << " round " << round;
        ASSERT_EQ(v, v2) << "Cr, QP " << q << " round " << round;
    }
}

// The older filter over a picture of 3 x 3 macroblocks of every kind, in P
// and B pictures of both generations.
TEST_P(KernelEquivalence, OlderPictureLoopFilter) {
    constexpr int kW = 48;
    constexpr int kH = 48;
    constexpr int kMbs = 9;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<H264_MB_INFO> info(kMbs);
        std::vector<Mv> motion(kMbs), fwd(kMbs), bwd(kMbs), dfwd(kMbs), dbwd(kMbs);
        std::vector<int8_t> rf(kMbs), rb(kMbs);
        for (int i = 0; i < kMbs; ++i) {
            const int t = rnd_.In(0, 3);
            info[i].type = static_cast<uint16_t>(t == 0 ? 9 : t == 1 ? 10 : t == 2 ? 0 : 1);
            info[i].cbp_blk = static_cast<uint16_t>(rnd_.OneIn(3) ? 0 : rnd_.In(0, 0xFFFF));
            for (Mv* m : {&motion[i], &fwd[i], &bwd[i], &dfwd[i], &dbwd[i]}) {
                *m = Mv{static_cast<int16_t>(rnd_.In(-8, 8)), static_cast<int16_t>(rnd_.In(-8, 8))};
            }
            rf[i] = static_cast<int8_t>(rnd_.In(-1, 0));
            rb[i] = static_cast<int8_t>(rnd_.In(-1, 0));
        }
        std::vector<uint8_t> y(kW * kH), u(kW * kH / 4), v(kW * kH / 4);
        rnd_.Fill(y);
        rnd_.Fill(u);
        rnd_.Fill(v);
        std::vector<uint8_t> y2 = y, u2 = u, v2 = v;
        Context ctx{};
        ctx.width = kW;
        ctx.height = kH;
        ctx.qp = rnd_.In(-8, 45);
        ctx.picture_type = rnd_.OneIn(2) ? kPictureP : kPictureB;
        ctx.generation = static_cast<int16_t>(rnd_.OneIn(2) ? kGeneration20 : kGeneration90);
        ctx.flags = rnd_.OneIn(4) ? kFlag8x8 : 0;
        ctx.mb_info = info.data();
        ctx.refs[0].motion = motion.data();
        ctx.ref = &ctx.refs[0];
        ctx.mv_fwd = fwd.data();
        ctx.mv_bwd = bwd.data();
        ctx.mv_direct_fwd = dfwd.data();
        ctx.mv_direct_bwd = dbwd.data();
        ctx.ref_fwd = rf.data();
        ctx.ref_bwd = rb.data();
        ctx.out_y = y.data();
        ctx.out_u = u.data();
        ctx.out_v = v.data();
        Kernel(table_.DeblockFrame_jm20)(&ctx);
        ctx.out_y = y2.data();
        ctx.out_u = u2.data();
        ctx.out_v = v2.data();
        H264_DeblockFrame_jm20_C(&ctx);
        ASSERT_EQ(y, y2) << "luma, QP " << ctx.qp << " round " << round;
        ASSERT_EQ(u, u2) << "Cb, QP " << ctx.qp << " round " << round;
        ASSERT_EQ(v, v2) << "Cr, QP " << ctx.qp << " round " << round;
    }
}

TEST_P(KernelEquivalence, NoiseReducerAndFieldSynthesis) {
    constexpr int kStride = 32;
    constexpr int kNoiseStride = 10;
    for (int round = 0; round < 2 * kRounds; ++round) {
        std::vector<uint8_t> cur(kStride * 16);
        std::vector<uint8_t> past(kStride * 16);
        rnd_.Fill(cur);
        // The past picture: the current one changed a little, or anything.
        const int change = rnd_.In(0, 3) == 0 ? 255 : rnd_.In(0, 6);
        for (size_t i = 0; i < cur.size(); ++i) {
            past[i] = static_cast<uint8_t>(std::clamp(cur[i] + rnd_.In(-change, change), 0, 255));
        }
        // The macroblock's sixteen entries and the margin around them: small
        // measures, -1 (unfiltered) or anything.
        std::vector<int16_t> noise(kNoiseStride * 6);
        for (int16_t& e : noise) {
            const int k = rnd_.In(0, 3);
            e = static_cast<int16_t>(k == 0   ? -1
                                     : k == 1 ? rnd_.In(-32768, 32767)
                                              : rnd_.In(0, 40));
        }
        uint16_t thresholds[3];
        SetMaxNoise(rnd_.In(7, 51), thresholds);
        std::vector<uint8_t> cur2 = cur;
        std::vector<int16_t> noise2 = noise;
        Kernel(table_.MacroBlockNoiseReducer)(cur.data(), past.data(), kStride,
                                              noise.data() + kNoiseStride + 1, kNoiseStride,
                                              thresholds);
        H264_MacroBlockNoiseReducer_C(cur2.data(), past.data(), kStride,
                                      noise2.data() + kNoiseStride + 1, kNoiseStride, thresholds);
        ASSERT_EQ(cur, cur2) << "noise reducer, round " << round;
        ASSERT_EQ(noise, noise2) << "noise state, round " << round;

        // Field synthesis over widths of 8 to 368 (chroma of 16 upwards).
        const int width = 8 * rnd_.In(1, 46);
        const int rows = rnd_.In(1, 6);
        std::vector<uint8_t> src(width * rows);
        rnd_.Fill(src);
        std::vector<uint8_t> dst(width * rows);
        rnd_.Fill(dst);
        std::vector<uint8_t> dst2 = dst;
        Kernel(table_.LinearField)(src.data(), dst.data(), width, rows);
        H264_LinearField_C(src.data(), dst2.data(), width, rows);
        ASSERT_EQ(dst, dst2) << "field of width " << width << ", " << rows << " rows";
    }
}

// The output copies: into a slot (any width and alignment) and into a
// bordered reference (its aligned rows, and others).
TEST_P(KernelEquivalence, OutputCopies) {
    for (int round = 0; round < kRounds; ++round) {
        const int width = rnd_.OneIn(2) ? 16 * rnd_.In(1, 60) : rnd_.In(1, 200);
        const int rows = rnd_.In(1, 17);
        const int border = rnd_.OneIn(2) ? kBorder : rnd_.In(0, 20);
        const int src_stride = width + rnd_.In(0, 40);
        const int dst_stride = width + 2 * border + rnd_.In(0, 1) * 16;
        const int offset = rnd_.OneIn(2) ? 0 : rnd_.In(1, 15);
        std::vector<uint8_t> src(static_cast<size_t>(src_stride) * rows);
        rnd_.Fill(src);
        alignas(16) static uint8_t storage[2][(960 + 64 + 16) * 17 + 16];
        for (uint8_t* out : storage) {
            std::memset(out, 0x3C, sizeof storage[0]);
        }
        const bool bordered = rnd_.OneIn(2);
        if (bordered) {
            Kernel(table_.copy_rows_bordered)(storage[0] + offset, dst_stride, src.data(),
                                              src_stride, width, border, rows);
            kernelsets::CopyRowsBorderedPortable(storage[1] + offset, dst_stride, src.data(),
                                                 src_stride, width, border, rows);
        } else {
            Kernel(table_.copy_rows)(storage[0] + offset, dst_stride, src.data(), src_stride, width,
                                     rows);
            kernelsets::CopyRowsPortable(storage[1] + offset, dst_stride, src.data(), src_stride,
                                         width, rows);
        }
        ASSERT_EQ(0, std::memcmp(storage[0], storage[1], sizeof storage[0]))
            << (bordered ? "bordered " : "") << width << "x" << rows << ", border " << border
            << ", offset " << offset;
    }
}

INSTANTIATE_TEST_SUITE_P(Sets, KernelEquivalence,
                         ::testing::Range(0, testsupport::KernelSetCount<H264_kernel_sets>()),
                         testsupport::KernelSetName<H264_kernel_sets>);
INSTANTIATE_TEST_SUITE_P(Sets, KernelSweeps,
                         ::testing::Range(1, testsupport::KernelSetCount<H264_kernel_sets>()),
                         testsupport::KernelSetName<H264_kernel_sets>);

TEST(KernelChoice, TheEnvironmentForcesThePortableSet) {
    testsupport::ExpectChoiceFollowsSwitch<H264_kernel_sets>(H264_choose_kernel_set);
}

}  // namespace
}  // namespace xz264
