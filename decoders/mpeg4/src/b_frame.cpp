// The B-VOP macroblock loop: modb, mb_type, cbpb and dbquant, the four
// prediction modes with direct-mode vectors scaled by the temporal
// distances (ISO/IEC 14496-2 clauses 6.3.6.2 and 7.6.9).
#include <algorithm>

#include "decoding.h"
#include "interpolate.h"

namespace mp4dec {

namespace {

// Values 0 to 3 equal the number of zero bits that MP4DEC_bframe counts before the first one of
// mb_type, so they must keep this order. Value 4 cannot come from that count, because four zeros
// are an error there; it marks a macroblock whose modb is a single 1 bit.
constexpr uint32_t kBDirect = 0;
constexpr uint32_t kBInterpolate = 1;
constexpr uint32_t kBBackward = 2;
constexpr uint32_t kBForward = 3;
constexpr uint32_t kBDirectNoDelta = 4;

// Brings predictor plus difference back into the range of the fcode, -32f to 32f - 1 with f =
// 2^(fcode - 1); an fcode of 0 counts as 1. With fcode 1, 30 + 5 = 35 becomes -29. One period at
// most is added or taken away.
int WrapB(int v, uint32_t fcode) {
    const int f = 1 << (std::max(fcode, 1u) - 1);
    if (v < -32 * f) {
        v += 64 * f;
    }
    if (v > 32 * f - 1) {
        v -= 64 * f;
    }
    return v;
}

bool Same(Vector a, Vector b) {
    return a.x == b.x && a.y == b.y;
}

// Forward from ref_old, then backward from ref_new averaged in.
void PredictBidirectional(Context* ctx, uint32_t x, uint32_t y, const Vector* fwd,
                          const Vector* bwd, bool four) {
    const bool qs = ctx->quarter_sample != 0;
    const int px = static_cast<int>(16 * x);
    const int py = static_cast<int>(16 * y);
    const Picture* refs[2] = {&ctx->ref_old, &ctx->ref_new};
    const Vector* vectors[2] = {fwd, bwd};
    MP4DEC_prefetch_ahead(ctx, *refs[0], x, y, fwd[0], true);
    MP4DEC_prefetch_ahead(ctx, *refs[1], x, y, bwd[0], false);
    // The order is fixed: the first pass overwrites the macroblock in ctx->cur and the second
    // averages into it. Without four, only element 0 of each vector array is read, which is all
    // that interpolate mode fills in.
    for (int dir = 0; dir < 2; ++dir) {
        const bool add = dir == 1;
        const Vector* v = vectors[dir];
        Vector c;
        if (four) {
            // Half-sample 16x16 prediction is four 8x8 ones, and so is a
            // quarter-sample one at whole samples (the filter's window ends
            // are not).
            const bool whole = (v[0].x & 3) == 0 && (v[0].y & 3) == 0;
            const bool alike =
                (!qs || whole) && Same(v[0], v[1]) && Same(v[0], v[2]) && Same(v[0], v[3]);
            // Block k lies at (0,0), (8,0), (0,8) or (8,8) for k = 0 to 3. When the vectors are
            // alike, one call at the macroblock's corner covers all four.
            for (int k = 0; k < (alike ? 1 : 4); ++k) {
                MP4DEC_predict_block(ctx, ctx->cur.y, refs[dir]->y, px + 8 * (k & 1),
                                     py + 8 * (k >> 1), v[k], alike, add);
            }
            // Chroma is derived from all four vectors even when luma took the single-call path.
            c = MP4DEC_chroma_vector_four(v, qs);
        } else {
            MP4DEC_predict_block(ctx, ctx->cur.y, refs[dir]->y, px, py, v[0], true, add);
            c = MP4DEC_chroma_vector(v[0], qs);
        }
        MP4DEC_predict_chroma(ctx, *refs[dir], static_cast<int>(x), static_cast<int>(y), c, add);
    }
}

}  // namespace

// Reads the difference from the bitstream, adds it to the predictor, wraps the sum and then
// validates it for macroblock x, y. Callers keep the validated result as the next predictor. Each
// call consumes bits, so the calls must follow stream order.
void MP4DEC_get_b_motion_vector(Context* ctx, Vector* out, uint32_t fcode, Vector predictor,
                                uint32_t x, uint32_t y) {
    int dx;
    int dy;
    MP4DEC_get_mv(&ctx->bs, fcode, &dx, &dy);
    Vector v{static_cast<int16_t>(WrapB(predictor.x + dx, fcode)),
             static_cast<int16_t>(WrapB(predictor.y + dy, fcode))};
    MP4DEC_validate_vector(&v, x, y, ctx);
    *out = v;
}

Status MP4DEC_direct_vectors(const Context* ctx, const Vector* colocated, Vector delta, uint32_t x,
                             uint32_t y, Vector* fwd, Vector* bwd) {
    // trd is the divisor of the scaling below, so a zero distance between the references fails the
    // VOP.
    if (ctx->trd == 0) {
        return kErrVopData;
    }
    const int64_t trb = ctx->trb;
    const int64_t trd = ctx->trd;
    // With both distances inside +-2^15 the products of a vector component
    // stay within 32 bits, whose division is the quicker.
    const bool narrow = trd < 32768 && trb > -32768 && trb < 32768;
    auto scale = [&](int c, int d, int* f, int* b) {
        // The shortcut gives what the general formulas give for c = 0: both vectors equal the
        // delta. Otherwise division truncates towards zero: with trb 1, trd 3, c 7 and d 0,
        // forward is 7 / 3 = 2 and backward is -14 / 3 = -4; with d 1, forward is 3 and backward
        // is 3 - 7 = -4.
        if (c == 0) {  // a still co-located vector: no division
            *f = d;
            *b = d;
        } else if (narrow) {
            const int32_t tb = static_cast<int32_t>(trb);
            const int32_t td = static_cast<int32_t>(trd);
            *f = tb * c / td + d;
            *b = d != 0 ? *f - c : (tb - td) * c / td;
        } else {
            *f = static_cast<int>(trb * c / trd) + d;
            *b = d != 0 ? *f - c : static_cast<int>((trb - trd) * c / trd);
        }
    };
    // A co-located macroblock of one vector (all but the four-vector
    // ones) gives four equal vectors: scaled once.
    const bool one = Same(colocated[0], colocated[1]) && Same(colocated[0], colocated[2]) &&
                     Same(colocated[0], colocated[3]);
    const int count = one ? 1 : 4;
    for (int k = 0; k < count; ++k) {
        int fx;
        int fy;
        int bx;
        int by;
        scale(colocated[k].x, delta.x, &fx, &bx);
        scale(colocated[k].y, delta.y, &fy, &by);
        fwd[k] = Vector{static_cast<int16_t>(fx), static_cast<int16_t>(fy)};
        bwd[k] = Vector{static_cast<int16_t>(bx), static_cast<int16_t>(by)};
        // Validation comes after both vectors are computed, so a backward vector taken as forward
        // minus co-located uses the forward value before validation.
        MP4DEC_validate_vector(&fwd[k], x, y, ctx);
        MP4DEC_validate_vector(&bwd[k], x, y, ctx);
    }
    // The delta and the macroblock position are the same for all four blocks, so equal co-located
    // vectors give equal results and the first pair can be copied.
    for (int k = count; k < 4; ++k) {
        fwd[k] = fwd[0];
        bwd[k] = bwd[0];
    }
    return kOk;
}

Status MP4DEC_field_direct_vectors(const Context* ctx, const FieldRecord& colocated, Vector delta,
                                   uint32_t x, uint32_t y, FieldMotion* fwd, FieldMotion* bwd) {
    // Distances in field periods: the VOP times in frame periods (rounded),
    // doubled, then each field's distance corrected by the fields the
    // co-located field and the current field lie in.
    const int64_t t = ctx->frame_ticks;
    // frame_ticks divides the times below. It is 0 until a positive VOP distance has been noted,
    // and again after a layer changes the time resolution.
    if (ctx->trd == 0 || t <= 0) {
        return kErrVopData;
    }
    // Rounds to the nearest frame, halves away from zero: with t = 1000, 1500 gives 2 and -1500
    // gives -2.
    auto frames = [t](int64_t ticks) { return (ticks >= 0 ? ticks + t / 2 : ticks - t / 2) / t; };
    // With t = 1000, references at 0 and 3000 and this VOP at 1000, trd becomes 6 fields and trb
    // 2.
    const int64_t past = frames(ctx->last_ref_time - ctx->trd);
    const int64_t trd = 2 * (frames(ctx->last_ref_time) - past);
    const int64_t trb = 2 * (frames(ctx->vop_time) - past);
    for (int i = 0; i < 2; ++i) {
        const int sel = colocated.ref[i];
        // The shift is -1, 0 or 1 when sel is 0 or 1. Continuing the example with the top field
        // first, i = 0 and sel = 1, the shift is -1, so pp is 5 and pb is 1; a component of 10
        // with no delta then gives forward 2 and backward -8.
        const int64_t shift = ctx->top_field_first != 0 ? i - sel : sel - i;
        const int64_t pp = trd + shift;
        const int64_t pb = trb + shift;
        // trd is even here, so an odd shift cannot bring pp to 0. It happens when both references
        // round to the same frame and the shift is 0.
        if (pp == 0) {
            return kErrVopData;
        }
        auto scale = [&](int c, int d, int16_t* f, int16_t* b) {
            const int64_t v = pb * c / pp + d;
            *f = static_cast<int16_t>(v);
            *b = static_cast<int16_t>(d != 0 ? v - c : (pb - pp) * c / pp);
        };
        scale(colocated.mv[i].x, delta.x, &fwd->mv[i].x, &bwd->mv[i].x);
        scale(colocated.mv[i].y, delta.y, &fwd->mv[i].y, &bwd->mv[i].y);
        MP4DEC_clamp_field_vector(ctx, x, y, &fwd->mv[i]);
        MP4DEC_clamp_field_vector(ctx, x, y, &bwd->mv[i]);
        // The forward vector points into the field the co-located one used, while the backward
        // vector stays in the field of the same parity as the current one.
        fwd->ref[i] = static_cast<uint8_t>(sel);
        bwd->ref[i] = static_cast<uint8_t>(i);
    }
    return kOk;
}

// Reads each coded macroblock's header, then its vectors, builds the prediction in the current
// picture and lastly decodes the residual. The co-located data of the later reference
// (ref_mb_info, ref_mvs, ref_fields) must still be in place, as it decides which macroblocks are
// skipped and feeds direct mode.
Status MP4DEC_bframe(Context* ctx) {
    Bitstream* bs = &ctx->bs;
    const uint32_t mbw = ctx->mb_width;
    const uint32_t mbs = mbw * ctx->mb_height;
    MbLoop loop{0, ctx->quant, 0};
    // Per direction, the predictors of the top and bottom fields; a frame
    // vector predicts from the first and becomes both.
    Vector fwd_pred[2] = {};
    Vector bwd_pred[2] = {};
    auto reset = [&] { fwd_pred[0] = fwd_pred[1] = bwd_pred[0] = bwd_pred[1] = Vector{0, 0}; };
    while (loop.pos < mbs) {
        // A skipped macroblock reads nothing, not even a video packet
        // header: the skipped macroblocks that end a packet come before the
        // next packet's header, and a packet's header is read at its first
        // coded macroblock (the loop steps back to the packet's first
        // macroblock, which repeats the copies of the skipped ones).
        if (ctx->ref_mb_info[loop.pos].mode == kModeNotCoded) {
            const uint32_t x = loop.pos % mbw;
            // This path continues before the reset further down, so a row that begins with a
            // skipped macroblock has to clear the predictors here.
            if (x == 0) {
                reset();
            }
            MP4DEC_copy_mb(ctx, ctx->ref_old, x, loop.pos / mbw);
            ++loop.pos;
            continue;
        }
        const uint32_t packet_before = loop.packet_start;
        const bool inside = MP4DEC_macroblock_start(ctx, &loop);
        // Read only after MP4DEC_macroblock_start, which may have moved loop.pos. A changed
        // packet_start shows that a new packet began, and prediction must not cross into it.
        const uint32_t pos = loop.pos;
        const uint32_t x = pos % mbw;
        const uint32_t y = pos / mbw;
        if (x == 0 || loop.packet_start != packet_before) {
            reset();
        }
        // Advanced before the branches, so that every continue below moves on; the rest of the
        // body uses the local pos.
        ++loop.pos;
        // Tested again because the position may have moved back onto a skipped macroblock. It
        // comes before the check of inside, since a copy needs no bits.
        if (ctx->ref_mb_info[pos].mode == kModeNotCoded) {
            MP4DEC_copy_mb(ctx, ctx->ref_old, x, y);
            continue;
        }
        if (!inside) {
            return kErrVopData;
        }
        // These defaults stand when modb is a single 1 bit: direct mode with a zero delta and no
        // residual.
        MbInfo mb{kBDirectNoDelta, loop.qp, 0, 0};
        bool field = false;
        FieldMotion fwd_field{};
        FieldMotion bwd_field{};
        if (BitstreamGetBit(bs) == 0) {  // modb: 01 or 00
            const bool coded = BitstreamGetBit(bs) == 0;
            uint32_t zeros = 0;
            // mb_type is a run of zeros ended by a one: 1 is direct, 01 interpolate, 001 backward
            // and 0001 forward.
            while (zeros < 4 && BitstreamGetBit(bs) == 0) {
                ++zeros;
            }
            if (zeros == 4) {
                return kErrVopData;
            }
            mb.mode = zeros;
            if (coded) {
                mb.cbp = BitstreamGetBits(bs, 6);
            }
            if (mb.cbp != 0 && mb.mode != kBDirect) {
                // dbquant is 0 for no change, 10 for -2 and 11 for +2. The change stays in loop.qp
                // for the macroblocks that follow.
                if (BitstreamGetBit(bs) != 0) {
                    loop.qp += BitstreamGetBit(bs) != 0 ? 2 : -2;
                }
            }
            // Keeps the quantiser within 1 to 31, so 31 + 2 stays 31. mb.quant was filled in
            // before dbquant was read and must be set again.
            loop.qp = std::clamp(loop.qp, 1, 31);
            mb.quant = loop.qp;
            if (ctx->interlaced != 0) {
                if (mb.cbp != 0) {
                    mb.field_dct = BitstreamGetBit(bs);
                }
                if (mb.mode != kBDirect && BitstreamGetBit(bs) != 0) {
                    field = true;
                    // The reference field bits of both directions precede all vectors, forward
                    // before backward, so they are collected here and the vectors read later.
                    if (mb.mode != kBBackward) {
                        fwd_field.ref[0] = static_cast<uint8_t>(BitstreamGetBit(bs));
                        fwd_field.ref[1] = static_cast<uint8_t>(BitstreamGetBit(bs));
                    }
                    if (mb.mode != kBForward) {
                        bwd_field.ref[0] = static_cast<uint8_t>(BitstreamGetBit(bs));
                        bwd_field.ref[1] = static_cast<uint8_t>(BitstreamGetBit(bs));
                    }
                }
            }
        }
        if (field && ctx->field_mc_frame_vector == 0) {
            // Two vectors per direction, each field from its reference field.
            const bool forward = mb.mode != kBBackward;
            const bool backward = mb.mode != kBForward;
            if (forward) {
                (void)MP4DEC_read_field_vectors(ctx, ctx->fcode_forward, fwd_pred, x, y, &fwd_field,
                                                fwd_pred);
            }
            if (backward) {
                (void)MP4DEC_read_field_vectors(ctx, ctx->fcode_backward, bwd_pred, x, y,
                                                &bwd_field, bwd_pred);
            }
            if (forward) {
                MP4DEC_field_mc(ctx, ctx->ref_old, fwd_field, x, y, false);
            }
            if (backward) {
                // Averages only if a forward prediction has just been written; in pure backward
                // mode it overwrites.
                MP4DEC_field_mc(ctx, ctx->ref_new, bwd_field, x, y, forward);
            }
            if (mb.cbp != 0) {
                MP4DEC_mb_decode(ctx, x, y, &mb);
            }
            continue;
        }
        Vector fwd[4];
        Vector bwd[4];
        switch (mb.mode) {
            case kBDirect:
            case kBDirectNoDelta: {
                Vector delta{0, 0};
                if (mb.mode == kBDirect) {
                    // The delta uses fcode 1 and a zero predictor whatever the VOP's fcodes are.
                    // Direct mode leaves fwd_pred and bwd_pred untouched.
                    MP4DEC_get_b_motion_vector(ctx, &delta, 1, Vector{0, 0}, x, y);
                }
                // Over a field-predicted co-located macroblock: each field
                // from its own reference fields.
                const FieldRecord& col = ctx->ref_fields[pos];
                if (col.field != 0 && ctx->field_mc_frame_vector == 0) {
                    FieldMotion f{};
                    FieldMotion b{};
                    if (MP4DEC_field_direct_vectors(ctx, col, delta, x, y, &f, &b) != kOk) {
                        return kErrVopData;
                    }
                    MP4DEC_field_mc(ctx, ctx->ref_old, f, x, y, false);
                    MP4DEC_field_mc(ctx, ctx->ref_new, b, x, y, true);
                    break;
                }
                if (MP4DEC_direct_vectors(ctx, ctx->ref_mvs[pos].mv, delta, x, y, fwd, bwd) !=
                    kOk) {
                    return kErrVopData;
                }
                PredictBidirectional(ctx, x, y, fwd, bwd, true);
                break;
            }
            case kBInterpolate:
                MP4DEC_get_b_motion_vector(ctx, &fwd[0], ctx->fcode_forward, fwd_pred[0], x, y);
                MP4DEC_get_b_motion_vector(ctx, &bwd[0], ctx->fcode_backward, bwd_pred[0], x, y);
                // Both entries are set so that a later field-predicted macroblock finds a
                // predictor for each of its fields.
                fwd_pred[0] = fwd_pred[1] = fwd[0];
                bwd_pred[0] = bwd_pred[1] = bwd[0];
                PredictBidirectional(ctx, x, y, fwd, bwd, false);
                break;
            case kBBackward:
                MP4DEC_get_b_motion_vector(ctx, &bwd[0], ctx->fcode_backward, bwd_pred[0], x, y);
                // Only the direction in use is updated; the forward predictors keep their values
                // for the next macroblock that needs them.
                bwd_pred[0] = bwd_pred[1] = bwd[0];
                MP4DEC_inter_mc(ctx, &mb, bwd, x, y, 0);
                break;
            case kBForward:
            default:
                MP4DEC_get_b_motion_vector(ctx, &fwd[0], ctx->fcode_forward, fwd_pred[0], x, y);
                fwd_pred[0] = fwd_pred[1] = fwd[0];
                MP4DEC_inter_mc(ctx, &mb, fwd, x, y, 1);
                break;
        }
        // Runs after prediction and after the vectors are read, as the coefficients follow them in
        // the stream. Without cbp bits, the prediction is the final picture.
        if (mb.cbp != 0) {
            MP4DEC_mb_decode(ctx, x, y, &mb);
        }
    }
    return kOk;
}

}  // namespace mp4dec
