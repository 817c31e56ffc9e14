// Exported login, logout, reconnect and address-resolution functions. Each is
// a noexcept barrier: an exception becomes the failure result with last
// error 41.
#include <cstring>
#include <memory>
#include <new>

#include "NetSdk.h"
#include "NetSdkLogin.h"
#include "base/globalcontrol/GlobalCtrl.h"
#include "base/protocol/CommandLink.h"
#include "base/protocol/Protocol.h"
#include "base/sdklog/SdkLog.h"
#include "base/usercontrol/CloseLinkProxy.h"
#include "base/usercontrol/UserCtrl.h"
#include "module/resolve/ResolveSvr.h"

namespace {

// R is deduced from onException, so that argument sets the exported return type; hence the cast of
// -1 to LONG at the login's call. An exception leaving a noexcept function would end the process,
// so the catch takes every type, for example bad_alloc from the login's new USER_RECORD. Locals of
// body are already destroyed when the handler sets the error.
template <typename F, typename R>
R Barrier(F&& body, R onException) noexcept {
    try {
        return body();
    } catch (...) {
        GetGlobalCtrl()->SetLastError(NET_DVR_ERR_RESOURCE);
        return onException;
    }
}

void SetErr(uint32_t code) {
    GetGlobalCtrl()->SetLastError(code);
}
uint32_t LastErr() {
    uint32_t c = 0;
    GetGlobalCtrl()->GetLastError(&c);
    return c;
}

// Longest address text accepted. Callers scan with strnlen up to one more: 128 characters pass,
// 129 are refused, and an unterminated buffer is read no further than 129 bytes.
constexpr size_t kAddressTextMax = 128;
constexpr uint16_t kDdnsPort = 80;
constexpr uint16_t kIPServerOnlyPort = 7071;

// Deleter for the login's temporary record, which holds the password in clear. The writes go
// through a volatile pointer because a compiler may drop plain stores to memory that is about to
// be freed.
struct RecordWiper {
    void operator()(USER_RECORD* r) const noexcept {
        volatile char* p = reinterpret_cast<volatile char*>(r);
        for (size_t i = 0; i < sizeof *r; ++i) {
            p[i] = 0;
        }
        delete r;
    }
};

// Resolved address text to device address: 0, or -1 with the last error.
int MakeDeviceAddress(const char* resolved, uint16_t port, QPR_ADDR_T* out) {
    // A colon marks IPv6. This test has to come before the length limit below, since IPv6 text can
    // be longer than 16 characters while the longest dotted IPv4 text has 15.
    if (strchr(resolved, ':') != nullptr) {
        if (QPR_MakeAddrByString(QPR_AF_INET6, resolved, port, out) != 0) {
            SetErr(NET_DVR_ERR_PARAMETER);
            return -1;
        }
        return 0;
    }
    if (strlen(resolved) > 16) {
        SetErr(NET_DVR_ERR_PARAMETER);
        return -1;
    }
    if (resolved[0] == '\0' || QPR_MakeAddrByString(QPR_AF_INET, resolved, port, out) != 0) {
        // Nothing usable resolved: the device cannot be reached.
        SetErr(NET_DVR_ERR_CONNECT);
        return -1;
    }
    return 0;
}

}  // namespace

LONG NET_DVR_Login_V30(char* address, WORD port, char* userName, char* password,
                       NET_DVR_LOGIN_DEVICEINFO* deviceInfo) noexcept {
    return Barrier(
        [&]() -> LONG {
            GlobalCtrlInstance* g = GetGlobalCtrl();
            if (g->CheckInitState() != 0) {
                return -1;
            }
            if (address == nullptr || strnlen(address, kAddressTextMax + 1) > kAddressTextMax) {
                SetErr(NET_DVR_ERR_PARAMETER);
                return -1;
            }
            char resolved[kUserAddrTextLen + 1] = {};
            if (ResolveAddressText(address, resolved, sizeof resolved) != 0) {
                return -1;
            }
            if (resolved[0] == '0' || userName == nullptr || password == nullptr) {
                SetErr(NET_DVR_ERR_PARAMETER);
                return -1;
            }
            // The record starts zeroed, and its owner wipes and frees it on each way out of the
            // lambda, success and exception included.
            std::unique_ptr<USER_RECORD, RecordWiper> rec(new USER_RECORD{});
            if (MakeDeviceAddress(resolved, port, &rec->deviceAddr) != 0) {
                SDK_LOG_ERR("[NET_DVR_Login_V30] login %s:%d failed, error %u", resolved, port,
                            LastErr());
                return -1;
            }
            // The record keeps the address as the caller wrote it; the resolved form lives on in
            // deviceAddr.
            QPR_Strncpy(rec->addressText, address, kUserAddrTextLen);
            memcpy(rec->streamKey, kStreamKeyNotEncrypted, kStreamKeyLen);
            QPR_Strncpy(rec->userName, userName, kUserNameLen);
            QPR_Strncpy(rec->password, password, kUserPasswordLen);
            // The explicit terminators bound both texts even when the caller's name or password
            // fills the whole field; longer input is cut, not refused.
            rec->userName[kUserNameLen] = '\0';
            rec->password[kUserPasswordLen] = '\0';

            INTER_DEVICEINFO info{};
            if (LogonDevice(&rec->deviceAddr, rec->userName, rec->password, &info, &rec->dvrUserID,
                            &rec->protocolVersion, &rec->streamProtocol) != 0) {
                // Saved before logging and set again afterwards, so that the caller sees the
                // login's error whatever the log call does to the thread's value.
                const uint32_t err = LastErr();
                SDK_LOG_ERR("[NET_DVR_Login_V30] login %s:%d failed, error %u", resolved, port,
                            err);
                SetErr(err);
                return -1;
            }
            CopyUserDataFromDeviceInfo(&rec->userData, &info);
            UserCtrlInstance* t = GetUserCtrl();
            // rec still owns the record after this call and wipes it at return, so the table must
            // not keep this pointer.
            const int id = t->AddUser(rec.get());
            if (id < 0) {
                // Free the session the device has just opened.
                const uint32_t err = LastErr();
                SDK_LOG_ERR("[NET_DVR_Login_V30] login %s:%d: user table refused, error %u",
                            resolved, port, err);
                // No table index exists at this point, so LogoffDevice, which takes one, cannot be
                // used. The logout command is built by hand from the device's own user ID,
                // protocol version and address.
                __COMM_COND c{};
                c.dwSize = sizeof c;
                c.struConnCond.dwLinkMode = LINK_MODE_TCP;
                c.struConnCond.dwCommand = PROTO_CMD_LOGOUT;
                c.struConnCond.dwUserID = rec->dvrUserID;
                c.struConnCond.dwProtocolVersion = rec->protocolVersion;
                c.struConnCond.struDevAddr = rec->deviceAddr;
                g->GetConnectTimeOut(&c.struConnCond.dwConnectTimeOut, nullptr);
                uint8_t reply[64];
                c.struRecvCond.pBuf = reply;
                c.struRecvCond.dwBufSize = sizeof reply;
                c.struRecvCond.dwTimeOut = AdjustCommandRecvTimeOut(PROTO_CMD_LOGOUT, 0);
                // Best effort: the result is ignored, and the table's error is put back as the
                // reason for the failed login.
                ShellExecuteCommand(&c);
                SetErr(err);
                return -1;
            }
            if (deviceInfo != nullptr) {
                memcpy(deviceInfo, &info.deviceInfo, sizeof *deviceInfo);
            }
            SetErr(NET_DVR_ERR_NONE);
            return id;
        },
        static_cast<LONG>(-1));
}

BOOL NET_DVR_Logout_V30(LONG userID) noexcept {
    return Barrier(
        [&]() -> BOOL {
            if (GetGlobalCtrl()->CheckInitState() != 0) {
                return FALSE;
            }
            UserCtrlInstance* t = GetUserCtrl();
            if (t->CheckUserIndex(userID) != 0) {
                return FALSE;
            }
            SDK_LOG_DBG("[%d] Logout_v30 in CallRigisteredFuncCloseUIDLink", userID);
            // Order matters: links tied to this user are closed first, then the device session,
            // and the table entry goes last because both earlier steps are given its index.
            // LogoffDevice's result is ignored, so a device that does not answer does not keep the
            // entry in the table.
            ICloseLinkProxy::CallRigisteredFuncCloseUIDLink(userID);
            LogoffDevice(userID);
            if (t->DelUser(userID) != 0) {
                SDK_LOG_ERR("[%d] Logout_v30 out deluser failed", userID);
                return FALSE;
            }
            SDK_LOG_DBG("[%d] Logout_v30 in DelUser success", userID);
            SetErr(NET_DVR_ERR_NONE);
            return TRUE;
        },
        FALSE);
}

BOOL NET_DVR_SetReconnect(DWORD interval, BOOL enable) noexcept {
    return Barrier(
        [&]() -> BOOL {
            GlobalCtrlInstance* g = GetGlobalCtrl();
            if (g->CheckInitState() != 0) {
                return FALSE;
            }
            // SetReconnectPara takes the switch first and the interval second, the reverse of this
            // export. Neither value is range-checked here.
            g->SetReconnectPara(enable, interval);
            SetErr(NET_DVR_ERR_NONE);
            return TRUE;
        },
        FALSE);
}

BOOL NET_DVR_GetDVRIPByResolveSvr_EX(char* serverAddress, WORD serverPort, BYTE* deviceName,
                                     WORD nameLength, BYTE* serialNumber, WORD serialLength,
                                     char* ipOut, DWORD* portOut) noexcept {
    return Barrier(
        [&]() -> BOOL {
            if (GetGlobalCtrl()->CheckInitState() != 0) {
                return FALSE;
            }
            if (serverAddress == nullptr ||
                strnlen(serverAddress, kAddressTextMax + 1) > kAddressTextMax) {
                SetErr(NET_DVR_ERR_PARAMETER);
                return FALSE;
            }
            char resolved[kUserAddrTextLen + 1] = {};
            if (ResolveAddressText(serverAddress, resolved, sizeof resolved) != 0 ||
                resolved[0] == '0') {
                SetErr(NET_DVR_ERR_PARAMETER);
                return FALSE;
            }
            // A name or a serial number is enough. A null pointer is accepted when its length is
            // 0, and the upper limits protect the fixed-size copies into cond below.
            if (ipOut == nullptr || portOut == nullptr || (nameLength == 0 && serialLength == 0) ||
                (nameLength != 0 && (deviceName == nullptr || nameLength > kIPServerNameMax)) ||
                (serialLength != 0 &&
                 (serialNumber == nullptr || serialLength > kIPServerSerialMax))) {
                SetErr(NET_DVR_ERR_PARAMETER);
                return FALSE;
            }
            // Passes on the caller's server text, not the resolved one. The result lands in a
            // local buffer first, so ipOut and portOut stay untouched on failure; on success ipOut
            // must have room for kResolvedIPSize bytes.
            auto ddns = [&]() -> BOOL {
                char ip[kResolvedIPSize] = {};
                uint32_t port = 0;
                if (ResolveDvrInfoThroughJwDDNS(serverAddress, serverPort, deviceName, nameLength,
                                                serialNumber, serialLength, ip, &port) != 0) {
                    return FALSE;
                }
                memcpy(ipOut, ip, sizeof ip);
                *portOut = port;
                SetErr(NET_DVR_ERR_NONE);
                return TRUE;
            };
            if (serverPort == kDdnsPort) {
                return ddns();
            }
            __IPSRV_COND cond{};
            cond.requestType = IPSRV_BY_NAME;
            // IPv4 only: IPv6 text fails here with a parameter error and does not fall back to
            // ddns.
            if (QPR_MakeAddrByString(QPR_AF_INET, resolved, serverPort, &cond.serverAddr) != 0) {
                SetErr(resolved[0] == '\0' ? NET_DVR_ERR_CONNECT : NET_DVR_ERR_PARAMETER);
                return FALSE;
            }
            // Name and serial number are copied by length, not as strings; the bytes after them
            // stay 0 from the initialisation of cond.
            if (nameLength != 0) {
                memcpy(cond.u.deviceName, deviceName, nameLength);
            }
            if (serialLength != 0) {
                memcpy(cond.serialNumber, serialNumber, serialLength);
            }
            __IPSRV_RPLY reply{};
            const int r = ResolveDvrInfoThroughIPServer(&cond, &reply);
            // Port 80 never gets here. With port 8000 a failed IP server query is retried through
            // ddns on the same port; with 7071 it is not, and the reply check below decides. A
            // query that succeeds with a result other than 1 is not retried either.
            if (r != 0 && serverPort != kIPServerOnlyPort) {
                return ddns();
            }
            if (reply.result != 1) {
                SetErr(NET_DVR_ERR_RECV);
                return FALSE;
            }
            memcpy(ipOut, reply.ipv4, sizeof reply.ipv4);
            *portOut = reply.port;
            SetErr(NET_DVR_ERR_NONE);
            return TRUE;
        },
        FALSE);
}
