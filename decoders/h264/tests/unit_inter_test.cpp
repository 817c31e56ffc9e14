// Motion vector prediction, P_Skip, the inter prediction kernels and the
// CABAC engine on small fixtures.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include <testsupport/BitWriter.h>
#include "cabac.h"
#include "cabac_writer.h"
#include "kernels.h"
#include "motion.h"

namespace avcdec {
namespace {

// A motion cache of one list: the macroblock's block (0, 0) at entry 12,
// neighbours A at 11, B at 4, C at 8, D at 3.
struct MotionCache {
    // Five rows of eight entries: the entry above 12 is 12 - 8 = 4. C, four entries right of B,
    // therefore lands at 8, the start of the next row, which is free because the left neighbour
    // sits at 11.
    int8_t ref[40];
    int32_t mv[40];
    // Setting each byte to -1 also makes each int8_t reference -1, so a neighbour counts as absent
    // until Set gives it a reference.
    MotionCache() {
        std::memset(ref, -1, sizeof(ref));
        std::memset(mv, 0, sizeof(mv));
    }
    void Set(int idx, int r, int x, int y) {
        ref[idx] = static_cast<int8_t>(r);
        mv[idx] = MvPack(x, y);
    }
};
constexpr int kA = 11;
constexpr int kB = 4;
constexpr int kC = 8;
constexpr int kD = 3;
constexpr int kAll = kAvailLeft | kAvailTop | kAvailTopRight | kAvailTopLeft;

TEST(MotionVectorPrediction, SixteenBySixteenCases) {
    // The rule under test: if only A is available its vector is taken; otherwise, if exactly one
    // of A, B and C has the block's reference, that one's vector is taken; otherwise x and y are
    // each the median of the three. D replaces C when C is unavailable. In the first case A counts
    // as (0, 0), B is (4, 8) and D is (-4, 2), so the medians are 0 and 2.
    struct Case {
        const char* what;
        int avail;
        int a[3], b[3], c[3], d[3];  // reference, x, y (reference -1: absent)
        int x, y;
    } cases[] = {
        {"left edge of a slice: A absent, C unavailable, D stands in",
         kAvailTop | kAvailTopLeft,
         {-1, 0, 0},
         {0, 4, 8},
         {0, 100, 100},
         {0, -4, 2},
         0,
         2},
        {"only A available: its vector whatever its reference",
         kAvailLeft,
         {1, 5, -3},
         {-1, 0, 0},
         {-1, 0, 0},
         {-1, 0, 0},
         5,
         -3},
        {"exactly one neighbour with the same reference",
         kAll,
         {1, 1, 1},
         {0, 2, 2},
         {2, 3, 3},
         {0, 9, 9},
         2,
         2},
        {"all three with the same reference: the median",
         kAll,
         {0, 1, 5},
         {0, 3, 2},
         {0, 2, 9},
         {0, 0, 0},
         2,
         5},
        {"none with the same reference: the median",
         kAll,
         {1, 1, 5},
         {2, 3, 2},
         {3, 2, 9},
         {0, 0, 0},
         2,
         5},
        {"C unavailable: D is the third neighbour",
         kAvailLeft | kAvailTop | kAvailTopLeft,
         {1, 1, 1},
         {1, 2, 2},
         {0, 50, 50},
         {0, -7, 6},
         -7,
         6},
    };
    for (const Case& c : cases) {
        MotionCache m;
        // The block's own reference, with which the neighbours' references are compared, has to be
        // in place before the call.
        m.ref[12] = 0;
        m.Set(kA, c.a[0], c.a[1], c.a[2]);
        m.Set(kB, c.b[0], c.b[1], c.b[2]);
        // C is stored even when its availability flag is missing. The first case would give x = 4
        // instead of 0 if its (100, 100) were used, so the flag must decide and not the cache
        // content.
        m.Set(kC, c.c[0], c.c[1], c.c[2]);
        m.Set(kD, c.d[0], c.d[1], c.d[2]);
        int32_t out = -1;
        // The pointers go to the block's own entry, and the neighbours are found at negative
        // offsets from it: A at -1, B at -8, C at -4 and D at -9.
        AVCDEC264_pred_mv_c(m.ref + 12, m.mv + 12, &out, c.avail, 4);
        EXPECT_EQ(MvX(out), c.x) << c.what;
        EXPECT_EQ(MvY(out), c.y) << c.what;
    }
}

TEST(MotionVectorPrediction, PSkip) {
    // The vector is zero if A or B is unavailable, or if either has reference 0 and vector 0;
    // otherwise it is the 16x16 predictor for reference 0. In the first four cases that predictor
    // would not be zero, for example the median of 8, 0 and 8 in the third, so the expected zeros
    // come from the early exits. An intra A is available and does not trigger one.
    struct Case {
        const char* what;
        int avail;
        int a[3], b[3], c[3];
        int x, y;
    } cases[] = {
        {"A unavailable", kAvailTop | kAvailTopRight, {-1, 0, 0}, {0, 4, 4}, {0, 4, 4}, 0, 0},
        {"B unavailable", kAvailLeft, {0, 4, 4}, {-1, 0, 0}, {-1, 0, 0}, 0, 0},
        {"B with reference 0 and vector 0", kAll, {0, 8, 8}, {0, 0, 0}, {0, 8, 8}, 0, 0},
        {"A with reference 0 and vector 0", kAll, {0, 0, 0}, {0, 8, 8}, {0, 8, 8}, 0, 0},
        {"intra A (reference -1): the predictor", kAll, {-1, 0, 0}, {0, 4, 4}, {0, 8, 8}, 4, 4},
        {"the predictor: A alone has reference 0", kAll, {0, 1, -6}, {1, 3, 3}, {2, 9, 9}, 1, -6},
    };
    AVCDEC264_init_simd_funcs();  // the predictor is reached through its kernel slot
    for (const Case& c : cases) {
        MotionCache m;
        m.Set(kA, c.a[0], c.a[1], c.a[2]);
        m.Set(kB, c.b[0], c.b[1], c.b[2]);
        m.Set(kC, c.c[0], c.c[1], c.c[2]);
        // The result is written into the cache itself. The references of the block's own entries
        // start at -1, so the zeros checked below for its sixteen 4x4 blocks come from this call.
        AVCDEC264_skip_mv(m.ref + 12, m.mv + 12, c.avail);
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x) {
                const int i = MvIdx(x, y);
                ASSERT_EQ(m.ref[i], 0) << c.what;
                ASSERT_EQ(MvX(m.mv[i]), c.x) << c.what;
                ASSERT_EQ(MvY(m.mv[i]), c.y) << c.what;
            }
        }
    }
}

// A reference picture region with a border around the block position.
struct RefPlane {
    static constexpr int kPitch = 64;
    std::vector<uint8_t> px = std::vector<uint8_t>(kPitch * 64);
    // Coordinates from -24 to 39 are valid. A 16x16 block at (0, 0) thus has 24 samples on each
    // side, enough for the filter's reach of two samples before and three after, plus a small
    // integer offset.
    uint8_t* at(int x, int y) { return px.data() + (24 + y) * kPitch + 24 + x; }
};

// The six-tap filter overshoots: its weights add up to -10 on one side and 42 on the other, so a
// rounded result can reach (42 x 255 + 16) >> 5 = 335 or fall below 0.
inline uint8_t Clip(int v) {
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Luma sample at quarter position (4x + xf, 4y + yf) built from the named
// samples of ITU-T H.264 clause 8.4.2.2.1 (Figure 8-4, equations 8-241 to
// 8-261).
int LumaSample(RefPlane& r, int x, int y, int xf, int yf) {
    const auto g = [&](int dx, int dy) { return static_cast<int>(*r.at(x + dx, y + dy)); };
    // The weights 1, -5, 20, 20, -5, 1 add up to 32, hence the shift by 5 after one pass and by 10
    // after two.
    const auto tap = [](int e, int f, int gg, int h, int i, int j) {
        return e - 5 * f + 20 * gg + 20 * h - 5 * i + j;
    };
    // Unrounded horizontal sum on line dy. It is kept at full precision because the centre sample
    // j filters six of these sums again.
    const auto b1 = [&](int dy) {
        return tap(g(-2, dy), g(-1, dy), g(0, dy), g(1, dy), g(2, dy), g(3, dy));
    };
    // The same sum taken vertically, in column dx.
    const auto h1 = [&](int dx) {
        return tap(g(dx, -2), g(dx, -1), g(dx, 0), g(dx, 1), g(dx, 2), g(dx, 3));
    };
    const int b = Clip((b1(0) + 16) >> 5);
    const int h = Clip((h1(0) + 16) >> 5);
    // m is h moved one column to the right and s, below, is b moved one line down; they serve the
    // positions nearer to those edges.
    const int m = Clip((h1(1) + 16) >> 5);
    const int s = Clip((b1(1) + 16) >> 5);
    // Rounded and clipped once, after both passes. Rounding the first pass on its own would give
    // different values.
    const int j = Clip((tap(b1(-2), b1(-1), b1(0), b1(1), b1(2), b1(3)) + 512) >> 10);
    const int G = g(0, 0);
    const auto avg = [](int p, int q) { return (p + q + 1) >> 1; };
    // Indexed by yf first, then xf. Quarter positions average their two nearest integer or half
    // samples: xf 3, yf 1 takes b and m, while xf 2, yf 1 takes b and j.
    const int table[4][4] = {
        {G, avg(G, b), b, avg(b, g(1, 0))},
        {avg(G, h), avg(b, h), avg(b, j), avg(b, m)},
        {h, avg(h, j), j, avg(j, m)},
        {avg(h, g(0, 1)), avg(h, s), avg(j, s), avg(m, s)},
    };
    return table[yf][xf];
}

TEST(InterPrediction, LumaMatchesTheSampleEquationsAtEveryPosition) {
    // The fixed seed gives the same plane on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    RefPlane r;
    for (uint8_t& v : r.px) {
        v = static_cast<uint8_t>(rng() & 0xFF);
    }
    const int sizes[5][2] = {{16, 16}, {16, 8}, {8, 16}, {8, 8}, {4, 4}};
    for (int k = 0; k < kInterSizes; ++k) {
        for (int pos = 0; pos < 16; ++pos) {
            // An integer offset of (-1, 2) on top of the fraction.
            const int16_t mv[2] = {static_cast<int16_t>(-4 + (pos & 3)),
                                   static_cast<int16_t>(8 + (pos >> 2))};
            uint8_t dst[16 * 16];
            AVCDEC264_luma_mc_put_c[k](r.at(0, 0), dst, RefPlane::kPitch, 16, mv);
            for (int y = 0; y < sizes[k][1]; ++y) {
                for (int x = 0; x < sizes[k][0]; ++x) {
                    // The low two bits of each component are the fraction and the rest, shifted
                    // right by 2, the integer part. Position 7 has the vector (-1, 9): x gives -1
                    // and fraction 3, y gives 2 and fraction 1. Hence x - 1 and y + 2.
                    ASSERT_EQ(dst[16 * y + x], LumaSample(r, x - 1, y + 2, pos & 3, pos >> 2))
                        << "size " << k << " position " << pos << " at " << x << "," << y;
                }
            }
            // Averaging into a prediction of 100 everywhere.
            uint8_t avg[16 * 16];
            std::memset(avg, 100, sizeof(avg));
            AVCDEC264_luma_mc_avg_c[k](r.at(0, 0), avg, RefPlane::kPitch, 16, mv);
            for (int y = 0; y < sizes[k][1]; ++y) {
                for (int x = 0; x < sizes[k][0]; ++x) {
                    // dst was checked against the equations just above, so it can serve as the
                    // reference here. A sample of 151 gives (100 + 151 + 1) >> 1 = 126.
                    ASSERT_EQ(avg[16 * y + x], (100 + dst[16 * y + x] + 1) >> 1);
                }
            }
        }
    }
}

TEST(InterPrediction, LumaEdgeCases) {
    struct Case {
        const char* what;
        // Six samples, exactly the taps of the first output sample. The spike lies at x = 1 and
        // gives (20 x 255 + 16) >> 5 = 159; the samples 10 and 11 give (20 x 21 + 16) >> 5 = 13,
        // averaged with 10 to 12.
        std::vector<uint8_t> row;  // samples from x = -2 on, the rest 0
        int xf, yf;
        bool flat;  // the row repeated on every line
        int expected;
    } cases[] = {
        {"(2, 2) on a flat area of 255", {255, 255, 255, 255, 255, 255}, 2, 2, true, 255},
        {"half sample beside a spike of 255", {0, 0, 0, 255, 0, 0}, 2, 0, true, 159},
        {"(1, 0): integer 10 and half sample 13 give 12", {0, 0, 10, 11, 0, 0}, 1, 0, true, 12},
        {"(0, 0) copies", {0, 0, 77, 0, 0, 0}, 0, 0, false, 77},
    };
    for (const Case& c : cases) {
        RefPlane r;
        for (int y = -8; y < 24; ++y) {
            if (!c.flat && y != 0) {
                continue;
            }
            for (size_t i = 0; i < c.row.size(); ++i) {
                *r.at(static_cast<int>(i) - 2, y) = c.row[i];
            }
            // The flat area is widened to x = -8 to 23, so the other samples of the 4x4 block see
            // 255 in their taps as well.
            if (c.flat && c.row[0] == 255) {
                std::memset(r.at(-8, y), 255, 32);
            }
        }
        const int16_t mv[2] = {static_cast<int16_t>(c.xf), static_cast<int16_t>(c.yf)};
        uint8_t dst[16];
        AVCDEC264_luma_mc_put_c[4](r.at(0, 0), dst, RefPlane::kPitch, 4, mv);
        // Only the first sample is compared, as the listed row covers the taps of that one alone.
        EXPECT_EQ(dst[0], c.expected) << c.what;
    }
}

TEST(InterPrediction, ChromaEdgeCases) {
    RefPlane r;
    // Interleaved Cb, Cr: the Cb samples A, B, C, D of the first output
    // sample are 0, 0, 0, 64; Cr is 200 everywhere.
    for (int y = -4; y < 20; ++y) {
        for (int x = -8; x < 24; ++x) {
            *r.at(2 * x, y) = 0;
            *r.at(2 * x + 1, y) = 200;
        }
    }
    *r.at(2, 1) = 64;
    // Chroma vectors count in eighths, so (4, 4) weights each of the four samples by 4 x 4 = 16
    // out of 64: (16 x 64 + 32) >> 6 = 16.
    const int16_t half[2] = {4, 4};
    uint8_t dst[16 * 8];
    AVCDEC264_chroma_mc_put_c[4](r.at(0, 0), dst, RefPlane::kPitch, 16, half);
    EXPECT_EQ(dst[0], 16) << "(4, 4) on 0, 0, 0, 64";
    EXPECT_EQ(dst[1], 200) << "Cr filtered on its own samples";
    // (0, 0) copies 2w bytes per row, for every size.
    const int widths[5] = {8, 8, 4, 4, 2};
    const int heights[5] = {8, 4, 8, 4, 2};
    for (int k = 0; k < kInterSizes; ++k) {
        for (int i = 0; i < 64 * 64; ++i) {
            r.px[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 31);
        }
        const int16_t zero[2] = {0, 0};
        // The marker value shows writes outside the block: bytes right of 2w or below the block's
        // height must still hold it.
        std::memset(dst, 0xEE, sizeof(dst));
        AVCDEC264_chroma_mc_put_c[k](r.at(0, 0), dst, RefPlane::kPitch, 16, zero);
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 16; ++x) {
                const bool inside = y < heights[k] && x < 2 * widths[k];
                ASSERT_EQ(dst[16 * y + x], inside ? *r.at(x, y) : 0xEE)
                    << "size " << k << " at " << x << "," << y;
            }
        }
    }
}

TEST(InterPrediction, WeightedSamples) {
    uint8_t pred[16 * 16];
    uint8_t dst[16 * 16];
    std::memset(pred, 5, sizeof(pred));
    // One list computes ((p x w + 2^(logWD - 1)) >> logWD) + o and then clips. With logWD 0 there
    // is no rounding term, so this is 5 - 10 = -5, which clips to 0.
    AVCDEC264_luma_weighted_mc_pred_c[4](dst, pred, 16, 1, -10, 0);
    EXPECT_EQ(dst[0], 0) << "logWD 0, w 1, o -10 on 5 clips to 0";
    std::memset(pred, 77, sizeof(pred));
    AVCDEC264_luma_weighted_mc_pred_c[0](dst, pred, 16, 64, 0, 6);
    // The last sample of the 16x16 block, so the kernel has to cover its full size.
    EXPECT_EQ(dst[255], 77) << "logWD 6, w 64, o 0 keeps the sample";
    const int32_t w[2] = {2, 1};
    const int32_t o[2] = {0, 3};
    AVCDEC264_chroma_weighted_mc_pred_c[4](dst, pred, 16, w, o, 1);
    EXPECT_EQ(dst[0], 77) << "Cb: (77 x 2 + 1) >> 1";
    EXPECT_EQ(dst[1], 42) << "Cr: (77 + 1) >> 1 + 3";
    // Two lists with weights 32 and 32 and shift 6 equal the plain average.
    uint8_t p0[16 * 16];
    uint8_t p1[16 * 16];
    for (int i = 0; i < 256; ++i) {
        p0[i] = static_cast<uint8_t>(i);
        // The cast wraps modulo 256, which pairs the rising ramp with very different second
        // values.
        p1[i] = static_cast<uint8_t>(255 - i * 3);
    }
    // (32 a + 32 b + 32) >> 6 is the same as (a + b + 1) >> 1.
    AVCDEC264_luma_bi_weighted_mc_pred_c[0](dst, p0, p1, 16, 32, 32, 0, 6);
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(dst[i], (p0[i] + p1[i] + 1) >> 1) << i;
    }
}

// Context states after initialisation (clause 9.3.1.1) at the edges of the
// preCtxState mapping: 64 gives pStateIdx 0 with valMPS 1, 63 gives 0 with
// valMPS 0, and values of 0 or less are taken as 1.
TEST(Cabac, ContextInitialisationEdges) {
    // The value is ((m x QP) >> 4) + n. For ctxIdx 10 that is (210 >> 4) + 51 = 64, the first
    // value with valMPS 1. For ctxIdx 116 it is -249 + 127 = -122, raised to 1, which gives state
    // 63 - 1 = 62.
    struct Case {
        const char* what;
        int slice_type, idc, qp, ctx, state, mps;
    } cases[] = {
        {"ctxIdx 10 (7, 51) at QP 30: 64", kSliceI, 0, 30, 10, 0, 1},
        {"ctxIdx 61 (0, 63): 63", kSliceI, 0, 26, 61, 0, 0},
        {"ctxIdx 116 of cabac_init_idc 1 (-78, 127) at QP 51: below 1", kSliceP, 1, 51, 116, 62, 0},
    };
    for (const Case& c : cases) {
        uint8_t states[kCabacContexts];
        // The QP comes before the idc here, the reverse of their order in Case.
        AVCDEC264_init_cabad_context(states, c.slice_type, c.qp, c.idc);
        EXPECT_EQ(CabacStateIdx(states[c.ctx]), c.state) << c.what;
        EXPECT_EQ(CabacMps(states[c.ctx]), c.mps) << c.what;
    }
}

// Bins through the test encoder of clause 9.3.4 and back: decisions with
// four contexts, bypass bins one by one, as runs of 1 to 16 read at once and
// as signs, and terminate bins of 0, then a terminate bin
// of 1 that leaves the reader right after the last bit written, where a
// second engine starts on byte-aligned data (as after I_PCM samples).
TEST(Cabac, EngineDecodesWhatTheEncoderWrote) {
    std::mt19937 rng(11);
    struct Bin {
        int kind;  // 0 decision, 1 bypass, 2 terminate 0, 3 bypass run, 4 sign
        int ctx;   // the run's length
        int value;
    };
    std::vector<Bin> bins[2];
    for (auto& seq : bins) {
        for (int i = 0; i < 4000; ++i) {
            // Of 64 picks, 53 are decisions, 4 single bypass bins, 1 a terminate bin, 3 runs and 3
            // signs.
            const int pick = static_cast<int>(rng() % 64);
            const int kind = pick < 4 ? 1 : pick == 4 ? 2 : pick < 8 ? 3 : pick < 11 ? 4 : 0;
            if (kind == 3) {
                const int length = 1 + static_cast<int>(rng() % 16);
                seq.push_back({kind, length, static_cast<int>(rng() % (1u << length))});
                continue;
            }
            // The context also sets the chance of a 1: 10, 35, 60 or 85 percent for contexts 0 to
            // 3.
            const int ctx = static_cast<int>(rng() % 4);
            // Skewed per context, so the states move towards their extremes.
            const int value = kind == 2 ? 0 : (static_cast<int>(rng() % 100) < 10 + 25 * ctx);
            seq.push_back({kind, ctx, value});
        }
    }
    // The (m, n) pairs behind the four contexts. Encoder and decoder both start from them at QP
    // 30; different start states would make the two drift apart.
    const int mn[4][2] = {{20, -15}, {2, 54}, {-28, 127}, {7, 51}};
    avctest::BitWriter w;
    size_t end_of_first = 0;
    for (int seg = 0; seg < 2; ++seg) {
        avctest::CabacWriter enc(&w);
        avctest::CabacWriter::Context ctxs[4];
        for (int c = 0; c < 4; ++c) {
            ctxs[c] = avctest::CabacWriter::Init(mn[c][0], mn[c][1], 30);
        }
        for (const Bin& b : bins[seg]) {
            if (b.kind == 0) {
                enc.Decision(&ctxs[b.ctx], b.value);
            } else if (b.kind == 1 || b.kind == 4) {
                enc.Bypass(b.value);
            } else if (b.kind == 3) {
                // Runs are written with the highest bit first, so the bits read at once form the
                // same number.
                for (int k = b.ctx - 1; k >= 0; --k) {
                    enc.Bypass((b.value >> k) & 1);
                }
            } else {
                enc.Terminate(0);
            }
        }
        enc.Terminate(1);
        // Taken before the alignment, so it marks the last bit of the code and not the padding
        // behind it.
        end_of_first = seg == 0 ? w.BitCount() : end_of_first;
        w.AlignZero();
    }
    std::vector<uint8_t> data = w.Bytes();
    Bitstream bs{};
    bs.data = data.data();
    bs.end = data.data() + data.size();
    bs.bit_length = static_cast<uint32_t>(data.size() * 8);
    for (int seg = 0; seg < 2; ++seg) {
        uint8_t states[4];
        for (int c = 0; c < 4; ++c) {
            const auto init = avctest::CabacWriter::Init(mn[c][0], mn[c][1], 30);
            states[c] = CabacState(init.state, init.mps);
        }
        Context::Cabac e{};
        ASSERT_TRUE(AVCDEC264_cabad_decode_init(&e, &bs, states).ok());
        for (size_t i = 0; i < bins[seg].size(); ++i) {
            const Bin& b = bins[seg][i];
            int got;
            int want = b.value;
            if (b.kind == 0) {
                got = AVCDEC264_cabad_decode_decision(&e, b.ctx);
            } else if (b.kind == 1) {
                got = AVCDEC264_cabad_decode_bypass(&e);
            } else if (b.kind == 2) {
                got = AVCDEC264_cabad_decode_terminal(&e);
            } else if (b.kind == 3) {
                got = static_cast<int>(AVCDEC264_cabad_decode_bypass_bits(&e, b.ctx));
            } else {
                // A bin of 1 negates the magnitude passed in, so the result is -5 or 5.
                got = AVCDEC264_cabad_decode_bypass_sign(&e, 5);
                want = b.value ? -5 : 5;
            }
            ASSERT_EQ(got, want) << "segment " << seg << " bin " << i << " kind " << b.kind;
        }
        ASSERT_EQ(AVCDEC264_cabad_decode_terminal(&e), 1);
        if (seg == 0) {
            EXPECT_EQ(bs.pos, end_of_first) << "the reader ends after the last bit of the code";
        }
        // Skips the padding written by AlignZero, so that the second engine starts at the first
        // bit of its own segment.
        AVCDEC264_stream_byte_align(&bs);
    }
    EXPECT_EQ(bs.pos, data.size() * 8);
}

TEST(Cabac, AnOffsetOf510Or511IsNoArithmeticCode) {
    // The range starts at 510 and the offset has to stay below it, so 509 is the largest offset
    // accepted.
    for (uint32_t start : {509u, 510u, 511u}) {
        // The first nine bits form codIOffset.
        avctest::BitWriter w;
        w.Bits(start, 9);
        w.AlignZero();
        w.Bits(0, 32);
        std::vector<uint8_t> data = w.Bytes();
        Bitstream bs{};
        bs.data = data.data();
        bs.end = data.data() + data.size();
        uint8_t states[2] = {};
        Context::Cabac e{};
        EXPECT_EQ(AVCDEC264_cabad_decode_init(&e, &bs, states).ok(), start < 510) << start;
    }
}

}  // namespace
}  // namespace avcdec
