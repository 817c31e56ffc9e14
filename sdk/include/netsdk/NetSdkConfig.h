// Device network SDK: reading and writing device configuration records and
// the device's compression ability. Included by NetSdk.h.
//
// Every record that opens with dwSize carries its own size there; a record
// whose dwSize does not match is refused with NET_DVR_ERR_VERSION_MISMATCH.
// Numbers are in host byte order, addresses are texts, flags one byte each.
#ifndef NET_SDK_CONFIG_H
#define NET_SDK_CONFIG_H

#include <netsdk/NetSdkBase.h>

#ifdef __cplusplus
#include <cstddef>
extern "C" {
#endif

// A user record that names one user twice is not sent.
#define NET_DVR_ERR_USERNAME_EXIST 79

// ---------------------------------------------------------------- commands
// Each read command has its write command one above it (1161 and 1162
// too). Records are laid out as the device's configuration tables give
// them; byte offsets are stated where the commands are listed below.
#define NET_DVR_GET_DEVICECFG 100  // 132 bytes
#define NET_DVR_SET_DEVICECFG 101
#define NET_DVR_GET_NETCFG 102  // 376 bytes
#define NET_DVR_SET_NETCFG 103
#define NET_DVR_GET_PICCFG 104  // 868 bytes, per channel
#define NET_DVR_SET_PICCFG 105
#define NET_DVR_GET_DECODERCFG 110  // 400 bytes, per channel
#define NET_DVR_SET_DECODERCFG 111
#define NET_DVR_GET_RS232CFG 112  // 152 bytes
#define NET_DVR_SET_RS232CFG 113
#define NET_DVR_GET_ALARMINCFG 114  // 272 bytes, per alarm input
#define NET_DVR_SET_ALARMINCFG 115
#define NET_DVR_GET_ALARMOUTCFG 116  // 152 bytes, per alarm output
#define NET_DVR_SET_ALARMOUTCFG 117
#define NET_DVR_GET_TIMECFG 118  // 24 bytes (__fTIME)
#define NET_DVR_SET_TIMECFG 119
#define NET_DVR_GET_PREVIEWCFG 120  // 24 bytes, per output
#define NET_DVR_SET_PREVIEWCFG 121
#define NET_DVR_GET_VIDEOOUTCFG 122  // 36 bytes
#define NET_DVR_SET_VIDEOOUTCFG 123
#define NET_DVR_GET_USERCFG 124  // 5252 bytes
#define NET_DVR_SET_USERCFG 125
#define NET_DVR_GET_EXCEPTIONCFG 126  // 132 bytes
#define NET_DVR_SET_EXCEPTIONCFG 127
#define NET_DVR_GET_ZONEANDDST 128  // 68 bytes
#define NET_DVR_SET_ZONEANDDST 129
#define NET_DVR_GET_SHOWSTRING 130  // 212 bytes, per channel
#define NET_DVR_SET_SHOWSTRING 131
#define NET_DVR_GET_AUXOUTCFG 140  // 92 bytes
#define NET_DVR_SET_AUXOUTCFG 141
#define NET_DVR_GET_PICCFG_EX 200  // 892 bytes, per channel
#define NET_DVR_SET_PICCFG_EX 201
#define NET_DVR_GET_USERCFG_EX 202  // 5444 bytes
#define NET_DVR_SET_USERCFG_EX 203
#define NET_DVR_GET_NETAPPCFG 222  // 692 bytes
#define NET_DVR_SET_NETAPPCFG 223
#define NET_DVR_GET_NTPCFG 224  // 80 bytes
#define NET_DVR_SET_NTPCFG 225
#define NET_DVR_GET_DDNSCFG 226  // 128 bytes
#define NET_DVR_SET_DDNSCFG 227
#define NET_DVR_GET_EMAILPARA 228  // 464 bytes
#define NET_DVR_SET_EMAILPARA 229
#define NET_DVR_GET_NFSCFG 230  // 1156 bytes
#define NET_DVR_SET_NFSCFG 231
#define NET_DVR_GET_SHOWSTRING_EX 238  // 420 bytes, per channel
#define NET_DVR_SET_SHOWSTRING_EX 239
#define NET_DVR_GET_NETCFG_OTHER 244  // 68 bytes
#define NET_DVR_SET_NETCFG_OTHER 245
#define NET_DVR_GET_EMAILCFG 250  // 344 bytes
#define NET_DVR_SET_EMAILCFG 251
#define NET_DVR_GET_DDNSCFG_EX 274  // 196 bytes
#define NET_DVR_SET_DDNSCFG_EX 275
#define NET_DVR_GET_NETCFG_V30 1000  // 1956 bytes
#define NET_DVR_SET_NETCFG_V30 1001
#define NET_DVR_GET_PICCFG_V30 1002  // 7752 bytes, per channel
#define NET_DVR_SET_PICCFG_V30 1003
#define NET_DVR_GET_USERCFG_V30 1006  // 25348 bytes
#define NET_DVR_SET_USERCFG_V30 1007
#define NET_DVR_GET_DDNSCFG_V30 1010  // 1900 bytes
#define NET_DVR_SET_DDNSCFG_V30 1011
#define NET_DVR_GET_EMAILCFG_V30 1012  // 564 bytes
#define NET_DVR_SET_EMAILCFG_V30 1013
#define NET_DVR_GET_CRUISE 1020  // 148 bytes, per channel
#define NET_DVR_SET_CRUISE 1021
#define NET_DVR_GET_ALARMINCFG_V30 1024  // 1020 bytes, per alarm input
#define NET_DVR_SET_ALARMINCFG_V30 1025
#define NET_DVR_GET_ALARMOUTCFG_V30 1026  // 280 bytes, per alarm output
#define NET_DVR_SET_ALARMOUTCFG_V30 1027
#define NET_DVR_GET_VIDEOOUTCFG_V30 1028  // 1372 bytes
#define NET_DVR_SET_VIDEOOUTCFG_V30 1029
#define NET_DVR_GET_SHOWSTRING_V30 1030  // 420 bytes, per channel
#define NET_DVR_SET_SHOWSTRING_V30 1031
#define NET_DVR_GET_AUXOUTCFG_V30 1032  // 356 bytes
#define NET_DVR_SET_AUXOUTCFG_V30 1033
#define NET_DVR_GET_EXCEPTIONCFG_V30 1034  // 3204 bytes
#define NET_DVR_SET_EXCEPTIONCFG_V30 1035
#define NET_DVR_GET_RS232CFG_V30 1036  // 492 bytes
#define NET_DVR_SET_RS232CFG_V30 1037
#define NET_DVR_GET_NET_DISKCFG 1038  // 5508 bytes
#define NET_DVR_SET_NET_DISKCFG 1039
#define NET_DVR_GET_DECODERCFG_V30 1042  // 784 bytes, per channel
#define NET_DVR_SET_DECODERCFG_V30 1043
#define NET_DVR_GET_PREVIEWCFG_V30 1044  // 288 bytes, per output
#define NET_DVR_SET_PREVIEWCFG_V30 1045
#define NET_DVR_GET_IPALARMINCFG 1050  // 2564 bytes
#define NET_DVR_SET_IPALARMINCFG 1051
#define NET_DVR_GET_IPALARMOUTCFG 1052  // 1284 bytes
#define NET_DVR_SET_IPALARMOUTCFG 1053
#define NET_DVR_GET_HDCFG 1054  // 4760 bytes
#define NET_DVR_SET_HDCFG 1055
#define NET_DVR_GET_HDGROUP_CFG 1056  // 1224 bytes
#define NET_DVR_SET_HDGROUP_CFG 1057
#define NET_DVR_GET_DEVICECFG_V40 1100  // 180 bytes
#define NET_DVR_SET_DEVICECFG_V40 1101
#define NET_DVR_GET_PREVIEWCFG_AUX_V30 1104  // 288 bytes, per output (the newest command)
#define NET_DVR_SET_PREVIEWCFG_AUX_V30 1105
#define NET_DVR_GET_NETCFG_MULTI 1161  // 3848 bytes
#define NET_DVR_SET_NETCFG_MULTI 1162
#define NET_DVR_GET_HDCFG_BY_CHANNEL 6122  // 4760 bytes
#define NET_DVR_SET_HDCFG_BY_CHANNEL 6123
#define NET_DVR_GET_COMPRESSCFG 106
#define NET_DVR_SET_COMPRESSCFG 107
#define NET_DVR_GET_RECORDCFG 108
#define NET_DVR_SET_RECORDCFG 109
#define NET_DVR_GET_EVENTCOMPCFG 132
#define NET_DVR_SET_EVENTCOMPCFG 133
#define NET_DVR_GET_COMPRESSCFG_EX 204
#define NET_DVR_SET_COMPRESSCFG_EX 205
#define NET_DVR_GET_RECORDCFG_V30 1004
#define NET_DVR_SET_RECORDCFG_V30 1005
#define NET_DVR_GET_COMPRESSCFG_V30 1040
#define NET_DVR_SET_COMPRESSCFG_V30 1041
#define NET_DVR_GET_IPPARACFG 1048
#define NET_DVR_SET_IPPARACFG 1049
#define NET_DVR_GET_COMPRESSCFG_AUD 1058
#define NET_DVR_SET_COMPRESSCFG_AUD 1059
#define NET_DVR_GET_IPPARACFG_V31 1060
#define NET_DVR_SET_IPPARACFG_V31 1061
#define NET_DVR_GET_IPPARACFG_V40 1062
#define NET_DVR_SET_IPPARACFG_V40 1063
#define NET_DVR_GET_STREAM_CABAC 6118
#define NET_DVR_SET_STREAM_CABAC 6119
#define NET_DVR_GET_RECORD_PACK 6301
#define NET_DVR_SET_RECORD_PACK 6302
// The names the application uses for the same commands.
#define NET_DVR_GET_COMPRESSION_V30 NET_DVR_GET_COMPRESSCFG_V30
#define NET_DVR_SET_COMPRESSION_V30 NET_DVR_SET_COMPRESSCFG_V30
#define NET_DVR_GET_TALKAUDIO NET_DVR_GET_COMPRESSCFG_AUD
#define NET_DVR_GET_IPCHANNEL_V31 NET_DVR_GET_IPPARACFG_V31

// Ability types of NET_DVR_GetDeviceAbility.
#define NET_DVR_ABILITY_COMPRESSIONCFG 0x400

#define NET_DVR_MAX_IP_DEVICE 32
#define NET_DVR_MAX_IP_DEVICE_V40 64
#define NET_DVR_MAX_IP_CHANNEL 32
#define NET_DVR_MAX_CHANNUM_V30 64
#define NET_DVR_MAX_ABILITY_LIST 12
#define NET_DVR_MAX_ABILITY_NODE 256
#define NET_DVR_PASSWD_LEN 16
#define NET_DVR_MAX_DOMAIN_NAME 64
#define NET_DVR_MAX_DAYS 7
#define NET_DVR_MAX_TIMESEGMENT 4
#define NET_DVR_MAX_TIMESEGMENT_V30 8

// ---------------------------------------------------------------- records

// An address as texts (144 bytes).
typedef struct NET_DVR_IPADDR {
    char sIpV4[16];
    BYTE byIPv6[128];
} NET_DVR_IPADDR;

// One stream's encoding (28 bytes).
typedef struct NET_DVR_COMPRESSION_PARA {
    BYTE byStreamType;  // 0 video only, 1 video and audio
    BYTE byResolution;
    BYTE byBitrateType;  // 0 variable, 1 constant
    BYTE byPicQuality;   // 0 highest to 5 lowest
    DWORD dwVideoBitrate;
    DWORD dwVideoFrameRate;
    WORD wIntervalFrameI;
    BYTE byIntervalBPFrame;
    BYTE byres1;
    BYTE byVideoEncType;
    BYTE byAudioEncType;
    BYTE byres[10];
} NET_DVR_COMPRESSION_PARA;

// A channel's compression settings (116 bytes).
typedef struct NET_DVR_COMPRESSIONCFG_V30 {
    DWORD dwSize;
    NET_DVR_COMPRESSION_PARA struNormHighRecordPara;  // main stream
    NET_DVR_COMPRESSION_PARA struRes;
    NET_DVR_COMPRESSION_PARA struEventRecordPara;  // event recording
    NET_DVR_COMPRESSION_PARA struNetPara;          // sub (network) stream
} NET_DVR_COMPRESSIONCFG_V30;

// One stream of the older compression record (12 bytes).
typedef struct NET_DVR_COMPRESSION_INFO {
    BYTE byStreamType;
    BYTE byResolution;
    BYTE byBitrateType;
    BYTE byPicQuality;
    DWORD dwVideoBitrate;
    DWORD dwVideoFrameRate;
} NET_DVR_COMPRESSION_INFO;

// Older compression record (28 bytes); the event stream comes as a second
// record of this form (commands 132 and 133).
typedef struct NET_DVR_COMPRESSIONCFG {
    DWORD dwSize;
    NET_DVR_COMPRESSION_INFO struRecordPara;
    NET_DVR_COMPRESSION_INFO struNetPara;
} NET_DVR_COMPRESSIONCFG;

// One stream of the extended compression record (16 bytes).
typedef struct NET_DVR_COMPRESSION_INFO_EX {
    BYTE byStreamType;
    BYTE byResolution;
    BYTE byBitrateType;
    BYTE byPicQuality;
    DWORD dwVideoBitrate;
    DWORD dwVideoFrameRate;
    WORD wIntervalFrameI;
    BYTE byIntervalBPFrame;
    BYTE byRes;
} NET_DVR_COMPRESSION_INFO_EX;

// Extended compression record (36 bytes).
typedef struct NET_DVR_COMPRESSIONCFG_EX {
    DWORD dwSize;
    NET_DVR_COMPRESSION_INFO_EX struRecordPara;
    NET_DVR_COMPRESSION_INFO_EX struNetPara;
} NET_DVR_COMPRESSIONCFG_EX;

// Talk-audio encoding (8 bytes): 0 G.722.1, 1 G.711 mu-law, 2 G.711 a-law.
typedef struct tagNET_DVR_COMPRESSION_AUDIO {
    BYTE byAudioEncType;
    BYTE byres[7];
} NET_DVR_COMPRESSION_AUDIO, *LPNET_DVR_COMPRESSION_AUDIO;

// Audio-input encoding (8 bytes).
typedef struct tagNET_DVR_AUDIO_INPUT_PARAM {
    BYTE byAudioInputType;
    BYTE byres[7];
} NET_DVR_AUDIO_INPUT_PARAM;

// Stream CABAC switch (36 bytes).
typedef struct tagNET_DVR_STREAM_CABAC {
    DWORD dwSize;
    BYTE byCabacEnable;
    BYTE byRes[31];
} NET_DVR_STREAM_CABAC;

// Record packing (40 bytes).
typedef struct tagNET_DVR_RECORD_PACK {
    DWORD dwSize;
    WORD wPackValue;
    BYTE byRes[34];
} NET_DVR_RECORD_PACK;

// A weekday of the record schedule (4 bytes).
typedef struct NET_DVR_RECORDDAY {
    WORD wAllDayRecord;
    BYTE byRecordType;  // 6 and the device's 9 are the same type
    BYTE reservedData;
} NET_DVR_RECORDDAY;

// One time segment of the record schedule (8 bytes).
typedef struct NET_DVR_RECORDSCHED {
    BYTE byStartHour;
    BYTE byStartMin;
    BYTE byStopHour;
    BYTE byStopMin;
    BYTE byRecordType;
    BYTE byRes1;
    BYTE byRes2[2];
} NET_DVR_RECORDSCHED;

// Weekly record schedule, four segments a day (268 bytes).
typedef struct NET_DVR_RECORD {
    DWORD dwSize;
    DWORD dwRecord;  // schedule switch
    NET_DVR_RECORDDAY struRecAllDay[NET_DVR_MAX_DAYS];
    NET_DVR_RECORDSCHED struRecordSched[NET_DVR_MAX_DAYS][NET_DVR_MAX_TIMESEGMENT];
    DWORD dwRecordTime;
    DWORD dwPreRecordTime;
} NET_DVR_RECORD;

// Weekly record schedule, eight segments a day (508 bytes).
typedef struct NET_DVR_RECORD_V30 {
    DWORD dwSize;
    DWORD dwRecord;
    NET_DVR_RECORDDAY struRecAllDay[NET_DVR_MAX_DAYS];
    NET_DVR_RECORDSCHED struRecordSched[NET_DVR_MAX_DAYS][NET_DVR_MAX_TIMESEGMENT_V30];
    DWORD dwRecordTime;
    DWORD dwPreRecordTime;
    DWORD dwRecorderDuration;
    BYTE byRedundancyRec;
    BYTE byAudioRec;
    BYTE byReserve[10];
} NET_DVR_RECORD_V30;

// One IP device of the IP-channel configuration (296 bytes).
typedef struct tagNET_DVR_IPDEVINFO_V31 {
    BYTE byEnable;
    BYTE byProType;
    BYTE byEnableQuickAdd;
    BYTE byRes1;
    BYTE sUserName[NET_DVR_NAME_LEN];
    BYTE sPassword[NET_DVR_PASSWD_LEN];
    BYTE byDomain[NET_DVR_MAX_DOMAIN_NAME];
    NET_DVR_IPADDR struIP;
    WORD wDVRPort;
    BYTE byRes2[34];
} NET_DVR_IPDEVINFO_V31;

// One IP channel (36 bytes): byEnable is the channel's enable flag.
typedef struct NET_DVR_IPCHANINFO {
    BYTE byEnable;
    BYTE byIPID;
    BYTE byChannel;
    BYTE byIPIDHigh;
    BYTE byRes[32];
} NET_DVR_IPCHANINFO;

// IP-channel configuration (10660 bytes, command 1060).
typedef struct tagNET_DVR_IPPARACFG_V31 {
    DWORD dwSize;
    NET_DVR_IPDEVINFO_V31 struIPDevInfo[NET_DVR_MAX_IP_DEVICE];
    BYTE byAnalogChanEnable[32];  // 1 enabled
    NET_DVR_IPCHANINFO struIPChanInfo[NET_DVR_MAX_IP_CHANNEL];
} NET_DVR_IPPARACFG_V31;

// One IP device of the earliest IP-channel configuration (232 bytes).
typedef struct NET_DVR_IPDEVINFO {
    DWORD dwEnable;
    BYTE sUserName[NET_DVR_NAME_LEN];
    BYTE sPassword[NET_DVR_PASSWD_LEN];
    NET_DVR_IPADDR struIP;
    WORD wDVRPort;
    BYTE byres[34];
} NET_DVR_IPDEVINFO;

// Earliest IP-channel configuration (8612 bytes, command 1048).
typedef struct NET_DVR_IPPARACFG {
    DWORD dwSize;
    NET_DVR_IPDEVINFO struIPDevInfo[NET_DVR_MAX_IP_DEVICE];
    BYTE byAnalogChanEnable[32];
    NET_DVR_IPCHANINFO struIPChanInfo[NET_DVR_MAX_IP_CHANNEL];
} NET_DVR_IPPARACFG;

// Stream-mode records of the latest IP-channel configuration. Values
// whose meaning is the device's are named by position.
typedef struct NET_DVR_STREAM_MEDIA_SERVER_CFG {  // 220 bytes
    BYTE byValid;
    BYTE byRes1[3];
    NET_DVR_IPADDR stuAddress;
    WORD wDevPort;
    BYTE byTransmitType;
    BYTE byRes2[69];
} NET_DVR_STREAM_MEDIA_SERVER_CFG;

typedef struct NET_DVR_DEV_CHAN_INFO {  // 268 bytes
    NET_DVR_IPADDR struIP;
    WORD wDVRPort;
    BYTE byChannel;
    BYTE byTransProtocol;
    BYTE byTransMode;
    BYTE byRes1;
    BYTE byFactoryType;
    BYTE byDeviceType;
    BYTE byDispChan;
    BYTE bySubDispChan;
    BYTE byRes2[2];
    BYTE byDomain[NET_DVR_MAX_DOMAIN_NAME];
    BYTE sUserName[NET_DVR_NAME_LEN];
    BYTE sPassword[NET_DVR_PASSWD_LEN];
} NET_DVR_DEV_CHAN_INFO;

typedef struct NET_DVR_PU_STREAM_CFG {  // 492 bytes, type 1
    DWORD dwSize;
    NET_DVR_STREAM_MEDIA_SERVER_CFG struStreamMediaSvrCfg;
    NET_DVR_DEV_CHAN_INFO struDevChanInfo;
} NET_DVR_PU_STREAM_CFG;

typedef struct NET_DVR_IPSERVER_STREAM {  // type 2
    BYTE byEnable;
    BYTE byRes1[3];
    NET_DVR_IPADDR struIPServer;
    WORD wPort;
    WORD wDvrNameLen;
    BYTE byDVRName[32];
    WORD wDVRSerialLen;
    BYTE byRes2[4];
    BYTE byDVRSerialNumber[48];
    BYTE byUserName[32];
    BYTE byPassWord[16];
    BYTE byChannel;
    BYTE byRes3[205];
} NET_DVR_IPSERVER_STREAM;

typedef struct NET_DVR_DDNS_STREAM_CFG {  // type 3
    BYTE byEnable;
    BYTE byRes1[3];
    NET_DVR_IPADDR struStreamServer;
    WORD wStreamServerPort;
    BYTE byStreamServerTransmitType;
    BYTE byRes2;
    NET_DVR_IPADDR struIPServer;
    WORD wIPServerPort;
    BYTE byRes3[2];
    BYTE sDVRName[32];
    WORD wDVRNameLen;
    WORD wDVRSerialLen;
    BYTE sDVRSerialNumber[48];
    BYTE sUserName[32];
    BYTE sPassWord[16];
    WORD wDVRPort;
    BYTE byRes4[2];
    BYTE byChannel;
    BYTE byRes5;
    BYTE byTransProtocol;
    BYTE byTransMode;
    BYTE byRes6[52];
} NET_DVR_DDNS_STREAM_CFG;

typedef struct NET_DVR_PU_STREAM_URL {  // type 4
    BYTE byUrl[252];
    BYTE byRes[240];
} NET_DVR_PU_STREAM_URL;

typedef struct NET_DVR_EASY_DDNS_STREAM {  // type 5
    BYTE byEnable;
    BYTE byRes1[3];
    BYTE byDDNSDomain[64];
    WORD wDDNSPort;
    WORD wDeviceNameLen;
    BYTE byDeviceName[32];
    WORD wSerialLen;
    BYTE byRes2[2];
    BYTE bySerialNumber[48];
    BYTE byUserName[32];
    BYTE byPassWord[16];
    BYTE byChannel;
    BYTE byRes3[287];
} NET_DVR_EASY_DDNS_STREAM;

typedef union NET_DVR_GET_STREAM_UNION {  // 492 bytes
    NET_DVR_IPCHANINFO struChanInfo;      // type 0
    NET_DVR_PU_STREAM_CFG struPUStream;
    NET_DVR_IPSERVER_STREAM struIPServerStream;
    NET_DVR_DDNS_STREAM_CFG struDDNSStream;
    NET_DVR_PU_STREAM_URL struStreamUrl;
    NET_DVR_EASY_DDNS_STREAM struEasyDDNSStream;
} NET_DVR_GET_STREAM_UNION;

// How one channel reaches its stream (496 bytes): byGetStreamType 0 to 5
// selects the member of uGetStream.
typedef struct NET_DVR_STREAM_MODE {
    BYTE byGetStreamType;
    BYTE byRes[3];
    NET_DVR_GET_STREAM_UNION uGetStream;
} NET_DVR_STREAM_MODE;

// Latest IP-channel configuration (50792 bytes, command 1062).
typedef struct tagNET_DVR_IPPARACFG_V40 {
    DWORD dwSize;
    DWORD dwGroupNum;
    DWORD dwAChanNum;
    DWORD dwDChanNum;
    DWORD dwStartDChan;
    BYTE byAnalogChanEnable[NET_DVR_MAX_CHANNUM_V30];
    NET_DVR_IPDEVINFO_V31 struIPDevInfo[NET_DVR_MAX_IP_DEVICE_V40];
    NET_DVR_STREAM_MODE struStreamMode[NET_DVR_MAX_CHANNUM_V30];
    BYTE byRes2[20];
} NET_DVR_IPPARACFG_V40;

// One allowed value of the compression ability (52 bytes).
typedef struct tagNET_DVR_DESC_NODE {
    LONG iValue;
    BYTE byDescribe[32];  // zero-terminated within the field when shorter
    DWORD dwFreeSpace;
    BYTE byRes[12];
} NET_DVR_DESC_NODE;

// One ability list (13352 bytes).
typedef struct tagNET_DVR_ABILITY_LIST {
    DWORD dwAbilityType;
    BYTE byRes[32];
    DWORD dwNodeNum;
    NET_DVR_DESC_NODE struDescNode[NET_DVR_MAX_ABILITY_NODE];
} NET_DVR_ABILITY_LIST;

// The compression ability of a channel (160232 bytes): lists 0 stream
// kinds, 1 to 3 main, sub and event resolutions, 4 frame rates, 5 bit-rate
// types, 6 bit rates.
typedef struct tagNET_DVR_COMPRESSIONCFG_ABILITY {
    DWORD dwSize;
    DWORD dwAbilityNum;
    NET_DVR_ABILITY_LIST struAbilityNode[NET_DVR_MAX_ABILITY_LIST];
} NET_DVR_COMPRESSIONCFG_ABILITY;

#ifdef __cplusplus
static_assert(sizeof(NET_DVR_IPADDR) == 144, "address texts are 144 bytes");
static_assert(sizeof(NET_DVR_COMPRESSION_PARA) == 28, "stream block is 28 bytes");
static_assert(offsetof(NET_DVR_COMPRESSION_PARA, dwVideoBitrate) == 4 &&
                  offsetof(NET_DVR_COMPRESSION_PARA, wIntervalFrameI) == 12 &&
                  offsetof(NET_DVR_COMPRESSION_PARA, byres) == 18,
              "stream block layout");
static_assert(sizeof(NET_DVR_COMPRESSIONCFG_V30) == 116, "compression record is 116 bytes");
static_assert(offsetof(NET_DVR_COMPRESSIONCFG_V30, struNormHighRecordPara) == 4 &&
                  offsetof(NET_DVR_COMPRESSIONCFG_V30, struRes) == 32 &&
                  offsetof(NET_DVR_COMPRESSIONCFG_V30, struEventRecordPara) == 60 &&
                  offsetof(NET_DVR_COMPRESSIONCFG_V30, struNetPara) == 88,
              "compression record layout");
static_assert(sizeof(NET_DVR_COMPRESSIONCFG) == 28 && sizeof(NET_DVR_COMPRESSIONCFG_EX) == 36,
              "older compression records");
static_assert(offsetof(NET_DVR_COMPRESSIONCFG, struNetPara) == 16 &&
                  offsetof(NET_DVR_COMPRESSIONCFG_EX, struNetPara) == 20,
              "older compression layouts");
static_assert(sizeof(NET_DVR_COMPRESSION_AUDIO) == 8 && sizeof(NET_DVR_AUDIO_INPUT_PARAM) == 8,
              "audio records are 8 bytes");
static_assert(sizeof(NET_DVR_STREAM_CABAC) == 36 && sizeof(NET_DVR_RECORD_PACK) == 40,
              "stream CABAC and record packing");
static_assert(sizeof(NET_DVR_RECORD) == 268 && offsetof(NET_DVR_RECORD, struRecordSched) == 36 &&
                  offsetof(NET_DVR_RECORD, dwRecordTime) == 260,
              "record schedule layout");
static_assert(sizeof(NET_DVR_RECORD_V30) == 508 &&
                  offsetof(NET_DVR_RECORD_V30, dwRecordTime) == 484 &&
                  offsetof(NET_DVR_RECORD_V30, byRedundancyRec) == 496,
              "record schedule V30 layout");
static_assert(sizeof(NET_DVR_IPDEVINFO_V31) == 296 &&
                  offsetof(NET_DVR_IPDEVINFO_V31, struIP) == 116 &&
                  offsetof(NET_DVR_IPDEVINFO_V31, wDVRPort) == 260,
              "IP device layout");
static_assert(sizeof(NET_DVR_IPCHANINFO) == 36, "IP channel is 36 bytes");
static_assert(sizeof(NET_DVR_IPPARACFG_V31) == 10660 &&
                  offsetof(NET_DVR_IPPARACFG_V31, byAnalogChanEnable) == 9476 &&
                  offsetof(NET_DVR_IPPARACFG_V31, struIPChanInfo) == 9508,
              "IP-channel configuration layout");
static_assert(sizeof(NET_DVR_IPDEVINFO) == 232 && offsetof(NET_DVR_IPDEVINFO, wDVRPort) == 196,
              "earliest IP device layout");
static_assert(sizeof(NET_DVR_IPPARACFG) == 8612 &&
                  offsetof(NET_DVR_IPPARACFG, byAnalogChanEnable) == 7428 &&
                  offsetof(NET_DVR_IPPARACFG, struIPChanInfo) == 7460,
              "earliest IP-channel configuration layout");
static_assert(sizeof(NET_DVR_STREAM_MEDIA_SERVER_CFG) == 220 &&
                  offsetof(NET_DVR_STREAM_MEDIA_SERVER_CFG, wDevPort) == 148,
              "media server layout");
static_assert(sizeof(NET_DVR_DEV_CHAN_INFO) == 268 &&
                  offsetof(NET_DVR_DEV_CHAN_INFO, byDomain) == 156 &&
                  offsetof(NET_DVR_DEV_CHAN_INFO, sPassword) == 252,
              "device channel layout");
static_assert(sizeof(NET_DVR_PU_STREAM_CFG) == 492 &&
                  offsetof(NET_DVR_PU_STREAM_CFG, struDevChanInfo) == 224,
              "media-server stream layout");
static_assert(offsetof(NET_DVR_IPSERVER_STREAM, wPort) == 148 &&
                  offsetof(NET_DVR_IPSERVER_STREAM, wDVRSerialLen) == 184 &&
                  offsetof(NET_DVR_IPSERVER_STREAM, byDVRSerialNumber) == 190 &&
                  offsetof(NET_DVR_IPSERVER_STREAM, byChannel) == 286,
              "IP-server stream layout");
static_assert(offsetof(NET_DVR_DDNS_STREAM_CFG, struIPServer) == 152 &&
                  offsetof(NET_DVR_DDNS_STREAM_CFG, wIPServerPort) == 296 &&
                  offsetof(NET_DVR_DDNS_STREAM_CFG, sDVRName) == 300 &&
                  offsetof(NET_DVR_DDNS_STREAM_CFG, wDVRPort) == 432 &&
                  offsetof(NET_DVR_DDNS_STREAM_CFG, byTransMode) == 439,
              "DDNS stream layout");
static_assert(offsetof(NET_DVR_EASY_DDNS_STREAM, wSerialLen) == 104 &&
                  offsetof(NET_DVR_EASY_DDNS_STREAM, byChannel) == 204,
              "consumer DDNS stream layout");
static_assert(sizeof(NET_DVR_GET_STREAM_UNION) == 492 && sizeof(NET_DVR_STREAM_MODE) == 496,
              "stream-mode entry is 496 bytes");
static_assert(sizeof(NET_DVR_IPPARACFG_V40) == 50792 &&
                  offsetof(NET_DVR_IPPARACFG_V40, byAnalogChanEnable) == 20 &&
                  offsetof(NET_DVR_IPPARACFG_V40, struIPDevInfo) == 84 &&
                  offsetof(NET_DVR_IPPARACFG_V40, struStreamMode) == 19028 &&
                  offsetof(NET_DVR_IPPARACFG_V40, byRes2) == 50772,
              "latest IP-channel configuration layout");
static_assert(sizeof(NET_DVR_DESC_NODE) == 52 && offsetof(NET_DVR_DESC_NODE, dwFreeSpace) == 36,
              "ability node layout");
static_assert(sizeof(NET_DVR_ABILITY_LIST) == 13352 &&
                  offsetof(NET_DVR_ABILITY_LIST, dwNodeNum) == 36 &&
                  offsetof(NET_DVR_ABILITY_LIST, struDescNode) == 40,
              "ability list layout");
static_assert(sizeof(NET_DVR_COMPRESSIONCFG_ABILITY) == 160232 &&
                  offsetof(NET_DVR_COMPRESSIONCFG_ABILITY, struAbilityNode) == 8,
              "compression ability is 160232 bytes");
#endif

// ---------------------------------------------------------------- functions

// Reads one configuration record into lpOutBuffer; *lpBytesReturned gets
// its size. The buffer keeps what it held on failure.
NET_DVR_API BOOL NET_DVR_GetDVRConfig(LONG lUserID, DWORD dwCommand, LONG lChannel,
                                      void* lpOutBuffer, DWORD dwOutBufferSize,
                                      DWORD* lpBytesReturned) NET_DVR_NOEXCEPT;
// Writes one configuration record; returns once the device has answered.
NET_DVR_API BOOL NET_DVR_SetDVRConfig(LONG lUserID, DWORD dwCommand, LONG lChannel,
                                      void* lpInBuffer, DWORD dwInBufferSize) NET_DVR_NOEXCEPT;
// Only NET_DVR_ABILITY_COMPRESSIONCFG: the input is the channel as a 4-byte
// integer, the output a NET_DVR_COMPRESSIONCFG_ABILITY. A device that does
// not report its ability gets the SDK's own table.
NET_DVR_API BOOL NET_DVR_GetDeviceAbility(LONG lUserID, DWORD dwAbilityType, void* pInBuf,
                                          DWORD dwInLength, void* pOutBuf,
                                          DWORD dwOutLength) NET_DVR_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
