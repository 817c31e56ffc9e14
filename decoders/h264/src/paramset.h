// Sequence and picture parameter sets (ITU-T H.264 clauses 7.3.2.1, 7.3.2.2).
#pragma once

#include "context.h"

namespace avcdec {

// Parses the current NAL unit's SPS or PPS and stores it; 1 stored, 0 refused.
[[nodiscard]] Status AVCDEC264_update_handle_sps(Context* ctx);
[[nodiscard]] Status AVCDEC264_update_handle_pps(Context* ctx);

const Sps* AVCDEC264_find_sps(const Sps* sets, int count, int id);
const Pps* AVCDEC264_find_pps(const Pps* sets, int count, int id);

// Stand-alone SPS interpretation for AVC_InterpretSPS: 1, 0, 0x80000005 or
// 0x80000006; fills info and its detail record.
uint32_t AVCDEC264_interpret_sps(Bitstream* b, AVC_SPS_INFO* info);

}  // namespace avcdec
