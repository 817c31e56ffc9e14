// The media player engine's interface: player handles, stream mode, stream
// input, play control, volume, snapshots and the description of the last
// shown picture.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define MP_NOEXCEPT noexcept
extern "C" {
#else
#define MP_NOEXCEPT
#endif

typedef int32_t MP_RESULT;
typedef void* MP_HANDLE;

// Result codes.
#define MP_OK ((MP_RESULT)0)
#define MP_E_HANDLE ((MP_RESULT)0x80000001u)
#define MP_E_NODATA ((MP_RESULT)0x80000002u)
#define MP_E_MEMORY ((MP_RESULT)0x80000003u)
#define MP_E_SUPPORT ((MP_RESULT)0x80000004u)
#define MP_E_STATE ((MP_RESULT)0x80000005u)
#define MP_E_NEEDMORE ((MP_RESULT)0x80000006u)
#define MP_E_BUFFULL ((MP_RESULT)0x80000007u)
#define MP_E_PARA ((MP_RESULT)0x80000008u)
#define MP_E_SOUNDINIT ((MP_RESULT)0x80000009u)
#define MP_E_DECODE ((MP_RESULT)0x8000000Au)
#define MP_E_PROCESS ((MP_RESULT)0x8000000Bu)
#define MP_E_SOUNDFULL ((MP_RESULT)0x8000000Cu)
#define MP_E_MODULE ((MP_RESULT)0x8000000Du)
#define MP_E_VIDEOHOLD ((MP_RESULT)0x8000000Eu)
#define MP_E_AUDIOHOLD ((MP_RESULT)0x8000000Fu)
#define MP_E_STREAMEND ((MP_RESULT)0x80000010u)

// Kind of a new handle: 0 a registered handle (own mutex, destruction deferred
// to the next registered creation), any other value a plain handle.
enum _THREAD_STATUS_ {
    MP_THREAD_REGISTERED = 0,
    MP_THREAD_PLAIN = 1,
};

enum _VIDEO_ENGINE_ {
    MP_ENGINE_OPENGLES = 3,
};

enum _MP_PICTURE_ {
    MP_PICTURE_BMP = 0,
    MP_PICTURE_JPEG = 1,
};

typedef struct _MP_STREAM_PARA_ {
    uint32_t nStreamCount;  // streams the caller announces
    uint32_t nStreamMode;   // 0 live, 1 recorded
} _MP_STREAM_PARA_;
#ifdef __cplusplus
static_assert(sizeof(_MP_STREAM_PARA_) == 8);
#endif

// Length of the end-of-stream mark given to MP_InputData (with no bytes).
#define MP_STREAM_END 0xFFFFFFFFu

typedef struct _MP_STREAM_DATA_ {
    uint32_t nType;    // 0 the media header, 1 stream data
    uint32_t nLength;  // bytes
    const uint8_t* pData;
} _MP_STREAM_DATA_;
#ifdef __cplusplus
static_assert(offsetof(_MP_STREAM_DATA_, nType) == 0);
static_assert(offsetof(_MP_STREAM_DATA_, nLength) == 4);
static_assert(offsetof(_MP_STREAM_DATA_, pData) == 8);
#endif

// The 40-byte media header that a device sends ahead of every stream, in
// its two forms. Multi-byte fields are little-endian and kept as bytes: the
// header may lie at any address.
//
// Media-info form, magic "IMZX".
typedef struct MP_MEDIA_INFO_HEADER {
    char szMagic[4];
    uint8_t reserved1[4];
    uint8_t wSystemFormat[2];  // MP_SYSTEM_FORMAT: chooses the splitter
    uint8_t wVideoCodec[2];    // MP_VIDEO_CODEC; 0: no video
    uint8_t wAudioCodec[2];    // MP_AUDIO_CODEC; 0: no audio
    uint8_t byAudioChannels;
    uint8_t byBitsPerSample;
    uint8_t dwSampleRate[4];
    uint8_t dwBitRate[4];
    uint8_t reserved2[16];
} MP_MEDIA_INFO_HEADER;
#ifdef __cplusplus
static_assert(sizeof(MP_MEDIA_INFO_HEADER) == 40);
static_assert(offsetof(MP_MEDIA_INFO_HEADER, reserved1) == 4);
static_assert(offsetof(MP_MEDIA_INFO_HEADER, wSystemFormat) == 8);
static_assert(offsetof(MP_MEDIA_INFO_HEADER, wVideoCodec) == 10);
static_assert(offsetof(MP_MEDIA_INFO_HEADER, wAudioCodec) == 12);
static_assert(offsetof(MP_MEDIA_INFO_HEADER, byAudioChannels) == 14);
static_assert(offsetof(MP_MEDIA_INFO_HEADER, byBitsPerSample) == 15);
static_assert(offsetof(MP_MEDIA_INFO_HEADER, dwSampleRate) == 16);
static_assert(offsetof(MP_MEDIA_INFO_HEADER, dwBitRate) == 20);
static_assert(offsetof(MP_MEDIA_INFO_HEADER, reserved2) == 24);
#endif

// File form of the own stream format, magic "4HZX", "4MZX", "2MSH" or "4MSH".
typedef struct MP_MEDIA_FILE_HEADER {
    char szMagic[4];
    uint8_t reserved1[4];
    uint8_t dwVersion[4];  // a date code
    uint8_t reserved2[6];
    uint8_t wVideoStandard[2];     // 0x1001 625-line, 0x1002 525-line sizes
    uint8_t wAudioChannelCode[2];  // 0x1002: 2 channels, else 1
    uint8_t wBitsPerSample[2];     // 8 or 16
    uint8_t dwSampleRate[4];
    uint8_t dwResolution[4];  // resolution code
    uint8_t dwAudioCodec[4];  // audio file code
    uint8_t byPictureFlags;   // bit 0: interlaced
    uint8_t reserved3[3];
} MP_MEDIA_FILE_HEADER;
#ifdef __cplusplus
static_assert(sizeof(MP_MEDIA_FILE_HEADER) == 40);
static_assert(offsetof(MP_MEDIA_FILE_HEADER, reserved1) == 4);
static_assert(offsetof(MP_MEDIA_FILE_HEADER, dwVersion) == 8);
static_assert(offsetof(MP_MEDIA_FILE_HEADER, reserved2) == 12);
static_assert(offsetof(MP_MEDIA_FILE_HEADER, wVideoStandard) == 18);
static_assert(offsetof(MP_MEDIA_FILE_HEADER, wAudioChannelCode) == 20);
static_assert(offsetof(MP_MEDIA_FILE_HEADER, wBitsPerSample) == 22);
static_assert(offsetof(MP_MEDIA_FILE_HEADER, dwSampleRate) == 24);
static_assert(offsetof(MP_MEDIA_FILE_HEADER, dwResolution) == 28);
static_assert(offsetof(MP_MEDIA_FILE_HEADER, dwAudioCodec) == 32);
static_assert(offsetof(MP_MEDIA_FILE_HEADER, byPictureFlags) == 36);
static_assert(offsetof(MP_MEDIA_FILE_HEADER, reserved3) == 37);
#endif

// The header as it arrives; the first four bytes tell the form.
typedef union MP_MEDIA_HEADER {
    uint8_t bytes[40];
    MP_MEDIA_INFO_HEADER info;
    MP_MEDIA_FILE_HEADER file;
} MP_MEDIA_HEADER;
#ifdef __cplusplus
static_assert(sizeof(MP_MEDIA_HEADER) == 40);
static_assert(alignof(MP_MEDIA_HEADER) == 1);
#endif

typedef struct _XZ_SYSTEMTIME {
    uint16_t wYear;
    uint16_t wMonth;
    uint16_t wDayOfWeek;
    uint16_t wDay;
    uint16_t wHour;
    uint16_t wMinute;
    uint16_t wSecond;
    uint16_t wMilliseconds;
} _XZ_SYSTEMTIME;
#ifdef __cplusplus
static_assert(sizeof(_XZ_SYSTEMTIME) == 16);
#endif

// Description of the last shown picture. Sized 76 bytes with 32-bit pointers;
// here the picture pointer has its native size.
typedef struct _MP_FRAME_INFO_ {
    uint32_t nFormat;  // 3: planar YUV 4:2:0
    uint32_t nReserved1;
    uint32_t nDataLength;
    uint32_t nFrameNum;
    uint32_t nTimeStamp;    // ms since the first key group
    uint32_t nFramePeriod;  // ms
    uint32_t nWidth;
    uint32_t nHeight;
    uint32_t nReserved2;
    uint8_t* pData;  // valid until another picture is shown
    _XZ_SYSTEMTIME stTime;
    uint8_t reserved[20];
} _MP_FRAME_INFO_;
#ifdef __cplusplus
static_assert(offsetof(_MP_FRAME_INFO_, nFormat) == 0);
static_assert(offsetof(_MP_FRAME_INFO_, nReserved1) == 4);
static_assert(offsetof(_MP_FRAME_INFO_, nDataLength) == 8);
static_assert(offsetof(_MP_FRAME_INFO_, nFrameNum) == 12);
static_assert(offsetof(_MP_FRAME_INFO_, nTimeStamp) == 16);
static_assert(offsetof(_MP_FRAME_INFO_, nFramePeriod) == 20);
static_assert(offsetof(_MP_FRAME_INFO_, nWidth) == 24);
static_assert(offsetof(_MP_FRAME_INFO_, nHeight) == 28);
static_assert(offsetof(_MP_FRAME_INFO_, nReserved2) == 32);
static_assert(offsetof(_MP_FRAME_INFO_, pData) == 40);
static_assert(offsetof(_MP_FRAME_INFO_, stTime) == 40 + sizeof(void*));
static_assert(offsetof(_MP_FRAME_INFO_, reserved) == 56 + sizeof(void*));
static_assert(sizeof(_MP_FRAME_INFO_) == 80 + sizeof(void*));
#endif

MP_RESULT MP_CreateHandle(MP_HANDLE* handle, int threadStatus) MP_NOEXCEPT;
MP_RESULT MP_DestroyHandle(MP_HANDLE handle) MP_NOEXCEPT;
MP_RESULT MP_SetVideoEngine(MP_HANDLE handle, int engine) MP_NOEXCEPT;
MP_RESULT MP_SetVideoWindow(MP_HANDLE handle, void* hostView, uint32_t region,
                            uint32_t port) MP_NOEXCEPT;
MP_RESULT MP_SetStreamMode(MP_HANDLE handle, const _MP_STREAM_PARA_* para) MP_NOEXCEPT;
MP_RESULT MP_OpenStream(MP_HANDLE handle, const _MP_STREAM_DATA_* header) MP_NOEXCEPT;
MP_RESULT MP_InputData(MP_HANDLE handle, const _MP_STREAM_DATA_* block, uint32_t port) MP_NOEXCEPT;
MP_RESULT MP_Play(MP_HANDLE handle) MP_NOEXCEPT;
MP_RESULT MP_Pause(MP_HANDLE handle) MP_NOEXCEPT;
MP_RESULT MP_Stop(MP_HANDLE handle) MP_NOEXCEPT;
MP_RESULT MP_Close(MP_HANDLE handle) MP_NOEXCEPT;
MP_RESULT MP_SetVolume(MP_HANDLE handle, uint16_t volume) MP_NOEXCEPT;
MP_RESULT MP_GetPictureData(MP_HANDLE handle, int format, int quality, uint8_t* buffer,
                            uint32_t* length, int reserved, uint32_t port) MP_NOEXCEPT;
MP_RESULT MP_GetCurrentFrameInfo(MP_HANDLE handle, _MP_FRAME_INFO_* info,
                                 uint32_t port) MP_NOEXCEPT;

#ifdef __cplusplus
}
#endif
