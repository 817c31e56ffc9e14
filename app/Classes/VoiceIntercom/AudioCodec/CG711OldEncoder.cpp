/*
 * Compresses one frame of 16-bit samples to G.711 per Process call, with the codec created once in
 * the constructor.
 */
#include "AudioCodec/CG711OldEncoder.h"

#include <cstdio>

#include <codecs/g711_codec.h>

namespace orvo::app {

CG711OldEncoder::CG711OldEncoder(int law) {
    int32_t param = 0;
    CreateCodec(&G711ENC_GetMemSize, "G711ENC_GetMemSize", &G711ENC_Create, "G711ENC_Create",
                static_cast<void*>(&param));
    m_uProcessInLen = 320;
    m_uProcessOutLen = 160;
    m_param.law = law;
}

CG711OldEncoder::~CG711OldEncoder() = default;

int CG711OldEncoder::Process(unsigned char* in, unsigned char* out) {
    // The 160 equals the number of samples: 320 input bytes at two bytes each.
    G711_PROC_PARAM p{m_param.law, 160, in, out};
    if (G711ENC_Encode(m_hCodec, &p) != CODEC_OK) {
        std::printf("G711ENC_Encode failed\n");
        return -1;
    }
    return static_cast<int>(m_uProcessOutLen);
}

}  // namespace orvo::app
