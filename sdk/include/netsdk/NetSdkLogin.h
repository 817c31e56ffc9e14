// Device network SDK: login, logout, reconnect settings and device address
// resolution. Included by NetSdk.h.
#ifndef NET_SDK_LOGIN_H
#define NET_SDK_LOGIN_H

#include <netsdk/NetSdkBase.h>

#ifdef __cplusplus
extern "C" {
#endif

// The device description a login fills (80 bytes).
typedef struct NET_DVR_LOGIN_DEVICEINFO {
    BYTE serialNumber[48];
    BYTE alarmInputs;
    BYTE alarmOutputs;
    BYTE diskCount;
    BYTE deviceType;
    BYTE channelCount;  // analogue channels
    BYTE firstChannel;  // number of the first channel
    BYTE deviceByteA;   // 1 when the device sent a short description
    BYTE deviceByteB;
    BYTE deviceByteC;
    BYTE mainStreamRtsp;  // main stream over RTSP: 1, private protocol: 0
    BYTE subStreamRtsp;   // sub stream over RTSP: 1, private protocol: 0
    BYTE support1;
    BYTE support2;
    BYTE reserved1;
    WORD extDeviceType;  // extended device type (host order)
    BYTE reserved2[16];
} NET_DVR_LOGIN_DEVICEINFO;

#ifdef __cplusplus
static_assert(sizeof(NET_DVR_LOGIN_DEVICEINFO) == 80, "device description is 80 bytes");
static_assert(offsetof(NET_DVR_LOGIN_DEVICEINFO, channelCount) == 52, "channel count at 52");
static_assert(offsetof(NET_DVR_LOGIN_DEVICEINFO, extDeviceType) == 62, "extended type at 62");
#endif

// Logs in to a device; the user ID (0 to 2047) or -1. deviceInfo may be null.
NET_DVR_API LONG NET_DVR_Login_V30(char* address, WORD port, char* userName, char* password,
                                   NET_DVR_LOGIN_DEVICEINFO* deviceInfo) NET_DVR_NOEXCEPT;
// Closes the user's links, sends the logout and removes the user.
NET_DVR_API BOOL NET_DVR_Logout_V30(LONG userID) NET_DVR_NOEXCEPT;

// Reconnecting of the SDK's links: the wait between attempts (ms) and the switch.
NET_DVR_API BOOL NET_DVR_SetReconnect(DWORD interval, BOOL enable) NET_DVR_NOEXCEPT;

// Asks an address server (IP server, or the DDNS service on port 80) for a
// device's IPv4 address text and command port. ipOut receives at most 16
// bytes (the text and its terminating zero).
NET_DVR_API BOOL NET_DVR_GetDVRIPByResolveSvr_EX(char* serverAddress, WORD serverPort,
                                                 BYTE* deviceName, WORD nameLength,
                                                 BYTE* serialNumber, WORD serialLength, char* ipOut,
                                                 DWORD* portOut) NET_DVR_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
