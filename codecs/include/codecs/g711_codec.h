// ITU-T G.711 A-law and mu-law at 8 kHz, computed as the ITU-T G.191
// reference functions do (the encoder truncates, the decoder gives segment
// midpoints). The codec keeps no state: the handle is ignored and may be
// null, and any number of threads may call it at once.
#ifndef G711_CODEC_H
#define G711_CODEC_H

#include <codecs/codec_base.h>

// Encode and decode record. Encoding reads count signed 16-bit samples from
// input and writes count bytes to output; decoding reads count bytes and
// writes count samples. Any count is allowed (160 is 20 ms); 0 writes nothing.
typedef struct G711_PROC_PARAM {
    int32_t law;    // non-zero: A-law (callers pass 1); 0: mu-law
    int32_t count;  // samples, equal to coded bytes
    void* input;
    void* output;
} G711_PROC_PARAM;
CODEC_STATIC_ASSERT(offsetof(G711_PROC_PARAM, law) == 0 && offsetof(G711_PROC_PARAM, count) == 4 &&
                        offsetof(G711_PROC_PARAM, input) == 8 &&
                        offsetof(G711_PROC_PARAM, output) == 8 + sizeof(void*),
                    "G711_PROC_PARAM field order: law, count, input, output");

CODEC_BEGIN_DECLS

// Parameters ignored; size 0, alignment 0, base null. CODEC_OK, or
// CODEC_E_NULL_POINTER for a null descriptor.
int32_t G711ENC_GetMemSize(void* param, CODEC_MEM_INFO* mem) CODEC_NOEXCEPT;
int32_t G711DEC_GetMemSize(void* param, CODEC_MEM_INFO* mem) CODEC_NOEXCEPT;
// Parameters ignored; the handle is the descriptor's base (null is fine).
// CODEC_OK, or CODEC_E_NULL_POINTER for a null descriptor or handle pointer.
int32_t G711ENC_Create(void* param, CODEC_MEM_INFO* mem, void** handle) CODEC_NOEXCEPT;
int32_t G711DEC_Create(void* param, CODEC_MEM_INFO* mem, void** handle) CODEC_NOEXCEPT;
// The handle is ignored. CODEC_OK (a count of 0 or below writes nothing), or
// CODEC_E_NULL_POINTER for a null record, input or output.
int32_t G711ENC_Encode(void* handle, G711_PROC_PARAM* param) CODEC_NOEXCEPT;
int32_t G711DEC_Decode(void* handle, G711_PROC_PARAM* param) CODEC_NOEXCEPT;

CODEC_END_DECLS

#endif
