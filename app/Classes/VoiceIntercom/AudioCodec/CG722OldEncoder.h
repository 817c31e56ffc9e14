// G.722.1 encoder at 16000 Hz and 16000 bit/s, two 20 ms frames per
// call: 1280 bytes in, 80 bytes out.
#pragma once

#include "AudioCodec/CAudioEncoder.h"

namespace orvo::app {

class CG722OldEncoder : public CAudioEncoder {
public:
    CG722OldEncoder();
    ~CG722OldEncoder() override;

    int32_t GetSampleRate() const override { return 16000; }
    int32_t GetProcessInDataLen() const override { return static_cast<int32_t>(m_uProcessInLen); }
    int32_t GetProcessOutDataLen() const override { return static_cast<int32_t>(m_uProcessOutLen); }
    int Process(unsigned char* in, unsigned char* out) override;
};

}  // namespace orvo::app
