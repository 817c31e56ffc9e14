// Deblocking of a macroblock with AVX2: the SSE2 filters built with
// three-operand instructions, which spare most register copies, and the
// bS 4 luma filter on 16 lines in one 256-bit register.
//
// This file is compiled for AVX2; its kernels and helpers have internal
// linkage, so that no function built for AVX2 can stand in for a baseline
// one elsewhere.
#include "kernels.h"

#if defined(__x86_64__)

#include "deblock_simd.h"

namespace avcdec {

namespace {

void DeblockMbAvx2(const Context* ctx, uint8_t* luma, uint8_t* chroma, const uint8_t* bs) {
    DeblockMbBody(ctx, luma, chroma, bs);
}

}  // namespace

void AVCDEC264_fill_deblock_avx2(KernelTable* t) {
    t->deblock_one_mb.store(DeblockMbAvx2, std::memory_order_relaxed);
}

}  // namespace avcdec

#endif
