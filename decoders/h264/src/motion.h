// Motion vector prediction and motion data reading (ITU-T H.264 clauses
// 8.4.1.1, 8.4.1.3, 7.3.5.1, 7.3.5.2 and 9.3), the motion cache fill before
// each macroblock and the hand-over of the bottom row to the next row.
#pragma once

#include <cstdint>

#include "context.h"

namespace avcdec {

// A motion vector as one 32-bit word: horizontal component in the low half.
inline int16_t MvX(int32_t w) {
    return static_cast<int16_t>(static_cast<uint32_t>(w) & 0xFFFF);
}
inline int16_t MvY(int32_t w) {
    return static_cast<int16_t>(static_cast<uint32_t>(w) >> 16);
}
inline int32_t MvPack(int x, int y) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(x)) |
                                static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16);
}

// Sub-macroblock descriptors: CAVLC by (sub_mb_type + 4 (lists - 1)) mod 32,
// and the B types of the CABAC binarization that end in two bins.
extern const uint16_t AVCDEC264_SUB_MB_CAVLD[32];
extern const uint16_t AVCDEC264_SUB_MB_CABAD[8];
// Descriptor value of a sub_mb_type that no P macroblock can carry.
constexpr uint16_t kSubMbInvalid = 0xFFFF;

// P_Skip (clause 8.4.1.1): reference 0 and the skip vector in all 16 list 0
// entries; ref and mv point at the macroblock's first block.
void AVCDEC264_skip_mv(int8_t* ref, int32_t* mv, int avail);

// Motion cache before a macroblock of a P or B slice: the current entries'
// references -1, the neighbours' motion from the previous macroblock and the
// record row above, reference -1 and vector 0 for unavailable and intra ones.
void AVCDEC264_fill_mvridx_cache(Context* ctx, int avail, int column);

// Copies the bottom row of both lists into the current macroblock's record.
void AVCDEC264_save_border_mv(Context* ctx, const int8_t* ref, const int32_t* mv);

// CAVLC motion of the current inter macroblock (skip, or the reader of its
// shape); 1, or 0 for a broken macroblock.
[[nodiscard]] Status AVCDEC264_cavld_motion_vec(Context* ctx, MbInfo* rec);

// One CABAC sub_mb_type as a descriptor; lists of 1 or less read the P
// binarization.
uint16_t AVCDEC264_cabad_sub_partition(Context::Cabac* e, int lists);

// Fills the per-decoder reader table.
void AVCDEC264_init_read_mv_func(Context* ctx);

}  // namespace avcdec
