// Device network SDK: two-way audio with a device. Included by NetSdk.h.
//
// The SDK neither captures nor plays sound and codes nothing: the caller
// sends the device's coded frames and receives the device's coded audio.
// The coding is the device's: G.711 (160-byte frames of 20 ms) or another
// coding with 80-byte frames.
#ifndef NET_SDK_VOICE_H
#define NET_SDK_VOICE_H

#include <netsdk/NetSdkBase.h>

#ifdef __cplusplus
extern "C" {
#endif

// (voice handle, audio, length, flag, user) on the receive thread of the
// voice link: G.711 audio in pieces of 160 bytes, other audio a whole
// block at a time; the flag is 1 (audio from the device). The data is
// valid during the call only.
typedef void(CALLBACK* VOICE_DATA_CALLBACK)(LONG lVoiceComHandle, char* pRecvDataBuffer,
                                            DWORD dwBufSize, BYTE byAudioFlag, void* pUser);

// Opens a voice-talk link to the user's device; dwVoiceChan counts from 1.
// The voice handle (0 to 511) or -1. A link that fails or falls silent
// later raises exception 0x8001 once with the user and the handle.
NET_DVR_API LONG NET_DVR_StartVoiceCom_MR_V30(LONG lUserID, DWORD dwVoiceChan,
                                              VOICE_DATA_CALLBACK fVoiceDataCallBack,
                                              void* pUser) NET_DVR_NOEXCEPT;
// Queues coded audio for the device: a whole number of the device's
// frames (160 bytes for G.711, 80 for the other coding), at most 1020
// bytes; any other length fails with error 17 and queues nothing. After
// the link failed the audio is still accepted but no longer sent.
NET_DVR_API BOOL NET_DVR_VoiceComSendData(LONG lVoiceComHandle, char* pSendBuf,
                                          DWORD dwBufSize) NET_DVR_NOEXCEPT;
// Closes the link and frees the handle; no voice-data callback of it runs
// after this returns.
NET_DVR_API BOOL NET_DVR_StopVoiceCom(LONG lVoiceComHandle) NET_DVR_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
