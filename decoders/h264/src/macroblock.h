// The macroblock layer: parsing (dec_cavlc.cpp; CABAC joins it), and
// reconstruction with its intra paths (block.cpp).
#pragma once

#include "context.h"

namespace avcdec {

// Raster position of luma 4x4 block n (the standard's block order).
inline constexpr int kBlockX[16] = {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3};
inline constexpr int kBlockY[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};

// Intra 16x16 prediction mode (vertical, horizontal, DC, plane) to the
// decoder's kernel index.
inline constexpr int AVCDEC264_INTRA16_MAP[4] = {2, 1, 0, 3};

// B mb_type 0 to 22 (Table 7-14) to macroblock flags: B_Direct_16x16 takes
// its shape from the co-located macroblock, B_8x8 its lists from the
// sub-macroblocks.
inline constexpr uint16_t AVCDEC264_BSLICE_MBTYPE_MAP[23] = {
    kMbDirect,
    kMbP0L0,
    kMbP0L1,
    kMbP0L0 | kMbP0L1,
    kMbP0L0 | kMbP1L0 | 1,
    kMbP0L0 | kMbP1L0 | 2,
    kMbP0L1 | kMbP1L1 | 1,
    kMbP0L1 | kMbP1L1 | 2,
    kMbP0L0 | kMbP1L1 | 1,
    kMbP0L0 | kMbP1L1 | 2,
    kMbP0L1 | kMbP1L0 | 1,
    kMbP0L1 | kMbP1L0 | 2,
    kMbP0L0 | kMbP1L0 | kMbP1L1 | 1,
    kMbP0L0 | kMbP1L0 | kMbP1L1 | 2,
    kMbP0L1 | kMbP1L0 | kMbP1L1 | 1,
    kMbP0L1 | kMbP1L0 | kMbP1L1 | 2,
    kMbP0L0 | kMbP0L1 | kMbP1L0 | 1,
    kMbP0L0 | kMbP0L1 | kMbP1L0 | 2,
    kMbP0L0 | kMbP0L1 | kMbP1L1 | 1,
    kMbP0L0 | kMbP0L1 | kMbP1L1 | 2,
    kMbP0L0 | kMbP0L1 | kMbP1L0 | kMbP1L1 | 1,
    kMbP0L0 | kMbP0L1 | kMbP1L0 | kMbP1L1 | 2,
    3,
};

// Whether an inter macroblock with these flags and coded_block_pattern
// carries transform_size_8x8_flag (clause 7.3.5): the PPS allows the 8x8
// transform, luma blocks are coded, no partition is below 8x8, and
// B_Direct_16x16 only under direct_8x8_inference_flag.
inline bool AVCDEC264_inter_8x8_flag_present(const Context* ctx, uint16_t kind, uint16_t cbp) {
    return ctx->active_pps->transform_8x8_mode && (cbp & kCodedLumaMask) && !(kind & kMbSubPart) &&
           (!(kind & kMbDirect) || ctx->active_sps->direct_8x8_inference);
}

// Parses one CAVLC macroblock into the current record, the caches and the
// coefficient buffer; 1 when read, 0 when broken.
[[nodiscard]] Status AVCDEC264_read_one_mb_cavld(Context* ctx, int16_t* coeffs);

// Parses one CABAC macroblock: 1 skipped, 0 coded, -1 broken.
[[nodiscard]] int AVCDEC264_read_one_mb_cabad(Context* ctx, int16_t* coeffs);

// Shared by both readers: the intra mode cache of the current macroblock's
// neighbours (clause 8.3.1.1), and the I_PCM samples after byte alignment
// (256 luma, 64 Cb, 64 Cr bytes) with every non-zero count set to 16.
void AVCDEC264_fill_intra_mode_cache(Context* ctx);
void AVCDEC264_read_ipcm_cavld(Context* ctx, int16_t* coeffs);

// Installs the plain or (for the slice's weighted prediction) the weighted
// motion compensation entries.
void AVCDEC264_init_mc_func(Context* ctx);

// Reconstructs the current macroblock, saves its unfiltered borders and
// deblocks it when the slice asks for it.
void AVCDEC264_recon_one_macroblock(Context* ctx, int16_t* coeffs);

// Applies mb_qp_delta (0 at the slice start): QPY, the chroma QPs and the
// dequantisation rows; 1, or 0 for a delta outside its legal range.
[[nodiscard]] Status AVCDEC264_update_qp(Context* ctx, int delta);

// Watermark collectors, called while I slices are parsed with gathering on.
void AVCDEC264_get_watermark_intrapred(Context* ctx, const int8_t* modes);
void AVCDEC264_get_watermark_chromaAC(Context* ctx, const int16_t* chroma_blocks);

}  // namespace avcdec
