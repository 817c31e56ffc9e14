// Slice header (ITU-T H.264 clause 7.3.3), slice set-up and the loop over
// the slice's macroblocks with its neighbour caches.
#include "slice.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "bitstream.h"
#include "cabac.h"
#include "kernels.h"
#include "loopfilter.h"
#include "macroblock.h"
#include "mbuffer.h"
#include "motion.h"
#include "paramset.h"
#include "refpic.h"
#include "tables.h"

namespace avcdec {

namespace {

inline int Clip3(int lo, int hi, int v) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// pred_weight_table(): the explicit weights and offsets of every list entry.
// Weights and offsets outside -128 to 127 refuse the slice.
bool ReadPredWeightTable(Context* ctx, Bitstream* b) {
    SliceState& s = ctx->slice;
    const uint32_t luma_denom = AVCDEC264_read_ue_golomb(b);
    const uint32_t chroma_denom = AVCDEC264_read_ue_golomb(b);
    if (luma_denom > 7 || chroma_denom > 7) {
        return false;
    }
    s.luma_log2_wd = static_cast<int32_t>(luma_denom);
    s.chroma_log2_wd = static_cast<int32_t>(chroma_denom);
    for (int l = 0; l < 2; ++l) {
        for (int i = 0; i < kMaxRefIdx; ++i) {
            s.weight[l][i][0] = 1 << luma_denom;
            s.weight[l][i][1] = s.weight[l][i][2] = 1 << chroma_denom;
            s.offset[l][i][0] = s.offset[l][i][1] = s.offset[l][i][2] = 0;
        }
    }
    const auto in_range = [](int32_t v) { return v >= -128 && v <= 127; };
    for (int l = 0; l < s.num_lists; ++l) {
        for (int i = 0; i < s.num_ref_idx_active[l]; ++i) {
            if (AVCDEC264_read_bit(b)) {
                s.weight[l][i][0] = AVCDEC264_read_se_golomb(b);
                s.offset[l][i][0] = AVCDEC264_read_se_golomb(b);
                if (!in_range(s.weight[l][i][0]) || !in_range(s.offset[l][i][0])) {
                    return false;
                }
            }
            if (AVCDEC264_read_bit(b)) {
                for (int c = 1; c < 3; ++c) {
                    s.weight[l][i][c] = AVCDEC264_read_se_golomb(b);
                    s.offset[l][i][c] = AVCDEC264_read_se_golomb(b);
                    if (!in_range(s.weight[l][i][c]) || !in_range(s.offset[l][i][c])) {
                        return false;
                    }
                }
            }
        }
    }
    return true;
}

bool ReadRefPicMarking(Context* ctx, Bitstream* b) {
    SliceState& s = ctx->slice;
    s.mmco_count = 0;
    s.long_term_reference = 0;
    s.adaptive_marking = 0;
    if (ctx->idr) {
        AVCDEC264_read_bit(b);  // no_output_of_prior_pics_flag
        s.long_term_reference = static_cast<int32_t>(AVCDEC264_read_bit(b));
        return true;
    }
    s.adaptive_marking = static_cast<int32_t>(AVCDEC264_read_bit(b));
    if (!s.adaptive_marking) {
        return true;
    }
    // An operation above 6 or an index above 15 ends the list; the commands
    // before it are kept.
    for (int n = 0; n < 66; ++n) {
        const uint32_t op = AVCDEC264_read_ue_golomb(b);
        if (op == 0 || op > 6) {
            return true;
        }
        auto& c = s.mmco[s.mmco_count];
        c.op = static_cast<int32_t>(op);
        c.pic_num = -1;
        c.index = -1;
        if (op == 1 || op == 3) {
            const uint32_t diff = AVCDEC264_read_ue_golomb(b);
            c.pic_num = static_cast<int32_t>((static_cast<uint32_t>(ctx->curr_pic_num) - diff - 1) &
                                             static_cast<uint32_t>(ctx->max_pic_num - 1));
        }
        if (op == 2) {
            c.pic_num = static_cast<int32_t>(AVCDEC264_read_ue_golomb(b) & 0xFFFF);
        }
        if (op == 3 || op == 4 || op == 6) {
            const uint32_t idx = AVCDEC264_read_ue_golomb(b);
            if (idx > (op == 4 ? 16u : 15u)) {
                return true;
            }
            c.index = static_cast<int32_t>(idx);
        }
        ++s.mmco_count;
    }
    return true;
}

// A frame that stands in for a lost reference: the samples of the newest
// reference before it, and no motion for direct prediction to take.
void ConcealLostFrame(const Context* ctx, Picture* p) {
    const size_t plane = static_cast<size_t>(ctx->stride) * (ctx->h16 + 2 * kPadY);
    const size_t mbs = static_cast<size_t>(ctx->mb_cols) * ctx->mb_rows;
    const Picture* prev = ctx->short_count > 0 ? ctx->short_term[0] : nullptr;
    if (prev != nullptr && prev != p) {
        std::memcpy(p->luma, prev->luma, plane);
        std::memcpy(p->chroma, prev->chroma, plane / 2);
        p->samples = prev->samples;
        // Two frames of display time after it (picture order count type 0
        // gives no count of its own to a frame that was not decoded).
        if (ctx->active_sps->poc_type == 0) {
            p->poc = static_cast<int32_t>(static_cast<uint32_t>(prev->poc) + 2);
            p->top_poc = static_cast<int32_t>(static_cast<uint32_t>(prev->top_poc) + 2);
            p->bottom_poc = static_cast<int32_t>(static_cast<uint32_t>(prev->bottom_poc) + 2);
        }
    } else {
        std::memset(p->luma, 128, plane);
        std::memset(p->chroma, 128, plane / 2);
    }
    std::memset(p->col_ref, -1, 4 * mbs);
    std::memset(p->col_mv, 0, 64 * mbs);
    std::memset(p->col_shape, 0, mbs);
}

// Frames for missing frame_num values: each is marked as a short-term
// reference by the sliding window. Where the stream allows gaps they stand
// for frames that were never coded and keep the samples their buffers held;
// elsewhere a gap is a loss, and each frame conceals a lost reference so
// that the pictures after it decode on. Only the last num_ref_frames of a
// long gap are made: the sliding window would release the others.
bool FillFrameNumGap(Context* ctx) {
    const Sps* sps = ctx->active_sps;
    const bool lost = !sps->gaps_allowed;
    const int max_frame_num = 1 << sps->log2_max_frame_num;
    Picture* const cur = ctx->current;
    const int frame_num = ctx->slice.frame_num;
    const int missing = (frame_num - ctx->prev_frame_num - 1 + max_frame_num) % max_frame_num;
    const int keep = std::max(1, static_cast<int>(sps->num_ref_frames));
    const SliceState saved = ctx->slice;
    const uint8_t idr = ctx->idr;
    const uint8_t nal_ref_idc = ctx->nal_ref_idc;
    const uint8_t field_pic = ctx->field_pic;
    const uint8_t structure = ctx->structure;
    const uint8_t bottom = ctx->bottom;
    const uint8_t second_field = ctx->second_field;
    // The inserted frames are reference frames.
    ctx->nal_ref_idc = 1;
    ctx->field_pic = 0;
    ctx->structure = 3;
    ctx->bottom = 0;
    ctx->second_field = 0;
    bool ok = true;
    const int first = (frame_num - std::min(missing, keep) + max_frame_num) % max_frame_num;
    for (int fn = first; fn != frame_num && ok; fn = (fn + 1) % max_frame_num) {
        Picture* p = AVCDEC264_get_refpic(ctx);
        if (p == nullptr || p == cur) {
            ok = false;
            break;
        }
        if (lost) {
            ConcealLostFrame(ctx, p);
        }
        p->frame_num = fn;
        p->structure = 3;
        p->coded_fields = 3;
        p->field_coded = 0;
        p->nal_ref_idc = 1;
        p->intra_only = 0;
        ctx->current = p;
        ctx->idr = 0;
        ctx->slice.frame_num = fn;
        ctx->slice.mmco_count = 0;
        ctx->slice.adaptive_marking = 0;
        ctx->slice.delta_poc[0] = ctx->slice.delta_poc[1] = 0;
        if (sps->poc_type != 0) {
            AVCDEC264_decode_poc(ctx);
        }
        ok = AVCDEC264_update_refpic(ctx).ok();
        ctx->prev_bottom_field = 0;
        ctx->prev_frame_num = fn;
    }
    ctx->idr = idr;
    ctx->slice = saved;
    ctx->current = cur;
    ctx->nal_ref_idc = nal_ref_idc;
    ctx->field_pic = field_pic;
    ctx->structure = structure;
    ctx->bottom = bottom;
    ctx->second_field = second_field;
    if (!ok) {
        return false;
    }
    // A stream that allows gaps never predicts from a frame that was not
    // coded; a lost reference is concealed and decoding goes on.
    return lost || missing < sps->num_ref_frames || ctx->slice.type == kSliceI ||
           ctx->long_count != 0;
}

// Slice-header fields up to redundant_pic_cnt, shared by the full header and
// the redundancy check. False when the slice cannot be decoded.
bool ReadHeaderStart(const Context* ctx, Bitstream* b, SliceState* s, const Pps** pps_out,
                     const Sps** sps_out) {
    s->first_mb = static_cast<int32_t>(AVCDEC264_read_ue_golomb(b) & 0x7FFFFFFF);
    uint32_t type = AVCDEC264_read_ue_golomb(b);
    if (type > 9) {
        return false;
    }
    if (type > 4) {
        type -= 5;
    }
    if (type > 2) {
        return false;  // SP and SI slices
    }
    s->type = static_cast<int32_t>(type);
    s->num_lists = static_cast<uint8_t>(type == kSliceI ? 0 : (type == kSliceP ? 1 : 2));
    const uint32_t pps_id = AVCDEC264_read_ue_golomb(b);
    const Pps* pps = AVCDEC264_find_pps(ctx->pps, ctx->pps_count, static_cast<int>(pps_id));
    if (pps == nullptr || pps_id > 255) {
        return false;
    }
    const Sps* sps = AVCDEC264_find_sps(ctx->sps, ctx->sps_count, pps->sps_id);
    if (sps == nullptr) {
        return false;
    }
    s->frame_num = static_cast<int32_t>(AVCDEC264_read_n_bits(b, sps->log2_max_frame_num));
    s->field_pic = 0;
    s->bottom = 0;
    if (!sps->frame_mbs_only) {
        s->field_pic = static_cast<uint8_t>(AVCDEC264_read_bit(b));
        if (s->field_pic) {
            s->bottom = static_cast<uint8_t>(AVCDEC264_read_bit(b));
        } else if (sps->mb_adaptive_frame_field) {
            return false;  // MBAFF frames are not decoded
        }
    }
    if (ctx->idr) {
        s->idr_pic_id = static_cast<int32_t>(AVCDEC264_read_ue_golomb(b));
    }
    s->poc_lsb = 0;
    s->delta_poc_bottom = 0;
    s->delta_poc[0] = s->delta_poc[1] = 0;
    if (sps->poc_type == 0) {
        s->poc_lsb = static_cast<int32_t>(AVCDEC264_read_n_bits(b, sps->log2_max_poc_lsb));
        if (pps->bottom_field_pic_order_present) {
            s->delta_poc_bottom = AVCDEC264_read_se_golomb_long(b);
        }
    } else if (sps->poc_type == 1 && !sps->delta_pic_order_always_zero) {
        s->delta_poc[0] = AVCDEC264_read_se_golomb_long(b);
        if (pps->bottom_field_pic_order_present) {
            s->delta_poc[1] = AVCDEC264_read_se_golomb_long(b);
        }
    }
    s->redundant_pic_cnt = 0;
    if (pps->redundant_pic_cnt_present) {
        s->redundant_pic_cnt = static_cast<int32_t>(AVCDEC264_read_ue_golomb(b) & 0x7FFFFFFF);
    }
    *pps_out = pps;
    *sps_out = sps;
    return true;
}

// Recovery of a stream joined mid-way (the rules ffmpeg follows): an IDR
// picture, or the picture a recovery point SEI names, and every picture
// after one of them, predict from no missing reference.
void MarkRecovery(Context* ctx) {
    const int max_frame_num = 1 << ctx->active_sps->log2_max_frame_num;
    const int frame_num = ctx->slice.frame_num;
    if (ctx->sei_recovery_cnt >= 0) {
        const int cnt = ctx->sei_recovery_cnt;
        const bool valid = frame_num != cnt || ctx->slice.type != kSliceI;
        if (ctx->recovery_frame < 0 ||
            ((ctx->recovery_frame - frame_num) & (max_frame_num - 1)) > cnt) {
            ctx->recovery_frame = valid ? (frame_num + cnt) & (max_frame_num - 1) : frame_num;
        }
        ctx->sei_recovery_cnt = -1;
    }
    Picture* cur = ctx->current;
    if (ctx->idr || (ctx->recovery_frame == frame_num && ctx->nal_ref_idc != 0)) {
        ctx->recovery_frame = -1;
        cur->recovered = 1;
    }
    if (ctx->idr) {
        ctx->frame_recovered = 1;
        ctx->join_open = 0;
        ctx->leading_gate = 0;
    }
    cur->recovered = static_cast<uint8_t>(cur->recovered | ctx->frame_recovered);
}

}  // namespace

Status AVCDEC264_update_qp(Context* ctx, int delta) {
    ctx->qp = (ctx->qp + delta + 52) % 52;
    const Pps* pps = ctx->active_pps;
    for (int p = 0; p < 2; ++p) {
        ctx->qpc[p] = AVCDEC264_QP_SCALE_CR_TBL[Clip3(0, 51, ctx->qp + pps->chroma_qp_offset[p])];
    }
    const int qps[3] = {ctx->qp, ctx->qpc[0], ctx->qpc[1]};
    for (int i = 0; i < 3; ++i) {
        ctx->qp_mod6[i] = qps[i] % 6;
        ctx->dequant[i] =
            AVCDEC264_DEQUANT4x4_SHIFT_TBL[ctx->scaling_in_use ? qps[i] % 6 : qps[i]].data();
    }
    return kOk;
}

bool AVCDEC264_is_redundant_slice(const Context* ctx) {
    Bitstream b = ctx->bs;
    SliceState s{};
    const Pps* pps = nullptr;
    const Sps* sps = nullptr;
    return ReadHeaderStart(ctx, &b, &s, &pps, &sps) && s.redundant_pic_cnt > 0;
}

bool AVCDEC264_peek_slice(const Context* ctx, SliceState* s) {
    Bitstream b = ctx->bs;
    const Pps* pps = nullptr;
    const Sps* sps = nullptr;
    return ReadHeaderStart(ctx, &b, s, &pps, &sps);
}

Status AVCDEC264_read_slice_header(Context* ctx) {
    Bitstream* b = &ctx->bs;
    SliceState& s = ctx->slice;
    const Pps* pps = nullptr;
    const Sps* sps = nullptr;
    if (!ReadHeaderStart(ctx, b, &s, &pps, &sps)) {
        return kRefused;
    }
    s.not_first = s.first_mb > 0 ? 1 : 0;
    if (sps != ctx->active_sps) {
        ctx->mmco5_prev = 0;
    }
    ctx->active_sps = sps;
    ctx->active_pps = pps;
    ctx->scaling_in_use = static_cast<uint8_t>(sps->scaling_present | pps->scaling_present);
    Picture* cur = ctx->current;
    if (s.first_mb > 0 && (s.field_pic != ctx->field_pic || s.bottom != ctx->bottom ||
                           s.frame_num != cur->frame_num)) {
        // Every slice of a picture codes the same frame or field: a slice
        // of another would decode into (and predict from) a field that is
        // already a reference.
        return kRefused;
    }
    cur->frame_num = s.frame_num;
    ctx->field_pic = s.field_pic;
    if (s.field_pic) {
        // A field: every second line of the frame, from the first line
        // (top) or the second (bottom).
        ctx->structure = s.bottom ? 2 : 1;
        ctx->bottom = s.bottom;
        ctx->line_stride = 2 * ctx->stride;
        ctx->mb_rows_pic = ctx->mb_rows / 2;
        ctx->scan4 = AVCDEC264_FIELD_SCAN4;
        ctx->scan8 = AVCDEC264_FIELD_SCAN8;
        if (s.bottom) {
            ctx->bottom_seen = 1;
        } else {
            ctx->top_seen = 1;
        }
    } else {
        ctx->structure = 3;
        ctx->bottom = 0;
        ctx->second_field = 0;
        ctx->line_stride = ctx->stride;
        ctx->mb_rows_pic = ctx->mb_rows;
        ctx->scan4 = AVCDEC264_ZSCAN4;
        ctx->scan8 = AVCDEC264_ZSCAN8;
    }
    if (s.first_mb == 0) {
        if (!ctx->second_field) {
            cur->coded_fields = 0;
            cur->field_coded = s.field_pic;
            cur->recovered = 0;
            cur->intra_only = 1;
        }
        cur->structure = static_cast<uint8_t>(cur->structure | ctx->structure);
    }
    if (s.first_mb >= ctx->mb_cols * ctx->mb_rows_pic) {
        return kRefused;
    }
    ctx->max_pic_num = 1 << (sps->log2_max_frame_num + s.field_pic);
    ctx->curr_pic_num = s.field_pic ? 2 * s.frame_num + 1 : s.frame_num;
    if (ctx->idr) {
        ctx->prev_frame_num = s.frame_num;
        if (s.frame_num != 0) {
            return kRefused;
        }
    }
    if (s.first_mb == 0) {
        const int max_frame_num = 1 << sps->log2_max_frame_num;
        const int prev = ctx->prev_frame_num;
        if (prev >= 0 && s.frame_num != prev && s.frame_num != (prev + 1) % max_frame_num) {
            if (!FillFrameNumGap(ctx)) {
                AVCDEC264_decode_poc(ctx);
                return kRefused;
            }
        }
        AVCDEC264_decode_poc(ctx);
        MarkRecovery(ctx);
    }
    if (s.type != kSliceI) {
        cur->intra_only = 0;
    }
    if (s.type == kSliceB) {
        s.direct_spatial = static_cast<uint8_t>(AVCDEC264_read_bit(b));
    }
    s.num_ref_idx_active[0] = s.num_ref_idx_active[1] = 0;
    if (s.type != kSliceI) {
        s.num_ref_idx_active[0] = pps->num_ref_idx_default[0];
        s.num_ref_idx_active[1] = s.type == kSliceB ? pps->num_ref_idx_default[1] : 0;
        if (AVCDEC264_read_bit(b)) {
            const uint32_t l0 = AVCDEC264_read_ue_golomb(b);
            const uint32_t l1 = s.type == kSliceB ? AVCDEC264_read_ue_golomb(b) : 0;
            if (l0 > 31 || l1 > 31) {
                return kRefused;
            }
            s.num_ref_idx_active[0] = static_cast<uint8_t>(l0 + 1);
            s.num_ref_idx_active[1] = static_cast<uint8_t>(s.type == kSliceB ? l1 + 1 : 0);
        }
        const int most = s.field_pic ? 32 : 16;
        if (s.num_ref_idx_active[0] > most || s.num_ref_idx_active[1] > most) {
            return kRefused;
        }
    }
    ctx->current->num_ref_idx_active[0] = s.num_ref_idx_active[0];
    ctx->current->num_ref_idx_active[1] = s.num_ref_idx_active[1];
    AVCDEC264_expand_ref_veredge(ctx);
    if (!AVCDEC264_fill_default_ref_list(ctx) || !AVCDEC264_refpic_reordering(ctx, b)) {
        return kRefused;
    }
    s.weighted = (s.type == kSliceP && pps->weighted_pred) ||
                 (s.type == kSliceB && pps->weighted_bipred_idc != 0);
    if ((s.type == kSliceP && pps->weighted_pred) ||
        (s.type == kSliceB && pps->weighted_bipred_idc == 1)) {
        if (!ReadPredWeightTable(ctx, b)) {
            return kRefused;
        }
    }
    s.mmco_count = 0;
    if (ctx->nal_ref_idc != 0 && !ReadRefPicMarking(ctx, b)) {
        return kRefused;
    }
    s.cabac_init_idc = 0;
    if (pps->entropy_coding_mode && s.type != kSliceI) {
        const uint32_t idc = AVCDEC264_read_ue_golomb(b);
        if (idc > 2) {
            return kRefused;
        }
        s.cabac_init_idc = static_cast<uint8_t>(idc);
    }
    const int32_t qp_delta = AVCDEC264_read_se_golomb(b);
    const int64_t qp = int64_t{pps->pic_init_qp} + qp_delta;
    if (qp < 0 || qp > 51) {
        return kRefused;
    }
    s.disable_deblocking_idc = 0;
    s.alpha_offset = s.beta_offset = 0;
    if (pps->deblocking_control_present) {
        const uint32_t idc = AVCDEC264_read_ue_golomb(b);
        if (idc > 2) {
            return kRefused;
        }
        s.disable_deblocking_idc = static_cast<uint8_t>(idc);
        if (idc != 1) {
            const int32_t a = AVCDEC264_read_se_golomb(b);
            const int32_t bo = AVCDEC264_read_se_golomb(b);
            if (a < -6 || a > 6 || bo < -6 || bo > 6) {
                return kRefused;
            }
            s.alpha_offset = static_cast<int8_t>(2 * a);
            s.beta_offset = static_cast<int8_t>(2 * bo);
        }
    }
    // B slices are filtered like the others unless the decoder's B-slice
    // deblocking setting leaves them unfiltered.
    s.deblocking_enabled =
        s.disable_deblocking_idc != 1 && !(s.type == kSliceB && ctx->skip_b_deblocking);
    // A chroma QP is at most the luma QP plus a positive chroma offset, and
    // qPav at most the larger of the two QPs.
    s.deblock_qp_max = static_cast<int16_t>(
        15 - std::min(s.alpha_offset, s.beta_offset) -
        std::max({0, int{pps->chroma_qp_offset[0]}, int{pps->chroma_qp_offset[1]}}));
    AVCDEC264_init_deblock_limits(ctx, pps);
    if (s.first_mb == 0) {
        ctx->qp_varies = 0;
        ctx->slice_count = 0;
        if (s.type == kSliceI) {
            ctx->wm_record_pos = 0;
            ctx->wm_record[0] = 0;
        }
    } else {
        if (qp != s.qp) {
            ctx->qp_varies = 1;
        }
        if (++ctx->slice_count > kMaxSlices - 1) {
            return kRefused;
        }
    }
    s.qp = static_cast<int32_t>(qp);
    ctx->qp = s.qp;
    return AVCDEC264_update_qp(ctx, 0);
}

void AVCDEC264_init_slice(Context* ctx) {
    SliceState& s = ctx->slice;
    ctx->mb_x = s.first_mb % ctx->mb_cols;
    ctx->mb_y = s.first_mb / ctx->mb_cols;
    ctx->skip_run = -1;
    ctx->last_qp_delta = 0;
    s.single_ref = 0;
    if (s.num_ref_idx_active[0] == 1 && s.first_mb == 0) {
        s.single_ref = s.type == kSliceP || (s.type == kSliceB && s.num_ref_idx_active[1] == 1 &&
                                             ctx->ref_list[0][0].id != ctx->ref_list[1][0].id);
    }
    AVCDEC264_get_ref_pic_info(ctx);
    s.implicit = 0;
    if (s.type == kSliceB) {
        AVCDEC264_init_b_slice_tables(ctx);
    }
    AVCDEC264_init_mc_func(ctx);
    AVCDEC264_init_get_bs_func(ctx);
}

namespace {

void StartRow(Context* ctx, bool cabac) {
    std::swap(ctx->mb_cur, ctx->mb_above);
    std::swap(ctx->luma_above, ctx->luma_building);
    std::swap(ctx->chroma_above, ctx->chroma_building);
    if (cabac) {
        // The motion vector differences of the row above, and a clean row:
        // skipped, intra and direct macroblocks leave differences of 0.
        std::swap(ctx->mvd_rows[0], ctx->mvd_rows[2]);
        std::swap(ctx->mvd_rows[1], ctx->mvd_rows[3]);
        const size_t bytes = 16 * static_cast<size_t>(ctx->b4_cols1);
        std::memset(ctx->mvd_rows[0], 0, bytes);
        if (ctx->slice.num_lists > 1) {
            std::memset(ctx->mvd_rows[1], 0, bytes);
        }
    }
}

// Availability of the neighbours in the same slice (one slice group).
int Availability(const Context* ctx, int addr) {
    const int first = ctx->slice.first_mb;
    const int cols = ctx->mb_cols;
    int a = 0;
    if (ctx->mb_x > 0 && addr - 1 >= first) {
        a |= kAvailLeft;
    }
    if (ctx->mb_y > 0) {
        if (addr - cols >= first) {
            a |= kAvailTop;
        }
        if (ctx->mb_x < cols - 1 && addr - cols + 1 >= first) {
            a |= kAvailTopRight;
        }
        if (ctx->mb_x > 0 && addr - cols - 1 >= first) {
            a |= kAvailTopLeft;
        }
    }
    return a;
}

// The previous macroblock's right column of motion and non-zero counts,
// taken before the caches are refilled: the deblocking of the left edge
// reads it also when that macroblock lies in another slice.
void SaveLeftColumn(Context* ctx) {
    for (int y = 0; y < 4; ++y) {
        ctx->left_nnz[y] = ctx->nnz[NnzLuma(3, y)];
        for (int l = 0; l < 2; ++l) {
            ctx->left_ref[l][y] = ctx->ref_cache[l][MvIdx(3, y)];
            ctx->left_mv[l][y] = ctx->mv_cache[l][MvIdx(3, y)];
        }
    }
}

// The cache is refilled one 8-entry line at a time (lines 1 to 5): the
// left luma neighbour (entry 3 of a line) takes the previous macroblock's
// right luma column (entry 7), the left chroma neighbour (entry 0) its
// right chroma column (entry 2), and the macroblock's own entries become 0.
// The other entries of those lines are not read.
void FillNnzCache(Context* ctx) {
    static_assert(std::endian::native == std::endian::little,
                  "cache lines are little-endian words");
    static_assert(NnzLuma(0, 0) == 12 && NnzCb(0, 0) == 9 && NnzCr(0, 0) == 33,
                  "layout the line fill relies on");
    uint8_t* n = ctx->nnz;
    if (ctx->avail & kAvailLeft) {
        for (int y = 1; y < 6; ++y) {
            uint64_t w;
            std::memcpy(&w, n + 8 * y, 8);
            w = ((w >> 32) & 0xFF000000u) | ((w >> 16) & 0xFFu);
            std::memcpy(n + 8 * y, &w, 8);
        }
    } else {
        constexpr uint64_t kLeftUnavailable = uint64_t{kNnzUnavailable} << 24 | kNnzUnavailable;
        for (int y = 1; y < 6; ++y) {
            std::memcpy(n + 8 * y, &kLeftUnavailable, 8);
        }
    }
    if (ctx->avail & kAvailTop) {
        const MbInfo& top = ctx->mb_above[ctx->mb_x];
        std::memcpy(n + NnzLuma(0, 0) - 8, top.nnz, 4);
        n[NnzCb(0, 0) - 8] = top.nnz[4];
        n[NnzCb(1, 0) - 8] = top.nnz[5];
        n[NnzCr(0, 0) - 8] = top.nnz[6];
        n[NnzCr(1, 0) - 8] = top.nnz[7];
    } else {
        std::memset(n + NnzLuma(0, 0) - 8, kNnzUnavailable, 4);
        n[NnzCb(0, 0) - 8] = n[NnzCb(1, 0) - 8] = kNnzUnavailable;
        n[NnzCr(0, 0) - 8] = n[NnzCr(1, 0) - 8] = kNnzUnavailable;
    }
}

// The picture's co-located motion store for later direct prediction: the
// shape, and per 8x8 block its list 0 reference with the list 0 vectors of
// its four 4x4 blocks, or, for a block that uses list 1 only, the list 1
// reference (marked kColList1) and vectors; -1 and 0 for intra.
void SaveMvRef(Context* ctx) {
    Picture* p = ctx->current;
    // Field macroblocks are kept in the frame's macroblock order.
    const int mb =
        ctx->field_pic ? ctx->mb_x + (2 * ctx->mb_y + ctx->bottom) * ctx->mb_cols : ctx->mb_addr;
    const MbInfo& rec = ctx->mb_cur[ctx->mb_x];
    p->col_shape[mb] = static_cast<uint8_t>(rec.kind & 0xF);
    int8_t* ref = p->col_ref + 4 * mb;
    int32_t* mv = p->col_mv + 16 * mb;
    if (rec.kind & kMbIntraAny) {
        std::memset(ref, 0xFF, 4);
        std::memset(mv, 0, 64);
        return;
    }
    const int8_t* r0 = ctx->ref_cache[0];
    if ((r0[MvIdx(0, 0)] | r0[MvIdx(2, 0)] | r0[MvIdx(0, 2)] | r0[MvIdx(2, 2)]) >= 0) {
        // Every block uses list 0: its rows as they stand.
        ref[0] = r0[MvIdx(0, 0)];
        ref[1] = r0[MvIdx(2, 0)];
        ref[2] = r0[MvIdx(0, 2)];
        ref[3] = r0[MvIdx(2, 2)];
        for (int y = 0; y < 4; ++y) {
            std::memcpy(mv + 4 * y, ctx->mv_cache[0] + MvIdx(0, y), 16);
        }
        return;
    }
    for (int k = 0; k < 4; ++k) {
        const int x = 2 * (k & 1);
        const int y = 2 * (k >> 1);
        const int at = MvIdx(x, y);
        int l = 0;
        int8_t r = ctx->ref_cache[0][at];
        if (r < 0 && ctx->ref_cache[1][at] >= 0) {
            l = 1;
            r = static_cast<int8_t>(ctx->ref_cache[1][at] + kColList1);
        }
        ref[k] = r;
        const int32_t* m = ctx->mv_cache[l];
        mv[4 * y + x] = m[at];
        mv[4 * y + x + 1] = m[at + 1];
        mv[4 * y + x + 4] = m[at + 8];
        mv[4 * y + x + 5] = m[at + 9];
    }
}

}  // namespace

SliceEnd AVCDEC264_decode_one_slice(Context* ctx) {
    int16_t* coeffs = ctx->coeffs;
    std::memset(coeffs, 0, sizeof(ctx->coeffs));
    const bool cabac = ctx->active_pps->entropy_coding_mode != 0;
    const bool inter = ctx->slice.type != kSliceI;
    const int cols = ctx->mb_cols;
    const int total = cols * ctx->mb_rows_pic;
    // Rows of a field are every second line of the frame; a bottom field
    // starts one line down.
    const int pitch = ctx->line_stride;
    const int luma_origin = (kPadY + ctx->bottom) * ctx->stride + kPadX;
    const int chroma_origin = (kPadYC + ctx->bottom) * ctx->stride + kPadX;
    Bitstream* b = &ctx->bs;
    if (cabac) {
        AVCDEC264_stream_byte_align(b);
        AVCDEC264_init_cabad_context(ctx->cabac_states, ctx->slice.type, ctx->slice.qp,
                                     ctx->slice.cabac_init_idc);
        if (!AVCDEC264_cabad_decode_init(&ctx->cabac, b, ctx->cabac_states)) {
            return SliceEnd::kBroken;
        }
        if (ctx->slice.first_mb % cols != 0) {
            // A slice starting inside a row: the row's stores may hold
            // another slice's differences (or none for a list it did not use).
            const size_t bytes = 16 * static_cast<size_t>(ctx->b4_cols1);
            std::memset(ctx->mvd_rows[0], 0, bytes);
            std::memset(ctx->mvd_rows[1], 0, bytes);
        }
    }
    // The position advances with the address: no division per macroblock.
    int mb_x = ctx->slice.first_mb % cols;
    int mb_y = ctx->slice.first_mb / cols;
    for (int addr = ctx->slice.first_mb; addr < total; ++addr) {
        ctx->mb_x = mb_x;
        ctx->mb_y = mb_y;
        ctx->mb_addr = addr;
        if (++mb_x == cols) {
            mb_x = 0;
            ++mb_y;
        }
        if (ctx->mb_x == 0) {
            StartRow(ctx, cabac);
        }
        MbInfo* rec = &ctx->mb_cur[ctx->mb_x];
        rec->slice_num = static_cast<uint16_t>(ctx->slice_count);
        ctx->luma_offset = luma_origin + 16 * ctx->mb_y * pitch + 16 * ctx->mb_x;
        ctx->chroma_offset = chroma_origin + 8 * ctx->mb_y * pitch + 16 * ctx->mb_x;
        // The picture lines the macroblock four columns on writes (a hint;
        // the portable kernels do nothing).
        PrefetchMbLines(ctx->current->luma + ctx->luma_offset + 64,
                        ctx->current->chroma + ctx->chroma_offset + 64, pitch, ctx->mb_x);
        ctx->avail = Availability(ctx, addr);
        ctx->avail_rows[ctx->mb_x] = static_cast<uint8_t>(ctx->avail);
        if (inter) {
            SaveLeftColumn(ctx);
        }
        FillNnzCache(ctx);
        if (inter) {
            AVCDEC264_fill_mvridx_cache(ctx, ctx->avail, ctx->mb_x);
        }
        bool end_of_slice;
        if (cabac) {
            if (AVCDEC264_read_one_mb_cabad(ctx, coeffs) < 0) {
                return SliceEnd::kBroken;
            }
            end_of_slice = AVCDEC264_cabad_decode_terminal(&ctx->cabac) != 0;
        } else {
            if (!AVCDEC264_read_one_mb_cavld(ctx, coeffs)) {
                return SliceEnd::kBroken;
            }
            end_of_slice = !MoreRbspData(b) && ctx->skip_run <= 0;
        }
        if (b->pos > b->bit_length + 64u) {
            return SliceEnd::kBroken;
        }
        AVCDEC264_recon_one_macroblock(ctx, coeffs);
        if (ctx->nal_ref_idc != 0) {
            SaveMvRef(ctx);
        }
        ++ctx->mbs_decoded;
        if (end_of_slice) {
            return addr == total - 1 ? SliceEnd::kPictureComplete : SliceEnd::kInsidePicture;
        }
    }
    return SliceEnd::kPictureComplete;
}

}  // namespace avcdec
