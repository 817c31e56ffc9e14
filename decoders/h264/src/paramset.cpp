// Parameter sets: parsing, the decoder's acceptance rules, storage of up to
// 16 of each kind, scaling lists and their level-scale tables.
#include "paramset.h"

#include <cstring>

#include "bitstream.h"
#include "tables.h"

namespace avcdec {

namespace {

// Turns SPS and PPS payloads into the records held in the context. ParseSps does the common SPS
// reading: AVCDEC264_update_handle_sps adds the checks against the running decoder and stores the
// result, while AVCDEC264_interpret_sps only reports it to a caller. A PPS is read against the SPS
// it names, so that SPS has to be stored first, and it takes over the SPS's scaling lists when it
// has none of its own. Both kinds are parsed into work records and reach the stored sets through
// StoreSet only after passing their checks, so a refused set leaves the stored ones as they were.
enum class SpsStatus : uint32_t {
    kOk,
    kReservedBits,  // reserved bits set, or a format the decoder cannot hold
    kMalformedPoc,
    kUnsupported,
};

// ue(v) of a count or size field; out-of-range codes saturate, so the sizes
// derived from them cannot overflow (no valid stream comes near).
int32_t ReadCount(Bitstream* b) {
    const uint32_t v = AVCDEC264_read_ue_golomb(b);
    // With the cap, a width code of 65535 or more gives 65536 macroblocks, or 1048576 samples,
    // which still fits 32 bits. A capped cropping value also still fits its 16-bit field.
    return static_cast<int32_t>(v > 0xFFFF ? 0xFFFF : v);
}

// For these profiles ParseSps reads the extra block with chroma format, bit depths and scaling
// matrices. A profile sorted wrongly here would shift every field read after that block.
bool IsHighProfile(int p) {
    return p == 100 || p == 110 || p == 122 || p == 244 || p == 44;
}

bool KnownProfile(int p) {
    return p == 66 || p == 77 || p == 88 || IsHighProfile(p);
}

// One scaling list (clause 7.3.2.1.1.1) into storage positions; the default
// and fall-back lists are in storage positions already.
void DecodeScalingList(Bitstream* b, uint8_t* dst, int size, const uint8_t* default_list,
                       const uint8_t* fallback) {
    const uint8_t* scan = size == 16 ? AVCDEC264_ZSCAN4 : AVCDEC264_ZSCAN8;
    // A clear flag means the list is not in the stream, and the fall-back is copied whole.
    if (!AVCDEC264_read_bit(b)) {
        std::memcpy(dst, fallback, static_cast<size_t>(size));
        return;
    }
    int last = 8;
    int next = 8;
    for (int j = 0; j < size; ++j) {
        if (next != 0) {
            const int64_t delta = AVCDEC264_read_se_golomb(b);
            // The second modulo is needed because % keeps the sign in C++: last 8 with delta -10
            // gives -2, then 254. The sum is taken in 64 bits so that an extreme delta cannot
            // overflow.
            next = static_cast<int>(((last + delta) % 256 + 256) % 256);
            // A first value of zero (delta -8 from the starting 8) selects the default list, which
            // may differ from the fall-back.
            if (j == 0 && next == 0) {
                std::memcpy(dst, default_list, static_cast<size_t>(size));
                return;
            }
        }
        // Once next is zero no more deltas are read and the last value fills the rest of the list.
        // This also keeps zero out of the stored weights.
        const int value = next == 0 ? last : next;
        dst[scan[j]] = static_cast<uint8_t>(value);
        last = value;
    }
}

// Moves a default table from zigzag order to storage positions, so that DecodeScalingList can copy
// it with a plain memcpy.
void StoreDefault(uint8_t* dst, const uint8_t* zigzag_list, int size) {
    const uint8_t* scan = size == 16 ? AVCDEC264_ZSCAN4 : AVCDEC264_ZSCAN8;
    for (int k = 0; k < size; ++k) {
        dst[scan[k]] = zigzag_list[k];
    }
}

// The scaling matrices of an SPS (sps_mode) or PPS, with the fall-back rules
// of Table 7-2: rule A falls back to the defaults, rule B (a PPS whose SPS
// has matrices) to the SPS's lists.
void DecodeScalingMatrices(Bitstream* b, const Sps* sps, bool sps_mode, bool with_8x8,
                           uint8_t (*list4)[16], uint8_t (*list8)[64]) {
    uint8_t def4[2][16];
    uint8_t def8[2][64];
    for (int i = 0; i < 2; ++i) {
        StoreDefault(def4[i], AVCDEC264_DEFAULT_SCALING4[i], 16);
        StoreDefault(def8[i], AVCDEC264_DEFAULT_SCALING8[i], 64);
    }
    // For an SPS the caller passes the record being filled, with scaling_present already set, so
    // sps_mode is what keeps the lists from falling back to themselves.
    const bool rule_b = !sps_mode && sps->scaling_present;
    for (int i = 0; i < 6; ++i) {
        const uint8_t* def = def4[i < 3 ? 0 : 1];
        const uint8_t* fallback;
        if (i == 0 || i == 3) {
            fallback = rule_b ? sps->scaling4[i] : def;
        } else {
            // Lists 1, 2, 4 and 5 fall back to the list just decoded, so the loop has to run in
            // ascending order. If list 0 is sent and lists 1 and 2 are not, all three are equal.
            fallback = list4[i - 1];
        }
        DecodeScalingList(b, list4[i], 16, def, fallback);
    }
    if (with_8x8) {
        for (int i = 0; i < 2; ++i) {
            DecodeScalingList(b, list8[i], 64, def8[i], rule_b ? sps->scaling8[i] : def8[i]);
        }
    }
}

// A weight of 16 everywhere is the flat matrix that applies when no scaling lists are sent.
void SetFlat(uint8_t (*list4)[16], uint8_t (*list8)[64]) {
    std::memset(list4, 16, 6 * 16);
    std::memset(list8, 16, 2 * 64);
}

// The common SPS parse. `size_only_mbaff` etc. are enforced by the callers
// through the status; the parsed fields land in *s as they are read.
SpsStatus ParseSps(Bitstream* b, Sps* s) {
    // After an early return the fields not yet reached read as zero, which AVCDEC264_interpret_sps
    // relies on.
    std::memset(s, 0, sizeof(*s));
    SetFlat(s->scaling4, s->scaling8);
    s->profile_idc = static_cast<uint8_t>(AVCDEC264_read_n_bits(b, 8));
    if (!KnownProfile(s->profile_idc)) {
        return SpsStatus::kUnsupported;
    }
    // constraint_set0..5_flag; the two reserved_zero bits after them must be 0.
    AVCDEC264_skip_n_bits(b, 6);
    if (AVCDEC264_read_n_bits(b, 2) != 0) {
        return SpsStatus::kReservedBits;
    }
    s->level_idc = static_cast<uint8_t>(AVCDEC264_read_n_bits(b, 8));
    s->id = ReadCount(b);
    s->chroma_format_idc = 1;
    if (IsHighProfile(s->profile_idc)) {
        // Reads chroma format, the two bit depths less 8 and the transform bypass flag, accepting
        // only 4:2:0 with 8 bits and no bypass. The operands run left to right, which keeps the
        // reads in stream order.
        if (AVCDEC264_read_ue_golomb(b) != 1 || AVCDEC264_read_ue_golomb(b) != 0 ||
            AVCDEC264_read_ue_golomb(b) != 0 || AVCDEC264_read_bit(b) != 0) {
            return SpsStatus::kReservedBits;
        }
        if (AVCDEC264_read_bit(b)) {
            s->scaling_present = 1;
            DecodeScalingMatrices(b, s, true, true, s->scaling4, s->scaling8);
        }
    }
    s->log2_max_frame_num = ReadCount(b) + 4;
    const uint32_t poc_type = AVCDEC264_read_ue_golomb(b);
    if (poc_type > 2) {
        return SpsStatus::kMalformedPoc;
    }
    s->poc_type = static_cast<uint8_t>(poc_type);
    if (poc_type == 0) {
        s->log2_max_poc_lsb = ReadCount(b) + 4;
    } else if (poc_type == 1) {
        s->delta_pic_order_always_zero = static_cast<uint8_t>(AVCDEC264_read_bit(b));
        // The three offsets are 32-bit fields: codes of up to 65 bits.
        s->offset_for_non_ref_pic = AVCDEC264_read_se_golomb_long(b);
        s->offset_for_top_to_bottom_field = AVCDEC264_read_se_golomb_long(b);
        const uint32_t cycle = AVCDEC264_read_ue_golomb(b);
        if (cycle > 128) {
            return SpsStatus::kMalformedPoc;
        }
        s->num_ref_frames_in_poc_cycle = static_cast<uint8_t>(cycle);
        for (uint32_t i = 0; i < cycle; ++i) {
            s->offset_for_ref_frame[i] = AVCDEC264_read_se_golomb_long(b);
        }
    }
    const uint32_t num_ref = AVCDEC264_read_ue_golomb(b);
    // Capped so that the narrowing cast cannot wrap a large count to a small one; the limit of 16
    // further down tests the uncapped value.
    s->num_ref_frames = static_cast<uint8_t>(num_ref > 255 ? 255 : num_ref);
    s->gaps_allowed = static_cast<uint8_t>(AVCDEC264_read_bit(b));
    s->width_mbs = ReadCount(b) + 1;
    s->height_map_units = ReadCount(b) + 1;
    s->frame_mbs_only = static_cast<uint8_t>(AVCDEC264_read_bit(b));
    if (!s->frame_mbs_only) {
        s->mb_adaptive_frame_field = static_cast<uint8_t>(AVCDEC264_read_bit(b));
    }
    s->direct_8x8_inference = static_cast<uint8_t>(AVCDEC264_read_bit(b));
    s->frame_cropping = static_cast<uint8_t>(AVCDEC264_read_bit(b));
    if (s->frame_cropping) {
        s->crop_left = static_cast<uint16_t>(ReadCount(b));
        s->crop_right = static_cast<uint16_t>(ReadCount(b));
        s->crop_top = static_cast<uint16_t>(ReadCount(b));
        s->crop_bottom = static_cast<uint16_t>(ReadCount(b));
    }
    // Cropping must leave columns to show.
    const int64_t crop_columns = 2 * (int64_t{s->crop_left} + s->crop_right);
    // These limits are tested only after the last field, so the record is complete even when the
    // answer is kUnsupported. One macroblock is 16 columns wide: left and right offsets adding up
    // to 7 remove 14 and pass, 8 removes all 16 and is refused.
    if (num_ref > 16 || crop_columns >= int64_t{s->width_mbs} * 16 || s->mb_adaptive_frame_field) {
        return SpsStatus::kUnsupported;
    }
    return SpsStatus::kOk;
}

// Reads the VUI up to and including its timing information, and drops it.
void SkipVui(Bitstream* b) {
    if (AVCDEC264_read_bit(b)) {  // aspect_ratio_info_present_flag
        // 255 is the extended aspect ratio code, the one followed by an explicit width and height
        // of 16 bits each.
        if (AVCDEC264_read_n_bits(b, 8) == 255) {
            AVCDEC264_skip_n_bits(b, 32);  // sar_width, sar_height
        }
    }
    if (AVCDEC264_read_bit(b)) {  // overscan_info_present_flag
        AVCDEC264_skip_n_bits(b, 1);
    }
    if (AVCDEC264_read_bit(b)) {  // video_signal_type_present_flag
        AVCDEC264_skip_n_bits(b, 4);
        if (AVCDEC264_read_bit(b)) {
            AVCDEC264_skip_n_bits(b, 24);
        }
    }
    if (AVCDEC264_read_bit(b)) {  // chroma_loc_info_present_flag
        AVCDEC264_read_ue_golomb(b);
        AVCDEC264_read_ue_golomb(b);
    }
    if (AVCDEC264_read_bit(b)) {  // timing_info_present_flag
        // Two 32-bit fields, the tick units and the time scale, and the fixed frame rate flag.
        AVCDEC264_skip_n_bits(b, 65);
    }
}

// A set with a known id is replaced in its slot and the ring position stays. A new id goes to the
// ring position, which runs along with count until the array is full and then overwrites the set
// added longest ago: with 16 slots, the 17th distinct id lands in slot 0.
template <typename Set>
void StoreSet(Set* sets, int32_t* count, int32_t* ring, const Set& work) {
    for (int i = 0; i < *count; ++i) {
        if (sets[i].id == work.id) {
            sets[i] = work;
            return;
        }
    }
    sets[*ring] = work;
    if (*count < kMaxParamSets) {
        ++*count;
    }
    *ring = (*ring + 1) % kMaxParamSets;
}

// Multiplies each weight by the norm factor of its position for the six values of m, so both
// tables must use the same storage order. The 8x8 part is skipped without transform_8x8_mode, when
// scaling8 may hold only zeros.
void BuildQpTable(Pps* p) {
    for (int list = 0; list < 6; ++list) {
        for (int m = 0; m < 6; ++m) {
            for (int i = 0; i < 16; ++i) {
                p->level_scale4[list][m][i] = p->scaling4[list][i] * AVCDEC264_NORM_ADJUST4[m][i];
            }
        }
    }
    if (p->transform_8x8_mode) {
        for (int list = 0; list < 2; ++list) {
            for (int m = 0; m < 6; ++m) {
                for (int i = 0; i < 64; ++i) {
                    p->level_scale8[list][m][i] =
                        p->scaling8[list][i] * AVCDEC264_NORM_ADJUST8[m][i];
                }
            }
        }
    }
}

}  // namespace

// Only the first count slots are searched, so an unused zeroed slot cannot pass for id 0. The
// result points into the stored array, and a later StoreSet may overwrite what it refers to.
const Sps* AVCDEC264_find_sps(const Sps* sets, int count, int id) {
    for (int i = 0; i < count; ++i) {
        if (sets[i].id == id) {
            return &sets[i];
        }
    }
    return nullptr;
}

const Pps* AVCDEC264_find_pps(const Pps* sets, int count, int id) {
    for (int i = 0; i < count; ++i) {
        if (sets[i].id == id) {
            return &sets[i];
        }
    }
    return nullptr;
}

Status AVCDEC264_update_handle_sps(Context* ctx) {
    Sps* s = &ctx->sps_work;
    if (ParseSps(&ctx->bs, s) != SpsStatus::kOk) {
        return kRefused;
    }
    // Field widths the slice layer reads with fixed-length reads.
    if (s->log2_max_frame_num > 16 || (s->poc_type == 0 && s->log2_max_poc_lsb > 16)) {
        return kRefused;
    }
    const int64_t width = int64_t{s->width_mbs} * 16;
    const int64_t height = int64_t{s->height_map_units} * 16 * (s->frame_mbs_only ? 1 : 2);
    // A stored SPS must match the picture size the context already has. With field coding a map
    // unit covers two macroblock rows: 34 units give 34 * 16 * 2 = 1088 lines.
    if (width != ctx->w16 || height != ctx->h16) {
        return kRefused;
    }
    StoreSet(ctx->sps, &ctx->sps_count, &ctx->sps_ring, *s);
    return kOk;
}

Status AVCDEC264_update_handle_pps(Context* ctx) {
    Bitstream* b = &ctx->bs;
    Pps* p = &ctx->pps_work;
    const uint32_t id = AVCDEC264_read_ue_golomb(b);
    const uint32_t sps_id = AVCDEC264_read_ue_golomb(b);
    // Stored ids lie between 0 and 65535, so an sps_id that turns negative in the cast matches
    // none and is refused.
    const Sps* sps = AVCDEC264_find_sps(ctx->sps, ctx->sps_count, static_cast<int>(sps_id));
    if (sps == nullptr || id > 255) {
        return kRefused;
    }
    std::memset(p, 0, sizeof(*p));
    p->id = static_cast<int32_t>(id);
    p->sps_id = static_cast<int32_t>(sps_id);
    p->entropy_coding_mode = static_cast<uint8_t>(AVCDEC264_read_bit(b));
    p->bottom_field_pic_order_present = static_cast<uint8_t>(AVCDEC264_read_bit(b));
    const uint32_t groups = AVCDEC264_read_ue_golomb(b);
    const uint32_t ref0 = AVCDEC264_read_ue_golomb(b);
    const uint32_t ref1 = AVCDEC264_read_ue_golomb(b);
    p->weighted_pred = static_cast<uint8_t>(AVCDEC264_read_bit(b));
    p->weighted_bipred_idc = static_cast<uint8_t>(AVCDEC264_read_n_bits(b, 2));
    const int32_t init_qp = AVCDEC264_read_se_golomb(b);
    const int32_t init_qs = AVCDEC264_read_se_golomb(b);
    const int32_t cqp = AVCDEC264_read_se_golomb(b);
    p->deblocking_control_present = static_cast<uint8_t>(AVCDEC264_read_bit(b));
    p->constrained_intra_pred = static_cast<uint8_t>(AVCDEC264_read_bit(b));
    p->redundant_pic_cnt_present = static_cast<uint8_t>(AVCDEC264_read_bit(b));
    // The second chroma offset equals the first unless the optional tail of the PPS sends its own.
    int32_t cqp2 = cqp;
    // The tail has no presence flag; whether payload bits remain is the only sign of it.
    if (MoreRbspData(b)) {
        p->transform_8x8_mode = static_cast<uint8_t>(AVCDEC264_read_bit(b));
        if (AVCDEC264_read_bit(b)) {
            p->scaling_present = 1;
            DecodeScalingMatrices(b, sps, false, p->transform_8x8_mode, p->scaling4, p->scaling8);
        }
        cqp2 = AVCDEC264_read_se_golomb(b);
    }
    // Reference counts above 32 could not index the 32-entry lists.
    if (groups != 0 || ref0 > 31 || ref1 > 31 || init_qp < -26 || init_qp > 25 || cqp < -12 ||
        cqp > 12 || cqp2 < -12 || cqp2 > 12) {
        return kRefused;
    }
    p->num_slice_groups = 1;
    p->num_ref_idx_default[0] = static_cast<uint8_t>(ref0 + 1);
    p->num_ref_idx_default[1] = static_cast<uint8_t>(ref1 + 1);
    // The accepted range of -26 to 25 becomes a QP of 0 to 51.
    p->pic_init_qp = static_cast<int16_t>(init_qp + 26);
    p->pic_init_qs_minus26 = static_cast<int16_t>(init_qs);
    p->chroma_qp_offset[0] = static_cast<int16_t>(cqp);
    p->chroma_qp_offset[1] = static_cast<int16_t>(cqp2);
    // Without matrices of its own the PPS copies the SPS's lists, or flat ones if the SPS has none
    // either, so later users need to look only at the PPS.
    if (!p->scaling_present) {
        if (sps->scaling_present) {
            std::memcpy(p->scaling4, sps->scaling4, sizeof(p->scaling4));
            std::memcpy(p->scaling8, sps->scaling8, sizeof(p->scaling8));
        } else {
            SetFlat(p->scaling4, p->scaling8);
        }
    }
    // When neither set sends matrices, the level-scale tables keep the zeros from the memset, and
    // scaling_present in both sets tells that they were not built.
    if (p->scaling_present || sps->scaling_present) {
        BuildQpTable(p);
    }
    StoreSet(ctx->pps, &ctx->pps_count, &ctx->pps_ring, *p);
    return kOk;
}

// Works on a local record and stores nothing. The detail record is written through pDetail even on
// failure, so info and pDetail must both be valid.
uint32_t AVCDEC264_interpret_sps(Bitstream* b, AVC_SPS_INFO* info) {
    Sps s;
    const SpsStatus st = ParseSps(b, &s);
    AVC_SPS_DETAIL* d = info->pDetail;
    d->nProfile = s.profile_idc;
    d->nLevel = s.level_idc;
    // Once read, this field is at least 4, so zero means the parse stopped before it and the
    // caller's value is left alone.
    if (st == SpsStatus::kOk || s.log2_max_frame_num != 0) {
        d->nLog2MaxFrameNum = s.log2_max_frame_num;
    }
    d->nNumRefFrames = s.num_ref_frames;
    // Each failure returns here, so the size, field coding and cropping outputs are written only
    // for an accepted SPS.
    switch (st) {
        case SpsStatus::kUnsupported:
            return AVC_ERR_UNSUPPORTED;
        case SpsStatus::kMalformedPoc:
            return AVC_ERR_INCOMPLETE;
        case SpsStatus::kReservedBits:
            return 0;
        case SpsStatus::kOk:
            break;
    }
    info->nWidth = s.width_mbs * 16;
    info->nHeight = s.height_map_units * 16 * (s.frame_mbs_only ? 1 : 2);
    d->nFieldCoding = s.frame_mbs_only ? 0 : 1;
    // Vertical cropping counts in chroma lines, 2 luma lines each, and doubles when fields are
    // allowed. Cutting 1088 lines to 1080 takes a bottom offset of 4 in the first case and 2 in
    // the second.
    const int unit = s.frame_mbs_only ? 2 : 4;
    d->nCropLeft = s.crop_left * 2;
    d->nCropRight = s.crop_right * 2;
    d->nCropTop = s.crop_top * unit;
    d->nCropBottom = s.crop_bottom * unit;
    // ParseSps stops right before this flag, so the reader must not be moved between the two.
    if (AVCDEC264_read_bit(b)) {  // vui_parameters_present_flag
        SkipVui(b);
    }
    return AVC_OK;
}

}  // namespace avcdec
