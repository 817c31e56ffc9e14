// Device network SDK: the basic types, limits, error and exception codes,
// the alarm sender record, the callbacks and the start-up functions that
// every part of the interface uses. NetSdk.h includes it with all parts.
#ifndef NET_SDK_BASE_H
#define NET_SDK_BASE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define NET_DVR_NOEXCEPT noexcept
extern "C" {
#else
#define NET_DVR_NOEXCEPT
#endif

#ifndef NET_SDK_BASIC_TYPES
#define NET_SDK_BASIC_TYPES
typedef int32_t BOOL;
typedef int32_t LONG;
typedef uint32_t DWORD;
typedef uint16_t WORD;
typedef uint8_t BYTE;
#endif

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define NET_DVR_API
#define CALLBACK

// ---------------------------------------------------------------- limits
#define NET_DVR_MAX_USERS 2048           // users the SDK holds at once
#define NET_DVR_MAX_LONG_LINKS 4096      // long links open at once
#define NET_DVR_MAX_MODULE_SESSIONS 512  // sessions of one module
#define NET_DVR_SERIAL_LEN 48
#define NET_DVR_NAME_LEN 32
#define NET_DVR_MAC_LEN 6

// ---------------------------------------------------------------- error codes
// The calling thread's last error; NET_DVR_GetErrorMsg gives its text.
#define NET_DVR_ERR_NONE 0
#define NET_DVR_ERR_USER_OR_PASSWORD 1
#define NET_DVR_ERR_NOT_AUTHORIZED 2
#define NET_DVR_ERR_NOT_INITIALIZED 3
#define NET_DVR_ERR_CHANNEL 4
#define NET_DVR_ERR_TOO_MANY_CLIENTS 5
#define NET_DVR_ERR_VERSION_MISMATCH 6
#define NET_DVR_ERR_CONNECT 7
#define NET_DVR_ERR_SEND 8
#define NET_DVR_ERR_RECV 9
#define NET_DVR_ERR_RECV_TIMEOUT 10
#define NET_DVR_ERR_BAD_DATA 11
#define NET_DVR_ERR_CALL_ORDER 12
#define NET_DVR_ERR_NO_PERMISSION 13
#define NET_DVR_ERR_DEVICE_TIMEOUT 14
#define NET_DVR_ERR_SERIAL_PORT 15
#define NET_DVR_ERR_ALARM_PORT 16
#define NET_DVR_ERR_PARAMETER 17
#define NET_DVR_ERR_CHANNEL_STATE 18
#define NET_DVR_ERR_NO_DISK 19
#define NET_DVR_ERR_DISK_NUMBER 20
#define NET_DVR_ERR_DISK_FULL 21
#define NET_DVR_ERR_DISK 22
#define NET_DVR_ERR_NOT_SUPPORTED 23
#define NET_DVR_ERR_DEVICE_BUSY 24
#define NET_DVR_ERR_MODIFY 25
#define NET_DVR_ERR_PASSWORD_FORMAT 26
#define NET_DVR_ERR_DISK_FORMATTING 27
#define NET_DVR_ERR_DEVICE_RESOURCE 28
#define NET_DVR_ERR_DEVICE_OPERATION 29
#define NET_DVR_ERR_LOCAL_AUDIO 30
#define NET_DVR_ERR_VOICE_OCCUPIED 31
#define NET_DVR_ERR_TIME_INPUT 32
#define NET_DVR_ERR_NO_PLAYBACK_FILE 33
#define NET_DVR_ERR_CREATE_FILE 34
#define NET_DVR_ERR_OPEN_FILE 35
#define NET_DVR_ERR_NOT_FINISHED 36
#define NET_DVR_ERR_PLAY_TIME 37
#define NET_DVR_ERR_PLAYBACK_START 38
#define NET_DVR_ERR_FILE_FORMAT 39
#define NET_DVR_ERR_DIRECTORY 40
#define NET_DVR_ERR_RESOURCE 41
#define NET_DVR_ERR_SOUND_MODE 42
#define NET_DVR_ERR_BUFFER_TOO_SMALL 43
#define NET_DVR_ERR_CREATE_SOCKET 44
#define NET_DVR_ERR_SET_SOCKET 45
#define NET_DVR_ERR_SDK_LIMIT 46
#define NET_DVR_ERR_USER_NOT_EXIST 47
#define NET_DVR_ERR_WRITE_FLASH 48
#define NET_DVR_ERR_UPGRADE 49
#define NET_DVR_ERR_DEVICE_USER_LIMIT 52
#define NET_DVR_ERR_LOCAL_ADDRESS 53
#define NET_DVR_ERR_NOT_ENCODING 54
#define NET_DVR_ERR_IP_MISMATCH 55
#define NET_DVR_ERR_MAC_MISMATCH 56
#define NET_DVR_ERR_UPGRADE_LANGUAGE 57
#define NET_DVR_ERR_PLAYER_PORTS 58
#define NET_DVR_ERR_JOIN_MULTICAST 70
#define NET_DVR_ERR_CREATE_LOG_DIR 71
#define NET_DVR_ERR_BIND 72
#define NET_DVR_ERR_SOCKET_CLOSED 73
#define NET_DVR_ERR_USER_BUSY 74
#define NET_DVR_ERR_LISTEN 75
#define NET_DVR_ERR_PROGRAM 76
#define NET_DVR_ERR_WRITE_FILE 77
#define NET_DVR_ERR_DDNS_NOT_REGISTERED 96
#define NET_DVR_ERR_DDNS_INTERNAL 97
#define NET_DVR_ERR_OS_NOT_SUPPORTED 98

// ---------------------------------------------------------------- exceptions
#define EXCEPTION_KEEPALIVE_LOST 0x8000
#define EXCEPTION_VOICETALK 0x8001
#define EXCEPTION_ALARM_LINK 0x8002
#define EXCEPTION_PREVIEW_LINK 0x8003
#define EXCEPTION_PREVIEW_RECONNECTING 0x8005
#define EXCEPTION_ALARM_RECONNECTING 0x8006
#define EXCEPTION_PLAYBACK 0x8010
#define EXCEPTION_PREVIEW_RECONNECTED 0x8015
#define EXCEPTION_ALARM_RECONNECTED 0x8016
#define EXCEPTION_KEEPALIVE_RESUMED 0x8017

// Alarm message commands handed to the alarm-message callback.
#define NET_DVR_ALARM_MSG 0x1100
#define NET_DVR_ALARM_MSG_V30 0x4000
#define NET_DVR_ALARM_MSG_IPCHANGE 0x4001
#define NET_DVR_ALARM_MSG_IPCHANGE_V31 0x4002

// ---------------------------------------------------------------- records

// A date and time of day on the device's clock (24 bytes, host order).
typedef struct __fTIME {
    DWORD dwYear;
    DWORD dwMonth;
    DWORD dwDay;
    DWORD dwHour;
    DWORD dwMinute;
    DWORD dwSecond;
} __fTIME;

// The device that sent an alarm message (376 bytes).
typedef struct NET_DVR_ALARMER {
    BYTE byUserIDValid;
    BYTE bySerialValid;
    BYTE byVersionValid;
    BYTE byDeviceNameValid;
    BYTE byMacAddrValid;
    BYTE byLinkPortValid;
    BYTE byDeviceIPValid;
    BYTE bySocketIPValid;
    LONG lUserID;
    BYTE sSerialNumber[NET_DVR_SERIAL_LEN];
    DWORD dwDeviceVersion;
    char sDeviceName[NET_DVR_NAME_LEN];
    BYTE byMacAddr[NET_DVR_MAC_LEN];
    WORD wLinkPort;
    char sDeviceIP[128];
    char sSocketIP[128];
    BYTE byIpProtocol;  // 0 IPv4, 1 IPv6
    BYTE byRes2[15];
} NET_DVR_ALARMER;

// ---------------------------------------------------------------- callbacks
typedef void(CALLBACK* ALARM_MSG_CALLBACK)(LONG lCommand, NET_DVR_ALARMER* pAlarmer,
                                           char* pAlarmInfo, DWORD dwBufLen, void* pUser);
typedef void(CALLBACK* EXCEPTION_CALLBACK)(DWORD dwType, LONG lUserID, LONG lHandle, void* pUser);

// ---------------------------------------------------------------- functions

// Start-up and clean-up; each NET_DVR_Init needs one NET_DVR_Cleanup.
NET_DVR_API BOOL NET_DVR_Init(void) NET_DVR_NOEXCEPT;
NET_DVR_API BOOL NET_DVR_Cleanup(void) NET_DVR_NOEXCEPT;

// The calling thread's last error and its English message ("Unknown Error"
// for codes without one); the code is stored when pErrorNo is not null.
NET_DVR_API DWORD NET_DVR_GetLastError(void) NET_DVR_NOEXCEPT;
NET_DVR_API const char* NET_DVR_GetErrorMsg(DWORD* pErrorNo) NET_DVR_NOEXCEPT;

// (major << 16) + minor of the SDK build version; -1 before NET_DVR_Init.
NET_DVR_API DWORD NET_DVR_GetSDKVersion(void) NET_DVR_NOEXCEPT;

// Connect time-out (kept within 300 to 75000 ms) and connect attempts.
NET_DVR_API BOOL NET_DVR_SetConnectTime(DWORD dwWaitTime, DWORD dwTryTimes) NET_DVR_NOEXCEPT;

// Alarm-message and exception callbacks. The exception callback runs on the
// SDK's exception threads; a null callback switches delivery off.
NET_DVR_API BOOL NET_DVR_SetDVRMessageCallBack_V30(ALARM_MSG_CALLBACK fMessageCallBack,
                                                   void* pUser) NET_DVR_NOEXCEPT;
NET_DVR_API BOOL NET_DVR_SetExceptionCallBack_V30(DWORD nMessage, void* hWnd,
                                                  EXCEPTION_CALLBACK fExceptionCallBack,
                                                  void* pUser) NET_DVR_NOEXCEPT;

// Log: standard-error output on or off; level 1 to 3 (0 switches the
// standard-error output off). No log file is written.
NET_DVR_API BOOL NET_DVR_SetLogPrint(BOOL bLogPrint) NET_DVR_NOEXCEPT;
NET_DVR_API BOOL NET_DVR_SetLogToFile(DWORD nLogLevel, char* strLogDir,
                                      BOOL bAutoDel) NET_DVR_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
