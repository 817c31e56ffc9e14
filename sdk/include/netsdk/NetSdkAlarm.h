// Device network SDK: alarm arming and the alarm records handed to the
// alarm-message callback. Included by NetSdk.h; it includes NetSdkConfig.h,
// whose IP-channel entries these records carry.
//
// An armed device pushes its alarms on a long link of the login; each one
// reaches the callback installed with NET_DVR_SetDVRMessageCallBack_V30 on
// that link's receive thread, as (command, sender, record, length): 0x1100
// with a NET_DVR_ALARMINFO, 0x4000 with a NET_DVR_ALARMINFO_V30, 0x4001
// with a NET_DVR_IPALARMINFO and 0x4002 with a NET_DVR_IPALARMINFO_V31.
// A flag array element is 1 when the device set its bit, else 0.
#ifndef NET_SDK_ALARM_H
#define NET_SDK_ALARM_H

#include <netsdk/NetSdkBase.h>
#include <netsdk/NetSdkConfig.h>

#ifdef __cplusplus
#include <cstddef>
extern "C" {
#endif

#define NET_DVR_MAX_ALARMOUT 4
#define NET_DVR_MAX_CHANNUM 16
#define NET_DVR_MAX_DISKNUM 16
#define NET_DVR_MAX_ALARMOUT_V30 96
#define NET_DVR_MAX_CHANNUM_V30 64
#define NET_DVR_MAX_DISKNUM_V30 33
#define NET_DVR_MAX_IP_ALARMIN 128
#define NET_DVR_MAX_IP_ALARMOUT 64

// Alarm of an older device (216 bytes, command 0x1100).
typedef struct NET_DVR_ALARMINFO {
    DWORD dwAlarmType;
    DWORD dwAlarmInputNumber;  // the alarm-input number
    DWORD dwAlarmOutputNumber[NET_DVR_MAX_ALARMOUT];
    DWORD dwAlarmRelateChannel[NET_DVR_MAX_CHANNUM];
    DWORD dwChannel[NET_DVR_MAX_CHANNUM];
    DWORD dwDiskNumber[NET_DVR_MAX_DISKNUM];
} NET_DVR_ALARMINFO;

// Alarm of a newer device (268 bytes, command 0x4000).
typedef struct NET_DVR_ALARMINFO_V30 {
    DWORD dwAlarmType;
    DWORD dwAlarmInputNumber;
    BYTE byAlarmOutputNumber[NET_DVR_MAX_ALARMOUT_V30];
    BYTE byAlarmRelateChannel[NET_DVR_MAX_CHANNUM_V30];
    BYTE byChannel[NET_DVR_MAX_CHANNUM_V30];
    BYTE byDiskNumber[NET_DVR_MAX_DISKNUM_V30];
    BYTE byRes[3];
} NET_DVR_ALARMINFO_V30;

// One alarm input or output of an IP device (20 bytes).
typedef struct NET_DVR_IPALARMININFO {
    BYTE byIPID;     // the IP device
    BYTE byAlarmIn;  // its alarm input
    BYTE byRes[18];
} NET_DVR_IPALARMININFO;
typedef struct NET_DVR_IPALARMOUTINFO {
    BYTE byIPID;
    BYTE byAlarmOut;
    BYTE byRes[18];
} NET_DVR_IPALARMOUTINFO;

// The device's IP-channel configuration changed (12448 bytes, command
// 0x4001).
typedef struct NET_DVR_IPALARMINFO {
    NET_DVR_IPDEVINFO struIPDevInfo[NET_DVR_MAX_IP_DEVICE];
    BYTE byAnalogChanEnable[32];  // 1 enabled
    NET_DVR_IPCHANINFO struIPChanInfo[NET_DVR_MAX_IP_CHANNEL];
    NET_DVR_IPALARMININFO struIPAlarmInInfo[NET_DVR_MAX_IP_ALARMIN];
    NET_DVR_IPALARMOUTINFO struIPAlarmOutInfo[NET_DVR_MAX_IP_ALARMOUT];
} NET_DVR_IPALARMINFO;

// The same with the newer IP-device entries (14496 bytes, command 0x4002).
typedef struct tagNET_DVR_IPALARMINFO_V31 {
    NET_DVR_IPDEVINFO_V31 struIPDevInfo[NET_DVR_MAX_IP_DEVICE];
    BYTE byAnalogChanEnable[32];
    NET_DVR_IPCHANINFO struIPChanInfo[NET_DVR_MAX_IP_CHANNEL];
    NET_DVR_IPALARMININFO struIPAlarmInInfo[NET_DVR_MAX_IP_ALARMIN];
    NET_DVR_IPALARMOUTINFO struIPAlarmOutInfo[NET_DVR_MAX_IP_ALARMOUT];
} NET_DVR_IPALARMINFO_V31;

#ifdef __cplusplus
static_assert(sizeof(NET_DVR_ALARMINFO) == 216, "NET_DVR_ALARMINFO is 216 bytes");
static_assert(offsetof(NET_DVR_ALARMINFO, dwAlarmOutputNumber) == 8 &&
                  offsetof(NET_DVR_ALARMINFO, dwAlarmRelateChannel) == 24 &&
                  offsetof(NET_DVR_ALARMINFO, dwChannel) == 88 &&
                  offsetof(NET_DVR_ALARMINFO, dwDiskNumber) == 152,
              "NET_DVR_ALARMINFO layout");
static_assert(sizeof(NET_DVR_ALARMINFO_V30) == 268, "NET_DVR_ALARMINFO_V30 is 268 bytes");
static_assert(offsetof(NET_DVR_ALARMINFO_V30, byAlarmOutputNumber) == 8 &&
                  offsetof(NET_DVR_ALARMINFO_V30, byAlarmRelateChannel) == 104 &&
                  offsetof(NET_DVR_ALARMINFO_V30, byChannel) == 168 &&
                  offsetof(NET_DVR_ALARMINFO_V30, byDiskNumber) == 232,
              "NET_DVR_ALARMINFO_V30 layout");
static_assert(sizeof(NET_DVR_IPALARMININFO) == 20 && sizeof(NET_DVR_IPALARMOUTINFO) == 20,
              "IP alarm entries are 20 bytes");
static_assert(sizeof(NET_DVR_IPALARMINFO) == 12448, "NET_DVR_IPALARMINFO is 12448 bytes");
static_assert(offsetof(NET_DVR_IPALARMINFO, byAnalogChanEnable) == 7424 &&
                  offsetof(NET_DVR_IPALARMINFO, struIPChanInfo) == 7456 &&
                  offsetof(NET_DVR_IPALARMINFO, struIPAlarmInInfo) == 8608 &&
                  offsetof(NET_DVR_IPALARMINFO, struIPAlarmOutInfo) == 11168,
              "NET_DVR_IPALARMINFO layout");
static_assert(sizeof(NET_DVR_IPALARMINFO_V31) == 14496, "NET_DVR_IPALARMINFO_V31 is 14496 bytes");
static_assert(offsetof(NET_DVR_IPALARMINFO_V31, byAnalogChanEnable) == 9472 &&
                  offsetof(NET_DVR_IPALARMINFO_V31, struIPChanInfo) == 9504 &&
                  offsetof(NET_DVR_IPALARMINFO_V31, struIPAlarmInInfo) == 10656 &&
                  offsetof(NET_DVR_IPALARMINFO_V31, struIPAlarmOutInfo) == 13216,
              "NET_DVR_IPALARMINFO_V31 layout");
#endif

// Arms the device of a login: its alarms reach the alarm-message callback
// until the handle is closed or the user logs out; a link that falls
// silent or breaks is armed again by the SDK (exceptions 0x8006 per
// attempt, 0x8016 when armed again, 0x8002 when reconnecting is off).
// The alarm handle (0 to 511) or -1.
NET_DVR_API LONG NET_DVR_SetupAlarmChan_V30(LONG lUserID) NET_DVR_NOEXCEPT;
// Disarms and frees the handle; no alarm of it is delivered afterwards.
NET_DVR_API BOOL NET_DVR_CloseAlarmChan_V30(LONG lAlarmHandle) NET_DVR_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
