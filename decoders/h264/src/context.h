// The decoder context and the records every stage of the decoder shares.
// The context sits at the first 64-byte boundary of the caller's block; every
// other buffer is carved from the block behind it (mbuffer.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include <avcdec/AVCDecoder.h>
#include "status.h"

namespace avcdec {

constexpr int kMaxParamSets = 16;
constexpr int kPictureRecords = 18;
constexpr int kMaxRefIdx = 32;
constexpr int kMaxSlices = 1000;
// Padding of the decoded planes: 32 luma columns left and right, 40 rows above
// and below; chroma (interleaved Cb, Cr) keeps 32 bytes and 20 rows.
constexpr int kPadX = 32;
constexpr int kPadY = 40;
constexpr int kPadYC = 20;
// Limit of the memory-size dry run.
constexpr uint64_t kDryRunLimit = 0x40000000;

// Bit reader over the RBSP of one NAL unit. Bytes past `end` read as zero.
struct Bitstream {
    uint32_t bit_length;  // payload bits counted from `data`, up to the stop bit
    const uint8_t* data;  // first byte of the NAL unit as stored
    uint32_t pos;         // bits consumed from `data`
    const uint8_t* end;   // end of the readable bytes (the access unit's end)
};

struct Sps {
    int32_t id;
    int32_t log2_max_frame_num;
    int32_t log2_max_poc_lsb;
    uint8_t profile_idc;
    uint8_t level_idc;
    uint8_t chroma_format_idc;
    uint8_t scaling_present;
    uint8_t poc_type;
    uint8_t delta_pic_order_always_zero;
    uint8_t num_ref_frames_in_poc_cycle;
    int32_t offset_for_non_ref_pic;
    int32_t offset_for_top_to_bottom_field;
    int32_t offset_for_ref_frame[128];
    uint8_t num_ref_frames;
    uint8_t gaps_allowed;
    int32_t width_mbs;
    int32_t height_map_units;
    uint8_t frame_mbs_only;
    uint8_t mb_adaptive_frame_field;
    uint8_t direct_8x8_inference;
    uint8_t frame_cropping;
    uint16_t crop_left, crop_right, crop_top, crop_bottom;
    uint8_t scaling4[6][16];  // Intra Y, Cb, Cr, Inter Y, Cb, Cr; position 4 * column + row
    uint8_t scaling8[2][64];  // Intra Y, Inter Y; position 8 * column + row
};

struct Pps {
    int32_t id;
    int32_t sps_id;
    uint8_t entropy_coding_mode;
    uint8_t bottom_field_pic_order_present;
    uint8_t num_slice_groups;
    uint8_t num_ref_idx_default[2];
    uint8_t weighted_pred;
    uint8_t weighted_bipred_idc;
    uint8_t deblocking_control_present;
    int16_t pic_init_qp;
    int16_t pic_init_qs_minus26;
    int16_t chroma_qp_offset[2];  // Cb, Cr
    uint8_t scaling4[6][16];
    uint8_t scaling8[2][64];
    int32_t level_scale4[6][6][16];  // list, QP % 6, position
    int32_t level_scale8[2][6][64];
    uint8_t redundant_pic_cnt_present;
    uint8_t constrained_intra_pred;
    uint8_t transform_8x8_mode;
    uint8_t scaling_present;
};

// One picture buffer slot.
struct Picture {
    uint8_t* luma;    // padded plane, stride W16 + 64
    uint8_t* chroma;  // interleaved Cb, Cr, same stride
    // Co-located motion of a reference picture, for direct prediction: per
    // macroblock the reference of each 8x8 block (list 0, or list 1 when the
    // block does not use list 0: kColList1 added; -1 for none and intra),
    // the shape, and the 16 vectors of those lists in raster order.
    int8_t* col_ref;
    uint8_t* col_shape;
    int32_t* col_mv;
    int32_t frame_num;  // -1 when free
    int64_t pic_num;
    int32_t poc, top_poc, bottom_poc;
    uint8_t long_term;
    uint8_t ref_fields;  // bit 0 top, bit 1 bottom
    uint8_t structure;   // 0 free, 1 top, 2 bottom, 3 frame
    uint8_t nal_ref_idc;
    uint8_t num_ref_idx_active[2];
    int32_t long_term_frame_idx;
    int32_t border_state;  // 4 frame borders filled; bits 0/1 field borders
    int32_t slot;          // index of the slot in the decoder's picture array
    // Identity of a list entry: 2 x slot, plus 1 for a bottom field entry
    // (the two fields of a frame are different references).
    int8_t id;
    uint8_t field_coded;   // decoded as field pictures
    uint8_t coded_fields;  // fields decoded so far (bit 0 top, bit 1 bottom)
    // Predicted from no missing reference: decoded from an IDR picture or a
    // recovery point on (a stream joined mid-way has none before).
    uint8_t recovered;
    uint8_t intra_only;  // every slice so far an I slice
    // Whose samples the picture holds: its own number, or that of the
    // reference a frame standing in for a lost one copied (the deblocking
    // filter takes the two as one reference).
    uint32_t samples;
    // Reference identities (picture slots) of the lists of the slices
    // decoded into the picture, [frame or top field, bottom field][list],
    // for the co-located reference map of temporal direct prediction.
    int8_t col_ids[2][2][kMaxRefIdx];
};

// A co-located reference taken from list 1 (the block used list 1 only).
constexpr int8_t kColList1 = 32;

// Macroblock information record: two rows of one record per macroblock
// column (the current row and the row above).
struct MbInfo {
    int8_t ref[2][4];       // bottom-row reference indices, lists 0 and 1
    int16_t mv[2][4][2];    // bottom-row motion vectors
    uint8_t nnz[8];         // bottom-row non-zero counts: luma 4, Cb 2, Cr 2
    int8_t intra_modes[4];  // bottom-row Intra 4x4 modes
    uint16_t kind;          // macroblock flags (kMb* below)
    int16_t qp;             // QP used by the deblocking filter (0 for I_PCM)
    uint16_t cbp;           // coded word (kCoded* below)
    uint8_t direct[2];      // direct flags of the bottom 8x8 blocks
    uint16_t slice_num;     // slice of the picture the macroblock belongs to
};
static_assert(sizeof(MbInfo) == 62, "macroblock record is 62 bytes");
static_assert(offsetof(MbInfo, nnz) == 40 && offsetof(MbInfo, kind) == 52 &&
                  offsetof(MbInfo, qp) == 54 && offsetof(MbInfo, cbp) == 56 &&
                  offsetof(MbInfo, direct) == 58 && offsetof(MbInfo, slice_num) == 60,
              "macroblock record layout");

// Macroblock flags.
constexpr uint16_t kMbPartMask = 0x3;
constexpr uint16_t kMbSubPart = 0x4;
constexpr uint16_t kMbIntraNxN = 0x10;
constexpr uint16_t kMbIntra16 = 0x20;
constexpr uint16_t kMbTransform8x8 = 0x40;
constexpr uint16_t kMbPcm = 0x80;
constexpr uint16_t kMbChromaModeShift = 8;
constexpr uint16_t kMbRef0 = 0x200;
constexpr uint16_t kMbSkip = 0x400;
constexpr uint16_t kMbDirect = 0x800;
constexpr uint16_t kMbIntraAny = kMbIntraNxN | kMbIntra16 | kMbPcm;

// Coded word: bits 0-3 luma coded_block_pattern, bits 4-5 chroma.
constexpr uint16_t kCodedLumaMask = 0xF;
constexpr uint16_t kCodedChromaShift = 4;

// List bits of a partition (bits 12 to 15 of the macroblock flags and of the
// sub-macroblock descriptors): partition 0 or 1 predicted from list 0 / list 1.
constexpr uint16_t kMbP0L0 = 0x1000;
constexpr uint16_t kMbP1L0 = 0x2000;
constexpr uint16_t kMbP0L1 = 0x4000;
constexpr uint16_t kMbP1L1 = 0x8000;

// Coded word bits 8 to 10: Intra 16x16 DC, Cb DC and Cr DC had coded blocks
// (CABAC coded_block_flag neighbours).
constexpr uint16_t kCodedLumaDc = 0x100;
constexpr uint16_t kCodedCbDc = 0x200;
constexpr uint16_t kCodedCrDc = 0x400;
// Coded word bits 12 to 15, macroblocks with the 8x8 transform: the luma
// 8x8 block (raster order) holds non-zero coefficients (deblocking).
constexpr int kCodedNonZero8x8Shift = 12;

inline int ChromaCoded(uint16_t coded) {
    return (coded >> kCodedChromaShift) & 3;
}

// DistScaleFactor of a list 0 entry whose vectors temporal direct
// prediction takes unscaled.
constexpr int32_t kDirectUnscaled = 9999;

// Slice types.
constexpr int kSliceP = 0;
constexpr int kSliceB = 1;
constexpr int kSliceI = 2;

// Neighbour availability bits.
constexpr int kAvailLeft = 1;
constexpr int kAvailTop = 2;
constexpr int kAvailTopRight = 4;
constexpr int kAvailTopLeft = 8;

// Marker of an unavailable neighbour in the non-zero cache.
constexpr uint8_t kNnzUnavailable = 0xC0;

// Non-zero cache positions (6 rows of 8): luma block (x, y) at 12 + 8 y + x,
// Cb block (x, y) at 9 + 8 y + x, Cr block (x, y) at 33 + 8 y + x; the left
// neighbour is one entry before, the upper one eight entries before.
constexpr int NnzLuma(int x, int y) {
    return 12 + 8 * y + x;
}
constexpr int NnzCb(int x, int y) {
    return 9 + 8 * y + x;
}
constexpr int NnzCr(int x, int y) {
    return 33 + 8 * y + x;
}

struct Context;

// Motion cache positions (5 rows of 8 per list): the block at column x, row
// y of the macroblock is entry 12 + 8 y + x; its left neighbour is one entry
// before, the upper one eight before; entry 8 is the upper-right macroblock's
// block and entry 3 the upper-left one's.
constexpr int MvIdx(int x, int y) {
    return 12 + 8 * y + x;
}
constexpr int kMvTopRight = 8;

// Per-decoder motion readers: list 0 reference and motion entries of the
// macroblock's first block, the macroblock flags (the 8x8 readers rewrite
// the shape), the availability bits; CABAC readers also take the number of
// lists in use. 1, or 0 when the data cannot belong to a valid macroblock.
using CavlcMvReader = Status (*)(Context* ctx, int8_t* ref, int32_t* mv, uint16_t* kind, int avail);
using CabacMvReader = Status (*)(Context* ctx, int8_t* ref, int32_t* mv, uint16_t* kind, int lists,
                                 int avail);
// Direct predictors by the co-located macroblock's shape (B slices).
using DirectMvFn = void (*)(Context* ctx, int8_t* ref, int32_t* mv, uint16_t* kind, int avail);
struct ReadMvTable {
    CavlcMvReader cavld[4];
    CabacMvReader cabad[4];
    DirectMvFn direct[5];
};

// Per-decoder motion compensation entries by shape (16x16, 16x8, 8x16, 8x8,
// 4x4): predict the current macroblock from the motion and reference caches.
using McFn = void (*)(Context* ctx, uint8_t* luma, uint8_t* chroma);
constexpr int kMcShapes = 5;

// Motion comparison of one edge for the boundary strengths of a P macroblock
// (per decoder, chosen per slice): the four pairs of 4x4 blocks on both
// sides, given by their list 0 reference and motion entries, the entry
// distance between runs and the reference identities of each side's slice;
// bit k of the result is set when run k needs bS 1.
struct EdgeMotion {
    const int8_t* ref_p;
    const int32_t* mv_p;
    int step_p;
    const int8_t* ids_p;
    const int8_t* ref_q;
    const int32_t* mv_q;
    int step_q;
    const int8_t* ids_q;
};
using EdgeMotionFn = int (*)(const EdgeMotion& e, int mvy_limit);

// Per-decoder intra prediction entries (26 slots: 4x4 modes 0-8, chroma 9-12,
// 16x16 13-16, 8x8 17-25): destination, left samples, top samples (top-left
// at index -1), availability bits, pitch, left step, top-left source flag.
using IntraPredFn = void (*)(uint8_t* dst, const uint8_t* left, const uint8_t* top, int avail,
                             int pitch, int left_step, int top_left_flag);
constexpr int kIntraSlot4x4 = 0;
constexpr int kIntraSlotChroma = 9;
constexpr int kIntraSlot16x16 = 13;
constexpr int kIntraSlot8x8 = 17;
constexpr int kIntraSlots = 26;

// One slice's decoding state that the header sets.
struct SliceState {
    int32_t type;       // kSliceP, kSliceB, kSliceI
    uint8_t field_pic;  // field_pic_flag
    uint8_t bottom;     // bottom_field_flag
    uint8_t num_lists;  // 0 I, 1 P, 2 B
    int32_t first_mb;
    int32_t not_first;  // bit 0 set when first_mb_in_slice > 0
    int32_t frame_num;
    int32_t idr_pic_id;
    int32_t poc_lsb;
    int32_t delta_poc_bottom;
    int32_t delta_poc[2];
    int32_t redundant_pic_cnt;
    uint8_t direct_spatial;
    uint8_t num_ref_idx_active[2];
    uint8_t cabac_init_idc;
    uint8_t deblocking_enabled;
    uint8_t disable_deblocking_idc;
    int8_t alpha_offset;  // doubled slice_alpha_c0_offset_div2
    int8_t beta_offset;
    // Where a macroblock's QP and its left and top neighbours' are all at
    // most this, every indexA or indexB of its edges, luma and chroma, is
    // below 16, where alpha or beta is 0: the filter changes no sample.
    int16_t deblock_qp_max;
    int32_t weighted;  // weighted prediction in use
    int32_t luma_log2_wd, chroma_log2_wd;
    // Explicit weights and offsets [list][reference index][Y, Cb, Cr].
    int32_t weight[2][kMaxRefIdx][3];
    int32_t offset[2][kMaxRefIdx][3];
    // weighted_bipred_idc 2: the list 1 weight w1 of each pair of list 0
    // and list 1 indices (w0 = 64 - w1, logWD 5, offsets 0).
    uint8_t implicit;
    int16_t implicit_w1[kMaxRefIdx][kMaxRefIdx];
    int32_t single_ref;  // one list 0 picture: boundary strengths compare vectors only
    // Temporal direct prediction: DistScaleFactor per list 0 index
    // (kDirectUnscaled: td 0 or a long-term picture, vectors taken as they
    // are), and the list 0 index holding each reference of the co-located
    // picture, [its list][its index].
    int32_t dist_scale[kMaxRefIdx];
    int8_t col_map[2][kMaxRefIdx];
    int32_t qp;  // slice QP
    // Decoded reference picture marking commands.
    int32_t long_term_reference;  // IDR long_term_reference_flag
    int32_t adaptive_marking;
    int32_t mmco_count;
    struct {
        int32_t op;
        int32_t pic_num;
        int32_t index;
    } mmco[66];
};

// The deblocking thresholds of one qPav (0 to 51) in a slice, its filter
// offsets applied: alpha, beta and tC0 for bS 1, 2 and 3; `passes` 1 when
// alpha and beta are both above 0 (else the filter changes no line).
struct DeblockLimits {
    uint8_t alpha;
    uint8_t beta;
    uint8_t tc0[3];
    uint8_t passes;
    uint8_t unused[2];
};

struct alignas(64) Context {
    // Sizes.
    int32_t width, height;  // as given at creation
    int32_t w16, h16;       // rounded up to 16
    int32_t mb_cols, mb_rows;
    int32_t b4_cols1;  // W16 / 4 + 1
    uint16_t max_ref;  // maximum reference count
    int32_t stride;    // W16 + 64

    // Memory.
    uint8_t* base;
    uint64_t mem_len;
    uint64_t used;

    // Parameter sets.
    Sps sps[kMaxParamSets];
    Pps pps[kMaxParamSets];
    int32_t sps_count, sps_ring;
    int32_t pps_count, pps_ring;
    Sps sps_work;
    Pps pps_work;
    const Sps* active_sps;
    const Pps* active_pps;
    uint8_t scaling_in_use;

    // Current NAL unit.
    Bitstream bs;
    uint8_t nal_ref_idc;
    uint8_t idr;

    // Slice.
    SliceState slice;
    // The slice's deblocking thresholds by qPav, and each chroma component's
    // QP by luma QP under the active picture parameter set.
    DeblockLimits deblock_limits[52];
    uint8_t deblock_chroma_qp[2][52];
    int32_t prev_frame_num;
    int32_t curr_pic_num, max_pic_num;
    int32_t slice_count;  // slices of the current picture minus 1
    uint8_t qp_varies;
    int32_t qp;      // current luma QP
    int32_t qpc[2];  // Cb, Cr
    int32_t qp_mod6[3];
    const int16_t* dequant[3];  // factor rows of Y, Cb, Cr
    const uint8_t* scan4;       // storage positions of the 4x4 scan in use
    const uint8_t* scan8;       // and of the 8x8 scan
    int32_t skip_run;           // -1 when no mb_skip_run is pending
    int32_t last_qp_delta;
    uint8_t field_pic;
    uint8_t second_field_pending;
    uint8_t top_seen, bottom_seen;
    uint8_t mmco5_prev;
    int32_t b_field_count;
    int32_t line_stride;   // luma stride of the current structure
    uint8_t structure;     // of the picture being decoded: 1 top, 2 bottom field, 3 frame
    uint8_t bottom;        // 1 while a bottom field is decoded
    uint8_t second_field;  // the field being decoded is the second of its frame
    int32_t mb_rows_pic;   // macroblock rows of the frame or field being decoded
    // The first field of a pair decoded in this call (its frame_num and
    // parity), which the next field of the other parity completes.
    uint8_t pair_open;
    uint8_t pair_bottom;
    int32_t pair_frame_num;

    // Picture order count.
    int32_t prev_poc_msb, prev_poc_lsb;
    int32_t poc_msb;
    int32_t frame_num_offset, prev_frame_num_offset;
    int32_t curr_poc;
    uint8_t prev_bottom_field;

    // Joining a stream mid-way: whether the pictures handed out so far came
    // from an IDR picture or a recovery point on, the frame_num of the
    // recovery point that a recovery point SEI announced (-1 none), and the
    // recovery_frame_cnt of an SEI that waits for its picture (-1 none).
    uint8_t frame_recovered;
    int32_t recovery_frame;
    int32_t sei_recovery_cnt;
    // Recovery is reached in display order: the first picture handed out
    // after joining at a picture other than an IDR picture (join_open set
    // until then) sets the gate at its order count, and pictures decoded
    // after it but ordered before it (the leading pictures of an open group)
    // are not handed out, until an IDR picture or a marking that restarts
    // the order count.
    uint8_t join_open;
    uint8_t leading_gate;
    int32_t leading_poc;
    // The number of the last picture taken (Picture::samples).
    uint32_t samples_taken;

    // Macroblock being decoded.
    int32_t mb_x, mb_y;
    int32_t mb_addr;
    int32_t luma_offset, chroma_offset;
    int32_t avail;           // availability bits of the current macroblock
    int32_t intra16_kernel;  // Intra 16x16 kernel index (0 DC, 1 H, 2 V, 3 plane)
    int32_t mbs_decoded;     // macroblocks decoded in this access unit
    MbInfo* mb_cur;          // current row of records
    MbInfo* mb_above;        // row above
    uint8_t* avail_rows;     // two rows of one availability byte per column

    // Neighbour caches.
    alignas(16) uint8_t nnz[48];
    alignas(16) int8_t intra_modes[40];
    alignas(16) uint8_t strengths[32];  // boundary strengths of the current macroblock
    alignas(16) int8_t ref_cache[2][40];
    alignas(16) int32_t mv_cache[2][40];
    // 1 for the blocks (in the reference grid's layout) of direct-predicted
    // macroblocks and sub-macroblocks of B slices, neighbours included.
    alignas(16) int8_t direct_cache[40];
    // The previous macroblock's right column, kept for the deblocking of the
    // left edge also when that macroblock lies in another slice.
    int8_t left_ref[2][4];
    int32_t left_mv[2][4];
    uint8_t left_nnz[4];
    alignas(64) int16_t coeffs[384];  // coefficient scratch of one macroblock

    // Intra border lines (unfiltered samples for intra prediction).
    uint8_t* luma_above;
    uint8_t* luma_building;
    uint8_t* chroma_above;
    uint8_t* chroma_building;
    uint8_t* left_col;  // 16 luma samples, then 8 Cb, Cr pairs

    // Pictures.
    Picture pictures[kPictureRecords];
    Picture* current;
    const uint8_t* output_origin;
    Picture ref_list_default[2][kMaxRefIdx];
    Picture ref_list[2][kMaxRefIdx];
    Picture* short_term[16];
    int32_t short_count;
    Picture* long_term[16];
    int32_t long_count;

    // Motion-vector-difference rows (CABAC): list 0 and list 1 of the
    // current macroblock row, then of the row above; 4 rows of b4_cols1
    // entries of two int16 each, the first entry of a row being a margin.
    uint8_t* mvd_rows[4];

    // Reference identities (picture slot, -1 none) of every slice of the
    // current picture, list 0 then list 1, by slice number.
    int8_t ref_ids[kMaxSlices][2][kMaxRefIdx];

    // B-slice deblocking setting: 0 filters B slices as ITU-T H.264 does,
    // 1 leaves every B slice unfiltered.
    uint8_t skip_b_deblocking;

    // Watermark gathering.
    int32_t watermark_on;
    uint8_t* wm_chroma;
    int32_t wm_chroma_last;
    int32_t wm_chroma_count;
    uint8_t* wm_record;
    int32_t wm_record_last;
    int32_t wm_record_pos;

    // Per-decoder kernels.
    IntraPredFn intra_pred[kIntraSlots];
    ReadMvTable read_mv;
    McFn mc[kMcShapes];
    EdgeMotionFn verstrng_mvridx;
    EdgeMotionFn horstrng_mvridx;

    // CABAC engine and context states (pStateIdx, valMPS per context).
    struct Cabac {
        // codIOffset scaled by 2^32, with the next `bits` bits of the code
        // below it (the rest zero).
        uint64_t value;
        uint32_t range;  // codIRange
        int32_t bits;
        const uint8_t* data;  // the reader's data, read from byte `next` on
        uint32_t next;
        uint32_t size;  // readable bytes of data; later ones read as zero
        Bitstream* bs;
        uint8_t* states;
    } cabac;
    // One byte per context: pStateIdx << 1 | valMPS.
    uint8_t cabac_states[460];
};

}  // namespace avcdec
