// MPEG audio Layer II decoder (MPEG-1 and MPEG-2 sample rates, with the
// MPEG 2.5 extension) over libmad. It decodes one frame per call from a carry
// buffer that keeps the bytes not used yet, and writes channel 0 of each frame
// as 1152 dithered signed 16-bit little-endian samples (2304 bytes). Frames
// of other layers are skipped. libmad's state and the carry buffer live in
// the caller's block; nothing is allocated.
//
// Calling order: MPAUDDEC_GetParam on the start of the track,
// MPAUDDEC_GetMemSize, allocation, MPAUDDEC_Create, then MPAUDDEC_Decode
// with each incoming piece of the stream. An input holding several frames
// gives one per call: call again with an input length of 0 until the result
// is 2.
#ifndef MPAUD_DECODER_H
#define MPAUD_DECODER_H

#include <codecs/codec_base.h>

#define MPAUDDEC_MEM_SIZE 38288u
#define MPAUDDEC_MEM_ALIGNMENT 128u
#define MPAUDDEC_CARRY_BYTES 8192      // leftover plus new input, at most
#define MPAUDDEC_FRAME_PCM_BYTES 2304  // one decoded frame: 1152 samples of channel 0

// Results of MPAUDDEC_Decode besides CODEC_OK and the shared failures.
#define MPAUDDEC_DECODE_ERROR 0  // an unrecoverable decoding error
#define MPAUDDEC_NEED_MORE 2     // no complete frame in the buffer yet

typedef struct MPAUDDEC_PARAM {
    int32_t bit_rate;     // kbit/s
    int32_t sample_rate;  // Hz
    int32_t channels;     // 1 or 2
    int32_t frame_bytes;  // frame length with padding
    int32_t pcm_bytes;    // 2304 for one channel, 4608 for two
} MPAUDDEC_PARAM;
CODEC_STATIC_ASSERT(sizeof(MPAUDDEC_PARAM) == 20, "MPAUDDEC_PARAM is five 32-bit fields");

// Decode record (the layout of the G.722.1 record; output_length is not
// written: a decoded frame always gives MPAUDDEC_FRAME_PCM_BYTES).
typedef struct MPAUDDEC_PROC_PARAM {
    void* input;
    int32_t input_length;  // bytes
    void* output;          // room for 2304 bytes
    uint32_t output_length;
} MPAUDDEC_PROC_PARAM;
CODEC_STATIC_ASSERT(offsetof(MPAUDDEC_PROC_PARAM, input_length) == sizeof(void*) &&
                        offsetof(MPAUDDEC_PROC_PARAM, output) == 2 * sizeof(void*),
                    "MPAUDDEC_PROC_PARAM field order: input, length, output, length");

CODEC_BEGIN_DECLS

// Size 38288 and alignment 128 (the base is left as it was); CODEC_OK.
// CODEC_E_SAMPLE_RATE unless the sample rate is 8000, 11025, 12000, 16000,
// 22050, 24000, 32000, 44100 or 48000; CODEC_E_SMALL_OR_NULL for a null
// record or descriptor. The bit rate is not checked.
int32_t MPAUDDEC_GetMemSize(MPAUDDEC_PARAM* param, CODEC_MEM_INFO* mem) CODEC_NOEXCEPT;
// CODEC_E_SMALL_OR_NULL for a null record, descriptor, base or handle
// pointer; CODEC_E_SAMPLE_RATE as above; CODEC_E_MEMORY_SMALL when the block
// is below 38288 bytes or the frame length is 0. Otherwise libmad's state is
// initialised, the playing time set to zero, the carry buffer cleared and the
// handle (the base) stored; CODEC_OK.
int32_t MPAUDDEC_Create(MPAUDDEC_PARAM* param, CODEC_MEM_INFO* mem, void** handle) CODEC_NOEXCEPT;
// Fills the record from the first valid frame header in the count bytes
// (never reading past them): CODEC_OK, or 0 when none is found;
// CODEC_E_SMALL_OR_NULL for a null record or bytes.
int32_t MPAUDDEC_GetParam(MPAUDDEC_PARAM* param, const void* bytes, int32_t count) CODEC_NOEXCEPT;
// Appends the input to the leftover bytes and decodes one Layer II frame:
// CODEC_OK and 2304 bytes written; MPAUDDEC_NEED_MORE; MPAUDDEC_DECODE_ERROR;
// CODEC_E_NULL_HANDLE; CODEC_E_SMALL_OR_NULL for a null record, input or
// output; CODEC_E_PARAMETER when the input length is negative or the
// leftover plus the input would exceed 8192 bytes (nothing is taken then).
// Results other than CODEC_OK write no output; unused bytes stay for the
// next call.
int32_t MPAUDDEC_Decode(void* handle, MPAUDDEC_PROC_PARAM* param) CODEC_NOEXCEPT;

CODEC_END_DECLS

#endif
