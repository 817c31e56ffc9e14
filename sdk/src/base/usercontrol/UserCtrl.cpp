// The user table and its keep-alive thread.
#include "base/usercontrol/UserCtrl.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "base/globalcontrol/ExceptionSink.h"
#include "base/globalcontrol/GlobalCtrl.h"
#include "base/protocol/CommandLink.h"
#include "base/protocol/Protocol.h"
#include "base/sdklog/SdkLog.h"
#include <qpr/qpr_clock.h>

namespace netsdk {

// Exactly 16 characters, as the assertion below checks, so it fills a stream key without needing
// its own terminator.
const char kStreamKeyNotEncrypted[] = "StreamNotEncrypt";
static_assert(sizeof(kStreamKeyNotEncrypted) == kStreamKeyLen + 1);

namespace {

constexpr int32_t kExchangeThreadStack = 256 * 1024;
constexpr int32_t kExchangeWorkerStack = 128 * 1024;
// Up to eight checks run side by side, so a slow device ties up one worker and not the whole
// round.
constexpr int32_t kExchangeWorkers = 8;
constexpr int32_t kExchangeWorkerIdle = 30000;
constexpr uint32_t kExchangePeriodMs = 120000;

void WipeRecord(USER_RECORD* r) {
    // The password must not linger in freed table entries.
    explicit_bzero(r, sizeof *r);
}

// A plain function, because AllUIDCloseFunc cannot hold a member function.
int ForceCloseAllLiveUserLink() {
    return GetUserCtrl()->ForceCloseAllUsers();
}

}  // namespace

UserCtrl::~UserCtrl() = default;

// Creates one user lock per entry for the life of the table, not per login. The registered
// function calls GetUserCtrl and so must not run before this constructor has finished: entering
// that static initialisation again is undefined.
UserCtrlInstance::UserCtrlInstance() {
    for (Entry& e : m_entries) {
        QPR_MutexCreate(&e.userLock, QPR_MUTEX_NORMAL);
        for (auto& n : e.linkNumByType) {
            n.store(0);
        }
    }
    ICloseLinkProxy::RigisterAllUIDCloseFunc(&ForceCloseAllLiveUserLink);
}

// Takes the thread handle and asks for the exit under the table lock, then waits without holding
// it. The user locks are destroyed only after the thread has ended.
UserCtrlInstance::~UserCtrlInstance() {
    QPR_HANDLE t;
    {
        const std::lock_guard<QPR_Mutex> table(m_tableLock);
        t = m_exchangeThread;
        m_exchangeThread = QPR_INVALID_HANDLE;
        SetExchangeExit(true);
    }
    if (t != QPR_INVALID_HANDLE) {
        QPR_Thread_Wait(t);
    }
    for (Entry& e : m_entries) {
        QPR_MutexDestroy(&e.userLock);
    }
}

// Built on first use; C++ makes the initialisation of a local static thread-safe.
UserCtrlInstance* GetUserCtrl() noexcept {
    static UserCtrlInstance instance;
    return &instance;
}

// An entry is in use when its index equals its own position, and free at -1. No lock is held on
// return, so the user may log out at any moment afterwards; the pointer stays valid because it
// points into the table itself. why is written only on failure.
UserCtrlInstance::Entry* UserCtrlInstance::UsedEntry(int userID, Result* why) {
    if (userID < 0 || userID >= kMaxUserNum) {
        *why = Fail(NET_DVR_ERR_PARAMETER);
        return nullptr;
    }
    Entry& e = m_entries[userID];
    if (e.index.load(std::memory_order_acquire) != userID) {
        *why = Fail(NET_DVR_ERR_USER_NOT_EXIST);
        return nullptr;
    }
    return &e;
}

Result UserCtrlInstance::CheckUserIndex(int userID) {
    Result why;
    UsedEntry(userID, &why);
    return why;
}

// Copies the record into a free entry, whose position becomes the user index. The first login also
// starts the keep-alive thread, before the entry is touched, so a failed start leaves nothing to
// undo.
Result UserCtrlInstance::AddUser(const USER_RECORD* record, int* userID) {
    if (record == nullptr || userID == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    std::unique_lock<QPR_Mutex> table(m_tableLock);
    if (m_totalUserNum.load() >= kMaxUserNum) {
        return Fail(NET_DVR_ERR_SDK_LIMIT);
    }
    int found = -1;
    for (int n = 1; n <= kMaxUserNum; ++n) {
        // Searches onward from the last assigned entry, so an index just freed is not handed out
        // again at once. With -1 the first candidate is 0; after 3 it is 4, with 3 tried last;
        // after the highest index it wraps to 0.
        const int i = (m_currentUserIndex + n + kMaxUserNum) % kMaxUserNum;
        if (m_entries[i].index.load() == -1) {
            found = i;
            break;
        }
    }
    if (found < 0) {
        return Fail(NET_DVR_ERR_SDK_LIMIT);
    }
    if (m_loginUserNum.load() == 0) {
        // With nobody logged in, DelUser has already joined the thread and reset the handle. A
        // handle still set here is refused, not overwritten.
        if (m_exchangeThread != QPR_INVALID_HANDLE) {
            table.unlock();
            SDK_LOG_ERR("UserCtrlInstance::IncUserNumWorker can't go here");
            return Fail(NET_DVR_ERR_RESOURCE);
        }
        SetExchangeExit(false);
        m_exchangeThread =
            QPR_Thread_Create(&UserCtrlInstance::UserExchange, this, kExchangeThreadStack, 0);
        if (m_exchangeThread == QPR_INVALID_HANDLE) {
            // Fetched first, because unlocking and logging may change the system's last error.
            const int err = QPR_GetSystemLastError();
            table.unlock();
            SDK_LOG_ERR("create UserExchange thread failed[syserr: %d]!!!", err);
            return Fail(NET_DVR_ERR_RESOURCE);
        }
    }
    Entry& e = m_entries[found];
    // These atomics can be read without the record mutex, as ExchangeOne does with the session id
    // and version. They are set before the index marks the entry as used.
    e.dvrUserID.store(record->dvrUserID);
    e.protocolVersion.store(record->protocolVersion);
    e.streamProtocol.store(record->streamProtocol);
    e.keepAliveFailed.store(false);
    e.checkPending.store(false);
    e.linkNum.store(0);
    for (auto& n : e.linkNumByType) {
        n.store(0);
    }
    {
        std::lock_guard<std::mutex> lock(e.data);
        e.record = *record;
        // Terminators are forced, so later string use stays inside the fields whatever the
        // caller's record held.
        e.record.userName[kUserNameLen] = '\0';
        e.record.password[kUserPasswordLen] = '\0';
        e.record.streamKey[kStreamKeyLen] = '\0';
        e.record.addressText[kUserAddrTextLen] = '\0';
        // Counts the logins into this entry and is not part of the wiped record, so a slow
        // operation can notice that the entry has changed hands.
        ++e.generation;
        // Stored last with release order: a thread that loads this index with acquire also sees
        // the values written above.
        e.index.store(found, std::memory_order_release);
    }
    m_totalUserNum.fetch_add(1);
    m_loginUserNum.fetch_add(1);
    m_currentUserIndex = found;
    SDK_LOG_DBG("[UserCtrlInstance::AddUser] m_nCurrentUserIndex=%d, i=%d, m_nTotalUserNum=%d",
                m_currentUserIndex, found, m_totalUserNum.load());
    table.unlock();
    *userID = found;
    return kOk;
}

// Removes the user from the table without telling the device; LogoutUser sends the logout
// beforehand. The lock order is table lock, then record mutex, as in AddUser and
// GetFirstUserIndexByDvrIp.
Result UserCtrlInstance::DelUser(int userID) {
    const std::lock_guard<QPR_Mutex> table(m_tableLock);
    Result why;
    Entry* e = UsedEntry(userID, &why);
    if (e == nullptr) {
        return why;
    }
    {
        // A reader holding the record mutex sees the user either whole and
        // logged in, or gone.
        std::lock_guard<std::mutex> lock(e->data);
        e->index.store(-1, std::memory_order_release);
        WipeRecord(&e->record);
    }
    m_totalUserNum.fetch_sub(1);
    // fetch_sub returns the old value, so 1 means the last user has just left. Joining under the
    // table lock keeps a new login from starting a second thread while the old one is still
    // ending.
    if (m_loginUserNum.fetch_sub(1) == 1) {
        // The keep-alive thread only ever tries the table lock, so it can
        // be joined while the lock is held.
        SetExchangeExit(true);
        if (m_exchangeThread != QPR_INVALID_HANDLE) {
            QPR_Thread_Wait(m_exchangeThread);
        }
        // Lowered only after the join; if it were lowered earlier, the thread could miss the
        // request and go on.
        SetExchangeExit(false);
        m_exchangeThread = QPR_INVALID_HANDLE;
    }
    if (m_totalUserNum.load() == 0) {
        // With the table empty, the next login starts at index 0 again.
        m_currentUserIndex = -1;
    }
    SDK_LOG_DBG("[%d] DelUser CurrentUserIndex %d total[%d]", userID, m_currentUserIndex,
                m_totalUserNum.load());
    return kOk;
}

// Takes the lock that keeps two relogins of one user apart. The table lock is not held, so the
// user may log out during the wait or later, and a holder must not assume the entry is still in
// use.
Result UserCtrlInstance::LockUser(int userID, bool wait) {
    Result why;
    Entry* e = UsedEntry(userID, &why);
    if (e == nullptr) {
        return why;
    }
    const int r = wait ? QPR_MutexLock(&e->userLock) : QPR_MutexTryLock(&e->userLock);
    return r == 0 ? kOk : Fail(NET_DVR_ERR_USER_BUSY);
}

Result UserCtrlInstance::LockUserByIndex(int userID) {
    return LockUser(userID, true);
}

Result UserCtrlInstance::TryLockUserByIndex(int userID) {
    return LockUser(userID, false);
}

Result UserCtrlInstance::UnlockUserByIndex(int userID) {
    if (userID < 0 || userID >= kMaxUserNum) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    // The lock outlives the entry, so a holder may release it after a
    // concurrent logout.
    return QPR_MutexUnlock(&m_entries[userID].userLock) == 0 ? kOk : Fail(NET_DVR_ERR_PARAMETER);
}

// Common path of the getters and setters: range, record mutex, login state, arguments, then f. A
// logged-out user is thus reported before a null argument. f runs with the mutex held and must not
// call a method that takes it again, such as GetDvrAddress, because std::mutex cannot be locked
// twice by one thread.
template <class F>
Result UserCtrlInstance::WithUsedEntry(int userID, bool argsOk, F&& f) {
    if (userID < 0 || userID >= kMaxUserNum) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    Entry& e = m_entries[userID];
    // DelUser frees the entry under the same mutex: what f sees belongs to
    // a user that is still logged in.
    std::lock_guard<std::mutex> lock(e.data);
    if (e.index.load(std::memory_order_acquire) != userID) {
        return Fail(NET_DVR_ERR_USER_NOT_EXIST);
    }
    if (!argsOk) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    f(e);
    return kOk;
}

// Session values are held twice, as an atomic for reads without the mutex and in the record. Both
// copies must change together, here and in the next two setters.
Result UserCtrlInstance::UpdateDvrUserId(int userID, uint32_t dvrUserID) {
    return WithUsedEntry(userID, true, [&](Entry& e) {
        e.dvrUserID.store(dvrUserID);
        e.record.dvrUserID = dvrUserID;
    });
}

Result UserCtrlInstance::UpdateProtocolVersion(int userID, uint32_t version) {
    return WithUsedEntry(userID, true, [&](Entry& e) {
        e.protocolVersion.store(version);
        e.record.protocolVersion = version;
    });
}

Result UserCtrlInstance::UpdateStreamProtocol(int userID, uint32_t protocol) {
    return WithUsedEntry(userID, true, [&](Entry& e) {
        e.streamProtocol.store(protocol);
        e.record.streamProtocol = protocol;
    });
}

Result UserCtrlInstance::UpdateUserDataByIndex(int userID, const USER_DATA* data) {
    // Checked before the user, so null gives the parameter error even when the user is logged out.
    if (data == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    return WithUsedEntry(userID, true, [&](Entry& e) { e.record.userData = *data; });
}

Result UserCtrlInstance::GetUserGeneration(int userID, uint64_t* out) {
    return WithUsedEntry(userID, out != nullptr, [&](Entry& e) { *out = e.generation; });
}

// Stores the result of a relogin as one unit. Example: generation 7 was read, the user logs out
// and a new login raises it to 8; the late result is then dropped with NET_DVR_ERR_USER_NOT_EXIST.
Result UserCtrlInstance::UpdateSessionIfSameLogin(int userID, uint64_t generation,
                                                  uint32_t dvrUserID, uint32_t version,
                                                  uint32_t streamProtocol, const USER_DATA* data) {
    bool same = false;
    const Result r = WithUsedEntry(userID, data != nullptr, [&](Entry& e) {
        if (e.generation != generation) {
            return;
        }
        same = true;
        e.dvrUserID.store(dvrUserID);
        e.protocolVersion.store(version);
        e.streamProtocol.store(streamProtocol);
        e.record.dvrUserID = dvrUserID;
        e.record.protocolVersion = version;
        e.record.streamProtocol = streamProtocol;
        e.record.userData = *data;
    });
    NETSDK_TRY(r);
    if (!same) {
        // The user logged out and the entry went to a later login.
        return Fail(NET_DVR_ERR_USER_NOT_EXIST);
    }
    return kOk;
}

// Finds the lowest index whose stored address text equals text exactly. That is the text given at
// login, not the resolved address, so a login by host name is not found by its IP address.
Result UserCtrlInstance::GetFirstUserIndexByDvrIp(const char* text, int* userID) {
    if (text == nullptr || userID == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    int found = -1;
    {
        // AddUser and DelUser take this lock too, so no entry changes hands between the index test
        // and the comparison.
        const std::lock_guard<QPR_Mutex> table(m_tableLock);
        for (int i = 0; i < kMaxUserNum && found < 0; ++i) {
            Entry& e = m_entries[i];
            if (e.index.load() != i) {
                continue;
            }
            std::lock_guard<std::mutex> lock(e.data);
            if (strcmp(e.record.addressText, text) == 0) {
                found = i;
            }
        }
    }
    if (found < 0) {
        return Fail(NET_DVR_ERR_USER_NOT_EXIST);
    }
    *userID = found;
    return kOk;
}

Result UserCtrlInstance::GetDvrUserId(int userID, uint32_t* out) {
    return WithUsedEntry(userID, out != nullptr, [&](Entry& e) { *out = e.dvrUserID.load(); });
}

Result UserCtrlInstance::GetDvrAddress(int userID, QPR_ADDR_T* out) {
    return WithUsedEntry(userID, out != nullptr, [&](Entry& e) { *out = e.record.deviceAddr; });
}

// Resolves the login's address text again and keeps the port, so a device known by host name is
// found after its address has changed. Name resolution can be slow and runs without the record
// mutex; that is why the inputs are copied first and the generation is tested before storing.
Result UserCtrlInstance::RefreshDvrAddress(int userID) {
    char text[kUserAddrTextLen + 1];
    uint16_t port = 0;
    uint64_t generation = 0;
    NETSDK_TRY(WithUsedEntry(userID, true, [&](Entry& e) {
        memcpy(text, e.record.addressText, sizeof text);
        port = QPR_GetAddrPort(&e.record.deviceAddr);
        generation = e.generation;
    }));
    char resolved[kUserAddrTextLen + 1] = {};
    // An empty result is a parameter error here, unlike in LoginUser, and the old address stays in
    // the record.
    if (!ResolveAddressText(text, resolved, sizeof resolved).ok() || resolved[0] == '0' ||
        resolved[0] == '\0') {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    QPR_ADDR_T addr{};
    if (strchr(resolved, ':') != nullptr) {
        if (QPR_MakeAddrByString(QPR_AF_INET6, resolved, port, &addr) != 0) {
            return Fail(NET_DVR_ERR_PARAMETER);
        }
    } else if (strlen(resolved) > 16 ||
               QPR_MakeAddrByString(QPR_AF_INET, resolved, port, &addr) != 0) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    bool same = false;
    NETSDK_TRY(WithUsedEntry(userID, true, [&](Entry& e) {
        if (e.generation == generation) {
            e.record.deviceAddr = addr;
            same = true;
        }
    }));
    if (!same) {
        return Fail(NET_DVR_ERR_USER_NOT_EXIST);
    }
    return kOk;
}

Result UserCtrlInstance::GetDvrUserName(int userID, char* out) {
    return WithUsedEntry(userID, out != nullptr,
                         [&](Entry& e) { memcpy(out, e.record.userName, kUserNameLen + 1); });
}

Result UserCtrlInstance::GetDvrPassWord(int userID, char* out) {
    return WithUsedEntry(userID, out != nullptr,
                         [&](Entry& e) { memcpy(out, e.record.password, kUserPasswordLen + 1); });
}

Result UserCtrlInstance::GetDvrProtocolVersion(int userID, uint32_t* out) {
    return WithUsedEntry(userID, out != nullptr,
                         [&](Entry& e) { *out = e.protocolVersion.load(); });
}

Result UserCtrlInstance::GetStreamProtocol(int userID, uint32_t* out) {
    return WithUsedEntry(userID, out != nullptr, [&](Entry& e) { *out = e.streamProtocol.load(); });
}

Result UserCtrlInstance::GetStreamSecretKey(int userID, char* out) {
    return WithUsedEntry(userID, out != nullptr,
                         [&](Entry& e) { memcpy(out, e.record.streamKey, kStreamKeyLen + 1); });
}

Result UserCtrlInstance::UpdateStreamSecretKey(int userID, const char* key) {
    return WithUsedEntry(userID, key != nullptr, [&](Entry& e) {
        // Clearing first provides the terminator: strncpy adds none when the key has 16 characters
        // or more, and a longer key is cut to 16.
        memset(e.record.streamKey, 0, sizeof e.record.streamKey);
        strncpy(e.record.streamKey, key, kStreamKeyLen);
    });
}

// The value returned here is support1, while GetDvrSupport1 returns support2.
Result UserCtrlInstance::GetDvrSupport(int userID, uint8_t* out) {
    return WithUsedEntry(userID, out != nullptr,
                         [&](Entry& e) { *out = e.record.userData.support1; });
}

Result UserCtrlInstance::GetDvrSupport1(int userID, uint8_t* out) {
    return WithUsedEntry(userID, out != nullptr,
                         [&](Entry& e) { *out = e.record.userData.support2; });
}

// Copies the record and then lays the live atomics over it. For keepAliveFailed this is essential,
// since the keep-alive check changes only the atomic. The copy includes the password, so
// ReLogonDevice wipes its copy after use.
Result UserCtrlInstance::GetUserDataByIndex(int userID, USER_RECORD* out) {
    return WithUsedEntry(userID, out != nullptr, [&](Entry& e) {
        *out = e.record;
        out->dvrUserID = e.dvrUserID.load();
        out->protocolVersion = e.protocolVersion.load();
        out->streamProtocol = e.streamProtocol.load();
        out->userData.keepAliveFailed = e.keepAliveFailed.load() ? 1 : 0;
    });
}

Result UserCtrlInstance::GetDvrSerialNumber(int userID, uint8_t* out48) {
    return WithUsedEntry(userID, out48 != nullptr, [&](Entry& e) {
        memcpy(out48, e.record.userData.serialNumber, sizeof e.record.userData.serialNumber);
    });
}

int UserCtrlInstance::RetrieveTotalUserNum() {
    return m_totalUserNum.load();
}

// Counts an opened link in the registry's count for the type, the user's total and the user's
// count for the type. A refused call changes none of them.
Result UserCtrlInstance::IncreaseLongLinkNumByUIDType(uint32_t type, int userID) {
    if (type >= UID_LINK_TYPE_NUM) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    Result why;
    Entry* e = UsedEntry(userID, &why);
    if (e == nullptr) {
        return why;
    }
    ICloseLinkProxy::IncreaseLongLinkNumByUIDType(static_cast<UIDLINKTYPE>(type));
    // The total goes up first and down last, so it never shows fewer links
    // than the per-type counts.
    e->linkNum.fetch_add(1);
    e->linkNumByType[type].fetch_add(1);
    return kOk;
}

Result UserCtrlInstance::DecreaseLongLinkNumByUIDType(uint32_t type, int userID) {
    if (type >= UID_LINK_TYPE_NUM) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    Result why;
    Entry* e = UsedEntry(userID, &why);
    if (e == nullptr) {
        return why;
    }
    // A decrease without a matching increase is refused: the counts never
    // go below 0, here or in the registry.
    int n = e->linkNumByType[type].load();
    // A failed compare_exchange_weak reloads n, so the test runs again on the current count. With
    // one link and two threads, one swaps 1 to 0; the other then sees 0 and is refused.
    do {
        if (n <= 0) {
            SDK_LOG_ERR("[DecreaseLongLinkNumByUIDType] user %d has no open link of type %u",
                        userID, type);
            return Fail(NET_DVR_ERR_PARAMETER);
        }
    } while (!e->linkNumByType[type].compare_exchange_weak(n, n - 1));
    // The user's total and the registry follow only once the per-type count has really gone down,
    // so a refused decrease leaves them alone.
    e->linkNum.fetch_sub(1);
    ICloseLinkProxy::DecreaseLongLinkNumByUIDType(static_cast<UIDLINKTYPE>(type));
    return kOk;
}

// Links bound to no user are counted in the registry alone, so no entry is looked up.
Result UserCtrlInstance::IncreaseLongLinkNumByNIDType(uint32_t type) {
    if (type >= NID_LINK_TYPE_NUM) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    ICloseLinkProxy::IncreaseLongLinkNumByNIDType(static_cast<NIDLINKTYPE>(type));
    return kOk;
}

Result UserCtrlInstance::DecreaseLongLinkNumByNIDType(uint32_t type) {
    if (type >= NID_LINK_TYPE_NUM) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    ICloseLinkProxy::DecreaseLongLinkNumByNIDType(static_cast<NIDLINKTYPE>(type));
    return kOk;
}

// The registry's count over all users; GetUserLongLinkNumByType gives one user's part. A result of
// -1 means a bad type, 0 no open link.
int UserCtrlInstance::RetrieveLongLinkNumByUIDType(uint32_t type) {
    if (type >= UID_LINK_TYPE_NUM) {
        return -1;
    }
    return ICloseLinkProxy::RetrieveLongLinkNumByUIDType(static_cast<UIDLINKTYPE>(type));
}

int UserCtrlInstance::RetrieveLongLinkNumByNIDType(uint32_t type) {
    if (type >= NID_LINK_TYPE_NUM) {
        return -1;
    }
    return ICloseLinkProxy::RetrieveLongLinkNumByNIDType(static_cast<NIDLINKTYPE>(type));
}

// Returns -1 for a user who is not logged in, to tell that apart from a user with 0 links.
int UserCtrlInstance::GetUserLongLinkNum(int userID) {
    Result why;
    Entry* e = UsedEntry(userID, &why);
    return e != nullptr ? e->linkNum.load() : -1;
}

int UserCtrlInstance::GetUserLongLinkNumByType(int userID, uint32_t type) {
    if (type >= UID_LINK_TYPE_NUM) {
        return -1;
    }
    Result why;
    Entry* e = UsedEntry(userID, &why);
    return e != nullptr ? e->linkNumByType[type].load() : -1;
}

// Sets the flag without raising an exception. If it is set to true, the next successful keep-alive
// check clears it and reports EXCEPTION_KEEPALIVE_RESUMED.
Result UserCtrlInstance::SetKeepAliveFailed(int userID, bool failed) {
    Result why;
    Entry* e = UsedEntry(userID, &why);
    if (e == nullptr) {
        return why;
    }
    e->keepAliveFailed.store(failed);
    return kOk;
}

// False also covers a user who is not logged in, so it does not prove a live session.
bool UserCtrlInstance::IsKeepAliveFailed(int userID) {
    Result why;
    Entry* e = UsedEntry(userID, &why);
    return e != nullptr && e->keepAliveFailed.load();
}

// Drops the users without sending a logout to their devices. The table lock is not taken here,
// because DelUser takes it for each user.
int UserCtrlInstance::ForceCloseAllUsers() {
    // A snapshot: the scan stops once this many users have been met, so a login made meanwhile may
    // be left in the table.
    int remaining = m_totalUserNum.load();
    for (int i = 0; i < kMaxUserNum && remaining > 0; ++i) {
        Entry& e = m_entries[i];
        if (e.index.load() != i) {
            continue;
        }
        --remaining;
        // Links go first: once DelUser has freed the entry, DecreaseLongLinkNumByUIDType refuses
        // this user.
        const int links = e.linkNum.load();
        if (links > 0) {
            SDK_LOG_DBG("force close all links of user[%d][link number: %d]", i, links);
            ICloseLinkProxy::CallRigisteredFuncCloseUIDLink(i);
        }
        DelUser(i).Ignore();
    }
    return 0;
}

// ------------------------------------------------------------ keep-alive

void UserCtrlInstance::SetExchangeExit(bool exit) {
    {
        // Under the wait's mutex: the thread sees the flag or the wake-up.
        std::lock_guard<std::mutex> g(m_exchangeWakeLock);
        m_exchangeExit.store(exit);
    }
    m_exchangeWake.notify_all();
}

// Entry point in the plain form the thread call takes; arg is the table passed to
// QPR_Thread_Create.
void* UserCtrlInstance::UserExchange(void* arg) {
    static_cast<UserCtrlInstance*>(arg)->RunExchange();
    return nullptr;
}

// Body of the keep-alive thread: once per period it queues a check for the users in the table and
// leaves the device traffic to the pool. If the pool cannot be created the thread ends early, but
// its handle stays set and DelUser still joins it.
void UserCtrlInstance::RunExchange() {
    THREAD_POOL_FLEX_T* pool =
        QPR_ThreadPoolFlex_Create(kExchangeWorkers, kExchangeWorkerIdle,
                                  &UserCtrlInstance::UserExchangeWorker, kExchangeWorkerStack);
    if (pool == nullptr) {
        SDK_LOG_ERR("ThreadPool created failed in UserExchange");
        return;
    }
    m_exchangeRunning.store(true);
    uint32_t last = QPR_Clock_Tick();
    while (!m_exchangeExit.load()) {
        {
            // Asleep until the period is over or the exit is asked.
            const uint32_t spent = QPR_Clock_Tick() - last;
            // The unsigned subtraction above survives a wrap of the tick counter: from 0xFFFFFF00
            // to 0x00000100 is 512. With 30000 spent, 90000 are left. While anything is left the
            // wait is at least 1 ms, so a span of 0 cannot turn this into a busy loop.
            const uint32_t left = spent < kExchangePeriodMs ? kExchangePeriodMs - spent : 0;
            const uint32_t wait = left == 0 ? 0 : std::max<uint32_t>(QPR_Clock_Span(left), 1);
            std::unique_lock<std::mutex> g(m_exchangeWakeLock);
            m_exchangeWake.wait_for(g, std::chrono::milliseconds(wait),
                                    [this] { return m_exchangeExit.load(); });
        }
        if (m_exchangeExit.load()) {
            break;
        }
        const uint32_t now = QPR_Clock_Tick();
        // Woken too early: last stays unchanged, so the next wait covers only the rest of the
        // period.
        if (now - last < kExchangePeriodMs) {
            continue;
        }
        last = now;
        if (m_loginUserNum.load() == 0) {
            continue;
        }
        // DelUser joins this thread while it holds the table lock: only
        // ever try the lock, and give up as soon as the exit flag is set.
        std::unique_lock<QPR_Mutex> table(m_tableLock, std::defer_lock);
        while (!m_exchangeExit.load() && !table.try_lock()) {
            QPR_Sleep(5);
        }
        if (!table.owns_lock()) {
            break;
        }
        // Lets the scan stop once the counted users have been met: with users at 0 and 5 it ends
        // after entry 5.
        int left = m_loginUserNum.load();
        for (int i = 0; i < kMaxUserNum && left > 0 && !m_exchangeExit.load(); ++i) {
            Entry& e = m_entries[i];
            if (e.index.load() != i) {
                continue;
            }
            --left;
            // A user whose last check has not finished is not queued again.
            if (e.checkPending.exchange(true)) {
                continue;
            }
            // The index itself travels in the pointer argument, so nothing is allocated. If the
            // pool refuses the work the mark is taken back; otherwise later rounds would skip this
            // user as still pending.
            if (QPR_ThreadPoolFlex_Work(pool, reinterpret_cast<void*>(static_cast<intptr_t>(i))) !=
                0) {
                e.checkPending.store(false);
            }
        }
    }
    QPR_ThreadPoolFlex_Destroy(pool);
    m_exchangeRunning.store(false);
}

// Clears the mark after the check whatever its outcome, so the next round can queue this user
// again.
void UserCtrlInstance::UserExchangeWorker(void* arg) {
    const int userID = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    UserCtrlInstance* self = GetUserCtrl();
    self->ExchangeOne(userID);
    self->m_entries[userID].checkPending.store(false);
}

// One keep-alive check, with a second pass only after a relogin. Example: the device has forgotten
// the session, so the first pass reports EXCEPTION_KEEPALIVE_LOST and ReLogonDevice succeeds; the
// second pass is answered, clears keepAliveFailed and reports EXCEPTION_KEEPALIVE_RESUMED.
void UserCtrlInstance::ExchangeOne(int userID) {
    Entry& e = m_entries[userID];
    bool relogged = false;
    while (e.index.load() == userID && !m_exchangeExit.load()) {
        __COMM_COND c{};
        c.dwSize = sizeof c;
        c.struConnCond.dwLinkMode = LINK_MODE_TCP;
        c.struConnCond.dwCommand = PROTO_CMD_USEREXCHANGE;
        // Loaded on each pass, because a relogin has stored a new id and version.
        c.struConnCond.dwUserID = e.dvrUserID.load();
        c.struConnCond.dwProtocolVersion = e.protocolVersion.load();
        if (!GetDvrAddress(userID, &c.struConnCond.struDevAddr).ok()) {
            return;
        }
        c.struConnCond.dwConnectTimeOut = GetGlobalCtrl()->ConnectTimeOut();
        c.struRecvCond.dwTimeOut = AdjustCommandRecvTimeOut(PROTO_CMD_USEREXCHANGE, 0);
        const Result r = ShellExecuteCommand(&c);
        // No reply buffer was supplied, so a body here comes from the command layer and is
        // released after a failure as well.
        FreeRecvBuffer(c.struRecvCond.pBuf);
        if (r.ok()) {
            // Resumed only when the check before this one failed.
            if (e.keepAliveFailed.exchange(false)) {
                RaiseException(EXCEPTION_KEEPALIVE_RESUMED, userID, userID);
            }
            return;
        }
        // Raised on each failed pass, not just on the first failure; the resumed event comes once,
        // when the flag is cleared.
        RaiseException(EXCEPTION_KEEPALIVE_LOST, userID, userID);
        e.keepAliveFailed.store(true);
        // One relogin per check: a device that forgets the user again right
        // away is reported at the next round.
        if (relogged || c.struRecvCond.dwStatus != kStatusNeedRelogin || e.index.load() != userID ||
            !ReLogonDevice(userID).ok()) {
            return;
        }
        relogged = true;
    }
}

}  // namespace netsdk
