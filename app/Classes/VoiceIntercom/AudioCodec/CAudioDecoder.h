// The base of the decoders: a zero-filled parameter block, of which the G.711
// coders use the law flag (1 a-law, 0 mu-law).
#pragma once

#include "AudioCodec/CAudioCoder.h"

namespace orvo::app {

class CAudioDecoder : public CAudioCoder {
public:
    ~CAudioDecoder() override;

protected:
    CAudioDecoder();

    struct Param {
        int32_t law = 0;
    } m_param;
};

}  // namespace orvo::app
