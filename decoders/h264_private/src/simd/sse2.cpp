// The SSE2 kernel set: the vector kernels built for the baseline x86-64
// instructions.
#include "kernels.h"

#if defined(__x86_64__)

#include "simd/vector_set.h"

namespace xz264 {

void H264_fill_sse2(KernelTable* t) {
    FillVectorSet<Lanes128>(t);
}

}  // namespace xz264

#endif
