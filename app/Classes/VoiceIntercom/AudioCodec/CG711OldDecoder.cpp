/*
 * Expands one G.711 frame to 16-bit samples per Process call, with the codec created once in the
 * constructor.
 */
#include "AudioCodec/CG711OldDecoder.h"

#include <cstdio>

#include <codecs/g711_codec.h>

namespace orvo::app {

CG711OldDecoder::CG711OldDecoder(int law) {
    int32_t param = 0;
    CreateCodec(&G711DEC_GetMemSize, "G711DEC_GetMemSize", &G711DEC_Create, "G711DEC_Create",
                static_cast<void*>(&param));
    // Each coded byte becomes one two-byte sample, so 160 bytes give 320.
    m_uProcessInLen = 160;
    m_uProcessOutLen = 320;
    m_param.law = law;
}

CG711OldDecoder::~CG711OldDecoder() = default;

int CG711OldDecoder::Process(unsigned char* in, unsigned char* out) {
    G711_PROC_PARAM p{m_param.law, 160, in, out};
    // On failure the output must not be used.
    if (G711DEC_Decode(m_hCodec, &p) != CODEC_OK) {
        std::printf("G711DEC_Decode failed\n");
        return -1;
    }
    return static_cast<int>(m_uProcessOutLen);
}

}  // namespace orvo::app
