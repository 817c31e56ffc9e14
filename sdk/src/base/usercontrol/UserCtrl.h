// The table of logged-in users, the login exchange, the short command that
// logs in again when a device has forgotten a user, and the keep-alive
// thread that checks every user periodically.
//
// A user ID is an index 0..2047 into the table. Modules read the device
// address, the device-side user ID, the protocol version word (which picks
// header and command generation), the stream protocol word and the support
// bytes from here, and count their open long links per user and link type.
#ifndef NET_SDK_USERCTRL_H
#define NET_SDK_USERCTRL_H

#include <atomic>
#include <cstdint>
#include <mutex>

#include "NetSdk.h"
#include "NetSdkLogin.h"
#include "base/usercontrol/CloseLinkProxy.h"
#include "qpr/qpr.h"

constexpr int kMaxUserNum = 2048;
constexpr uint32_t kUserNameLen = 64;
constexpr uint32_t kUserPasswordLen = 64;
constexpr uint32_t kUserAddrTextLen = 128;
constexpr uint32_t kStreamKeyLen = 16;
constexpr uint32_t kLoginReplyBufSize = 1024;

// The SDK's own view of a login's device description: the 80 bytes handed
// to the caller of NET_DVR_Login_V30 come first.
struct INTER_DEVICEINFO {
    NET_DVR_LOGIN_DEVICEINFO deviceInfo;
};
static_assert(sizeof(INTER_DEVICEINFO) == 80);

// Per-user device data kept in the table (80 bytes).
struct USER_DATA {
    uint8_t serialNumber[48];
    uint8_t deviceType;
    uint8_t channelCount;
    uint8_t firstChannel;
    uint8_t alarmInputs;
    uint8_t alarmOutputs;
    uint8_t diskCount;
    uint8_t deviceByteA;
    uint8_t support1;
    uint8_t support2;
    uint8_t reserved0;
    uint16_t extDeviceType;
    uint8_t keepAliveFailed;
    uint8_t deviceByteB;
    uint8_t reserved[18];
};
static_assert(sizeof(USER_DATA) == 80);
static_assert(offsetof(USER_DATA, extDeviceType) == 58);

// What one login stores. Texts are zero-terminated.
struct USER_RECORD {
    uint32_t dvrUserID;
    QPR_ADDR_T deviceAddr;  // with the port
    char userName[kUserNameLen + 1];
    char password[kUserPasswordLen + 1];
    uint32_t protocolVersion;
    uint32_t streamProtocol;
    char streamKey[kStreamKeyLen + 1];
    USER_DATA userData;
    char addressText[kUserAddrTextLen + 1];  // as the caller gave it
};

// Stream key of a login: the stream is not encrypted.
extern const char kStreamKeyNotEncrypted[];

class UserCtrl {
public:
    virtual ~UserCtrl();
};

// The process-wide user table. Every operation that takes a user ID checks
// it first: error 17 outside 0..2047, error 47 for a free entry; 0 / -1.
class UserCtrlInstance : public UserCtrl {
public:
    UserCtrlInstance();
    ~UserCtrlInstance() override;
    UserCtrlInstance(const UserCtrlInstance&) = delete;
    UserCtrlInstance& operator=(const UserCtrlInstance&) = delete;

    virtual int CheckUserIndex(int userID);
    // Adds a user; the new user ID, or -1 (error 46 when full, 41 when the
    // keep-alive thread cannot start).
    virtual int AddUser(const USER_RECORD* record);
    virtual int DelUser(int userID);
    // The per-user lock (serialises relogins of one user). It lives as long
    // as the table, so a relogin racing a logout never meets a destroyed lock.
    virtual int LockUserByIndex(int userID);
    virtual int TryLockUserByIndex(int userID);
    virtual int UnlockUserByIndex(int userID);
    virtual int UpdateDvrUserId(int userID, uint32_t dvrUserID);
    virtual int UpdateProtocolVersion(int userID, uint32_t version);
    virtual int UpdateStreamProtocol(int userID, uint32_t protocol);
    virtual int UpdateUserDataByIndex(int userID, const USER_DATA* data);
    // The first used entry whose address text equals text; -1 when none.
    virtual int GetFirstUserIndexByDvrIp(const char* text);
    virtual int GetDvrUserId(int userID, uint32_t* out);
    virtual int GetDvrAddress(int userID, QPR_ADDR_T* out);
    // Resolves the stored address text again (keeps the port).
    virtual int RefreshDvrAddress(int userID);
    // Copies the zero-terminated name / password into out (kUserNameLen + 1 bytes).
    virtual int GetDvrUserName(int userID, char* out);
    virtual int GetDvrPassWord(int userID, char* out);
    virtual int GetDvrProtocolVersion(int userID, uint32_t* out);
    virtual int GetStreamProtocol(int userID, uint32_t* out);
    // 16 characters and a terminating zero.
    virtual int GetStreamSecretKey(int userID, char* out);
    virtual int UpdateStreamSecretKey(int userID, const char* key);
    // Support bytes 1 and 2 of the device description.
    virtual int GetDvrSupport(int userID, uint8_t* out);
    virtual int GetDvrSupport1(int userID, uint8_t* out);
    virtual int GetUserDataByIndex(int userID, USER_RECORD* out);
    virtual int GetDvrSerialNumber(int userID, uint8_t* out48);
    virtual int RetrieveTotalUserNum();
    // Long links of a user, counted per link type (0..25) and in total, and
    // in the force-close registry.
    virtual int IncreaseLongLinkNumByUIDType(uint32_t type, int userID);
    virtual int DecreaseLongLinkNumByUIDType(uint32_t type, int userID);
    virtual int IncreaseLongLinkNumByNIDType(uint32_t type);
    virtual int DecreaseLongLinkNumByNIDType(uint32_t type);
    virtual int RetrieveLongLinkNumByUIDType(uint32_t type);
    virtual int RetrieveLongLinkNumByNIDType(uint32_t type);

    // A number that changes with every login stored in the entry.
    int GetUserGeneration(int userID, uint64_t* out);
    // Stores a fresh session of the user, but only while the entry still
    // holds the login of that generation; else -1 with error 47.
    int UpdateSessionIfSameLogin(int userID, uint64_t generation, uint32_t dvrUserID,
                                 uint32_t version, uint32_t streamProtocol, const USER_DATA* data);
    // The user's open long links (all types / one type); -1 for a bad user.
    int GetUserLongLinkNum(int userID);
    int GetUserLongLinkNumByType(int userID, uint32_t type);
    // Sets / reads the keep-alive-failed flag of a user.
    int SetKeepAliveFailed(int userID, bool failed);
    bool IsKeepAliveFailed(int userID);
    bool IsKeepAliveRunning() const { return m_exchangeRunning.load(); }
    // Closes every logged-in user's links and deletes the users without a
    // logout (the SDK's final clean-up).
    int ForceCloseAllUsers();

private:
    struct Entry {
        std::atomic<int> index{-1};  // own index, -1 when free
        std::mutex data;             // guards record, generation and the freeing of the entry
        USER_RECORD record{};
        uint64_t generation = 0;  // counts the logins stored here
        std::atomic<uint32_t> dvrUserID{0};
        std::atomic<uint32_t> protocolVersion{0};
        std::atomic<uint32_t> streamProtocol{0};
        std::atomic<bool> keepAliveFailed{false};
        std::atomic<bool> checkPending{false};  // a keep-alive check is queued or running
        QPR_MUTEX_T userLock;                   // relogin
        std::atomic<int> linkNum{0};
        std::atomic<int> linkNumByType[UID_LINK_TYPE_NUM];
    };

    Entry* UsedEntry(int userID);  // checks and sets the last error
    // Runs f on the entry under its record mutex when the entry is used and
    // argsOk; else -1 with error 17 / 47.
    template <class F>
    int WithUsedEntry(int userID, bool argsOk, F&& f);
    static void* UserExchange(void* arg);
    static void UserExchangeWorker(void* arg);
    void RunExchange();
    void ExchangeOne(int userID);

    QPR_MUTEX_T m_tableLock;
    std::atomic<int> m_totalUserNum{0};
    std::atomic<int> m_loginUserNum{0};
    Entry m_entries[kMaxUserNum];
    int m_currentUserIndex = -1;                       // guarded by m_tableLock
    QPR_HANDLE m_exchangeThread = QPR_INVALID_HANDLE;  // guarded by m_tableLock
    std::atomic<bool> m_exchangeExit{false};
    std::atomic<bool> m_exchangeRunning{false};
};

UserCtrlInstance* GetUserCtrl() noexcept;

// ------------------------------------------------------------ login exchange

// Lowers the client version word after a version mismatch; 0 when lowered,
// -1 when no lower word applies.
int AdjustVersionWhenVersionMismatch(uint32_t& clientVersion, uint32_t deviceValue) noexcept;

// Parses a login reply body of length bytes (at most 92 are looked at;
// missing bytes read as 0).
int ParseDeviceInfoFromMess(const char* body, uint32_t length, uint32_t ignored,
                            uint32_t* dvrUserID, INTER_DEVICEINFO* out,
                            uint32_t* streamProtocol) noexcept;
void CopyUserDataFromDeviceInfo(USER_DATA* out, const INTER_DEVICEINFO* info) noexcept;

// The login exchange; 0 or -1 with the last error of the failing step.
int LogonDevice(const QPR_ADDR_T* device, const char* user, const char* password,
                INTER_DEVICEINFO* info, uint32_t* dvrUserID, uint32_t* protocolVersion,
                uint32_t* streamProtocol) noexcept;
// Checks the session and logs in again when the device has forgotten it.
int ReLogonDevice(int userID) noexcept;
// Test seam: called by ReLogonDevice between the fresh login and storing it.
void SetRelogonTestHook(void (*hook)(int userID)) noexcept;
// Sends the logout; status 30 counts as success.
int LogoffDevice(int userID) noexcept;

// One short command to a logged-in device; logs in again once when the
// device answers that it no longer knows the user. The reply goes into
// out / outSize (a null out: no reply wanted, a body is dropped); *returned
// receives its length (may be null). A reply longer than outSize: error 43.
int SimpleCommandToDvr(int userID, uint32_t command, const void* in, uint32_t inLen,
                       uint32_t replyTimeOut, void* out, uint32_t outSize,
                       uint32_t* returned) noexcept;
// Same; a null *out is allocated by the reader (release with FreeRecvBuffer).
int SimpleCommandToDvrEx(int userID, uint32_t command, const void* in, uint32_t inLen,
                         uint32_t replyTimeOut, void*& out, uint32_t& outSize,
                         uint32_t* returned) noexcept;

// Whether the client-version ladder may step down to the clear-text word
// (the device then receives the password unprotected). Off by default: a
// login that would need it fails with the device's refusal.
void SetClearTextLoginAllowed(bool allowed) noexcept;
bool IsClearTextLoginAllowed() noexcept;

// Resolves an address text (IPv4, IPv6 or a host name) to its first address
// text in out (129 bytes); empty when it yields nothing. 0 / -1 (error 17).
int ResolveAddressText(const char* text, char* out, uint32_t outSize) noexcept;

#endif
