// The half-sample kernels, the copy and their averaging forms with SSE2.
#include "../kernels.h"
#include "halfpel_simd.h"

namespace mp4dec {

void MP4DEC_fill_halfpel_sse2(KernelTable* t) {
    FillHalfpel<8, false>(t->halfpel8);
    FillHalfpel<8, true>(t->halfpel8_add);
    FillHalfpel<16, false>(t->halfpel16);
    FillHalfpel<16, true>(t->halfpel16_add);
}

}  // namespace mp4dec
