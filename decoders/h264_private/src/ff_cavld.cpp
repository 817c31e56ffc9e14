// CAVLC residual (ITU-T H.264 clause 9.2) of the newer syntax generation,
// and the coefficient VLC tables built at create.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include <h264tables/CavlcTables.h>

#include "stages.h"

namespace xz264 {

namespace {

using h264tables::kCoeffTokenCode;
using h264tables::kCoeffTokenLen;

// (value, length) by the next 3 bits of a code table of codes up to 3 bits
// long; `escape` where a row's codes leave the 3 bits unmatched.
struct ThreeBitTable {
    uint8_t e[7][8][2];
};
template <int Rows, int Cols>
constexpr ThreeBitTable MakeThreeBit(const uint8_t (&len)[Rows][Cols],
                                     const uint8_t (&code)[Rows][Cols], uint8_t escape) {
    ThreeBitTable t{};
    for (int r = 0; r < Rows; ++r) {
        for (int j = 0; j < 8; ++j) {
            t.e[r][j][0] = escape;
            t.e[r][j][1] = 3;
        }
        for (int v = 0; v < Cols; ++v) {
            const int l = len[r][v];
            if (l == 0) {
                continue;
            }
            for (int j = 0; j < (1 << (3 - l)); ++j) {
                t.e[r][(code[r][v] << (3 - l)) + j][0] = static_cast<uint8_t>(v);
                t.e[r][(code[r][v] << (3 - l)) + j][1] = static_cast<uint8_t>(l);
            }
        }
    }
    return t;
}

// Table 9-9a (chroma DC) as (total_zeros, length) by TotalCoeff - 1 and the next 3 bits.
constexpr ThreeBitTable kTotalZeroChroma =
    MakeThreeBit(h264tables::kChromaDcTotalZerosLen, h264tables::kChromaDcTotalZerosCode, 0);

// Table 9-10 as (run, length) by min(zerosLeft, 7) - 1 and the next 3 bits;
// the zerosLeft > 6 row's code 000 is an escape (255) to the longer codes.
constexpr ThreeBitTable kRunBefore =
    MakeThreeBit(h264tables::kRunBeforeLen, h264tables::kRunBeforeCode, 255);

constexpr uint8_t kCoeffTokenTableIndex[17] = {0, 0, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3};
constexpr int kSuffixLenTab[7] = {0, 3, 6, 12, 24, 48, 0x7FFFFFFF};

constexpr uint8_t kSnglScan[16] = {0, 4, 1, 2, 5, 8, 12, 9, 6, 3, 7, 10, 13, 14, 11, 15};
constexpr uint8_t kFieldScan[16] = {0, 1, 4, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
// Chroma DC coefficients come in raster order of their 2x2 block.
constexpr uint8_t kRasterScan[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Chroma DC coeff_token by the next 8 bits: (length, TrailingOnes, TotalCoeff).
struct ChromaDcTable {
    uint8_t entry[256][3];
};
constexpr ChromaDcTable MakeChromaDc() {
    ChromaDcTable t{};
    for (int i = 0; i < 20; ++i) {
        const int len = h264tables::kChromaDcTokenLen[i >> 2][i & 3];
        if (len == 0) {
            continue;
        }
        const int first = h264tables::kChromaDcTokenCode[i >> 2][i & 3] << (8 - len);
        for (int j = 0; j < (1 << (8 - len)); ++j) {
            t.entry[first + j][0] = static_cast<uint8_t>(len);
            t.entry[first + j][1] = static_cast<uint8_t>(i & 3);
            t.entry[first + j][2] = static_cast<uint8_t>(i >> 2);
        }
    }
    return t;
}
constexpr ChromaDcTable kChromaDc = MakeChromaDc();

// Two-level table for one coeff_token class: entries for the first 8 bits,
// sub-tables for longer codes.
[[nodiscard]] Result build_table(VlcEntry* buf, int* used_blocks, VlcRecord* rec,
                                 const uint8_t (&len_table)[17][4],
                                 const uint8_t (&code_table)[17][4]) {
    // Symbol s is 4 x TotalCoeff + TrailingOnes.
    const auto lens = [&](int s) { return len_table[s >> 2][s & 3]; };
    const auto codes = [&](int s) { return code_table[s >> 2][s & 3]; };
    const int base = *used_blocks * 256;
    VlcEntry* t = buf + base;
    int size = 256;
    for (int i = 0; i < 256; ++i) {
        t[i][0] = -1;
        t[i][1] = 0;
    }
    // Sub-table widths: the longest remainder behind each 8-bit prefix.
    int sub_bits[256] = {};
    for (int s = 0; s < 68; ++s) {
        if (lens(s) > 8) {
            const int prefix = codes(s) >> (lens(s) - 8);
            sub_bits[prefix] = std::max(sub_bits[prefix], lens(s) - 8);
        }
    }
    for (int p = 0; p < 256; ++p) {
        if (sub_bits[p] == 0) {
            continue;
        }
        const int n = 1 << sub_bits[p];
        if (base + size + n > kVlcBufferBytes / 4) {
            return 0;
        }
        t[p][0] = static_cast<int16_t>(size);
        t[p][1] = static_cast<int16_t>(-sub_bits[p]);
        for (int i = 0; i < n; ++i) {
            t[size + i][0] = -1;
            t[size + i][1] = 0;
        }
        size += n;
    }
    for (int s = 0; s < 68; ++s) {
        const int len = lens(s);
        if (len == 0) {
            continue;
        }
        if (len <= 8) {
            const int first = codes(s) << (8 - len);
            for (int j = 0; j < (1 << (8 - len)); ++j) {
                if (t[first + j][1] != 0) {
                    return 0;
                }
                t[first + j][0] = static_cast<int16_t>(s);
                t[first + j][1] = static_cast<int16_t>(len);
            }
        } else {
            const int prefix = codes(s) >> (len - 8);
            const int rem = len - 8;
            const int sb = sub_bits[prefix];
            const int first = t[prefix][0] + ((codes(s) & ((1 << rem) - 1)) << (sb - rem));
            for (int j = 0; j < (1 << (sb - rem)); ++j) {
                if (t[first + j][1] != 0) {
                    return 0;
                }
                t[first + j][0] = static_cast<int16_t>(s);
                t[first + j][1] = static_cast<int16_t>(rem);
            }
        }
    }
    rec->bits = 8;
    rec->size = static_cast<int16_t>(size);
    rec->allocated = static_cast<int16_t>((size + 255) / 256 * 256);
    rec->offset = static_cast<int16_t>(base);
    *used_blocks += (size + 255) / 256;
    return 1;
}

void init_totzeros_lookup_tables(uint8_t* tables) {
    for (int t = 0; t < 15; ++t) {
        const int n = totalzeros_maxlen[t];
        uint8_t* table = tables + TotalZerosOffset(t);
        for (int j = 0; j < (1 << n); ++j) {
            table[2 * j] = 0;
            table[2 * j + 1] = 0;
            for (int v = 0; v < 16 - t; ++v) {
                const int len = h264tables::kTotalZerosLen[t][v];
                if (len != 0 && (j >> (n - len)) == h264tables::kTotalZerosCode[t][v]) {
                    table[2 * j] = static_cast<uint8_t>(len);
                    table[2 * j + 1] = static_cast<uint8_t>(v);
                    break;
                }
            }
        }
    }
}

// levelCode by suffixLength and the next 8 bits, for the codes that fit
// them (a prefix of 13 zeros at most and its suffix): the common case takes
// one lookup. `bits` 0: a longer code, read bit by bit.
struct LevelEntry {
    int16_t code;
    uint8_t bits;
};
struct LevelTable {
    LevelEntry e[7][256];
};
constexpr LevelTable MakeLevelTable() {
    LevelTable t{};
    for (int sl = 0; sl < 7; ++sl) {
        for (int w = 1; w < 256; ++w) {
            int prefix = 0;
            while (((w << prefix) & 0x80) == 0) {
                ++prefix;
            }
            const int bits = prefix + 1 + sl;
            if (prefix >= 14 || bits > 8) {
                continue;
            }
            const int suffix = sl == 0 ? 0 : (w >> (8 - bits)) & ((1 << sl) - 1);
            t.e[sl][w] = {static_cast<int16_t>((prefix << sl) + suffix),
                          static_cast<uint8_t>(bits)};
        }
    }
    return t;
}
constexpr LevelTable kLevelTable = MakeLevelTable();

// The bit reader of a macroblock's residual, kept in registers: a 64-bit
// cache of the bits ahead, most significant first, topped up to at least 56
// bits without a branch (the eight bytes at the first byte not wholly in the
// cache are or-ed in behind the valid bits; those already there are the
// same bits), so that the elements between two refills may take 56 bits.
// Bytes at or beyond the end read as zero, as they do for the context's
// reader.
class Reader {
public:
    explicit Reader(const BitReader& bs) : next_(bs.cur), end_(bs.end) {
        Refill();
        Skip(static_cast<uint32_t>(bs.bit));
    }
    void Store(BitReader* bs) const {
        // The valid bits end where the next fetch begins.
        const uint8_t* byte = next_ - (count_ + 7) / 8;
        bs->cur = byte;
        bs->bit = static_cast<int32_t>((8 - count_ % 8) % 8);
    }
    [[gnu::always_inline]] void Refill() {
        uint64_t w = 0;
        if (end_ - next_ >= 8) {
            std::memcpy(&w, next_, 8);
            w = __builtin_bswap64(w);
        } else {
            for (int i = 0; i < 8; ++i) {
                w = (w << 8) | (next_ + i < end_ ? next_[i] : 0u);
            }
        }
        cache_ |= w >> count_;
        next_ += (63 - count_) >> 3;
        count_ |= 56;
    }
    // The next 32 bits, without and with a refill first.
    [[gnu::always_inline]] uint32_t Peek() const { return static_cast<uint32_t>(cache_ >> 32); }
    [[gnu::always_inline]] uint32_t Show() {
        Refill();
        return Peek();
    }
    [[gnu::always_inline]] void Skip(uint32_t n) {
        cache_ <<= n;
        count_ -= n;
    }

private:
    const uint8_t* next_;  // the first byte not wholly in the cache
    const uint8_t* end_;
    uint64_t cache_ = 0;  // the bits ahead, the valid ones first
    uint32_t count_ = 0;  // valid bits in the cache
};

enum class BlockKind { kLuma, kChromaAc, kChromaDc };

// One block: returns TotalCoeff, or -1 when the block failed. Coefficients
// land at out[scan[position]] for positions start to start + 15.
template <BlockKind kind>
[[gnu::always_inline]] inline int ReadBlock(Reader& b, const Context* ctx, int nc, int max_coeff,
                                            int start, const uint8_t* scan, int16_t* out) {
    int total = 0;
    int ones = 0;
    uint32_t w = b.Show();
    if (kind == BlockKind::kChromaDc) {
        const uint32_t idx = w >> 24;
        b.Skip(kChromaDc.entry[idx][0]);
        ones = kChromaDc.entry[idx][1];
        total = kChromaDc.entry[idx][2];
    } else {
        const VlcRecord& rec = ctx->coeff_token[kCoeffTokenTableIndex[std::min(nc, 16)]];
        const VlcEntry* t = ctx->vlc_buf + rec.offset;
        int sym = t[w >> 24][0];
        int len = t[w >> 24][1];
        if (len < 0) {
            const int sub = static_cast<int>((w << 8) >> (32 + len));
            const VlcEntry& e = t[sym + sub];
            sym = e[0];
            len = e[1] == 0 ? 0 : 8 + e[1];
            if (e[1] == 0) {
                sym = -1;
            }
        }
        total = sym < 0 ? -1 : sym >> 2;
        ones = sym & 3;
        if (total < 0 || total > max_coeff) {
            std::printf("CAVLD: read luma coefftoken error!");
            return -1;
        }
        b.Skip(static_cast<uint32_t>(len));
    }
    if (total == 0) {
        return 0;
    }
    int level[16];
    w = b.Peek();  // the token took at most 16 bits
    if (ones > 0) {
        const uint32_t signs = w >> (32 - ones);
        for (int i = 0; i < ones; ++i) {
            level[i] = ((signs >> (ones - 1 - i)) & 1) != 0 ? -1 : 1;
        }
        b.Skip(static_cast<uint32_t>(ones));
    }
    int suffix_len = total > 10 && ones < 3 ? 1 : 0;
    for (int i = ones; i < total; ++i) {
        // Two levels of at most 28 bits each to a refill.
        if (((i - ones) & 1) == 0) {
            b.Refill();
        }
        w = b.Peek();
        int v;  // the level's magnitude
        int code;
        const LevelEntry& short_code = kLevelTable.e[suffix_len][w >> 24];
        if (short_code.bits != 0) {
            code = short_code.code;
            b.Skip(short_code.bits);
        } else {
            if ((w >> 16) == 0) {
                std::printf("bitstream error when read level_prefix! \n ");
                std::printf(kind == BlockKind::kChromaDc ? "CAVLD: read chroma level vlc error!"
                                                         : "CAVLD: read luma level vlc error!");
                return -1;
            }
            const int prefix = __builtin_clz(w);
            // The suffix follows the prefix's 1 in the same window: at most
            // 16 + 12 bits.
            const uint32_t after = w << (prefix + 1);
            int size;
            if (prefix < 14 || (prefix == 14 && suffix_len > 0)) {
                size = suffix_len;
                code = prefix << suffix_len;
            } else if (prefix == 14) {
                size = 4;
                code = 14;
            } else {
                size = 12;
                code = (15 << suffix_len) + (suffix_len == 0 ? 15 : 0);
            }
            if (size > 0) {
                code += static_cast<int>(after >> (32 - size));
            }
            b.Skip(static_cast<uint32_t>(prefix + 1 + size));
        }
        if (i == ones && ones < 3) {
            code += 2;
        }
        v = (code + 2) >> 1;
        level[i] = (code & 1) != 0 ? -v : v;
        if (suffix_len == 0) {
            suffix_len = 1;
        }
        if (suffix_len < 6 && v > kSuffixLenTab[suffix_len]) {
            ++suffix_len;
        }
    }
    int zeros = 0;
    if (total < max_coeff) {
        w = b.Show();
        if (kind == BlockKind::kChromaDc) {
            const uint8_t* e = kTotalZeroChroma.e[total - 1][w >> 29];
            zeros = e[0];
            b.Skip(e[1]);
        } else {
            const int n = totalzeros_maxlen[total - 1];
            const uint8_t* table = ctx->total_zeros + TotalZerosOffset(total - 1);
            const uint32_t j = w >> (32 - n);
            zeros = table[2 * j + 1];
            b.Skip(table[2 * j] == 0 ? static_cast<uint32_t>(n) : table[2 * j]);
        }
    }
    int pos = total + zeros - 1 + start;
    int left = zeros;
    // Codes of at most 12 bits since the last refill, total_zeros (9 bits)
    // among them: four to a refill.
    int codes = 1;
    for (int i = 0; i < total; ++i) {
        if (pos >= 0 && pos < 16) {
            out[scan[pos]] = static_cast<int16_t>(level[i]);
        }
        if (i == total - 1) {
            break;
        }
        int run = 0;
        if (left > 0) {
            if (codes == 4) {
                b.Refill();
                codes = 0;
            }
            ++codes;
            w = b.Peek();
            const uint8_t* e = kRunBefore.e[std::min(left, 7) - 1][w >> 29];
            if (e[0] == 255) {
                const uint32_t next = (w << 3) >> 24;
                const int p = next == 0 ? -1 : 31 - __builtin_clz(next);
                run = 14 - p;
                b.Skip(static_cast<uint32_t>(11 - p));
            } else {
                run = e[0];
                b.Skip(e[1]);
            }
        }
        pos -= run + 1;
        left -= run;
    }
    if (left < 0) {
        std::printf(kind == BlockKind::kChromaDc ? "CAVLD: read chroma run_before error!"
                                                 : "CAVLD: read luma run_before error!");
        return -1;
    }
    return total;
}

// Neighbour counts: left and top of a block, -128 when unavailable.
int Nc(int left, int top) {
    const int s = left + top;
    return (s > 0 ? (s + 1) >> 1 : s) & 0x7F;
}

}  // namespace

Result H264_JM90_init_cavld_tables(Context* ctx) {
    int blocks = 0;
    for (int c = 0; c < 4; ++c) {
        if (!build_table(ctx->vlc_buf, &blocks, &ctx->coeff_token[c], kCoeffTokenLen[c],
                         kCoeffTokenCode[c])) {
            return 0;
        }
    }
    init_totzeros_lookup_tables(ctx->total_zeros);
    return 1;
}

Result H264_JM90_readCoeffsFromNAL(Context* ctx, int16_t* coeffs) {
    Reader bits(ctx->bs);
    int8_t* cur = ctx->nz_cur + ctx->nz_col;
    const int8_t* left_mb = cur - 24;
    const int8_t* top_mb = ctx->nz_above + ctx->nz_col;
    const uint8_t* scan = ctx->interlaced ? kFieldScan : kSnglScan;
    const int type = ctx->mb_cur->type;
    bool ok = true;
    const auto luma_nc = [&](int blk) __attribute__((always_inline)) {
        const int x = blk & 3;
        const int y = blk >> 2;
        const int l = x > 0 ? cur[blk - 1] : left_mb[blk + 3];
        const int t = y > 0 ? cur[blk - 4] : top_mb[blk + 12];
        return Nc(l, t);
    };
    const auto luma_block = [&](int blk, int max_coeff, int start) __attribute__((always_inline)) {
        const int n = ReadBlock<BlockKind::kLuma>(bits, ctx, luma_nc(blk), max_coeff, start, scan,
                                                  coeffs + 16 * blk);
        if (n < 0) {
            ok = false;
        }
        cur[blk] = static_cast<int8_t>(n < 0 ? 0 : n);
        if (n > 0) {
            ctx->mb_cur->cbp_blk = static_cast<uint16_t>(ctx->mb_cur->cbp_blk | (1u << blk));
        }
    };
    if (type == 10) {
        int16_t dc[16] = {};
        if (ReadBlock<BlockKind::kLuma>(bits, ctx, luma_nc(0), 16, 0, scan, dc) < 0) {
            ok = false;
        }
        // 4x4 Hadamard, exact; then scaling by the DC factor.
        int tmp[16];
        for (int y = 0; y < 4; ++y) {
            const int c0 = dc[0 + y], c1 = dc[4 + y], c2 = dc[8 + y], c3 = dc[12 + y];
            tmp[0 + y] = c0 + c1 + c2 + c3;
            tmp[4 + y] = c0 + c1 - c2 - c3;
            tmp[8 + y] = c0 - c1 - c2 + c3;
            tmp[12 + y] = c0 - c1 + c2 - c3;
        }
        const int s = ctx->luma_dequant[0];
        for (int x = 0; x < 4; ++x) {
            const int* c = tmp + 4 * x;
            const int f[4] = {c[0] + c[1] + c[2] + c[3], c[0] + c[1] - c[2] - c[3],
                              c[0] - c[1] - c[2] + c[3], c[0] - c[1] + c[2] - c[3]};
            for (int y = 0; y < 4; ++y) {
                coeffs[16 * (4 * y + x)] = static_cast<int16_t>((f[y] * s + 2) >> 2);
            }
        }
        if ((ctx->cbp & 15) != 0) {
            for (int q = 0; q < 4; ++q) {
                const int b0 = (q & 1) * 2 + (q >> 1) * 8;
                for (int blk : {b0, b0 + 1, b0 + 4, b0 + 5}) {
                    luma_block(blk, 15, 1);
                }
            }
        }
        for (int blk = 0; blk < 16; ++blk) {
            int16_t* c = coeffs + 16 * blk;
            for (int i = 1; i < 16; ++i) {
                const int x = i >> 2;
                const int y = i & 3;
                c[i] = static_cast<int16_t>(c[i] * ctx->luma_dequant[y + 4 * (x & 1)]);
            }
        }
    } else {
        for (int q = 0; q < 4; ++q) {
            if ((ctx->cbp & (1 << q)) == 0) {
                continue;
            }
            const int b0 = (q & 1) * 2 + (q >> 1) * 8;
            for (int blk : {b0, b0 + 1, b0 + 4, b0 + 5}) {
                luma_block(blk, 16, 0);
            }
        }
    }
    if (ctx->cbp >= 16) {
        for (int comp = 0; comp < 2; ++comp) {
            int16_t dc[16] = {};
            if (ReadBlock<BlockKind::kChromaDc>(bits, ctx, -1, 4, 0, kRasterScan, dc) < 0) {
                ok = false;
            }
            for (int k = 0; k < 4; ++k) {
                coeffs[256 + 64 * comp + 16 * k] = dc[k];
            }
        }
    }
    if (ctx->cbp >= 32) {
        for (int comp = 0; comp < 2; ++comp) {
            for (int k = 0; k < 4; ++k) {
                const int e = 16 + 4 * comp + k;
                const int x = k & 1;
                const int y = k >> 1;
                const int l = x > 0 ? cur[e - 1] : left_mb[e + 1];
                const int t = y > 0 ? cur[e - 2] : top_mb[e + 2];
                const int n = ReadBlock<BlockKind::kChromaAc>(bits, ctx, Nc(l, t), 15, 1, scan,
                                                              coeffs + 256 + 64 * comp + 16 * k);
                if (n < 0) {
                    ok = false;
                }
                cur[e] = static_cast<int8_t>(n < 0 ? 0 : n);
            }
        }
    }
    bits.Store(&ctx->bs);
    return ok ? 1 : 0;
}

}  // namespace xz264
