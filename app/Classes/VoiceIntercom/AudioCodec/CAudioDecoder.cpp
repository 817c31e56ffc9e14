/*
 * Defines the decoder base's constructor and destructor, both defaulted.
 */
#include "AudioCodec/CAudioDecoder.h"

namespace orvo::app {

CAudioDecoder::CAudioDecoder() = default;

CAudioDecoder::~CAudioDecoder() = default;

}  // namespace orvo::app
