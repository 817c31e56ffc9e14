// The media player engine's interface: player handles, stream mode, stream
// input, play control, volume, snapshots and the description of the last
// shown picture.
#pragma once

#include <cstddef>
#include <cstdint>

using MP_RESULT = int32_t;
using MP_HANDLE = void*;

// Result codes.
constexpr MP_RESULT MP_OK = 0;
constexpr MP_RESULT MP_E_HANDLE = static_cast<MP_RESULT>(0x80000001u);
constexpr MP_RESULT MP_E_NODATA = static_cast<MP_RESULT>(0x80000002u);
constexpr MP_RESULT MP_E_MEMORY = static_cast<MP_RESULT>(0x80000003u);
constexpr MP_RESULT MP_E_SUPPORT = static_cast<MP_RESULT>(0x80000004u);
constexpr MP_RESULT MP_E_STATE = static_cast<MP_RESULT>(0x80000005u);
constexpr MP_RESULT MP_E_NEEDMORE = static_cast<MP_RESULT>(0x80000006u);
constexpr MP_RESULT MP_E_BUFFULL = static_cast<MP_RESULT>(0x80000007u);
constexpr MP_RESULT MP_E_PARA = static_cast<MP_RESULT>(0x80000008u);
constexpr MP_RESULT MP_E_SOUNDINIT = static_cast<MP_RESULT>(0x80000009u);
constexpr MP_RESULT MP_E_DECODE = static_cast<MP_RESULT>(0x8000000Au);
constexpr MP_RESULT MP_E_PROCESS = static_cast<MP_RESULT>(0x8000000Bu);
constexpr MP_RESULT MP_E_SOUNDFULL = static_cast<MP_RESULT>(0x8000000Cu);
constexpr MP_RESULT MP_E_MODULE = static_cast<MP_RESULT>(0x8000000Du);
constexpr MP_RESULT MP_E_VIDEOHOLD = static_cast<MP_RESULT>(0x8000000Eu);
constexpr MP_RESULT MP_E_AUDIOHOLD = static_cast<MP_RESULT>(0x8000000Fu);
constexpr MP_RESULT MP_E_STREAMEND = static_cast<MP_RESULT>(0x80000010u);

// Kind of a new handle: 0 a registered handle (own mutex, destruction deferred
// to the next registered creation), any other value a plain handle.
enum _THREAD_STATUS_ : int {
    MP_THREAD_REGISTERED = 0,
    MP_THREAD_PLAIN = 1,
};

enum _VIDEO_ENGINE_ : int {
    MP_ENGINE_OPENGLES = 3,
};

enum _MP_PICTURE_ : int {
    MP_PICTURE_BMP = 0,
    MP_PICTURE_JPEG = 1,
};

struct _MP_STREAM_PARA_ {
    uint32_t nStreamCount;  // streams the caller announces
    uint32_t nStreamMode;   // 0 live, 1 recorded
};
static_assert(sizeof(_MP_STREAM_PARA_) == 8);

// Length of the end-of-stream mark given to MP_InputData (with no bytes).
constexpr uint32_t MP_STREAM_END = 0xFFFFFFFFu;

struct _MP_STREAM_DATA_ {
    uint32_t nType;    // 0 the media header, 1 stream data
    uint32_t nLength;  // bytes
    const uint8_t* pData;
};
static_assert(offsetof(_MP_STREAM_DATA_, nType) == 0);
static_assert(offsetof(_MP_STREAM_DATA_, nLength) == 4);
static_assert(offsetof(_MP_STREAM_DATA_, pData) == 8);

// The 40-byte media header that a device sends ahead of every stream, in
// its two forms. Multi-byte fields are little-endian and kept as bytes: the
// header may lie at any address.
//
// Media-info form, magic "IMZX".
struct MP_MEDIA_INFO_HEADER {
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
};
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

// File form of the own stream format, magic "4HZX", "4MZX", "2MSH" or "4MSH".
struct MP_MEDIA_FILE_HEADER {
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
};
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

// The header as it arrives; the first four bytes tell the form.
union MP_MEDIA_HEADER {
    uint8_t bytes[40];
    MP_MEDIA_INFO_HEADER info;
    MP_MEDIA_FILE_HEADER file;
};
static_assert(sizeof(MP_MEDIA_HEADER) == 40);
static_assert(alignof(MP_MEDIA_HEADER) == 1);

struct _XZ_SYSTEMTIME {
    uint16_t wYear;
    uint16_t wMonth;
    uint16_t wDayOfWeek;
    uint16_t wDay;
    uint16_t wHour;
    uint16_t wMinute;
    uint16_t wSecond;
    uint16_t wMilliseconds;
};
static_assert(sizeof(_XZ_SYSTEMTIME) == 16);

// Description of the last shown picture. Sized 76 bytes with 32-bit pointers;
// here the picture pointer has its native size.
struct _MP_FRAME_INFO_ {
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
};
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

MP_RESULT MP_CreateHandle(MP_HANDLE* handle, int threadStatus) noexcept;
MP_RESULT MP_DestroyHandle(MP_HANDLE handle) noexcept;
MP_RESULT MP_SetVideoEngine(MP_HANDLE handle, int engine) noexcept;
MP_RESULT MP_SetVideoWindow(MP_HANDLE handle, void* hostView, uint32_t region,
                            uint32_t port) noexcept;
MP_RESULT MP_SetStreamMode(MP_HANDLE handle, const _MP_STREAM_PARA_* para) noexcept;
MP_RESULT MP_OpenStream(MP_HANDLE handle, const _MP_STREAM_DATA_* header) noexcept;
MP_RESULT MP_InputData(MP_HANDLE handle, const _MP_STREAM_DATA_* block, uint32_t port) noexcept;
MP_RESULT MP_Play(MP_HANDLE handle) noexcept;
MP_RESULT MP_Pause(MP_HANDLE handle) noexcept;
MP_RESULT MP_Stop(MP_HANDLE handle) noexcept;
MP_RESULT MP_Close(MP_HANDLE handle) noexcept;
MP_RESULT MP_SetVolume(MP_HANDLE handle, uint16_t volume) noexcept;
MP_RESULT MP_GetPictureData(MP_HANDLE handle, int format, int quality, uint8_t* buffer,
                            uint32_t* length, int reserved, uint32_t port) noexcept;
MP_RESULT MP_GetCurrentFrameInfo(MP_HANDLE handle, _MP_FRAME_INFO_* info, uint32_t port) noexcept;
