// The MPEG-2 program stream and transport stream demuxer (ISO/IEC 13818-1):
// pack headers, program stream maps and PES packets; transport packets, PAT
// and PMT; the maker's private descriptors 0x40 to 0x44 in the maps. It
// works in memory its caller provides and hands out one PES payload piece
// at a time.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define MPEG2_NOEXCEPT noexcept
extern "C" {
#else
#define MPEG2_NOEXCEPT
#endif

// System types: the characters "PS" and "TS".
#define MPEG2_SYSTEM_PS 0x5053u
#define MPEG2_SYSTEM_TS 0x5453u

#define MPEG2_DEMUX_OK 0u
#define MPEG2_DEMUX_SKIPPED 1u  // bytes were skipped to find the next packet
#define MPEG2_DEMUX_E_HANDLE 0x80000000u
#define MPEG2_DEMUX_E_PARA 0x80000001u

// No time stamp in the PES header.
#define MPEG2_NO_PTS 0xFFFFFFFFu

// The program's private information (descriptors 0x40 and 0x41), 48 bytes.
typedef struct MPEG2_PROGRAM_PRIVATE_INFO {
    uint32_t nMode;    // low 3 bits of byte 11 of descriptor 0x40
    uint8_t info[16];  // the body of descriptor 0x41
    uint32_t nYear;
    uint32_t nMonth;
    uint32_t nDay;
    uint32_t nHour;
    uint32_t nMinute;
    uint32_t nSecond;
    uint32_t nMillisecond;
} MPEG2_PROGRAM_PRIVATE_INFO;
#ifdef __cplusplus
static_assert(sizeof(MPEG2_PROGRAM_PRIVATE_INFO) == 48);
#endif

// A stream's private information (descriptors 0x42 to 0x44), 48 bytes.
typedef struct MPEG2_STREAM_PRIVATE_INFO {
    uint32_t nCounterOrChannels;    // video: frame counter; audio: channels
    uint32_t nWidthOrBits;          // video: width; audio: bits per sample (16)
    uint32_t nHeightOrSampleRate;   // video: height; audio: sample rate
    uint32_t nInterlacedOrBitRate;  // video: interlaced; audio: bit rate
    uint32_t nBFrames;
    uint32_t nReserved;  // bits 7..5 of byte 11 of descriptor 0x42
    float fFrameRate;
    uint32_t nFlags;        // bit 2: descriptor 0x44 seen
    uint32_t extension[4];  // the four values of descriptor 0x44
} MPEG2_STREAM_PRIVATE_INFO;
#ifdef __cplusplus
static_assert(sizeof(MPEG2_STREAM_PRIVATE_INFO) == 48);
static_assert(offsetof(MPEG2_STREAM_PRIVATE_INFO, fFrameRate) == 24);
static_assert(offsetof(MPEG2_STREAM_PRIVATE_INFO, extension) == 32);
#endif

// Per piece, in programs that carry the private descriptors. Sized for 32-bit
// pointers; here the pointers have their native size.
typedef struct MPEG2_PRIVATE_FRAME_INFO {
    uint32_t nFlagA;
    uint32_t nFrameComplete;  // the PES packet ends a frame
    uint32_t nFlagB;
    uint32_t nScrambling;  // 0 clear, 1 encrypted with 3 rounds, 2 with 10 rounds
    const MPEG2_PROGRAM_PRIVATE_INFO* pProgram;
    const MPEG2_STREAM_PRIVATE_INFO* pStream;
} MPEG2_PRIVATE_FRAME_INFO;
#ifdef __cplusplus
static_assert(offsetof(MPEG2_PRIVATE_FRAME_INFO, nScrambling) == 12);
static_assert(offsetof(MPEG2_PRIVATE_FRAME_INFO, pProgram) == 16);
#endif

// One PES payload piece.
typedef struct _MPEG2_DEMUX_OUTPUT_ {
    uint32_t nIndex;        // stream index in the low 16 bits, program index in the high
    uint32_t nStreamType;   // stream_type of the map, or a private type
    uint32_t nSystemClock;  // top 32 bits of the program's last SCR or PCR
    uint32_t nPts;          // top 32 bits of the 33-bit PTS (1/45 ms), or MPEG2_NO_PTS
    uint32_t nDts;
    const uint8_t* pPayload;
    uint32_t nPayloadLength;
    const MPEG2_PRIVATE_FRAME_INFO* pPrivate;  // null without the private descriptors
} _MPEG2_DEMUX_OUTPUT_;
#ifdef __cplusplus
static_assert(offsetof(_MPEG2_DEMUX_OUTPUT_, pPayload) == 24);
#endif

typedef void (*MPEG2_DEMUX_CALLBACK)(const _MPEG2_DEMUX_OUTPUT_* piece, void* user);

// Sized for 32-bit pointers (seven 32-bit fields); native pointers here.
typedef struct MPEG2_DEMUX_PARAM {
    uint32_t nSystemType;  // MPEG2_SYSTEM_PS or MPEG2_SYSTEM_TS
    MPEG2_DEMUX_CALLBACK pfnCallback;
    void* pUser;
    uint32_t nProgramCount;  // 1 to 0xFFFF; a program stream has one
    uint32_t nStreamCount;   // elementary streams per program, 1 to 65
    void* pMemory;
    uint32_t nMemoryLength;  // written by MPEG2Demux_GetMemSize
} MPEG2_DEMUX_PARAM;
#ifdef __cplusplus
static_assert(offsetof(MPEG2_DEMUX_PARAM, pfnCallback) == 8);
static_assert(offsetof(MPEG2_DEMUX_PARAM, nProgramCount) == 24);
static_assert(offsetof(MPEG2_DEMUX_PARAM, pMemory) == 32);
#endif

typedef struct MPEG2_DEMUX_PROCESS {
    const uint8_t* pData;
    uint32_t nDataLength;
    uint32_t nRemainLength;               // out: bytes at the end not consumed
    const _MPEG2_DEMUX_OUTPUT_* pOutput;  // out: the piece, or null
} MPEG2_DEMUX_PROCESS;

// The memory a demuxer needs: programs x streams x 84 + programs x 80 + 84
// bytes with 32-bit pointers (the fixed part grows with native pointers).
uint32_t MPEG2Demux_GetMemSize(MPEG2_DEMUX_PARAM* param) MPEG2_NOEXCEPT;
uint32_t MPEG2Demux_Create(MPEG2_DEMUX_PARAM* param, void** handle) MPEG2_NOEXCEPT;
// Without a callback one packet per call, its piece in pOutput; with one,
// every piece of the data goes to the callback.
uint32_t MPEG2Demux_Process(MPEG2_DEMUX_PROCESS* record, void* handle) MPEG2_NOEXCEPT;

#ifdef __cplusplus
}
#endif
