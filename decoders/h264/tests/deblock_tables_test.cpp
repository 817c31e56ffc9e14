// The deblocking filter's thresholds against ITU-T H.264 Table 8-16 (alpha'
// and beta' by indexA and indexB) and Table 8-17 (tC0' for bS 1, 2 and 3),
// entry by entry, through decoded pictures: two identical I_PCM references, then P
// pictures whose macroblock columns take the references in turn (bS 1 on
// every vertical macroblock edge, 0 elsewhere) with no residual, one slice
// QP and pair of filter offsets per picture. The samples around each edge
// are chosen to sit just inside and just outside each threshold, and the
// expected picture is the standard's filter of clause 8.7.2.3 applied with
// the tables typed in below.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "hand_streams.h"

namespace {

using namespace avctest;

// Table 8-16, indexA (alpha') and indexB (beta') 0 to 51.
constexpr int kStandardAlpha[52] = {0,  0,  0,  0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
                                    0,  0,  0,  4,   4,   5,   6,   7,   8,   9,   10,  12,  13,
                                    15, 17, 20, 22,  25,  28,  32,  36,  40,  45,  50,  56,  63,
                                    71, 80, 90, 101, 113, 127, 144, 162, 182, 203, 226, 255, 255};
constexpr int kStandardBeta[52] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  0,  0,  0,  0,  2,  2,  2,  3,  3,  3,  3,  4,  4,  4,
    6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18};
// Table 8-17, tC0' for bS 1, 2 and 3 by indexA 0 to 51.
constexpr int kStandardTc0[52][3] = {
    {0, 0, 0},    {0, 0, 0},    {0, 0, 0},   {0, 0, 0},  {0, 0, 0},   {0, 0, 0},   {0, 0, 0},
    {0, 0, 0},    {0, 0, 0},    {0, 0, 0},   {0, 0, 0},  {0, 0, 0},   {0, 0, 0},   {0, 0, 0},
    {0, 0, 0},    {0, 0, 0},    {0, 0, 0},   {0, 0, 1},  {0, 0, 1},   {0, 0, 1},   {0, 0, 1},
    {0, 1, 1},    {0, 1, 1},    {1, 1, 1},   {1, 1, 1},  {1, 1, 1},   {1, 1, 1},   {1, 1, 2},
    {1, 1, 2},    {1, 1, 2},    {1, 1, 2},   {1, 2, 3},  {1, 2, 3},   {2, 2, 3},   {2, 2, 4},
    {2, 3, 4},    {2, 3, 4},    {3, 3, 5},   {3, 4, 6},  {3, 4, 6},   {4, 5, 7},   {4, 5, 8},
    {4, 6, 9},    {5, 7, 10},   {6, 8, 11},  {6, 8, 13}, {7, 10, 14}, {8, 11, 16}, {9, 12, 18},
    {10, 13, 20}, {11, 15, 23}, {13, 17, 25}};

int Clip3(int lo, int hi, int v) {
    return std::min(hi, std::max(lo, v));
}

// The six samples across one edge: p2 p1 p0 | q0 q1 q2.
struct Line {
    int p2, p1, p0, q0, q1, q2;
};

// Clause 8.7.2.3 for luma with bS below 4 (8-bit samples).
Line StandardFilter(Line s, int alpha, int beta, int tc0) {
    const bool filter = std::abs(s.p0 - s.q0) < alpha && std::abs(s.p1 - s.p0) < beta &&
                        std::abs(s.q1 - s.q0) < beta;
    if (!filter) return s;
    const int ap = std::abs(s.p2 - s.p0);
    const int aq = std::abs(s.q2 - s.q0);
    const int tc = tc0 + (ap < beta ? 1 : 0) + (aq < beta ? 1 : 0);
    const int delta = Clip3(-tc, tc, (((s.q0 - s.p0) * 4) + (s.p1 - s.q1) + 4) >> 3);
    Line out = s;
    out.p0 = Clip3(0, 255, s.p0 + delta);
    out.q0 = Clip3(0, 255, s.q0 - delta);
    const int mid = (s.p0 + s.q0 + 1) >> 1;
    if (ap < beta) out.p1 = s.p1 + Clip3(-tc0, tc0, (s.p2 + mid - (s.p1 * 2)) >> 1);
    if (aq < beta) out.q1 = s.q1 + Clip3(-tc0, tc0, (s.q2 + mid - (s.q1 * 2)) >> 1);
    return out;
}

// Lines around the thresholds of one picture's alpha and beta: steps just
// below and at alpha (flat sides, where tC0 clips the p1 and q1 change),
// in both directions; a first-tap difference just below and at beta;
// a line that only a non-zero alpha filters; and some of every kind.
std::vector<Line> Probes(int alpha, int beta, uint32_t seed) {
    std::vector<Line> lines;
    auto step = [&](int base, int d) {
        if (base >= 0 && base <= 255 && base + d >= 0 && base + d <= 255)
            lines.push_back({base, base, base, base + d, base + d, base + d});
    };
    for (int d : {alpha - 1, alpha, alpha + 1}) {
        if (d < 1) continue;
        step(0, d);
        step(255, -d);
        step(100 - d / 2, d);
    }
    for (int e : {beta - 1, beta}) {
        if (e < 0) continue;
        lines.push_back({100, 100 + e, 100, 102, 102, 102});
        lines.push_back({100, 100, 100, 102, 102 - e, 102});
    }
    lines.push_back({103, 103, 100, 100, 97, 97});
    uint32_t x = seed;
    auto next = [&](int range) {
        x = x * 1664525u + 1013904223u;
        return static_cast<int>((x >> 8) % static_cast<uint32_t>(2 * range + 1)) - range;
    };
    while (lines.size() < 24) {
        const int spread = std::max(2, alpha);
        const int p0 = Clip3(0, 255, 128 + next(60));
        const int q0 = Clip3(0, 255, p0 + next(spread));
        const int b = std::max(1, beta);
        lines.push_back({Clip3(0, 255, p0 + next(b)), Clip3(0, 255, p0 + next(b)), p0, q0,
                         Clip3(0, 255, q0 + next(b)), Clip3(0, 255, q0 + next(b))});
    }
    return lines;
}

// One P picture's slice header (CAVLC, two active references, not a
// reference itself) with its QP and filter offsets, and its macroblocks:
// P_L0_16x16 without residual, zero vectors, the reference by column, or
// what `other` writes for a macroblock (true when it wrote one).
std::vector<uint8_t> PPicture(int qp, int offsetA, int offsetB,
                              const std::function<bool(BitWriter&, int)>& other = nullptr) {
    BitWriter w;
    w.Ue(0);        // first_mb_in_slice
    w.Ue(5);        // P
    w.Ue(0);        // pps
    w.Bits(2, 4);   // frame_num: after the two references
    w.Bit(1);       // num_ref_idx_active_override_flag
    w.Ue(1);        // two references
    w.Bit(0);       // no list modification
    w.Se(qp - 26);  // slice_qp_delta (pic_init_qp 26)
    w.Ue(0);        // deblocking on
    w.Se(offsetA / 2);
    w.Se(offsetB / 2);
    for (int addr = 0; addr < kMbs; ++addr) {
        w.Ue(0);  // mb_skip_run
        if (other && other(w, addr)) continue;
        WriteP16x16(w, (addr % kMbCols) % 2, 2, 0, 0);
    }
    w.Trailing();
    std::vector<uint8_t> au;
    AppendNal(&au, 0, 1, w.Bytes());
    return au;
}

struct Picture {
    int qp, offsetA, offsetB;
};

constexpr int kWidth = kMbCols * 16;
constexpr int kHeight = kMbRows * 16;

// The two I_PCM references of one P picture: an IDR picture and a second I
// picture of the same luma (chroma flat 128); deblocking off in both.
void AppendReferences(std::vector<uint8_t>* stream, const std::vector<uint8_t>& luma) {
    auto pcm = [&](BitWriter& w, int addr) {
        WritePcm(w, [&](int plane, int i) -> uint8_t {
            if (plane != 0) return 128;
            const int x = (addr % kMbCols) * 16 + i % 16;
            const int y = (addr / kMbCols) * 16 + i / 16;
            return luma[static_cast<size_t>(y * kWidth + x)];
        });
    };
    SliceOptions idr;
    idr.mb_count = kMbs;
    Append(stream, BuildIntraPicture(Sps(2, 2), PpsOptions{}, idr, pcm));
    SliceOptions second;
    second.idr = false;
    second.frame_num = 1;
    second.mb_count = kMbs;
    Append(stream, BuildSlice(second, [&](BitWriter& w) {
               for (int addr = 0; addr < kMbs; ++addr) pcm(w, addr);
           }));
}

// Decodes a stream of (reference, reference, P picture) triples and
// compares each P picture's luma with the expected one (the first few
// differing samples are named); the references come out as they went in,
// and the flat chroma stays flat.
void ExpectPPictures(const std::vector<uint8_t>& stream, const std::vector<Picture>& pictures,
                     const std::vector<std::vector<uint8_t>>& references,
                     const std::vector<std::vector<uint8_t>>& expected) {
    const DecodedStream ours = DecodeAnnexB(stream);
    ASSERT_EQ(ours.error, "");
    ASSERT_EQ(ours.frames.size(), pictures.size() * 3);
    for (size_t i = 0; i < ours.results.size(); ++i) ASSERT_EQ(ours.results[i], 1u) << i;
    for (size_t n = 0; n < pictures.size(); ++n) {
        const Picture& p = pictures[n];
        SCOPED_TRACE("indexA " + std::to_string(p.qp + p.offsetA) + ", indexB " +
                     std::to_string(p.qp + p.offsetB));
        const std::vector<uint8_t>& frame = ours.frames[n * 3 + 2];
        int wrong = 0;
        for (size_t i = 0; i < expected[n].size() && wrong < 4; ++i) {
            if (frame[i] != expected[n][i]) {
                ++wrong;
                ADD_FAILURE() << "sample (" << i % kWidth << ", " << i / kWidth
                              << "): " << int(frame[i]) << ", the standard's filter gives "
                              << int(expected[n][i]) << " (unfiltered " << int(references[n][i])
                              << ")";
            }
        }
        EXPECT_TRUE(
            std::equal(references[n].begin(), references[n].end(), ours.frames[n * 3].begin()));
        EXPECT_TRUE(std::all_of(frame.begin() + kWidth * kHeight, frame.end(),
                                [](uint8_t v) { return v == 128; }));
    }
}

TEST(DeblockTables, ThresholdsFollowTables8_16And8_17EntryByEntry) {
    std::vector<Picture> pictures;
    // indexA = indexB = QP from 16 on, where both tables are non-zero.
    for (int qp = 16; qp <= 51; ++qp) pictures.push_back({qp, 0, 0});
    // indexB 0 to 15 (beta' 0) under an alpha' of 12 to 63, and indexA 0
    // to 15 (alpha' 0) under a beta' of 4 to 12.
    for (int qp = 12; qp <= 27; ++qp) {
        pictures.push_back({qp, 12, -12});
        pictures.push_back({qp, -12, 12});
    }

    // The picture of the two references: per macroblock row, line and
    // vertical macroblock edge one probe line (the samples three either
    // side of the edge); flat 128 elsewhere and in chroma.
    const int width = kMbCols * 16;
    const int height = kMbRows * 16;
    std::vector<std::vector<uint8_t>> expected;
    std::vector<std::vector<uint8_t>> content;
    for (const Picture& p : pictures) {
        const int indexA = p.qp + p.offsetA;
        const int indexB = p.qp + p.offsetB;
        const int alpha = kStandardAlpha[indexA];
        const int beta = kStandardBeta[indexB];
        const std::vector<Line> probes =
            Probes(alpha, beta, static_cast<uint32_t>(indexA * 64 + indexB));
        std::vector<uint8_t> in(static_cast<size_t>(width) * height, 128);
        std::vector<uint8_t> out = in;
        size_t k = 0;
        for (int y = 0; y < height; ++y) {
            for (int e = 1; e < kMbCols; ++e) {
                const Line s = probes[k++ % probes.size()];
                const Line f = StandardFilter(s, alpha, beta, kStandardTc0[indexA][0]);
                const int at = y * width + e * 16;
                const int before[6] = {s.p2, s.p1, s.p0, s.q0, s.q1, s.q2};
                const int after[6] = {f.p2, f.p1, f.p0, f.q0, f.q1, f.q2};
                for (int i = 0; i < 6; ++i) {
                    in[static_cast<size_t>(at - 3 + i)] = static_cast<uint8_t>(before[i]);
                    out[static_cast<size_t>(at - 3 + i)] = static_cast<uint8_t>(after[i]);
                }
            }
        }
        content.push_back(std::move(in));
        expected.push_back(std::move(out));
    }

    // Each P picture follows two references with its own probes.
    std::vector<uint8_t> stream;
    for (size_t n = 0; n < pictures.size(); ++n) {
        AppendReferences(&stream, content[n]);
        Append(&stream, PPicture(pictures[n].qp, pictures[n].offsetA, pictures[n].offsetB));
    }
    ExpectPPictures(stream, pictures, content, expected);
}

// Clause 8.7 on a whole luma picture of 8-bit samples, one QP everywhere:
// macroblock by macroblock in raster order, its vertical edges left to right,
// then its horizontal edges top to bottom; bs(mbx, mby, edge, segment,
// vertical) gives the strength of each edge's four 4-sample segments.
void StandardDeblock(std::vector<uint8_t>* pic, int width, int height, int alpha, int beta,
                     const int* tc0, const std::function<int(int, int, int, int, bool)>& bs) {
    auto filter = [&](uint8_t* s, int step, int strength) {
        auto at = [&](int i) -> uint8_t& { return s[i * step]; };  // p_k at -(k+1), q_k at k
        const int p0 = at(-1), p1 = at(-2), p2 = at(-3), q0 = at(0), q1 = at(1), q2 = at(2);
        if (!(std::abs(p0 - q0) < alpha && std::abs(p1 - p0) < beta && std::abs(q1 - q0) < beta))
            return;
        const int ap = std::abs(p2 - p0);
        const int aq = std::abs(q2 - q0);
        if (strength < 4) {
            const Line f = StandardFilter({p2, p1, p0, q0, q1, q2}, alpha, beta, tc0[strength - 1]);
            at(-2) = static_cast<uint8_t>(f.p1);
            at(-1) = static_cast<uint8_t>(f.p0);
            at(0) = static_cast<uint8_t>(f.q0);
            at(1) = static_cast<uint8_t>(f.q1);
            return;
        }
        // Clause 8.7.2.4.
        const int p3 = at(-4), q3 = at(3);
        const bool near = std::abs(p0 - q0) < ((alpha >> 2) + 2);
        if (ap < beta && near) {
            at(-1) = static_cast<uint8_t>((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
            at(-2) = static_cast<uint8_t>((p2 + p1 + p0 + q0 + 2) >> 2);
            at(-3) = static_cast<uint8_t>((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
        } else {
            at(-1) = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
        }
        if (aq < beta && near) {
            at(0) = static_cast<uint8_t>((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
            at(1) = static_cast<uint8_t>((p0 + q0 + q1 + q2 + 2) >> 2);
            at(2) = static_cast<uint8_t>((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
        } else {
            at(0) = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
        }
    };
    uint8_t* d = pic->data();
    for (int mby = 0; mby < height / 16; ++mby) {
        for (int mbx = 0; mbx < width / 16; ++mbx) {
            for (int e = 0; e < 4; ++e) {
                const int x = mbx * 16 + e * 4;
                for (int r = 0; r < 16 && x > 0; ++r) {
                    const int strength = bs(mbx, mby, e, r / 4, true);
                    if (strength > 0) filter(d + (mby * 16 + r) * width + x, 1, strength);
                }
            }
            for (int e = 0; e < 4; ++e) {
                const int y = mby * 16 + e * 4;
                for (int c = 0; c < 16 && y > 0; ++c) {
                    const int strength = bs(mbx, mby, e, c / 4, false);
                    if (strength > 0) filter(d + y * width + mbx * 16 + c, width, strength);
                }
            }
        }
    }
}

// One suite over every indexA: P pictures at QP 16 to 51 without offsets,
// then indexA 0 to 15 under a beta' of 4 to 12. For each, a reference of
// probe lines at every vertical macroblock edge of every line (and at the
// middle edge of the macroblocks of the lines that `middles` names), the P
// picture before deblocking (`prepare` changes the reference into it), the
// standard's deblocking of it with the strengths `bs`, and the P picture's
// macroblocks that `write` writes itself.
void RunSuite(uint32_t seed, const std::function<bool(int)>& middles,
              const std::function<void(std::vector<uint8_t>*, int)>& prepare,
              const std::function<int(int, int, int, int, bool)>& bs,
              const std::function<bool(BitWriter&, int)>& write) {
    std::vector<Picture> pictures;
    for (int qp = 16; qp <= 51; ++qp) pictures.push_back({qp, 0, 0});
    for (int qp = 12; qp <= 27; ++qp) pictures.push_back({qp, -12, 12});
    std::vector<uint8_t> stream;
    std::vector<std::vector<uint8_t>> expected;
    std::vector<std::vector<uint8_t>> references;
    for (const Picture& p : pictures) {
        const int indexA = p.qp + p.offsetA;
        const int indexB = p.qp + p.offsetB;
        const int alpha = kStandardAlpha[indexA];
        const int beta = kStandardBeta[indexB];
        const std::vector<Line> probes =
            Probes(alpha, beta, static_cast<uint32_t>(indexA * 64 + indexB) + seed);
        std::vector<uint8_t> ref(static_cast<size_t>(kWidth) * kHeight, 128);
        size_t k = 0;
        auto put = [&](int y, int x) {
            const Line s = probes[k++ % probes.size()];
            const int v[6] = {s.p2, s.p1, s.p0, s.q0, s.q1, s.q2};
            for (int i = 0; i < 6; ++i)
                ref[static_cast<size_t>(y * kWidth + x - 3 + i)] = static_cast<uint8_t>(v[i]);
        };
        for (int y = 0; y < kHeight; ++y) {
            for (int e = 1; e < kMbCols; ++e) put(y, e * 16);
            if (middles(y)) {
                for (int c = 1; c < kMbCols - 1; ++c) put(y, c * 16 + 8);
            }
        }
        std::vector<uint8_t> pre = ref;
        prepare(&pre, p.qp);
        StandardDeblock(&pre, kWidth, kHeight, alpha, beta, kStandardTc0[indexA], bs);
        expected.push_back(std::move(pre));
        AppendReferences(&stream, ref);
        references.push_back(std::move(ref));
        Append(&stream, PPicture(p.qp, p.offsetA, p.offsetB, write));
    }
    ExpectPPictures(stream, pictures, references, expected);
}

// Intra 16x16 macroblocks in the P pictures (vertical prediction, no
// residual: every line a copy of the line above the macroblock) give bS 4
// on their macroblock edges and bS 3 inside, so tC0' for bS 3 and the strong
// filter of clause 8.7.2.4 meet the same thresholds. Macroblock rows 2 and
// 5 are intra in columns 1 to 8; the line above each carries probes at its
// macroblocks' middle edges too.
TEST(DeblockTables, IntraEdgesFollowTheStandardWithTc0ForBs3) {
    auto intra = [](int mbx, int mby) { return (mby == 2 || mby == 5) && mbx >= 1 && mbx <= 8; };
    auto bs = [&](int mbx, int mby, int e, int, bool vertical) {
        const bool here = intra(mbx, mby);
        if (e == 0) {
            const bool there = vertical ? intra(mbx - 1, mby) : intra(mbx, mby - 1);
            if (here || there) return 4;
            return vertical ? 1 : 0;  // neighbouring columns take the other reference
        }
        return here ? 3 : 0;
    };
    // The intra macroblocks copy the line above them.
    auto prepare = [&](std::vector<uint8_t>* pre, int) {
        const std::vector<uint8_t> ref = *pre;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                if (intra(x / 16, y / 16))
                    (*pre)[static_cast<size_t>(y * kWidth + x)] =
                        ref[static_cast<size_t>(((y / 16) * 16 - 1) * kWidth + x)];
            }
        }
    };
    RunSuite(
        7, [](int y) { return y == 31 || y == 79; }, prepare, bs,
        [&](BitWriter& w, int addr) {
            if (!intra(addr % kMbCols, addr / kMbCols)) return false;
            w.Ue(6);   // I_16x16_0_0_0: vertical prediction, no coded blocks
            w.Ue(0);   // intra_chroma_pred_mode DC
            w.Se(0);   // mb_qp_delta
            w.Bit(1);  // the DC block's coeff_token, nC 0: no coefficients
            return true;
        });
}

// A P macroblock with one coded 4x4 block (its first, a single coefficient
// +1 at DC) gives bS 2 on that block's edges (clause 8.7.2.1), so tC0' for
// bS 2 meets the thresholds. The block's residual is the standard's
// (clauses 8.5.12.1 and 8.5.12.2, flat scaling): d = LevelScale4x4 scaled by
// the QP, every sample (d + 32) >> 6.
TEST(DeblockTables, CodedBlocksFollowTheStandardWithTc0ForBs2) {
    auto coded = [](int mbx, int mby) { return mbx % 3 == 2 && mby % 3 == 1; };
    // The 4x4 block at (bx, by) in block units carries the coefficient.
    auto block = [&](int bx, int by) {
        return bx >= 0 && by >= 0 && bx % 4 == 0 && by % 4 == 0 && coded(bx / 4, by / 4);
    };
    auto bs = [&](int mbx, int mby, int e, int seg, bool vertical) {
        const int bx = vertical ? mbx * 4 + e : mbx * 4 + seg;
        const int by = vertical ? mby * 4 + seg : mby * 4 + e;
        if (block(bx, by) || (vertical ? block(bx - 1, by) : block(bx, by - 1))) return 2;
        return vertical && e == 0 ? 1 : 0;  // neighbouring columns take the other reference
    };
    auto prepare = [&](std::vector<uint8_t>* pre, int qp) {
        static constexpr int kNormAdjust[6] = {10, 11, 13, 14, 16, 18};
        const int scale = 16 * kNormAdjust[qp % 6];
        const int d =
            qp >= 24 ? scale << (qp / 6 - 4) : (scale + (1 << (3 - qp / 6))) >> (4 - qp / 6);
        const int r = (d + 32) >> 6;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                if (!block(x / 4, y / 4)) continue;
                uint8_t& v = (*pre)[static_cast<size_t>(y * kWidth + x)];
                v = static_cast<uint8_t>(Clip3(0, 255, v + r));
            }
        }
    };
    RunSuite(
        13, [](int) { return false; }, prepare, bs,
        [&](BitWriter& w, int addr) {
            const int mbx = addr % kMbCols;
            if (!coded(mbx, addr / kMbCols)) return false;
            w.Ue(0);                      // P_L0_16x16
            w.Bit(mbx % 2 == 0 ? 1 : 0);  // ref_idx_l0 te(v) of two: the column's reference
            w.Se(0);                      // vector difference
            w.Se(0);
            w.Ue(2);  // coded_block_pattern 1 (inter, Table 9-4): the first 8x8 block
            w.Se(0);  // mb_qp_delta
            // Its four 4x4 blocks, nC 0 or 1 (Table 9-5, first column): the
            // first holds one trailing one, +1, with total_zeros 0; the
            // others none.
            w.Bits(1, 2);  // coeff_token 01: TotalCoeff 1, TrailingOnes 1
            w.Bit(0);      // trailing_ones_sign_flag: +1
            w.Bit(1);      // total_zeros 0
            for (int b = 1; b < 4; ++b) w.Bit(1);
            return true;
        });
}

}  // namespace
