// Slice header, slice initialisation and the slice decoding loop.
#pragma once

#include "context.h"

namespace avcdec {

// Parses the header of the current slice NAL unit; kOk when the slice can
// be decoded, kRefused when it is refused.
[[nodiscard]] Status AVCDEC264_read_slice_header(Context* ctx);
void AVCDEC264_init_slice(Context* ctx);
// How the decoding of a slice ended.
enum class SliceEnd : int {
    kBroken = 0,          // a stream error
    kInsidePicture = 1,   // the slice ended before the picture's last macroblock
    kPictureComplete = 2  // the picture's last macroblock was decoded
};
[[nodiscard]] SliceEnd AVCDEC264_decode_one_slice(Context* ctx);

// True when the current slice NAL unit is a redundant coded slice
// (redundant_pic_cnt above 0), read on a copy of the bit reader.
bool AVCDEC264_is_redundant_slice(const Context* ctx);
// The slice header up to redundant_pic_cnt, read ahead of the slice; false
// when the slice cannot be decoded.
bool AVCDEC264_peek_slice(const Context* ctx, SliceState* s);

}  // namespace avcdec
