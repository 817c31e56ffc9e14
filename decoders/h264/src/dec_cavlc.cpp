// CAVLC macroblock layer (ITU-T H.264 clauses 7.3.5 and 9.2): mb_type,
// prediction modes, coded_block_pattern, mb_qp_delta and the residual blocks
// with coeff_token, trailing ones, levels, total_zeros and run_before.
//
// Every table lookup is bounded and every coefficient position is checked
// against its block, so a damaged stream gives wrong coefficients or a broken
// macroblock, never a write outside the macroblock's buffers.
#include <algorithm>
#include <cstring>

#include <h264tables/CavlcTables.h>

#include "bitstream.h"
#include "kernels.h"
#include "macroblock.h"
#include "motion.h"
#include "tables.h"

namespace avcdec {

namespace {

// Lookup of a coeff_token by its leading zeros and the (up to) three bits
// after the first 1: entry = length << 8 | TotalCoeff << 2 | TrailingOnes.
struct TokenTable {
    uint16_t e[16 * 8];
    bool clash;
};

constexpr int BitWidth(uint32_t v) {
    int n = 0;
    while (v) {
        ++n;
        v >>= 1;
    }
    return n;
}

constexpr TokenTable MakeTokenTable(const uint8_t (&len)[17][4], const uint8_t (&bits)[17][4]) {
    TokenTable t{};
    for (int tc = 0; tc <= 16; ++tc) {
        for (int t1 = 0; t1 < 4; ++t1) {
            const int l = len[tc][t1];
            if (l == 0) {
                continue;
            }
            const int lz = l - BitWidth(bits[tc][t1]);
            const int rest_len = l - lz - 1;
            const int rest = bits[tc][t1] & ((1 << rest_len) - 1);
            const int base = lz * 8 + (rest << (3 - rest_len));
            for (int k = 0; k < (1 << (3 - rest_len)); ++k) {
                if (t.e[base + k] != 0) {
                    t.clash = true;
                }
                t.e[base + k] = static_cast<uint16_t>(l << 8 | tc << 2 | t1);
            }
        }
    }
    return t;
}

// The three variable-length classes (the fourth, 8 <= nC, is six fixed bits).
constexpr TokenTable kToken[3] = {
    MakeTokenTable(h264tables::kCoeffTokenLen[0], h264tables::kCoeffTokenCode[0]),
    MakeTokenTable(h264tables::kCoeffTokenLen[1], h264tables::kCoeffTokenCode[1]),
    MakeTokenTable(h264tables::kCoeffTokenLen[2], h264tables::kCoeffTokenCode[2])};
static_assert(!kToken[0].clash && !kToken[1].clash && !kToken[2].clash,
              "coeff_token codes form a prefix code");

// Flat lookups by the next `Bits` bits: entry = length << 4 | value (0: no code).
template <int Rows, int Bits>
struct FlatTable {
    uint8_t e[Rows][1 << Bits];
    bool clash;
};

template <int Rows, int Cols, int Bits>
constexpr FlatTable<Rows, Bits> MakeFlat(const uint8_t (&len)[Rows][Cols],
                                         const uint8_t (&bits)[Rows][Cols]) {
    FlatTable<Rows, Bits> t{};
    for (int r = 0; r < Rows; ++r) {
        for (int v = 0; v < Cols; ++v) {
            const int l = len[r][v];
            if (l == 0) {
                continue;
            }
            const int base = bits[r][v] << (Bits - l);
            for (int k = 0; k < (1 << (Bits - l)); ++k) {
                if (t.e[r][base + k] != 0) {
                    t.clash = true;
                }
                t.e[r][base + k] = static_cast<uint8_t>(l << 4 | v);
            }
        }
    }
    return t;
}

constexpr auto kTotalZeros =
    MakeFlat<15, 16, 9>(h264tables::kTotalZerosLen, h264tables::kTotalZerosCode);
constexpr auto kDcTotalZeros =
    MakeFlat<3, 4, 3>(h264tables::kChromaDcTotalZerosLen, h264tables::kChromaDcTotalZerosCode);
// Rows for zerosLeft 1 to 6 (and above 6 for the short runs, not read here).
constexpr auto kRunBefore =
    MakeFlat<7, 7, 3>(h264tables::kRunBeforeLen, h264tables::kRunBeforeCode);
static_assert(!kTotalZeros.clash && !kDcTotalZeros.clash && !kRunBefore.clash,
              "total_zeros and run_before codes form prefix codes");

// Chroma DC coeff_token by the next 8 bits: length << 8 | TotalCoeff << 2 | TrailingOnes.
struct DcTokenTable {
    uint16_t e[256];
    bool clash;
};
constexpr DcTokenTable MakeDcToken() {
    DcTokenTable t{};
    for (int tc = 0; tc <= 4; ++tc) {
        for (int t1 = 0; t1 < 4; ++t1) {
            const int l = h264tables::kChromaDcTokenLen[tc][t1];
            if (l == 0) {
                continue;
            }
            const int base = h264tables::kChromaDcTokenCode[tc][t1] << (8 - l);
            for (int k = 0; k < (1 << (8 - l)); ++k) {
                if (t.e[base + k] != 0) {
                    t.clash = true;
                }
                t.e[base + k] = static_cast<uint16_t>(l << 8 | tc << 2 | t1);
            }
        }
    }
    return t;
}
constexpr DcTokenTable kDcToken = MakeDcToken();
static_assert(!kDcToken.clash, "chroma DC coeff_token codes form a prefix code");

// Longest level_prefix decoded (High profiles allow up to 19 for 8-bit samples).
constexpr int kMaxLevelPrefix = 19;

inline int NeighbourCount(const uint8_t* nnz, int idx) {
    const int sum = static_cast<int8_t>(nnz[idx - 1]) + static_cast<int8_t>(nnz[idx - 8]);
    return (sum > 0 ? (sum + 1) >> 1 : sum) & 31;
}

// suffixLength grows by one after a level whose magnitude is above
// kSuffixGrow[suffixLength]; it stays at 6.
constexpr int32_t kSuffixGrow[7] = {0, 3, 6, 12, 24, 48, INT32_MAX};

// levelCode of a level_prefix of 14 or more (the escapes); -1 when the
// prefix is too long. w holds the bits from the prefix on.
[[gnu::noinline]] int32_t LevelCodeEscape(uint64_t w, int prefix, int suffix_len, uint32_t* bits) {
    if (prefix > kMaxLevelPrefix) {
        return -1;
    }
    int32_t code = std::min(15, prefix) << suffix_len;
    int size = suffix_len;
    if (prefix == 14 && suffix_len == 0) {
        size = 4;
    } else if (prefix >= 15) {
        size = prefix - 3;
    }
    // At most 20 + 16 bits: inside the window.
    code += static_cast<int32_t>(((w << (prefix + 1)) >> 1) >> (63 - size));
    if (prefix >= 15 && suffix_len == 0) {
        code += 15;
    }
    if (prefix >= 16) {
        code += (1 << (prefix - 3)) - 4096;
    }
    *bits = static_cast<uint32_t>(prefix + 1 + size);
    return code;
}

// The bits of the reader from its position on, held in a register while a
// block is read: its codes are consumed from the register, which is loaded
// again only when fewer bits are left than the next code may need. The
// position is kept here too and goes back to the reader at the end, so the
// reader ends where the codes did.
class BitCache {
public:
    explicit BitCache(Bitstream& r)
        : r_(r), at_{r.bit_length, r.data, r.pos, r.end}, w_(Window64(&at_)), left_(kFull) {}
    ~BitCache() { r_.pos = at_.pos; }
    BitCache(const BitCache&) = delete;
    BitCache& operator=(const BitCache&) = delete;
    // At least n (up to kFull) bits to read.
    void Need(int n) {
        if (left_ < n) {
            w_ = Window64(&at_);
            left_ = kFull;
        }
    }
    uint64_t Bits() const { return w_; }  // the next bits, from the top
    uint32_t Show(int n) const { return static_cast<uint32_t>(w_ >> (64 - n)); }
    void Skip(int n) {
        w_ <<= n;
        left_ -= n;
        at_.pos += static_cast<uint32_t>(n);
    }
    // Window64 holds at least 57 stream bits.
    static constexpr int kFull = 57;

private:
    Bitstream& r_;
    Bitstream at_;
    uint64_t w_;
    int left_;
};

// Levels of one block (clause 9.2.2.1); false when broken.
[[gnu::always_inline]] inline bool ReadLevels(BitCache& c, int tc, int t1, int32_t* level) {
    if (t1 > 0) {
        c.Need(3);
        const uint32_t signs = c.Show(t1);
        c.Skip(t1);
        for (int i = 0; i < t1; ++i) {
            level[i] = 1 - 2 * static_cast<int32_t>((signs >> (t1 - 1 - i)) & 1);
        }
    }
    int suffix_len = (tc > 10 && t1 < 3) ? 1 : 0;
    // The first level after fewer than three trailing ones is at least 2
    // in magnitude, so its levelCode is sent less 2.
    int32_t first = t1 < 3 ? 2 : 0;
    for (int i = t1; i < tc; ++i) {
        // A level_prefix below 14 with its suffix takes at most 20 bits.
        c.Need(20);
        uint64_t w = c.Bits();
        int prefix = __builtin_clzll(w | 1);
        int32_t code;
        if (prefix < 14) {
            // level_suffix has suffixLength bits (none for 0).
            code = (prefix << suffix_len) +
                   static_cast<int32_t>(((w << (prefix + 1)) >> 1) >> (63 - suffix_len));
            c.Skip(prefix + 1 + suffix_len);
        } else {
            // The escapes take up to 36 bits: from a full register.
            c.Need(BitCache::kFull);
            w = c.Bits();
            prefix = __builtin_clzll(w | 1);
            uint32_t used = 0;
            code = LevelCodeEscape(w, prefix, suffix_len, &used);
            if (code < 0) {
                return false;
            }
            c.Skip(static_cast<int>(used));
        }
        code += first;
        first = 0;
        const int32_t mag = (code + 2) >> 1;
        level[i] = (code & 1) ? -mag : mag;
        suffix_len += suffix_len == 0 ? 1 : 0;
        suffix_len += mag > kSuffixGrow[suffix_len] ? 1 : 0;
    }
    return true;
}

// run_before with zerosLeft above 6: three bits 7 - run for runs up to 6,
// else the leading zeros of the code give the run (codes up to 11 bits, for
// runs up to 14). A longer code gives a run longer than any zerosLeft.
inline int LongRun(BitCache& c) {
    c.Need(11);
    const uint64_t w = c.Bits();
    const uint32_t v = static_cast<uint32_t>(w >> 61);
    if (v != 0) {
        c.Skip(3);
        return 7 - static_cast<int>(v);
    }
    const int lz = __builtin_clzll(w | 1);
    if (lz > 10) {
        return 16;
    }
    c.Skip(lz + 1);
    return lz + 4;
}

// One 4x4 (or AC, or Intra 16x16 DC) block: coefficients go to
// out[scan[start + k]]; returns TotalCoeff, or -1 when broken.
int ReadBlockAt(Bitstream& r, int nc, int max_coeff, const uint8_t* scan, int16_t* out) {
    BitCache c(r);
    int tc;
    int t1;
    if (nc < 8) {
        const uint64_t w = c.Bits();
        const int lz = __builtin_clzll(w | 1);
        if (lz >= 16) {
            return -1;
        }
        const int next3 = static_cast<int>((w << (lz + 1)) >> 61);
        const uint16_t e = kToken[nc < 2 ? 0 : (nc < 4 ? 1 : 2)].e[lz * 8 + next3];
        if (e == 0) {
            return -1;
        }
        c.Skip(e >> 8);
        tc = (e >> 2) & 31;
        t1 = e & 3;
    } else {
        const uint32_t v = c.Show(6);
        c.Skip(6);
        if (v == 3) {
            tc = 0;
            t1 = 0;
        } else {
            tc = static_cast<int>(v >> 2) + 1;
            t1 = static_cast<int>(v & 3);
            if (t1 > tc) {
                return -1;
            }
        }
    }
    if (tc == 0) {
        return 0;
    }
    if (tc > max_coeff) {
        return -1;
    }
    int32_t level[16];
    if (!ReadLevels(c, tc, t1, level)) {
        return -1;
    }
    int tz = 0;
    if (tc < max_coeff) {
        c.Need(9);
        const uint8_t e = kTotalZeros.e[tc - 1][c.Show(9)];
        if (e == 0) {
            return -1;
        }
        c.Skip(e >> 4);
        tz = e & 15;
    }
    if (tc + tz > max_coeff) {
        return -1;
    }
    int pos = tc + tz - 1;
    int zeros_left = tz;
    int i = 0;
    // A run_before follows each coefficient but the last while zeros are
    // left; after that the coefficients take the positions below.
    for (; i < tc - 1 && zeros_left > 0; ++i) {
        out[scan[pos]] = static_cast<int16_t>(level[i]);
        int run;
        if (zeros_left <= 6) {
            c.Need(3);
            const uint8_t e = kRunBefore.e[zeros_left - 1][c.Show(3)];
            if (e == 0) {
                return -1;
            }
            c.Skip(e >> 4);
            run = e & 15;
        } else {
            run = LongRun(c);
        }
        if (run > zeros_left) {
            return -1;
        }
        zeros_left -= run;
        pos -= run + 1;
    }
    for (; i < tc; ++i) {
        out[scan[pos--]] = static_cast<int16_t>(level[i]);
    }
    return tc;
}

int ReadBlock(Bitstream* b, int nc, int max_coeff, int start, const uint8_t* scan, int16_t* out) {
    Bitstream r = *b;
    const int tc = ReadBlockAt(r, nc, max_coeff, scan + start, out);
    b->pos = r.pos;
    return tc;
}

// Chroma DC of one component: coefficient c to coefficient 0 of block c.
bool ReadChromaDcAt(Bitstream& r, int16_t* blocks) {
    BitCache c(r);
    const uint16_t e = kDcToken.e[c.Show(8)];
    if (e == 0) {
        return false;
    }
    c.Skip(e >> 8);
    const int tc = (e >> 2) & 31;
    const int t1 = e & 3;
    if (tc == 0) {
        return true;
    }
    int32_t level[4];
    if (!ReadLevels(c, tc, t1, level)) {
        return false;
    }
    int tz = 0;
    if (tc < 4) {
        c.Need(3);
        const uint8_t z = kDcTotalZeros.e[tc - 1][c.Show(3)];
        if (z == 0) {
            return false;
        }
        c.Skip(z >> 4);
        tz = z & 15;
    }
    if (tc + tz > 4) {
        return false;
    }
    int pos = tc + tz - 1;
    int zeros_left = tz;
    for (int i = 0; i < tc; ++i) {
        blocks[16 * pos] = static_cast<int16_t>(level[i]);
        int run = 0;
        if (i < tc - 1 && zeros_left > 0) {
            c.Need(3);
            const uint8_t rb = kRunBefore.e[std::min(zeros_left, 6) - 1][c.Show(3)];
            if (rb == 0) {
                return false;
            }
            c.Skip(rb >> 4);
            run = rb & 15;
            if (run > zeros_left) {
                return false;
            }
            zeros_left -= run;
        }
        pos -= run + 1;
    }
    return true;
}

bool ReadChromaDc(Bitstream* b, int16_t* blocks) {
    Bitstream r = *b;
    const bool ok = ReadChromaDcAt(r, blocks);
    b->pos = r.pos;
    return ok;
}

// With the 8x8 transform an 8x8 block is coded as four interleaved 4x4
// blocks: coefficient i of 4x4 block k is 8x8 scan position 4 i + k.
struct Interleaved8x8 {
    uint8_t scan[4][16];
};
constexpr Interleaved8x8 MakeInterleaved8x8(const uint8_t* scan8) {
    Interleaved8x8 t{};
    for (int k = 0; k < 4; ++k) {
        for (int i = 0; i < 16; ++i) {
            t.scan[k][i] = scan8[4 * i + k];
        }
    }
    return t;
}
// Frame and field scans.
constexpr Interleaved8x8 kInterleaved8x8[2] = {MakeInterleaved8x8(AVCDEC264_ZSCAN8),
                                               MakeInterleaved8x8(AVCDEC264_FIELD_SCAN8)};

// The four 4x4 blocks of each coded 8x8 block of a macroblock with the 8x8
// transform; each keeps its own count for the neighbours' nC, and bit
// kCodedNonZero8x8Shift + b8 of *nonzero8x8 is set for an 8x8 block with
// coefficients. False when a block is broken.
bool ReadLuma8x8(Context* ctx, int16_t* coeffs, uint16_t cbp, uint16_t* nonzero8x8) {
    Bitstream* b = &ctx->bs;
    uint8_t* nnz = ctx->nnz;
    for (int b8 = 0; b8 < 4; ++b8) {
        if (!(cbp & (1 << b8))) {
            continue;
        }
        int total = 0;
        for (int k = 0; k < 4; ++k) {
            const int idx = NnzLuma(2 * (b8 & 1) + (k & 1), 2 * (b8 >> 1) + (k >> 1));
            const int tc =
                ReadBlock(b, NeighbourCount(nnz, idx), 16, 0,
                          kInterleaved8x8[ctx->field_pic ? 1 : 0].scan[k], coeffs + 64 * b8);
            if (tc < 0) {
                return false;
            }
            nnz[idx] = static_cast<uint8_t>(tc);
            total += tc;
        }
        if (total != 0) {
            *nonzero8x8 = static_cast<uint16_t>(*nonzero8x8 | 1 << (kCodedNonZero8x8Shift + b8));
        }
    }
    return true;
}

// Residual of one macroblock; false when a block is broken.
bool AVCDEC264_cavld_block_residual(Context* ctx, int16_t* coeffs, uint16_t kind, uint16_t cbp) {
    Bitstream* b = &ctx->bs;
    uint8_t* nnz = ctx->nnz;
    const uint8_t* scan = ctx->scan4;
    if (kind & kMbIntra16) {
        int16_t dc[16] = {};
        if (ReadBlock(b, NeighbourCount(nnz, NnzLuma(0, 0)), 16, 0, scan, dc) < 0) {
            return false;
        }
        const Pps* pps = ctx->active_pps;
        const int scaling = ctx->scaling_in_use;
        AVCDEC264_itrans_dequant_luma_dc(coeffs, dc, ctx->qp, scaling,
                                         scaling ? pps->scaling4[0][0] : 16, ctx->dequant[0][0]);
        if (cbp & kCodedLumaMask) {
            for (int n = 0; n < 16; ++n) {
                const int x = kBlockX[n];
                const int y = kBlockY[n];
                const int idx = NnzLuma(x, y);
                const int tc =
                    ReadBlock(b, NeighbourCount(nnz, idx), 15, 1, scan, coeffs + 16 * (4 * y + x));
                if (tc < 0) {
                    return false;
                }
                nnz[idx] = static_cast<uint8_t>(tc);
            }
            AVCDEC264_dequant_luma_ac_coeffs(coeffs, ctx->dequant[0], scaling,
                                             pps->level_scale4[0][ctx->qp_mod6[0]], ctx->qp);
        }
    } else if (kind & kMbTransform8x8) {
        MbInfo* mb = &ctx->mb_cur[ctx->mb_x];
        if (!ReadLuma8x8(ctx, coeffs, cbp, &mb->cbp)) {
            return false;
        }
    } else {
        for (int n = 0; n < 16; ++n) {
            if (!(cbp & (1 << (n >> 2)))) {
                n += 3;
                continue;
            }
            const int x = kBlockX[n];
            const int y = kBlockY[n];
            const int idx = NnzLuma(x, y);
            const int tc =
                ReadBlock(b, NeighbourCount(nnz, idx), 16, 0, scan, coeffs + 16 * (4 * y + x));
            if (tc < 0) {
                return false;
            }
            nnz[idx] = static_cast<uint8_t>(tc);
        }
    }
    const int chroma = ChromaCoded(cbp);
    if (chroma != 0) {
        if (!ReadChromaDc(b, coeffs + 16 * 16) || !ReadChromaDc(b, coeffs + 16 * 20)) {
            return false;
        }
    }
    if (chroma == 2) {
        for (int plane = 0; plane < 2; ++plane) {
            for (int n = 0; n < 4; ++n) {
                const int x = n & 1;
                const int y = n >> 1;
                const int idx = plane == 0 ? NnzCb(x, y) : NnzCr(x, y);
                const int tc = ReadBlock(b, NeighbourCount(nnz, idx), 15, 1, scan,
                                         coeffs + 16 * (16 + 4 * plane + n));
                if (tc < 0) {
                    return false;
                }
                nnz[idx] = static_cast<uint8_t>(tc);
            }
        }
    }
    return true;
}

}  // namespace

void AVCDEC264_read_ipcm_cavld(Context* ctx, int16_t* coeffs) {
    Bitstream* b = &ctx->bs;
    AVCDEC264_stream_byte_align(b);
    uint8_t* out = reinterpret_cast<uint8_t*>(coeffs);
    const uint64_t byte = b->pos >> 3;
    const uint64_t avail = static_cast<uint64_t>(b->end - b->data);
    for (uint64_t i = 0; i < 384; ++i) {
        out[i] = byte + i < avail ? b->data[byte + i] : 0;
    }
    b->pos += 384 * 8;
    for (int y = 0; y < 4; ++y) {
        std::memset(ctx->nnz + NnzLuma(0, y), 16, 4);
    }
    for (int y = 0; y < 2; ++y) {
        std::memset(ctx->nnz + NnzCb(0, y), 16, 2);
        std::memset(ctx->nnz + NnzCr(0, y), 16, 2);
    }
}

// Intra mode neighbours of the current macroblock: a neighbour's own modes
// when it is Intra NxN, 2 when it is another usable macroblock, -1 when it
// is not available for prediction.
void AVCDEC264_fill_intra_mode_cache(Context* ctx) {
    int8_t* m = ctx->intra_modes;
    const bool constrained = ctx->active_pps->constrained_intra_pred;
    const auto usable = [&](uint16_t kind) { return !constrained || (kind & kMbIntraAny); };
    if (ctx->avail & kAvailLeft) {
        const MbInfo& left = ctx->mb_cur[ctx->mb_x - 1];
        for (int y = 0; y < 4; ++y) {
            const int idx = NnzLuma(0, y);
            if ((left.kind & kMbIntraNxN) == 0) {
                m[idx - 1] = usable(left.kind) ? 2 : -1;
            } else {
                m[idx - 1] = m[idx + 3];
            }
        }
    } else {
        for (int y = 0; y < 4; ++y) {
            m[NnzLuma(0, y) - 1] = -1;
        }
    }
    if (ctx->avail & kAvailTop) {
        const MbInfo& top = ctx->mb_above[ctx->mb_x];
        for (int x = 0; x < 4; ++x) {
            m[4 + x] = (top.kind & kMbIntraNxN) ? top.intra_modes[x] : (usable(top.kind) ? 2 : -1);
        }
    } else {
        std::memset(m + 4, -1, 4);
    }
}

namespace {

// The 16 Intra 4x4 modes, or the 4 Intra 8x8 modes (each written to the
// four 4x4 positions of its block, whose upper-left one has the neighbours
// clause 8.3.2.1 names).
bool ReadIntraNxNModes(Context* ctx, MbInfo* mb, bool t8x8) {
    Bitstream* b = &ctx->bs;
    AVCDEC264_fill_intra_mode_cache(ctx);
    int8_t* m = ctx->intra_modes;
    for (int n = 0; n < 16; n += t8x8 ? 4 : 1) {
        const int idx = NnzLuma(kBlockX[n], kBlockY[n]);
        const int left = m[idx - 1];
        const int top = m[idx - 8];
        const int pred = (left < 0 || top < 0) ? 2 : std::min(left, top);
        int mode;
        if (AVCDEC264_read_bit(b)) {
            mode = pred;
        } else {
            const int rem = static_cast<int>(AVCDEC264_read_n_bits(b, 3));
            mode = rem < pred ? rem : rem + 1;
        }
        if (mode > 8) {
            return false;
        }
        m[idx] = static_cast<int8_t>(mode);
        if (t8x8) {
            m[idx + 1] = m[idx + 8] = m[idx + 9] = static_cast<int8_t>(mode);
        }
    }
    std::memcpy(mb->intra_modes, m + NnzLuma(0, 3), 4);
    return true;
}

}  // namespace

namespace {

// P mb_type + 1 (0: P_Skip) to macroblock flags.
constexpr uint16_t kPSliceMbTypeMap[6] = {
    kMbSkip | kMbP0L0,     kMbP0L0,
    kMbP0L0 | kMbP1L0 | 1, kMbP0L0 | kMbP1L0 | 2,
    kMbP0L0 | kMbP1L0 | 3, kMbP0L0 | kMbP1L0 | kMbRef0 | 3,
};

// mb_qp_delta and the residual of a macroblock with coded blocks (or of an
// Intra 16x16 one); false when broken.
bool ReadQpAndResidual(Context* ctx, int16_t* coeffs, uint16_t kind, uint16_t cbp) {
    if (cbp == 0 && !(kind & kMbIntra16)) {
        ctx->last_qp_delta = 0;
        return true;
    }
    const int32_t delta = AVCDEC264_read_se_golomb(&ctx->bs);
    if (delta < -26 || delta > 25) {
        return false;
    }
    ctx->last_qp_delta = delta;
    if (delta != 0) {
        ctx->qp_varies = 1;
        if (!AVCDEC264_update_qp(ctx, delta)) {
            return false;
        }
    }
    return AVCDEC264_cavld_block_residual(ctx, coeffs, kind, cbp);
}

// An inter macroblock of a P or B slice after its mb_type.
bool ReadInterMb(Context* ctx, MbInfo* mb, int16_t* coeffs, uint16_t kind) {
    Bitstream* b = &ctx->bs;
    mb->kind = kind;
    if (!AVCDEC264_cavld_motion_vec(ctx, mb)) {
        return false;
    }
    if (kind & kMbSkip) {
        ctx->last_qp_delta = 0;
        return true;
    }
    const int v = AVCDEC264_cavld_cbp(b, 1);
    if (v < 0) {
        return false;
    }
    const uint16_t cbp = static_cast<uint16_t>(v);
    if (AVCDEC264_inter_8x8_flag_present(ctx, mb->kind, cbp) && AVCDEC264_read_bit(b)) {
        mb->kind |= kMbTransform8x8;
    }
    mb->cbp = cbp;
    return ReadQpAndResidual(ctx, coeffs, mb->kind, cbp);
}

}  // namespace

Status AVCDEC264_read_one_mb_cavld(Context* ctx, int16_t* coeffs) {
    Bitstream* b = &ctx->bs;
    MbInfo* mb = &ctx->mb_cur[ctx->mb_x];
    mb->cbp = 0;
    mb->kind = 0;
    uint32_t mb_type;
    if (ctx->slice.type == kSliceI) {
        mb_type = AVCDEC264_read_ue_golomb(b);
    } else {
        const bool b_slice = ctx->slice.type == kSliceB;
        if (ctx->skip_run < 0) {
            const uint32_t run = AVCDEC264_read_ue_golomb(b);
            // A run longer than the macroblocks left cannot belong to the slice.
            if (run > static_cast<uint32_t>(ctx->mb_cols * ctx->mb_rows_pic - ctx->mb_addr)) {
                return kRefused;
            }
            ctx->skip_run = static_cast<int32_t>(run);
        }
        // P mb_type + 1 (0: P_Skip), or B mb_type (-1: B_Skip).
        int32_t type = b_slice ? -1 : 0;
        if (ctx->skip_run == 0) {
            const uint32_t v = AVCDEC264_read_ue_golomb(b);
            if (v > (b_slice ? 48u : 30u)) {
                return kRefused;
            }
            type = static_cast<int32_t>(v) + (b_slice ? 0 : 1);
        }
        --ctx->skip_run;
        if (b_slice) {
            if (type < 0) {
                return ReadInterMb(ctx, mb, coeffs, kMbSkip | kMbDirect) ? kOk : kRefused;
            }
            if (type <= 22) {
                return ReadInterMb(ctx, mb, coeffs, AVCDEC264_BSLICE_MBTYPE_MAP[type]) ? kOk
                                                                                       : kRefused;
            }
            mb_type = static_cast<uint32_t>(type - 23);
        } else {
            if (type <= 5) {
                return ReadInterMb(ctx, mb, coeffs, kPSliceMbTypeMap[type]) ? kOk : kRefused;
            }
            mb_type = static_cast<uint32_t>(type - 6);
        }
    }
    if (mb_type > 25) {
        return kRefused;
    }
    const bool wm = ctx->watermark_on && ctx->slice.type == kSliceI;
    uint16_t kind;
    uint16_t cbp = 0;
    if (mb_type == 25) {
        mb->kind = kMbPcm;
        mb->cbp = 0x62F;
        ctx->intra16_kernel = 0;
        ctx->last_qp_delta = 0;
        AVCDEC264_read_ipcm_cavld(ctx, coeffs);
        return kOk;
    }
    if (mb_type == 0) {
        kind = kMbIntraNxN;
        if (ctx->active_pps->transform_8x8_mode && AVCDEC264_read_bit(b)) {
            kind |= kMbTransform8x8;
        }
        if (!ReadIntraNxNModes(ctx, mb, (kind & kMbTransform8x8) != 0)) {
            return kRefused;
        }
        if (wm) {
            AVCDEC264_get_watermark_intrapred(ctx, ctx->intra_modes);
        }
    } else {
        kind = kMbIntra16;
        const int t = static_cast<int>(mb_type) - 1;
        const int mode = t & 3;
        if (ctx->mb_y == 0 && (mode == 0 || mode == 3 || (mode == 1 && ctx->mb_addr == 0))) {
            return kRefused;
        }
        ctx->intra16_kernel = AVCDEC264_INTRA16_MAP[mode];
        cbp = static_cast<uint16_t>(((t >> 2) % 3) << kCodedChromaShift | (t >= 12 ? 15 : 0));
    }
    const uint32_t chroma_mode = AVCDEC264_read_ue_golomb(b);
    if (chroma_mode > 3) {
        return kRefused;
    }
    kind = static_cast<uint16_t>(kind | chroma_mode << kMbChromaModeShift);
    if (kind & kMbIntraNxN) {
        const int v = AVCDEC264_cavld_cbp(b, 0);
        if (v < 0) {
            return kRefused;
        }
        cbp = static_cast<uint16_t>(v);
    }
    mb->kind = kind;
    mb->cbp = cbp;
    if (!ReadQpAndResidual(ctx, coeffs, kind, cbp)) {
        return kRefused;
    }
    if (wm) {
        AVCDEC264_get_watermark_chromaAC(ctx, coeffs + 16 * 16);
    }
    return kOk;
}

}  // namespace avcdec
