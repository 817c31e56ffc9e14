/*
 * Defines the encoder base's constructor and destructor, both defaulted.
 */
#include "AudioCodec/CAudioEncoder.h"

namespace orvo::app {

CAudioEncoder::CAudioEncoder() = default;

CAudioEncoder::~CAudioEncoder() = default;

}  // namespace orvo::app
