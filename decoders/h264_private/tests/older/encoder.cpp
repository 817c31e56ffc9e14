/*
 * Encodes raw pictures into groups of coded units and returns with them the reconstruction and the
 * matching source for comparison. Plan fixes picture types and order from the seed; Encode pads
 * the sources, fills a header for each picture and hands a Coder to Model::RunUnit. The Coder is
 * asked for one macroblock at a time: it picks a prediction, quantises the residual, may embed
 * record bytes, and writes the syntax to the bit writer of the current field. One random generator
 * feeds header and macroblock choices alike, so adding or reordering a draw can change everything
 * coded after it.
 */
#include "encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>

#include "encoder_parts.h"
#include "model.h"
#include "tables.h"

namespace xzenc {

using xzmodel::kB;
using xzmodel::kI;
using xzmodel::kP;
using xzmodel::MbSyntax;
using xzmodel::Model;
using xzmodel::MotionVector;

namespace {

// Largest magnitude Quant returns. A level equal to it may have been clipped, so Intra accepts
// only smaller ones for its 16x16 luma residual.
constexpr int kMaxLevel = 255;

// Divides the magnitude, adds the rounding offset, truncates and clips, then restores the sign, so
// both signs round alike. With d = -37, dq = 10 and rounding 0.5, 3.7 + 0.5 truncates to 4 and the
// result is -4. A zero divisor yields level 0 instead of a division by zero.
int Quant(double d, int dq, double rounding) {
    if (dq == 0) {
        return 0;
    }
    const double a = std::fabs(d) / dq;
    int l = static_cast<int>(a + rounding);
    l = std::min(l, kMaxLevel);
    return d < 0 ? -l : l;
}

// A row holds two sets of four scales: even v uses the first, odd v the second. Position u = 3, v
// = 2 therefore reads row[3], and u = 3, v = 1 reads row[7].
int Dq4(const int16_t* row, int u, int v) {
    return row[4 * (v & 1) + u];
}
// Three sets of eight scales serve the eight values of v: set 0 for v = 0 and 4, set 1 for odd v,
// set 2 for v = 2 and 6.
int Dq8(const int16_t* row, int u, int v) {
    const int g = (v & 1) ? 1 : ((v & 3) == 0 ? 0 : 2);
    return row[8 * g + u];
}

// Seeded generator with both bounds of Int inclusive. Equal seeds give equal streams only while
// the calls come in the same order, and the standard distributions may map the engine output
// differently from one library to another.
struct Rng {
    std::mt19937 g;
    explicit Rng(uint32_t s) : g(s) {}
    int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(g); }
    bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(g) < p; }
};

// Each side has its own stride, because a picture plane (stride W_) is usually compared with a
// packed 16-wide prediction.
int Sad(const uint8_t* a, int as, const uint8_t* b, int bs, int n) {
    int s = 0;
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            s += std::abs(a[y * as + x] - b[y * bs + x]);
        }
    }
    return s;
}
// For a 16x16 block the worst case is 256 * 255 * 255 = 16646400, which fits an int and stays well
// below the 1 << 30 used as "no candidate yet".
int Ssd(const uint8_t* a, int as, const uint8_t* b, int bs, int n) {
    int s = 0;
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            const int d = a[y * as + x] - b[y * bs + x];
            s += d * d;
        }
    }
    return s;
}
// Length in bits of a signed Exp-Golomb code, used to price vector differences. Positive v maps to
// 2v - 1 and the rest to -2v; z ends as the index of the top bit of k + 1. For v = 3, k = 5 and k
// + 1 = 6, so z = 2 and the length is 5; v = 0 costs 1 bit.
int SeBits(int v) {
    const uint32_t k = v > 0 ? static_cast<uint32_t>(2 * v - 1) : static_cast<uint32_t>(-2 * v);
    int z = 0;
    while (((k + 1) >> (z + 1)) != 0) {
        ++z;
    }
    return 2 * z + 1;
}

// Macroblock source for one picture. BeginField has to run before the first Next of a field, since
// it sets the source planes and the parity that Next and Write depend on. Encode makes a new Coder
// for each picture, so the bit writers and the record position start fresh there.
class Coder : public xzmodel::MbSource {
public:
    Coder(const StreamConfig& c, Rng& rng, const xzmodel::Frame& src, std::vector<uint8_t> record)
        : c_(c), rng_(rng), src_(src), record_(std::move(record)) {}
    // Restarts the skip run, so skipped macroblocks are counted within one field and never carried
    // into the next. The record position is left alone: a record that does not fit in the first
    // field continues in the second.
    bool BeginField(Model& m, int parity) override {
        parity_ = parity;
        skip_ = 0;
        const size_t field = static_cast<size_t>(m.width()) * static_cast<size_t>(m.field_height());
        // Fields are stacked in the source, the second one starting width * field_height luma
        // samples in. Chroma planes have a quarter of the samples, hence field / 4.
        sy_ = src_.y.data() + (parity ? field : 0);
        su_ = src_.u.data() + (parity ? field / 4 : 0);
        sv_ = src_.v.data() + (parity ? field / 4 : 0);
        return true;
    }
    bool Next(Model& m, MbSyntax& s) override;
    // One writer per field parity. Encode aligns both and joins them in this order once the
    // picture is done.
    BitWriter bw[2];

private:
    // A motion candidate for the macroblock. The cost starts at a value no real SAD reaches, so a
    // real candidate always beats it.
    struct Inter {
        int cost = 1 << 30;
        int dir = 0;  // 0 fwd/P, 1 bwd, 2 bi, 3 direct
        MotionVector mv[2];
        uint8_t luma[256], cb[64], cr[64];
    };
    // Top left luma sample of the current macroblock in the source field. It depends on W_, mx_
    // and my_, which Next refreshes at every macroblock.
    const uint8_t* SrcY() const { return sy_ + (16 * my_) * W_ + 16 * mx_; }
    // Limits the search to blocks at most 28 samples before the field's left or top edge and
    // starting at most 8 past its right or bottom edge. Vectors are in quarter samples, so the
    // shift gives the full-sample part, rounded down: v.x = -5 counts as -2. The stress vectors in
    // Next deliberately skip this test.
    bool VectorFits(MotionVector v) const {
        const int x0 = 16 * mx_ + (v.x >> 2), y0 = 16 * my_ + (v.y >> 2);
        return x0 >= -28 && x0 <= W_ + 8 && y0 >= -28 && y0 <= Hc_ + 8;
    }
    // Returns the best vector found for the current macroblock and stores its cost, SAD plus
    // vector bits, through the pointer.
    MotionVector Search(Model& m, bool older, MotionVector pred, int* cost);
    // Replaces s.cbp completely and fills all coefficients, chroma included, from the difference
    // between source and prediction. Luma prediction is packed 16 wide, chroma 8 wide.
    void Residual(Model& m, MbSyntax& s, const uint8_t* pred, const uint8_t* cb, const uint8_t* cr,
                  bool intra16);
    // Only adds the chroma bits to s.cbp, so the caller must have set the luma bits and cleared
    // the chroma ones beforehand.
    void Chroma(Model& m, MbSyntax& s, const uint8_t* cb, const uint8_t* cr);
    void Intra(Model& m, MbSyntax& s, bool force_small);
    int IntraSmall(Model& m, MbSyntax& s);
    void Write(Model& m, const MbSyntax& s);
    void CarryWatermark(Model& m, MbSyntax& s);
    // Both quantisers return the number of nonzero levels, which callers use to decide whether a
    // coded block pattern bit is set.
    int Quant4(const uint8_t* src, int ss, const uint8_t* pred, int ps, const int16_t* row,
               double r, int16_t* coef) const;
    int Quant8(const uint8_t* src, int ss, const uint8_t* pred, int ps, const int16_t* row,
               double r, int16_t* coef) const;

    // The configuration, generator and source picture are held by reference and must outlive the
    // Coder.
    const StreamConfig& c_;
    Rng& rng_;
    const xzmodel::Frame& src_;
    // Position and size are in units of the current field: Hc_ is the field height, and mx_ and
    // my_ count macroblocks.
    int parity_ = 0, skip_ = 0, W_ = 0, Hc_ = 0, mx_ = 0, my_ = 0;
    const uint8_t *sy_ = nullptr, *su_ = nullptr, *sv_ = nullptr;
    // Bytes still to be hidden in chroma levels, with the position of the next one. An empty
    // record turns CarryWatermark into a no-op.
    std::vector<uint8_t> record_;
    size_t record_at_ = 0;
};

// Sets the nibble a chroma AC block carries by raising the magnitude of a
// few levels by one (each flips the parity of its position).
void SetNibble(int16_t* block, int target) {
    // Built once, on first use: for each nonzero nibble difference, the smallest set of up to
    // three scan positions whose individual contributions XOR to it. Positions start at 1, so the
    // DC at scan position 0 is never touched. That matters because chroma DC levels are coded
    // separately.
    static const struct Flips {
        int count[16];
        int pos[16][3];
        Flips() : count{}, pos{} {
            int16_t probe[16];
            auto vec = [&](int p) {
                std::fill(std::begin(probe), std::end(probe), 0);
                probe[xzmodel::kSingleScan[p]] = 1;
                return Model::WatermarkNibble(probe);
            };
            // Marks a difference as not reached yet; any real set, of one to three positions,
            // replaces it.
            for (int d = 1; d < 16; ++d) {
                count[d] = 99;
            }
            for (int a = 1; a < 16; ++a) {
                for (int b = a; b < 16; ++b) {
                    for (int c = b; c < 16; ++c) {
                        // Repeated positions stand for smaller sets: a == b means a alone, b == c
                        // means a and b. For example (2, 5, 5) is tried as the pair 2 and 5. The
                        // strict comparison below keeps the first set found of each size.
                        const int n = (a == b ? 1 : (b == c ? 2 : 3));
                        const int v =
                            n == 1 ? vec(a) : (n == 2 ? vec(a) ^ vec(b) : vec(a) ^ vec(b) ^ vec(c));
                        if (v != 0 && n < count[v]) {
                            count[v] = n;
                            pos[v][0] = a;
                            pos[v][1] = b;
                            pos[v][2] = c;
                        }
                    }
                }
            }
        }
    } kFlips;
    // The XOR of the present and wanted nibbles is exactly the change needed, so it indexes the
    // table directly. Equal nibbles need no change.
    const int diff = Model::WatermarkNibble(block) ^ target;
    if (diff == 0) {
        return;
    }
    for (int i = 0; i < kFlips.count[diff]; ++i) {
        int16_t& l = block[xzmodel::kSingleScan[kFlips.pos[diff][i]]];
        // Moves away from zero, so a level never vanishes: -3 becomes -4, and 0 becomes 1. Moving
        // toward zero could turn a 1 into a 0 and change which coefficients exist.
        l = static_cast<int16_t>(l < 0 ? l - 1 : l + 1);
    }
}

// Hides four record bytes in the eight chroma AC blocks of a macroblock, for as long as bytes
// remain. It has to run before Write, because it may turn a skipped macroblock into a coded one
// and alters levels and pattern. B pictures are left alone.
void Coder::CarryWatermark(Model& m, MbSyntax& s) {
    if (m.picture_type() == kB || record_at_ >= record_.size()) {
        return;
    }
    if (s.result != 2) {
        // A skipped P macroblock becomes a coded one with the same (zero)
        // vector.
        const MotionVector pr = m.PredictMv(0);
        s = MbSyntax{};
        s.coded_type = 1;
        (void)m.Interpret(s);
        // The coded vector is predictor plus difference, so the negated predictor gives the zero
        // vector. A predictor of (6, -4) is answered with (-6, 4).
        s.mvd[0][0] = -pr.x;
        s.mvd[0][1] = -pr.y;
    }
    // Keeps the luma bits and forces chroma to "AC present"; without this Write would leave out
    // the blocks that carry the nibbles.
    s.cbp = (s.cbp & 15) | 32;
    for (int pair = 0; pair < 4; ++pair) {
        // A record that ends inside a macroblock is padded with zero bytes. Ten bytes take three
        // macroblocks, the last holding two bytes and two zeros.
        const int byte = record_at_ < record_.size() ? record_[record_at_] : 0;
        ++record_at_;
        // Each byte spans two neighbouring blocks, low nibble first. Pairs 0 and 1 fall in the
        // first chroma component, 2 and 3 in the second.
        SetNibble(s.coef + 256 + 32 * pair, byte & 15);
        SetNibble(s.coef + 256 + 32 * pair + 16, byte >> 4);
    }
}

// Transforms source minus prediction and quantises it. The two strides are independent, so the
// prediction may be a packed buffer or the picture itself, as in IntraSmall.
int Coder::Quant4(const uint8_t* src, int ss, const uint8_t* pred, int ps, const int16_t* row,
                  double r, int16_t* coef) const {
    int x[16];
    for (int y = 0; y < 4; ++y) {
        for (int i = 0; i < 4; ++i) {
            x[4 * y + i] = src[y * ss + i] - pred[y * ps + i];
        }
    }
    double d[4][4];
    Transform4(x, d);
    int nz = 0;
    for (int u = 0; u < 4; ++u) {
        for (int v = 0; v < 4; ++v) {
            // Levels are stored transposed against the transform output: d[v][u] goes to 4 * u +
            // v. The 8x8 and chroma code use the same arrangement, and the scale lookup takes u
            // and v in the same sense, so these must change together.
            coef[4 * u + v] = static_cast<int16_t>(Quant(d[v][u], Dq4(row, u, v), r));
            nz += coef[4 * u + v] != 0;
        }
    }
    return nz;
}

// The 8x8 counterpart of Quant4, with the same transposed storage and three sets of scales.
int Coder::Quant8(const uint8_t* src, int ss, const uint8_t* pred, int ps, const int16_t* row,
                  double r, int16_t* coef) const {
    int x[64];
    for (int y = 0; y < 8; ++y) {
        for (int i = 0; i < 8; ++i) {
            x[8 * y + i] = src[y * ss + i] - pred[y * ps + i];
        }
    }
    double d[8][8];
    Transform8(x, d);
    int nz = 0;
    for (int u = 0; u < 8; ++u) {
        for (int v = 0; v < 8; ++v) {
            coef[8 * u + v] = static_cast<int16_t>(Quant(d[v][u], Dq8(row, u, v), r));
            nz += coef[8 * u + v] != 0;
        }
    }
    return nz;
}

// Quantises both chroma components. AC levels are taken block by block, while the four DCs of a
// component are collected and transformed once more before quantising.
void Coder::Chroma(Model& m, MbSyntax& s, const uint8_t* cb, const uint8_t* cr) {
    const int cs = W_ / 2;
    const int16_t* row = m.chroma_row();
    bool dc = false, ac = false;
    for (int comp = 0; comp < 2; ++comp) {
        const uint8_t* src = (comp ? sv_ : su_) + 8 * my_ * cs + 8 * mx_;
        const uint8_t* pred = comp ? cr : cb;
        int16_t* base = s.coef + 256 + 64 * comp;
        double D[4] = {};
        for (int b = 0; b < 4; ++b) {
            const int xo = 4 * (b & 1), yo = 4 * (b >> 1);
            int x[16];
            for (int y = 0; y < 4; ++y) {
                for (int i = 0; i < 4; ++i) {
                    x[4 * y + i] = src[(yo + y) * cs + xo + i] - pred[(yo + y) * 8 + xo + i];
                }
            }
            double d[4][4];
            Transform4(x, d);
            // The DC is set aside unquantised; the loop below skips its slot, which is filled
            // after the second transform.
            D[b] = d[0][0];
            for (int u = 0; u < 4; ++u) {
                for (int v = 0; v < 4; ++v) {
                    if (u == 0 && v == 0) {
                        continue;
                    }
                    base[16 * b + 4 * u + v] =
                        static_cast<int16_t>(Quant(d[v][u], Dq4(row, u, v), 0.5));
                    ac = ac || base[16 * b + 4 * u + v] != 0;
                }
            }
        }
        // The block DCs come out of a halved 2x2 Hadamard transform.
        const double H[4] = {D[0] + D[1] + D[2] + D[3], D[0] - D[1] + D[2] - D[3],
                             D[0] + D[1] - D[2] - D[3], D[0] - D[1] - D[2] + D[3]};
        for (int b = 0; b < 4; ++b) {
            // Four DCs of 40 give H = {160, 0, 0, 0}; halved to 80 and divided by a scale of 16,
            // that is level 5 in the first block and 0 in the others. All four use the scale of
            // position 0.
            base[16 * b] = static_cast<int16_t>(Quant(H[b] / 2, row[0], 0.5));
            dc = dc || base[16 * b] != 0;
        }
    }
    // The chroma part of the pattern has three states: 32 for any AC level, 16 for DC only,
    // otherwise none. AC takes precedence, because Write sends the DCs for every pattern of 16 or
    // more and so covers them at 32 as well.
    if (ac) {
        s.cbp |= 32;
    } else if (dc) {
        s.cbp |= 16;
    } else {
        for (int i = 256; i < 384; ++i) {
            s.coef[i] = 0;
        }
    }
}

void Coder::Residual(Model& m, MbSyntax& s, const uint8_t* pred, const uint8_t* cb,
                     const uint8_t* cr, bool intra16) {
    const uint8_t* src = SrcY();
    s.cbp = 0;
    for (int q = 0; q < 4; ++q) {
        const int qx = 8 * (q & 1), qy = 8 * (q >> 1);
        int nz = 0;
        if (intra16) {
            // Scales of one leave the 16x16 intra luma residual undivided, so its levels are
            // rounded transform values and can easily reach the clipping limit. Intra checks for
            // that afterwards.
            static const int16_t kOnes[8] = {1, 1, 1, 1, 1, 1, 1, 1};
            // First of the four 4x4 blocks of the quadrant in raster numbering. Quadrant 3 gives
            // b0 = 10 and thus blocks 10, 11, 14 and 15.
            const int b0 = 2 * (q & 1) + 8 * (q >> 1);
            for (int b : {b0, b0 + 1, b0 + 4, b0 + 5}) {
                const int bx = 4 * (b & 3), by = 4 * (b >> 2);
                nz += Quant4(src + by * W_ + bx, W_, pred + 16 * by + bx, 16, kOnes, 0.5,
                             s.coef + 16 * b);
            }
        } else if (m.flags() & 0x08) {
            nz = Quant8(src + qy * W_ + qx, W_, pred + 16 * qy + qx, 16, m.luma_row(), 0.5,
                        s.coef + 64 * q);
        } else {
            const int b0 = 2 * (q & 1) + 8 * (q >> 1);
            for (int b : {b0, b0 + 1, b0 + 4, b0 + 5}) {
                const int bx = 4 * (b & 3), by = 4 * (b >> 2);
                nz += Quant4(src + by * W_ + bx, W_, pred + 16 * by + bx, 16, m.luma_row(), 0.5,
                             s.coef + 16 * b);
            }
        }
        if (nz) {
            s.cbp |= 1 << q;
        }
    }
    if (intra16 && (m.flags() & 0x08)) {
        // The 8x8 reader fills 64-coefficient quadrants that the 16x16
        // reconstruction then takes as sixteen 4x4 blocks: the pattern
        // follows the memory the quadrants cover.
        s.cbp = 0;
        // Memory quadrant q holds raster blocks 4q to 4q + 3, a whole row of blocks. If only block
        // 2 has levels, they lie at 32 to 47, so bit 0 must be set, although the block belongs to
        // the top right quadrant, bit 1.
        for (int q = 0; q < 4; ++q) {
            for (int i = 64 * q; i < 64 * q + 64; ++i) {
                if (s.coef[i] != 0) {
                    s.cbp |= 1 << q;
                    break;
                }
            }
        }
    }
    Chroma(m, s, cb, cr);
}

// Greedy search from two starting points, the zero vector and the predictor. The zero vector
// always passes VectorFits, so the result is always a vector with a real cost. Strict comparisons
// keep the earlier candidate on a tie.
MotionVector Coder::Search(Model& m, bool older, MotionVector pred, int* cost_out) {
    const bool quarter = (m.flags() & 0x03) != 0;
    uint8_t buf[256];
    auto cost = [&](MotionVector v) {
        if (!VectorFits(v)) {
            return 1 << 30;
        }
        m.PredictLuma(older, v, buf);
        // Each bit of vector difference weighs as much as 4 units of SAD, so a longer code must
        // pay for itself in a better match.
        return Sad(SrcY(), W_, buf, 16, 16) + 4 * (SeBits(v.x - pred.x) + SeBits(v.y - pred.y));
    };
    MotionVector best{};
    int bc = cost(best);
    // Clearing the two low bits rounds down to a full sample, also for negative values: -5 becomes
    // -8. The diamond steps are multiples of 4 and so stay on full samples.
    MotionVector p{static_cast<int16_t>(pred.x & ~3), static_cast<int16_t>(pred.y & ~3)};
    if (!(p == best)) {
        const int pc = cost(p);
        if (pc < bc) {
            bc = pc;
            best = p;
        }
    }
    // Full-sample diamond, then half and quarter refinement.
    for (int step : {16, 8, 4}) {
        bool moved = true;
        // Steps of 16, 8 and 4 are 4, 2 and 1 samples. Each repeats while it still improves, at
        // most six times, which bounds the work per macroblock.
        for (int it = 0; moved && it < 6; ++it) {
            moved = false;
            const MotionVector c = best;
            const MotionVector cand[4] = {{static_cast<int16_t>(c.x + step), c.y},
                                          {static_cast<int16_t>(c.x - step), c.y},
                                          {c.x, static_cast<int16_t>(c.y + step)},
                                          {c.x, static_cast<int16_t>(c.y - step)}};
            for (const MotionVector& v : cand) {
                const int vc = cost(v);
                if (vc < bc) {
                    bc = vc;
                    best = v;
                    moved = true;
                }
            }
        }
    }
    for (int step : {2, 1}) {
        if (step == 1 && !quarter) {
            break;
        }
        // One pass over the square around a fixed centre. Copying best first keeps the pattern in
        // place while best moves; the quarter step then starts from the half-sample winner.
        const MotionVector c = best;
        for (int dy = -step; dy <= step; dy += step) {
            for (int dx = -step; dx <= step; dx += step) {
                const MotionVector v{static_cast<int16_t>(c.x + dx),
                                     static_cast<int16_t>(c.y + dy)};
                const int vc = cost(v);
                if (vc < bc) {
                    bc = vc;
                    best = v;
                }
            }
        }
    }
    *cost_out = bc;
    return best;
}

// Intra 4x4 (or 8x8) coding in place in the picture; returns the SSD.
int Coder::IntraSmall(Model& m, MbSyntax& s) {
    const bool eight = (m.flags() & 0x08) != 0;
    const int n = eight ? 8 : 4;
    const int per = 16 / n;
    const int gx0 = per * mx_, gy0 = per * my_;
    int modes[4][4];
    int ranks[4][4];
    uint8_t* py = m.out_y() + (16 * my_) * W_ + 16 * mx_;
    const uint8_t* src = SrcY();
    s.type = 9;
    s.cbp = 0;
    int ssd = 0;
    for (int by = 0; by < per; ++by) {
        for (int bx = 0; bx < per; ++bx) {
            // Inside the macroblock the neighbour modes come from this call's own choices; at its
            // upper and left borders they come from the model's grid, which is counted in blocks
            // of the current size.
            const int up = by > 0 ? modes[by - 1][bx] : m.GridAt(gx0 + bx, gy0 - 1);
            const int left = bx > 0 ? modes[by][bx - 1] : m.GridAt(gx0 - 1, gy0 + by);
            const bool top_ok = by > 0 || my_ > 0, left_ok = bx > 0 || mx_ > 0;
            uint8_t* d = py + n * by * W_ + n * bx;
            const uint8_t* sp = src + n * by * W_ + n * bx;
            int best_rank = -1, best_cost = 1 << 30;
            uint8_t tmp[64];
            for (int r = 0; r < 6; ++r) {
                // Neighbour modes are shifted by one so that -1 can serve as an index too.
                const int mode = xzmodel::kPredIpred[up + 1][left + 1][r];
                // Only modes 0, 2 and 4 are tried, 2 just with samples above and 4 just with
                // samples to the left.
                if ((mode != 0 && mode != 2 && mode != 4) || (mode == 2 && !top_ok) ||
                    (mode == 4 && !left_ok)) {
                    continue;
                }
                (void)Model::PredictIntraSmall(d, W_, n, mode, top_ok, left_ok);
                // Ranks other than 0 pay a small penalty of 6, so the first choice of the list
                // wins when predictions are nearly equal.
                const int c = Sad(sp, W_, d, W_, n) + (r == 0 ? 0 : 6);
                if (c < best_cost) {
                    best_cost = c;
                    best_rank = r;
                    for (int y = 0; y < n; ++y) {
                        // Every trial overwrites the same place in the picture, so the best one is
                        // saved here, with rows 8 apart, and copied back after the loop.
                        std::memcpy(tmp + 8 * y, d + y * W_, static_cast<size_t>(n));
                    }
                }
            }
            // Rank 0 of every neighbour pair is DC, vertical or horizontal
            // with its neighbour, so some rank always fits.
            ranks[by][bx] = best_rank;
            modes[by][bx] = xzmodel::kPredIpred[up + 1][left + 1][best_rank];
            for (int y = 0; y < n; ++y) {
                std::memcpy(d + y * W_, tmp + 8 * y, static_cast<size_t>(n));
            }
            // Residual, reconstructed in place for the next blocks.
            if (eight) {
                const int q = 2 * by + bx;
                int16_t* cf = s.coef + 64 * q;
                if (Quant8(sp, W_, d, W_, m.luma_row(), 0.5, cf)) {
                    s.cbp |= 1 << q;
                    // The inverse transform works on a copy, so the levels in s.coef stay as they
                    // are for Write.
                    int16_t copy[64];
                    std::memcpy(copy, cf, sizeof(copy));
                    Model::IdctAdd8(d, W_, copy, m.luma_row());
                }
            } else {
                const int b = 4 * by + bx;
                int16_t* cf = s.coef + 16 * b;
                if (Quant4(sp, W_, d, W_, m.luma_row(), 0.5, cf)) {
                    // Maps a 4x4 block to the bit of its 8x8 quadrant: bx = 3, by = 1 gives bit 1.
                    s.cbp |= 1 << (2 * (by >> 1) + (bx >> 1));
                    int16_t copy[16];
                    std::memcpy(copy, cf, sizeof(copy));
                    Model::IdctAdd4(d, W_, copy, m.luma_row());
                }
            }
            // Measured after the residual is added, so this is the coding error and not the
            // prediction error.
            ssd += Ssd(sp, W_, d, W_, n);
        }
    }
    if (eight) {
        s.ipred_codes[0] = s.ipred_codes[1] = 0;
        // A code stands for a pair of ranks, 6 * 6 = 36 in all, covering two horizontally adjacent
        // blocks. The table is searched for the pair, since it maps code to ranks and not the
        // reverse.
        for (int i = 0; i < 36; ++i) {
            if (xzmodel::kIpredOrder[i][0] == ranks[0][0] &&
                xzmodel::kIpredOrder[i][1] == ranks[0][1]) {
                s.ipred_codes[0] = i;
            }
            if (xzmodel::kIpredOrder[i][0] == ranks[1][0] &&
                xzmodel::kIpredOrder[i][1] == ranks[1][1]) {
                s.ipred_codes[1] = i;
            }
        }
    } else {
        for (int p = 0; p < 8; ++p) {
            // Pairs run quadrant by quadrant, two rows in each: p = 3 is x = 2, y = 1, the second
            // row of the top right quadrant, and p = 5 is x = 0, y = 3.
            const int x = p & 2, y = (p & 1) + 2 * (p >> 2);
            for (int i = 0; i < 36; ++i) {
                if (xzmodel::kIpredOrder[i][0] == ranks[y][x] &&
                    xzmodel::kIpredOrder[i][1] == ranks[y][x + 1]) {
                    s.ipred_codes[p] = i;
                }
            }
        }
    }
    return ssd;
}

// Chooses between small-block and 16x16 intra, then fills in the type, pattern and coefficients.
// The callers have not reconstructed anything yet, and the small-block trial leaves its result in
// the picture.
void Coder::Intra(Model& m, MbSyntax& s, bool force_small) {
    // Intra 16x16 by prediction cost.
    uint8_t pred[256];
    int best_mode = -1, best = 1 << 30;
    for (int mode = 0; mode < 4; ++mode) {
        if (m.PredictIntra16(mode, pred)) {
            const int c = Ssd(SrcY(), W_, pred, 16, 16);
            if (c < best) {
                best = c;
                best_mode = mode;
            }
        }
    }
    MbSyntax small;
    const int ssd_small = force_small ? 0 : IntraSmall(m, small);
    // Intra types follow the inter ones in the numbering of coded types, so the base depends on
    // the picture type. Small-block intra uses the base itself, 16x16 intra the 24 values above
    // it.
    const int base = m.picture_type() == kI ? 0 : (m.picture_type() == kP ? 6 : 23);
    // The 16x16 prediction error may exceed the small-block coding error by 1024, or 4 per sample,
    // before the costlier small blocks are used. If no 16x16 mode is available, best is still 1 <<
    // 30 and this branch is taken, so best_mode is never -1 further down.
    if (force_small || best > ssd_small + 256 * 4) {
        if (force_small) {
            IntraSmall(m, small);
        }
        small.coded_type = base;
        s = small;
        (void)m.Interpret(s);
        uint8_t cb[64], cr[64];
        m.PredictChromaDc(cb, cr);
        // Chroma prediction reads only neighbours outside the macroblock.
        Chroma(m, s, cb, cr);
        return;
    }
    static const int kCodeOf[4] = {2, 1, 0, 3};  // DC, horizontal, vertical, plane
    s = MbSyntax{};
    // The mode picks one of four types and a random multiple of 4 one of six groups. In a P
    // picture, mode 1 with a draw of 2 gives 6 + 1 + 1 + 8 = 16. The real pattern is stored in
    // s.cbp and coded by Write whichever group is drawn.
    s.coded_type = base + 1 + kCodeOf[best_mode] + 4 * rng_.Int(0, 5);
    (void)m.Interpret(s);
    // Predicted again, because pred holds whichever mode was tried last.
    m.PredictIntra16(best_mode, pred);
    uint8_t cb[64], cr[64];
    m.PredictChromaDc(cb, cr);
    // Now and then the (unscaled) luma residual of intra 16x16 too.
    if (rng_.Chance(0.3)) {
        Residual(m, s, pred, cb, cr, true);
        bool fits = true;
        for (int i = 0; i < 256; ++i) {
            // A level at the limit may be a clipped larger value. As these levels are unscaled,
            // clipping would distort the picture badly, so a single one makes the whole luma
            // residual be dropped.
            fits = fits && std::abs(s.coef[i]) < kMaxLevel;
        }
        if (fits) {
            return;
        }
        for (int i = 0; i < 256; ++i) {
            s.coef[i] = 0;
        }
        // Clears the luma bits only: Residual has already coded the chroma, so the chroma bits and
        // levels stay valid and Chroma is not run again.
        s.cbp &= ~15;
        return;
    }
    s.cbp = 0;
    Chroma(m, s, cb, cr);
}

// Codes one macroblock in four stages: choose the prediction, quantise the residual, embed record
// bytes, write. The position fields come first because every helper reads them.
bool Coder::Next(Model& m, MbSyntax& s) {
    W_ = m.width();
    Hc_ = m.field_height();
    mx_ = m.mb_x();
    my_ = m.mb_y();
    const int pt = m.picture_type();
    if (pt == kI) {
        Intra(m, s, false);
    } else {
        Inter best;
        Inter cand;
        int c = 0;
        if (pt == kP) {
            // P pictures predict from the reference selected by false. B pictures use true for
            // forward and false for backward prediction.
            cand.mv[0] = Search(m, false, m.PredictMv(0), &c);
            cand.cost = c;
            cand.dir = 0;
            best = cand;
        } else {
            int cf = 0, cb = 0;
            const MotionVector f = Search(m, true, m.PredictMv(0), &cf);
            const MotionVector b = Search(m, false, m.PredictMv(1), &cb);
            uint8_t l0[256], l1[256], avg[256];
            m.PredictLuma(true, f, l0);
            m.PredictLuma(false, b, l1);
            for (int i = 0; i < 256; ++i) {
                avg[i] = static_cast<uint8_t>((l0[i] + l1[i] + 1) >> 1);
            }
            // The average is rounded up, so 10 and 13 give 12. The two vectors are charged a flat
            // 16 here instead of their actual bits.
            const int cbi = Sad(SrcY(), W_, avg, 16, 16) + 4 * 4;
            MotionVector df, db;
            m.DirectMv(&df, &db);
            m.PredictLuma(true, df, l0);
            m.PredictLuma(false, db, l1);
            for (int i = 0; i < 256; ++i) {
                avg[i] = static_cast<uint8_t>((l0[i] + l1[i] + 1) >> 1);
            }
            // Direct mode sends no vectors, so it gets a bonus of 16 and also wins ties below.
            const int cd = Sad(SrcY(), W_, avg, 16, 16) - 16;
            best.cost = cf;
            best.dir = 0;
            best.mv[0] = f;
            if (cb < best.cost) {
                best.cost = cb;
                best.dir = 1;
            }
            if (cbi < best.cost) {
                best.cost = cbi;
                best.dir = 2;
            }
            if (cd <= best.cost) {
                best.cost = cd;
                best.dir = 3;
            }
            // Both vectors are kept whatever the direction; the later code reads only those that
            // best.dir calls for.
            best.mv[0] = f;
            best.mv[1] = b;
        }
        if (c_.stress_vectors && rng_.Chance(0.05) && best.dir != 3 &&
            (mx_ == 0 || my_ == 0 || mx_ == W_ / 16 - 1 || my_ == Hc_ / 16 - 1)) {
            // Beyond the reference's border: the fetch reads its replicated edge.
            const int out = 4 * rng_.Int(34, 90) +
                            (((m.flags() & 0x03) != 0) ? rng_.Int(0, 3) : 2 * rng_.Int(0, 1));
            // For bidirectional prediction only the forward vector is replaced. The cost keeps its
            // value from the search, so the intra decision below does not react to the worse
            // match.
            MotionVector& v = best.mv[best.dir == 1 ? 1 : 0];
            if (mx_ == 0) {
                v.x = static_cast<int16_t>(-out);
            } else if (mx_ == W_ / 16 - 1) {
                v.x = static_cast<int16_t>(out);
            }
            if (my_ == 0) {
                v.y = static_cast<int16_t>(-out);
            } else if (my_ == Hc_ / 16 - 1) {
                v.y = static_cast<int16_t>(out);
            }
        }
        // Intra when its prediction is clearly better.
        uint8_t ip[256];
        int intra_cost = 1 << 30;
        for (int mode = 0; mode < 4; ++mode) {
            if (m.PredictIntra16(mode, ip)) {
                intra_cost = std::min(intra_cost, Sad(SrcY(), W_, ip, 16, 16));
            }
        }
        // Intra has to win by more than 256, one unit per luma sample; the random 2 percent brings
        // intra macroblocks into well-predicted pictures too. The draw happens only when the first
        // test fails.
        if (intra_cost + 256 < best.cost || rng_.Chance(0.02)) {
            Intra(m, s, false);
        } else {
            s = MbSyntax{};
            uint8_t luma[256], cb[64], cr[64];
            if (pt == kP) {
                // Types 2 to 5 appear in a fifth of the cases, with the same single vector and the
                // same prediction as type 1.
                s.coded_type = rng_.Chance(0.8) ? 1 : rng_.Int(2, 5);
                s.dir = 0;
                s.type = s.coded_type;
                const MotionVector pr = m.PredictMv(0);
                // The stream carries differences, so the predictor is subtracted here, after a
                // possible stress change to the vector.
                s.mvd[0][0] = best.mv[0].x - pr.x;
                s.mvd[0][1] = best.mv[0].y - pr.y;
                m.PredictInter(false, best.mv[0], luma, cb, cr);
            } else if (best.dir == 3) {
                s.coded_type = 0;
                s.type = 0;
                s.dir = 2;
                MotionVector df, db;
                m.DirectMv(&df, &db);
                uint8_t l1[256], c1[64], r1[64];
                m.PredictInter(true, df, luma, cb, cr);
                m.PredictInter(false, db, l1, c1, r1);
                for (int i = 0; i < 256; ++i) {
                    luma[i] = static_cast<uint8_t>((luma[i] + l1[i] + 1) >> 1);
                }
                for (int i = 0; i < 64; ++i) {
                    cb[i] = static_cast<uint8_t>((cb[i] + c1[i] + 1) >> 1);
                    cr[i] = static_cast<uint8_t>((cr[i] + r1[i] + 1) >> 1);
                }
            } else {
                // Forward, backward and bidirectional become coded types 1, 2 and 3; type 0 is
                // direct.
                s.coded_type = best.dir + 1;
                s.type = 1;
                s.dir = best.dir;
                if (best.dir != 1) {
                    const MotionVector pr = m.PredictMv(0);
                    s.mvd[0][0] = best.mv[0].x - pr.x;
                    s.mvd[0][1] = best.mv[0].y - pr.y;
                }
                if (best.dir != 0) {
                    const MotionVector pr = m.PredictMv(1);
                    s.mvd[1][0] = best.mv[1].x - pr.x;
                    s.mvd[1][1] = best.mv[1].y - pr.y;
                }
                uint8_t l1[256], c1[64], r1[64];
                if (best.dir == 0) {
                    m.PredictInter(true, best.mv[0], luma, cb, cr);
                } else if (best.dir == 1) {
                    m.PredictInter(false, best.mv[1], luma, cb, cr);
                } else {
                    m.PredictInter(true, best.mv[0], luma, cb, cr);
                    m.PredictInter(false, best.mv[1], l1, c1, r1);
                    for (int i = 0; i < 256; ++i) {
                        luma[i] = static_cast<uint8_t>((luma[i] + l1[i] + 1) >> 1);
                    }
                    for (int i = 0; i < 64; ++i) {
                        cb[i] = static_cast<uint8_t>((cb[i] + c1[i] + 1) >> 1);
                        cr[i] = static_cast<uint8_t>((cr[i] + r1[i] + 1) >> 1);
                    }
                }
            }
            Residual(m, s, luma, cb, cr, false);
            // Skips: zero motion without residual in P, direct without
            // residual in B.
            if (s.cbp == 0 &&
                ((pt == kP && best.mv[0] == MotionVector{}) || (pt == kB && s.type == 0))) {
                s.result = pt == kP ? 0 : 1;
                s.coded_type = 0;
                s.type = 0;
                s.mvd[0][0] = s.mvd[0][1] = 0;
            }
        }
    }
    CarryWatermark(m, s);
    Write(m, s);
    return true;
}

// Writes the syntax elements in stream order: skip run, type, prediction modes or vectors,
// pattern, quantiser delta, luma, chroma DC, chroma AC. Pending skips live in skip_ between calls,
// so macroblocks must arrive in coding order.
void Coder::Write(Model& m, const MbSyntax& s) {
    BitWriter& bw = this->bw[parity_];
    const int pt = m.picture_type();
    const bool last = mx_ == W_ / 16 - 1 && my_ == Hc_ / 16 - 1;
    if (s.result != 2) {
        ++skip_;
        // A run is normally sent with the next coded macroblock. At the end of the field there is
        // none, so the run is written here or it would be lost.
        if (last) {
            bw.Ue(static_cast<uint32_t>(skip_));
        }
        return;
    }
    if (pt != kI) {
        bw.Ue(static_cast<uint32_t>(skip_));
        skip_ = 0;
    }
    // Coded types of P pictures start at 1 in MbSyntax but at 0 in the stream, so small-block
    // intra, type 6, is sent as 5.
    bw.Ue(static_cast<uint32_t>(s.coded_type - (pt == kP ? 1 : 0)));
    if (s.type == 9) {
        for (int i = 0; i < ((m.flags() & 0x08) ? 2 : 8); ++i) {
            bw.Ue(static_cast<uint32_t>(s.ipred_codes[i]));
        }
    } else if (s.type != 0) {
        // In P pictures one difference is sent for every type except 0 and 9, without looking at
        // dir. In B pictures dir selects which of the two are sent, and a negative dir sends none.
        if (pt == kP) {
            bw.Se(s.mvd[0][0]);
            bw.Se(s.mvd[0][1]);
        } else if (s.dir >= 0) {
            if (s.dir != 1) {
                bw.Se(s.mvd[0][0]);
                bw.Se(s.mvd[0][1]);
            }
            if (s.dir != 0) {
                bw.Se(s.mvd[1][0]);
                bw.Se(s.mvd[1][1]);
            }
        }
    }
    const int col = (s.type == 9 || s.type == 10) ? 0 : 1;
    // The table maps code to pattern, so the code is found by searching it. Types 9 and 10 use the
    // first column, all others the second.
    for (uint32_t code = 0; code < 48; ++code) {
        if (xzmodel::kCbpTable[code][col] == s.cbp) {
            bw.Ue(code);
            break;
        }
    }
    if (s.cbp == 0) {
        return;
    }
    bw.Se(rng_.Int(-2, 2));  // the quantiser delta is read and ignored
    // Small-block intra at qp 23 or below splits each scan into two halves of 8 coefficients,
    // coded with the intra code set. Everything else takes one scan of 16 with the inter set.
    const bool dbl = s.type == 9 && m.qp() <= 23;
    for (int q = 0; q < 4; ++q) {
        if (!(s.cbp & (1 << q))) {
            continue;
        }
        if (m.flags() & 0x08) {
            const int16_t* cf = s.coef + 64 * q;
            // The 64 coefficients of an 8x8 block are distributed over four scans of 16.
            for (int k = 0; k < 4; ++k) {
                if (dbl) {
                    WriteScan(bw, Code::kIntra, cf, xzmodel::kDouble4Scan8x8[k], -1, 8);
                    WriteScan(bw, Code::kIntra, cf, xzmodel::kDouble4Scan8x8[k], 7, 8);
                } else {
                    WriteScan(bw, Code::kInter, cf, xzmodel::Single4Scan8x8(k), -1, 16);
                }
            }
            continue;
        }
        const int b0 = 2 * (q & 1) + 8 * (q >> 1);
        for (int b : {b0, b0 + 1, b0 + 4, b0 + 5}) {
            if (dbl) {
                WriteScan(bw, Code::kIntra, s.coef + 16 * b, xzmodel::kDoubleScan, -1, 8);
                WriteScan(bw, Code::kIntra, s.coef + 16 * b, xzmodel::kDoubleScan, 7, 8);
            } else {
                WriteScan(bw, Code::kInter, s.coef + 16 * b, xzmodel::kSingleScan, -1, 16);
            }
        }
    }
    if (s.cbp >= 16) {
        for (int comp = 0; comp < 2; ++comp) {
            int p = -1;
            for (int b = 0; b < 4; ++b) {
                const int v = s.coef[256 + 64 * comp + 16 * b];
                if (v != 0) {
                    // The run counts zero DCs since the last nonzero one. Levels {5, 0, 0, -2} are
                    // written as (0, 5) and (2, -2), followed by the (0, 0) end mark. A component
                    // without any DC level still gets its end mark.
                    WriteRunLevel(bw, Code::kChromaDc, b - p - 1, v);
                    p = b;
                }
            }
            WriteRunLevel(bw, Code::kChromaDc, 0, 0);
        }
    }
    if (s.cbp >= 32) {
        for (int b = 0; b < 8; ++b) {
            // Starts after scan position 0 and covers 15 coefficients, because the DC of each
            // block has gone out above.
            WriteScan(bw, Code::kInter, s.coef + 256 + 16 * b, xzmodel::kSingleScan, 0, 15);
        }
    }
}

}  // namespace

// Gives the quantiser range for a set of flags, both ends inclusive. Bit 0x08 matters only
// together with 0x04: both set start at 0, 0x04 alone at -6, and without 0x04 the range starts at
// -8.
void QpRange(uint32_t flags, int* lo, int* hi) {
    *hi = 39;
    if (flags & 0x04) {
        *lo = (flags & 0x08) ? 0 : -6;
    } else {
        *lo = -8;
    }
}

namespace {
struct PlannedPicture {
    int type;  // kI, kP, kB
    int display;
};
// Pictures that share one group code: a reference picture followed by up to two B pictures.
struct PlannedGroup {
    uint32_t code;
    std::vector<PlannedPicture> pictures;  // coding order
};
std::vector<PlannedGroup> Plan(const StreamConfig& c) {
    // A generator of its own, derived from the seed, lets FramesNeeded and Encode obtain the same
    // plan and keeps planning from shifting the draws used for coding.
    Rng rng(c.seed * 7919u + 17u);
    std::vector<PlannedGroup> plan;
    int display = 0;
    for (int g = 0; g < c.groups; ++g) {
        PlannedGroup pg;
        const bool intra = g == 0 || rng.Chance(0.15);
        // The product makes B pictures rarer in the first group: it is 0 in two cases out of
        // three.
        const int nb = g == 0 ? rng.Int(0, 1) * rng.Int(0, 2) : rng.Int(0, 2);
        pg.code = nb == 0 ? ((intra && rng.Chance(0.7)) ? 0x1001u : 0x1003u)
                          : (nb == 1 ? 0x1004u : 0x1005u);
        // The reference is coded first but shown after its B pictures. With display = 3 and two of
        // them, the coding order is 5, 3, 4 and the next group starts at 6.
        pg.pictures.push_back({intra ? kI : kP, display + nb});
        for (int j = 0; j < nb; ++j) {
            pg.pictures.push_back({kB, display + j});
        }
        display += nb + 1;
        plan.push_back(pg);
    }
    return plan;
}
}  // namespace

// Each planned picture uses its own display index, without gaps, so the sum is also the number of
// source frames to supply.
int FramesNeeded(const StreamConfig& c) {
    int n = 0;
    for (const PlannedGroup& g : Plan(c)) {
        n += static_cast<int>(g.pictures.size());
    }
    return n;
}

// Returns early with out.error set if there are too few frames or the model rejects a picture;
// groups finished before such a failure remain in the result. Each source picture is read as
// planar Y, U and V at the display size.
Stream Encode(const StreamConfig& c, const std::vector<Picture>& frames) {
    Stream out;
    const std::vector<PlannedGroup> plan = Plan(c);
    out.frames_needed = FramesNeeded(c);
    if (static_cast<int>(frames.size()) < out.frames_needed) {
        out.error = "not enough source frames";
        return out;
    }
    Model::Config mc;
    mc.width = c.width;
    mc.height = c.height;
    mc.interlaced = c.interlaced;
    mc.deblock_b = c.deblock_b;
    Model model(mc);
    Rng rng(c.seed);
    const int w = c.width, h = c.height;
    // Coded at whole macroblocks; the display size is cut from the coded
    // picture (for stacked fields, from the lower field's last rows).
    const int cw = (w + 15) / 16 * 16, ch = (h + 15) / 16 * 16;
    const bool crop = cw != w || ch != h;
    const size_t ysize = static_cast<size_t>(w) * static_cast<size_t>(h);
    // Source pictures, edges repeated to the coded size, fields stacked
    // when interlaced.
    std::vector<xzmodel::Frame> src(static_cast<size_t>(out.frames_needed));
    for (int i = 0; i < out.frames_needed; ++i) {
        const Picture& f = frames[static_cast<size_t>(i)];
        xzmodel::Frame& s = src[static_cast<size_t>(i)];
        s.Allocate(cw, ch, 0);
        auto plane = [&](const uint8_t* in, uint8_t* o, int pw, int ph, int cpw, int cph) {
            for (int r = 0; r < cph; ++r) {
                // Even rows go to the upper half and odd rows to the lower one. In a plane of 32
                // rows, row 5 lands at 16 + 2 = 18.
                const int dst_row = c.interlaced ? (r % 2) * (cph / 2) + r / 2 : r;
                // Rows and columns past the display size repeat the last real one.
                const uint8_t* row = in + std::min(r, ph - 1) * pw;
                for (int x = 0; x < cpw; ++x) {
                    o[dst_row * cpw + x] = row[std::min(x, pw - 1)];
                }
            }
        };
        plane(f.data(), s.y.data(), w, h, cw, ch);
        plane(f.data() + ysize, s.u.data(), w / 2, h / 2, cw / 2, ch / 2);
        plane(f.data() + ysize + ysize / 4, s.v.data(), w / 2, h / 2, cw / 2, ch / 2);
    }
    // Cuts the upper left w by h samples out of a coded-size frame without interleaving stacked
    // fields. Reconstruction and source both pass through it, so they can be compared sample by
    // sample.
    auto display = [&](const xzmodel::Frame& f) {
        Picture p;
        for (int r = 0; r < h; ++r) {
            p.insert(p.end(), f.y.begin() + r * cw, f.y.begin() + r * cw + w);
        }
        for (const std::vector<uint8_t>* pl : {&f.u, &f.v}) {
            for (int r = 0; r < h / 2; ++r) {
                p.insert(p.end(), pl->begin() + r * (cw / 2), pl->begin() + r * (cw / 2) + w / 2);
            }
        }
        return p;
    };
    // A cropped stream is decoded into one internal picture kept across
    // pictures, as the decoder does; else each picture has a fresh slot.
    xzmodel::Frame internal;
    internal.Allocate(cw, ch, 0);
    out.recon.resize(static_cast<size_t>(out.frames_needed));
    out.source.resize(static_cast<size_t>(out.frames_needed));
    int lo = 0, hi = 0;
    QpRange(c.flags, &lo, &hi);
    for (const PlannedGroup& g : plan) {
        Group grp;
        grp.code = g.code;
        for (size_t k = 0; k < g.pictures.size(); ++k) {
            const PlannedPicture& p = g.pictures[k];
            xzmodel::UnitHeader hd;
            hd.type = p.type == kI ? 0x1003 : (p.type == kP ? 0x1004 : 0x1005);
            hd.version = p.type == kI ? static_cast<uint16_t>(rng.Int(0, 7))
                                      : static_cast<uint16_t>(rng.Int(0, 20));
            // Bits 0x40 and 0x80 of the configuration only permit a feature. They are removed here
            // and set again by chance for individual pictures below.
            hd.flags = (c.flags & ~0xC0u) | (c.interlaced ? 0x20u : 0u);
            // An uncoded bottom field: synthesised from the top one, and no
            // bottom field is coded until the next I picture.
            // Reference pictures only: every decoder setting decodes them.
            if ((c.flags & 0x80) && c.interlaced && p.type != kB &&
                rng.Chance(p.type == kI ? 0.5 : 0.2)) {
                hd.flags |= 0x80;
            }
            if ((c.flags & 0x40) && p.type != kB && rng.Chance(p.type == kI ? 0.6 : 0.3)) {
                hd.flags |= 0x40;
            }
            // Without variation the configured value is clamped to the permitted range instead of
            // being rejected.
            hd.qp = static_cast<int8_t>(c.vary_qp ? rng.Int(lo, hi) : std::clamp(c.qp, lo, hi));
            hd.lf_mode = static_cast<int8_t>(c.lf_mode);
            hd.alpha = static_cast<int8_t>(rng.Int(-6, 6));
            hd.beta = static_cast<int8_t>(rng.Int(-6, 6));
            const xzmodel::Frame& s = src[static_cast<size_t>(p.display)];
            std::vector<uint8_t> record;
            // Only the first picture of a group carries a record, which fits CarryWatermark
            // ignoring B pictures. The six leading bytes include the payload length;
            // out.watermarks keeps the payload alone. The longest record is 46 bytes, so it needs
            // 12 macroblocks at four bytes each.
            if (c.watermark && k == 0) {
                const int len = rng.Int(4, 40);
                record = {'X', 'W', 'M', 'I', static_cast<uint8_t>(len), 0};
                for (int i = 0; i < len; ++i) {
                    record.push_back(static_cast<uint8_t>(rng.Int(0, 255)));
                }
                out.watermarks.emplace_back(record.begin() + 6, record.end());
            }
            Coder coder(c, rng, s, record);
            xzmodel::Frame slot;
            if (!crop) {
                slot.Allocate(w, h, 0x5A);
            }
            xzmodel::Frame& target = crop ? internal : slot;
            if (!model.RunUnit(hd, coder, target)) {
                out.error = "encoding a picture failed: " + model.error();
                return out;
            }
            if (k == 0) {
                // The distance between references equals the group size, for example 3 with two B
                // pictures. It is set after the reference has been coded and before the B pictures
                // that follow it.
                model.SetReferenceDistance(static_cast<int>(g.pictures.size()));
            }
            // Both fields have to end on a byte boundary, because they are joined as whole bytes
            // and the second is located by a byte offset.
            coder.bw[0].Align();
            coder.bw[1].Align();
            const std::vector<uint8_t>& top = coder.bw[0].bytes();
            const std::vector<uint8_t>& bottom = coder.bw[1].bytes();
            // The sizes are known only after coding, so the header is completed and serialised
            // now, although its data goes in front. The offset counts from the end of the header.
            hd.second_offset = c.interlaced ? static_cast<int32_t>(top.size()) : 0;
            hd.length = static_cast<uint32_t>(top.size() + bottom.size());
            uint8_t head[xzmodel::kUnitHeaderBytes];
            xzmodel::WriteHeader(hd, head);
            grp.data.insert(grp.data.end(), head, head + xzmodel::kUnitHeaderBytes);
            grp.data.insert(grp.data.end(), top.begin(), top.end());
            grp.data.insert(grp.data.end(), bottom.begin(), bottom.end());
            // Stored by display index, whereas the units in the group keep coding order.
            out.recon[static_cast<size_t>(p.display)] = display(target);
            Picture sp = display(s);
            out.source[static_cast<size_t>(p.display)] = std::move(sp);
        }
        out.groups.push_back(std::move(grp));
    }
    return out;
}

}  // namespace xzenc

namespace xzenc {
// Encodes a single run and level pair by itself, padded to whole bytes, so that a code can be
// examined in isolation. The integer is cast straight to Code and must be one of its values.
std::vector<uint8_t> RunLevelBits(int code, int run, int level) {
    BitWriter bw;
    WriteRunLevel(bw, static_cast<Code>(code), run, level);
    bw.Align();
    return bw.bytes();
}
}  // namespace xzenc
