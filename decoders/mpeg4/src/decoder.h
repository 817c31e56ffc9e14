// The instance: memory size, creation in the caller's block, and the
// decoding of one frame unit.
#pragma once

#include <cstdint>

#include "context.h"

namespace mp4dec {

// Bytes a decoder of these sizes needs (the create record's four sizes).
[[nodiscard]] uint32_t MP4DEC_mem_size(const MP4DEC_PARAM& param);
// Builds the context in param.buffer; writes the handle before carving.
Status MP4DEC_decoder_create(MP4DEC_PARAM* param, void** handle);
// Decodes one unit's payload into `out`: kOk or a failure code.
Status MP4DEC_decode_frame(Context* ctx, const uint8_t* data, uint32_t length,
                           const DEC_YUV_PICTURE& out);
// Reports the gathered watermark record into frame.
[[nodiscard]] uint32_t MP4DEC_get_watermark(Context* ctx, MP4DEC_FRAME* frame);

}  // namespace mp4dec
