// One intra macroblock: DC sizes and differentials, AC/DC prediction,
// coefficients, dequantisation and the inverse transform
// (ISO/IEC 14496-2 clauses 6.2.7, 7.4.1 to 7.4.3).
#include "decoding.h"
#include "kernels.h"

namespace mp4dec {

// Decodes one intra macroblock from the bitstream into the current picture. MP4DEC_mb_intra takes
// the six blocks in order, since later blocks predict from earlier ones: each is predicted, its DC
// differential and coefficients are read, and the prediction is added. Only then are all six
// dequantised and transformed together. The DC scaler serves both the prediction and the
// dequantisation, so both must use the same quantiser.
int MP4DEC_dc_scaler(int q, bool luma) {
    if (q <= 4) {
        return 8;
    }
    if (luma) {
        // The pieces follow on without a drop: q = 8 gives 16, 9 gives 17, 24 gives 32 and 25
        // gives 34.
        return q <= 8 ? 2 * q : (q <= 24 ? q + 8 : 2 * q - 16);
    }
    return q <= 24 ? (q + 13) / 2 : q - 6;
}

// Peeks at 11 bits, the longest code, then skips just the length of the code found.
uint32_t MP4DEC_get_dc_size_lum(Bitstream* bs) {
    const uint32_t v = BitstreamShowBits(*bs, 11);
    if (v >= 0x400) {  // 11 -> 1, 10 -> 2
        BitstreamSkip(bs, 2);
        return (v & 0x200) != 0 ? 1 : 2;
    }
    const uint32_t three = v >> 8;
    if (three == 3 || three == 2 || three == 1) {  // 011 -> 0, 010 -> 3, 001 -> 4
        BitstreamSkip(bs, 3);
        return three == 3 ? 0 : (three == 2 ? 3 : 4);
    }
    // z >= 3 zeros and a one: size z + 2.
    for (uint32_t z = 3; z <= 10; ++z) {
        // True when the top z + 1 bits are z zeros and a one. For 0001 followed by zeros v is
        // 0x80, and at z = 3 v >> 7 is 1: size 5, 4 bits skipped.
        if ((v >> (10 - z)) == 1) {
            BitstreamSkip(bs, z + 1);
            return z + 2;
        }
    }
    // Eleven zeros match no code; they are consumed and count as size 0.
    BitstreamSkip(bs, 11);
    return 0;
}

uint32_t MP4DEC_get_dc_size_chrom(Bitstream* bs) {
    const uint32_t v = BitstreamShowBits(*bs, 12);
    if (v >= 0x400) {  // 11 -> 0, 10 -> 1, 01 -> 2
        BitstreamSkip(bs, 2);
        // The top two bits are 3, 2 or 1 here, giving sizes 0, 1 and 2.
        return 3 - (v >> 10);
    }
    // z >= 2 zeros and a one: size z + 1.
    for (uint32_t z = 2; z <= 11; ++z) {
        if ((v >> (11 - z)) == 1) {
            BitstreamSkip(bs, z + 1);
            return z + 1;
        }
    }
    BitstreamSkip(bs, 12);
    return 0;
}

namespace {

// Two bits of the macroblock's quantised chroma levels go into the
// watermark record being gathered: bit 0 of the Cb DC level, then of the Cr one.
void GatherWatermark(Context* ctx, const int16_t* blocks) {
    // A macroblock gives two bits, so four of them fill one byte.
    const uint32_t capacity = ctx->mb_width * ctx->mb_height / 4;
    for (int b = 4; b < 6; ++b) {
        if (ctx->wm_count >= ctx->wm_target || ctx->wm_count >= capacity) {
            return;
        }
        const uint32_t bit = static_cast<uint32_t>(blocks[b * 64]) & 1u;
        // Bits fill each byte from the lowest up.
        ctx->wm_byte = static_cast<uint8_t>(ctx->wm_byte | (bit << ctx->wm_bitpos));
        if (++ctx->wm_bitpos == 8) {
            ctx->wm_buffer[ctx->wm_count++] = ctx->wm_byte;
            ctx->wm_byte = 0;
            ctx->wm_bitpos = 0;
            // Six bytes make the header: a four-letter tag and a 16-bit length, low byte first.
            // The target counts the header too, so length bytes 10 and 1 give 266 + 6 = 272.
            if (ctx->wm_count == 6) {
                const uint8_t* w = ctx->wm_buffer;
                if (w[0] == 'X' && w[1] == 'W' && w[2] == 'M' && w[3] == 'I') {
                    ctx->wm_target =
                        (static_cast<uint32_t>(w[4]) | (static_cast<uint32_t>(w[5]) << 8)) + 6;
                } else {
                    // A target of 0 makes the check at the top of the loop return from now on.
                    ctx->wm_target = 0;
                }
            }
        }
    }
}

}  // namespace

void MP4DEC_mb_intra(Context* ctx, MbInfo* mb, uint32_t x, uint32_t y, uint32_t ac_pred_flag,
                     uint32_t packet_start) {
    Bitstream* bs = &ctx->bs;
    const int q = mb->quant;
    const int dc_scalers[2] = {MP4DEC_dc_scaler(q, true), MP4DEC_dc_scaler(q, false)};
    int16_t* blocks = ctx->blocks;
    AcdcMb* store = &ctx->acdc_row[x];
    AcdcNeighbours neighbours;
    MP4DEC_acdc_neighbours(ctx, x, y, q, packet_start, &neighbours);
    for (int b = 0; b < 6; ++b) {
        int16_t* block = blocks + b * 64;
        const int scaler = dc_scalers[b < 4 ? 0 : 1];
        int16_t predictors[8];
        MP4DEC_predict_acdc(ctx, neighbours, x, b, q, scaler, ac_pred_flag != 0, predictors);
        AcdcSlot* slot = &store->block[b];
        // Must follow the prediction, which sets the direction in v[15]. Zero selects scan 0 below
        // and makes MP4DEC_add_acdc add the DC predictor alone.
        if (ac_pred_flag == 0) {
            slot->v[15] = 0;
        }
        int first = 0;
        // Below the threshold the DC has its own size and value; otherwise it is read as the first
        // coefficient of the block, with first = 0.
        if (q < ctx->intra_dc_threshold) {
            const uint32_t size = b < 4 ? MP4DEC_get_dc_size_lum(bs) : MP4DEC_get_dc_size_chrom(bs);
            int dc = 0;
            if (size != 0) {
                const uint32_t value = BitstreamGetBits(bs, size);
                const uint32_t top = 1u << (size - 1);
                // A clear top bit means negative: with size 3, bits 101 give 5, and 010 is
                // inverted to 101 and gives -5.
                dc = (value & top) != 0 ? static_cast<int>(value)
                                        : -static_cast<int>(value ^ ((top << 1) - 1));
                if (size > 8) {
                    BitstreamSkip(bs, 1);  // marker
                }
            }
            block[0] = static_cast<int16_t>(dc);
            first = 1;
        }
        if ((mb->cbp & (32u >> b)) != 0) {
            const int scan = ctx->alternate_vertical_scan != 0 ? 2 : slot->v[15];
            MP4DEC_intra_block_vld(bs, block, scan, first);
        }
        // Runs for uncoded blocks too, as their prediction still counts and later blocks need the
        // stored levels.
        MP4DEC_add_acdc(slot, block, scaler, predictors);
    }
    // Must come before dequantisation, while the blocks still hold quantised levels.
    if (ctx->watermark_enable != 0 && ctx->coding_type == kVopI) {
        GatherWatermark(ctx, blocks);
    }
    Kernel(ctx->quant_type != 0 ? g_kernels.dequant_mpeg_intra : g_kernels.dequant_h263_intra)(
        blocks, q, dc_scalers, ctx->matrices);

    const uint32_t stride = ctx->edged_width;
    uint8_t* luma = ctx->cur.y + 16 * (y * stride + x);
    const uint32_t luma_step = mb->field_dct != 0 ? 2 * stride : stride;
    // With field DCT the upper blocks take the even lines and the lower ones the odd lines, so the
    // lower pair starts one line down and all four step two lines.
    const uint32_t lower = mb->field_dct != 0 ? stride : 8 * stride;
    const uint32_t cstride = stride / 2;
    const uint32_t coff = 8 * (y * cstride + x);
    uint8_t* const dst[6] = {
        luma, luma + 8, luma + lower, luma + lower + 8, ctx->cur.u + coff, ctx->cur.v + coff};
    const int steps[6] = {static_cast<int>(luma_step), static_cast<int>(luma_step),
                          static_cast<int>(luma_step), static_cast<int>(luma_step),
                          static_cast<int>(cstride),   static_cast<int>(cstride)};
    // Also clears the blocks, so the next macroblock starts from zeros.
    Kernel(g_kernels.idct_intra)(blocks, dst, steps, 6);
}

}  // namespace mp4dec
