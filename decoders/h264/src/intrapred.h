// Intra prediction kernels (ITU-T H.264 clauses 8.3.1.2, 8.3.2.2, 8.3.3, 8.3.4).
#pragma once

#include "context.h"

namespace avcdec {

// Fills the per-decoder intra prediction entries (slots 0 to 25).
void AVCDEC264_init_intrapred_func(Context* ctx);

}  // namespace avcdec
