// A whole login and logout, as the exports ask for them.
#include <cstring>
#include <memory>
#include <new>

#include "base/globalcontrol/GlobalCtrl.h"
#include "base/sdklog/SdkLog.h"
#include "base/usercontrol/CloseLinkProxy.h"
#include "base/usercontrol/UserCtrl.h"

namespace netsdk {
namespace {

// Longest address text a caller may pass. strnlen looks at no more than 129 bytes, so 128
// characters are accepted, 129 are refused, and a missing terminator is not chased further.
constexpr size_t kAddressTextMax = 128;

// Deleter for the login record: it clears the user name and password before the memory goes back,
// whichever return LoginUser takes.
struct RecordWiper {
    void operator()(USER_RECORD* r) const noexcept {
        explicit_bzero(r, sizeof *r);
        delete r;
    }
};

// Resolved address text to device address.
Result MakeDeviceAddress(const char* resolved, uint16_t port, QPR_ADDR_T* out) {
    // Only IPv6 text holds a colon, so the colon picks the address family. Dotted IPv4 needs at
    // most 15 characters.
    if (strchr(resolved, ':') != nullptr) {
        return QPR_MakeAddrByString(QPR_AF_INET6, resolved, port, out) == 0
                   ? kOk
                   : Fail(NET_DVR_ERR_PARAMETER);
    }
    if (strlen(resolved) > 16) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    if (resolved[0] == '\0' || QPR_MakeAddrByString(QPR_AF_INET, resolved, port, out) != 0) {
        // Nothing usable resolved: the device cannot be reached.
        return Fail(NET_DVR_ERR_CONNECT);
    }
    return kOk;
}

}  // namespace

// Builds the whole record first and publishes it last: resolve the text, log on to the device,
// then let AddUser copy the record into the table. deviceInfo and userID are written only after
// AddUser has succeeded.
Result LoginUser(const char* address, uint16_t port, const char* userName, const char* password,
                 NET_DVR_LOGIN_DEVICEINFO* deviceInfo, int* userID) noexcept {
    if (address == nullptr || strnlen(address, kAddressTextMax + 1) > kAddressTextMax ||
        userID == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    char resolved[kUserAddrTextLen + 1] = {};
    NETSDK_TRY(ResolveAddressText(address, resolved, sizeof resolved));
    if (resolved[0] == '0' || userName == nullptr || password == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    std::unique_ptr<USER_RECORD, RecordWiper> rec(new (std::nothrow) USER_RECORD{});
    if (rec == nullptr) {
        return Fail(NET_DVR_ERR_RESOURCE);
    }
    if (const Result r = MakeDeviceAddress(resolved, port, &rec->deviceAddr); !r.ok()) {
        SDK_LOG_ERR("[NET_DVR_Login_V30] login %s:%d failed, error %u", resolved, port, r.code());
        return r;
    }
    QPR_Strncpy(rec->addressText, address, kUserAddrTextLen);
    // Copies the 16 characters without a terminator; the zero-initialised record supplies it.
    memcpy(rec->streamKey, kStreamKeyNotEncrypted, kStreamKeyLen);
    QPR_Strncpy(rec->userName, userName, kUserNameLen);
    QPR_Strncpy(rec->password, password, kUserPasswordLen);
    rec->userName[kUserNameLen] = '\0';
    rec->password[kUserPasswordLen] = '\0';

    INTER_DEVICEINFO info{};
    if (const Result r = LogonDevice(&rec->deviceAddr, rec->userName, rec->password, &info,
                                     &rec->dvrUserID, &rec->protocolVersion, &rec->streamProtocol);
        !r.ok()) {
        SDK_LOG_ERR("[NET_DVR_Login_V30] login %s:%d failed, error %u", resolved, port, r.code());
        return r;
    }
    CopyUserDataFromDeviceInfo(&rec->userData, &info);
    int id = -1;
    if (const Result r = GetUserCtrl()->AddUser(rec.get(), &id); !r.ok()) {
        // Free the session the device has just opened.
        SDK_LOG_ERR("[NET_DVR_Login_V30] login %s:%d: user table refused, error %u", resolved, port,
                    r.code());
        LogoffSession(rec->deviceAddr, rec->dvrUserID, rec->protocolVersion).Ignore();
        return r;
    }
    if (deviceInfo != nullptr) {
        memcpy(deviceInfo, &info.deviceInfo, sizeof *deviceInfo);
    }
    *userID = id;
    return kOk;
}

// LogoffDevice reads the session id, version and address from the table entry, so DelUser, which
// wipes them, has to come last. Links are closed before the session they belong to ends.
Result LogoutUser(int userID) noexcept {
    UserCtrlInstance* t = GetUserCtrl();
    NETSDK_TRY(t->CheckUserIndex(userID));
    SDK_LOG_DBG("[%d] Logout_v30 in CallRigisteredFuncCloseUIDLink", userID);
    ICloseLinkProxy::CallRigisteredFuncCloseUIDLink(userID);
    // A device that does not answer the logout does not keep the user.
    LogoffDevice(userID).Ignore();
    if (const Result r = t->DelUser(userID); !r.ok()) {
        SDK_LOG_ERR("[%d] Logout_v30 out deluser failed", userID);
        return r;
    }
    SDK_LOG_DBG("[%d] Logout_v30 in DelUser success", userID);
    return kOk;
}

}  // namespace netsdk
