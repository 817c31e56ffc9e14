// Output of a decoded picture to the caller's planar Y, Cb, Cr planes.
#pragma once

#include "context.h"

namespace avcdec {

// Writes output width, height and the field flag into io and copies the
// current picture, cropped as the active SPS says.
void AVCDEC264_get_display_frame(Context* ctx, AVC_DEC_IO* io);

}  // namespace avcdec
