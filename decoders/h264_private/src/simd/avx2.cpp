// The AVX2 kernel set: the vector kernels built for AVX2 (three-operand
// instructions), the 6-tap and bicubic luma filters on rows of 16 lanes in
// one 256-bit register.
//
// This file alone is compiled for AVX2; its kernels and helpers have
// internal linkage, so that no function built for AVX2 can stand in for a
// baseline one elsewhere.
#include "kernels.h"

#if defined(__x86_64__)

#include "simd/vector_set.h"

namespace xz264 {

void H264_fill_avx2(KernelTable* t) {
    FillVectorSet<Lanes256>(t);
}

}  // namespace xz264

#endif
