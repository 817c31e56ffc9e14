// What both syntax generations share: the bit reader's fixed-length and
// Exp-Golomb reads (ITU-T H.264 clause 9.1), the coded block pattern mapping
// (Table 9-4), macroblock type interpretation, the 16x16 motion vector
// predictor (clause 8.4.1.3) and motion vector differences.
#include <algorithm>
#include <array>
#include <cstdio>

#include <h264tables/CavlcTables.h>

#include "stages.h"

namespace xz264 {

namespace {

// Decodes macroblock-level values from the bit reader and stores them in the Context: type,
// prediction direction, intra mode and motion vectors. Short Exp-Golomb codes come from tables
// built at compile time, longer ones go through LongCode, and a bad code sets the reader's broken
// flag instead of returning an error. H264_read_mb_type must run before H264_interpret_mb_mode,
// which sets the pred_dir that H264_readMotionInfoFromNAL uses for B pictures. Macroblocks must
// come in raster order, because skip_run carries over and vectors are predicted from neighbours.
struct GolombTables {
    std::array<uint8_t, 512> len{};
    std::array<uint8_t, 512> ue{};
    std::array<int8_t, 512> se{};
    std::array<uint8_t, 256> log2{};
};

// The code beginning in the 9-bit index i: for i >= 16 it fits in 9 bits.
constexpr GolombTables MakeGolomb() {
    GolombTables t{};
    for (int i = 16; i < 512; ++i) {
        int lz = 0;
        while (((i << lz) & 0x100) == 0) {
            ++lz;
        }
        // For i = 80 (001010000) lz is 2, len 5 and code (80 >> 4) - 1 = 4, so ue is 4 and se is
        // -2.
        const int len = 2 * lz + 1;
        const int code = (i >> (9 - len)) - 1;
        t.len[i] = static_cast<uint8_t>(len);
        t.ue[i] = static_cast<uint8_t>(code);
        t.se[i] = static_cast<int8_t>((code & 1) != 0 ? (code + 1) / 2 : -(code / 2));
    }
    for (int i = 2; i < 256; ++i) {
        t.log2[i] = static_cast<uint8_t>(t.log2[i / 2] + 1);
    }
    return t;
}

constexpr GolombTables kGolomb = MakeGolomb();

// Position of the highest set bit: 0x50000 gives 16 + 2 = 18. Zero gives 0, just as 1 does, so
// LongCode tests for it first.
int Log2(uint32_t w) {
    if (w >= 0x10000) {
        const uint32_t h = w >> 16;
        return 16 + ((h >> 8) != 0 ? kGolomb.log2[h >> 8] + 8 : kGolomb.log2[h & 0xFF]);
    }
    return (w >> 8) != 0 ? kGolomb.log2[w >> 8] + 8 : kGolomb.log2[w & 0xFF];
}

// Code number plus one of a long code, or 0 when the window cannot hold it.
uint32_t LongCode(BitReader* bs, uint32_t w) {
    const int l = w == 0 ? -1 : Log2(w);
    // Fewer than 16 here means at least 16 leading zeros, a code of 33 bits or more that the
    // 32-bit window cannot hold.
    if (l < 16) {
        bs->broken = 1;
        skip_n_bits(bs, 32);
        return 0;
    }
    // The code has 31 - l zeros and 63 - 2l bits in all. For l = 26 that is 11 bits, and w >> 21
    // leaves a value from 32 to 63.
    const int s = 2 * l - 31;
    skip_n_bits(bs, 32 - s);
    return w >> s;
}

constexpr int kOffset2PDir16x16[4] = {0, 0, 1, 2};

int Median(int a, int b, int c) {
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

}  // namespace

bool H264_window_has_one(const BitReader* bs) {
    return show_bits32(bs) != 0;
}

// A broken code returns 0, the same as a valid code number 0; only bs->broken tells them apart.
uint32_t H264_read_linfo(BitReader* bs) {
    const uint32_t w = show_bits32(bs);
    // At most four leading zeros: the smallest such window gives index 16, the first one
    // MakeGolomb fills.
    if (w >= (1u << 27)) {
        const uint32_t i = w >> 23;
        skip_n_bits(bs, kGolomb.len[i]);
        return kGolomb.ue[i];
    }
    const uint32_t v = LongCode(bs, w);
    return v == 0 ? 0 : v - 1;
}

int32_t H264_read_linfo_signed(BitReader* bs) {
    const uint32_t w = show_bits32(bs);
    if (w >= (1u << 27)) {
        const uint32_t i = w >> 23;
        skip_n_bits(bs, kGolomb.len[i]);
        return kGolomb.se[i];
    }
    const uint32_t v = LongCode(bs, w);
    // v is the code number plus one, so even values are positive: code 31 gives v = 32 and 16,
    // code 32 gives v = 33 and -16.
    const int32_t half = static_cast<int32_t>(v >> 1);
    return (v & 1) != 0 ? -half : half;
}

// Returns -1 for a code number beyond the table. A broken code reads as number 0 and still yields
// a pattern, so the caller has to check the reader too.
int32_t H264_read_linfo_cbp(BitReader* bs, int inter) {
    const uint32_t code = H264_read_linfo(bs);
    if (code > 47) {
        return -1;
    }
    return h264tables::kCodedBlockPattern[code][inter != 0 ? 1 : 0];
}

Result H264_read_mb_type(Context* ctx) {
    BitReader* bs = &ctx->bs;
    uint32_t coded = 0;
    if (ctx->picture_type == kPictureI) {
        coded = H264_read_linfo(bs);
    } else {
        // -1 means that no run is pending. A run of 2 gives type 0 to this macroblock and the
        // next; the third finds 0, reads its own type and leaves -1 again.
        if (ctx->skip_run == -1) {
            ctx->skip_run = static_cast<int32_t>(std::min(H264_read_linfo(bs), 0x10000u));
        }
        if (ctx->skip_run == 0) {
            const uint32_t mb_type = H264_read_linfo(bs);
            // P types move up by one so that 0 is left for skipped macroblocks. In B pictures 0 is
            // also a coded type.
            coded = ctx->picture_type == kPictureP ? mb_type + 1 : mb_type;
        }
        --ctx->skip_run;
    }
    ctx->mb_cur->type = static_cast<uint16_t>(std::min(coded, 0xFFFFu));
    return 1;
}

// Relies on skip_run as H264_read_mb_type left it: -1 after a type was read, 0 or more inside a
// run. The P answer holds only for type 0.
MbRead H264_skipped(const Context* ctx) {
    if (ctx->picture_type == kPictureP) {
        return MbRead::kPSkip;
    }
    return ctx->skip_run >= 0 ? MbRead::kBSkip : MbRead::kCoded;
}

Result H264_set_intra_mb_mode(Context* ctx, uint32_t mode) {
    if (mode > 24) {
        return 0;
    }
    if (mode == 0) {
        ctx->mb_cur->type = 9;
    } else {
        // Mode 18 gives k = 17: prediction kPred[1] = 1 and cbp 16 + 15 = 31.
        const uint32_t k = mode - 1;
        ctx->mb_cur->type = 10;
        constexpr int kPred[4] = {2, 1, 0, 3};
        ctx->i16_mode = kPred[k % 4];
        ctx->cbp = static_cast<int32_t>(((k / 4) % 3) * 16 + (mode > 12 ? 15 : 0));
    }
    ctx->pred_dir = -1;
    return 1;
}

Result H264_interpret_mb_mode(Context* ctx) {
    const uint32_t t = ctx->mb_cur->type;
    Result r = 1;
    switch (ctx->picture_type) {
        case kPictureI:
            r = H264_set_intra_mb_mode(ctx, t);
            break;
        case kPictureP:
            if (t <= 5) {
                ctx->pred_dir = 0;
            } else {
                r = H264_set_intra_mb_mode(ctx, t - 6);
            }
            break;
        default:
            // Types 1 to 3 differ only in direction, so they fold into type 1 and pred_dir keeps
            // the difference. Types 4 to 22 are refused; from 23 on they are intra.
            if (t == 0) {
                ctx->pred_dir = 2;
            } else if (t <= 3) {
                ctx->mb_cur->type = 1;
                ctx->pred_dir = kOffset2PDir16x16[t];
            } else if (t >= 23) {
                r = H264_set_intra_mb_mode(ctx, t - 23);
            } else {
                r = 0;
            }
            break;
    }
    if (!r) {
        std::printf("macroblock type %d is error\n", static_cast<int>(t));
    }
    return r;
}

// ref and mv point at the current cell inside the picture's arrays. The position tests come before
// each neighbour is read, which keeps the accesses within the picture.
void H264_SetMotionVectorPredictor(const int8_t* ref, Mv* mv, int x, int y, int m) {
    const bool left = x > 0;
    const bool top = y > 0;
    const bool top_right = y > 0 && x < m - 1;
    const bool top_left = x > 0 && y > 0;
    const int ref_a = left ? ref[-1] : -1;
    const int ref_b = top ? ref[-m] : -1;
    const int ref_c = top_right ? ref[-m + 1] : top_left ? ref[-m - 1] : -1;
    if (ref_a == -1 && ref_b == -1 && ref_c == -1) {
        *mv = Mv{0, 0};
        return;
    }
    const Mv a = left ? mv[-1] : Mv{0, 0};
    const Mv b = top ? mv[-m] : Mv{0, 0};
    const Mv c = top_right ? mv[-m + 1] : top_left ? mv[-m - 1] : Mv{0, 0};
    // References are 0 or -1: one 0 means the other two are -1.
    if ((ref_a == 0) + (ref_b == 0) + (ref_c == 0) == 1) {
        *mv = ref_a == 0 ? a : ref_b == 0 ? b : c;
        return;
    }
    if (!top) {
        *mv = a;
        return;
    }
    // Each component is taken alone, so the result may match no neighbour: (4, 0), (8, -2) and (6,
    // 6) give (6, 0).
    mv->x = static_cast<int16_t>(Median(a.x, b.x, c.x));
    mv->y = static_cast<int16_t>(Median(a.y, b.y, c.y));
}

namespace {

void ReadList(Context* ctx, int8_t* refs, Mv* mvs) {
    const int m = MbCols(ctx);
    const int idx = ctx->mb_row * m + ctx->mb_col;
    Mv* cell = mvs + idx;
    H264_SetMotionVectorPredictor(refs + idx, cell, ctx->mb_col, ctx->mb_row, m);
    const int dx = H264_read_linfo_signed(&ctx->bs);
    const int dy = H264_read_linfo_signed(&ctx->bs);
    // The sum wraps to 16 bits: 32767 + 1 becomes -32768.
    const int x = static_cast<int16_t>(static_cast<uint16_t>(cell->x + dx));
    const int y = static_cast<int16_t>(static_cast<uint16_t>(cell->y + dy));
    // Marks the cell as predicted, so macroblocks to the right and below can use its vector.
    refs[idx] = 0;
    // The picture-edge limits (a block at most 31.5 samples outside) bound
    // only the fetch position (block.cpp); the vector is stored as decoded.
    cell->x = static_cast<int16_t>(x);
    cell->y = static_cast<int16_t>(y);
}

}  // namespace

void H264_readMotionInfoFromNAL(Context* ctx) {
    if (ctx->picture_type == kPictureP) {
        ReadList(ctx, ctx->ref->ref, ctx->ref->motion);
        return;
    }
    // With pred_dir 2 the forward difference precedes the backward one in the stream; with -1
    // neither is read.
    if (ctx->pred_dir == 0 || ctx->pred_dir == 2) {
        ReadList(ctx, ctx->ref_fwd, ctx->mv_fwd);
    }
    if (ctx->pred_dir == 1 || ctx->pred_dir == 2) {
        ReadList(ctx, ctx->ref_bwd, ctx->mv_bwd);
    }
}

Result H264DEC_slice_header(Context* ctx) {
    if (!H264_JM90_SliceHeader(ctx)) {
        std::printf("ERROR: Slice Header error!");
        return 0;
    }
    return 1;
}

}  // namespace xz264
