// Hand-built streams for the decoder's tests: parameter sets and I slices of
// I_PCM and Intra 16x16 macroblocks, written with the harness's bit writer.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "bit_writer.h"

namespace avctest {

struct SpsOptions {
    int profile = 66;
    int constraint_bits = 0;  // constraint_set0..5 flags and reserved_zero_2bits (8 bits)
    int chroma_format = 1;    // written for the high profiles
    int id = 0;
    int log2_max_frame_num_minus4 = 0;
    int poc_type = 2;
    int poc_cycle = 0;
    int num_ref_frames = 1;
    int width_mbs = 22;
    int height_map_units = 18;
    int frame_mbs_only = 1;
    int mbaff = 0;
    bool crop = false;
    int crop_left = 0, crop_right = 0, crop_top = 0, crop_bottom = 0;
};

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
        w.Bit(0);
    }
    w.Ue(static_cast<uint32_t>(o.log2_max_frame_num_minus4));
    w.Ue(static_cast<uint32_t>(o.poc_type));
    if (o.poc_type == 0) {
        w.Ue(0);
    } else if (o.poc_type == 1) {
        w.Bit(0);
        w.Se(0);
        w.Se(0);
        w.Ue(static_cast<uint32_t>(o.poc_cycle));
        for (int i = 0; i < o.poc_cycle; ++i) {
            w.Se(1);
        }
    }
    w.Ue(static_cast<uint32_t>(o.num_ref_frames));
    w.Bit(0);
    w.Ue(static_cast<uint32_t>(o.width_mbs - 1));
    w.Ue(static_cast<uint32_t>(o.height_map_units - 1));
    w.Bit(static_cast<uint32_t>(o.frame_mbs_only));
    if (!o.frame_mbs_only) {
        w.Bit(static_cast<uint32_t>(o.mbaff));
    }
    w.Bit(1);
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
    int num_ref_idx_l0_minus1 = 0;
    int init_qp_minus26 = 0;
    int chroma_qp_offset = 0;
    bool redundant_pic_cnt_present = false;
};

inline std::vector<uint8_t> PpsRbsp(const PpsOptions& o) {
    BitWriter w;
    w.Ue(static_cast<uint32_t>(o.id));
    w.Ue(static_cast<uint32_t>(o.sps_id));
    w.Bit(0);  // CAVLC
    w.Bit(0);
    w.Ue(0);  // one slice group
    w.Ue(static_cast<uint32_t>(o.num_ref_idx_l0_minus1));
    w.Ue(0);
    w.Bit(0);
    w.Bits(0, 2);
    w.Se(o.init_qp_minus26);
    w.Se(0);
    w.Se(o.chroma_qp_offset);
    w.Bit(1);  // deblocking_filter_control_present_flag
    w.Bit(0);
    w.Bit(o.redundant_pic_cnt_present ? 1 : 0);
    w.Trailing();
    return w.Bytes();
}

// Macroblocks of the slice: a writer for each, called with the bit writer
// and the macroblock address.
using MbWriter = std::function<void(BitWriter&, int)>;

struct SliceOptions {
    int first_mb = 0;
    int pps_id = 0;
    bool idr = true;
    int frame_num = 0;           // 4 bits (log2_max_frame_num 4)
    int redundant_pic_cnt = -1;  // written when >= 0
    int qp_delta = 0;
    int deblocking_idc = 1;
    int mb_count = 0;
};

inline std::vector<uint8_t> SliceRbsp(const SliceOptions& o, const MbWriter& mb) {
    BitWriter w;
    w.Ue(static_cast<uint32_t>(o.first_mb));
    w.Ue(7);  // I
    w.Ue(static_cast<uint32_t>(o.pps_id));
    w.Bits(static_cast<uint32_t>(o.frame_num), 4);
    if (o.idr) {
        w.Ue(0);
    }
    if (o.redundant_pic_cnt >= 0) {
        w.Ue(static_cast<uint32_t>(o.redundant_pic_cnt));
    }
    if (o.idr) {
        w.Bit(0);
        w.Bit(0);
    } else {
        w.Bit(0);
    }
    w.Se(o.qp_delta);
    w.Ue(static_cast<uint32_t>(o.deblocking_idc));
    if (o.deblocking_idc != 1) {
        w.Se(0);
        w.Se(0);
    }
    for (int i = 0; i < o.mb_count; ++i) {
        mb(w, o.first_mb + i);
    }
    w.Trailing();
    return w.Bytes();
}

// I_PCM: mb_type 25, alignment, 256 luma, 64 Cb, 64 Cr samples from `sample`.
inline void WritePcm(BitWriter& w, const std::function<uint8_t(int plane, int i)>& sample) {
    w.Ue(25);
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

}  // namespace avctest
