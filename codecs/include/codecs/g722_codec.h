// ITU-T G.722.1 wide-band coding: 16 kHz sampling, 20 ms frames of 320
// samples, at 16000, 24000 or 32000 bit/s, bit-exact with the
// Recommendation's fixed-point reference. Every encode or decode call handles
// two frames (40 ms, 640 samples).
//
// A coded frame is bit rate / 50 bits packed most significant bit first into
// 16-bit words, each word stored least significant byte first.
#ifndef G722_CODEC_H
#define G722_CODEC_H

#include <codecs/codec_base.h>

typedef struct G722_CREATE_PARAM {
    int32_t bit_rate;  // 16000, 24000 or 32000
} G722_CREATE_PARAM;

// Encode and decode record.
typedef struct G722_PROC_PARAM {
    void* input;
    int32_t input_length;  // bytes
    void* output;
    uint32_t output_length;  // bytes, written by the call
} G722_PROC_PARAM;
CODEC_STATIC_ASSERT(offsetof(G722_PROC_PARAM, input) == 0 &&
                        offsetof(G722_PROC_PARAM, input_length) == sizeof(void*) &&
                        offsetof(G722_PROC_PARAM, output) == 2 * sizeof(void*) &&
                        offsetof(G722_PROC_PARAM, output_length) == 3 * sizeof(void*),
                    "G722_PROC_PARAM field order: input, length, output, length");

#define G722DEC_MEM_SIZE 4318u
#define G722ENC_MEM_SIZE 4544u
#define G722_MEM_ALIGNMENT 128u

CODEC_BEGIN_DECLS

// Size 4318, alignment 128, base null; CODEC_OK. CODEC_E_NULL_POINTER for a
// null descriptor.
int32_t G722DEC_GetMemSize(void* param, CODEC_MEM_INFO* mem) CODEC_NOEXCEPT;
// CODEC_E_NULL_POINTER for a null descriptor, parameter record or handle
// pointer; CODEC_E_SMALL_OR_NULL when the size is below 4318; 0 when the base
// is null; CODEC_E_PARAMETER for another bit rate. Otherwise the state is
// cleared, the handle (the base) stored, CODEC_OK.
int32_t G722DEC_Create(G722_CREATE_PARAM* param, CODEC_MEM_INFO* mem, void** handle) CODEC_NOEXCEPT;
// Decodes bit rate / 200 bytes (two frames; 80 at 16000 bit/s) into 640
// samples (1280 bytes) and sets the output length to 1280; CODEC_OK.
// CODEC_E_NULL_POINTER for a null handle, record, input or output;
// CODEC_E_PARAMETER for another input length.
int32_t G722DEC_Decode(void* handle, G722_PROC_PARAM* param) CODEC_NOEXCEPT;

// Size 4544, alignment 128, base null; CODEC_OK. CODEC_E_NULL_POINTER for a
// null descriptor.
int32_t G722ENC_GetMemSize(void* param, CODEC_MEM_INFO* mem) CODEC_NOEXCEPT;
// CODEC_E_NULL_POINTER for a null parameter record, descriptor or handle
// pointer; CODEC_E_PARAMETER when the base is null or the bit rate is not
// 16000, 24000 or 32000; CODEC_E_SMALL_OR_NULL when the size is below 4544.
// Otherwise the history is cleared, the handle (the base) stored, CODEC_OK.
int32_t G722ENC_Create(G722_CREATE_PARAM* param, CODEC_MEM_INFO* mem, void** handle) CODEC_NOEXCEPT;
// Encodes exactly 1280 bytes (640 samples) into 2 x bit rate / 400 bytes (80
// at 16000 bit/s) and sets the output length to that; CODEC_OK.
// CODEC_E_NULL_POINTER for a null handle, record, input or output;
// CODEC_E_PARAMETER for another input length.
int32_t G722ENC_Encode(void* handle, G722_PROC_PARAM* param) CODEC_NOEXCEPT;

CODEC_END_DECLS

#endif
