// The local store: the app's one SQLite database and its function interface.
//
// Conventions of every store function:
//  - results are 1 for success and 0 for failure unless a function says
//    otherwise; a failure sets the process-wide last error (GetLastError),
//    which no success resets, so read it only right after a call that
//    returned 0. GetLastErrorMsg gives the text of the last SQLite failure.
//  - texts are zero-terminated UTF-8 byte arrays of fixed width (the text
//    limit plus 8 bytes); the caller owns every record and the store fills
//    it in place. Pass freshly constructed records to the readers.
//  - every value reaches SQLite as a bound parameter.
//  - the store and every caller run on one thread (the app's main thread).
//    Other processes may use the same file: a statement waits up to 5 s for
//    a lock another process holds; a call that still cannot get it fails
//    with DB_ERR_BUSY (GetLastErrorMsg: "database is locked").
//
// Secrets at rest: account passwords are kept as salted yescrypt hashes
// (GetUserList hands back an empty password; CheckUserInfo verifies), and
// device passwords are sealed with AES-256-GCM under a 32-byte key file
// created with mode 0600 beside the database: "<database path>.key", or the
// file named by the environment variable ORVO_STORE_KEY_FILE. The database
// file is created with mode 0600.
#ifndef ORVO_DB_INTERFACE_H
#define ORVO_DB_INTERFACE_H

#include <stdint.h>

#ifdef __cplusplus
#define DB_NOEXCEPT noexcept
extern "C" {
#else
#include <stdbool.h>
#define DB_NOEXCEPT
#endif

// Values of the store's last error.
enum DB_ERROR_CODE {
    DB_ERR_CONNECT = 2,             // cannot open the database or create its schema
    DB_ERR_USER_CHECK = 4,          // account name and password do not match
    DB_ERR_PARAM = 5,               // bad argument
    DB_ERR_NOT_OPEN = 6,            // the store is not open
    DB_ERR_EXIST = 7,               // account, device address, favourite or bookmark exists
    DB_ERR_INSERT = 8,              // an insert (or favourite / window change) failed
    DB_ERR_DELETE = 10,             // a delete failed
    DB_ERR_UPDATE = 11,             // an update, or the migration, failed
    DB_ERR_QUERY = 12,              // a query failed or found no row it needs
    DB_ERR_MAX_DEVICE = 13,         // 100 devices are stored already
    DB_ERR_MAX_GROUP = 14,          // 32 favourites are stored already
    DB_ERR_MAX_USER = 15,           // 4 accounts are stored already
    DB_ERR_MAX_BOOKMARK = 16,       // 32 bookmarks are stored already
    DB_ERR_DEVICE_NAME_EXIST = 17,  // another device has this name
    DB_ERR_BEGIN_TRANS = 20,        // a transaction cannot be begun (or its first insert failed)
    DB_ERR_COMMIT_TRANS = 21,       // a transaction cannot be committed
    DB_ERR_BUSY = 22,               // another process kept the database locked past the time-out
};

// Limits of the store.
enum {
    DB_MAX_USER_NUM = 4,
    DB_MAX_DEVICE_NUM = 100,
    DB_MAX_CHANNEL_NUM = 64,
    DB_MAX_GROUP_NUM = 32,
    DB_MAX_BOOKMARK_NUM = 32,
    DB_BOOKMARK_ITEM_NUM = 4,
    DB_PATH_BUFFER_SIZE = 1024,
};

// One local app account. Constructor: every field zero.
typedef struct STRU_USER_INFO {
    int32_t nUserID;
    char chUserName[40];  // 32 bytes
    char chPassWord[40];  // 32 bytes
    int32_t nSaveUserInfo;
    int32_t nUserType;
    int32_t nAutoLogin;
#ifdef __cplusplus
    STRU_USER_INFO() noexcept;
#endif
} STRU_USER_INFO;

// One channel of a device. Constructor: channel 0, empty name, sub stream (2).
typedef struct STRU_CHANNEL_INFO {
    int32_t nChannelNo;      // 0-based channel index
    char chChannelName[24];  // 16 bytes
    int32_t nStreamType;     // 1 main stream, 2 sub stream
#ifdef __cplusplus
    STRU_CHANNEL_INFO() noexcept;
#endif
} STRU_CHANNEL_INFO;

// One stored device with all its channels. Constructor: every field zero or
// empty, port 8000, channel i named "Channel <i+1>" with stream type 2.
typedef struct STRU_DEVICE_INFOEX {
    int32_t nDeviceID;
    char chDeviceName[40];       // 32 bytes
    char chDeviceSerialNo[136];  // 128 bytes
    int32_t nRegType;            // 0 IP address, 1 domain name, 2 DDNS
    char chDeviceAddr[136];      // 128 bytes
    int32_t nDevicePort;
    char chLoginName[40];  // 32 bytes
    char chPassWord[24];   // 16 bytes
    int32_t nChannelNum;   // 1 to 64
    int32_t nDomainID;
    char chDDNSAddr[136];  // 128 bytes
    int32_t nAlarmRcvFlag;
    int32_t nMsgPushRcvFlag;
    STRU_CHANNEL_INFO struChannelInfo[64];
#ifdef __cplusplus
    STRU_DEVICE_INFOEX() noexcept;
#endif
} STRU_DEVICE_INFOEX;

// One device of the earlier version's device table (read by the migration).
typedef struct STRU_DEVICE_INFO {
    int32_t nDeviceID;
    char chDeviceName[40];  // 32 bytes
    int32_t nRegType;
    char chDeviceAddr[136];  // 128 bytes
    int32_t nDevicePort;
    char chLoginName[40];  // 32 bytes
    char chPassWord[24];   // 16 bytes
    int32_t nChannelNum;
    int32_t nDomainID;
    STRU_CHANNEL_INFO struChannelInfo[64];
#ifdef __cplusplus
    STRU_DEVICE_INFO() noexcept;
#endif
} STRU_DEVICE_INFO;

// One favourite channel joined with its device and channel rows.
// Constructor: every field zero or empty, stream type 2.
typedef struct STRU_GROUP_INFO {
    int32_t nDeviceID;
    int32_t nChannelNo;
    char chChannelName[24];  // 16 bytes
    int32_t nStreamType;
    char chDeviceName[40];  // 32 bytes
    int32_t nRegType;
    char chDeviceAddr[136];  // 128 bytes
    int32_t nDevicePort;
    char chLoginName[40];  // 32 bytes
    char chPassWord[24];   // 16 bytes
    char chDDNSAddr[136];  // 128 bytes
#ifdef __cplusplus
    STRU_GROUP_INFO() noexcept;
#endif
} STRU_GROUP_INFO;

// One window of a bookmark; device 0 marks an empty window.
typedef struct STRU_BOOKMARK_ITEM {
    int32_t nDeviceID;
    int32_t nChannelNo;
    int32_t nStreamType;  // 1 main, 2 sub
#ifdef __cplusplus
    STRU_BOOKMARK_ITEM() noexcept;
#endif
} STRU_BOOKMARK_ITEM;

// One bookmark of the four live windows. Constructor: every field zero.
typedef struct STRU_BOOKMARK_INFO {
    int32_t nBookMarkID;
    char chBookMarkName[72];  // 64 bytes
    STRU_BOOKMARK_ITEM struItem[4];
#ifdef __cplusplus
    STRU_BOOKMARK_INFO() noexcept;
#endif
} STRU_BOOKMARK_INFO;

// The local settings of one account. Constructor: every field zero or empty.
typedef struct STRU_LOCALCFG_INFO {
    int32_t nCfgID;
    char chPicPath[136];  // 128 bytes
    char chRecPath[136];  // 128 bytes
    int32_t nSpeed;
    char chIAPName[72];  // 64 bytes
    int32_t nUserID;
    char chReserve1[136];  // 128 bytes: the account's default DDNS server address
#ifdef __cplusplus
    STRU_LOCALCFG_INFO() noexcept;
#endif
} STRU_LOCALCFG_INFO;

// Text widths are the limit plus 8 bytes; the records hold 32-bit fields only.
#ifdef __cplusplus
static_assert(sizeof(STRU_USER_INFO) == 96 && sizeof(STRU_USER_INFO::chPassWord) == 40,
              "STRU_USER_INFO layout");
static_assert(sizeof(STRU_CHANNEL_INFO) == 32, "STRU_CHANNEL_INFO layout");
static_assert(sizeof(STRU_DEVICE_INFOEX) == 2588 && sizeof(STRU_DEVICE_INFOEX::chPassWord) == 24,
              "STRU_DEVICE_INFOEX layout");
static_assert(sizeof(STRU_DEVICE_INFO) == 2308, "STRU_DEVICE_INFO layout");
static_assert(sizeof(STRU_GROUP_INFO) == 420, "STRU_GROUP_INFO layout");
static_assert(sizeof(STRU_BOOKMARK_ITEM) == 12 && sizeof(STRU_BOOKMARK_INFO) == 124,
              "STRU_BOOKMARK_INFO layout");
static_assert(sizeof(STRU_LOCALCFG_INFO) == 492, "STRU_LOCALCFG_INFO layout");
#endif

// Errors and texts.
int GetLastError(void) DB_NOEXCEPT;
// The text of the last failed SQLite statement since the store was opened
// (also of failures the store ignores); empty when none. After a ConnectDB
// that failed, why it failed: the file cannot be opened ("open database
// fail"), is damaged or not a database, holds tables of another schema,
// stayed locked by another process, or its key file cannot be used. Null
// with error 6 when the store is closed otherwise.
const char* GetLastErrorMsg(void) DB_NOEXCEPT;
// Copies at most n bytes of src, zero-fills the rest of the first n bytes and
// writes a zero at dst[n] (dst holds n + 1 bytes). Null, writing nothing,
// when dst or src is null or n is negative.
char* safe_strncpy(char* dst, const char* src, int n) DB_NOEXCEPT;

// The file, the schema and the migration.
//
// Writes "<Documents>/database.zan" into the caller's 1024-byte buffer. The
// Documents folder is the app's (orvo::base::paths::documents: the
// "documents" setting, else ${XDG_DATA_HOME:-~/.local/share}/orvo/Documents);
// it is created (0700) when missing. A path that does not fit leaves an
// empty text: 0, error 5.
int GetDataBaseFilePath(char* path) DB_NOEXCEPT;
// Opens the store, creates or upgrades the schema, converts older plaintext
// passwords and migrates the earlier device table. A file whose tables lack
// columns the store reads or writes (or demand values it never writes) is
// refused. Errors 2 (store closed, GetLastErrorMsg tells why) and 11
// (store open).
int ConnectDB(const char* path) DB_NOEXCEPT;
int CloseDB(void) DB_NOEXCEPT;

// Migration steps of ConnectDB. The whole migration runs in one transaction:
// when it fails nothing of it stays and the next connect tries again.
int CopyDataFromDeviceInfoToDeviceInfoEx(void) DB_NOEXCEPT;
bool IsDeviceInfoExTableEmpty(void) DB_NOEXCEPT;
int GetDeviceList(STRU_DEVICE_INFO* list, int* count) DB_NOEXCEPT;
int GetAllDeviceInfo(STRU_DEVICE_INFO* list) DB_NOEXCEPT;
int SetDeviceInfoEx(STRU_DEVICE_INFO* list, int count) DB_NOEXCEPT;
int InsertDeviceInfoEx(STRU_DEVICE_INFOEX record) DB_NOEXCEPT;
int DeleteDeviceInfoTable(void) DB_NOEXCEPT;

// Accounts and local settings.
int GetUserNum(void) DB_NOEXCEPT;  // count; 0 with error 6 when closed, -1 with 12
int RegUser(STRU_USER_INFO* user) DB_NOEXCEPT;
int GetUserList(STRU_USER_INFO* list, int* count) DB_NOEXCEPT;
int CheckUserInfo(const char* name, const char* password) DB_NOEXCEPT;
int ModifyUserInfo(STRU_USER_INFO user) DB_NOEXCEPT;
int ModifyPassword(const char* name, const char* oldPassword, const char* newPassword) DB_NOEXCEPT;
int AddLocalCfg(const char* name, STRU_LOCALCFG_INFO* cfg) DB_NOEXCEPT;
int GetLocalCfg(const char* name, STRU_LOCALCFG_INFO* cfg) DB_NOEXCEPT;
int ModifyLocalCfg(const char* name, STRU_LOCALCFG_INFO* cfg) DB_NOEXCEPT;
int GetUserID(const char* name) DB_NOEXCEPT;  // -1 with error 12 when not found
bool IsUserExist(const char* name) DB_NOEXCEPT;

// Devices and channels.
int AddDevice(STRU_DEVICE_INFOEX* device) DB_NOEXCEPT;
int ModifyDevice(STRU_DEVICE_INFOEX* device) DB_NOEXCEPT;
int DeleteDevice(int deviceID) DB_NOEXCEPT;
int GetDeviceListEx(STRU_DEVICE_INFOEX* list, int* count) DB_NOEXCEPT;
int ModifyChannel(int deviceID, STRU_CHANNEL_INFO* channel) DB_NOEXCEPT;
int GetAllDeviceInfoEx(STRU_DEVICE_INFOEX* list) DB_NOEXCEPT;
int GetAllDeviceChannelInfo(int deviceID, STRU_CHANNEL_INFO* list) DB_NOEXCEPT;
// False for a null device.
bool IsDeviceNameExist(const STRU_DEVICE_INFOEX* device) DB_NOEXCEPT;
bool IsDeviceExist(const char* name, const char* addr, int port, int regType,
                   const char* ddnsAddr) DB_NOEXCEPT;
bool IsDeviceExistInOtherRecords(int deviceID, const char* name, const char* addr, int port,
                                 int regType, const char* ddnsAddr) DB_NOEXCEPT;

// Favourites and bookmarks.
int AddToGroup(int deviceID, int channelNo, int groupID) DB_NOEXCEPT;
int RemoveFromGroup(int deviceID, int channelNo) DB_NOEXCEPT;
int RemoveFromGroupByModify(int deviceID, int firstChannelNo) DB_NOEXCEPT;
int GetGroupList(STRU_GROUP_INFO* list, int* count) DB_NOEXCEPT;
int AddBookMark(STRU_BOOKMARK_INFO* bookmark) DB_NOEXCEPT;
int ModifyBookMark(int deviceID, int firstChannelNo) DB_NOEXCEPT;
int DelBookMark(int bookMarkID) DB_NOEXCEPT;
int GetBookMarkList(STRU_BOOKMARK_INFO* list, int* count) DB_NOEXCEPT;
bool IsBookMarkNameExist(const char* name) DB_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
