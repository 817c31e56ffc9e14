// The AVX2 kernel set.
#include "kernels.h"

#if defined(__x86_64__)

namespace xz264 {

void H264_fill_avx2(KernelTable*) {}

}  // namespace xz264

#endif
