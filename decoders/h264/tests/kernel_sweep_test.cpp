// Each transform slot of every kernel set against the portable kernel on
// every block with a single coefficient (testsupport's sweep), the blocks
// whose roundings and ends random blocks seldom reach.
#include <gtest/gtest.h>
#include <testsupport/KernelSets.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "kernels.h"
#include "tables.h"

namespace avcdec {
namespace {

// The largest dequantised magnitude a coefficient is given: the sums of the
// transform then stay within the range a conforming stream keeps to.
constexpr int kDequantBound = 1 << 12;

// The vector sets only: the portable set is the one they are held to.
using KernelSweeps = testsupport::KernelSetTest<KernelSet, KernelTable, AVCDEC264_kernel_sets>;

// Every block with one coefficient: each position, every level up to 256
// and the ends the bound allows, at QPs 0, 29 and 51, flat and scaled (the
// flat weight 16), luma and both chroma planes, added to a mid-grey
// picture. The slots are a table: a kernel added later is one more line.
TEST_P(KernelSweeps, TransformsOfSingleCoefficients) {
    struct Slot {
        const char* name;
        int coeffs;
        // The largest level coefficient i may carry at QP qp.
        std::function<int(int qp, int i)> limit;
        // Runs the set's kernel (or the portable one) on the block.
        std::function<void(const KernelTable* set, uint8_t* dst, int16_t* c, int stride, int qp)>
            run;
    };
    const auto flat4 = [](int qp, int i) {
        const int f = AVCDEC264_DEQUANT4x4_SHIFT_TBL[qp][(i / 4) & 1 ? 4 : 0];
        return kDequantBound / std::max(f, 1);
    };
    const auto flat8 = [](int qp, int i) {
        return kDequantBound / std::max(AVCDEC264_DEQUANT8x8_SHIFT_TBL[qp][i] / 4, 1);
    };
    // LevelScale of the flat weight by QP % 6, and the dequantised step it gives.
    std::vector<int32_t> ls4[6];
    std::vector<int32_t> ls8[6];
    for (int r = 0; r < 6; ++r) {
        for (int i = 0; i < 16; ++i) ls4[r].push_back(16 * AVCDEC264_NORM_ADJUST4[r][i]);
        for (int i = 0; i < 64; ++i) ls8[r].push_back(16 * AVCDEC264_NORM_ADJUST8[r][i]);
    }
    const auto scale4 = [&](int qp) -> const std::vector<int32_t>& { return ls4[qp % 6]; };
    const auto scale8 = [&](int qp) -> const std::vector<int32_t>& { return ls8[qp % 6]; };
    const auto scaled = [](const std::vector<int32_t>& ls, int qp, int i, bool eight, int bound) {
        const int64_t step =
            (static_cast<int64_t>(ls[i % ls.size()]) << (qp / 6)) >> (eight ? 6 : 4);
        return static_cast<int>(std::min<int64_t>(32767, bound / std::max<int64_t>(step, 1)));
    };
    const auto pick = [](const KernelTable* set, auto member, auto portable) {
        return set != nullptr ? Kernel(set->*member) : portable;
    };
    const Slot slots[] = {
        {"flat luma4x4", 16, flat4,
         [&](const KernelTable* t, uint8_t* d, int16_t* c, int stride, int qp) {
             pick(t, &KernelTable::luma4x4_dequant_idct4x4, AVCDEC264_luma4x4_dequant_idct4x4_c)(
                 d, c, AVCDEC264_DEQUANT4x4_SHIFT_TBL[qp].data(), stride);
         }},
        {"flat luma8x8 as 4x4", 96, flat4,
         [&](const KernelTable* t, uint8_t* d, int16_t* c, int stride, int qp) {
             pick(t, &KernelTable::luma8x8_dequant_idct4x4, AVCDEC264_luma8x8_dequant_idct4x4_c)(
                 d, c, AVCDEC264_DEQUANT4x4_SHIFT_TBL[qp].data(), stride);
         }},
        {"flat luma8x8", 64, flat8,
         [&](const KernelTable* t, uint8_t* d, int16_t* c, int stride, int qp) {
             pick(t, &KernelTable::luma8x8_dequant_idct8x8, AVCDEC264_luma8x8_dequant_idct8x8_c)(
                 d, c, AVCDEC264_DEQUANT8x8_SHIFT_TBL[qp].data(), stride);
         }},
        {"scaled luma4x4", 16,
         [&](int qp, int i) { return scaled(scale4(qp), qp, i, false, kDequantBound); },
         [&](const KernelTable* t, uint8_t* d, int16_t* c, int stride, int qp) {
             pick(t, &KernelTable::luma4x4_scal_dequant_idct4x4,
                  AVCDEC264_luma4x4_scal_dequant_idct4x4_c)(d, c, stride, scale4(qp).data(), qp);
         }},
        {"scaled luma8x8 as 4x4", 96,
         [&](int qp, int i) { return scaled(scale4(qp), qp, i, false, kDequantBound); },
         [&](const KernelTable* t, uint8_t* d, int16_t* c, int stride, int qp) {
             pick(t, &KernelTable::luma8x8_scal_dequant_idct4x4,
                  AVCDEC264_luma8x8_scal_dequant_idct4x4_c)(d, c, stride, scale4(qp).data(), qp);
         }},
        {"scaled luma8x8", 64,
         [&](int qp, int i) { return scaled(scale8(qp), qp, i, true, kDequantBound); },
         [&](const KernelTable* t, uint8_t* d, int16_t* c, int stride, int qp) {
             pick(t, &KernelTable::luma8x8_scal_dequant_idct8x8,
                  AVCDEC264_luma8x8_scal_dequant_idct8x8_c)(d, c, stride, scale8(qp).data(), qp);
         }},
        // Chroma QPs stop at 39; the DC goes through the 2x2 transform
        // first: a quarter of the bound.
        {"flat chroma", 128,
         [&](int qp, int i) {
             return (i % 16 == 0 ? kDequantBound / 4 : kDequantBound) /
                    std::max<int>(
                        AVCDEC264_DEQUANT4x4_SHIFT_TBL[std::min(qp, 39)][(i / 4) & 1 ? 4 : 0], 1);
         },
         [&](const KernelTable* t, uint8_t* d, int16_t* c, int stride, int qp) {
             const int16_t* f = AVCDEC264_DEQUANT4x4_SHIFT_TBL[std::min(qp, 39)].data();
             pick(t, &KernelTable::cr8x8_dequant_idct4x4, AVCDEC264_cr8x8_dequant_idct4x4_c)(
                 d, c, f, f, stride);
         }},
        {"scaled chroma", 128,
         [&](int qp, int i) {
             const int q = std::min(qp, 39);
             return scaled(scale4(q), q, i % 16, false,
                           i % 16 == 0 ? kDequantBound / 4 : kDequantBound);
         },
         [&](const KernelTable* t, uint8_t* d, int16_t* c, int stride, int qp) {
             const int q = std::min(qp, 39);
             const std::vector<int32_t>& ls = scale4(q);
             pick(t, &KernelTable::cr8x8_scal_dequant_idct4x4,
                  AVCDEC264_cr8x8_scal_dequant_idct4x4_c)(d, c, stride, ls.data(), ls.data(), q, q);
         }},
    };
    for (const Slot& s : slots) {
        for (const int qp : {0, 29, 51}) {
            testsupport::ExpectSameOnSingleCoefficients(
                std::string(s.name) + ", QP " + std::to_string(qp), s.coeffs, 256,
                [&](int i) { return s.limit(qp, i); }, 32, 16,
                [&](bool set, uint8_t* pic, int16_t* coeffs) {
                    s.run(set ? &table_ : nullptr, pic, coeffs, 32, qp);
                });
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sets, KernelSweeps,
                         ::testing::Range(1, testsupport::KernelSetCount<AVCDEC264_kernel_sets>()),
                         testsupport::KernelSetName<AVCDEC264_kernel_sets>);

}  // namespace
}  // namespace avcdec
