// MPEG-4 Part 2 (ISO/IEC 14496-2) video decoder: decodes frame groups of
// rectangular VOPs into planar 4:2:0 pictures. The decoder allocates
// nothing: the caller asks for the memory size, allocates one block (any
// alignment) and creates the decoder in it; freeing the block ends it.
//
// Results are 1 (or a picture count) for success, 0 for a failed decode, or
// one of the MP4DEC_STATUS codes below from MP4DEC_Create. Nothing is
// printed. One decoder is used by one thread at a time.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define MP4DEC_NOEXCEPT noexcept
#else
#define MP4DEC_NOEXCEPT
#endif

typedef uint32_t MP4DEC_STATUS;
#define MP4DEC_OK 1u
#define MP4DEC_ERR_NO_PARAM 0x80000000u     // MP4DEC_Create got no parameter record
#define MP4DEC_ERR_MEMORY 0x80000001u       // no block, block too small, or carving ran out
#define MP4DEC_ERR_WIDTH 0x80000002u        // width is not a multiple of 16
#define MP4DEC_ERR_HEIGHT 0x80000003u       // height is not a multiple of 16
#define MP4DEC_ERR_UNSUPPORTED 0x80000005u  // a stream feature this decoder does not decode
#define MP4DEC_ERR_STREAM 0x80000006u       // no start code, not video, S-VOP, vop_coded 0
#define MP4DEC_ERR_VOP_DATA 0x80000007u     // a VOP ran past its unit or held an invalid code

// Post-filter selection (MP4DEC_PARAM.postproc_flags).
#define MP4DEC_PP_DEBLOCK_Y 0x04u
#define MP4DEC_PP_DEBLOCK_UV 0x08u
#define MP4DEC_PP_SMOOTH 0x10u

// Frame group codes (FRAME_GROUP_TYPE).
#define MP4DEC_GROUP_KEY 0x1001u
#define MP4DEC_GROUP_REF 0x1003u
#define MP4DEC_GROUP_REF_1B 0x1004u
#define MP4DEC_GROUP_REF_2B 0x1005u

// Every frame unit of a group is this 20-byte header (little-endian:
// picture type u16 at 0, payload length u32 at 16) and its payload.
#define MP4DEC_UNIT_HEADER_SIZE 20u

// A picture the decoder writes: the Y, U (Cb) and V (Cr) plane addresses.
#ifndef ORVO_DEC_YUV_PICTURE_DEFINED
#define ORVO_DEC_YUV_PICTURE_DEFINED
typedef struct DEC_YUV_PICTURE {
    uint8_t* pY;
    uint8_t* pU;
    uint8_t* pV;
} DEC_YUV_PICTURE;
#endif

// Creation record.
typedef struct MP4DEC_PARAM {
    uint32_t width;           // coded width, a multiple of 16
    uint32_t height;          // coded height, a multiple of 16
    uint32_t display_width;   // width of the delivered pictures (at most width)
    uint32_t display_height;  // height of the delivered pictures (at most height)
    uint8_t* buffer;          // the caller's block
    uint32_t buffer_len;      // written by MP4DEC_GetMemSize, checked by MP4DEC_Create
    uint32_t postproc_flags;  // MP4DEC_PP_ bits; 0 for none
    uint32_t watermark_enable;
} MP4DEC_PARAM;

// One frame unit for MP4DEC_DecodeFrame.
typedef struct MP4DEC_FRAME {
    const uint8_t* data;       // in: the unit's payload (any alignment)
    uint32_t length;           // in: payload bytes; 0 fails
    uint32_t frame_type;       // in: unit header picture type; out: 0 I, 1 P, 2 B, 3 S
    DEC_YUV_PICTURE* picture;  // in: the planes to fill
    const uint8_t* watermark;  // out: the watermark body
    uint32_t watermark_len;    // out: record length with its 6-byte head, or 0
} MP4DEC_FRAME;

// Writes into param->buffer_len the block size a decoder of these sizes needs. Always 1.
MP4DEC_STATUS MP4DEC_GetMemSize(MP4DEC_PARAM* param) MP4DEC_NOEXCEPT;
// Builds a decoder in param->buffer and writes its handle.
MP4DEC_STATUS MP4DEC_Create(MP4DEC_PARAM* param, void** handle) MP4DEC_NOEXCEPT;
// How many B-VOPs of a group are decoded (negative counts as 0). 1, or 0 for no handle.
uint32_t MP4DEC_SetBDecodeNum(void* handle, int32_t count) MP4DEC_NOEXCEPT;
// Decodes a frame group of `length` bytes into up to three picture slots of
// display_width x display_height x 3 / 2 bytes at `out` (Y, then V, then U),
// in display order. Pictures written (1 to 3), or 0.
uint32_t MP4DEC_Decode(void* handle, const uint8_t* group, uint32_t length, uint32_t group_type,
                       uint8_t* out) MP4DEC_NOEXCEPT;
// As MP4DEC_Decode, into three caller-given pictures. The group's extent is
// taken from its unit headers alone: the caller vouches for them.
uint32_t MP4DEC_DecodeEx(void* handle, const uint8_t* group, uint32_t group_type,
                         DEC_YUV_PICTURE* pictures) MP4DEC_NOEXCEPT;
// Decodes one unit's payload into frame->picture. 1 or 0.
uint32_t MP4DEC_DecodeFrame(void* handle, MP4DEC_FRAME* frame) MP4DEC_NOEXCEPT;
// Reports the watermark gathered from the last I-VOP. 1 when a record is present.
uint32_t MP4DEC_GetWatermark(void* handle, MP4DEC_FRAME* frame) MP4DEC_NOEXCEPT;
// The field deinterlacer: interpolates the bottom field's lines of a frame
// whose fields start at `top` and `bottom` (each line `field_stride` apart)
// from the top field; bottom_first swaps the fields' roles.
void MP4DEC_Deinterlace(const uint8_t* top, const uint8_t* bottom, uint8_t* dst, uint32_t width,
                        uint32_t height, uint32_t field_stride, uint32_t dst_stride,
                        uint32_t bottom_first) MP4DEC_NOEXCEPT;

#ifdef __cplusplus
}
static_assert(offsetof(MP4DEC_PARAM, display_height) == 12 &&
                  offsetof(MP4DEC_PARAM, buffer) == 16 &&
                  offsetof(MP4DEC_PARAM, buffer_len) == 24 &&
                  offsetof(MP4DEC_PARAM, postproc_flags) == 28 &&
                  offsetof(MP4DEC_PARAM, watermark_enable) == 32,
              "MP4DEC_PARAM keeps its field order with native pointers");
static_assert(offsetof(MP4DEC_FRAME, length) == 8 && offsetof(MP4DEC_FRAME, frame_type) == 12 &&
                  offsetof(MP4DEC_FRAME, picture) == 16 &&
                  offsetof(MP4DEC_FRAME, watermark) == 24 &&
                  offsetof(MP4DEC_FRAME, watermark_len) == 32,
              "MP4DEC_FRAME keeps its field order with native pointers");
static_assert(sizeof(DEC_YUV_PICTURE) == 3 * sizeof(uint8_t*), "three plane pointers");
#endif
