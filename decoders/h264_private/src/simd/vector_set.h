// The kernels of this folder's headers in every slot: included by each
// instruction-set file, which builds them for its own instructions; L is the
// row of 16 lanes the luma filters use.
#pragma once

#include "kernels.h"
#include "simd/deblock_simd.h"
#include "simd/idct_simd.h"
#include "simd/inter_simd.h"
#include "simd/output_simd.h"

namespace xz264 {

namespace {

template <class L>
void FillVectorSet(KernelTable* t) {
    constexpr auto r = std::memory_order_relaxed;
    t->luma_idct.store(LumaIdct, r);
    t->luma_idct_inter8x8.store(LumaIdctInter8x8, r);
    t->luma_idct8x8.store(LumaIdct8x8, r);
    t->chroma_idct.store(ChromaIdct, r);
    t->luma_prediction_2tap.store(LumaTwoTap, r);
    t->luma_prediction_6tap.store(LumaSixTap<L>, r);
    t->luma_prediction_bicubic.store(LumaBicubic<L>, r);
    t->chroma_prediction.store(ChromaFor<L>::kKernel, r);
    t->luma_mb_average.store(LumaAverage, r);
    t->chroma_mb_average.store(ChromaAverage, r);
    t->DeblockFrame_jm20.store(DeblockFrameOld<typename L::Word>, r);
    t->DeblockMb_jm61e.store(DeblockMbJm61e<typename L::Word>, r);
    t->MacroBlockNoiseReducer.store(NoiseReducer, r);
    t->LinearField.store(LinearField, r);
}

}  // namespace

}  // namespace xz264
