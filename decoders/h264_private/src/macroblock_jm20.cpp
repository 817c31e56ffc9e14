// The older syntax generation's macroblock layer: types with skip runs,
// six-mode intra prediction coded as rank pairs, temporal direct by picture
// counts, and run-level coefficients with single and double scans.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "stages.h"

namespace xz264 {

namespace {

// ---- Run-level codes ----

struct RunLevel {
    int run;
    int level;
};

// (run, level) of the code numbers 2m - 1 (positive) and 2m (negative), m >= 1.
constexpr RunLevel kInterPairs[15] = {{0, 1}, {1, 1}, {2, 1}, {0, 2}, {3, 1},
                                      {4, 1}, {5, 1}, {0, 3}, {1, 2}, {2, 2},
                                      {6, 1}, {7, 1}, {8, 1}, {9, 1}, {0, 4}};
constexpr RunLevel kIntraPairs[15] = {{0, 1}, {1, 1}, {0, 2}, {2, 1}, {0, 3},
                                      {0, 4}, {0, 5}, {3, 1}, {4, 1}, {1, 2},
                                      {1, 3}, {0, 6}, {0, 7}, {0, 8}, {0, 9}};
constexpr RunLevel kChromaDcPairs[3] = {{0, 1}, {0, 2}, {1, 1}};

constexpr int H264_LEVRUN1[16] = {4, 2, 2, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0};
constexpr int H264_LEVRUN2[8] = {9, 3, 1, 1, 1, 0, 0, 0};
constexpr int H264_LEVRUN3[4] = {2, 1, 0, 0};

// Lookup entry on the next bits: length x 16 + run, and the level; length 0
// where a longer code begins.
struct RunLevEntry {
    uint8_t len_run;
    int8_t level;
};

template <size_t N>
constexpr std::array<RunLevEntry, N> MakeRunLev(const RunLevel* pairs, int count, int bits) {
    std::array<RunLevEntry, N> t{};
    for (size_t i = 0; i < N; ++i) {
        const int v = static_cast<int>(i);
        int z = 0;
        while (z < bits && ((v >> (bits - 1 - z)) & 1) == 0) {
            ++z;
        }
        const int len = 2 * z + 1;
        if (len > bits) {
            continue;
        }
        const int code = (v >> (bits - len)) - 1;
        if (code == 0) {
            t[i] = {static_cast<uint8_t>(len * 16), 0};
            continue;
        }
        const int m = (code + 1) / 2;
        if (m > count) {
            continue;
        }
        const RunLevel p = pairs[m - 1];
        t[i] = {static_cast<uint8_t>(len * 16 + p.run),
                static_cast<int8_t>((code & 1) != 0 ? p.level : -p.level)};
    }
    return t;
}

constexpr auto INTER_RUN_LEV = MakeRunLev<512>(kInterPairs, 15, 9);
constexpr auto INTRA_RUN_LEV = MakeRunLev<512>(kIntraPairs, 15, 9);
constexpr auto C2x2_RUN_LEV = MakeRunLev<32>(kChromaDcPairs, 3, 5);

enum class Code { kInter, kIntra, kChromaDc };

int LeadingZeros(uint32_t w) {
    int z = 0;
    while (z < 32 && (w & (0x80000000u >> z)) == 0) {
        ++z;
    }
    return z;
}

// Longest escape the decoder takes: 16 zeros (a 33-bit code, levels below
// 2^13). Longer ones, or a window without a 1 bit, mark the reader broken.
constexpr int kMaxEscapeZeros = 16;

RunLevel ReadPair(BitReader* bs, Code code) {
    const uint32_t w = show_bits32(bs);
    if (code == Code::kChromaDc ? w >= (1u << 29) : w >= (1u << 27)) {
        const RunLevEntry e = code == Code::kChromaDc ? C2x2_RUN_LEV[w >> 27]
                              : code == Code::kInter  ? INTER_RUN_LEV[w >> 23]
                                                      : INTRA_RUN_LEV[w >> 23];
        skip_n_bits(bs, e.len_run >> 4);
        return {e.len_run & 15, e.level};
    }
    const int z = LeadingZeros(w);
    if (z > kMaxEscapeZeros) {
        bs->broken = 1;
        skip_n_bits(bs, 32);
        return {0, 0};
    }
    skip_n_bits(bs, z + 1);
    const int info = static_cast<int>(read_n_bits(bs, z));
    int run = 0;
    int level = 0;
    switch (code) {
        case Code::kInter:
            run = (info >> 1) & 15;
            level = (1 << (z - 5)) + (info >> 5) + H264_LEVRUN1[run];
            break;
        case Code::kIntra:
            run = (info >> 1) & 7;
            level = (1 << (z - 4)) + (info >> 4) + H264_LEVRUN2[run] - 1;
            break;
        case Code::kChromaDc:
            run = (info >> 1) & 3;
            level = (1 << (z - 3)) + (info >> 3) + H264_LEVRUN3[run];
            break;
    }
    return {run, (info & 1) != 0 ? -level : level};
}

// ---- Scans (coefficient index 4 x column + row; 8 x column + row for 8x8) ----

constexpr uint8_t H264_SNGL_SCAN[16] = {0, 4, 1, 2, 5, 8, 12, 9, 6, 3, 7, 10, 13, 14, 11, 15};
constexpr uint8_t H264_DBL_SCAN[16] = {0, 4, 8, 9, 10, 12, 13, 14, 1, 2, 5, 6, 3, 7, 11, 15};

// The 8x8 zigzag as raster positions (8 x row + column).
constexpr uint8_t kZigzag8x8[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

constexpr std::array<uint8_t, 64> MakeSngl4Scan8x8() {
    std::array<uint8_t, 64> t{};
    for (int k = 0; k < 4; ++k) {
        for (int i = 0; i < 16; ++i) {
            const int r = kZigzag8x8[4 * i + k];
            t[16 * k + i] = static_cast<uint8_t>(8 * (r % 8) + r / 8);
        }
    }
    return t;
}
constexpr std::array<uint8_t, 64> SNGL4_SCAN8x8 = MakeSngl4Scan8x8();

constexpr uint8_t DOUBLE4_SCAN8x8[64] = {
    0,  17, 40, 41, 42, 50, 44, 53, 1,  3,  12, 20, 14, 29, 31, 39,  // row 0
    8,  18, 33, 48, 35, 57, 52, 54, 2,  4,  5,  27, 7,  37, 38, 47,  // row 1
    16, 25, 26, 56, 36, 58, 59, 61, 9,  11, 6,  28, 15, 30, 45, 55,  // row 2
    24, 32, 34, 49, 43, 51, 60, 62, 10, 19, 13, 21, 22, 23, 46, 63};

// Reads one run-level sequence of at most `max` coefficients into
// coeffs[scan[p]], p advancing modulo `modulo` from `p` + 1; after the last
// coefficient one more pair is read and dropped. Returns the count stored.
int ReadSequence(BitReader* bs, Code code, int16_t* coeffs, const uint8_t* scan, int p, int max,
                 int modulo) {
    int n = 0;
    RunLevel pair = ReadPair(bs, code);
    while (pair.level != 0 && n < max) {
        p = (p + pair.run + 1) % modulo;
        coeffs[scan[p]] = static_cast<int16_t>(pair.level);
        ++n;
        pair = ReadPair(bs, code);
    }
    return n;
}

// One 4x4 block (or one of the four sequences of an 8x8 quadrant): the double
// scan in two halves or the single scan; the coefficient count.
int ReadBlock(BitReader* bs, int16_t* coeffs, bool dbl, const uint8_t* sngl_scan,
              const uint8_t* dbl_scan) {
    if (dbl) {
        const int n = ReadSequence(bs, Code::kIntra, coeffs, dbl_scan, -1, 8, 16);
        return n + ReadSequence(bs, Code::kIntra, coeffs, dbl_scan, 7, 8, 16);
    }
    return ReadSequence(bs, Code::kInter, coeffs, sngl_scan, -1, 16, 16);
}

bool DoubleScan(const Context* ctx) {
    return ctx->mb_cur->type == 9 && ctx->qp <= 23;
}

}  // namespace

void H264_readLumaCoeffs(Context* ctx, int16_t* coeffs) {
    const bool dbl = DoubleScan(ctx);
    for (int q = 0; q < 4; ++q) {
        if (((ctx->cbp >> q) & 1) == 0) {
            continue;
        }
        const int b0 = 2 * (q & 1) + 8 * (q >> 1);
        for (const int b : {b0, b0 + 1, b0 + 4, b0 + 5}) {
            if (ReadBlock(&ctx->bs, coeffs + 16 * b, dbl, H264_SNGL_SCAN, H264_DBL_SCAN) > 0) {
                ctx->mb_cur->cbp_blk = static_cast<uint16_t>(ctx->mb_cur->cbp_blk | (1u << b));
            }
        }
    }
}

void H264_readLumaCoeffs_8x8(Context* ctx, int16_t* coeffs) {
    const bool dbl = DoubleScan(ctx);
    for (int q = 0; q < 4; ++q) {
        if (((ctx->cbp >> q) & 1) == 0) {
            continue;
        }
        int n = 0;
        for (int k = 0; k < 4; ++k) {
            n += ReadBlock(&ctx->bs, coeffs + 64 * q, dbl, SNGL4_SCAN8x8.data() + 16 * k,
                           DOUBLE4_SCAN8x8 + 16 * k);
        }
        // The single scan marks the whole quadrant; the double scan (intra
        // only, whose mask no filter reads) marks it when it has coefficients.
        if (!dbl || n > 0) {
            const uint32_t bits = 0x33u << (2 * (q & 1) + 8 * (q >> 1));
            ctx->mb_cur->cbp_blk = static_cast<uint16_t>(ctx->mb_cur->cbp_blk | bits);
        }
    }
}

// Chroma DC: coefficient 0 of each block of a component, positions modulo 4.
void H264_readChromaDCCoeffs(BitReader* bs, int16_t* coeffs) {
    static constexpr uint8_t kDcOf[4] = {0, 16, 32, 48};
    for (int16_t* comp : {coeffs + 256, coeffs + 320}) {
        (void)ReadSequence(bs, Code::kChromaDc, comp, kDcOf, -1, 4, 4);
    }
}

void H264_readChromaACCoeffs(BitReader* bs, int16_t* coeffs) {
    for (int c = 0; c < 8; ++c) {
        (void)ReadSequence(bs, Code::kInter, coeffs + 256 + 16 * c, H264_SNGL_SCAN, 0, 15, 16);
    }
}

namespace {

// ---- Watermark ----

// Scan positions 1 to 15 whose level parities make bits 0 to 3 of a block's
// nibble, as masks over the positions.
constexpr uint16_t kWatermarkSelection[4] = {0x01FE, 0xFF00, 0xAAAA, 0xCCCC};

int WatermarkNibble(const int16_t* block) {
    int nibble = 0;
    for (int bit = 0; bit < 4; ++bit) {
        int parity = 0;
        for (int p = 1; p < 16; ++p) {
            if ((kWatermarkSelection[bit] >> p) & 1) {
                parity ^= block[H264_SNGL_SCAN[p]] & 1;
            }
        }
        nibble |= parity << bit;
    }
    return nibble;
}

void GatherWatermark(Context* ctx, const int16_t* coeffs) {
    const uint32_t capacity = 4 * static_cast<uint32_t>(MbCount(ctx)) * (ctx->interlaced ? 2 : 1);
    if (ctx->watermark_count + 4 > capacity) {
        return;
    }
    uint8_t* out = ctx->watermark_buf + ctx->watermark_count;
    for (int i = 0; i < 4; ++i) {
        const int16_t* first = coeffs + 256 + 32 * i;
        out[i] = static_cast<uint8_t>(WatermarkNibble(first) | WatermarkNibble(first + 16) << 4);
    }
    ctx->watermark_count += 4;
}

// ---- Macroblock type, intra modes, direct ----

[[nodiscard]] Result H264_JM20_set_mb_type(Context* ctx) {
    return H264_read_mb_type(ctx) && H264_interpret_mb_mode(ctx);
}

// A neighbour's mode outside 0 to 5 (left by a picture of the other
// generation) reads as 0; -1 stands for outside the picture.
int Known(int8_t v) {
    return v < 0 || v > 5 ? 0 : v;
}

int Pred(int up, int left, int rank) {
    return H264_PRED_IPRED[up + 1][left + 1][rank];
}

}  // namespace

Result H264_JM20_SetIntra4x4PredMode(Context* ctx) {
    const int stride = ctx->width / 4;
    const int x0 = ctx->pix_col / 4;
    const int y0 = ctx->pix_row / 4;
    int8_t* g = ctx->intra_modes;
    const auto at = [&](int x, int y) -> int8_t& { return g[y * stride + x]; };
    for (int i = 0; i < 8; ++i) {
        const uint32_t n = H264_read_linfo(&ctx->bs);
        if (n > 35) {
            std::printf("ERROR!!! ipred[%d] = %d\n", i, static_cast<int>(n));
            return 0;
        }
        const int x = x0 + (i & 2);
        const int y = y0 + (i & 1) + 2 * (i >> 2);
        const int up1 = y == 0 ? -1 : Known(at(x, y - 1));
        const int left1 = x == 0 ? -1 : Known(at(x - 1, y));
        at(x, y) = static_cast<int8_t>(Pred(up1, left1, H264_IPRED_ORDER[n][0]));
        const int up2 = y == 0 ? -1 : Known(at(x + 1, y - 1));
        at(x + 1, y) = static_cast<int8_t>(Pred(up2, at(x, y), H264_IPRED_ORDER[n][1]));
    }
    return 1;
}

Result H264_JM20_SetIntra8x8PredMode(Context* ctx) {
    const int stride = ctx->width / 8;
    const int x0 = ctx->pix_col / 8;
    const int y0 = ctx->pix_row / 8;
    const uint32_t n1 = H264_read_linfo(&ctx->bs);
    const uint32_t n2 = H264_read_linfo(&ctx->bs);
    if (n1 > 35 || n2 > 35) {
        std::printf("ERROR!!! H264_JM20_SetIntra8x8PredMode (%d %d)\n", x0, y0);
        return 0;
    }
    int8_t* g = ctx->intra_modes;
    const auto at = [&](int x, int y) -> int8_t& { return g[y * stride + x]; };
    const uint8_t* r1 = H264_IPRED_ORDER[n1];
    const uint8_t* r2 = H264_IPRED_ORDER[n2];
    const int above_l = y0 == 0 ? -1 : Known(at(x0, y0 - 1));
    const int above_r = y0 == 0 ? -1 : Known(at(x0 + 1, y0 - 1));
    const int left_t = x0 == 0 ? -1 : Known(at(x0 - 1, y0));
    const int left_b = x0 == 0 ? -1 : Known(at(x0 - 1, y0 + 1));
    const int tl = Pred(above_l, left_t, r1[0]);
    const int tr = Pred(above_r, tl, r1[1]);
    const int bl = Pred(tl, left_b, r2[0]);
    const int br = Pred(tr, bl, r2[1]);
    at(x0, y0) = static_cast<int8_t>(tl);
    at(x0 + 1, y0) = static_cast<int8_t>(tr);
    at(x0, y0 + 1) = static_cast<int8_t>(bl);
    at(x0 + 1, y0 + 1) = static_cast<int8_t>(br);
    return 1;
}

namespace {

// Temporal direct by picture counts: TRb the B picture's place in its group,
// TRd the group's picture count.
[[nodiscard]] Result TemporalDirect(Context* ctx) {
    const int trd = ctx->ref_distance;
    if (trd == 0) {
        return 0;  // a B picture before any group's reference picture
    }
    // 64-bit: the B count of a stream of B pictures alone keeps growing.
    const int64_t trb = ctx->b_count;
    const int idx = ctx->mb_row * MbCols(ctx) + ctx->mb_col;
    const Mv col = ctx->ref->motion[idx];
    int64_t f[2] = {trb * col.x / trd, trb * col.y / trd};
    int64_t b[2] = {(trb - trd) * col.x / trd, (trb - trd) * col.y / trd};
    if ((ctx->flags & (kFlagSixTap | kFlagBicubic)) == 0) {
        // Half-sample motion: toward zero to an even number.
        for (int64_t* v : {&f[0], &f[1], &b[0], &b[1]}) {
            *v -= *v % 2;
        }
    }
    // The border limits of quarter-sample direct vectors (-120/116 with the
    // 6-tap filter, -124/120 with the bicubic one) bound only where the block
    // is fetched (block.cpp); the vectors are stored as derived.
    ctx->mv_direct_fwd[idx] = Mv{static_cast<int16_t>(f[0]), static_cast<int16_t>(f[1])};
    ctx->mv_direct_bwd[idx] = Mv{static_cast<int16_t>(b[0]), static_cast<int16_t>(b[1])};
    return 1;
}

}  // namespace

MbRead H264_JM20_read_one_macroblock(Context* ctx, int16_t* coeffs) {
    ctx->cbp = 0;
    ctx->mb_cur->cbp_blk = 0;
    if (!H264_JM20_set_mb_type(ctx)) {
        return MbRead::kFailed;
    }
    const int type = ctx->mb_cur->type;
    const int idx = ctx->mb_row * MbCols(ctx) + ctx->mb_col;
    if (type == 9) {
        const Result r = (ctx->flags & kFlag8x8) != 0 ? H264_JM20_SetIntra8x8PredMode(ctx)
                                                      : H264_JM20_SetIntra4x4PredMode(ctx);
        if (!r) {
            return MbRead::kFailed;
        }
    } else if (type == 0 && ctx->picture_type == kPictureB) {
        if (!TemporalDirect(ctx)) {
            return MbRead::kFailed;
        }
    } else if (type == 0) {
        ctx->ref->ref[idx] = 0;
    } else {
        H264_readMotionInfoFromNAL(ctx);
    }
    if (ctx->bs.broken) {
        return MbRead::kFailed;
    }
    if (type == 0 && H264_skipped(ctx) != MbRead::kCoded) {
        return H264_skipped(ctx);
    }
    const int32_t cbp = H264_read_linfo_cbp(&ctx->bs, type == 9 || type == 10 ? 0 : 1);
    if (cbp < 0) {
        std::printf("ERROR!!! cbp error!");
        return MbRead::kFailed;
    }
    ctx->cbp = cbp;
    if (cbp == 0) {
        return ctx->bs.broken ? MbRead::kFailed : MbRead::kCoded;
    }
    (void)H264_read_linfo_signed(&ctx->bs);  // quantiser delta: the QP stays the picture's
    if ((cbp & 15) != 0) {
        if ((ctx->flags & kFlag8x8) != 0) {
            H264_readLumaCoeffs_8x8(ctx, coeffs);
        } else {
            H264_readLumaCoeffs(ctx, coeffs);
        }
    }
    if (cbp >= 16) {
        H264_readChromaDCCoeffs(&ctx->bs, coeffs);
    }
    if (cbp >= 32) {
        H264_readChromaACCoeffs(&ctx->bs, coeffs);
        if (ctx->watermark && ctx->picture_type != kPictureB) {
            GatherWatermark(ctx, coeffs);
        }
    }
    return ctx->bs.broken ? MbRead::kFailed : MbRead::kCoded;
}

const uint8_t H264_IPRED_ORDER[36][2] = {
    {0, 0}, {1, 0}, {0, 1}, {0, 2}, {1, 1}, {2, 0}, {3, 0}, {2, 1}, {1, 2}, {0, 3}, {0, 4}, {1, 3},
    {2, 2}, {3, 1}, {4, 0}, {5, 0}, {4, 1}, {3, 2}, {2, 3}, {1, 4}, {0, 5}, {1, 5}, {2, 4}, {3, 3},
    {4, 2}, {5, 1}, {5, 2}, {4, 3}, {3, 4}, {2, 5}, {3, 5}, {4, 4}, {5, 3}, {5, 4}, {4, 5}, {5, 5}};

// [up + 1][left + 1][rank], -1 for a neighbour outside the picture.
const uint8_t H264_PRED_IPRED[7][7][6] = {{{0, 0, 0, 0, 0, 0},
                                           {0, 4, 5, 0, 0, 0},
                                           {0, 4, 5, 0, 0, 0},
                                           {0, 4, 5, 0, 0, 0},
                                           {0, 4, 5, 0, 0, 0},
                                           {4, 0, 5, 0, 0, 0},
                                           {5, 0, 4, 0, 0, 0}},
                                          {{0, 2, 1, 0, 0, 0},
                                           {0, 4, 1, 3, 5, 2},
                                           {0, 1, 4, 3, 2, 5},
                                           {0, 1, 2, 3, 4, 5},
                                           {3, 0, 4, 1, 5, 2},
                                           {4, 0, 3, 5, 1, 2},
                                           {5, 4, 0, 3, 1, 2}},
                                          {{1, 0, 2, 0, 0, 0},
                                           {1, 0, 4, 3, 2, 5},
                                           {1, 0, 2, 4, 3, 5},
                                           {1, 0, 2, 3, 4, 5},
                                           {3, 1, 0, 4, 2, 5},
                                           {4, 0, 1, 5, 3, 2},
                                           {0, 1, 5, 4, 3, 2}},
                                          {{2, 0, 1, 0, 0, 0},
                                           {2, 3, 0, 4, 1, 5},
                                           {2, 0, 3, 1, 4, 5},
                                           {2, 1, 0, 3, 4, 5},
                                           {2, 3, 1, 0, 5, 4},
                                           {2, 4, 0, 3, 5, 1},
                                           {2, 0, 1, 4, 5, 3}},
                                          {{0, 1, 2, 0, 0, 0},
                                           {3, 0, 4, 2, 1, 5},
                                           {0, 3, 2, 1, 4, 5},
                                           {3, 0, 2, 1, 4, 5},
                                           {3, 0, 4, 2, 1, 5},
                                           {4, 3, 0, 5, 1, 2},
                                           {5, 3, 0, 4, 1, 2}},
                                          {{0, 1, 2, 0, 0, 0},
                                           {0, 4, 3, 1, 5, 2},
                                           {0, 4, 1, 3, 2, 5},
                                           {0, 4, 2, 1, 3, 5},
                                           {4, 0, 3, 5, 1, 2},
                                           {4, 0, 3, 5, 1, 2},
                                           {4, 5, 0, 3, 1, 2}},
                                          {{0, 1, 2, 0, 0, 0},
                                           {0, 4, 3, 5, 1, 2},
                                           {0, 1, 4, 3, 5, 2},
                                           {0, 1, 3, 2, 4, 5},
                                           {3, 0, 5, 4, 1, 2},
                                           {4, 0, 5, 3, 1, 2},
                                           {5, 0, 4, 1, 3, 2}}};

}  // namespace xz264
