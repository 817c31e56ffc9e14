// Baseline JPEG encoder (ITU-T T.81, 4:2:0, Huffman coding with the tables
// of Annex K.3, quantisation tables of Annex K.1 and K.2 scaled by a
// quality) for planar Y, Cb, Cr pictures whose width and height are
// multiples of 16. It allocates nothing: the caller asks for its memory
// size, allocates a block and creates the encoder in it; the handle is the
// block, and freeing the block ends the encoder. The stream carries the
// comment "zanthorix".
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define JPGENC_NOEXCEPT noexcept
#else
#define JPGENC_NOEXCEPT
#endif

#define JPGENC_OK 1
#define JPGENC_E_NULL ((int)0x80000000u)    // a missing record, handle, output or plane
#define JPGENC_E_MEMORY ((int)0x80000001u)  // a block too small; an output too small
#define JPGENC_E_WIDTH ((int)0x80000002u)   // a width of 0 or not a multiple of 16
#define JPGENC_E_HEIGHT ((int)0x80000003u)  // a height of 0 or not a multiple of 16

#define JPGENC_MEM_SIZE 7040u  // what JPGENC_GetMemSize asks for
#define JPGENC_MIN_MEM 6016u   // the smallest block JPGENC_Create takes
#define JPGENC_OUT_MARGIN 1024u

// Create record.
typedef struct JPGENC_PARAM {
    uint32_t nWidth;
    uint32_t nHeight;
    int32_t nQuality;  // 0 to 100
    void* pMem;
    uint32_t nMemSize;  // written by JPGENC_GetMemSize
} JPGENC_PARAM;

// One picture.
typedef struct JPGENC_PROC_PARAM {
    uint8_t** ppPlanes;  // Y, Cb, Cr; luma stride the width, chroma strides width / 2
    uint32_t nWidth;
    uint32_t nHeight;
    uint32_t nReserved;  // not read
    uint8_t* pOut;
    uint32_t nOutCapacity;
    uint32_t nOutLength;  // written: the JPEG's length, 0 after a failure
} JPGENC_PROC_PARAM;

int JPGENC_GetMemSize(JPGENC_PARAM* param) JPGENC_NOEXCEPT;
int JPGENC_Create(JPGENC_PARAM* param, void** handle) JPGENC_NOEXCEPT;
// Builds the Huffman tables and the quantisation tables for the quality.
int JPGENC_SetQuality(void* handle, int quality) JPGENC_NOEXCEPT;
// Encodes one picture: 1 with the output length, or a code above. 0 when the
// output ran into its last 1024 bytes ("bitstream over") or the headers did
// not fit.
int JPGENC_Compress(void* handle, JPGENC_PROC_PARAM* proc) JPGENC_NOEXCEPT;

#ifdef __cplusplus
}
static_assert(offsetof(JPGENC_PARAM, nQuality) == 8 && offsetof(JPGENC_PARAM, pMem) == 16 &&
                  offsetof(JPGENC_PARAM, nMemSize) == 16 + sizeof(void*),
              "JPGENC_PARAM keeps its field order with native pointers");
static_assert(offsetof(JPGENC_PROC_PARAM, nWidth) == sizeof(void*) &&
                  offsetof(JPGENC_PROC_PARAM, pOut) == 24 &&
                  offsetof(JPGENC_PROC_PARAM, nOutCapacity) == 32 &&
                  offsetof(JPGENC_PROC_PARAM, nOutLength) == 36,
              "JPGENC_PROC_PARAM keeps its field order with native pointers");
#endif
