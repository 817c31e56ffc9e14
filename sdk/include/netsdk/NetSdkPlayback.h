// Device network SDK: remote playback of a channel's recordings by time.
// Included by NetSdk.h.
//
// Calling order: NET_DVR_PlayBackByTime, NET_DVR_PlayBackControl_V40 with
// PLAYCTRL_START (the device sends nothing before it), then
// NET_DVR_SetPlayDataCallBack_V40; while playing PLAYCTRL_GETPOS about once
// a second (200: the link broke) and pause, resume or seek as the user asks;
// at the end NET_DVR_StopPlayBack, also after an abnormal end.
#ifndef NET_SDK_PLAYBACK_H
#define NET_SDK_PLAYBACK_H

#include <netsdk/NetSdkBase.h>

#ifdef __cplusplus
#include <cstddef>
extern "C" {
#endif

// Playback control codes of NET_DVR_PlayBackControl_V40.
#define PLAYCTRL_START 1             // in: optional u32 start offset; out: optional u32 file size
#define PLAYCTRL_STOP 2              //
#define PLAYCTRL_PAUSE 3             //
#define PLAYCTRL_RESUME 4            //
#define PLAYCTRL_FAST 5              //
#define PLAYCTRL_SLOW 6              //
#define PLAYCTRL_NORMAL 7            // fails with error 12: no local player
#define PLAYCTRL_FRAME 8             //
#define PLAYCTRL_SOUND_ON 9          //
#define PLAYCTRL_SOUND_OFF 10        //
#define PLAYCTRL_VOLUME 11           // in: u16 volume (required)
#define PLAYCTRL_SETPOS 12           // in: u32 percent 0..100 (required)
#define PLAYCTRL_GETPOS 13           // out: u32 position (below)
#define PLAYCTRL_GETPLAYEDTIME 14    // fails with error 12
#define PLAYCTRL_GETPLAYEDFRAMES 15  // fails with error 12
#define PLAYCTRL_GETTOTALFRAMES 16   // out: u32
#define PLAYCTRL_GETTOTALTIME 17     // out: u32
#define PLAYCTRL_BACKWARD 18         // in: u32 (required); no effect
#define PLAYCTRL_THROWBFRAME 20      // in: u32 level 0..2 (required)
#define PLAYCTRL_GETFILESIZE 23      // out: u32
#define PLAYCTRL_SETSPEED 24         // in: u32 speed (required)
#define PLAYCTRL_NOP 25              // no effect, on any handle
#define PLAYCTRL_SETTIME 26          // in: NET_DVR_TIME (required): seek to a time
#define PLAYCTRL_GETTOTALLEN 27      // out: u64 total length
#define PLAYCTRL_FORWARD 29          // fails with error 23
#define PLAYCTRL_REVERSE 30          // fails with error 23

// PLAYCTRL_GETPOS: 0 to 99 while the playback runs, these two after it.
#define PLAYBACK_POS_FINISHED 100  // the device reported the end
#define PLAYBACK_POS_ABNORMAL 200  // the link broke (EXCEPTION_PLAYBACK was raised)

// Data types handed to the playback data callback.
#define PLAYBACK_DATA_HEADER 1  // the 40-byte stream header, always first
#define PLAYBACK_DATA_STREAM 2  // a block of stream data

#ifndef NET_SDK_TIME_TYPE
#define NET_SDK_TIME_TYPE
// A time of day on the device (24 bytes).
typedef struct NET_DVR_TIME {
    DWORD dwYear;
    DWORD dwMonth;
    DWORD dwDay;
    DWORD dwHour;
    DWORD dwMinute;
    DWORD dwSecond;
} NET_DVR_TIME, *LPNET_DVR_TIME;
#endif

#ifdef __cplusplus
static_assert(sizeof(NET_DVR_TIME) == 24, "six words");
static_assert(offsetof(NET_DVR_TIME, dwSecond) == 20, "second last");
#endif

// (play handle, data type, data, length, user) on the playback link's
// receive thread; the data is valid only during the call.
typedef void(CALLBACK* PLAY_DATA_CALLBACK_V40)(LONG lPlayHandle, DWORD dwDataType, BYTE* pBuffer,
                                               DWORD dwBufSize, void* pUser);

// Opens a playback of the channel's recordings from start to stop (equal
// times pass); the play handle (0 to 511) or -1 (17 for an invalid time
// or a stop before the start). The window is kept and not used.
NET_DVR_API LONG NET_DVR_PlayBackByTime(LONG lUserID, LONG lChannel, LPNET_DVR_TIME lpStartTime,
                                        LPNET_DVR_TIME lpStopTime, void* hWnd) NET_DVR_NOEXCEPT;
// One control code (PLAYCTRL_*); the in and out lengths are not used.
NET_DVR_API BOOL NET_DVR_PlayBackControl_V40(LONG lPlayHandle, DWORD dwControlCode,
                                             void* lpInBuffer, DWORD dwInLen, void* lpOutBuffer,
                                             DWORD* lpOutLen) NET_DVR_NOEXCEPT;
// Installs the data callback (null removes it). When the stream header has
// already come, the callback gets it at once, on the calling thread,
// before this returns.
NET_DVR_API BOOL NET_DVR_SetPlayDataCallBack_V40(LONG lPlayHandle,
                                                 PLAY_DATA_CALLBACK_V40 fPlayDataCallBack,
                                                 void* pUser) NET_DVR_NOEXCEPT;
// Stops the playback and frees its handle; no data callback of it runs
// after this returns.
NET_DVR_API BOOL NET_DVR_StopPlayBack(LONG lPlayHandle) NET_DVR_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
