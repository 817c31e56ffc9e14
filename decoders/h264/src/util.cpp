// The kernel table and the watermark collectors.
#include <cstring>

#include "kernels.h"
#include "macroblock.h"

namespace avcdec {

KernelTable g_kernels;

void AVCDEC264_prefetch_c(const uint8_t*, int) {}

namespace {

// The gathering scheme's constants: a 2-bit symbol per Intra 4x4 mode, and
// for each output bit the symbol bits (of 32) or AC positions (of 15) whose
// parities it combines.
constexpr uint8_t kModeSymbol[9] = {0, 1, 2, 3, 1, 2, 3, 0, 2};
constexpr uint8_t kModeSelect[8][8] = {
    {0, 5, 10, 15, 16, 21, 26, 31}, {1, 6, 11, 12, 17, 22, 27, 28}, {2, 7, 8, 13, 18, 23, 24, 29},
    {3, 4, 9, 14, 19, 20, 25, 30},  {0, 7, 9, 14, 18, 21, 27, 28},  {1, 4, 10, 15, 19, 22, 24, 29},
    {2, 5, 11, 12, 16, 23, 25, 30}, {3, 6, 8, 13, 17, 20, 26, 31},
};
constexpr uint8_t kAcSelect[4][8] = {
    {1, 3, 5, 7, 9, 11, 13, 15},
    {2, 3, 6, 7, 10, 11, 14, 15},
    {4, 5, 6, 7, 12, 13, 14, 15},
    {1, 2, 4, 8, 9, 10, 12, 14},
};
// luma4x4BlkIdx order over the mode grid (rows of 8, modes at columns 4-7 of rows 1-4).
constexpr uint8_t kBlkGrid[16] = {12, 13, 20, 21, 14, 15, 22, 23, 28, 29, 36, 37, 30, 31, 38, 39};

}  // namespace

void AVCDEC264_get_watermark_intrapred(Context* ctx, const int8_t* modes) {
    if (ctx->mb_x == 0 || ctx->mb_y == 0) {
        return;
    }
    uint32_t bits = 0;
    for (int k = 0; k < 16; ++k) {
        const int m = modes[kBlkGrid[k]];
        const uint32_t sym = (m >= 0 && m < 9) ? kModeSymbol[m] : 0;
        bits |= sym << (30 - 2 * k);
    }
    uint8_t byte = 0;
    for (int k = 0; k < 8; ++k) {
        uint32_t p = 0;
        for (int i = 0; i < 8; ++i) {
            p ^= (bits >> (31 - kModeSelect[k][i])) & 1;
        }
        byte = static_cast<uint8_t>(byte | p << k);
    }
    const int pos =
        ctx->wm_record_pos < ctx->wm_record_last ? ctx->wm_record_pos : ctx->wm_record_last;
    ctx->wm_record[pos] = byte;
    ++ctx->wm_record_pos;
}

void AVCDEC264_get_watermark_chromaAC(Context* ctx, const int16_t* chroma_blocks) {
    for (int pair = 0; pair < 4; ++pair) {
        uint8_t byte = 0;
        for (int half = 0; half < 2; ++half) {
            const int16_t* blk = chroma_blocks + 16 * (2 * pair + half);
            for (int k = 0; k < 4; ++k) {
                uint32_t p = 0;
                for (int i = 0; i < 8; ++i) {
                    p ^= static_cast<uint32_t>(blk[kAcSelect[k][i]]) & 1;
                }
                byte = static_cast<uint8_t>(byte | p << (4 * half + k));
            }
        }
        const int pos =
            ctx->wm_chroma_count < ctx->wm_chroma_last ? ctx->wm_chroma_count : ctx->wm_chroma_last;
        ctx->wm_chroma[pos] = byte;
        ++ctx->wm_chroma_count;
    }
}

}  // namespace avcdec
