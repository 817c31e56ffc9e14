// Every slot of each kernel set against the portable kernel, called by its
// own name, on the same random inputs: coefficient blocks from sparse to
// dense and at the ends of the dequantised range, levels over all of 16
// bits, every quantiser, sample extremes, both rounding controls, line
// counts and widths that are no multiple of a vector. Outputs and every
// buffer a kernel may write are compared byte for byte.
#include <gtest/gtest.h>
#include <testsupport/KernelSets.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernels.h"

namespace mp4dec {
namespace {

constexpr int kRounds = 300;

class Random : public testsupport::KernelRandom {
public:
    using KernelRandom::KernelRandom;

    // A dequantised coefficient (-2048..2047): mostly 0 in sparse blocks,
    // any value in dense ones, the two ends now and then.
    int16_t Coefficient(bool dense) {
        const int k = In(0, 9);
        if (!dense && k < 6) {
            return 0;
        }
        if (k == 9) {
            return static_cast<int16_t>(OneIn(2) ? 2047 : -2048);
        }
        return static_cast<int16_t>(k < 7 ? In(-40, 40) : In(-2048, 2047));
    }

    // A quantised level before dequantisation: any 16-bit value.
    int16_t Level() {
        const int k = In(0, 9);
        if (k < 4) {
            return 0;
        }
        if (k == 9) {
            return static_cast<int16_t>(OneIn(2) ? -32768 : 32767);
        }
        return static_cast<int16_t>(k < 7 ? In(-60, 60) : In(-32768, 32767));
    }
};

class KernelEquivalence
    : public testsupport::KernelSetTest<KernelSet, KernelTable, MP4DEC_kernel_sets> {
protected:
    Random rnd_{0x4d503444u};
};

// The sweeps and the extreme areas, for the vector sets only: the portable
// set is the one they are held to.
class KernelSweeps : public KernelEquivalence {};

// A picture area with room around a block for strides, filter taps and the
// extra samples of odd vectors.
constexpr int kPitch = 80;
constexpr int kRows = 64;
constexpr int kOrigin = 24 * kPitch + 24;

TEST_P(KernelEquivalence, InverseTransforms) {
    struct Slot {
        const char* name;
        std::atomic<IdctFn> KernelTable::*slot;
        IdctFn portable;
    };
    const Slot slots[] = {{"intra", &KernelTable::idct_intra, MP4DEC_idct_intra_c},
                          {"inter", &KernelTable::idct_inter, MP4DEC_idct_inter_c}};
    for (const Slot& s : slots) {
        for (int round = 0; round < kRounds; ++round) {
            const int count = rnd_.In(1, 6);
            const bool dense = rnd_.OneIn(3);
            std::vector<int16_t> blocks(6 * 64, 0);
            for (int i = 0; i < 64 * count; ++i) {
                blocks[i] = rnd_.Coefficient(dense);
            }
            if (rnd_.OneIn(8)) {  // a DC alone, or the ends everywhere
                for (int i = 0; i < 64 * count; ++i) {
                    blocks[i] = static_cast<int16_t>(i % 64 == 0 ? blocks[i] : 0);
                }
            } else if (rnd_.OneIn(8)) {
                for (int i = 0; i < 64 * count; ++i) {
                    blocks[i] = static_cast<int16_t>(rnd_.OneIn(2) ? 2047 : -2048);
                }
            }
            std::vector<uint8_t> pic(kPitch * kRows);
            rnd_.Fill(pic);
            uint8_t* dst[6];
            uint8_t* dst2[6];
            int stride[6];
            std::vector<uint8_t> pic2 = pic;
            for (int b = 0; b < count; ++b) {
                stride[b] = rnd_.OneIn(2) ? kPitch : 2 * kPitch;
                const int off = rnd_.In(0, 2) * 8 * kPitch + rnd_.In(0, 7) * 8;
                dst[b] = pic.data() + off;
                dst2[b] = pic2.data() + off;
            }
            std::vector<int16_t> blocks2 = blocks;
            Kernel(table_.*s.slot)(blocks.data(), dst, stride, count);
            s.portable(blocks2.data(), dst2, stride, count);
            ASSERT_EQ(pic, pic2) << s.name << ", round " << round;
            ASSERT_EQ(blocks, blocks2) << s.name << ": coefficients left behind";
        }
    }
}

TEST_P(KernelEquivalence, IntraDequantisers) {
    struct Slot {
        const char* name;
        std::atomic<DequantIntraFn> KernelTable::*slot;
        DequantIntraFn portable;
    };
    const Slot slots[] = {
        {"H.263", &KernelTable::dequant_h263_intra, MP4DEC_dequant_h263_intra_MB_c},
        {"MPEG", &KernelTable::dequant_mpeg_intra, MP4DEC_dequant_mpeg_intra_MB_c}};
    for (const Slot& s : slots) {
        for (int round = 0; round < kRounds; ++round) {
            const int q = round < 31 ? round + 1 : rnd_.In(1, 31);
            const int dc_scalers[2] = {rnd_.In(8, 46), rnd_.In(8, 25)};
            std::vector<int16_t> matrices(128);
            for (int16_t& w : matrices) {
                w = static_cast<int16_t>(rnd_.OneIn(10) ? rnd_.In(0, 1) * 255 : rnd_.In(1, 255));
            }
            matrices[0] = 8;
            std::vector<int16_t> blocks(6 * 64);
            for (int16_t& c : blocks) {
                c = rnd_.Level();
            }
            std::vector<int16_t> blocks2 = blocks;
            Kernel(table_.*s.slot)(blocks.data(), q, dc_scalers, matrices.data());
            s.portable(blocks2.data(), q, dc_scalers, matrices.data());
            ASSERT_EQ(blocks, blocks2) << s.name << ", q " << q << ", round " << round;
        }
    }
}

TEST_P(KernelEquivalence, HalfSamplePrediction) {
    struct Slot {
        const char* name;
        std::atomic<HalfpelFn> (KernelTable::*slots)[kHalfpelKinds];
        const HalfpelFn* portable;
    };
    const Slot slots[] = {{"8x8", &KernelTable::halfpel8, MP4DEC_halfpel8_c},
                          {"8x8 averaged", &KernelTable::halfpel8_add, MP4DEC_halfpel8_add_c},
                          {"16x16", &KernelTable::halfpel16, MP4DEC_halfpel16_c},
                          {"16x16 averaged", &KernelTable::halfpel16_add, MP4DEC_halfpel16_add_c}};
    for (const Slot& s : slots) {
        for (int kind = 0; kind < kHalfpelKinds; ++kind) {
            for (int round = 0; round < kRounds / 4; ++round) {
                std::vector<uint8_t> ref(kPitch * kRows);
                std::vector<uint8_t> pic(kPitch * kRows);
                rnd_.Fill(ref);
                rnd_.Fill(pic);
                std::vector<uint8_t> pic2 = pic;
                const int stride = rnd_.OneIn(2) ? kPitch : 40;
                const int at = rnd_.In(0, 16) * stride + rnd_.In(0, 20);
                const int rounding = rnd_.In(0, 1);
                Kernel((table_.*s.slots)[kind])(pic.data() + at, ref.data() + at + 1, stride,
                                                rounding);
                s.portable[kind](pic2.data() + at, ref.data() + at + 1, stride, rounding);
                ASSERT_EQ(pic, pic2) << s.name << ", kind " << kind << ", round " << round;
            }
        }
    }
}

TEST_P(KernelEquivalence, QuarterSamplePasses) {
    for (int add = 0; add < 2; ++add) {
        const auto& slots = add != 0 ? table_.qpel_add : table_.qpel;
        const QpelPassFn* portable = add != 0 ? MP4DEC_QP_Add_Funcs_C : MP4DEC_QP_Funcs_C;
        for (int pass = 0; pass < kQpelPasses; ++pass) {
            const int n = pass < 6 ? 16 : 8;
            for (int round = 0; round < kRounds / 4; ++round) {
                std::vector<uint8_t> src(kPitch * kRows);
                std::vector<uint8_t> pic(kPitch * kRows);
                rnd_.Fill(src);
                rnd_.Fill(pic);
                std::vector<uint8_t> pic2 = pic;
                // The lines a prediction takes (n, or n + 1 into the
                // scratch), and now and then any count.
                const int k = rnd_.In(0, 5);
                const int count = k < 3 ? n : (k < 5 ? n + 1 : rnd_.In(1, 2 * n));
                const int stride = rnd_.OneIn(2) ? kPitch : 48;
                const int at = rnd_.In(0, 2) * kPitch + rnd_.In(0, 24);
                const int rounding = rnd_.In(0, 1);
                Kernel(slots[pass])(pic.data() + at, src.data() + at + 3, count, stride, rounding);
                portable[pass](pic2.data() + at, src.data() + at + 3, count, stride, rounding);
                ASSERT_EQ(pic, pic2) << (add != 0 ? "averaged " : "") << "pass " << pass
                                     << ", count " << count << ", round " << round;
            }
        }
    }
}

TEST_P(KernelEquivalence, Deinterlacer) {
    for (int round = 0; round < kRounds / 2; ++round) {
        const int width = rnd_.OneIn(2) ? 16 * rnd_.In(1, 5) : rnd_.In(1, 80);
        const int height = rnd_.In(1, 24);
        const int field_stride = 2 * (width + rnd_.In(0, 9));
        std::vector<uint8_t> frame(static_cast<size_t>(field_stride) * (height / 2 + 2));
        rnd_.Fill(frame);
        const int dst_stride = width + rnd_.In(0, 7);
        std::vector<uint8_t> out(static_cast<size_t>(dst_stride) * height + 1);
        rnd_.Fill(out);
        std::vector<uint8_t> out2 = out;
        const int bottom_first = rnd_.In(0, 1);
        const uint8_t* top = frame.data();
        const uint8_t* bottom = frame.data() + field_stride / 2;
        Kernel(table_.deinterlace)(top, bottom, out.data(), width, height, field_stride, dst_stride,
                                   bottom_first);
        MP4DEC_YUVDeinterlace_c(top, bottom, out2.data(), width, height, field_stride, dst_stride,
                                bottom_first);
        ASSERT_EQ(out, out2) << width << "x" << height << ", round " << round;
    }
}

TEST_P(KernelEquivalence, OutputRowCopy) {
    for (int round = 0; round < kRounds / 2; ++round) {
        const int width = rnd_.OneIn(2) ? 16 * rnd_.In(1, 50) : rnd_.In(1, 200);
        const int rows = rnd_.In(1, 17);
        const int src_stride = width + rnd_.In(0, 40);
        const int dst_stride = width + rnd_.In(0, 20);
        const int offset = rnd_.In(0, 15);
        std::vector<uint8_t> src(static_cast<size_t>(src_stride) * rows);
        rnd_.Fill(src);
        std::vector<uint8_t> out(static_cast<size_t>(dst_stride) * rows + 16);
        rnd_.Fill(out);
        std::vector<uint8_t> out2 = out;
        Kernel(table_.copy_rows)(out.data() + offset, dst_stride, src.data(), src_stride, width,
                                 rows);
        kernelsets::CopyRowsPortable(out2.data() + offset, dst_stride, src.data(), src_stride,
                                     width, rows);
        ASSERT_EQ(out, out2) << width << "x" << rows << ", round " << round;
    }
}

TEST_P(KernelEquivalence, DeblockingFilters) {
    struct Slot {
        const char* name;
        std::atomic<DeblockFn> KernelTable::*slot;
        DeblockFn portable;
        int across;  // the step between the samples across the edge
    };
    const Slot slots[] = {{"h", &KernelTable::deblock8x8_h, MP4DEC_deblock8x8_h_c, kPitch},
                          {"v", &KernelTable::deblock8x8_v, MP4DEC_deblock8x8_v_c, 1}};
    for (const Slot& s : slots) {
        for (int round = 0; round < kRounds / 2; ++round) {
            std::vector<uint8_t> pic(kPitch * kRows);
            rnd_.Fill(pic);
            std::vector<uint8_t> pic2 = pic;
            const int qp = rnd_.In(1, 31);
            const int smooth = rnd_.In(0, 1);
            Kernel(table_.*s.slot)(pic.data() + kOrigin, kPitch, qp, smooth);
            s.portable(pic2.data() + kOrigin, kPitch, qp, smooth);
            ASSERT_EQ(pic, pic2) << s.name << ", round " << round;
        }
    }
}

// The transform slots, and one slot's run on a block for
// testsupport::SameOnBlock: the set's kernel or the portable one on an 8x8
// picture of stride 8.
struct IdctSlot {
    const char* name;
    std::atomic<IdctFn> KernelTable::*slot;
    IdctFn portable;
};
const IdctSlot kIdctSlots[] = {{"intra", &KernelTable::idct_intra, MP4DEC_idct_intra_c},
                               {"inter", &KernelTable::idct_inter, MP4DEC_idct_inter_c}};

auto RunOf(const KernelTable& table, const IdctSlot& s) {
    return [&table, &s](bool set, uint8_t* pic, int16_t* block) {
        uint8_t* const dst[1] = {pic};
        const int stride[1] = {8};
        (set ? Kernel(table.*s.slot) : s.portable)(block, dst, stride, 1);
    };
}

// Every block with one coefficient: each position, every dequantised value
// (-2048 to 2048), stored (intra) and added to a mid-grey picture (inter),
// so that each rounding of the transform is met at every position.
TEST_P(KernelSweeps, InverseTransformsOfSingleCoefficients) {
    for (const IdctSlot& s : kIdctSlots) {
        testsupport::ExpectSameOnSingleCoefficients(
            s.name, 64, 2048, [](int) { return 2048; }, 8, 8, RunOf(table_, s));
    }
}

// The vector kernels split the 1/sqrt(2) rotation, (181 v + 128) >> 8, at
// bit 8; the split's rounding decides for one low byte of v in 256 (128),
// which a coefficient at (0, 1) of an odd multiple of 64 gives. A second
// coefficient at (0, 2), at every value, moves the row's sum across every
// rounding of the passes after it.
TEST_P(KernelSweeps, InverseTransformsAtTheRotationsRounding) {
    for (const IdctSlot& s : kIdctSlots) {
        std::vector<int16_t> block(64);
        bool same = true;
        for (int a = -2048 + 64; a < 2048 && same; a += 128) {
            for (int b = -2048; b < 2048 && same; ++b) {
                block[1] = static_cast<int16_t>(a);
                block[2] = static_cast<int16_t>(b);
                same = testsupport::SameOnBlock(block, 8, 8, RunOf(table_, s));
                EXPECT_TRUE(same) << s.name << ": " << a << " at (0, 1), " << b << " at (0, 2)";
            }
        }
    }
}

// The half-sample and quarter-sample filters at every kind and pass on
// areas at the sample extremes, with both rounding controls.
TEST_P(KernelSweeps, PredictionOnExtremeAreas) {
    struct Halfpel {
        const char* name;
        std::atomic<HalfpelFn> (KernelTable::*slots)[kHalfpelKinds];
        const HalfpelFn* portable;
    };
    const Halfpel halfpel[] = {
        {"8x8", &KernelTable::halfpel8, MP4DEC_halfpel8_c},
        {"8x8 averaged", &KernelTable::halfpel8_add, MP4DEC_halfpel8_add_c},
        {"16x16", &KernelTable::halfpel16, MP4DEC_halfpel16_c},
        {"16x16 averaged", &KernelTable::halfpel16_add, MP4DEC_halfpel16_add_c}};
    constexpr int kStride = 32;
    constexpr int kAt = 4 * kStride + 4;
    std::vector<uint8_t> ref(kStride * 28);
    std::vector<uint8_t> pic(kStride * 28);
    rnd_.Fill(pic);
    testsupport::ForEachExtremeArea(ref, kStride, 28, [&](const std::string& area) {
        if (HasFailure()) {
            return;  // the first difference says enough
        }
        for (int rounding = 0; rounding < 2; ++rounding) {
            for (const Halfpel& h : halfpel) {
                for (int kind = 0; kind < kHalfpelKinds; ++kind) {
                    std::vector<uint8_t> out = pic;
                    std::vector<uint8_t> out2 = pic;
                    Kernel((table_.*h.slots)[kind])(out.data() + kAt, ref.data() + kAt, kStride,
                                                    rounding);
                    h.portable[kind](out2.data() + kAt, ref.data() + kAt, kStride, rounding);
                    ASSERT_EQ(out, out2) << h.name << ", kind " << kind << ", " << area;
                }
            }
            for (int add = 0; add < 2; ++add) {
                const auto& slots = add != 0 ? table_.qpel_add : table_.qpel;
                const QpelPassFn* portable = add != 0 ? MP4DEC_QP_Add_Funcs_C : MP4DEC_QP_Funcs_C;
                for (int pass = 0; pass < kQpelPasses; ++pass) {
                    const int n = pass < 6 ? 16 : 8;
                    for (const int count : {n, n + 1}) {
                        std::vector<uint8_t> out = pic;
                        std::vector<uint8_t> out2 = pic;
                        Kernel(slots[pass])(out.data() + kAt, ref.data() + kAt, count, kStride,
                                            rounding);
                        portable[pass](out2.data() + kAt, ref.data() + kAt, count, kStride,
                                       rounding);
                        ASSERT_EQ(out, out2) << (add != 0 ? "averaged " : "") << "pass " << pass
                                             << ", count " << count << ", " << area;
                    }
                }
            }
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Sets, KernelEquivalence,
                         ::testing::Range(0, testsupport::KernelSetCount<MP4DEC_kernel_sets>()),
                         testsupport::KernelSetName<MP4DEC_kernel_sets>);
INSTANTIATE_TEST_SUITE_P(Sets, KernelSweeps,
                         ::testing::Range(1, testsupport::KernelSetCount<MP4DEC_kernel_sets>()),
                         testsupport::KernelSetName<MP4DEC_kernel_sets>);

TEST(KernelChoice, TheEnvironmentForcesThePortableSet) {
    testsupport::ExpectChoiceFollowsSwitch<MP4DEC_kernel_sets>(MP4DEC_choose_kernel_set);
}

}  // namespace
}  // namespace mp4dec
