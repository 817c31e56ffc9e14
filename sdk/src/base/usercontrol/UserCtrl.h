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
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include <netsdk/NetSdk.h>
#include <netsdk/NetSdkLogin.h>
#include "base/globalcontrol/Result.h"
#include "base/usercontrol/CloseLinkProxy.h"
#include <qpr/qpr.h>

namespace netsdk {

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
// it first: error 17 outside 0..2047, error 47 for a free entry.
class UserCtrlInstance : public UserCtrl {
public:
    UserCtrlInstance();
    ~UserCtrlInstance() override;
    UserCtrlInstance(const UserCtrlInstance&) = delete;
    UserCtrlInstance& operator=(const UserCtrlInstance&) = delete;

    virtual Result CheckUserIndex(int userID);
    // Adds a user and writes its ID (error 46 when full, 41 when the
    // keep-alive thread cannot start).
    virtual Result AddUser(const USER_RECORD* record, int* userID);
    virtual Result DelUser(int userID);
    // The per-user lock (serialises relogins of one user). It lives as long
    // as the table, so a relogin racing a logout never meets a destroyed lock.
    virtual Result LockUserByIndex(int userID);
    virtual Result TryLockUserByIndex(int userID);
    virtual Result UnlockUserByIndex(int userID);
    virtual Result UpdateDvrUserId(int userID, uint32_t dvrUserID);
    virtual Result UpdateProtocolVersion(int userID, uint32_t version);
    virtual Result UpdateStreamProtocol(int userID, uint32_t protocol);
    virtual Result UpdateUserDataByIndex(int userID, const USER_DATA* data);
    // The first used entry whose address text equals text (error 47 when none).
    virtual Result GetFirstUserIndexByDvrIp(const char* text, int* userID);
    virtual Result GetDvrUserId(int userID, uint32_t* out);
    virtual Result GetDvrAddress(int userID, QPR_ADDR_T* out);
    // Resolves the stored address text again (keeps the port).
    virtual Result RefreshDvrAddress(int userID);
    // Copies the zero-terminated name / password into out (kUserNameLen + 1 bytes).
    virtual Result GetDvrUserName(int userID, char* out);
    virtual Result GetDvrPassWord(int userID, char* out);
    virtual Result GetDvrProtocolVersion(int userID, uint32_t* out);
    virtual Result GetStreamProtocol(int userID, uint32_t* out);
    // 16 characters and a terminating zero.
    virtual Result GetStreamSecretKey(int userID, char* out);
    virtual Result UpdateStreamSecretKey(int userID, const char* key);
    // Support bytes 1 and 2 of the device description.
    virtual Result GetDvrSupport(int userID, uint8_t* out);
    virtual Result GetDvrSupport1(int userID, uint8_t* out);
    virtual Result GetUserDataByIndex(int userID, USER_RECORD* out);
    virtual Result GetDvrSerialNumber(int userID, uint8_t* out48);
    virtual int RetrieveTotalUserNum();
    // Long links of a user, counted per link type (0..25) and in total, and
    // in the force-close registry; the retrieves give -1 for a bad type.
    virtual Result IncreaseLongLinkNumByUIDType(uint32_t type, int userID);
    virtual Result DecreaseLongLinkNumByUIDType(uint32_t type, int userID);
    virtual Result IncreaseLongLinkNumByNIDType(uint32_t type);
    virtual Result DecreaseLongLinkNumByNIDType(uint32_t type);
    virtual int RetrieveLongLinkNumByUIDType(uint32_t type);
    virtual int RetrieveLongLinkNumByNIDType(uint32_t type);

    // A number that changes with every login stored in the entry.
    Result GetUserGeneration(int userID, uint64_t* out);
    // Stores a fresh session of the user, but only while the entry still
    // holds the login of that generation; else error 47.
    Result UpdateSessionIfSameLogin(int userID, uint64_t generation, uint32_t dvrUserID,
                                    uint32_t version, uint32_t streamProtocol,
                                    const USER_DATA* data);
    // The user's open long links (all types / one type); -1 for a bad user.
    int GetUserLongLinkNum(int userID);
    int GetUserLongLinkNumByType(int userID, uint32_t type);
    // Sets / reads the keep-alive-failed flag of a user.
    Result SetKeepAliveFailed(int userID, bool failed);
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

    // Takes the per-user lock (waiting or not).
    Result LockUser(int userID, bool wait);
    // The entry of a used user ID, or null with the reason in *why.
    Entry* UsedEntry(int userID, Result* why);
    // Runs f on the entry under its record mutex when the entry is used and
    // argsOk; else error 17 / 47.
    template <class F>
    Result WithUsedEntry(int userID, bool argsOk, F&& f);
    static void* UserExchange(void* arg);
    static void UserExchangeWorker(void* arg);
    void RunExchange();
    void ExchangeOne(int userID);

    QPR_Mutex m_tableLock{QPR_MUTEX_NORMAL};
    std::atomic<int> m_totalUserNum{0};
    std::atomic<int> m_loginUserNum{0};
    Entry m_entries[kMaxUserNum];
    int m_currentUserIndex = -1;                       // guarded by m_tableLock
    QPR_HANDLE m_exchangeThread = QPR_INVALID_HANDLE;  // guarded by m_tableLock
    std::atomic<bool> m_exchangeExit{false};
    std::atomic<bool> m_exchangeRunning{false};
    // The keep-alive thread sleeps on these between its rounds.
    void SetExchangeExit(bool exit);
    std::mutex m_exchangeWakeLock;
    std::condition_variable m_exchangeWake;
};

UserCtrlInstance* GetUserCtrl() noexcept;

// ------------------------------------------------------------ login exchange

// Lowers the client version word after a version mismatch; 0 when lowered,
// -1 when no lower word applies.
int AdjustVersionWhenVersionMismatch(uint32_t& clientVersion, uint32_t deviceValue) noexcept;

// Parses a login reply body of length bytes (at most 92 are looked at;
// missing bytes read as 0).
Result ParseDeviceInfoFromMess(const char* body, uint32_t length, uint32_t ignored,
                               uint32_t* dvrUserID, INTER_DEVICEINFO* out,
                               uint32_t* streamProtocol) noexcept;
void CopyUserDataFromDeviceInfo(USER_DATA* out, const INTER_DEVICEINFO* info) noexcept;

// The login exchange; the error of the failing step.
Result LogonDevice(const QPR_ADDR_T* device, const char* user, const char* password,
                   INTER_DEVICEINFO* info, uint32_t* dvrUserID, uint32_t* protocolVersion,
                   uint32_t* streamProtocol) noexcept;
// Checks the session and logs in again when the device has forgotten it.
Result ReLogonDevice(int userID) noexcept;
// Sends the logout of a stored user; status 30 counts as success.
Result LogoffDevice(int userID) noexcept;
// The same for a device session that is not (or no longer) in the table.
Result LogoffSession(const QPR_ADDR_T& device, uint32_t dvrUserID,
                     uint32_t protocolVersion) noexcept;

// One short command to a logged-in device; logs in again once when the
// device answers that it no longer knows the user. The reply goes into
// out / outSize (a null out: no reply wanted, a body is dropped); *returned
// receives its length (may be null). A reply longer than outSize: error 43.
Result SimpleCommandToDvr(int userID, uint32_t command, const void* in, uint32_t inLen,
                          uint32_t replyTimeOut, void* out, uint32_t outSize,
                          uint32_t* returned) noexcept;
// Same; a null *out is allocated by the reader (release with FreeRecvBuffer).
Result SimpleCommandToDvrEx(int userID, uint32_t command, const void* in, uint32_t inLen,
                            uint32_t replyTimeOut, void*& out, uint32_t& outSize,
                            uint32_t* returned) noexcept;

// Resolves an address text (IPv4, IPv6 or a host name) to its first address
// text in out (129 bytes); empty when it yields nothing. Error 17 for bad
// arguments.
Result ResolveAddressText(const char* text, char* out, uint32_t outSize) noexcept;

// ------------------------------------------------------------ login and logout

// A whole login (NET_DVR_Login_V30): resolves the address, logs in, stores
// the user and writes its ID (0 to 2047) and, when deviceInfo is not null,
// the device description. A user the table refuses is logged out again.
Result LoginUser(const char* address, uint16_t port, const char* userName, const char* password,
                 NET_DVR_LOGIN_DEVICEINFO* deviceInfo, int* userID) noexcept;
// A whole logout (NET_DVR_Logout_V30): closes the user's links, sends the
// logout and removes the user.
Result LogoutUser(int userID) noexcept;

}  // namespace netsdk

#endif
