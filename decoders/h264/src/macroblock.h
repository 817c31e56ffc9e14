// The macroblock layer: parsing (dec_cavlc.cpp; CABAC joins it), and
// reconstruction with its intra paths (block.cpp).
#pragma once

#include "context.h"

namespace avcdec {

// Parses one CAVLC macroblock into the current record, the caches and the
// coefficient buffer; 1 when read, 0 when broken.
[[nodiscard]] Result AVCDEC264_read_one_mb_cavld(Context* ctx, int16_t* coeffs);

// Reconstructs the current macroblock, saves its unfiltered borders and
// deblocks it when the slice asks for it.
void AVCDEC264_recon_one_macroblock(Context* ctx, int16_t* coeffs);

// Applies mb_qp_delta (0 at the slice start): QPY, the chroma QPs and the
// dequantisation rows; 1, or 0 for a delta outside its legal range.
[[nodiscard]] Result AVCDEC264_update_qp(Context* ctx, int delta);

// Watermark collectors, called while I slices are parsed with gathering on.
void AVCDEC264_get_watermark_intrapred(Context* ctx, const int8_t* modes);
void AVCDEC264_get_watermark_chromaAC(Context* ctx, const int16_t* chroma_blocks);

}  // namespace avcdec
