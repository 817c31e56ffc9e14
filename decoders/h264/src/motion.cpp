// Motion vector prediction and the motion readers. The readers of both
// entropy modes share one walk over the partitions of each shape; they
// differ only in how ref_idx, mvd and sub_mb_type are read.
#include "motion.h"

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bitstream.h"
#include "cabac.h"
#include "direct.h"
#include "kernels.h"

namespace avcdec {

// Rebuilds the motion of inter macroblocks: neighbour motion is loaded into a small grid,
// reference indices and differences are read, vectors are predicted, and the bottom row is saved
// for the macroblocks below. The grid is eight entries wide, so from any block -1 is the left
// neighbour and -8 the one above. AVCDEC264_fill_mvridx_cache must run first and in macroblock
// order, because it takes the left neighbour from what the previous macroblock left in the grid.
// The readers are templates over a syntax class and are reached through the table that
// AVCDEC264_init_read_mv_func fills.
const uint16_t AVCDEC264_SUB_MB_CAVLD[32] = {
    0x1000, 0x3001, 0x3002, 0x3003,  // P
    0x0800, 0x1000, 0x4000, 0x5000, 0x3001, 0x3002, 0xC001,
    0xC002, 0xF001, 0xF002, 0x3003, 0xC003, 0xF003,  // B (Table 7-18)
};
// Indexed by bins in AVCDEC264_cabad_sub_partition: entries 0 to 3 by two bins, entries 4 to 7 by
// 4 plus two bins. The low two bits of a value are the sub-shape that SubParts takes.
const uint16_t AVCDEC264_SUB_MB_CABAD[8] = {0x5000, 0x3001, 0x3002, 0xC001,
                                            0xC002, 0xF001, 0xF002, 0x1003};

namespace {

// 40 is five lines of eight entries, one line of neighbours and four lines of blocks.
constexpr int kListRefStep = 40;  // list 1 entries follow list 0 in both grids
constexpr int kListMvStep = 40;

// Sizes are in 4x4 blocks and the line step is the grid's 8, so only the partition's own entries
// are written.
template <typename T>
inline void FillBlock(T* p, int w, int h, T v) {
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            p[8 * y + x] = v;
        }
    }
}

// Prediction plus difference, wrapping at 16 bits (also for the values an
// overlong Exp-Golomb code reads as).
inline int32_t MvAdd(int32_t pred, int dx, int dy) {
    const auto add = [](int16_t a, int d) {
        // Adding as unsigned avoids signed overflow for extreme differences: 32767 plus 1 gives
        // 32768, whose 16 bits read as -32768.
        return static_cast<int>(
            static_cast<uint16_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(d)));
    };
    return MvPack(add(MvX(pred), dx), add(MvY(pred), dy));
}

inline int Median(int a, int b, int c) {
    const int lo = a < b ? a : b;
    const int hi = a < b ? b : a;
    // Clamps c between the other two: for 5, -2 and 9 the bounds are -2 and 5, and the result is
    // 5.
    return c < lo ? lo : (c > hi ? hi : c);
}

// Availability of the quarters and halves of a square region (macroblock or
// sub-macroblock) with availability bits a (clause 6.4.11.7 by position).
inline int QuarterTopLeft(int a) {
    // The upper-right neighbour of this quarter still lies above the region, so it exists whenever
    // the row above does, whatever the region's own upper-right bit says.
    return (a & (kAvailLeft | kAvailTop | kAvailTopLeft)) | ((a & kAvailTop) ? kAvailTopRight : 0);
}
inline int QuarterTopRight(int a) {
    // The left neighbour is the first quarter of the same region, hence always there. The
    // upper-left one lies in the row above and depends on that alone.
    return kAvailLeft | (a & (kAvailTop | kAvailTopRight)) | ((a & kAvailTop) ? kAvailTopLeft : 0);
}
inline int QuarterBottomLeft(int a) {
    // Above and upper right are the two upper quarters, already decoded; left and upper left both
    // lie in the region's left neighbour.
    return kAvailTop | kAvailTopRight | ((a & kAvailLeft) ? (kAvailLeft | kAvailTopLeft) : 0);
}
// The upper-right block of this quarter comes later in decoding order, so its bit is never set,
// and prediction falls back to the upper-left one.
constexpr int kQuarterBottomRight = kAvailLeft | kAvailTop | kAvailTopLeft;
inline int LowerHalf(int a) {
    // The block to the upper right lies beside the region and is decoded later, so that bit stays
    // clear here too.
    return kAvailTop | ((a & kAvailLeft) ? (kAvailLeft | kAvailTopLeft) : 0);
}
inline int Quarter(int a, int k) {
    switch (k) {
        case 0:
            return QuarterTopLeft(a);
        case 1:
            return QuarterTopRight(a);
        case 2:
            return QuarterBottomLeft(a);
        default:
            return kQuarterBottomRight;
    }
}

inline int32_t PredMv(const int8_t* ref, const int32_t* mv, int avail, int width) {
    int32_t out;
    Kernel(g_kernels.pred_mv)(ref, mv, &out, avail, width);
    return out;
}

// A partition of a macroblock or sub-macroblock in 4x4 blocks.
struct Partition {
    int x, y, w, h;
    int avail;
    // Offset from the macroblock's first block: x 2, y 2 gives 18.
    int Offset() const { return 8 * y + x; }
};

// Motion vector prediction of partition i of a 16x8 (shape 1) or 8x16
// (shape 2) macroblock, or of any other partition (shape 0).
inline int32_t PredictPartition(int shape, int i, const int8_t* r, const int32_t* m,
                                const Partition& p) {
    // The partition's own index must already be in the grid, as it is what the neighbours are
    // compared with.
    const int own = r[0];
    if (shape == 1) {
        // The upper half looks at the block above first, the lower half at the left one. If that
        // neighbour uses another reference, the general prediction below decides.
        const int n = i == 0 ? -8 : -1;
        if (r[n] == own) {
            return m[n];
        }
    } else if (shape == 2) {
        // The left half looks left. The right half looks at the upper-right block, at -8 + 2 = -6,
        // or at the upper-left one at -9 when the former is not available.
        const int n = i == 0 ? -1 : ((p.avail & kAvailTopRight) ? -8 + p.w : -9);
        if (r[n] == own) {
            return m[n];
        }
    }
    return PredMv(r, m, p.avail, p.w);
}

inline bool UsesList(uint16_t bits, int list, int part) {
    // The shift is 0 or 1 for list 0 and 2 or 3 for list 1, by partition. Sub-macroblocks are
    // tested with part 0 only, since one value covers all their sub-partitions.
    return (bits & (kMbP0L0 << (2 * list + part))) != 0;
}

// CAVLC syntax of the motion data (clause 7.3.5.1, te(v) of clause 9.1).
class CavlcSyntax {
public:
    CavlcSyntax(Context* ctx, int) : b_(&ctx->bs) {}
    int RefIdx(int, const int8_t*, int count) {
        if (count == 2) {
            // With two references the index is a single inverted bit: 1 means index 0 and 0 means
            // index 1.
            return AVCDEC264_read_bit(b_) ^ 1;
        }
        // The mask keeps an overlong code within 0 to 15, so the result fits the int8_t grid and
        // is never taken for the negative error value.
        return static_cast<int>(AVCDEC264_read_ue_golomb(b_) & 15);
    }
    bool Mvd(int, const Partition&, int* dx, int* dy) {
        *dx = AVCDEC264_read_se_golomb(b_);
        *dy = AVCDEC264_read_se_golomb(b_);
        return true;
    }
    uint16_t SubMbType(int lists) {
        const uint32_t v = AVCDEC264_read_ue_golomb(b_);
        // sub_mb_type above 3 has no meaning in a P macroblock, above 12 in a B one.
        if (v > (lists <= 1 ? 3u : 12u)) {
            return kSubMbInvalid;
        }
        // P types start at entry 0 and B types at entry 4: value 1 in a B macroblock reads entry
        // 5, which is 0x1000.
        return AVCDEC264_SUB_MB_CAVLD[(v + 4u * static_cast<uint32_t>(lists - 1)) % 32u];
    }

private:
    Bitstream* b_;
};

// Longest unary ref_idx and widest mvd suffix a valid stream can hold; longer
// codes make the macroblock broken.
constexpr int kMaxRefIdxBins = 32;
// Bounds the arithmetic as well: with order 24 the steps added before it total 2^24 - 8 and the
// suffix stays below 2^24, so the sum fits easily in an int.
constexpr int kMaxMvdSuffixOrder = 24;

// CABAC syntax of the motion data (clauses 9.3.2.3, 9.3.3.1.1.6 and
// 9.3.3.1.1.7); the decoded differences go to the MVD store.
class CabacSyntax {
public:
    CabacSyntax(Context* ctx, int avail)
        : ctx_(ctx), e_(&ctx->cabac), avail_(avail), col_(4 * ctx->mb_x) {}
    int RefIdx(int l, const int8_t* r, int) {
        // A neighbour counts when its index is above 0 and it was not
        // predicted in direct mode (whose indices are derived, not coded).
        int inc = (r[-1] > 0 ? 1 : 0) + (r[-8] > 0 ? 2 : 0);
        // P slices have no direct prediction, and the direct flags are filled only when there are
        // two lists, so they must not be read otherwise.
        if (inc != 0 && ctx_->slice.num_lists > 1) {
            const int8_t* d = ctx_->direct_cache + (r - ctx_->ref_cache[l]);
            // Bit 1 stands for the left neighbour and bit 2 for the one above: with both indices
            // above 0 and a direct left neighbour, 3 becomes 2.
            inc &= (d[-1] ? 0 : 1) | (d[-8] ? 0 : 2);
        }
        // On a local copy of the engine, as Component.
        Context::Cabac e = CabacLoad(e_);
        const int v = RefIdxBins(&e, inc);
        *e_ = e;
        return v;
    }
    bool Mvd(int list, const Partition& p, int* dx, int* dy) {
        const int stride = ctx_->b4_cols1;
        int16_t* cur = Store(list);
        const int16_t* above = Store(2 + list);
        // Blocks are stored one entry to the right, so entry gx is the left neighbour and 1 + gx
        // the block itself.
        const int gx = col_ + p.x;
        int16_t zero[2] = {0, 0};
        const int16_t* a =
            (p.x > 0 || (avail_ & kAvailLeft)) ? cur + 2 * (p.y * stride + gx) : zero;
        const int16_t* b = p.y > 0
                               ? cur + 2 * ((p.y - 1) * stride + 1 + gx)
                               : ((avail_ & kAvailTop) ? above + 2 * (3 * stride + 1 + gx) : zero);
        bool ok = true;
        *dx = Component(40, std::abs(a[0]) + std::abs(b[0]), &ok);
        *dy = Component(47, std::abs(a[1]) + std::abs(b[1]), &ok);
        const int16_t v[2] = {static_cast<int16_t>(*dx), static_cast<int16_t>(*dy)};
        // The difference is repeated over the whole partition because later blocks may look at any
        // of its entries for their context.
        for (int y = 0; y < p.h; ++y) {
            for (int x = 0; x < p.w; ++x) {
                std::memcpy(cur + 2 * ((p.y + y) * stride + 1 + gx + x), v, sizeof(v));
            }
        }
        return ok;
    }
    uint16_t SubMbType(int lists) { return AVCDEC264_cabad_sub_partition(e_, lists); }

private:
    // Stores 0 and 1 belong to the current macroblock row, 2 and 3 to the row above, one per list.
    // Each entry is a pair of 16-bit differences, horizontal first.
    int16_t* Store(int k) { return reinterpret_cast<int16_t*>(ctx_->mvd_rows[k]); }

    // ref_idx: truncated unary with the first bin's ctxIdxInc inc; -1 when
    // too long.
    [[gnu::always_inline]] static int RefIdxBins(Context::Cabac* e, int inc) {
        if (!AVCDEC264_cabad_decode_decision(e, 54 + inc)) {
            return 0;
        }
        if (!AVCDEC264_cabad_decode_decision(e, 58)) {
            return 1;
        }
        // The bins 1, 1, 1, 0 give index 3: two ones to get here, one more counted in the loop,
        // then the closing zero.
        int v = 2;
        while (AVCDEC264_cabad_decode_decision(e, 59)) {
            if (++v > kMaxRefIdxBins) {
                return -1;
            }
        }
        return v & 15;
    }

    // One mvd component: truncated unary prefix (cMax 9) with adaptive
    // contexts, then the order-3 Exp-Golomb suffix and the sign in bypass
    // bins; decoded on a local copy of the engine.
    int Component(int base, int sum, bool* ok) {
        // A neighbour sum of 0 to 2 selects context 0, 3 to 32 context 1, and anything larger
        // context 2.
        const int inc = sum < 3 ? 0 : (sum > 32 ? 2 : 1);
        Context::Cabac e = CabacLoad(e_);
        uint8_t* st = e.states + base;
        int v = 0;
        if (AVCDEC264_cabad_decode_decision_at(&e, st + inc)) {
            v = 1;
            // Ones after the first use contexts 3, 4 and 5 while v is 1 to 3, and context 6 from
            // then on. A zero bin ends the prefix; at 9 there is none and the suffix follows.
            while (v < 9 && AVCDEC264_cabad_decode_decision_at(&e, st + (v < 4 ? 2 + v : 6))) {
                ++v;
            }
            if (v >= 9) {
                int k = 3;
                // Each one bin adds 2^k and raises the order: after the prefix 9, the bins 1, 0
                // give 17 with order 4, and four suffix bits worth 5 make 22.
                while (AVCDEC264_cabad_decode_bypass(&e)) {
                    v += 1 << k;
                    if (++k > kMaxMvdSuffixOrder) {
                        *ok = false;
                        *e_ = e;
                        return 0;
                    }
                }
                // The suffix is read in at most 16 bits per call, high part first: an order of 20
                // reads 4 bits, then 16.
                if (k > 16) {
                    v += static_cast<int>(AVCDEC264_cabad_decode_bypass_bits(&e, k - 16) << 16);
                    k = 16;
                }
                v += static_cast<int>(AVCDEC264_cabad_decode_bypass_bits(&e, k));
            }
            // The sign is coded only for a nonzero value, so this must stay inside the branch;
            // reading it for 0 would put the engine out of step.
            v = AVCDEC264_cabad_decode_bypass_sign(&e, v);
        }
        *e_ = e;
        return v;
    }

    Context* ctx_;
    Context::Cabac* e_;
    int avail_;
    int col_;
};

// The vector of partition p in list l: the prediction plus the difference
// read, or 0 for a list the partition does not use; written to the
// partition's whole area.
template <class Syntax>
bool ReadVector(Syntax& syn, int l, const Partition& p, bool uses, int32_t pred, int32_t* m) {
    int32_t v = 0;
    // An unused list consumes no syntax but still gets zero vectors, so that later medians do not
    // pick up stale values.
    if (uses) {
        int dx;
        int dy;
        if (!syn.Mvd(l, p, &dx, &dy)) {
            return false;
        }
        v = MvAdd(pred, dx, dy);
    }
    FillBlock(m + p.Offset(), p.w, p.h, v);
    return true;
}

// Reads reference indices then motion vector differences of the partitions
// of one macroblock, list after list (clause 7.3.5.1).
template <class Syntax>
Status ReadParts(Context* ctx, int8_t* ref, int32_t* mv, uint16_t kind, int lists, int avail,
                 int shape) {
    // Builds the partition list for the shape, then makes two passes. The indices of both lists
    // come first in the stream, so the whole index pass has to finish before a vector is read.
    Partition parts[2];
    int count = 1;
    if (shape == 0) {
        parts[0] = {0, 0, 4, 4, avail};
    } else if (shape == 1) {
        parts[0] = {0, 0, 4, 2, avail};
        parts[1] = {0, 2, 4, 2, LowerHalf(avail)};
        count = 2;
    } else {
        parts[0] = {0, 0, 2, 4, QuarterTopLeft(avail)};
        parts[1] = {2, 0, 2, 4, QuarterTopRight(avail)};
        count = 2;
    }
    Syntax syn(ctx, avail);
    for (int l = 0; l < lists; ++l) {
        const int n = ctx->slice.num_ref_idx_active[l];
        int8_t* r = ref + kListRefStep * l;
        for (int i = 0; i < count; ++i) {
            // Nothing is written for an unused list: the entries keep the -1 that
            // AVCDEC264_fill_mvridx_cache put there and so match no reference.
            if (!UsesList(kind, l, i)) {
                continue;
            }
            const Partition& p = parts[i];
            // With a single active reference the index is not in the stream and is 0.
            const int v = n > 1 ? syn.RefIdx(l, r + p.Offset(), n) : 0;
            if (v < 0) {
                return kRefused;
            }
            // Stored before the next partition is read, because its CABAC context looks at this
            // index.
            FillBlock(r + p.Offset(), p.w, p.h, static_cast<int8_t>(v));
        }
    }
    for (int l = 0; l < lists; ++l) {
        const int8_t* r = ref + kListRefStep * l;
        int32_t* m = mv + kListMvStep * l;
        for (int i = 0; i < count; ++i) {
            const Partition& p = parts[i];
            const bool uses = UsesList(kind, l, i);
            // The second partition may predict from the first, which is why each vector is written
            // to the grid before the next prediction.
            const int32_t pred =
                uses ? PredictPartition(shape, i, r + p.Offset(), m + p.Offset(), p) : 0;
            if (!ReadVector(syn, l, p, uses, pred, m)) {
                return kRefused;
            }
        }
    }
    return kOk;
}

// The sub-partitions of sub-macroblock k with sub-shape s.
int SubParts(int k, int s, int avail, Partition* out) {
    const int sx = 2 * (k & 1);
    const int sy = 2 * (k >> 1);
    // Availability is narrowed twice, from macroblock to quarter and then to the part inside the
    // quarter, by the same position rules.
    const int a = Quarter(avail, k);
    switch (s) {
        case 0:
            out[0] = {sx, sy, 2, 2, a};
            return 1;
        case 1:
            out[0] = {sx, sy, 2, 1, a};
            out[1] = {sx, sy + 1, 2, 1, LowerHalf(a)};
            return 2;
        case 2:
            out[0] = {sx, sy, 1, 2, QuarterTopLeft(a)};
            out[1] = {sx + 1, sy, 1, 2, QuarterTopRight(a)};
            return 2;
        default:
            for (int i = 0; i < 4; ++i) {
                out[i] = {sx + (i & 1), sy + (i >> 1), 1, 1, Quarter(a, i)};
            }
            return 4;
    }
}

// P_8x8, P_8x8ref0 and B_8x8: four sub_mb_type values, then the references
// of the sub-macroblocks, then the vectors of every sub-partition.
template <class Syntax>
Status Read8x8(Context* ctx, int8_t* ref, int32_t* mv, uint16_t* kind, int lists, int avail) {
    Syntax syn(ctx, avail);
    uint16_t sub[4];
    bool small = false;
    bool direct = false;
    // The four types are read together because they precede all indices in the stream, and a
    // direct one must be known before any other sub-macroblock is predicted.
    for (uint16_t& s : sub) {
        s = syn.SubMbType(lists);
        if (s == kSubMbInvalid) {
            return kRefused;
        }
        small |= (s & 3) != 0;
        direct |= (s & kMbDirect) != 0;
    }
    // Direct sub-macroblocks first: they need no syntax, and the other
    // sub-macroblocks predict from their motion.
    if (direct && AVCDEC264_direct_mv(ctx, ref, mv, avail, sub) != 0) {
        small = true;
    }
    const bool ref0 = (*kind & kMbRef0) != 0;
    for (int l = 0; l < lists; ++l) {
        // In the ref0 form the indices are not coded; a count of 1 makes them 0 without reading
        // anything.
        const int n = ref0 ? 1 : ctx->slice.num_ref_idx_active[l];
        int8_t* r = ref + kListRefStep * l;
        for (int k = 0; k < 4; ++k) {
            if (sub[k] & kMbDirect) {
                continue;
            }
            // First block of the quarter: k of 3 gives 16 + 2 = 18.
            int8_t* at = r + 8 * 2 * (k >> 1) + 2 * (k & 1);
            // Here -1 marks a list the sub-macroblock does not use, which is normal; only a
            // negative value from the reader is an error.
            int v = -1;
            if (UsesList(sub[k], l, 0)) {
                v = n > 1 ? syn.RefIdx(l, at, n) : 0;
                if (v < 0) {
                    return kRefused;
                }
            }
            FillBlock(at, 2, 2, static_cast<int8_t>(v));
        }
    }
    for (int l = 0; l < lists; ++l) {
        const int8_t* r = ref + kListRefStep * l;
        int32_t* m = mv + kListMvStep * l;
        for (int k = 0; k < 4; ++k) {
            if (sub[k] & kMbDirect) {
                continue;
            }
            Partition parts[4];
            const int count = SubParts(k, sub[k] & 3, avail, parts);
            const bool uses = UsesList(sub[k], l, 0);
            for (int i = 0; i < count; ++i) {
                const Partition& p = parts[i];
                // Sub-partitions use the general prediction directly, as the directional shortcuts
                // apply only to 16x8 and 8x16 partitions.
                const int32_t pred =
                    uses ? PredMv(r + p.Offset(), m + p.Offset(), p.avail, p.w) : 0;
                if (!ReadVector(syn, l, p, uses, pred, m)) {
                    return kRefused;
                }
            }
        }
    }
    // The low three bits of kind change only if motion varies below 8x8, either by a coded
    // sub-shape or by what direct prediction reported.
    if (small) {
        *kind = static_cast<uint16_t>((*kind & ~7u) | kMbSubPart);
    }
    return kOk;
}

template <class Syntax, int Shape>
Status ReadShape(Context* ctx, int8_t* ref, int32_t* mv, uint16_t* kind, int lists, int avail) {
    // Turns the shape into a template argument so that every table entry has one signature; kind
    // is passed by value because these shapes do not alter it.
    return ReadParts<Syntax>(ctx, ref, mv, *kind, lists, avail, Shape);
}

template <int Shape>
Status CavlcShape(Context* ctx, int8_t* ref, int32_t* mv, uint16_t* kind, int avail) {
    return ReadParts<CavlcSyntax>(ctx, ref, mv, *kind, ctx->slice.num_lists, avail, Shape);
}

Status Cavlc8x8(Context* ctx, int8_t* ref, int32_t* mv, uint16_t* kind, int avail) {
    return Read8x8<CavlcSyntax>(ctx, ref, mv, kind, ctx->slice.num_lists, avail);
}

}  // namespace

void AVCDEC264_pred_mv_c(const int8_t* ref, const int32_t* mv, int32_t* out, int avail, int width) {
    const int own = ref[0];
    // The third neighbour is the upper-right block, at -4 for a width of 4 and -6 for a width of
    // 2, or the upper-left one at -9.
    const int c = (avail & kAvailTopRight) ? -8 + width : -9;
    // One bit per neighbour with the same reference. If exactly one matches, as in 1, 2 or 4, its
    // vector is taken as it stands; two or three matches go to the median.
    const int match = (ref[-1] == own ? 1 : 0) | (ref[-8] == own ? 2 : 0) | (ref[c] == own ? 4 : 0);
    switch (match) {
        case 1:
            *out = mv[-1];
            return;
        case 2:
            *out = mv[-8];
            return;
        case 4:
            *out = mv[c];
            return;
        case 0:
            // When no other neighbour is available, the left vector is used even though its
            // reference differs.
            if ((avail & 15) == kAvailLeft) {
                *out = mv[-1];
                return;
            }
            break;
        default:
            break;
    }
    // Missing and intra neighbours hold zero vectors in the grid, so they take part in the median
    // as 0.
    const int32_t a = mv[-1];
    const int32_t b = mv[-8];
    const int32_t cc = mv[c];
    *out = MvPack(Median(MvX(a), MvX(b), MvX(cc)), Median(MvY(a), MvY(b), MvY(cc)));
}

void AVCDEC264_skip_mv(int8_t* ref, int32_t* mv, int avail) {
    int32_t v = 0;
    // Set before the prediction, which compares the neighbours with this entry.
    ref[0] = 0;
    // The vector stays zero if the left or upper macroblock is missing, or if either neighbour has
    // reference 0 and a zero vector.
    if ((avail & (kAvailLeft | kAvailTop)) == (kAvailLeft | kAvailTop) &&
        !(ref[-8] == 0 && mv[-8] == 0) && !(ref[-1] == 0 && mv[-1] == 0)) {
        // Only the upper-right bit is passed on: left and top are known to exist here, so the
        // left-only rule must not apply.
        v = PredMv(ref, mv, avail & kAvailTopRight, 4);
    }
    FillBlock(ref, 4, 4, int8_t{0});
    FillBlock(mv, 4, 4, v);
}

void AVCDEC264_fill_mvridx_cache(Context* ctx, int avail, int column) {
    const MbInfo* cur = ctx->mb_cur;
    const MbInfo* above = ctx->mb_above;
    // Intra neighbours are treated like missing ones, with index -1 and zero vectors, because they
    // carry no motion.
    const auto inter = [](const MbInfo& m) { return (m.kind & kMbIntraAny) == 0; };
    const bool left = (avail & kAvailLeft) && inter(cur[column - 1]);
    const bool top = (avail & kAvailTop) && inter(above[column]);
    const bool top_right = (avail & kAvailTopRight) && inter(above[column + 1]);
    const bool top_left = (avail & kAvailTopLeft) && inter(above[column - 1]);
    // Rows of the macroblock are filled one 8-entry line at a time, from
    // entry 8 + 8 y: the left neighbour (entry 11 + 8 y) takes the previous
    // macroblock's right column (entry 15 + 8 y), the four blocks become
    // unused. Entries 8..10 of a line are never read, except entry 8 of the
    // first line (the upper-right block), written after.
    constexpr bool kLittle = std::endian::native == std::endian::little;
    // Covers entries 12 to 15 of a line, the macroblock's own blocks, with the byte -1 on either
    // byte order.
    constexpr uint64_t kUnused = kLittle ? ~uint64_t{0} << 32 : ~uint64_t{0} >> 32;
    const auto right_to_left = [](uint64_t w) { return kLittle ? w >> 32 : w << 32; };
    for (int l = 0; l < 2; ++l) {
        int8_t* r = ctx->ref_cache[l];
        if (l < ctx->slice.num_lists) {
            int32_t* m = ctx->mv_cache[l];
            for (int y = 0; y < 4; ++y) {
                uint64_t w = ~uint64_t{0};
                if (left) {
                    std::memcpy(&w, r + 8 + 8 * y, 8);
                    w = right_to_left(w) | kUnused;
                }
                std::memcpy(r + 8 + 8 * y, &w, 8);
            }
            if (left) {
                for (int y = 0; y < 4; ++y) {
                    // Only entry 11 + 8 y is needed, but four vectors are moved at once. On the
                    // first line this also overwrites entry 8, so the upper-right vector has to be
                    // stored after this loop.
                    std::memcpy(m + 8 + 8 * y, m + 12 + 8 * y, 16);
                }
            } else {
                for (int y = 0; y < 4; ++y) {
                    std::memset(m + 8 + 8 * y, 0, 16);
                }
            }
            if (top) {
                // The records above hold the bottom row that AVCDEC264_save_border_mv wrote, four
                // indices and four vectors per list.
                std::memcpy(r + 4, above[column].ref[l], 4);
                std::memcpy(m + 4, above[column].mv[l], 16);
            } else {
                std::memset(r + 4, -1, 4);
                std::memset(m + 4, 0, 16);
            }
            r[kMvTopRight] = top_right ? above[column + 1].ref[l][0] : int8_t{-1};
            // The upper-left neighbour is the last block in the bottom row of the macroblock above
            // and to the left.
            r[3] = top_left ? above[column - 1].ref[l][3] : int8_t{-1};
            int32_t w = 0;
            if (top_right) {
                std::memcpy(&w, above[column + 1].mv[l][0], 4);
            }
            m[kMvTopRight] = w;
            w = 0;
            if (top_left) {
                std::memcpy(&w, above[column - 1].mv[l][3], 4);
            }
            m[3] = w;
        } else {
            // A slice without this list marks all its block lines unused, so code that looks at
            // both lists finds -1. The vectors are not touched.
            std::memset(r + 8, -1, 32);
        }
    }
    if (ctx->slice.num_lists > 1) {
        int8_t* d = ctx->direct_cache;
        for (int y = 0; y < 4; ++y) {
            // Here the default is 0, not direct, in contrast to the -1 used for indices.
            uint64_t w = 0;
            if (left) {
                std::memcpy(&w, d + 8 + 8 * y, 8);
                w = right_to_left(w);
            }
            std::memcpy(d + 8 + 8 * y, &w, 8);
        }
        // The record keeps one flag per 8x8 half, so each is spread over two block columns.
        d[4] = d[5] = top ? static_cast<int8_t>(above[column].direct[0]) : int8_t{0};
        d[6] = d[7] = top ? static_cast<int8_t>(above[column].direct[1]) : int8_t{0};
    }
}

void AVCDEC264_save_border_mv(Context* ctx, const int8_t* ref, const int32_t* mv) {
    MbInfo* rec = &ctx->mb_cur[ctx->mb_x];
    for (int l = 0; l < 2; ++l) {
        // Offset 24 is the fourth block line, the only one the row below needs. Both lists are
        // saved in P slices too, where list 1 holds -1 indices.
        std::memcpy(rec->ref[l], ref + kListRefStep * l + 24, 4);
        std::memcpy(rec->mv[l], mv + kListMvStep * l + 24, 16);
    }
    const bool b = ctx->slice.num_lists > 1;
    // One block from each lower quarter is enough, as a direct sub-macroblock is direct as a
    // whole.
    rec->direct[0] = b ? static_cast<uint8_t>(ctx->direct_cache[MvIdx(0, 3)]) : 0;
    rec->direct[1] = b ? static_cast<uint8_t>(ctx->direct_cache[MvIdx(2, 3)]) : 0;
}

Status AVCDEC264_cavld_motion_vec(Context* ctx, MbInfo* rec) {
    int8_t* ref = ctx->ref_cache[0] + MvIdx(0, 0);
    int32_t* mv = ctx->mv_cache[0] + MvIdx(0, 0);
    // Tested before the skip bit, so a kind with both bits set takes its motion from direct
    // prediction instead of the P skip rule.
    if (rec->kind & kMbDirect) {
        // B_Skip and B_Direct_16x16.
        uint16_t kind = rec->kind;
        AVCDEC264_direct_mb(ctx, ref, mv, &kind);
        rec->kind = kind;
    } else if (rec->kind & kMbSkip) {
        AVCDEC264_skip_mv(ref, mv, ctx->avail);
    } else {
        uint16_t kind = rec->kind;
        // The reader may change kind, so it works on a copy that is stored only on success. A
        // refusal also leaves the saved border row unwritten.
        if (!ctx->read_mv.cavld[kind & kMbPartMask](ctx, ref, mv, &kind, ctx->avail)) {
            return kRefused;
        }
        rec->kind = kind;
    }
    AVCDEC264_save_border_mv(ctx, ref, mv);
    return kOk;
}

uint16_t AVCDEC264_cabad_sub_partition(Context::Cabac* e, int lists) {
    if (lists <= 1) {
        // For P types a first bin of 1 is the whole 8x8 block. Otherwise a 0 gives 0x3001, and
        // after a 1 the last bin chooses between 0x3002 and 0x3003.
        if (AVCDEC264_cabad_decode_decision(e, 21)) {
            return 0x3000;
        }
        if (!AVCDEC264_cabad_decode_decision(e, 22)) {
            return 0x3001;
        }
        return AVCDEC264_cabad_decode_decision(e, 23) ? 0x3002 : 0x3003;
    }
    // Table 9-38.
    if (!AVCDEC264_cabad_decode_decision(e, 36)) {
        return kMbDirect;
    }
    if (!AVCDEC264_cabad_decode_decision(e, 37)) {
        return AVCDEC264_cabad_decode_decision(e, 39) ? 0x4000 : 0x1000;
    }
    if (!AVCDEC264_cabad_decode_decision(e, 38)) {
        // The bins must be read in separate statements, as the order of evaluation inside one
        // expression is not fixed. Bins 0 and 1 here give entry 1, 0x3001.
        const int b3 = AVCDEC264_cabad_decode_decision(e, 39);
        const int b4 = AVCDEC264_cabad_decode_decision(e, 39);
        return AVCDEC264_SUB_MB_CABAD[2 * b3 + b4];
    }
    if (!AVCDEC264_cabad_decode_decision(e, 39)) {
        const int b4 = AVCDEC264_cabad_decode_decision(e, 39);
        const int b5 = AVCDEC264_cabad_decode_decision(e, 39);
        // Bins 1 and 0 give entry 6, 0xF002.
        return AVCDEC264_SUB_MB_CABAD[4 + 2 * b4 + b5];
    }
    return AVCDEC264_cabad_decode_decision(e, 39) ? 0x5003 : 0x4003;
}

// Has to run before the first macroblock is read. Both tables are indexed by partition shape:
// whole, 16x8, 8x16, then the four-way split.
void AVCDEC264_init_read_mv_func(Context* ctx) {
    ReadMvTable& t = ctx->read_mv;
    t.cavld[0] = CavlcShape<0>;
    t.cavld[1] = CavlcShape<1>;
    t.cavld[2] = CavlcShape<2>;
    t.cavld[3] = Cavlc8x8;
    t.cabad[0] = ReadShape<CabacSyntax, 0>;
    t.cabad[1] = ReadShape<CabacSyntax, 1>;
    t.cabad[2] = ReadShape<CabacSyntax, 2>;
    t.cabad[3] = Read8x8<CabacSyntax>;
    AVCDEC264_init_direct_func(ctx);
}

}  // namespace avcdec
