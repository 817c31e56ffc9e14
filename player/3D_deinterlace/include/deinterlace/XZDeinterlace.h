// Deinterlacer: turns one interlaced planar 4:2:0 picture delivered as two
// separate fields (each plane holds all lines of the first field, then all
// lines of the second) into a progressive frame. It allocates nothing: the
// caller asks for its memory size, allocates a block and creates the
// instance in it; freeing the block ends the instance.
//
// Mode 0 is motion-adaptive: it compares the second field with the second
// field of the previous picture (the first picture after create goes through
// the five-tap path). Mode 1 is a five-tap vertical filter. Every call
// returns XZDEI_OK or one of the codes below. One instance serves one
// picture size; a new size needs a new instance.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define XZDEI_NOEXCEPT noexcept
#else
#define XZDEI_NOEXCEPT
#endif

#define XZDEI_OK 1
#define XZDEI_E_PARA ((int)0x80000001u)    // a missing record, handle, memory or plane
#define XZDEI_E_SIZE ((int)0x80000002u)    // below 704 x 480, or a width not a multiple of 16
#define XZDEI_E_STRIDE ((int)0x80000003u)  // strides other than the created width, a bad level
#define XZDEI_E_MODE ((int)0x80000004u)    // a mode other than 0 and 1

// Smallest picture an instance can be made for.
#define XZDEI_MIN_WIDTH 704
#define XZDEI_MIN_HEIGHT 480

// Create record.
typedef struct XZDEI_PARAM {
    uint32_t nWidth;
    uint32_t nHeight;
    void* pMem;         // the caller's block
    uint32_t nMemSize;  // written by XZDEI_GetMemSize
} XZDEI_PARAM;

// One picture. The V plane comes before the U plane, as in YV12.
typedef struct XZDEI_PROC_PARAM {
    const uint8_t* pFirstY;  // first field
    const uint8_t* pFirstV;
    const uint8_t* pFirstU;
    const uint8_t* pSecondY;  // second field
    const uint8_t* pSecondV;
    const uint8_t* pSecondU;
    uint8_t* pOutY;  // the frame
    uint8_t* pOutV;
    uint8_t* pOutU;
    uint32_t nSrcLumaStride;    // the width
    uint32_t nSrcChromaStride;  // width / 2
    uint32_t nOutLumaStride;
    uint32_t nOutChromaStride;
    uint32_t nMode;   // 0 motion-adaptive, 1 five-tap
    uint32_t nLevel;  // mode 0: 2 to 6; higher levels need more motion to interpolate
} XZDEI_PROC_PARAM;

// Writes (height / 2) x width x 4 + 1056 into param->nMemSize.
int XZDEI_GetMemSize(XZDEI_PARAM* param) XZDEI_NOEXCEPT;
// Builds an instance in param->pMem (at least nMemSize bytes, any alignment).
int XZDEI_Create(XZDEI_PARAM* param, void** handle) XZDEI_NOEXCEPT;
// Deinterlaces one picture.
int XZDEI_DeInterlaceProcess(void* handle, XZDEI_PROC_PARAM* proc) XZDEI_NOEXCEPT;

#ifdef __cplusplus
}
#endif
