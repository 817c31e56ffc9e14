/*
 * Decodes one fixed block of G.722.1 into 16-bit samples per Process call, with the codec created
 * once in the constructor.
 */
#include "AudioCodec/CG722OldDecoder.h"

#include <cstdio>

#include <codecs/g722_codec.h>

namespace orvo::app {

CG722OldDecoder::CG722OldDecoder() {
    G722_CREATE_PARAM param{16000};
    CreateCodec(&G722DEC_GetMemSize, "G722DEC_GetMemSize", &G722DEC_Create, "G722DEC_Create",
                &param);
    // The 1280 bytes are 640 samples, and 80 bytes hold 640 bits: one bit per sample.
    m_uProcessInLen = 80;
    m_uProcessOutLen = 1280;
}

CG722OldDecoder::~CG722OldDecoder() = default;

int CG722OldDecoder::Process(unsigned char* in, unsigned char* out) {
    G722_PROC_PARAM p{in, 80, out, 1280};
    if (G722DEC_Decode(m_hCodec, &p) != CODEC_OK) {
        std::printf("G722DEC_Decode failed\n");
        return -1;
    }
    return static_cast<int>(m_uProcessOutLen);
}

}  // namespace orvo::app
