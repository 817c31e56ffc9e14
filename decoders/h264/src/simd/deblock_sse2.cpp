// Deblocking of a macroblock with SSE2.
#include "kernels.h"

#if defined(__SSE2__)

#include "deblock_simd.h"

namespace avcdec {

namespace {

void DeblockMbSse2(const Context* ctx, uint8_t* luma, uint8_t* chroma, const uint8_t* bs) {
    DeblockMbBody(ctx, luma, chroma, bs);
}

}  // namespace

void AVCDEC264_fill_deblock_sse2(KernelTable* t) {
    t->deblock_one_mb.store(DeblockMbSse2, std::memory_order_relaxed);
}

}  // namespace avcdec

#endif
