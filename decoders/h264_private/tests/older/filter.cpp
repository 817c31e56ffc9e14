// The two loop filters and the temporal noise reducer of the reference model.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "model.h"
#include "tables.h"

namespace xzmodel {

namespace {
int Clip3(int lo, int hi, int v) {
    return std::clamp(v, lo, hi);
}
uint8_t Clip1(int v) {
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}
// Block numbers, counted in raster order, along a macroblock's four lines of blocks: columns in
// the first 16 entries, rows in the last 16. Entries 0 to 3 of a half are the side touching the
// left or upper neighbour, and entries 12 to 15 are the opposite side, where that neighbour
// touches this macroblock.
const uint8_t kBlkNum[32] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3,  7,  11, 15,
                             0, 1, 2, 3,  4, 5, 6, 7,  8, 9, 10, 11, 12, 13, 14, 15};
bool IsIntra(int type) {
    return type == 9 || type == 10;
}

struct Thresholds {
    int alpha, beta;
    const uint8_t* clip;  // five entries by strength
    int quant;            // the older filter's strong-filter limit
};

enum class Kind { kNew, kOld };

// Filters one line of samples across an edge, with p on the negative side of a and q from a
// onwards. The line is left alone unless the step at the edge is below alpha and the slope on both
// sides is below beta, so real picture edges survive. Three samples on each side are read, for
// chroma too.
void NormalLine(uint8_t* a, int step, int bs, const Thresholds& t, bool luma, Kind kind) {
    const int p0 = a[-step], p1 = a[-2 * step], q0 = a[0], q1 = a[step];
    if (!(std::abs(p0 - q0) < t.alpha && std::abs(p1 - p0) < t.beta &&
          std::abs(q1 - q0) < t.beta)) {
        return;
    }
    const int p2 = a[-3 * step], q2 = a[2 * step];
    const int tc0 = t.clip[bs];
    const bool ap = std::abs(p2 - p0) < t.beta, aq = std::abs(q2 - q0) < t.beta;
    int tc;
    // Only the newer filter gives chroma a fixed margin of 1; the older one widens the limit by
    // the flatness of each side, as for luma.
    if (kind == Kind::kNew && !luma) {
        tc = tc0 + 1;
    } else {
        tc = tc0 + (ap ? 1 : 0) + (aq ? 1 : 0);
    }
    // With p1 = p0 = 100 and q0 = q1 = 108 this is (32 - 8 + 4) >> 3 = 3, giving 103 and 105. With
    // tc = 2 the result is 102 and 106.
    const int delta = Clip3(-tc, tc, (4 * (q0 - p0) + (p1 - q1) + 4) >> 3);
    const int np0 = Clip1(p0 + delta), nq0 = Clip1(q0 - delta);
    a[-step] = static_cast<uint8_t>(np0);
    a[0] = static_cast<uint8_t>(nq0);
    if (!luma) {
        return;
    }
    // The inner samples are limited by tc0, not tc. They need no clip to 8 bits because the
    // unclipped target is the mean of two sample values. The newer filter aims at the unfiltered
    // p0 and q0, the older one at the values just written.
    if (kind == Kind::kNew) {
        if (ap) {
            a[-2 * step] = static_cast<uint8_t>(
                p1 + Clip3(-tc0, tc0, (p2 + ((p0 + q0 + 1) >> 1) - (p1 << 1)) >> 1));
        }
        if (aq) {
            a[step] = static_cast<uint8_t>(
                q1 + Clip3(-tc0, tc0, (q2 + ((p0 + q0 + 1) >> 1) - (q1 << 1)) >> 1));
        }
    } else {
        if (ap) {
            a[-2 * step] = static_cast<uint8_t>(p1 + Clip3(-tc0, tc0, (p2 + np0 - 2 * p1) >> 1));
        }
        if (aq) {
            a[step] = static_cast<uint8_t>(q1 + Clip3(-tc0, tc0, (q2 + nq0 - 2 * q1) >> 1));
        }
    }
}

// Smooths a macroblock edge where all strengths are 4, after the same alpha and beta test as the
// normal filter. The newer kind decides for each side separately whether to use the long filter.
// The older kind needs both sides flat and otherwise falls back to the normal filter.
void StrongLine(uint8_t* a, int step, const Thresholds& t, bool luma, Kind kind) {
    const int p0 = a[-step], p1 = a[-2 * step], q0 = a[0], q1 = a[step];
    if (!(std::abs(p0 - q0) < t.alpha && std::abs(p1 - p0) < t.beta &&
          std::abs(q1 - q0) < t.beta)) {
        return;
    }
    const int p2 = a[-3 * step], q2 = a[2 * step];
    const bool ap = std::abs(p2 - p0) < t.beta, aq = std::abs(q2 - q0) < t.beta;
    if (kind == Kind::kNew) {
        if (!luma) {
            a[-step] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
            a[0] = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
            return;
        }
        const int p3 = a[-4 * step], q3 = a[3 * step];
        const bool small = std::abs(p0 - q0) < ((t.alpha >> 2) + 2);
        if (ap && small) {
            a[-step] = static_cast<uint8_t>((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
            a[-2 * step] = static_cast<uint8_t>((p2 + p1 + p0 + q0 + 2) >> 2);
            a[-3 * step] = static_cast<uint8_t>((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
        } else {
            a[-step] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
        }
        if (aq && small) {
            a[0] = static_cast<uint8_t>((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
            a[step] = static_cast<uint8_t>((p0 + q0 + q1 + q2 + 2) >> 2);
            a[2 * step] = static_cast<uint8_t>((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
        } else {
            a[0] = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
        }
        return;
    }
    const int d = std::abs(p0 - q0);
    // The step must be at least 2 and below a quarter of the QP index. At 20 that accepts steps of
    // 2 to 4; below 12 no step qualifies, so the normal filter does the work.
    if (d > 1 && ap && aq && d < (t.quant >> 2)) {
        const int p3 = a[-4 * step], q3 = a[3 * step];
        a[0] = static_cast<uint8_t>((2 * (p0 + q0 + q1) + p1 + q2 + 4) >> 3);
        a[-step] = static_cast<uint8_t>((2 * (p0 + q0 + p1) + q1 + p2 + 4) >> 3);
        a[step] = static_cast<uint8_t>((2 * (q0 + q1 + q2) + p0 + q3 + 4) >> 3);
        a[-2 * step] = static_cast<uint8_t>((2 * (p0 + p1 + p2) + q0 + p3 + 4) >> 3);
        if (luma) {
            a[-3 * step] = static_cast<uint8_t>((p0 + q0 + p1 + 2 * p3 + 3 * p2 + 4) >> 3);
            a[2 * step] = static_cast<uint8_t>((p0 + q0 + q1 + 2 * q3 + 3 * q2 + 4) >> 3);
        }
        return;
    }
    // Strength 4 reads the fifth clip entry, the reason the clip tables need five.
    NormalLine(a, step, 4, t, luma, kind);
}

// Filters one edge of `lines` lines (4 per strength segment for luma, 2 for
// chroma); `along` steps from line to line, `across` crosses the edge.
void Edge(uint8_t* at, int along, int across, const uint8_t* bs, int per_segment,
          const Thresholds& t, bool luma, bool macroblock_edge, Kind kind) {
    // One segment below 4 turns the strong filter off for the whole edge.
    const bool strong = macroblock_edge && bs[0] == 4 && bs[1] == 4 && bs[2] == 4 && bs[3] == 4;
    for (int seg = 0; seg < 4; ++seg) {
        for (int l = 0; l < per_segment; ++l) {
            uint8_t* a = at + (seg * per_segment + l) * along;
            if (strong) {
                StrongLine(a, across, t, luma, kind);
            } else if (bs[seg] != 0) {
                NormalLine(a, across, bs[seg], t, luma, kind);
            }
        }
    }
}
}  // namespace

// Strengths of the edge shared with a neighbouring macroblock, dir 0 for left and 1 for above.
// Only the neighbour is tested for intra, because the caller handles an intra current macroblock
// itself. Otherwise a segment gets 2 if a block on either side has its mask bit set, 1 if the
// vectors differ by 4 or more units in x or y, else 0.
void Model::EdgeStrength(int nb, int cur, int dir, uint8_t* out) const {
    for (int i = 0; i < 4; ++i) {
        out[i] = 4;
    }
    if (IsIntra(info_[static_cast<size_t>(nb)].type)) {
        return;
    }
    auto differ = [](MotionVector a, MotionVector b) {
        return std::abs(a.x - b.x) >= 4 || std::abs(a.y - b.y) >= 4;
    };
    bool l = false;
    const size_t n = static_cast<size_t>(nb), c = static_cast<size_t>(cur);
    if (ptype_ == kP) {
        l = differ(set_->mv[c], set_->mv[n]);
    } else if (ptype_ == kB) {
        // The current macroblock's type selects the vector arrays for both sides, so the
        // neighbour's entries must be filled in the selected arrays as well.
        const bool direct = info_[c].type == 0;
        const std::vector<MotionVector>& f = direct ? direct_fwd_ : b_fwd_;
        const std::vector<MotionVector>& b = direct ? direct_bwd_ : b_bwd_;
        l = differ(f[c], f[n]) || differ(b[c], b[n]);
    }
    for (int i = 0; i < 4; ++i) {
        const bool coded = (info_[c].mask >> kBlkNum[16 * dir + i]) & 1 ||
                           (info_[n].mask >> kBlkNum[16 * dir + 12 + i]) & 1;
        out[i] = static_cast<uint8_t>(coded ? 2 : (l ? 1 : 0));
    }
}

// Fills 32 strengths: four vertical edges from left to right, then four horizontal ones from top
// to bottom, four segments each. The steps at the end override earlier values, so they must stay
// last.
void Model::DeblockMbStrengths(int mbx, int mby, uint8_t* bs) const {
    const int M = W_ / 16;
    const int cur = mby * M + mbx;
    const MbInfo& in = info_[static_cast<size_t>(cur)];
    if (IsIntra(in.type)) {
        for (int i = 0; i < 32; ++i) {
            bs[i] = (i % 16) < 4 ? 4 : 3;
        }
    } else {
        if (mbx > 0) {
            EdgeStrength(cur - 1, cur, 0, bs);
        }
        if (mby > 0) {
            EdgeStrength(cur - M, cur, 1, bs + 16);
        }
        for (int e = 1; e < 4; ++e) {
            for (int i = 0; i < 4; ++i) {
                // Bit 4 * row + column belongs to one 4x4 block. For e = 1 and i = 2, v looks at
                // bits 8 and 9 and h at bits 2 and 6. Strength 1 does not occur inside a
                // macroblock, as it has a single vector per direction.
                const bool v = (in.mask >> (4 * i + e - 1) & 1) || (in.mask >> (4 * i + e) & 1);
                const bool h = (in.mask >> (4 * (e - 1) + i) & 1) || (in.mask >> (4 * e + i) & 1);
                bs[4 * e + i] = v ? 2 : 0;
                bs[16 + 4 * e + i] = h ? 2 : 0;
            }
        }
    }
    // Drops edges 1 and 3 in both directions, keeping the outer edge and the one at sample 8.
    if (flags_ & 0x08) {
        for (int i = 0; i < 4; ++i) {
            bs[4 + i] = bs[12 + i] = bs[20 + i] = bs[28 + i] = 0;
        }
    }
    // There is nothing to filter against at the picture's border. For an inter macroblock these
    // entries have not been written at all so far, so the clearing also gives them a value.
    if (mbx == 0) {
        std::memset(bs, 0, 4);
    }
    if (mby == 0) {
        std::memset(bs + 16, 0, 4);
    }
}

// Picks thresholds for the whole picture from its QP, then filters in place. Mode 0 is the older
// filter with the older tables, mode 1 the newer filter with the older tables, and other modes the
// newer filter with the newer tables.
void Model::Deblock() {
    Thresholds luma{}, chroma{};
    Kind kind = lf_mode_ == 0 ? Kind::kOld : Kind::kNew;
    auto old_at = [](int q, int qc, Thresholds& l, Thresholds& c) {
        // The older tables end at 39; indexes are kept inside them.
        q = std::clamp(q, 0, 39);
        qc = std::clamp(qc, 0, 39);
        // Clip values come from the newer table, 12 steps further on. The clamp to 39 keeps that
        // index at 51 or less: QP 45 gives 39 and 51.
        l = {kAlphaOld[q], kBetaOld[q], ClipNew(q + 12), q};
        c = {kAlphaOld[qc], kBetaOld[qc], ClipNew(qc + 12), qc};
    };
    // A negative QP cannot index the table, so it passes through and old_at raises it to 0.
    auto chroma_old = [](int q) { return q < 0 ? q : kChromaQpOld[std::min(q, 39)]; };
    if (lf_mode_ == 0) {
        const int q = std::max(qp_, 0);
        old_at(q, chroma_old(q), luma, chroma);
    } else if (lf_mode_ == 1) {
        old_at(qp_, chroma_old(qp_), luma, chroma);
    } else {
        // The newer tables use the same offset of 12 for all thresholds: QP 20 reads entry 32.
        const int q = std::clamp(qp_ + 12, 0, 51);
        const int qc = kChromaQpNew[q];
        luma = {kAlphaNew[q], kBetaNew[q], ClipNew(q), q};
        chroma = {kAlphaNew[qc], kBetaNew[qc], ClipNew(qc), qc};
    }
    const int st = W_, cs = W_ / 2;
    // Macroblocks go in raster order, vertical edges before horizontal ones. Later edges read
    // samples that earlier ones have changed, so another order would give different pictures.
    for (int mby = 0; mby < Hc_ / 16; ++mby) {
        for (int mbx = 0; mbx < W_ / 16; ++mbx) {
            uint8_t bs[32];
            DeblockMbStrengths(mbx, mby, bs);
            uint8_t* py = oy_ + static_cast<size_t>(16 * mby) * static_cast<size_t>(st) + 16 * mbx;
            for (int e = 0; e < 4; ++e) {
                Edge(py + 4 * e, st, 1, bs + 4 * e, 4, luma, true, e == 0, kind);
            }
            for (int e = 0; e < 4; ++e) {
                Edge(py + 4 * e * st, 1, st, bs + 16 + 4 * e, 4, luma, true, e == 0, kind);
            }
            for (int comp = 0; comp < 2; ++comp) {
                uint8_t* pc = (comp ? ov_ : ou_) +
                              static_cast<size_t>(8 * mby) * static_cast<size_t>(cs) + 8 * mbx;
                Edge(pc, cs, 1, bs, 2, chroma, false, true, kind);
                // The middle chroma edge, at sample 4, lies under luma sample 8 and so takes the
                // strengths of luma edge 2. Each strength covers two chroma lines.
                Edge(pc + 4, cs, 1, bs + 8, 2, chroma, false, false, kind);
                Edge(pc, 1, cs, bs + 16, 2, chroma, false, true, kind);
                Edge(pc + 4 * cs, 1, cs, bs + 24, 2, chroma, false, false, kind);
            }
        }
    }
}

// Runs the reducer on the luma of count pictures, in slot order, separately for each field. count
// must be at least 1, since the last slot is read afterwards. When the test below returns early,
// the past pictures and noise state stay as they were.
void Model::Denoise(std::vector<Frame*>& slots, int count, bool key) {
    // Also for a display height that is not whole macroblocks (of each
    // field, when interlaced): the slots hold fewer rows than the reducer
    // would walk.
    if (qp_ < 7 || W_ != disp_w_ || (interlaced_ ? 2 * Hc_ : Hc_) != disp_h_) {
        return;
    }
    const float f = qp_ <= 14 ? 1.5f : (qp_ <= 19 ? 1.75f : 2.0f);
    // The product is truncated: QP 16 gives 1.75 * 10 = 17.5, so k = 17 and the thresholds are
    // 136, 272 and 544. QP 20 gives k = 28, hence 224, 448 and 896.
    const int k = static_cast<int>(f * static_cast<float>(qp_ - 6));
    const int T0 = 8 * k, T1 = 16 * k, T2 = 32 * k;
    for (int parity = 0; parity < (interlaced_ ? 2 : 1); ++parity) {
        RefSet& set = sets_[parity];
        for (int i = 0; i < count; ++i) {
            DenoiseField(*slots[static_cast<size_t>(i)], parity, set, T0, T1, T2, key);
        }
        const size_t field = static_cast<size_t>(W_) * static_cast<size_t>(Hc_);
        std::memcpy(set.past.data(),
                    slots[static_cast<size_t>(count - 1)]->y.data() + (parity ? field : 0), field);
    }
}

// Blends each 4x4 block of one field with the same place in the past picture, more strongly the
// less they differ. There is no motion compensation, so only macroblocks with reference 0 and
// vectors within 3 units take part, unless key is set, which admits all of them.
void Model::DenoiseField(Frame& f, int parity, RefSet& set, int T0, int T1, int T2, bool key) {
    const int st = W_;
    const int nw = W_ / 4 + 2;
    const size_t field = static_cast<size_t>(W_) * static_cast<size_t>(Hc_);
    // The second field is stored below the first in the same plane.
    uint8_t* cur = f.y.data() + (parity ? field : 0);
    uint8_t* past = set.past.data();
    // The noise state has one entry per 4x4 block and a margin one block wide, so block
    // coordinates may run from -1 up to one past the last.
    auto N = [&](int bx, int by) -> int16_t& {
        return set.noise[static_cast<size_t>((by + 1) * nw + bx + 1)];
    };
    static const int kMul[4] = {0, 1, 3, 7};
    static const int kRound[4] = {0, 1, 2, 4};
    for (int mby = 0; mby < Hc_ / 16; ++mby) {
        for (int mbx = 0; mbx < W_ / 16; ++mbx) {
            const size_t mb = static_cast<size_t>(mby * (W_ / 16) + mbx);
            const MotionVector mv = set.mv[mb];
            const bool still =
                set.ref[mb] == 0 && mv.x >= -3 && mv.x <= 3 && mv.y >= -3 && mv.y <= 3;
            if (!still && !key) {
                // A moving macroblock is left unfiltered and marked with the top threshold. A
                // still block beside it then passes T2 as soon as anything else adds to its sum,
                // which holds back blending next to motion.
                for (int b = 0; b < 16; ++b) {
                    N(4 * mbx + (b & 3), 4 * mby + (b >> 2)) = static_cast<int16_t>(T2);
                }
                continue;
            }
            // Held back until the whole macroblock is done, so that its blocks see each other's
            // values from the previous picture. Left and upper macroblocks have already been
            // updated, while right and lower ones still hold older values.
            int remembered[16];
            for (int b = 0; b < 16; ++b) {
                const int bx = 4 * mbx + (b & 3), by = 4 * mby + (b >> 2);
                int s = 0;
                for (int y = 0; y < 4; ++y) {
                    for (int x = 0; x < 4; ++x) {
                        const size_t at = static_cast<size_t>((4 * by + y) * st + 4 * bx + x);
                        const int d = cur[at] - past[at];
                        s += d * d;
                    }
                }
                // The block's mean squared difference counts four times, each neighbour once. A
                // mean can reach 65025, which turns negative when stored in int16_t, so the casts
                // to uint16_t recover it.
                const int v = static_cast<uint16_t>(N(bx - 1, by)) +
                              static_cast<uint16_t>(N(bx, by - 1)) +
                              static_cast<uint16_t>(N(bx + 1, by)) +
                              static_cast<uint16_t>(N(bx, by + 1)) + 4 * (s >> 4);
                // At QP 20, a block differing by 4 everywhere has mean 16 and, with zero
                // neighbours, v = 64, which is level 3.
                const int level = v <= T0 ? 3 : (v <= T1 ? 2 : (v <= T2 ? 1 : 0));
                if (level > 0) {
                    for (int y = 0; y < 4; ++y) {
                        for (int x = 0; x < 4; ++x) {
                            const size_t at = static_cast<size_t>((4 * by + y) * st + 4 * bx + x);
                            // Levels 3, 2 and 1 give the past a weight of 7/8, 3/4 and 1/2. At
                            // level 3, a current 104 and a past 100 become (104 + 700 + 4) >> 3 =
                            // 101.
                            cur[at] = static_cast<uint8_t>(
                                (cur[at] + kMul[level] * past[at] + kRound[level]) >> level);
                        }
                    }
                }
                // This is the difference measured before blending, not what remains after it.
                remembered[b] = s >> 4;
            }
            for (int b = 0; b < 16; ++b) {
                N(4 * mbx + (b & 3), 4 * mby + (b >> 2)) = static_cast<int16_t>(remembered[b]);
            }
        }
    }
    // Margin of the noise state.
    const int rows = Hc_ / 4;
    // The margin repeats the outermost blocks, so border blocks find neighbours in the next
    // picture. The top row is copied first, then both sides, then the bottom row, which thereby
    // picks up corners that are already filled.
    for (int x = 0; x < nw; ++x) {
        set.noise[static_cast<size_t>(x)] = set.noise[static_cast<size_t>(nw + x)];
    }
    for (int r = 0; r <= rows; ++r) {
        set.noise[static_cast<size_t>(r * nw)] = set.noise[static_cast<size_t>(r * nw + 1)];
        set.noise[static_cast<size_t>(r * nw + nw - 1)] =
            set.noise[static_cast<size_t>(r * nw + nw - 2)];
    }
    for (int x = 0; x < nw; ++x) {
        set.noise[static_cast<size_t>((rows + 1) * nw + x)] =
            set.noise[static_cast<size_t>(rows * nw + x)];
    }
    // The filtered picture is the past of the next one.
    std::memcpy(past, cur, field);
}

}  // namespace xzmodel
