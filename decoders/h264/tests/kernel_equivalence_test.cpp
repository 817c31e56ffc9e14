// Every slot of each kernel set against the portable kernel, called by its
// own name, on the same random inputs: block positions and motion vectors,
// all sizes, weights and offsets, edge strengths, QPs and sample extremes.
// Outputs and every buffer a kernel may write are compared byte for byte.
#include <gtest/gtest.h>
#include <testsupport/KernelSets.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "context.h"
#include "deblock_mb.h"
#include "kernels.h"
#include "loopfilter.h"
#include "tables.h"

namespace avcdec {
namespace {

constexpr int kRounds = 400;

class Random : public testsupport::KernelRandom {
public:
    using KernelRandom::KernelRandom;

    // A level whose dequantised value stays within limit: most are 0, a few
    // at the bound.
    int16_t Level(int limit) {
        if (limit < 1) {
            limit = 1;
        }
        const int k = In(0, 9);
        if (k < 5) {
            return 0;
        }
        if (k == 9) {
            return static_cast<int16_t>(OneIn(2) ? limit : -limit);
        }
        const int small = limit < 16 ? limit : 16;
        return static_cast<int16_t>(k < 8 ? In(-small, small) : In(-limit, limit));
    }
};

// The largest dequantised magnitude a coefficient is given: the sums of the
// transform then stay within the range a conforming stream keeps to.
constexpr int kDequantBound = 1 << 12;

class KernelEquivalence
    : public testsupport::KernelSetTest<KernelSet, KernelTable, AVCDEC264_kernel_sets> {
protected:
    Random rnd_{0x4b45524eu};
};

// A picture area with room around the block for the filter taps and
// motion vectors of up to 12 samples.
constexpr int kPitch = 96;
constexpr int kRows = 80;
constexpr int kOrigin = 40 * kPitch + 40;

TEST_P(KernelEquivalence, FlatTransforms) {
    struct Slot {
        const char* name;
        std::atomic<Dequant4x4Fn> KernelTable::*slot;
        Dequant4x4Fn portable;
        int coeffs;  // 16 for one 4x4 block, 96 for the four of an 8x8 (buffer spacing), 64
        bool eight;  // factors of the 8x8 table
    };
    const Slot slots[] = {
        {"luma4x4", &KernelTable::luma4x4_dequant_idct4x4, AVCDEC264_luma4x4_dequant_idct4x4_c, 16,
         false},
        {"luma8x8 as 4x4", &KernelTable::luma8x8_dequant_idct4x4,
         AVCDEC264_luma8x8_dequant_idct4x4_c, 96, false},
        {"luma8x8", &KernelTable::luma8x8_dequant_idct8x8, AVCDEC264_luma8x8_dequant_idct8x8_c, 64,
         true},
    };
    for (const Slot& s : slots) {
        for (int round = 0; round < kRounds; ++round) {
            const int qp = round < 52 ? round : rnd_.In(0, 51);
            const int16_t* factors = s.eight ? AVCDEC264_DEQUANT8x8_SHIFT_TBL[qp].data()
                                             : AVCDEC264_DEQUANT4x4_SHIFT_TBL[qp].data();
            std::vector<int16_t> coeffs(s.coeffs);
            for (int i = 0; i < s.coeffs; ++i) {
                const int f = s.eight ? factors[i] / 4 : factors[(i / 4) & 1 ? 4 : 0];
                coeffs[i] = rnd_.Level(kDequantBound / (f > 0 ? f : 1));
            }
            std::vector<uint8_t> pic(kPitch * kRows);
            rnd_.Fill(pic);
            std::vector<uint8_t> pic2 = pic;
            std::vector<int16_t> coeffs2 = coeffs;
            const int stride = rnd_.OneIn(2) ? kPitch : 32;
            Kernel(table_.*s.slot)(pic.data() + kOrigin, coeffs.data(), factors, stride);
            s.portable(pic2.data() + kOrigin, coeffs2.data(), factors, stride);
            ASSERT_EQ(pic, pic2) << s.name << " QP " << qp << " round " << round;
            ASSERT_EQ(coeffs, coeffs2) << s.name << ": coefficients left behind";
        }
    }
}

TEST_P(KernelEquivalence, ScaledTransforms) {
    struct Slot {
        const char* name;
        std::atomic<ScalDequant4x4Fn> KernelTable::*slot;
        ScalDequant4x4Fn portable;
        int coeffs;
        bool eight;
    };
    const Slot slots[] = {
        {"luma4x4", &KernelTable::luma4x4_scal_dequant_idct4x4,
         AVCDEC264_luma4x4_scal_dequant_idct4x4_c, 16, false},
        {"luma8x8 as 4x4", &KernelTable::luma8x8_scal_dequant_idct4x4,
         AVCDEC264_luma8x8_scal_dequant_idct4x4_c, 96, false},
        {"luma8x8", &KernelTable::luma8x8_scal_dequant_idct8x8,
         AVCDEC264_luma8x8_scal_dequant_idct8x8_c, 64, true},
    };
    for (const Slot& s : slots) {
        for (int round = 0; round < kRounds; ++round) {
            const int qp = round < 52 ? round : rnd_.In(0, 51);
            const int n = s.eight ? 64 : 16;
            std::vector<int32_t> level_scale(n);
            for (int i = 0; i < n; ++i) {
                const int weight = rnd_.OneIn(4) ? 16 : rnd_.In(1, 255);
                level_scale[i] = weight * (s.eight ? AVCDEC264_NORM_ADJUST8[qp % 6][i]
                                                   : AVCDEC264_NORM_ADJUST4[qp % 6][i]);
            }
            std::vector<int16_t> coeffs(s.coeffs);
            for (int i = 0; i < s.coeffs; ++i) {
                // The dequantised magnitude: level_scale << (qp / 6) over 16
                // (4x4) or 64 (8x8).
                const int64_t step =
                    (static_cast<int64_t>(level_scale[i % n]) << (qp / 6)) >> (s.eight ? 6 : 4);
                coeffs[i] = rnd_.Level(static_cast<int>(kDequantBound / (step > 0 ? step : 1)));
            }
            std::vector<uint8_t> pic(kPitch * kRows);
            rnd_.Fill(pic);
            std::vector<uint8_t> pic2 = pic;
            std::vector<int16_t> coeffs2 = coeffs;
            Kernel(table_.*s.slot)(pic.data() + kOrigin, coeffs.data(), kPitch, level_scale.data(),
                                   qp);
            s.portable(pic2.data() + kOrigin, coeffs2.data(), kPitch, level_scale.data(), qp);
            ASSERT_EQ(pic, pic2) << s.name << " QP " << qp << " round " << round;
            ASSERT_EQ(coeffs, coeffs2) << s.name << ": coefficients left behind";
        }
    }
}

TEST_P(KernelEquivalence, ChromaTransforms) {
    for (int round = 0; round < kRounds; ++round) {
        const int qp[2] = {rnd_.In(0, 39), rnd_.In(0, 39)};
        const int16_t* factors[2] = {AVCDEC264_DEQUANT4x4_SHIFT_TBL[qp[0]].data(),
                                     AVCDEC264_DEQUANT4x4_SHIFT_TBL[qp[1]].data()};
        std::vector<int32_t> level_scale[2];
        for (int p = 0; p < 2; ++p) {
            level_scale[p].resize(16);
            for (int i = 0; i < 16; ++i) {
                level_scale[p][i] =
                    (rnd_.OneIn(4) ? 16 : rnd_.In(1, 255)) * AVCDEC264_NORM_ADJUST4[qp[p] % 6][i];
            }
        }
        const bool scaled = rnd_.OneIn(2);
        std::vector<int16_t> coeffs(128);
        for (int i = 0; i < 128; ++i) {
            const int p = i / 64;
            const int64_t step =
                scaled ? (static_cast<int64_t>(level_scale[p][i % 16]) << (qp[p] / 6)) >> 4
                       : factors[p][(i / 4) & 1 ? 4 : 0];
            // The DC goes through the 2x2 transform first: a quarter of the bound.
            const int64_t bound =
                (i % 16 == 0 ? kDequantBound / 4 : kDequantBound) / (step > 0 ? step : 1);
            coeffs[i] = rnd_.Level(static_cast<int>(bound));
        }
        std::vector<uint8_t> pic(kPitch * kRows);
        rnd_.Fill(pic);
        std::vector<uint8_t> pic2 = pic;
        std::vector<int16_t> coeffs2 = coeffs;
        if (scaled) {
            Kernel(table_.cr8x8_scal_dequant_idct4x4)(pic.data() + kOrigin, coeffs.data(), kPitch,
                                                      level_scale[0].data(), level_scale[1].data(),
                                                      qp[0], qp[1]);
            AVCDEC264_cr8x8_scal_dequant_idct4x4_c(pic2.data() + kOrigin, coeffs2.data(), kPitch,
                                                   level_scale[0].data(), level_scale[1].data(),
                                                   qp[0], qp[1]);
        } else {
            Kernel(table_.cr8x8_dequant_idct4x4)(pic.data() + kOrigin, coeffs.data(), factors[0],
                                                 factors[1], kPitch);
            AVCDEC264_cr8x8_dequant_idct4x4_c(pic2.data() + kOrigin, coeffs2.data(), factors[0],
                                              factors[1], kPitch);
        }
        ASSERT_EQ(pic, pic2) << (scaled ? "scaled" : "flat") << " QPs " << qp[0] << ", " << qp[1];
        ASSERT_EQ(coeffs, coeffs2) << "coefficients left behind";
    }
}

// Motion vectors reaching 12 luma samples (6 chroma pairs) beyond the block.
int16_t Mv(Random& rnd, int range) {
    return static_cast<int16_t>(rnd.OneIn(4) ? rnd.In(-4, 4) : rnd.In(-range, range));
}

TEST_P(KernelEquivalence, InterPrediction) {
    struct Slot {
        const char* name;
        std::atomic<InterPredFn>* slots;
        const InterPredFn* portable;
        int range;  // of a vector component
    };
    const Slot slots[] = {
        {"luma put", table_.luma_mc_put, AVCDEC264_luma_mc_put_c, 48},
        {"luma avg", table_.luma_mc_avg, AVCDEC264_luma_mc_avg_c, 48},
        {"chroma put", table_.chroma_mc_put, AVCDEC264_chroma_mc_put_c, 48},
        {"chroma avg", table_.chroma_mc_avg, AVCDEC264_chroma_mc_avg_c, 48},
    };
    for (const Slot& s : slots) {
        for (int size = 0; size < kInterSizes; ++size) {
            // Every fractional position first, then random vectors.
            for (int round = 0; round < kRounds / 2; ++round) {
                int16_t mv[2];
                if (round < 64) {
                    mv[0] = static_cast<int16_t>(round & 7);
                    mv[1] = static_cast<int16_t>(round >> 3);
                } else {
                    mv[0] = Mv(rnd_, s.range);
                    mv[1] = Mv(rnd_, s.range);
                }
                std::vector<uint8_t> ref(kPitch * kRows);
                std::vector<uint8_t> dst(kPitch * kRows);
                rnd_.Fill(ref);
                rnd_.Fill(dst);
                std::vector<uint8_t> dst2 = dst;
                const int dst_pitch = rnd_.OneIn(2) ? kPitch : 16;
                Kernel(s.slots[size])(ref.data() + kOrigin, dst.data() + kOrigin, kPitch, dst_pitch,
                                      mv);
                s.portable[size](ref.data() + kOrigin, dst2.data() + kOrigin, kPitch, dst_pitch,
                                 mv);
                ASSERT_EQ(dst, dst2)
                    << s.name << " size " << size << " mv " << mv[0] << ", " << mv[1];
            }
        }
    }
}

// The luma slots at every position on references at the sample extremes
// (testsupport::ForEachExtremeArea; among them columns and rows repeating
// 0, 0, 255, 255, 0, 0 and the inverse at every phase): the 6-tap sums reach
// their largest and smallest values, in both passes of the centre sample,
// where narrow intermediate sums would overflow.
TEST_P(KernelEquivalence, LumaFilterExtremes) {
    const std::atomic<InterPredFn>* slots[] = {table_.luma_mc_put, table_.luma_mc_avg};
    const InterPredFn* portable[] = {AVCDEC264_luma_mc_put_c, AVCDEC264_luma_mc_avg_c};
    std::vector<uint8_t> ref(kPitch * kRows);
    std::vector<uint8_t> before(16 * 16);
    testsupport::ForEachExtremeArea(ref, kPitch, kRows, [&](const std::string& area) {
        if (HasFailure()) {
            return;  // the first difference says enough
        }
        rnd_.Fill(before);
        for (int k = 0; k < 2; ++k) {
            for (int size = 0; size < kInterSizes; ++size) {
                for (int pos = 0; pos < 16; ++pos) {
                    const int16_t mv[2] = {static_cast<int16_t>(pos & 3),
                                           static_cast<int16_t>(pos >> 2)};
                    std::vector<uint8_t> dst = before;
                    std::vector<uint8_t> dst2 = dst;
                    Kernel(slots[k][size])(ref.data() + kOrigin, dst.data(), kPitch, 16, mv);
                    portable[k][size](ref.data() + kOrigin, dst2.data(), kPitch, 16, mv);
                    ASSERT_EQ(dst, dst2) << (k ? "avg" : "put") << " size " << size << " position "
                                         << pos << ", " << area;
                }
            }
        }
    });
}

// Each inter slot at every fractional position on a reference holding
// exactly the samples the prediction reads (luma: 2 rows and columns
// before the block, 3 after; chroma: one row and pair after) and a
// destination of exactly the block, so that under the address sanitizer a
// kernel reading or writing past what it needs is caught.
TEST_P(KernelEquivalence, InterPredictionAtBufferEnds) {
    constexpr int kW[kInterSizes] = {16, 16, 8, 8, 4};
    constexpr int kH[kInterSizes] = {16, 8, 16, 8, 4};
    struct Slot {
        const char* name;
        std::atomic<InterPredFn>* slots;
        const InterPredFn* portable;
        bool chroma;
    };
    const Slot slots[] = {
        {"luma put", table_.luma_mc_put, AVCDEC264_luma_mc_put_c, false},
        {"luma avg", table_.luma_mc_avg, AVCDEC264_luma_mc_avg_c, false},
        {"chroma put", table_.chroma_mc_put, AVCDEC264_chroma_mc_put_c, true},
        {"chroma avg", table_.chroma_mc_avg, AVCDEC264_chroma_mc_avg_c, true},
    };
    for (const Slot& s : slots) {
        for (int size = 0; size < kInterSizes; ++size) {
            // A chroma block of half the luma size in pairs has as many
            // bytes a row as its luma block samples.
            const int w = kW[size];
            const int h = s.chroma ? kH[size] / 2 : kH[size];
            const int positions = s.chroma ? 8 : 4;
            for (int fy = 0; fy < positions; ++fy) {
                for (int fx = 0; fx < positions; ++fx) {
                    const int16_t mv[2] = {static_cast<int16_t>(fx), static_cast<int16_t>(fy)};
                    // Reads: luma columns -2 .. w + 2 and rows -2 .. h + 2
                    // (fewer at whole positions); chroma bytes 0 .. w + 1,
                    // rows 0 .. h.
                    const int before = s.chroma ? 0 : 2;
                    const int pitch = s.chroma ? w + 2 : w + 5;
                    const int rows = s.chroma ? h + 1 : h + 5;
                    std::vector<uint8_t> ref(static_cast<size_t>(rows * pitch));
                    rnd_.Fill(ref);
                    const uint8_t* at = ref.data() + before * pitch + before;
                    std::vector<uint8_t> dst(static_cast<size_t>(w * h));
                    rnd_.Fill(dst);
                    std::vector<uint8_t> dst2 = dst;
                    Kernel(s.slots[size])(at, dst.data(), pitch, w, mv);
                    s.portable[size](at, dst2.data(), pitch, w, mv);
                    ASSERT_EQ(dst, dst2)
                        << s.name << " size " << size << " at " << fx << ", " << fy;
                }
            }
        }
    }
}

// Weights and offsets as a slice header gives them: log2 denominators 0 to
// 7, weights -128 to 127, offsets -128 to 127; the implicit weights of
// bi-prediction add up to 64 with a shift of 6.
struct Weights {
    int log_wd, w0, w1, o0, o1;
};

Weights RandomWeights(Random& rnd) {
    Weights w{rnd.In(0, 7), rnd.In(-128, 127), rnd.In(-128, 127), rnd.In(-128, 127),
              rnd.In(-128, 127)};
    switch (rnd.In(0, 3)) {
        case 0:
            w.w0 = 1 << w.log_wd;
            w.o0 = 0;
            break;  // default weight
        case 1:
            w.w0 = rnd.OneIn(2) ? 127 : -128;
            break;
        default:
            break;
    }
    return w;
}

TEST_P(KernelEquivalence, WeightedPrediction) {
    for (int size = 0; size < kInterSizes; ++size) {
        for (int round = 0; round < kRounds; ++round) {
            const Weights w = RandomWeights(rnd_);
            std::vector<uint8_t> p0(16 * 16), p1(16 * 16), dst(kPitch * 20);
            rnd_.Fill(p0);
            rnd_.Fill(p1);
            rnd_.Fill(dst);
            const int pitch = rnd_.OneIn(2) ? kPitch : 16;
            std::vector<uint8_t> dst2 = dst;
            // Explicit, one list.
            Kernel(table_.luma_weighted[size])(dst.data(), p0.data(), pitch, w.w0, w.o0, w.log_wd);
            AVCDEC264_luma_weighted_mc_pred_c[size](dst2.data(), p0.data(), pitch, w.w0, w.o0,
                                                    w.log_wd);
            ASSERT_EQ(dst, dst2) << "luma weighted size " << size << " w " << w.w0 << " o " << w.o0
                                 << " log_wd " << w.log_wd;
            const int32_t cw[2] = {w.w0, w.w1};
            const int32_t co[2] = {w.o0, w.o1};
            Kernel(table_.chroma_weighted[size])(dst.data(), p1.data(), pitch, cw, co, w.log_wd);
            AVCDEC264_chroma_weighted_mc_pred_c[size](dst2.data(), p1.data(), pitch, cw, co,
                                                      w.log_wd);
            ASSERT_EQ(dst, dst2) << "chroma weighted size " << size;
            // Bi-prediction: explicit (shift log_wd + 1, offsets averaged by
            // the caller) or implicit (weights summing to 64, shift 6).
            const bool implicit = rnd_.OneIn(2);
            const int w0 = implicit ? rnd_.In(-64, 128) : w.w0;
            const int w1 = implicit ? 64 - w0 : w.w1;
            const int shift = implicit ? 6 : w.log_wd + 1;
            const int o = implicit ? 0 : (w.o0 + w.o1 + 1) >> 1;
            Kernel(table_.luma_bi_weighted[size])(dst.data(), p0.data(), p1.data(), pitch, w0, w1,
                                                  o, shift);
            AVCDEC264_luma_bi_weighted_mc_pred_c[size](dst2.data(), p0.data(), p1.data(), pitch, w0,
                                                       w1, o, shift);
            ASSERT_EQ(dst, dst2) << "luma bi-weighted size " << size << " w " << w0 << ", " << w1
                                 << " o " << o << " shift " << shift;
            const int32_t bw0[2] = {w0, implicit ? w0 : w.w1};
            const int32_t bw1[2] = {w1, implicit ? w1 : w.w0};
            const int32_t bo[2] = {o, implicit ? 0 : -o};
            Kernel(table_.chroma_bi_weighted[size])(dst.data(), p0.data(), p1.data(), pitch, bw0,
                                                    bw1, bo, shift);
            AVCDEC264_chroma_bi_weighted_mc_pred_c[size](dst2.data(), p0.data(), p1.data(), pitch,
                                                         bw0, bw1, bo, shift);
            ASSERT_EQ(dst, dst2) << "chroma bi-weighted size " << size;
        }
    }
}

// A picture area for one macroblock's deblocking, filled as Random::Fill
// does or, often, with 4x4 blocks (4x2 pairs of chroma) of levels up to a
// step apart with a little noise: the steps reach alpha and the deltas
// their clipping. Both kernels filter a copy with strengths bs; false when
// the outputs differ (msg says where).
bool DeblockAgrees(const KernelTable& table, const Context& ctx, const uint8_t* bs, Random& rnd,
                   bool* filtered, std::string* msg) {
    std::vector<uint8_t> luma(kPitch * kRows), chroma(kPitch * kRows);
    rnd.Fill(luma);
    rnd.Fill(chroma);
    for (auto* plane : {&luma, &chroma}) {
        if (rnd.OneIn(2)) {
            continue;
        }
        const int step = (1 << rnd.In(0, 8)) - 1;
        const int noise = rnd.In(0, 3);
        const int floor = rnd.In(0, 255 - step);
        const int shift = plane == &luma ? 2 : 3;
        int level[kRows / 4][kPitch / 4];
        for (auto& row : level) {
            for (int& b : row) {
                b = floor + rnd.In(0, step);
            }
        }
        for (int y = 0; y < kRows; ++y) {
            for (int x = 0; x < kPitch; ++x) {
                const int v = level[y >> 2][x >> shift] + rnd.In(-noise, noise);
                (*plane)[y * kPitch + x] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
            }
        }
    }
    std::vector<uint8_t> luma2 = luma, chroma2 = chroma;
    const std::vector<uint8_t> before = luma;
    Kernel(table.deblock_one_mb)(&ctx, luma.data() + kOrigin, chroma.data() + kOrigin, bs);
    AVCDEC264_deblock_one_mb_c(&ctx, luma2.data() + kOrigin, chroma2.data() + kOrigin, bs);
    *filtered = luma != before;
    if (luma != luma2) {
        *msg = "luma";
        return false;
    }
    if (chroma != chroma2) {
        *msg = "chroma";
        return false;
    }
    return true;
}

// The QPs of a macroblock and its neighbours, the slice's filter offsets and
// the chroma QP offsets at random, the slice's tables filled from them.
void RandomDeblockQps(Random& rnd, Context& ctx, Pps& pps, MbInfo (&rows)[2][2]) {
    for (auto& row : rows) {
        for (MbInfo& mb : row) {
            mb.qp = static_cast<int16_t>(rnd.OneIn(8) ? 0 : rnd.In(0, 51));
        }
    }
    pps.chroma_qp_offset[0] = static_cast<int16_t>(rnd.In(-12, 12));
    pps.chroma_qp_offset[1] = static_cast<int16_t>(rnd.In(-12, 12));
    ctx.slice.alpha_offset = static_cast<int8_t>(2 * rnd.In(-6, 6));
    ctx.slice.beta_offset = static_cast<int8_t>(2 * rnd.In(-6, 6));
    AVCDEC264_init_deblock_limits(&ctx, &pps);
}

TEST_P(KernelEquivalence, Deblocking) {
    Pps pps{};
    MbInfo rows[2][2] = {};
    Context ctx{};
    ctx.active_pps = &pps;
    ctx.line_stride = kPitch;
    int filtered = 0;
    for (int round = 0; round < 4 * kRounds; ++round) {
        ctx.mb_x = rnd_.In(0, 1);
        ctx.mb_y = rnd_.In(0, 1);
        ctx.mb_cur = rows[0];
        ctx.mb_above = rows[1];
        RandomDeblockQps(rnd_, ctx, pps, rows);
        // Strengths per edge: none, 4 on the macroblock edges of an intra
        // neighbour, or a mix of 0 to 3.
        uint8_t bs[32];
        for (int e = 0; e < 8; ++e) {
            const int kind = rnd_.In(0, 3);
            for (int k = 0; k < 4; ++k) {
                const bool mb_edge = e == 0 || e == 4;
                bs[4 * e + k] = static_cast<uint8_t>(
                    kind == 0 ? 0 : (kind == 1 ? (mb_edge ? 4 : 3) : rnd_.In(0, 3)));
            }
        }
        if (ctx.mb_x == 0) {
            std::memset(bs, 0, 4);
        }
        if (ctx.mb_y == 0) {
            std::memset(bs + 16, 0, 4);
        }
        bool changed = false;
        std::string where;
        ASSERT_TRUE(DeblockAgrees(table_, ctx, bs, rnd_, &changed, &where))
            << where << ", round " << round;
        filtered += changed;
    }
    EXPECT_GT(filtered, kRounds) << "the inputs rarely reach the filter";
}

// The deblocking context of a macroblock inside the picture (at 1, 1):
// rows[0] holds it and its left neighbour, rows[1] the macroblocks above.
struct InsideMacroblock {
    InsideMacroblock() {
        ctx.active_pps = &pps;
        ctx.line_stride = kPitch;
        ctx.mb_x = 1;
        ctx.mb_y = 1;
        ctx.mb_cur = rows[0];
        ctx.mb_above = rows[1];
    }
    InsideMacroblock(const InsideMacroblock&) = delete;
    InsideMacroblock& operator=(const InsideMacroblock&) = delete;

    Pps pps{};
    MbInfo rows[2][2] = {};
    Context ctx{};
};

// Whole macroblocks whose every edge has one strength on its four runs, as
// intra macroblocks and inter ones coded throughout have: the strengths of
// the vertical edges x = 0, 4, 8, 12 and the horizontal ones y = 0, 4, 8,
// 12. The macroblock sits inside the picture; its left or top edge is off
// where the strength says 0.
TEST_P(KernelEquivalence, DeblockingUniformEdges) {
    constexpr uint8_t kRandomEdges = 0xFF;
    struct Shape {
        const char* name;
        uint8_t edges[8];
    };
    const Shape shapes[] = {
        {"intra 4x4 or 16x16", {4, 3, 3, 3, 4, 3, 3, 3}},
        {"intra 8x8", {4, 0, 3, 0, 4, 0, 3, 0}},
        {"intra in a field", {4, 3, 3, 3, 3, 3, 3, 3}},
        {"intra 8x8 in a field", {4, 0, 3, 0, 3, 0, 3, 0}},
        {"intra at a slice's left edge", {0, 3, 3, 3, 4, 3, 3, 3}},
        {"intra at a slice's top edge", {4, 3, 3, 3, 0, 3, 3, 3}},
        {"intra 8x8 without its macroblock edges", {0, 0, 3, 0, 0, 0, 3, 0}},
        {"inter coded throughout", {2, 2, 2, 2, 2, 2, 2, 2}},
        {"inter beside intra neighbours", {4, 2, 2, 2, 4, 2, 2, 2}},
        {"inter, one strength an edge", {1, 2, 0, 1, 2, 0, 1, 2}},
        {"inter, macroblock edges only", {1, 0, 0, 0, 2, 0, 0, 0}},
        {"random strengths an edge", {kRandomEdges}},
    };
    InsideMacroblock f;
    Pps& pps = f.pps;
    MbInfo(&rows)[2][2] = f.rows;
    Context& ctx = f.ctx;
    for (const Shape& shape : shapes) {
        int filtered = 0;
        for (int round = 0; round < kRounds / 2; ++round) {
            RandomDeblockQps(rnd_, ctx, pps, rows);
            uint8_t edges[8];
            std::memcpy(edges, shape.edges, 8);
            if (shape.edges[0] == kRandomEdges) {
                for (int e = 0; e < 8; ++e) {
                    edges[e] = static_cast<uint8_t>((e & 3) == 0 ? rnd_.In(0, 4) : rnd_.In(0, 3));
                }
            }
            uint8_t bs[32];
            for (int e = 0; e < 8; ++e) {
                std::memset(bs + 4 * e, edges[e], 4);
            }
            bool changed = false;
            std::string where;
            ASSERT_TRUE(DeblockAgrees(table_, ctx, bs, rnd_, &changed, &where))
                << where << ", " << shape.name << ", round " << round;
            filtered += changed;
        }
        EXPECT_GT(filtered, kRounds / 8) << shape.name << ": the inputs rarely reach the filter";
    }
}

// bS 4 luma edges whose lines sit on the decisions of the filter: |p0 - q0|
// around alpha / 4 + 2 and alpha, |p1 - p0| and |p2 - p0| around beta, and
// levels at 0 and 255; the left edge across rows, the top one across
// columns.
TEST_P(KernelEquivalence, DeblockingStrongLumaLimits) {
    InsideMacroblock f;
    Pps& pps = f.pps;
    MbInfo(&rows)[2][2] = f.rows;
    Context& ctx = f.ctx;
    for (int round = 0; round < kRounds; ++round) {
        const int qp = rnd_.In(16, 51);
        for (auto& row : rows) {
            for (MbInfo& mb : row) {
                mb.qp = static_cast<int16_t>(qp);
            }
        }
        const deblock::Thresholds t = deblock::ThresholdsFor(qp, 0, 0);
        AVCDEC264_init_deblock_limits(&ctx, &pps);
        const bool vertical = rnd_.OneIn(2);
        uint8_t bs[32] = {};
        std::memset(bs + (vertical ? 0 : 16), 4, 4);
        const auto pick = [&](std::initializer_list<int> v) {
            return *(v.begin() + rnd_.In(0, static_cast<int>(v.size()) - 1));
        };
        std::vector<uint8_t> luma(kPitch * kRows);
        rnd_.Fill(luma);
        for (int line = 0; line < 16; ++line) {
            const int sign = rnd_.OneIn(2) ? 1 : -1;
            const int p0 = pick({0, 1, 128, 254, 255, rnd_.In(0, 255)});
            const int a4 = (t.alpha >> 2) + 2;
            const int q0 = p0 + sign * pick({0, 1, a4 - 1, a4, a4 + 1, t.alpha - 1, t.alpha});
            const auto near_beta = [&] { return pick({0, 1, t.beta - 1, t.beta}); };
            int v[8];  // p3 .. q3
            v[3] = p0;
            v[4] = q0;
            v[2] = p0 + sign * near_beta();
            v[1] = p0 + sign * pick({0, t.beta - 1, t.beta, t.beta + 1});
            v[0] = v[1] + rnd_.In(-8, 8);
            v[5] = q0 - sign * near_beta();
            v[6] = q0 - sign * pick({0, t.beta - 1, t.beta, t.beta + 1});
            v[7] = v[6] + rnd_.In(-8, 8);
            for (int k = 0; k < 8; ++k) {
                const uint8_t x = static_cast<uint8_t>(std::clamp(v[k], 0, 255));
                const int at =
                    vertical ? kOrigin + line * kPitch + k - 4 : kOrigin + (k - 4) * kPitch + line;
                luma[at] = x;
            }
        }
        std::vector<uint8_t> chroma(kPitch * kRows, 128), luma2 = luma, chroma2 = chroma;
        Kernel(table_.deblock_one_mb)(&ctx, luma.data() + kOrigin, chroma.data() + kOrigin, bs);
        AVCDEC264_deblock_one_mb_c(&ctx, luma2.data() + kOrigin, chroma2.data() + kOrigin, bs);
        ASSERT_EQ(luma, luma2) << (vertical ? "left" : "top") << " edge, qp " << qp;
    }
}

TEST_P(KernelEquivalence, BordersAndOutputSplit) {
    Context ctx{};
    ctx.line_stride = kPitch;
    std::vector<uint8_t> building[2][2];
    uint8_t left[2][32];
    for (int round = 0; round < kRounds; ++round) {
        ctx.mb_x = rnd_.In(0, 3);
        std::vector<uint8_t> luma(kPitch * kRows), chroma(kPitch * kRows);
        rnd_.Fill(luma);
        rnd_.Fill(chroma);
        for (int k = 0; k < 2; ++k) {
            building[k][0].assign(64, 0);
            building[k][1].assign(64, 0);
            std::memset(left[k], 0, sizeof(left[k]));
        }
        ctx.luma_building = building[0][0].data();
        ctx.chroma_building = building[0][1].data();
        ctx.left_col = left[0];
        Kernel(table_.backup_intra_border)(&ctx, luma.data() + kOrigin, chroma.data() + kOrigin);
        ctx.luma_building = building[1][0].data();
        ctx.chroma_building = building[1][1].data();
        ctx.left_col = left[1];
        AVCDEC264_backup_intra_border_c(&ctx, luma.data() + kOrigin, chroma.data() + kOrigin);
        ASSERT_EQ(building[0][0], building[1][0]);
        ASSERT_EQ(building[0][1], building[1][1]);
        ASSERT_EQ(0, std::memcmp(left[0], left[1], sizeof(left[0])));

        // The output split: any number of pairs per row, rows of any pitch;
        // the last row's pairs end the source.
        const int pairs = rnd_.In(1, kPitch / 2);
        const int rows = rnd_.In(1, 16);
        const std::vector<uint8_t> source(chroma.begin(),
                                          chroma.begin() + (rows - 1) * kPitch + 2 * pairs);
        std::vector<uint8_t> planes[2][2];
        for (auto& p : planes) {
            p[0].assign(pairs * rows + 32, 7);
            p[1].assign(pairs * rows + 32, 7);
        }
        // Planes at any alignment (the vector kernels stream to aligned ones).
        const int shift = rnd_.OneIn(2) ? 0 : rnd_.In(1, 15);
        Kernel(table_.nv12toyv12_cr)(source.data(), planes[0][0].data() + shift,
                                     planes[0][1].data() + shift, pairs, rows, kPitch);
        AVCDEC264_nv12toyv12_cr_c(source.data(), planes[1][0].data() + shift,
                                  planes[1][1].data() + shift, pairs, rows, kPitch);
        ASSERT_EQ(planes[0][0], planes[1][0]) << pairs << " pairs, " << rows << " rows";
        ASSERT_EQ(planes[0][1], planes[1][1]) << pairs << " pairs, " << rows << " rows";

        // The luma copy: widths of whole 16-byte runs or not, the same.
        const int width = rnd_.OneIn(2) ? 16 * rnd_.In(1, kPitch / 16) : rnd_.In(1, kPitch);
        const std::vector<uint8_t> lines(luma.begin(), luma.begin() + (rows - 1) * kPitch + width);
        std::vector<uint8_t> copies[2];
        for (auto& c : copies) {
            c.assign(width * rows + 32, 7);
        }
        Kernel(table_.copy_rows)(lines.data(), copies[0].data() + shift, width, rows, kPitch);
        AVCDEC264_copy_rows_c(lines.data(), copies[1].data() + shift, width, rows, kPitch);
        ASSERT_EQ(copies[0], copies[1]) << width << " bytes, " << rows << " rows";
        Kernel(table_.prefetch_luma)(luma.data() + kOrigin, kPitch);
        Kernel(table_.prefetch_chroma)(chroma.data() + kOrigin, kPitch);
    }
}

TEST_P(KernelEquivalence, MotionVectorPredictor) {
    // The motion cache: 8 entries per row, the partition at row 1, column 4.
    constexpr int kAt = 12;
    for (int round = 0; round < 4 * kRounds; ++round) {
        int8_t ref[40];
        int32_t mv[40];
        for (int i = 0; i < 40; ++i) {
            ref[i] = static_cast<int8_t>(rnd_.In(-2, 2));
            const int x = rnd_.OneIn(8) ? (rnd_.OneIn(2) ? -32768 : 32767) : rnd_.In(-64, 64);
            const int y = rnd_.In(-64, 64);
            mv[i] = static_cast<int32_t>((static_cast<uint32_t>(y) << 16) |
                                         (static_cast<uint32_t>(x) & 0xffffu));
        }
        const int avail = rnd_.In(0, 15);
        const int width = 1 << rnd_.In(0, 2);
        int32_t out[2] = {-1, -1};
        Kernel(table_.pred_mv)(ref + kAt, mv + kAt, &out[0], avail, width);
        AVCDEC264_pred_mv_c(ref + kAt, mv + kAt, &out[1], avail, width);
        ASSERT_EQ(out[0], out[1]) << "avail " << avail << " width " << width;
    }
}

// Boundary strengths of inter macroblocks: P and B slices, frames and
// fields, neighbours in other slices (their own reference identities, some
// shared, some unused), intra neighbours, the 8x8 transform, every shape,
// vectors around the limits of 4 and 2 and at the 16-bit extremes, pictures
// reached through both lists or twice through one.
TEST_P(KernelEquivalence, InterStrengths) {
    constexpr int kSlices = 3;
    MbInfo rows[2][2] = {};
    auto ctx = std::make_unique<Context>();
    int motion_ones = 0;
    const auto vector = [&](int32_t near) {
        if (rnd_.OneIn(3)) {
            return near;
        }
        int x = static_cast<int16_t>(near & 0xffff) + rnd_.In(-5, 5);
        int y = static_cast<int16_t>(static_cast<uint32_t>(near) >> 16) + rnd_.In(-5, 5);
        if (rnd_.OneIn(16)) {
            x = rnd_.OneIn(2) ? -32768 : 32767;
        }
        if (rnd_.OneIn(16)) {
            y = rnd_.OneIn(2) ? -32768 : 32767;
        }
        x = std::clamp(x, -32768, 32767);
        y = std::clamp(y, -32768, 32767);
        return static_cast<int32_t>((static_cast<uint32_t>(y) << 16) |
                                    (static_cast<uint32_t>(x) & 0xffffu));
    };
    for (int round = 0; round < 8 * kRounds; ++round) {
        Context& c = *ctx;
        c.mb_x = rnd_.In(0, 1);
        c.mb_y = rnd_.In(0, 1);
        c.mb_cur = rows[0];
        c.mb_above = rows[1];
        c.field_pic = rnd_.OneIn(4) ? 1 : 0;
        c.slice.num_lists = static_cast<uint8_t>(rnd_.In(1, 2));
        c.slice.disable_deblocking_idc = static_cast<uint8_t>(rnd_.In(0, 2));
        c.slice.not_first = rnd_.In(0, 1);
        const int pictures = rnd_.In(1, 4);
        for (int sl = 0; sl < kSlices; ++sl) {
            for (int l = 0; l < 2; ++l) {
                for (int r = 0; r < kMaxRefIdx; ++r) {
                    c.ref_ids[sl][l][r] =
                        static_cast<int8_t>(rnd_.OneIn(12) ? -1 : rnd_.In(0, pictures - 1));
                }
            }
        }
        const int refs = rnd_.In(1, 3) == 3 ? kMaxRefIdx : rnd_.In(1, 3);
        const auto ref = [&] {
            return static_cast<int8_t>(rnd_.OneIn(4) ? -1 : rnd_.In(0, refs - 1));
        };
        MbInfo& mb = rows[0][c.mb_x];
        for (auto& row : rows) {
            for (MbInfo& n : row) {
                n.slice_num = static_cast<uint16_t>(rnd_.OneIn(3) ? rnd_.In(0, kSlices - 1) : 0);
                n.kind =
                    static_cast<uint16_t>(rnd_.In(0, 7) | (rnd_.OneIn(3) ? kMbTransform8x8 : 0) |
                                          (rnd_.OneIn(6) ? kMbIntra16 : 0));
                n.cbp = static_cast<uint16_t>(rnd_.In(0, 0xffff));
                for (int k = 0; k < 8; ++k) {
                    n.nnz[k] = static_cast<uint8_t>(rnd_.OneIn(3) ? rnd_.In(1, 16) : 0);
                }
            }
        }
        mb.kind = static_cast<uint16_t>(mb.kind & ~kMbIntra16);
        // The macroblock's motion, per 8x8 block or (like broken streams
        // could leave it) per 4x4 block, and its neighbours'.
        const bool per_8x8 = rnd_.OneIn(2);
        for (int l = 0; l < 2; ++l) {
            int32_t last = vector(0);
            for (int y = 0; y < 4; ++y) {
                for (int x = 0; x < 4; ++x) {
                    const int at = MvIdx(x, y);
                    c.ref_cache[l][at] = per_8x8 && (x & 1)   ? c.ref_cache[l][at - 1]
                                         : per_8x8 && (y & 1) ? c.ref_cache[l][at - 8]
                                                              : ref();
                    last = vector(last);
                    c.mv_cache[l][at] = last;
                }
                c.left_ref[l][y] = ref();
                c.left_mv[l][y] = vector(c.mv_cache[l][MvIdx(0, y)]);
                c.left_nnz[y] = static_cast<uint8_t>(rnd_.OneIn(3) ? 1 : 0);
            }
            MbInfo& top = rows[1][c.mb_x];
            for (int x = 0; x < 4; ++x) {
                top.ref[l][x] = ref();
                const int32_t v = vector(c.mv_cache[l][MvIdx(x, 0)]);
                std::memcpy(top.mv[l][x], &v, 4);
            }
        }
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x) {
                c.nnz[NnzLuma(x, y)] = static_cast<uint8_t>(rnd_.OneIn(4) ? rnd_.In(1, 16) : 0);
            }
        }
        // Often one partition without luma coefficients, as skipped
        // macroblocks are.
        if (rnd_.OneIn(3)) {
            mb.kind = static_cast<uint16_t>(mb.kind & ~(kMbSubPart | kMbPartMask));
            mb.cbp = static_cast<uint16_t>(mb.cbp & 0x0FF0);
            for (int y = 0; y < 4; ++y) {
                for (int x = 0; x < 4; ++x) {
                    c.nnz[NnzLuma(x, y)] = 0;
                }
            }
        }
        // One picture through list 0 of the one slice: the comparison of
        // vectors only.
        c.slice.single_ref = 0;
        if (c.slice.num_lists == 1 && rnd_.OneIn(4)) {
            c.slice.single_ref = 1;
            for (auto& row : rows) {
                for (MbInfo& n : row) {
                    n.slice_num = 0;
                }
            }
            for (int y = 0; y < 4; ++y) {
                for (int x = 0; x < 4; ++x) {
                    c.ref_cache[0][MvIdx(x, y)] = 0;
                }
                c.left_ref[0][y] = 0;
                rows[1][c.mb_x].ref[0][y] = 0;
            }
            c.ref_ids[0][0][0] = 0;
        }
        AVCDEC264_init_get_bs_func(&c);
        uint8_t bs[2][32] = {};
        Kernel(table_.strength_inter)(&c, &mb, bs[0]);
        AVCDEC264_get_strength_inter(&c, &mb, bs[1]);
        ASSERT_EQ(0, std::memcmp(bs[0], bs[1], 32))
            << "round " << round << " lists " << int{c.slice.num_lists} << " field " << c.field_pic
            << " kind " << mb.kind << " at " << c.mb_x << "," << c.mb_y;
        motion_ones += static_cast<int>(std::count(bs[1], bs[1] + 32, 1));
    }
    EXPECT_GT(motion_ones, 8 * kRounds) << "the cases reach bS 1 by motion too seldom";
}

INSTANTIATE_TEST_SUITE_P(Sets, KernelEquivalence,
                         ::testing::Range(0, testsupport::KernelSetCount<AVCDEC264_kernel_sets>()),
                         testsupport::KernelSetName<AVCDEC264_kernel_sets>);

// Blocks holding only a DC or nothing (the common residual of flat areas),
// which the vector kernels may take a shorter way through: DCs up to the
// 16-bit extremes, a lone AC at any position, and Cb and Cr blocks that
// differ in being DC-only.
TEST_P(KernelEquivalence, DcOnlyTransforms) {
    const auto sparse = [&](int16_t* blk, int kind) {
        std::memset(blk, 0, 16 * sizeof(int16_t));
        if (kind == 0) {
            return;  // empty
        }
        blk[0] = static_cast<int16_t>(rnd_.OneIn(4) ? (rnd_.OneIn(2) ? 32767 : -32768)
                                                    : rnd_.In(-300, 300));
        if (kind == 2) {
            blk[rnd_.In(1, 15)] = static_cast<int16_t>(rnd_.OneIn(2) ? 1 : -1);
        }
    };
    for (int round = 0; round < kRounds; ++round) {
        const int qp = rnd_.In(0, 51);
        const int16_t* factors = AVCDEC264_DEQUANT4x4_SHIFT_TBL[qp].data();
        const int16_t* ones = AVCDEC264_FACTOR_ONES;
        const int16_t* f = rnd_.OneIn(2) ? ones : factors;
        const int stride = rnd_.OneIn(2) ? kPitch : 32;
        std::vector<uint8_t> pic(kPitch * kRows);
        rnd_.Fill(pic);
        std::vector<uint8_t> pic2 = pic;

        std::vector<int16_t> luma(96);
        for (int b = 0; b < 6; ++b) {
            sparse(luma.data() + 16 * b, rnd_.In(0, 2));
        }
        std::vector<int16_t> luma2 = luma;
        Kernel(table_.luma4x4_dequant_idct4x4)(pic.data() + kOrigin, luma.data(), f, stride);
        AVCDEC264_luma4x4_dequant_idct4x4_c(pic2.data() + kOrigin, luma2.data(), f, stride);
        Kernel(table_.luma8x8_dequant_idct4x4)(pic.data() + kOrigin, luma.data(), f, stride);
        AVCDEC264_luma8x8_dequant_idct4x4_c(pic2.data() + kOrigin, luma2.data(), f, stride);
        ASSERT_EQ(pic, pic2) << "luma, QP " << qp << " round " << round;
        ASSERT_EQ(luma, luma2) << "luma: coefficients left behind";

        const int16_t* fc[2] = {AVCDEC264_DEQUANT4x4_SHIFT_TBL[rnd_.In(0, 39)].data(),
                                AVCDEC264_DEQUANT4x4_SHIFT_TBL[rnd_.In(0, 39)].data()};
        std::vector<int16_t> chroma(128);
        for (int b = 0; b < 8; ++b) {
            sparse(chroma.data() + 16 * b, rnd_.OneIn(8) ? 2 : rnd_.In(0, 1));
        }
        std::vector<int16_t> chroma2 = chroma;
        Kernel(table_.cr8x8_dequant_idct4x4)(pic.data() + kOrigin, chroma.data(), fc[0], fc[1],
                                             kPitch);
        AVCDEC264_cr8x8_dequant_idct4x4_c(pic2.data() + kOrigin, chroma2.data(), fc[0], fc[1],
                                          kPitch);
        ASSERT_EQ(pic, pic2) << "chroma, round " << round;
        ASSERT_EQ(chroma, chroma2) << "chroma: coefficients left behind";
    }
}

TEST(KernelChoice, TheEnvironmentForcesThePortableSet) {
    testsupport::ExpectChoiceFollowsSwitch<AVCDEC264_kernel_sets>(AVCDEC264_choose_kernel_set);
}

}  // namespace
}  // namespace avcdec
