// The P-VOP macroblock loop, the inter macroblock header (Table B-7), motion
// vector decoding and prediction (clause 7.6.1, Table B-12), the border
// clamp and the inter residual.
#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "decoding.h"
#include "interpolate.h"

namespace mp4dec {

namespace {

// One slot of a direct lookup table: the next bits of the stream are the index, and len tells how
// many of them belong to the code.
struct VlcEntry {
    int8_t value;
    uint8_t len;  // 0: no code
    uint8_t cbpc;
};

// mcbpc of P-VOPs by the next 9 bits: mode in value (7 stuffing, 255 none).
constexpr auto kMcbpcInter = [] {
    struct {
        uint32_t code, len, mode, cbpc;
    } codes[] = {{0x1, 1, 0, 0}, {0x3, 4, 0, 1}, {0x2, 4, 0, 2},
                 {0x5, 6, 0, 3}, {0x3, 3, 1, 0}, {0x7, 7, 1, 1},
                 {0x6, 7, 1, 2}, {0x5, 9, 1, 3}, {0x2, 3, 2, 0},
                 {0x5, 7, 2, 1}, {0x4, 7, 2, 2}, {0x5, 8, 2, 3},
                 {0x3, 5, 3, 0}, {0x4, 8, 3, 1}, {0x3, 8, 3, 2},
                 {0x3, 7, 3, 3}, {0x4, 6, 4, 0}, {0x4, 9, 4, 1},
                 {0x3, 9, 4, 2}, {0x2, 9, 4, 3}, {0x1, 9, kModeStuffing, 0}};
    std::array<VlcEntry, 512> t{};
    // Slots that no code claims keep value -1 and length 9, so an unknown pattern still uses up
    // bits and can be told from a real mode.
    for (auto& e : t) {
        e = VlcEntry{-1, 9, 0};
    }
    std::array<bool, 512> taken{};
    for (auto& c : codes) {
        // A code shorter than 9 bits owns each index that begins with it. Code 0x3 of length 4
        // starts at 3 << 5 = 96 and fills the 32 slots 96 to 127.
        const uint32_t first = c.code << (9 - c.len);
        for (uint32_t i = 0; i < (1u << (9 - c.len)); ++i) {
            if (taken[first + i]) {
                // The table is built at compile time, where reaching a throw is an error. A
                // mistyped code that overlaps another therefore stops the build.
                throw "the mcbpc table is not prefix-free";
            }
            taken[first + i] = true;
            t[first + i] = VlcEntry{static_cast<int8_t>(c.mode), static_cast<uint8_t>(c.len),
                                    static_cast<uint8_t>(c.cbpc)};
        }
    }
    return t;
}();

// motion_code magnitudes by the next 12 bits, without the sign bit.
constexpr auto kMotionCode = [] {
    // The position in this list is the magnitude, so the order of the strings matters.
    const char* codes[33] = {
        "1",           "01",           "001",         "0001",        "000011",      "0000101",
        "0000100",     "0000011",      "000001011",   "000001010",   "000001001",   "0000010001",
        "0000010000",  "0000001111",   "0000001110",  "0000001101",  "0000001100",  "0000001011",
        "0000001010",  "0000001001",   "0000001000",  "0000000111",  "0000000110",  "0000000101",
        "0000000100",  "00000000111",  "00000000110", "00000000101", "00000000100", "00000000011",
        "00000000010", "000000000011", "000000000010"};
    // Zeroed slots have len 0, which ReadMotionCode takes as no code.
    std::array<VlcEntry, 4096> t{};
    for (int v = 0; v <= 32; ++v) {
        uint32_t code = 0;
        uint32_t len = 0;
        // The string becomes a number and its length: "0001" gives code 1 and length 4, which for
        // magnitude 3 fills the slots 256 to 511.
        for (const char* p = codes[v]; *p != 0; ++p, ++len) {
            code = (code << 1) | static_cast<uint32_t>(*p - '0');
        }
        const uint32_t first = code << (12 - len);
        for (uint32_t i = 0; i < (1u << (12 - len)); ++i) {
            if (t[first + i].len != 0) {
                throw "the motion code table is not prefix-free";
            }
            t[first + i] = VlcEntry{static_cast<int8_t>(v), static_cast<uint8_t>(len), 0};
        }
    }
    return t;
}();

// Looks at 12 bits but uses up only the code and its sign. A pattern without a code takes all 12
// bits and yields 0, with no error reported to the caller.
int ReadMotionCode(Bitstream* bs) {
    const VlcEntry e = kMotionCode[BitstreamShowBits(*bs, 12)];
    if (e.len == 0) {
        BitstreamSkip(bs, 12);
        return 0;
    }
    BitstreamSkip(bs, e.len);
    // Magnitude 0 has no sign bit, so reading one here would shift the rest of the stream by a
    // bit.
    if (e.value == 0) {
        return 0;
    }
    return BitstreamGetBit(bs) != 0 ? -e.value : e.value;
}

// Joins the coarse motion code with fcode - 1 residual bits. For fcode 3, code -3 and residual 1,
// the magnitude is (3 - 1) * 4 + 1 + 1 = 10 and the result -10.
int ReadDifference(Bitstream* bs, uint32_t fcode) {
    const int code = ReadMotionCode(bs);
    // With fcode 1, or a difference of zero, no residual bits follow in the stream.
    if (fcode <= 1 || code == 0) {
        return code;
    }
    const uint32_t r = fcode - 1;
    const int residual = static_cast<int>(BitstreamGetBits(bs, r));
    const int mag = ((code < 0 ? -code : code) - 1) * (1 << r) + residual + 1;
    return code < 0 ? -mag : mag;
}

int Median(int a, int b, int c) {
    // The larger of the lower pair bound and the capped upper bound is the middle value: 3, 9, 5
    // gives max(3, min(9, 5)) = 5.
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

int Wrap(int v, uint32_t fcode) {
    // Vectors live in the range -32f to 32f - 1 and wrap around at its ends. For fcode 1, a sum of
    // 32 becomes -32 and -33 becomes 31. An fcode of 0 is treated as 1.
    const int f = 1 << (std::max(fcode, 1u) - 1);
    if (v < -32 * f) {
        return v + 64 * f;
    }
    if (v > 32 * f - 1) {
        return v - 64 * f;
    }
    return v;
}

}  // namespace

// An unknown pattern comes back as mode 255, which MP4DEC_pframe turns into a data error.
void MP4DEC_get_mcbpc_inter(Bitstream* bs, uint32_t* mode, uint32_t* cbpc) {
    const VlcEntry e = kMcbpcInter[BitstreamShowBits(*bs, 9)];
    BitstreamSkip(bs, e.len);
    *mode = e.value < 0 ? 255u : static_cast<uint32_t>(e.value);
    *cbpc = e.cbpc;
}

// The horizontal difference comes first in the stream, so these two reads must stay in this order.
void MP4DEC_get_mv(Bitstream* bs, uint32_t fcode, int* x, int* y) {
    *x = ReadDifference(bs, fcode);
    *y = ReadDifference(bs, fcode);
}

// The predictor is the median of three neighbouring block vectors. Blocks 1 to 3 also use earlier
// blocks of the same macroblock, so the caller must store each vector in mvs before it asks for
// the next one.
Vector MP4DEC_predict_vector(const Context* ctx, const MbVectors* mvs, uint32_t x, uint32_t y,
                             int block, uint32_t packet_start) {
    // (macroblock dx, dy, block) of the three candidates of each block.
    struct Candidate {
        int8_t dx, dy, block;
    };
    // Rows are the block being predicted. Blocks 0 and 1 lie in the upper half and look to the
    // macroblocks above; blocks 2 and 3 find their upper neighbours inside the current macroblock.
    static constexpr Candidate kCandidates[4][3] = {
        {{-1, 0, 1}, {0, -1, 2}, {1, -1, 2}},
        {{0, 0, 0}, {0, -1, 3}, {1, -1, 2}},
        {{-1, 0, 3}, {0, 0, 0}, {0, 0, 1}},
        {{0, 0, 2}, {0, 0, 0}, {0, 0, 1}},
    };
    const int mbw = static_cast<int>(ctx->mb_width);
    Vector v[3];
    int usable = 0;
    int last = 0;
    for (int i = 0; i < 3; ++i) {
        const Candidate c = kCandidates[block][i];
        const int cx = static_cast<int>(x) + c.dx;
        const int cy = static_cast<int>(y) + c.dy;
        const int index = cy * mbw + cx;
        // A neighbour counts only if it is inside the picture and not before the start of the
        // current packet, which keeps packets independent of each other. Others become zero
        // vectors.
        if (cx < 0 || cx >= mbw || cy < 0 || index < static_cast<int>(packet_start)) {
            v[i] = Vector{0, 0};
            continue;
        }
        v[i] = mvs[index].mv[c.block];
        ++usable;
        last = i;
    }
    if (usable == 0) {
        return Vector{0, 0};
    }
    // A lone usable neighbour is taken as it is, since a median with two zeros would mostly lose
    // it. With two usable, the missing one takes part as zero: 4, 6 and 0 give 4.
    if (usable == 1) {
        return v[last];
    }
    return Vector{static_cast<int16_t>(Median(v[0].x, v[1].x, v[2].x)),
                  static_cast<int16_t>(Median(v[0].y, v[1].y, v[2].y))};
}

// What is stored, and so used by later predictions, is the vector after wrapping and after
// MP4DEC_validate_vector, not the raw sum.
void MP4DEC_get_motion_vector(Context* ctx, uint32_t x, uint32_t y, int block, Vector* out,
                              uint32_t packet_start) {
    const Vector pred = MP4DEC_predict_vector(ctx, ctx->mvs, x, y, block, packet_start);
    int dx;
    int dy;
    MP4DEC_get_mv(&ctx->bs, ctx->fcode_forward, &dx, &dy);
    Vector mv{static_cast<int16_t>(Wrap(pred.x + dx, ctx->fcode_forward)),
              static_cast<int16_t>(Wrap(pred.y + dy, ctx->fcode_forward))};
    MP4DEC_validate_vector(&mv, x, y, ctx);
    *out = mv;
}

namespace {

// One 8-wide block of `rows` half-sample predicted rows (the field forms
// work on 16x8 luma and 8x4 chroma blocks with a doubled line step).
void HalfpelRows(uint8_t* dst, const uint8_t* ref, int dx, int dy, int stride, int rows,
                 int rounding, bool add) {
    // The shift rounds down, also for negative vectors, and the low bit adds the half sample back:
    // -3 becomes -2 plus one half, which is -1.5 samples.
    const uint8_t* src = ref + (dy >> 1) * stride + (dx >> 1);
    const int h = dx & 1;
    const int v = dy & 1;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < 8; ++c) {
            const uint8_t* s = src + r * stride + c;
            int p;
            if (h != 0 && v != 0) {
                // With rounding 1 ties go down instead of up, so errors do not drift one way over
                // a chain of predicted pictures. In the two-sample cases, 1 and 2 give 2 with
                // rounding 0 and 1 with rounding 1.
                p = (s[0] + s[1] + s[stride] + s[stride + 1] + 2 - rounding) >> 2;
            } else if (h != 0) {
                p = (s[0] + s[1] + 1 - rounding) >> 1;
            } else if (v != 0) {
                p = (s[0] + s[stride] + 1 - rounding) >> 1;
            } else {
                p = s[0];
            }
            // With add set, the new prediction is averaged with the one already in dst, and this
            // average rounds up whatever the rounding flag says.
            uint8_t* d = dst + r * stride + c;
            *d = static_cast<uint8_t>(add ? (*d + p + 1) >> 1 : p);
        }
    }
}

}  // namespace

// Predicts the macroblock one field at a time. Field f fills every second line of the destination
// from line f on, and its selector picks the reference field it is read from.
void MP4DEC_field_mc(Context* ctx, const Picture& ref, const FieldMotion& fm, uint32_t x,
                     uint32_t y, bool add) {
    const int stride = static_cast<int>(ctx->edged_width);
    const int cstride = stride / 2;
    const int r = static_cast<int>(ctx->rounding);
    for (int f = 0; f < 2; ++f) {
        const Vector v = fm.mv[f];
        const int sel = fm.ref[f];
        uint8_t* dst =
            ctx->cur.y + 16 * (static_cast<int>(y) * stride + static_cast<int>(x)) + f * stride;
        const uint8_t* src =
            ref.y + 16 * (static_cast<int>(y) * stride + static_cast<int>(x)) + sel * stride;
        const bool qs = ctx->quarter_sample != 0;
        if (qs) {
            // Quarter-sample fields as two 8x8 halves (the filter's ends
            // mirrored at each half), as the encoders reconstruct them.
            const auto half =
                add ? MP4DEC_interpolate8x8_add_quarterpel : MP4DEC_interpolate8x8_quarterpel;
            // The luma plane of pp_pic serves as scratch space for the two-pass filter, so it must
            // hold nothing still needed while macroblocks are being predicted. The offsets are 0
            // because dst and src already point at the block.
            half(dst, src, ctx->pp_pic.y, 0, 0, v.x, v.y, 2 * stride, r);
            half(dst + 8, src + 8, ctx->pp_pic.y, 0, 0, v.x, v.y, 2 * stride, r);
        } else {  // a field's 16x8 block: two 8x8 blocks of field lines
            const auto half = add ? MP4DEC_interpolate8x8_add_switch : MP4DEC_interpolate8x8_switch;
            half(dst, src, 0, 0, v.x, v.y, 2 * stride, r);
            half(dst, src, 8, 0, v.x, v.y, 2 * stride, r);
        }
        // Quarter-sample field vectors in half samples: the horizontal
        // component halved toward zero, the vertical one rounded down.
        const int cx = MP4DEC_chroma_one(v.x, qs);
        // Clearing the low bit first makes the later halving exact, and rounds down: -3 becomes -4
        // and then -2, where halving toward zero would give -1.
        const int cy = MP4DEC_chroma_one(qs ? 2 * (v.y >> 1) : v.y, qs);
        const int coff = 8 * (static_cast<int>(y) * cstride + static_cast<int>(x));
        // Four rows at twice the line step make one field of the 8x8 chroma block; the two rounds
        // of the loop interleave to fill it.
        HalfpelRows(ctx->cur.u + coff + f * cstride, ref.u + coff + sel * cstride, cx, cy,
                    2 * cstride, 4, r, add);
        HalfpelRows(ctx->cur.v + coff + f * cstride, ref.v + coff + sel * cstride, cx, cy,
                    2 * cstride, 4, r, add);
    }
}

// Both field selectors precede both vectors in the stream, so they are read first whichever branch
// follows.
void MP4DEC_field_vectors(Context* ctx, uint32_t x, uint32_t y, MbVectors* mv,
                          uint32_t packet_start, FieldMotion* fm) {
    fm->ref[0] = static_cast<uint8_t>(BitstreamGetBit(&ctx->bs));
    fm->ref[1] = static_cast<uint8_t>(BitstreamGetBit(&ctx->bs));
    // In this mode the two vectors are read like frame vectors and kept in mv. The motion in fm
    // keeps its initial values, and MP4DEC_pframe predicts with MP4DEC_inter_mc instead of
    // MP4DEC_field_mc.
    if (ctx->field_mc_frame_vector != 0) {
        MP4DEC_get_motion_vector(ctx, x, y, 0, &mv->mv[0], packet_start);
        MP4DEC_get_motion_vector(ctx, x, y, 0, &mv->mv[1], packet_start);
        return;
    }
    const Vector pred = MP4DEC_predict_vector(ctx, ctx->mvs, x, y, 0, packet_start);
    // Both fields start from the same predictor here. The vectors returned in next are not used by
    // this caller.
    const Vector both[2] = {pred, pred};
    Vector next[2];
    const Vector seen = MP4DEC_read_field_vectors(ctx, ctx->fcode_forward, both, x, y, fm, next);
    // All four blocks get the combined vector, so a neighbour finds the same value whichever block
    // it asks for.
    for (Vector& m : mv->mv) {
        m = seen;
    }
}

// Reads one vector per field and returns the single vector that stands for the pair in later
// predictions. The field vectors in fm end up clamped, while next and the returned vector are
// formed before the clamp.
Vector MP4DEC_read_field_vectors(Context* ctx, uint32_t fcode, const Vector pred[2], uint32_t x,
                                 uint32_t y, FieldMotion* fm, Vector next[2]) {
    // Each field from its predictor, the vertical component halved for
    // field lines.
    for (int f = 0; f < 2; ++f) {
        int dx;
        int dy;
        MP4DEC_get_mv(&ctx->bs, fcode, &dx, &dy);
        // Predictors are in frame lines and field vectors in field lines, half as many. A
        // predictor y of 6 and a difference of 1 give 3 + 1 = 4, which goes into next as 8.
        fm->mv[f] = Vector{static_cast<int16_t>(Wrap(pred[f].x + dx, fcode)),
                           static_cast<int16_t>(Wrap(pred[f].y / 2 + dy, fcode))};
        next[f] = Vector{fm->mv[f].x, static_cast<int16_t>(2 * fm->mv[f].y)};
    }
    // Later predictions see the mean of the horizontal components,
    // rounded to a half sample, and the sum of the vertical ones (frame lines).
    const int sx = fm->mv[0].x + fm->mv[1].x;
    // An odd sum forces the low bit on, so an inexact mean lands on an odd value: 5 gives 3, 7
    // gives 3, while 4 gives 2.
    const Vector seen{static_cast<int16_t>((sx >> 1) | (sx & 1)),
                      static_cast<int16_t>(fm->mv[0].y + fm->mv[1].y)};
    // Clamping must come last. Done earlier, it would change the predictors and put later vectors
    // out of step with the stream.
    for (Vector& v : fm->mv) {
        MP4DEC_clamp_field_vector(ctx, x, y, &v);
    }
    return seen;
}

// Lets the block lie at most one macroblock outside the picture. In half samples 32 is a
// macroblock width, so at x 0 in a picture 22 macroblocks wide, v->x stays within -32 to 704. The
// vertical step is 16 because a field has half the lines, and quarter-sample vectors double both.
void MP4DEC_clamp_field_vector(const Context* ctx, uint32_t x, uint32_t y, Vector* v) {
    const int mbw = static_cast<int>(ctx->mb_width);
    const int mbh = static_cast<int>(ctx->mb_height);
    const int ix = static_cast<int>(x);
    const int iy = static_cast<int>(y);
    const int s = static_cast<int>(ctx->quarter_sample);
    v->x =
        static_cast<int16_t>(std::clamp<int>(v->x, (-1 - ix) * (32 << s), (mbw - ix) * (32 << s)));
    v->y =
        static_cast<int16_t>(std::clamp<int>(v->y, (-1 - iy) * (16 << s), (mbh - iy) * (16 << s)));
}

// Parses the coded residual blocks and applies them to ctx->cur, so the prediction must already be
// there, as MP4DEC_pframe arranges.
void MP4DEC_mb_decode(Context* ctx, uint32_t x, uint32_t y, const MbInfo* mb) {
    const uint32_t stride = ctx->edged_width;
    uint8_t* luma = ctx->cur.y + 16 * (y * stride + x);
    // With field DCT, the upper two luma blocks cover the even lines and the lower two the odd
    // ones: rows step by two lines and the lower pair starts one line down. Chroma keeps its frame
    // layout.
    const bool field = ctx->interlaced != 0 && mb->field_dct != 0;
    const int luma_step = static_cast<int>(field ? 2 * stride : stride);
    const uint32_t lower = field ? stride : 8 * stride;
    const uint32_t cstride = stride / 2;
    const uint32_t coff = 8 * (y * cstride + x);
    uint8_t* const all[6] = {
        luma, luma + 8, luma + lower, luma + lower + 8, ctx->cur.u + coff, ctx->cur.v + coff};
    uint8_t* dst[6];
    int steps[6];
    int count = 0;
    for (int b = 0; b < 6; ++b) {
        // Bit 5 of cbp is the first luma block and bit 0 the last chroma block. Coded blocks are
        // packed without gaps, so cbp 33 gives a count of 2, with entry 0 for block 0 and entry 1
        // for block 5.
        if ((mb->cbp & (32u >> b)) != 0) {
            dst[count] = all[b];
            steps[count] = b < 4 ? luma_step : static_cast<int>(cstride);
            ++count;
        }
    }
    const int scan = ctx->alternate_vertical_scan != 0 ? 2 : 0;
    const auto vld =
        ctx->quant_type != 0 ? MP4DEC_inter_block_mpeg_vld : MP4DEC_inter_block_h263_vld;
    // All coefficients of the macroblock are parsed before any transform runs, so entry i of
    // ctx->blocks must belong to dst[i] and steps[i].
    vld(&ctx->bs, ctx->blocks, count, scan, mb->quant, ctx->matrices + 64);
    Kernel(g_kernels.idct_inter)(ctx->blocks, dst, steps, count);
}

// Each round decodes one macroblock in raster order and leaves its mode, vectors and field record
// behind for later ones. An error returns at once, with the macroblocks already done left in
// ctx->cur.
Status MP4DEC_pframe(Context* ctx) {
    Bitstream* bs = &ctx->bs;
    const uint32_t mbw = ctx->mb_width;
    const uint32_t mbs = mbw * ctx->mb_height;
    MbLoop loop{0, ctx->quant, 0};
    while (loop.pos < mbs) {
        if (!MP4DEC_macroblock_start(ctx, &loop)) {
            return kErrVopData;
        }
        // The position is read only after MP4DEC_macroblock_start, which is handed the loop state
        // by pointer, as are the quantiser and packet start.
        const uint32_t pos = loop.pos;
        // A reference, not a copy: a quantiser change in one macroblock stays in force for those
        // that follow.
        int32_t& qp = loop.qp;
        const uint32_t packet_start = loop.packet_start;
        const uint32_t x = pos % mbw;
        const uint32_t y = pos / mbw;
        MbInfo* mb = &ctx->mb_info[pos];
        MbVectors* mv = &ctx->mvs[pos];
        // Cleared for each macroblock, so no record of an earlier picture survives where this one
        // has no field motion.
        ctx->fields[pos] = FieldRecord{};
        // A skipped macroblock is copied from the same place in ref_new, and its zero vectors
        // still take part in the prediction of its neighbours.
        if (BitstreamGetBit(bs) != 0) {  // not_coded
            *mb = MbInfo{kModeNotCoded, qp, 0, 0};
            *mv = MbVectors{};
            MP4DEC_copy_mb(ctx, ctx->ref_new, x, y);
        } else {
            uint32_t mode;
            uint32_t cbpc;
            MP4DEC_get_mcbpc_inter(bs, &mode, &cbpc);
            const bool intra = mode == kModeIntra || mode == kModeIntraQ;
            // This catches both the 255 of an unknown code and a stuffing code that reaches this
            // point.
            if (!intra && mode > kModeInter4V) {
                return kErrVopData;
            }
            mb->mode = mode;
            const uint32_t ac_pred_flag = intra ? BitstreamGetBit(bs) : 0;
            // The luma pattern goes above the two chroma bits: 10 for luma and 1 for chroma give
            // 41, the bit order MP4DEC_mb_decode expects.
            mb->cbp = (MP4DEC_get_cbpy(bs, intra) << 2) | cbpc;
            if (mode == kModeInterQ || mode == kModeIntraQ) {
                // The two bits select a step from the table, and the clamp keeps the quantiser in
                // 1 to 31 even when a step would leave that range.
                qp = std::clamp(qp + MP4DEC_DEQUANT[BitstreamGetBits(bs, 2)], 1, 31);
            }
            mb->quant = qp;
            mb->field_dct = 0;
            bool vectors_done = false;
            bool field_mc = false;
            FieldMotion field{};
            if (ctx->interlaced != 0) {
                // The DCT type is in the stream only when there are coefficients it can apply to;
                // reading it for an empty inter macroblock would lose bit alignment.
                if (intra || mb->cbp != 0) {
                    mb->field_dct = BitstreamGetBit(bs);
                }
                // Only one-vector modes carry the field prediction flag. It follows the DCT type,
                // so the order of these two reads is fixed.
                if ((mode == kModeInter || mode == kModeInterQ) && BitstreamGetBit(bs) != 0) {
                    vectors_done = true;
                    MP4DEC_field_vectors(ctx, x, y, mv, packet_start, &field);
                    ctx->fields[pos] =
                        FieldRecord{{field.mv[0], field.mv[1]}, {field.ref[0], field.ref[1]}, 1, 0};
                    field_mc = ctx->field_mc_frame_vector == 0;
                }
            }
            if (intra) {
                *mv = MbVectors{};
                // The vectors were set to zero first, so later macroblocks that predict from an
                // intra neighbour see zero and not values of the previous picture.
                MP4DEC_mb_intra(ctx, mb, x, y, ac_pred_flag, packet_start);
            } else {
                if (!vectors_done) {
                    if (mode == kModeInter4V) {
                        // Each vector is stored before the next is read, because the prediction of
                        // blocks 1 to 3 looks at the earlier ones.
                        for (int k = 0; k < 4; ++k) {
                            MP4DEC_get_motion_vector(ctx, x, y, k, &mv->mv[k], packet_start);
                        }
                    } else {
                        MP4DEC_get_motion_vector(ctx, x, y, 0, &mv->mv[0], packet_start);
                        // The vector is copied to all four blocks since neighbours read blocks 1,
                        // 2 and 3 of this macroblock as candidates, never just block 0.
                        mv->mv[1] = mv->mv[2] = mv->mv[3] = mv->mv[0];
                    }
                }
                // The prediction is written first, and the residual below is then applied on top
                // of it.
                if (field_mc) {
                    MP4DEC_field_mc(ctx, ctx->ref_new, field, x, y, false);
                } else {
                    MP4DEC_inter_mc(ctx, mb, mv->mv, x, y, 0);
                }
                if (mb->cbp != 0) {
                    MP4DEC_mb_decode(ctx, x, y, mb);
                }
            }
        }
        // At the end of a row the two buffers change places, so the row just finished becomes the
        // previous row for intra prediction and the older one is reused.
        if (++loop.pos % mbw == 0) {
            std::swap(ctx->acdc_row, ctx->acdc_prev_row);
        }
    }
    return kOk;
}

}  // namespace mp4dec
