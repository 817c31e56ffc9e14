// G.711 encoder at 8000 Hz, one 20 ms frame per call: 320 bytes in,
// 160 bytes out. Law flag 1 is a-law, 0 mu-law.
#pragma once

#include "AudioCodec/CAudioEncoder.h"

namespace orvo::app {

class CG711OldEncoder : public CAudioEncoder {
public:
    explicit CG711OldEncoder(int law);
    ~CG711OldEncoder() override;

    int32_t GetSampleRate() const override { return 8000; }
    int32_t GetProcessInDataLen() const override { return static_cast<int32_t>(m_uProcessInLen); }
    int32_t GetProcessOutDataLen() const override { return static_cast<int32_t>(m_uProcessOutLen); }
    int Process(unsigned char* in, unsigned char* out) override;
};

}  // namespace orvo::app
