/*
 * Encodes one fixed block of 16-bit samples to G.722.1 per Process call, with the codec created
 * once in the constructor.
 */
#include "AudioCodec/CG722OldEncoder.h"

#include <cstdio>

#include <codecs/g722_codec.h>

namespace orvo::app {

CG722OldEncoder::CG722OldEncoder() {
    G722_CREATE_PARAM param{16000};
    CreateCodec(&G722ENC_GetMemSize, "G722ENC_GetMemSize", &G722ENC_Create, "G722ENC_Create",
                &param);
    m_uProcessInLen = 1280;
    m_uProcessOutLen = 80;
}

CG722OldEncoder::~CG722OldEncoder() = default;

int CG722OldEncoder::Process(unsigned char* in, unsigned char* out) {
    // Both lengths repeat the constructor's values, so a change must be made in both places.
    G722_PROC_PARAM p{in, 1280, out, 80};
    if (G722ENC_Encode(m_hCodec, &p) != CODEC_OK) {
        std::printf("G722ENC_Encode failed\n");
        return -1;
    }
    return static_cast<int>(m_uProcessOutLen);
}

}  // namespace orvo::app
