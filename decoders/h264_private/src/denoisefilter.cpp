// The temporal noise reducer's macroblock kernel.
#include "kernels.h"

namespace xz264 {

void H264_MacroBlockNoiseReducer_C(uint8_t*, const uint8_t*, int, int16_t*, int, const uint16_t*) {
    // The group-level noise reducer that calls this kernel is not built yet;
    // the engine never switches it on.
}

}  // namespace xz264
