// CABAC macroblock layer (ITU-T H.264 clauses 7.3.5, 9.3.2 and 9.3.3.1):
// mb_skip_flag, mb_type, prediction modes, coded_block_pattern, mb_qp_delta
// and the residual blocks with coded_block_flag, the significance map and
// the levels. It writes the same record, caches and coefficient buffer as
// the CAVLC reader.
#include <algorithm>
#include <cstring>

#include "bitstream.h"
#include "cabac.h"
#include "direct.h"
#include "kernels.h"
#include "macroblock.h"
#include "motion.h"
#include "tables.h"

namespace avcdec {

namespace {

// ctxIdx of the Intra 16x16 bins after the terminate bin (luma coded,
// chroma coded, chroma AC, two mode bins), in I, P and B slices.
constexpr int kCtxMapI[5] = {6, 7, 8, 9, 10};
constexpr int kCtxMapP[5] = {18, 19, 19, 20, 20};
constexpr int kCtxMapB[5] = {33, 34, 34, 35, 35};

// Table 9-43: ctxIdxInc of significant_coeff_flag (frame coded blocks) and
// of last_significant_coeff_flag of 8x8 blocks by scanning position.
constexpr uint8_t kSig8x8Inc[63] = {0,  1,  2,  3,  4,  5,  5,  4, 4,  3,  3,  4,  4,  4,  5, 5,
                                    4,  4,  4,  4,  3,  3,  6,  7, 7,  7,  8,  9,  10, 9,  8, 7,
                                    7,  6,  11, 12, 13, 11, 6,  7, 8,  9,  14, 10, 9,  8,  6, 11,
                                    12, 13, 11, 6,  9,  14, 10, 9, 11, 12, 13, 11, 14, 10, 12};
constexpr uint8_t kLast8x8Inc[63] = {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2,
                                     2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4,
                                     4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7, 8, 8, 8};
// The same for field coded blocks (significance only; last shares the
// frame increments).
constexpr uint8_t kSig8x8FieldInc[63] = {
    0,  1,  1,  2,  2,  3,  3,  4,  5,  6,  7,  7,  7, 8,  4,  5,  6,  9,  10, 10, 8,
    11, 12, 11, 9,  9,  10, 10, 8,  11, 12, 11, 9,  9, 10, 10, 8,  11, 12, 11, 9,  9,
    10, 10, 8,  13, 13, 9,  9,  10, 10, 8,  13, 13, 9, 9,  10, 10, 14, 14, 14, 14, 14};
// ctxIdxOffset of the 8x8 blocks' significance, last and level contexts,
// [frame, field] for the first two.
constexpr int kSig8x8Offset[2] = {402, 436};
constexpr int kLast8x8Offset[2] = {417, 451};
constexpr int kLevel8x8Offset = 426;

// ctxIdxOffset + ctxBlockCatOffset of significant_coeff_flag and
// last_significant_coeff_flag (frame) and of coeff_abs_level_minus1, by
// block category 0 to 4.
// [frame, field] for the first two.
constexpr int kSigOffset[2][5] = {{105, 120, 134, 149, 152}, {277, 292, 306, 321, 324}};
constexpr int kLastOffset[2][5] = {{166, 181, 195, 210, 213}, {338, 353, 367, 382, 385}};
constexpr int kLevelOffset[5] = {227, 237, 247, 257, 266};

// ctxIdxInc of the first bin of coeff_abs_level_minus1 by the number of
// levels of 1 before it (up to 3) while no level above 1 came.
constexpr uint8_t kLevelFirstInc[4] = {1, 2, 3, 4};

// The widest coeff_abs_level_minus1 suffix of a level that fits 16 bits.
constexpr int kMaxLevelSuffixOrder = 15;
// mb_qp_delta reads at most this many one-bins.
constexpr int kMaxQpDeltaBins = 103;

constexpr uint8_t kIdentityScan[4] = {0, 1, 2, 3};

inline bool IsIntra(uint16_t kind) {
    return (kind & kMbIntraAny) != 0;
}

class MbReader {
public:
    MbReader(Context* ctx, int16_t* coeffs)
        : ctx_(ctx),
          e_(&ctx->cabac),
          mb_(&ctx->mb_cur[ctx->mb_x]),
          left_((ctx->avail & kAvailLeft) ? &ctx->mb_cur[ctx->mb_x - 1] : nullptr),
          top_((ctx->avail & kAvailTop) ? &ctx->mb_above[ctx->mb_x] : nullptr),
          coeffs_(coeffs) {}

    // 1 skipped, 0 coded, -1 broken.
    int Read() {
        mb_->cbp = 0;
        mb_->kind = 0;
        const int type = ctx_->slice.type;
        if (type != kSliceI && SkipFlag(type == kSliceB ? 24 : 11)) {
            int8_t* ref = ctx_->ref_cache[0] + MvIdx(0, 0);
            int32_t* mv = ctx_->mv_cache[0] + MvIdx(0, 0);
            if (type == kSliceB) {
                uint16_t kind = kMbSkip | kMbDirect;
                AVCDEC264_direct_mb(ctx_, ref, mv, &kind);
                mb_->kind = kind;
            } else {
                mb_->kind = kMbSkip | kMbP0L0;
                AVCDEC264_skip_mv(ref, mv, ctx_->avail);
            }
            AVCDEC264_save_border_mv(ctx_, ref, mv);
            ctx_->last_qp_delta = 0;
            return 1;
        }
        return Macroblock() ? 0 : -1;
    }

private:
    // The engine copied into a local for a run of bins and written back when
    // the run ends: a local stays in registers, where the context's engine
    // would be stored and loaded again around every context byte's store.
    class Local {
    public:
        explicit Local(Cabac* home) : e(CabacLoad(home)), home_(home) {}
        ~Local() { *home_ = e; }
        Local(const Local&) = delete;
        Local& operator=(const Local&) = delete;
        [[gnu::always_inline]] int Bin(int ctx_idx) {
            return AVCDEC264_cabad_decode_decision_at(&e, e.states + ctx_idx);
        }
        Cabac e;

    private:
        Cabac* home_;
    };

    bool SkipFlag(int ctx_offset) {
        Local l(e_);
        const int inc =
            (left_ && !(left_->kind & kMbSkip) ? 1 : 0) + (top_ && !(top_->kind & kMbSkip) ? 1 : 0);
        return l.Bin(ctx_offset + inc) != 0;
    }

    // mb_type of an intra macroblock: the I binarization from its first bin
    // (ctxIdx first), then the Intra 16x16 bins with the context map.
    bool IntraType(Local& l, int first, const int* map) {
        if (!l.Bin(first)) {
            mb_->kind = kMbIntraNxN;
            return true;
        }
        if (AVCDEC264_cabad_decode_terminal(&l.e)) {
            mb_->kind = kMbPcm;
            return true;
        }
        const int luma = l.Bin(map[0]);
        int chroma = l.Bin(map[1]);
        if (chroma) {
            chroma += l.Bin(map[2]);
        }
        const int mode = 2 * l.Bin(map[3]) + l.Bin(map[4]);
        mb_->kind = kMbIntra16;
        ctx_->intra16_kernel = AVCDEC264_INTRA16_MAP[mode];
        mb_->cbp = static_cast<uint16_t>(chroma << kCodedChromaShift | (luma ? 15 : 0));
        return true;
    }

    bool MbType() {
        Local l(e_);
        if (ctx_->slice.type == kSliceI) {
            const auto cond = [](const MbInfo* n) { return n && !(n->kind & kMbIntraNxN) ? 1 : 0; };
            return IntraType(l, 3 + cond(left_) + cond(top_), kCtxMapI);
        }
        if (ctx_->slice.type == kSliceB) {
            return BMbType(l);
        }
        if (l.Bin(14)) {
            return IntraType(l, 17, kCtxMapP);
        }
        if (!l.Bin(15)) {
            mb_->kind = l.Bin(16) ? kMbP0L0 | kMbP1L0 | 3 : kMbP0L0;
        } else {
            mb_->kind = kMbP0L0 | kMbP1L0 | (l.Bin(17) ? 1 : 2);
        }
        return true;
    }

    // mb_type of a B slice (Table 9-37): bin 0 with ctxIdx 27 + inc, bin 1
    // with 30, bin 2 with 31 after a bin 1 of 1 and 32 after a 0, later bins
    // with 32.
    bool BMbType(Local& l) {
        const auto cond = [](const MbInfo* n) { return n && !(n->kind & kMbDirect) ? 1 : 0; };
        int type;
        if (!l.Bin(27 + cond(left_) + cond(top_))) {
            type = 0;
        } else if (!l.Bin(30)) {
            type = 1 + l.Bin(32);
        } else {
            int bits = l.Bin(31);
            for (int i = 0; i < 3; ++i) {
                bits = bits << 1 | l.Bin(32);
            }
            if (bits < 8) {
                type = bits + 3;
            } else if (bits == 13) {
                return IntraType(l, 32, kCtxMapB);
            } else if (bits == 14) {
                type = 11;
            } else if (bits == 15) {
                type = 22;
            } else {
                type = (bits << 1 | l.Bin(32)) - 4;
            }
        }
        mb_->kind = AVCDEC264_BSLICE_MBTYPE_MAP[type];
        return true;
    }

    bool Transform8x8Flag() {
        Local l(e_);
        const auto cond = [](const MbInfo* n) { return n && (n->kind & kMbTransform8x8); };
        return l.Bin(399 + (cond(left_) ? 1 : 0) + (cond(top_) ? 1 : 0)) != 0;
    }

    bool Pcm() {
        AVCDEC264_read_ipcm_cavld(ctx_, coeffs_);
        mb_->cbp = 0x62F;
        ctx_->intra16_kernel = 0;
        ctx_->last_qp_delta = 0;
        return AVCDEC264_cabad_decode_init(e_, &ctx_->bs, ctx_->cabac_states).ok();
    }

    bool IntraModes() {
        const Pps* pps = ctx_->active_pps;
        if ((mb_->kind & kMbIntraNxN) && pps->transform_8x8_mode && Transform8x8Flag()) {
            mb_->kind |= kMbTransform8x8;
        }
        Local l(e_);
        if (mb_->kind & kMbIntraNxN) {
            // 16 Intra 4x4 modes, or 4 Intra 8x8 modes written to the four
            // 4x4 positions of their blocks.
            const int step = (mb_->kind & kMbTransform8x8) ? 4 : 1;
            AVCDEC264_fill_intra_mode_cache(ctx_);
            int8_t* m = ctx_->intra_modes;
            for (int n = 0; n < 16; n += step) {
                const int idx = NnzLuma(kBlockX[n], kBlockY[n]);
                const int left = m[idx - 1];
                const int top = m[idx - 8];
                const int pred = (left < 0 || top < 0) ? 2 : std::min(left, top);
                int mode = pred;
                if (!l.Bin(68)) {
                    // Three bins, the least significant first.
                    const int r0 = l.Bin(69);
                    const int r1 = l.Bin(69);
                    const int r2 = l.Bin(69);
                    const int rem = r0 | r1 << 1 | r2 << 2;
                    mode = rem < pred ? rem : rem + 1;
                }
                m[idx] = static_cast<int8_t>(mode);
                if (step == 4) {
                    m[idx + 1] = m[idx + 8] = m[idx + 9] = static_cast<int8_t>(mode);
                }
            }
            std::memcpy(mb_->intra_modes, m + NnzLuma(0, 3), 4);
            if (ctx_->watermark_on && ctx_->slice.type == kSliceI) {
                AVCDEC264_get_watermark_intrapred(ctx_, m);
            }
        }
        const auto cond = [](const MbInfo* n) {
            return n && (n->kind & (kMbIntraNxN | kMbIntra16)) &&
                   ((n->kind >> kMbChromaModeShift) & 3) != 0;
        };
        int mode = 0;
        if (l.Bin(64 + (cond(left_) ? 1 : 0) + (cond(top_) ? 1 : 0))) {
            mode = 1;
            while (mode < 3 && l.Bin(67)) {
                ++mode;
            }
        }
        mb_->kind = static_cast<uint16_t>(mb_->kind | mode << kMbChromaModeShift);
        return true;
    }

    // coded_block_pattern (clause 9.3.3.1.1.4): four luma bins, then up to
    // two chroma bins.
    uint16_t CodedBlockPattern() {
        Local l(e_);
        const int lc = left_ ? left_->cbp : 0;
        const int tc = top_ ? top_->cbp : 0;
        int cbp = 0;
        for (int b8 = 0; b8 < 4; ++b8) {
            const int x = b8 & 1;
            const int y = b8 >> 1;
            const int a = x ? !((cbp >> (b8 - 1)) & 1) : (left_ ? !((lc >> (b8 + 1)) & 1) : 0);
            const int b = y ? !((cbp >> (b8 - 2)) & 1) : (top_ ? !((tc >> (b8 + 2)) & 1) : 0);
            cbp |= l.Bin(73 + a + 2 * b) << b8;
        }
        const int la = left_ ? ChromaCoded(left_->cbp) : 0;
        const int ta = top_ ? ChromaCoded(top_->cbp) : 0;
        if (l.Bin(77 + (la != 0) + 2 * (ta != 0))) {
            cbp |= (1 + l.Bin(81 + (la == 2) + 2 * (ta == 2))) << kCodedChromaShift;
        }
        return static_cast<uint16_t>(cbp);
    }

    bool QpDelta() {
        Local l(e_);
        int k = 0;
        if (l.Bin(60 + (ctx_->last_qp_delta != 0))) {
            k = 1;
            if (l.Bin(62)) {
                k = 2;
                while (k < kMaxQpDeltaBins && l.Bin(63)) {
                    ++k;
                }
            }
        }
        const int delta = (k & 1) ? (k + 1) / 2 : -(k / 2);
        // As in CAVLC, a value outside -26 to 25 cannot belong to a valid stream.
        if (delta < -26 || delta > 25) {
            return false;
        }
        ctx_->last_qp_delta = delta;
        if (delta != 0) {
            ctx_->qp_varies = 1;
            return AVCDEC264_update_qp(ctx_, delta).ok();
        }
        return true;
    }

    // condTermFlagN of coded_block_flag for a 4x4 block whose neighbour's
    // non-zero count is n (the unavailable marker for a missing neighbour).
    int BlockCond(uint8_t n) const {
        if (n == kNnzUnavailable) {
            return IsIntra(mb_->kind) ? 1 : 0;
        }
        return n != 0 ? 1 : 0;
    }

    // condTermFlagN of a DC block (Intra 16x16 DC with bit kCodedLumaDc, or
    // chroma DC with kCodedCbDc / kCodedCrDc) in the neighbour n.
    int DcCond(const MbInfo* n, uint16_t bit) const {
        if (n == nullptr) {
            return IsIntra(mb_->kind) ? 1 : 0;
        }
        if (n->kind & kMbPcm) {
            return 1;
        }
        return (n->cbp & bit) ? 1 : 0;
    }

    // One residual block of category 0 to 4: coded_block_flag with ctxIdxInc
    // inc, then the significance map and the levels, stored at
    // out[scan[start + i]]; the number of coefficients, or -1 when broken.
    // The residual's blocks work on the engine copy e of Residual, which
    // stays in registers.
    [[gnu::always_inline]] int Block(Cabac& e, int cat, int inc, int max_coeff, int start,
                                     const uint8_t* scan, int16_t* out) {
        if (!AVCDEC264_cabad_decode_decision_at(&e, e.states + 85 + 4 * cat + inc)) {
            return 0;
        }
        const int field = ctx_->field_pic;
        uint8_t pos[16];
        const int n = SigMap4x4(&e, e.states + kSigOffset[field][cat],
                                e.states + kLastOffset[field][cat], max_coeff, scan + start, pos);
        const bool ok = Levels(&e, e.states + kLevelOffset[cat], pos, n, out);
        detail::CabacRefill(&e);
        return ok ? n : -1;
    }

    // The significance map of a block of up to 16 coefficients, whose
    // significant_coeff_flag and last_significant_coeff_flag contexts follow
    // the scanning position; the coefficients' places in the block
    // (scan[i]) in pos, and their number. One refill covers the two bins
    // of a position.
    [[gnu::always_inline]] static int SigMap4x4(Cabac* e, uint8_t* sig, uint8_t* last,
                                                int max_coeff, const uint8_t* scan, uint8_t* pos) {
        int n = 0;
        const int end = max_coeff - 1;
        for (int i = 0; i < end; ++i) {
            detail::CabacRefill(e);
            if (AVCDEC264_cabad_decode_decision_nofill(e, sig + i)) {
                pos[n++] = scan[i];
                if (AVCDEC264_cabad_decode_decision_nofill(e, last + i)) {
                    return n;
                }
            }
        }
        detail::CabacRefill(e);
        pos[n++] = scan[end];
        return n;
    }

    // The significance map of an 8x8 block with the increments of Table
    // 9-43 (frame or field significance, shared last).
    [[gnu::always_inline]] static int SigMap8x8(Cabac* e, uint8_t* sig, const uint8_t* sig_inc,
                                                uint8_t* last, const uint8_t* scan, uint8_t* pos) {
        int n = 0;
        for (int i = 0; i < 63; ++i) {
            detail::CabacRefill(e);
            if (AVCDEC264_cabad_decode_decision_nofill(e, sig + sig_inc[i])) {
                pos[n++] = scan[i];
                if (AVCDEC264_cabad_decode_decision_nofill(e, last + kLast8x8Inc[i])) {
                    return n;
                }
            }
        }
        detail::CabacRefill(e);
        pos[n++] = scan[63];
        return n;
    }

    // The Exp-Golomb suffix of coeff_abs_level_minus1 added to v; 0 when it
    // is too long. The engine goes by value, so the caller's copy stays
    // free of aliasing.
    struct Suffix {
        Cabac e;
        int v;
    };
    [[gnu::noinline]] static Suffix LevelSuffix(Cabac e, int v) {
        int order = 0;
        while (AVCDEC264_cabad_decode_bypass(&e)) {
            v += 1 << order;
            if (++order > kMaxLevelSuffixOrder) {
                return {e, 0};
            }
        }
        if (order > 0) {
            v += static_cast<int>(AVCDEC264_cabad_decode_bypass_bits(&e, order));
        }
        return {e, v};
    }

    // coeff_abs_level_minus1 beyond its first bin: the bins with the
    // context later (up to 13 of them), then the suffix; the level, or 0
    // when the suffix is too long.
    [[gnu::always_inline]] static int LevelAbove1(Cabac* e, uint8_t* later) {
        int v = 2;
        while (v < 15 && AVCDEC264_cabad_decode_decision_at(e, later)) {
            ++v;
        }
        if (v < 15) {
            return v;
        }
        const Suffix r = LevelSuffix(*e, v);
        *e = r.e;
        return r.v;
    }

    // coeff_abs_level_minus1 and the signs of the n coefficients at the
    // places pos in the block, last first, stored at out[pos]. Until a
    // level above 1 the first bin's context counts the levels of 1 before
    // (clause 9.3.3.1.3); after one it is the context 0 and the later bins'
    // context counts the levels above 1. A level of 1 is a bin and a sign:
    // one refill covers both. The engine may leave unrefilled.
    [[gnu::always_inline]] static bool Levels(Cabac* e, uint8_t* ctx, const uint8_t* pos, int n,
                                              int16_t* out) {
        int k = n - 1;
        int ones = 0;
        for (; k >= 0; --k) {
            detail::CabacRefill(e);
            if (AVCDEC264_cabad_decode_decision_nofill(e, ctx + kLevelFirstInc[ones])) {
                break;
            }
            out[pos[k]] = static_cast<int16_t>(AVCDEC264_cabad_decode_bypass_sign_nofill(e, 1));
            ones = ones < 3 ? ones + 1 : 3;
        }
        if (k < 0) {
            return true;
        }
        int above = 0;
        for (;;) {
            const int level = LevelAbove1(e, ctx + 5 + above);
            if (level == 0) {
                return false;
            }
            out[pos[k]] = static_cast<int16_t>(AVCDEC264_cabad_decode_bypass_sign(e, level));
            above = above < 4 ? above + 1 : 4;
            do {
                if (--k < 0) {
                    return true;
                }
                detail::CabacRefill(e);
                if (AVCDEC264_cabad_decode_decision_nofill(e, ctx)) {
                    break;
                }
                out[pos[k]] = static_cast<int16_t>(AVCDEC264_cabad_decode_bypass_sign_nofill(e, 1));
            } while (true);
        }
    }

    // One 8x8 block (category 5): no coded_block_flag, the significance map
    // with the contexts of Table 9-43, then the levels.
    [[gnu::always_inline]] bool Block8x8(Cabac& e, int16_t* out) {
        const int field = ctx_->field_pic;
        uint8_t pos[64];
        const int n =
            SigMap8x8(&e, e.states + kSig8x8Offset[field], field ? kSig8x8FieldInc : kSig8x8Inc,
                      e.states + kLast8x8Offset[field], ctx_->scan8, pos);
        const bool ok = Levels(&e, e.states + kLevel8x8Offset, pos, n, out);
        detail::CabacRefill(&e);
        return ok;
    }

    // A 4x4 luma (category 1 or 2) or chroma AC (category 4) block at
    // non-zero cache position idx.
    [[gnu::always_inline]] bool Block4x4(Cabac& e, int cat, int idx, int max_coeff, int start,
                                         int16_t* out) {
        uint8_t* nnz = ctx_->nnz;
        const int inc = BlockCond(nnz[idx - 1]) + 2 * BlockCond(nnz[idx - 8]);
        const int n = Block(e, cat, inc, max_coeff, start, ctx_->scan4, out);
        if (n < 0) {
            return false;
        }
        nnz[idx] = static_cast<uint8_t>(n);
        return true;
    }

    bool Residual(uint16_t cbp) {
        Cabac e = CabacLoad(e_);
        const bool ok = ResidualBlocks(e, cbp);
        *e_ = e;
        return ok;
    }

    [[gnu::always_inline]] bool ResidualBlocks(Cabac& e, uint16_t cbp) {
        const uint16_t kind = mb_->kind;
        uint16_t dc_bits = 0;
        if (kind & kMbIntra16) {
            int16_t dc[16] = {};
            const int inc = DcCond(left_, kCodedLumaDc) + 2 * DcCond(top_, kCodedLumaDc);
            const int n = Block(e, 0, inc, 16, 0, ctx_->scan4, dc);
            if (n < 0) {
                return false;
            }
            if (n > 0) {
                dc_bits |= kCodedLumaDc;
            }
            const Pps* pps = ctx_->active_pps;
            const int scaling = ctx_->scaling_in_use;
            AVCDEC264_itrans_dequant_luma_dc(coeffs_, dc, ctx_->qp, scaling,
                                             scaling ? pps->scaling4[0][0] : 16,
                                             ctx_->dequant[0][0]);
            if (cbp & kCodedLumaMask) {
                for (int b = 0; b < 16; ++b) {
                    const int x = kBlockX[b];
                    const int y = kBlockY[b];
                    if (!Block4x4(e, 1, NnzLuma(x, y), 15, 1, coeffs_ + 16 * (4 * y + x))) {
                        return false;
                    }
                }
                AVCDEC264_dequant_luma_ac_coeffs(coeffs_, ctx_->dequant[0], scaling,
                                                 pps->level_scale4[0][ctx_->qp_mod6[0]], ctx_->qp);
            }
        } else if (kind & kMbTransform8x8) {
            for (int b8 = 0; b8 < 4; ++b8) {
                if (!(cbp & (1 << b8))) {
                    continue;
                }
                if (!Block8x8(e, coeffs_ + 64 * b8)) {
                    return false;
                }
                // Each 4x4 block of a coded 8x8 block counts as coded for
                // the neighbours' coded_block_flag; a coded 8x8 block always
                // holds a coefficient.
                const int idx = NnzLuma(2 * (b8 & 1), 2 * (b8 >> 1));
                uint8_t* nnz = ctx_->nnz;
                nnz[idx] = nnz[idx + 1] = nnz[idx + 8] = nnz[idx + 9] = 1;
                dc_bits = static_cast<uint16_t>(dc_bits | 1 << (kCodedNonZero8x8Shift + b8));
            }
        } else {
            for (int b = 0; b < 16; ++b) {
                if (!(cbp & (1 << (b >> 2)))) {
                    b += 3;
                    continue;
                }
                const int x = kBlockX[b];
                const int y = kBlockY[b];
                if (!Block4x4(e, 2, NnzLuma(x, y), 16, 0, coeffs_ + 16 * (4 * y + x))) {
                    return false;
                }
            }
        }
        const int chroma = ChromaCoded(cbp);
        if (chroma != 0) {
            for (int p = 0; p < 2; ++p) {
                const uint16_t bit = static_cast<uint16_t>(kCodedCbDc << p);
                const auto cond = [&](const MbInfo* n) {
                    if (n != nullptr && !(n->kind & kMbPcm) && ChromaCoded(n->cbp) == 0) {
                        return 0;
                    }
                    return DcCond(n, bit);
                };
                int16_t dc[4] = {};
                const int n = Block(e, 3, cond(left_) + 2 * cond(top_), 4, 0, kIdentityScan, dc);
                if (n < 0) {
                    return false;
                }
                if (n > 0) {
                    dc_bits |= bit;
                    int16_t* blocks = coeffs_ + 16 * (16 + 4 * p);
                    for (int c = 0; c < 4; ++c) {
                        blocks[16 * c] = dc[c];
                    }
                }
            }
        }
        if (chroma == 2) {
            for (int p = 0; p < 2; ++p) {
                for (int b = 0; b < 4; ++b) {
                    const int x = b & 1;
                    const int y = b >> 1;
                    const int idx = p == 0 ? NnzCb(x, y) : NnzCr(x, y);
                    if (!Block4x4(e, 4, idx, 15, 1, coeffs_ + 16 * (16 + 4 * p + b))) {
                        return false;
                    }
                }
            }
        }
        mb_->cbp = static_cast<uint16_t>(cbp | dc_bits);
        return true;
    }

    bool Macroblock() {
        if (!MbType()) {
            return false;
        }
        uint16_t kind = mb_->kind;
        if (kind == kMbPcm) {
            return Pcm();
        }
        uint16_t cbp = mb_->cbp;
        if (IsIntra(kind)) {
            if (!IntraModes()) {
                return false;
            }
            if (!(kind & kMbIntra16)) {
                cbp = CodedBlockPattern();
            }
        } else {
            int8_t* ref = ctx_->ref_cache[0] + MvIdx(0, 0);
            int32_t* mv = ctx_->mv_cache[0] + MvIdx(0, 0);
            if (kind & kMbDirect) {
                AVCDEC264_direct_mb(ctx_, ref, mv, &kind);
            } else if (!ctx_->read_mv.cabad[kind & kMbPartMask](
                           ctx_, ref, mv, &kind, ctx_->slice.num_lists, ctx_->avail)) {
                return false;
            }
            mb_->kind = kind;
            AVCDEC264_save_border_mv(ctx_, ref, mv);
            cbp = CodedBlockPattern();
            if (AVCDEC264_inter_8x8_flag_present(ctx_, kind, cbp) && Transform8x8Flag()) {
                mb_->kind |= kMbTransform8x8;
            }
        }
        mb_->cbp = cbp;
        if (cbp == 0 && !(mb_->kind & kMbIntra16)) {
            ctx_->last_qp_delta = 0;
        } else if (!QpDelta() || !Residual(cbp)) {
            return false;
        }
        if (ctx_->watermark_on && ctx_->slice.type == kSliceI) {
            AVCDEC264_get_watermark_chromaAC(ctx_, coeffs_ + 16 * 16);
        }
        return true;
    }

    Context* ctx_;
    Context::Cabac* e_;
    MbInfo* mb_;
    const MbInfo* left_;
    const MbInfo* top_;
    int16_t* coeffs_;
};

}  // namespace

int AVCDEC264_read_one_mb_cabad(Context* ctx, int16_t* coeffs) {
    return MbReader(ctx, coeffs).Read();
}

}  // namespace avcdec
