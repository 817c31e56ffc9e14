// Device network SDK: live preview, PTZ, presets and picture effect.
// Included by NetSdk.h.
#ifndef NET_SDK_PREVIEW_H
#define NET_SDK_PREVIEW_H

#include <netsdk/NetSdkBase.h>

#ifdef __cplusplus
#include <cstddef>
extern "C" {
#endif

// Real-data type codes handed to the preview data callback.
#define DATATYPE_SYSTEM_HEADER 1  // the 40-byte media header
#define DATATYPE_STREAM 2         // private-protocol stream data
#define DATATYPE_AUDIO_STREAM 3   // data of an audio-only link
#define DATATYPE_STD_VIDEO 4      // RTP packet with payload type 96
#define DATATYPE_STD_AUDIO 5      // RTP packet with payload type 0 or 98

// PTZ command codes used by the application (others pass through).
#define PTZ_CMD_ZOOMIN 11
#define PTZ_CMD_ZOOMOUT 12
#define PTZ_CMD_UP 21
#define PTZ_CMD_DOWN 22
#define PTZ_CMD_LEFT 23
#define PTZ_CMD_RIGHT 24
#define PRESET_CMD_SAVE 8
#define PRESET_CMD_CALL 39

// The preview request (28 bytes with 32-bit pointers).
typedef struct NET_DVR_CLIENTINFO {
    LONG lChannel;
    DWORD lLinkMode;     // bit 31: sub stream; bits 0..30: link mode
    void* hPlayWnd;      // carried, not used
    char* sMultiCastIP;  // group address text or null; ':' marks IPv6
    BYTE byRes[12];
} NET_DVR_CLIENTINFO, *LPNET_DVR_CLIENTINFO;

#ifdef __cplusplus
static_assert(offsetof(NET_DVR_CLIENTINFO, lChannel) == 0, "channel first");
static_assert(offsetof(NET_DVR_CLIENTINFO, lLinkMode) == 4, "link mode second");
static_assert(offsetof(NET_DVR_CLIENTINFO, hPlayWnd) == 8, "window third");
static_assert(offsetof(NET_DVR_CLIENTINFO, sMultiCastIP) == 8 + sizeof(void*),
              "group text after the window");
#endif

// (handle, data type, data, length, user): the header on the session's
// command thread, the data on the receive thread of its link.
typedef void(CALLBACK* PREVIEW_DATA_CALLBACK)(LONG lRealHandle, DWORD dwDataType, BYTE* pBuffer,
                                              DWORD dwBufSize, void* pUser);

// Starts a live preview; the real-play handle (0 to 511) or -1. With
// bBlocked the call returns once the stream link stands or has failed.
NET_DVR_API LONG NET_DVR_RealPlay_V30(LONG lUserID, LPNET_DVR_CLIENTINFO lpClientInfo,
                                      PREVIEW_DATA_CALLBACK fRealDataCallBack_V30, void* pUser,
                                      BOOL bBlocked) NET_DVR_NOEXCEPT;
// Stops the preview; no data callback of it runs after this returns.
NET_DVR_API BOOL NET_DVR_StopRealPlay(LONG lRealHandle) NET_DVR_NOEXCEPT;

// PTZ movement: dwStop 0 starts, any other value stops; speed 1 to 7.
NET_DVR_API BOOL NET_DVR_PTZControlWithSpeed(LONG lRealHandle, DWORD dwPTZCommand, DWORD dwStop,
                                             DWORD dwSpeed) NET_DVR_NOEXCEPT;
NET_DVR_API BOOL NET_DVR_PTZControlWithSpeed_Other(LONG lUserID, LONG lChannel, DWORD dwPTZCommand,
                                                   DWORD dwStop, DWORD dwSpeed) NET_DVR_NOEXCEPT;
// Presets: store (8) or call (39) preset dwPresetIndex (1 to 256).
NET_DVR_API BOOL NET_DVR_PTZPreset(LONG lRealHandle, DWORD dwPTZPresetCmd,
                                   DWORD dwPresetIndex) NET_DVR_NOEXCEPT;
NET_DVR_API BOOL NET_DVR_PTZPreset_Other(LONG lUserID, LONG lChannel, DWORD dwPTZPresetCmd,
                                         DWORD dwPresetIndex) NET_DVR_NOEXCEPT;

// Picture effect of the preview's channel as levels 1 to 10.
NET_DVR_API BOOL NET_DVR_ClientGetVideoEffect(LONG lRealHandle, DWORD* pBrightValue,
                                              DWORD* pContrastValue, DWORD* pSaturationValue,
                                              DWORD* pHueValue) NET_DVR_NOEXCEPT;
NET_DVR_API BOOL NET_DVR_ClientSetVideoEffect(LONG lRealHandle, DWORD dwBrightValue,
                                              DWORD dwContrastValue, DWORD dwSaturationValue,
                                              DWORD dwHueValue) NET_DVR_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
