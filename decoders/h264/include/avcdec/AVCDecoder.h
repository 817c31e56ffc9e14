// Standard H.264 decoder: decodes one Annex B access unit of an 8-bit 4:2:0
// stream per call into planar Y, Cb, Cr pictures. The decoder allocates
// nothing: the caller asks for its memory size, allocates a block and creates
// the decoder in it; freeing the block ends the decoder.
//
// Every call returns 1 for success or one of the AVC_STATUS codes below
// (AVC_InterpretSPS also returns 0 for a set it cannot use). Nothing is
// printed. One decoder is used by one thread at a time; decoders on different
// threads are independent.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define AVC_NOEXCEPT noexcept
#else
#define AVC_NOEXCEPT
#endif

typedef uint32_t AVC_STATUS;
#define AVC_OK 1u
#define AVC_ERR_NULL_POINTER 0x80000001u  // a required pointer is null
#define AVC_ERR_BAD_DATA 0x80000002u      // null or misaligned data, block too small
#define AVC_ERR_REF_COUNT 0x80000003u     // maximum reference count above 16
#define AVC_ERR_NO_BUFFER 0x80000004u     // no free picture buffer: create again
#define AVC_ERR_INCOMPLETE 0x80000005u    // picture incomplete or a NAL unit failed
#define AVC_ERR_UNSUPPORTED 0x80000006u   // sequence parameter set not supported

// Creation record.
typedef struct AVC_DEC_PARAM {
    uint8_t* pMemBlock;  // the caller's block, read by AVC_CreateDecoder
    uint32_t nMemLen;    // bytes; written by AVC_GetDecoderMemSize
    int32_t nWidth;      // picture width in pixels
    int32_t nHeight;     // frame height in pixels
    int32_t* pMaxRef;    // most reference frames the stream uses, 0 to 16
} AVC_DEC_PARAM;

// One AVC_DecodeOneFrame call.
typedef struct AVC_DEC_IO {
    uint8_t* pY;         // in: luma plane, 16-byte aligned
    uint8_t* pCb;        // in: first chroma plane (U), 16-byte aligned
    uint8_t* pCr;        // in: second chroma plane (V), 16-byte aligned
    void* pSpare[6];     // not read by the decoder
    int32_t nOutWidth;   // out: width of the written picture after left and right cropping
    int32_t nOutHeight;  // out: height after top and bottom cropping
    uint8_t* pStream;    // in: the access unit; rewritten in place
    int32_t nStreamLen;  // in: bytes
    // out: [0] 1 for a field-coded picture; [1] 1 top, 2 bottom field missing; 3 the
    // picture decoded but not shown (AVC_ERR_INCOMPLETE): a stream joined mid-way has not
    // recovered, in display order, at this picture
    int32_t* pPicInfo;
} AVC_DEC_IO;

typedef struct AVC_SPS_DETAIL {
    int32_t nFieldCoding;  // 1 when frame_mbs_only_flag is 0
    int32_t nProfile;
    int32_t nLevel;
    int32_t nLog2MaxFrameNum;
    int32_t nNumRefFrames;
    int32_t nCropLeft;  // in luma samples
    int32_t nCropRight;
    int32_t nCropTop;
    int32_t nCropBottom;
} AVC_SPS_DETAIL;

typedef struct AVC_SPS_INFO {
    int32_t nWidth;   // pixels
    int32_t nHeight;  // frame height in pixels
    AVC_SPS_DETAIL* pDetail;
} AVC_SPS_INFO;

// Writes into param->nMemLen the size of the block a decoder for this record needs.
AVC_STATUS AVC_GetDecoderMemSize(AVC_DEC_PARAM* param) AVC_NOEXCEPT;
// Builds a decoder in param->pMemBlock (any alignment) and writes its handle.
AVC_STATUS AVC_CreateDecoder(AVC_DEC_PARAM* param, void** handle) AVC_NOEXCEPT;
// Decodes one access unit into io's planes.
AVC_STATUS AVC_DecodeOneFrame(void* handle, AVC_DEC_IO* io) AVC_NOEXCEPT;
// Parses a sequence parameter set NAL unit (starting at its header byte, no start code).
AVC_STATUS AVC_InterpretSPS(uint8_t* data, int32_t len, AVC_SPS_INFO* info) AVC_NOEXCEPT;
// Switches the watermark gathering on (non-zero) or off.
AVC_STATUS AVC_SetDecWatermark(void* handle, int32_t on) AVC_NOEXCEPT;
// Hands out the gathered watermark bytes; returns their count, 0 when off.
int32_t AVC_GetDecoderWatermark(void* handle, uint8_t** out) AVC_NOEXCEPT;

#ifdef __cplusplus
}
static_assert(offsetof(AVC_DEC_PARAM, pMemBlock) == 0 && offsetof(AVC_DEC_PARAM, nMemLen) == 8 &&
                  offsetof(AVC_DEC_PARAM, nWidth) == 12 && offsetof(AVC_DEC_PARAM, nHeight) == 16 &&
                  offsetof(AVC_DEC_PARAM, pMaxRef) == 24,
              "AVC_DEC_PARAM keeps its field order with native pointers");
static_assert(offsetof(AVC_DEC_IO, pCr) == 16 && offsetof(AVC_DEC_IO, pSpare) == 24 &&
                  offsetof(AVC_DEC_IO, nOutWidth) == 72 && offsetof(AVC_DEC_IO, nOutHeight) == 76 &&
                  offsetof(AVC_DEC_IO, pStream) == 80 && offsetof(AVC_DEC_IO, nStreamLen) == 88 &&
                  offsetof(AVC_DEC_IO, pPicInfo) == 96,
              "AVC_DEC_IO keeps its field order with native pointers");
static_assert(sizeof(AVC_SPS_DETAIL) == 36, "AVC_SPS_DETAIL is nine 32-bit words");
static_assert(offsetof(AVC_SPS_INFO, pDetail) == 8, "AVC_SPS_INFO field order");
#endif
