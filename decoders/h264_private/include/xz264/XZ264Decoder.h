// Private-stream H.264 decoder: decodes the frame groups of the device's own
// H.264 variant (pictures behind a 20-byte frame unit header, one reference
// picture followed by up to two B pictures per group) into planar pictures.
// The decoder allocates nothing: the caller asks for its memory size,
// allocates a block and creates the decoder in it; freeing the block ends it.
//
// Results are plain integers: 1 or a picture count for success, 0 or null
// for failure. Failures are reported as console lines. One decoder is used by
// one thread at a time.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define H264_NOEXCEPT noexcept
#else
#define H264_NOEXCEPT
#endif

// Creation record; the caller zeroes it before filling it in.
typedef struct H264_DEC_PARAM {
    int32_t nReserved[10];
    int32_t nDeblockB;  // non-zero: B pictures are loop-filtered too
    int32_t nWidth;     // display width in pixels
    int32_t nHeight;    // display height of the whole frame
    int32_t nReserved2;
    int32_t nWatermark;   // non-zero: gather the watermark record
    int32_t nInterlaced;  // non-zero: every frame unit carries two fields
    int32_t nOptions;     // bit 0: temporal noise reducer after each group
    uint8_t* pMemBlock;   // the caller's block
    uint32_t nMemLen;     // written by H264_GetDecoderMemSize; the block's length
} H264_DEC_PARAM;

// A picture: plane pointers Y, U (Cb), V (Cr), each 16-byte aligned.
typedef struct H264_YUV_PICTURE {
    uint8_t* pY;
    uint8_t* pU;
    uint8_t* pV;
} H264_YUV_PICTURE;

// Frame group codes.
#define H264_GROUP_KEY 0x1001u
#define H264_GROUP_REF 0x1003u
#define H264_GROUP_ONE_B 0x1004u
#define H264_GROUP_TWO_B 0x1005u

// Writes into param->nMemLen the size of the block a decoder for this record
// needs; returns 1, or 0 when the sizes do not fit the decoder's limit.
int32_t H264_GetDecoderMemSize(H264_DEC_PARAM* param) H264_NOEXCEPT;
// Builds a decoder in param->pMemBlock; returns the handle or null.
void* H264_CreateDecoder(H264_DEC_PARAM* param) H264_NOEXCEPT;
// How many B pictures of each group are decoded (negative counts as 0).
int32_t H264_SetBDecodeNum(void* handle, int32_t num) H264_NOEXCEPT;
// Decodes one frame group into three slots laid one behind the other at
// `out` (each width x height x 3 / 2 bytes: Y, then V, then U); returns the
// number of pictures written, in display order, or 0. The group's length is
// taken from its unit headers.
int32_t H264_Decode(void* handle, uint8_t* group, uint32_t group_type, uint8_t* out) H264_NOEXCEPT;
// As H264_DecodeEx, with the group's length: a unit reaching beyond
// `length` fails the group. The data must stay readable (and writable) for
// H264_GROUP_PADDING bytes beyond `length`.
int32_t H264_DecodeBounded(void* handle, uint8_t* group, uint32_t length, uint32_t group_type,
                           H264_YUV_PICTURE* slots) H264_NOEXCEPT;
// As H264_Decode, with the three output slots given.
int32_t H264_DecodeEx(void* handle, uint8_t* group, uint32_t group_type,
                      H264_YUV_PICTURE* slots) H264_NOEXCEPT;
// The watermark body gathered by the last group; returns its length or 0.
int32_t H264_GetWatermark(void* handle, uint8_t** body) H264_NOEXCEPT;
// Does nothing and returns its argument; the caller frees the block.
void* H264_ReleaseDecoder(void* handle) H264_NOEXCEPT;

// Bytes behind a group that the bit reader may fetch.
#define H264_GROUP_PADDING 8u

#ifdef __cplusplus
}
static_assert(offsetof(H264_DEC_PARAM, nDeblockB) == 40 && offsetof(H264_DEC_PARAM, nWidth) == 44 &&
                  offsetof(H264_DEC_PARAM, nHeight) == 48 &&
                  offsetof(H264_DEC_PARAM, nWatermark) == 56 &&
                  offsetof(H264_DEC_PARAM, nInterlaced) == 60 &&
                  offsetof(H264_DEC_PARAM, nOptions) == 64 &&
                  offsetof(H264_DEC_PARAM, pMemBlock) == 72 &&
                  offsetof(H264_DEC_PARAM, nMemLen) == 80,
              "H264_DEC_PARAM keeps its field order with native pointers");
static_assert(sizeof(H264_YUV_PICTURE) == 24, "three plane pointers");
#endif
