// The search engine's request and result records in their caller forms,
// and the device commands of the file and log searches.
//
// Only the record-file search is reached from an export (NetSdkSearch.h);
// every other search is started through the engine with its device
// command and its request record, and hands out the caller records below.
// Numbers are in host order, texts zero-padded, one byte per flag.
#ifndef NET_SDK_SEARCHRECORDS_H
#define NET_SDK_SEARCHRECORDS_H

#include <cstddef>
#include <cstdint>

#include <netsdk/NetSdk.h>
#include "module/config/ConfigHelpers.h"
#include "module/config/ConfigVca.h"

namespace netsdk {

// The two search tables of the engine.
enum SEARCH_TYPE : int32_t { SEARCH_TYPE_FILE = 0, SEARCH_TYPE_LOG = 1 };

// The engine's start request.
struct tagNET_DVR_SEARCH_PARAM {
    uint32_t dwRes0;     // not read
    uint32_t dwCommand;  // the device command
    uint32_t dwRes1;     // not read
    const void* lpRequest;
    uint32_t dwRequestLen;
};

// ------------------------------------------------------------ device commands

// File searches.
constexpr uint32_t kCmdFindFileOld = 0x30100;    // record files, older devices
constexpr uint32_t kCmdFindFile = 0x111040;      // record files
constexpr uint32_t kCmdFindFileOther = 0x90410;  // accepted, has no result record
constexpr uint32_t kCmdFindEvent = 0x90413;
constexpr uint32_t kCmdSmartSearch = 0x1110C1;  // motion search
constexpr uint32_t kCmdFindIpsan = 0x1110F0;    // network-storage targets
constexpr uint32_t kCmdFindPicture = 0x111148;
constexpr uint32_t kCmdFindLabel = 0x111158;
constexpr uint32_t kCmdFindInquest = 0x30D06;
constexpr uint32_t kCmdFindInquest2 = 0x30D21;
constexpr uint32_t kCmdFindPcNvr = 0x116003;  // files of a PC recorder
constexpr uint32_t kCmdFindBlackList = 0x115004;
constexpr uint32_t kCmdFindSnapPic = 0x11500A;
constexpr uint32_t kCmdFindSnapPicAdv = 0x11500B;
// Log searches.
constexpr uint32_t kCmdLogOld = 0x30E00;
constexpr uint32_t kCmdLog = 0x111000;
constexpr uint32_t kCmdLogSmart = 0x111001;
constexpr uint32_t kCmdLogMatrix = 0x111002;
constexpr uint32_t kCmdLogAlarmHost = 0x111003;
constexpr uint32_t kCmdLogFaceMatch = 0x11500C;
constexpr uint32_t kCmdFaceDatabase = 0x11501F;

// ------------------------------------------------------------ file searches

// The record-file request (148 bytes; also the inquest search 0x30D06).
struct tagNET_DVR_SEARCH_FILE_PARAM {
    int32_t lChannel;
    uint32_t dwFileType;
    uint32_t dwLockState;
    uint32_t dwUseCardNumber;
    uint8_t byCardNumber[20];
    __fTIME struStartTime;  // 36
    __fTIME struStopTime;   // 60
    uint8_t byOption;       // 84
    uint8_t byRes[63];
};
static_assert(sizeof(tagNET_DVR_SEARCH_FILE_PARAM) == 148);
static_assert(offsetof(tagNET_DVR_SEARCH_FILE_PARAM, byOption) == 84);

// A found file of an older device: the fields of tagNET_DVR_FINDDATA_V30 up
// to its size (152 bytes).
struct tagNET_DVR_FIND_DATA {
    char sFileName[100];
    __fTIME struStartTime;
    __fTIME struStopTime;
    uint32_t dwFileSize;
};
static_assert(sizeof(tagNET_DVR_FIND_DATA) == 152);
static_assert(offsetof(tagNET_DVR_FIND_DATA, dwFileSize) ==
              offsetof(tagNET_DVR_FINDDATA_V30, dwFileSize));

// Event search request (484 bytes). The union at 184 by the major type:
// 0 flags[64], 1 flags[128], 2 flags[64] and a byte at 248, 3 a byte, 100
// a u32, 32 bytes and a u32.
struct tagNET_DVR_SEARCH_EVENT_PARAM {
    uint16_t wMajorType;
    uint16_t wMinorType;
    __fTIME struStartTime;  // 4
    __fTIME struStopTime;   // 28
    uint8_t byRes[132];
    uint8_t byUnion[300];  // 184
};
static_assert(sizeof(tagNET_DVR_SEARCH_EVENT_PARAM) == 484);
static_assert(offsetof(tagNET_DVR_SEARCH_EVENT_PARAM, byUnion) == 184);

// One found event (456 bytes). The union at 152 by the major type: 0 and 1
// a u32; 2 a u32, a byte at 156, 32 bytes at 160 and the rule record at
// 192; 3 two bytes, a u32 at 160, u16s at 164 and 166; 100 two u32 and a
// byte at 160.
struct tagNET_DVR_SEARCH_EVENT_RET {
    uint16_t wMajorType;
    uint16_t wMinorType;
    __fTIME struStartTime;  // 4
    __fTIME struStopTime;   // 28
    uint8_t byChan[64];     // 52
    uint8_t byRes[36];
    uint8_t byUnion[304];  // 152
};
static_assert(sizeof(tagNET_DVR_SEARCH_EVENT_RET) == 456);
static_assert(offsetof(tagNET_DVR_SEARCH_EVENT_RET, byUnion) == 152);

// Motion (smart) search request (6208 bytes): a grid of 64 rows of 96 cells,
// one byte per cell.
constexpr uint32_t kMotionRows = 64;
constexpr uint32_t kMotionCells = 96;
struct tagNET_DVR_SMART_SEARCH_PARAM {
    uint8_t byValue0;
    uint8_t byRes1[3];
    __fTIME struStartTime;                             // 4
    __fTIME struStopTime;                              // 28
    uint8_t byMotionScope[kMotionRows][kMotionCells];  // 52
    uint8_t byValue6196;
    uint8_t byRes2[11];
};
static_assert(sizeof(tagNET_DVR_SMART_SEARCH_PARAM) == 6208);
static_assert(offsetof(tagNET_DVR_SMART_SEARCH_PARAM, byValue6196) == 6196);

struct tagNET_DVR_SMART_SEARCH_RET {
    __fTIME struStartTime;
    __fTIME struStopTime;
    uint8_t byRes[64];
};
static_assert(sizeof(tagNET_DVR_SMART_SEARCH_RET) == 112);

// Network-storage target search (156 bytes) and one target (148; its first
// 128 bytes are the device's).
struct tagNET_DVR_IPSAN_SERACH_PARAM {
    NET_DVR_IPADDR struIP;
    uint16_t wPort;  // 144
    uint8_t byRes[10];
};
static_assert(sizeof(tagNET_DVR_IPSAN_SERACH_PARAM) == 156);
struct tagNET_DVR_IPSAN_SERACH_RET {
    uint8_t byData[128];
    uint8_t byRes[20];
};
static_assert(sizeof(tagNET_DVR_IPSAN_SERACH_RET) == 148);

// Picture search request (140 bytes).
struct tagNET_DVR_FIND_PICTURE_PARAM {
    uint32_t dwSize;
    int32_t lChannel;
    uint8_t byValue8;
    uint8_t byValue9;
    uint8_t byRes1[2];
    uint8_t byRaw12[40];
    __fTIME struStartTime;  // 52
    __fTIME struStopTime;   // 76
    uint8_t byRes2[40];
};
static_assert(sizeof(tagNET_DVR_FIND_PICTURE_PARAM) == 140);
static_assert(offsetof(tagNET_DVR_FIND_PICTURE_PARAM, struStopTime) == 76);

// Record-label search request (136 bytes) and one label (128).
struct tagNET_DVR_FIND_LABEL {
    uint32_t dwSize;
    int32_t lChannel;
    __fTIME struStartTime;  // 8
    __fTIME struStopTime;   // 32
    uint8_t byRaw56[40];
    uint8_t byValue96;
    uint8_t byRes[39];
};
static_assert(sizeof(tagNET_DVR_FIND_LABEL) == 136);
static_assert(offsetof(tagNET_DVR_FIND_LABEL, byValue96) == 96);
struct tagNET_DVR_FINDLABEL_DATA {
    uint8_t byLabelName[40];
    __fTIME struTime;                            // 40
    uint8_t byLabelIdentify[kLabelIdentifyLen];  // 64
};
static_assert(sizeof(tagNET_DVR_FINDLABEL_DATA) == 128);

// Inquest files: the second request form (24 bytes, sent as it stands) and
// one file (40).
struct tagNET_DVR_INQUEST_SEARCH {
    uint8_t byData[24];
};
struct tagNET_DVR_INQUEST_FILEINFO {
    uint8_t byData[36];
    uint32_t dwWord36;
};
static_assert(sizeof(tagNET_DVR_INQUEST_FILEINFO) == 40);

// Files of a PC recorder: the request (368 bytes) and one file (196).
struct tagNET_DVR_FIND_FILE_PCNVR {
    NET_DVR_IPADDR struIP;
    uint16_t wPort;     // 144
    char sText146[64];  // 146
    char sText210[48];  // 210
    uint8_t byRes1[2];
    uint32_t dwWord[4];     // 260
    uint8_t byRaw276[40];   // 276
    __fTIME struStartTime;  // 316
    __fTIME struStopTime;   // 340
    uint8_t byRes2[4];
};
static_assert(sizeof(tagNET_DVR_FIND_FILE_PCNVR) == 368);
static_assert(offsetof(tagNET_DVR_FIND_FILE_PCNVR, dwWord) == 260);
static_assert(offsetof(tagNET_DVR_FIND_FILE_PCNVR, struStartTime) == 316);
struct tagNET_DVR_FINDDATA_PCNVR {
    char sFileName[100];
    __fTIME struStartTime;  // 100
    __fTIME struStopTime;   // 124
    uint32_t dwFileSize;    // 148
    char sText[40];         // 152
    uint8_t byValue;        // 192
    uint8_t byRes[3];
};
static_assert(sizeof(tagNET_DVR_FINDDATA_PCNVR) == 196);

// ------------------------------------------------------------ log searches

// The general log request (112 bytes; the 56 bytes at 56 only for the
// matrix log).
struct tagNET_DVR_SEARCH_LOG_PARAM {
    uint32_t dwWord0;
    uint32_t dwWord4;
    __fTIME struStartTime;  // 8
    __fTIME struStopTime;   // 32
    uint8_t byMatrix[56];   // 56
};
static_assert(sizeof(tagNET_DVR_SEARCH_LOG_PARAM) == 112);

// The alarm-host log request (52 bytes).
struct tagNET_DVR_ALARMHOST_SEARCH_LOG_PARAM {
    uint16_t wWord0;
    uint16_t wWord2;
    __fTIME struStartTime;  // 4
    __fTIME struStopTime;   // 28
};
static_assert(sizeof(tagNET_DVR_ALARMHOST_SEARCH_LOG_PARAM) == 52);

// The face-database request (16 bytes).
struct tagNET_VCA_DATABASE_COND {
    uint32_t dwWord0;
    uint8_t byRes[12];
};
static_assert(sizeof(tagNET_VCA_DATABASE_COND) == 16);

// A log entry of an older recorder (100 bytes).
struct tagNET_DVR_LOG {
    __fTIME struTime;
    uint32_t dwMajorType;  // 24
    uint32_t dwMinorType;  // 28
    uint8_t byField32[16];
    uint8_t byField48[16];
    char sIpV4[16];      // 64
    uint32_t dwWord[5];  // 80
};
static_assert(sizeof(tagNET_DVR_LOG) == 100);

constexpr uint32_t kLogInfoLenV30 = 4400;
constexpr uint32_t kLogInfoLenSmart = 11840;

// A log entry (12072 bytes).
struct tagNET_DVR_LOG_V30 {
    __fTIME struTime;
    uint32_t dwMajorType;  // 24
    uint32_t dwMinorType;  // 28
    uint8_t byField32[16];
    uint8_t byField48[16];
    NET_DVR_IPADDR struAddress;    // 64
    uint32_t dwWord[5];            // 208; the second is a channel, the fourth an alarm input,
                                   // the fifth an alarm output
    uint32_t dwInfoLen;            // 228
    char sInfo[kLogInfoLenSmart];  // 232
};
static_assert(sizeof(tagNET_DVR_LOG_V30) == 12072);
static_assert(offsetof(tagNET_DVR_LOG_V30, dwWord) == 208);

// The query form of a log entry (312 bytes).
struct tagNET_DVR_PDC_QUERY {
    __fTIME struStartTime;
    __fTIME struEndTime;  // 24
    uint32_t dwWord48;
    uint32_t dwWord52;
    uint8_t byRes[256];
};
static_assert(sizeof(tagNET_DVR_PDC_QUERY) == 312);

// An alarm-host log entry (4612 bytes).
struct tagNET_DVR_ALARMHOST_LOG_RET {
    __fTIME struTime;
    uint8_t byField24[32];
    NET_DVR_IPADDR struAddress;  // 56
    uint16_t wWord[3];           // 200
    uint8_t byRes[2];
    uint32_t dwInfoLen;          // 208
    char sInfo[kLogInfoLenV30];  // 212
};
static_assert(sizeof(tagNET_DVR_ALARMHOST_LOG_RET) == 4612);

// A face-match alarm (448 bytes).
struct tagNET_VCA_FACESNAP_MATCH_ALARM_LOG {
    uint32_t dwSize;  // 448
    float fSimilarity;
    uint32_t dwWord[3];                           // 8
    tagNET_VCA_BLACKLIST_INFO struBlackListInfo;  // 20
    VcaDevInfo struDevInfo;                       // 196
    uint32_t dwWordLast;                          // 344
    uint8_t byRes[100];
};
static_assert(sizeof(tagNET_VCA_FACESNAP_MATCH_ALARM_LOG) == 448);
static_assert(offsetof(tagNET_VCA_FACESNAP_MATCH_ALARM_LOG, dwWordLast) == 344);

// A face database (128 bytes, the device's layout in host order).
struct tagNET_VCA_DATABASE_PARAM {
    uint32_t dwSize;  // 128
    uint32_t dwWord4;
    uint32_t dwWord8;
    uint8_t byText12[32];
    uint8_t byText44[64];
    uint8_t byRes[20];
};
static_assert(sizeof(tagNET_VCA_DATABASE_PARAM) == 128);

}  // namespace netsdk

#endif
