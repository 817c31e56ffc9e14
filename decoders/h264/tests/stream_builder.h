// Hand-built streams for the decoder's tests: parameter sets, I slices of
// I_PCM and Intra 16x16 macroblocks, and P and B slices with reference list
// modification, prediction weights, marking commands and P and B
// macroblocks, written with the harness's bit writer.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include <testsupport/BitWriter.h>

namespace avctest {

struct SpsOptions {
    int profile = 66;
    int constraint_bits = 0;  // constraint_set0..5 flags and reserved_zero_2bits (8 bits)
    int chroma_format = 1;    // written for the high profiles
    int id = 0;
    int log2_max_frame_num_minus4 = 0;
    int poc_type = 2;
    int poc_cycle = 0;                          // poc_type 1: offsets of 1, ...
    std::vector<int32_t> offset_for_ref_frame;  // ... or these offsets
    // poc_type 1: delta_pic_order_always_zero_flag 0 also with explicit
    // offsets (the slices then carry delta_pic_order_cnt), and the offsets
    // of non-reference pictures and of the bottom field.
    bool poc_deltas = false;
    int offset_for_non_ref_pic = 0;
    int offset_for_top_to_bottom_field = 0;
    int num_ref_frames = 1;
    bool gaps_allowed = false;
    int width_mbs = 22;
    int height_map_units = 18;
    int frame_mbs_only = 1;
    int mbaff = 0;
    bool crop = false;
    int crop_left = 0, crop_right = 0, crop_top = 0, crop_bottom = 0;
    int direct_8x8_inference = 1;
    int log2_max_poc_lsb_minus4 = 0;  // poc_type 0
    // seq_scaling_matrix_present_flag when not empty (high profiles): the
    // eight lists, see WriteScalingLists.
    std::vector<std::vector<int>> scaling;
};

// scaling_list() syntax of `count` lists: an empty list is not present
// (the fall-back rule applies), {0} asks for the default list
// (useDefaultScalingMatrixFlag), otherwise its 16 or 64 values in zig-zag
// order, each 1 to 255.
inline void WriteScalingLists(BitWriter& w, const std::vector<std::vector<int>>& lists, int count) {
    for (int i = 0; i < count; ++i) {
        const std::vector<int>& list = lists[static_cast<size_t>(i)];
        w.Bit(list.empty() ? 0 : 1);
        if (list.empty()) {
            continue;
        }
        if (list.size() == 1) {
            w.Se(-8);  // nextScale 0 at the first position
            continue;
        }
        int last = 8;
        for (int v : list) {
            w.Se((v - last + 128 + 256) % 256 - 128);
            last = v;
        }
    }
}

inline std::vector<uint8_t> SpsRbsp(const SpsOptions& o) {
    BitWriter w;
    w.Bits(static_cast<uint32_t>(o.profile), 8);
    w.Bits(static_cast<uint32_t>(o.constraint_bits), 8);
    w.Bits(30, 8);
    w.Ue(static_cast<uint32_t>(o.id));
    if (o.profile == 100 || o.profile == 110 || o.profile == 122 || o.profile == 244 ||
        o.profile == 44) {
        w.Ue(static_cast<uint32_t>(o.chroma_format));
        w.Ue(0);
        w.Ue(0);
        w.Bit(0);
        w.Bit(o.scaling.empty() ? 0 : 1);
        if (!o.scaling.empty()) {
            WriteScalingLists(w, o.scaling, 8);
        }
    }
    w.Ue(static_cast<uint32_t>(o.log2_max_frame_num_minus4));
    w.Ue(static_cast<uint32_t>(o.poc_type));
    if (o.poc_type == 0) {
        w.Ue(static_cast<uint32_t>(o.log2_max_poc_lsb_minus4));
    } else if (o.poc_type == 1) {
        // delta_pic_order_always_zero_flag set with explicit offsets unless
        // poc_deltas: the slices carry no delta_pic_order_cnt.
        w.Bit(o.offset_for_ref_frame.empty() || o.poc_deltas ? 0 : 1);
        w.Se(o.offset_for_non_ref_pic);
        w.Se(o.offset_for_top_to_bottom_field);
        if (o.offset_for_ref_frame.empty()) {
            w.Ue(static_cast<uint32_t>(o.poc_cycle));
            for (int i = 0; i < o.poc_cycle; ++i) {
                w.Se(1);
            }
        } else {
            w.Ue(static_cast<uint32_t>(o.offset_for_ref_frame.size()));
            for (int32_t v : o.offset_for_ref_frame) {
                w.Se(v);
            }
        }
    }
    w.Ue(static_cast<uint32_t>(o.num_ref_frames));
    w.Bit(o.gaps_allowed ? 1 : 0);
    w.Ue(static_cast<uint32_t>(o.width_mbs - 1));
    w.Ue(static_cast<uint32_t>(o.height_map_units - 1));
    w.Bit(static_cast<uint32_t>(o.frame_mbs_only));
    if (!o.frame_mbs_only) {
        w.Bit(static_cast<uint32_t>(o.mbaff));
    }
    w.Bit(static_cast<uint32_t>(o.direct_8x8_inference));
    w.Bit(o.crop ? 1 : 0);
    if (o.crop) {
        w.Ue(static_cast<uint32_t>(o.crop_left));
        w.Ue(static_cast<uint32_t>(o.crop_right));
        w.Ue(static_cast<uint32_t>(o.crop_top));
        w.Ue(static_cast<uint32_t>(o.crop_bottom));
    }
    w.Bit(0);  // no VUI
    w.Trailing();
    return w.Bytes();
}

struct PpsOptions {
    int id = 0;
    int sps_id = 0;
    bool cabac = false;
    bool bottom_field_pic_order = false;
    int num_ref_idx_l0_minus1 = 0;
    int num_ref_idx_l1_minus1 = 0;
    bool weighted_pred = false;
    int weighted_bipred_idc = 0;
    int init_qp_minus26 = 0;
    int chroma_qp_offset = 0;
    bool redundant_pic_cnt_present = false;
    bool transform_8x8_mode = false;  // written with the PPS's optional tail
    // pic_scaling_matrix_present_flag when not empty (with the tail): six
    // lists, eight with the 8x8 transform, see WriteScalingLists.
    std::vector<std::vector<int>> scaling;
};

inline std::vector<uint8_t> PpsRbsp(const PpsOptions& o) {
    BitWriter w;
    w.Ue(static_cast<uint32_t>(o.id));
    w.Ue(static_cast<uint32_t>(o.sps_id));
    w.Bit(o.cabac ? 1 : 0);
    w.Bit(o.bottom_field_pic_order ? 1 : 0);
    w.Ue(0);  // one slice group
    w.Ue(static_cast<uint32_t>(o.num_ref_idx_l0_minus1));
    w.Ue(static_cast<uint32_t>(o.num_ref_idx_l1_minus1));
    w.Bit(o.weighted_pred ? 1 : 0);
    w.Bits(static_cast<uint32_t>(o.weighted_bipred_idc), 2);
    w.Se(o.init_qp_minus26);
    w.Se(0);
    w.Se(o.chroma_qp_offset);
    w.Bit(1);  // deblocking_filter_control_present_flag
    w.Bit(0);
    w.Bit(o.redundant_pic_cnt_present ? 1 : 0);
    if (o.transform_8x8_mode || !o.scaling.empty()) {
        w.Bit(o.transform_8x8_mode ? 1 : 0);
        w.Bit(o.scaling.empty() ? 0 : 1);
        if (!o.scaling.empty()) {
            WriteScalingLists(w, o.scaling, o.transform_8x8_mode ? 8 : 6);
        }
        w.Se(o.chroma_qp_offset);
    }
    w.Trailing();
    return w.Bytes();
}

// Macroblocks of the slice: a writer for each, called with the bit writer
// and the macroblock address.
using MbWriter = std::function<void(BitWriter&, int)>;

// pred_weight_table(): the denominators and, per list entry, the weight and
// offset of luma and of both chroma components (absent: flag 0).
struct WeightEntry {
    bool luma = false;
    int luma_weight = 0, luma_offset = 0;
    bool chroma = false;
    int chroma_weight[2] = {0, 0}, chroma_offset[2] = {0, 0};
};
struct WeightTable {
    int luma_denom = 0;
    int chroma_denom = 0;
    std::vector<WeightEntry> list[2];  // one entry per active reference index
};

inline void WriteWeightTable(BitWriter& w, const WeightTable& t, int lists) {
    w.Ue(static_cast<uint32_t>(t.luma_denom));
    w.Ue(static_cast<uint32_t>(t.chroma_denom));
    for (int l = 0; l < lists; ++l) {
        for (const WeightEntry& e : t.list[l]) {
            w.Bit(e.luma ? 1 : 0);
            if (e.luma) {
                w.Se(e.luma_weight);
                w.Se(e.luma_offset);
            }
            w.Bit(e.chroma ? 1 : 0);
            if (e.chroma) {
                for (int c = 0; c < 2; ++c) {
                    w.Se(e.chroma_weight[c]);
                    w.Se(e.chroma_offset[c]);
                }
            }
        }
    }
}

struct SliceOptions {
    int first_mb = 0;
    int slice_type = 7;  // 7 I, 5 P, 6 B
    int pps_id = 0;
    bool idr = true;
    int nal_ref_idc = 3;  // 0 writes no marking (BuildPicture's NAL header)
    int frame_num = 0;    // 4 bits (log2_max_frame_num 4)
    // field_pic_flag and bottom_field_flag, written when >= 0 (the SPS's
    // frame_mbs_only_flag 0): 0 a frame, 1 the top field, 2 the bottom field.
    int field = -1;
    int poc_lsb = -1;  // written when >= 0 (SPS poc_type 0)
    // delta_pic_order_cnt[0] and [1] as many as given (SPS poc_type 1 with
    // poc_deltas; [1] for a frame whose PPS has bottom_field_pic_order).
    std::vector<int> delta_poc;
    int poc_lsb_bits = 4;      // log2_max_pic_order_cnt_lsb of the SPS
    int delta_poc_bottom = 0;  // written when the PPS says so (bottom_field_pic_order)
    bool bottom_field_pic_order = false;
    int redundant_pic_cnt = -1;     // written when >= 0
    int num_ref_idx_active = 0;     // P, B: written as an override when above 0
    int num_ref_idx_l1_active = 1;  // B: list 1 of the override
    // ref_pic_list_modification commands of list 0 (P, B) and list 1 (B), {idc, value}.
    std::vector<std::array<int, 2>> reorder;
    std::vector<std::array<int, 2>> reorder_l1;
    bool direct_spatial = true;  // B: direct_spatial_mv_pred_flag
    // The pred_weight_table, written when the PPS asks for one (set both).
    bool weights_present = false;
    WeightTable weights;
    bool long_term_reference = false;  // IDR
    // memory_management_control_operation commands {op, value, value}.
    std::vector<std::array<int, 3>> mmco;
    bool adaptive_marking = false;  // written with the commands above
    int qp_delta = 0;
    int deblocking_idc = 1;
    int mb_count = 0;
    // CABAC slice data (the PPS's entropy_coding_mode_flag): the data ends
    // with the engine's flush, whose last bit is the rbsp_stop_one_bit.
    bool cabac = false;
};

// The slice header, then `data` (the slice data), then the trailing bits.
inline std::vector<uint8_t> SliceRbsp(const SliceOptions& o,
                                      const std::function<void(BitWriter&)>& data) {
    BitWriter w;
    w.Ue(static_cast<uint32_t>(o.first_mb));
    w.Ue(static_cast<uint32_t>(o.slice_type));
    w.Ue(static_cast<uint32_t>(o.pps_id));
    w.Bits(static_cast<uint32_t>(o.frame_num), 4);
    if (o.field >= 0) {
        w.Bit(o.field > 0 ? 1 : 0);
        if (o.field > 0) {
            w.Bit(o.field == 2 ? 1 : 0);
        }
    }
    if (o.idr) {
        w.Ue(0);
    }
    if (o.poc_lsb >= 0) {
        w.Bits(static_cast<uint32_t>(o.poc_lsb), o.poc_lsb_bits);
        if (o.bottom_field_pic_order) {
            w.Se(o.delta_poc_bottom);
        }
    }
    for (const int d : o.delta_poc) {
        w.Se(d);
    }
    if (o.redundant_pic_cnt >= 0) {
        w.Ue(static_cast<uint32_t>(o.redundant_pic_cnt));
    }
    const bool p = o.slice_type % 5 == 0;
    const bool b = o.slice_type % 5 == 1;
    if (b) {
        w.Bit(o.direct_spatial ? 1 : 0);
    }
    if (p || b) {
        w.Bit(o.num_ref_idx_active > 0 ? 1 : 0);
        if (o.num_ref_idx_active > 0) {
            w.Ue(static_cast<uint32_t>(o.num_ref_idx_active - 1));
            if (b) {
                w.Ue(static_cast<uint32_t>(o.num_ref_idx_l1_active - 1));
            }
        }
        for (const auto* list : {&o.reorder, &o.reorder_l1}) {
            if (list == &o.reorder_l1 && !b) {
                break;
            }
            w.Bit(list->empty() ? 0 : 1);
            if (!list->empty()) {
                for (const auto& c : *list) {
                    w.Ue(static_cast<uint32_t>(c[0]));
                    w.Ue(static_cast<uint32_t>(c[1]));
                }
                w.Ue(3);
            }
        }
        if (o.weights_present) {
            WriteWeightTable(w, o.weights, b ? 2 : 1);
        }
    }
    if (o.nal_ref_idc != 0) {
        if (o.idr) {
            w.Bit(0);
            w.Bit(o.long_term_reference ? 1 : 0);
        } else {
            w.Bit(o.adaptive_marking ? 1 : 0);
            if (o.adaptive_marking) {
                for (const auto& c : o.mmco) {
                    w.Ue(static_cast<uint32_t>(c[0]));
                    if (c[0] == 1 || c[0] == 2 || c[0] == 3 || c[0] == 4 || c[0] == 6) {
                        w.Ue(static_cast<uint32_t>(c[1]));
                    }
                    if (c[0] == 3) {
                        w.Ue(static_cast<uint32_t>(c[2]));
                    }
                }
                w.Ue(0);
            }
        }
    }
    w.Se(o.qp_delta);
    w.Ue(static_cast<uint32_t>(o.deblocking_idc));
    if (o.deblocking_idc != 1) {
        w.Se(0);
        w.Se(0);
    }
    if (o.cabac) {
        while (!w.Aligned()) {
            w.Bit(1);  // cabac_alignment_one_bit
        }
        data(w);
        w.AlignZero();
    } else {
        data(w);
        w.Trailing();
    }
    return w.Bytes();
}

inline std::vector<uint8_t> SliceRbsp(const SliceOptions& o, const MbWriter& mb) {
    return SliceRbsp(o, [&](BitWriter& w) {
        for (int i = 0; i < o.mb_count; ++i) {
            mb(w, o.first_mb + i);
        }
    });
}

// I_PCM samples after the alignment: 256 luma, 64 Cb, 64 Cr from `sample`.
inline void WritePcmSamples(BitWriter& w, const std::function<uint8_t(int plane, int i)>& sample) {
    w.AlignZero();
    for (int i = 0; i < 256; ++i) {
        w.Bits(sample(0, i), 8);
    }
    for (int p = 1; p <= 2; ++p) {
        for (int i = 0; i < 64; ++i) {
            w.Bits(sample(p, i), 8);
        }
    }
}

// I_PCM in an I slice: mb_type 25 and the samples (in a P slice mb_type 30).
inline void WritePcm(BitWriter& w, const std::function<uint8_t(int plane, int i)>& sample,
                     int mb_type = 25) {
    w.Ue(static_cast<uint32_t>(mb_type));
    WritePcmSamples(w, sample);
}

// P macroblocks without residual (coded_block_pattern 0), after their
// mb_skip_run. ref_idx is te(v) for `refs` active references: nothing for
// one, one inverted bit for two, ue(v) above.
inline void WriteRefIdx(BitWriter& w, int ref, int refs) {
    if (refs == 2) {
        w.Bit(ref == 0 ? 1 : 0);
    } else if (refs > 2) {
        w.Ue(static_cast<uint32_t>(ref));
    }
}

// P_L0_16x16 with one vector difference.
inline void WriteP16x16(BitWriter& w, int ref, int refs, int mvd_x, int mvd_y) {
    w.Ue(0);
    WriteRefIdx(w, ref, refs);
    w.Se(mvd_x);
    w.Se(mvd_y);
    w.Ue(0);  // coded_block_pattern 0
}

// P_8x8 of four P_L0_4x4 sub-macroblocks: the reference of each 8x8 block
// and the vector differences of the 16 4x4 blocks in sub-macroblock order.
// P_8x8ref0 (ref0) codes no reference index: every one is 0.
inline void WriteP8x8Of4x4(BitWriter& w, int ref, int refs, const int (*mvd)[2],
                           bool ref0 = false) {
    w.Ue(ref0 ? 4 : 3);
    for (int i = 0; i < 4; ++i) {
        w.Ue(3);
    }
    for (int i = 0; i < 4 && !ref0; ++i) {
        WriteRefIdx(w, ref, refs);
    }
    for (int i = 0; i < 16; ++i) {
        w.Se(mvd[i][0]);
        w.Se(mvd[i][1]);
    }
    w.Ue(0);
}

// B macroblocks without residual. B_L0_16x16, B_L1_16x16 or B_Bi_16x16
// (mb_type 1, 2, 3) with the reference index (te(v) for `refs` active
// entries) and vector difference of each list it uses.
struct BPart {
    int ref = 0;
    int mvd_x = 0, mvd_y = 0;
};
inline void WriteB16x16(BitWriter& w, int mb_type, const BPart& l0, int refs0, const BPart& l1,
                        int refs1) {
    w.Ue(static_cast<uint32_t>(mb_type));
    const bool uses0 = mb_type != 2;
    const bool uses1 = mb_type != 1;
    if (uses0) {
        WriteRefIdx(w, l0.ref, refs0);
    }
    if (uses1) {
        WriteRefIdx(w, l1.ref, refs1);
    }
    for (const BPart* p : {uses0 ? &l0 : nullptr, uses1 ? &l1 : nullptr}) {
        if (p != nullptr) {
            w.Se(p->mvd_x);
            w.Se(p->mvd_y);
        }
    }
    w.Ue(0);  // coded_block_pattern 0
}

// B_8x8 (mb_type 22) of four 8x8 sub-macroblocks: sub_mb_type 0 (direct),
// 1 (L0), 2 (L1) or 3 (Bi), with the reference index and vector difference
// of each list a non-direct one uses.
inline void WriteB8x8(BitWriter& w, const int (&sub)[4], const BPart (&l0)[4], int refs0,
                      const BPart (&l1)[4], int refs1) {
    w.Ue(22);
    for (int t : sub) {
        w.Ue(static_cast<uint32_t>(t));
    }
    const auto uses = [&](int k, int list) {
        return sub[k] != 0 && (list == 0 ? sub[k] != 2 : sub[k] != 1);
    };
    for (int k = 0; k < 4; ++k) {
        if (uses(k, 0)) {
            WriteRefIdx(w, l0[k].ref, refs0);
        }
    }
    for (int k = 0; k < 4; ++k) {
        if (uses(k, 1)) {
            WriteRefIdx(w, l1[k].ref, refs1);
        }
    }
    for (int list = 0; list < 2; ++list) {
        for (int k = 0; k < 4; ++k) {
            if (uses(k, list)) {
                const BPart& p = list == 0 ? l0[k] : l1[k];
                w.Se(p.mvd_x);
                w.Se(p.mvd_y);
            }
        }
    }
    w.Ue(0);  // coded_block_pattern 0
}

// Intra 16x16 DC prediction (I_16x16_2_0_0), chroma DC, and an empty luma
// DC block, whose coeff_token depends on the neighbour count nC (Table 9-5).
inline void WriteIntra16Dc(BitWriter& w, int qp_delta = 0, int nc = 0) {
    w.Ue(3);
    w.Ue(0);
    w.Se(qp_delta);
    if (nc < 2) {
        w.Bits(1, 1);
    } else if (nc < 4) {
        w.Bits(3, 2);
    } else if (nc < 8) {
        w.Bits(15, 4);
    } else {
        w.Bits(3, 6);
    }
}

// SPS, PPS and one IDR slice of the given macroblocks, as one access unit.
inline std::vector<uint8_t> BuildIntraPicture(const SpsOptions& sps, const PpsOptions& pps,
                                              SliceOptions slice, const MbWriter& mb) {
    std::vector<uint8_t> au;
    AppendNal(&au, 3, 7, SpsRbsp(sps));
    AppendNal(&au, 3, 8, PpsRbsp(pps));
    if (slice.mb_count == 0) {
        slice.mb_count = sps.width_mbs * sps.height_map_units * (sps.frame_mbs_only ? 1 : 2);
    }
    AppendNal(&au, 3, slice.idr ? 5 : 1, SliceRbsp(slice, mb));
    return au;
}

// One slice NAL unit (nal_ref_idc and type from the options) with the
// given slice data.
inline std::vector<uint8_t> BuildSlice(const SliceOptions& slice,
                                       const std::function<void(BitWriter&)>& data) {
    std::vector<uint8_t> au;
    AppendNal(&au, slice.nal_ref_idc, slice.idr ? 5 : 1, SliceRbsp(slice, data));
    return au;
}

}  // namespace avctest
