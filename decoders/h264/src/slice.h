// Slice header, slice initialisation and the slice decoding loop.
#pragma once

#include "context.h"

namespace avcdec {

// Parses the header of the current slice NAL unit; 1 when the slice can be
// decoded, 0 when it is refused.
[[nodiscard]] Result AVCDEC264_read_slice_header(Context* ctx);
void AVCDEC264_init_slice(Context* ctx);
// 0 on a stream error, 1 when the slice ended inside the picture, 2 when the
// picture's last macroblock was decoded.
[[nodiscard]] int AVCDEC264_decode_one_slice(Context* ctx);

// True when the current slice NAL unit is a redundant coded slice
// (redundant_pic_cnt above 0), read on a copy of the bit reader.
bool AVCDEC264_is_redundant_slice(const Context* ctx);
// The slice header up to redundant_pic_cnt, read ahead of the slice; false
// when the slice cannot be decoded.
bool AVCDEC264_peek_slice(const Context* ctx, SliceState* s);

}  // namespace avcdec
