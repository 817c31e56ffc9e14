// Device network SDK: searching a channel's recorded files. Included by
// NetSdk.h.
//
// NET_DVR_FindFile_V30 starts a search on the device and returns its find
// handle; the device's answers arrive in the background. Each
// NET_DVR_FindNextFile_V30 call hands out one found file (1000) or tells
// how the search stands (1001 to 1004); it never blocks for longer than
// 10 ms. NET_DVR_FindClose_V30 ends the search in every case.
#ifndef NET_SDK_SEARCH_H
#define NET_SDK_SEARCH_H

#include <netsdk/NetSdkBase.h>

#ifdef __cplusplus
#include <cstddef>
extern "C" {
#endif

// Results of NET_DVR_FindNextFile_V30.
#define FIND_RESULT_FOUND 1000      // one file written to the out record
#define FIND_RESULT_NOFILE 1001     // the search ended without any file
#define FIND_RESULT_FINDING 1002    // nothing yet: call again after a pause
#define FIND_RESULT_NOMORE 1003     // the search ended, every file handed out
#define FIND_RESULT_EXCEPTION 1004  // the link to the device failed

#define NET_DVR_FIND_ALL 0xFF  // file type and lock state: every value
#define NET_DVR_CARDNUM_LEN 32
#define NET_DVR_FILENAME_LEN 100

// The condition of a record-file search (96 bytes).
typedef struct NET_DVR_FINDFILE_COND {
    LONG lChannel;                           // SDK channel number
    DWORD dwFileType;                        // 0xFF all types, else one type
    DWORD dwLockState;                       // 0xFF locked and unlocked files
    DWORD dwUseCardNumber;                   // 0: no card number
    BYTE byCardNumber[NET_DVR_CARDNUM_LEN];  // only the first 20 bytes reach the device
    __fTIME struStartTime;
    __fTIME struStopTime;  // not before the start
} NET_DVR_FINDFILE_COND, *LPNET_DVR_FINDFILE_COND;

// One found file (188 bytes); times as the device's clock shows them.
typedef struct tagNET_DVR_FINDDATA_V30 {
    char sFileName[NET_DVR_FILENAME_LEN];  // zero-terminated (at most 32 characters)
    __fTIME struStartTime;
    __fTIME struStopTime;
    DWORD dwFileSize;
    char sCardNum[NET_DVR_CARDNUM_LEN];  // zero-terminated when shorter
    BYTE byLocked;                       // 1 locked
    BYTE byFileType;  // the two-digit number the file name ends with (0xF0 for short names)
    BYTE byRes[2];
} NET_DVR_FINDDATA_V30, *LPNET_DVR_FINDDATA_V30;

#ifdef __cplusplus
static_assert(sizeof(NET_DVR_FINDFILE_COND) == 96, "condition size");
static_assert(offsetof(NET_DVR_FINDFILE_COND, byCardNumber) == 16, "card number");
static_assert(offsetof(NET_DVR_FINDFILE_COND, struStartTime) == 48, "start");
static_assert(offsetof(NET_DVR_FINDFILE_COND, struStopTime) == 72, "stop");
static_assert(sizeof(NET_DVR_FINDDATA_V30) == 188, "found-file size");
static_assert(offsetof(NET_DVR_FINDDATA_V30, struStartTime) == 100, "start");
static_assert(offsetof(NET_DVR_FINDDATA_V30, struStopTime) == 124, "stop");
static_assert(offsetof(NET_DVR_FINDDATA_V30, dwFileSize) == 148, "size");
static_assert(offsetof(NET_DVR_FINDDATA_V30, sCardNum) == 152, "card number");
static_assert(offsetof(NET_DVR_FINDDATA_V30, byLocked) == 184, "lock flag");
static_assert(offsetof(NET_DVR_FINDDATA_V30, byFileType) == 185, "file type");
#endif

// Starts a record-file search of the user's channel; the find handle (0 to
// 511) or -1 (17 for a null condition or a stop before the start).
NET_DVR_API LONG NET_DVR_FindFile_V30(LONG lUserID,
                                      LPNET_DVR_FINDFILE_COND pFindCond) NET_DVR_NOEXCEPT;
// The next found file into lpFindData: one of the results above, or -1.
NET_DVR_API LONG NET_DVR_FindNextFile_V30(LONG lFindHandle,
                                          LPNET_DVR_FINDDATA_V30 lpFindData) NET_DVR_NOEXCEPT;
// Ends the search and frees its handle.
NET_DVR_API BOOL NET_DVR_FindClose_V30(LONG lFindHandle) NET_DVR_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
