// The login exchange, the device description it returns, relogin, logout
// and the short command with relogin.
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "base/globalcontrol/GlobalCtrl.h"
#include "base/protocol/CommandLink.h"
#include "base/protocol/Protocol.h"
#include "base/sdklog/SdkLog.h"
#include "base/usercontrol/UserCtrl.h"
#include <encrypt/sdk_encrypt.h>

using orvo::encrypt::HaveCredentialSecrets;

namespace netsdk {
namespace {

// Login words for devices that refuse the first one; AdjustVersionWhenVersionMismatch steps down
// through them.
constexpr uint32_t kClientVersionMiddle = 0x010214CF;
constexpr uint32_t kClientVersionOldest = 0x01001284;
// Two steps reach the oldest word from any start: 0x010214D0 or above goes to 0x010214CF, then to
// 0x01001284. A further step would only repeat the oldest word, so this count is what ends the
// retries.
constexpr int kMaxVersionRetries = 2;
// A device that answers every response with a new challenge does not hold
// the login for ever.
constexpr int kMaxChallengeRounds = 4;
// Number of reply bytes ParseDeviceInfoFromMess looks at. A longer reply is cut for reading, but
// its real length still picks the layout.
constexpr uint32_t kParsedReplyLen = 92;
// With the 50 ms pause below, ReLogonDevice waits about 5 seconds (100 x 50 ms) for another holder
// of the per-user lock.
constexpr int kRelogonLockTries = 100;
constexpr int kRelogonLockWaitMs = 50;
constexpr uint32_t kShortReplySize = 64;

// explicit_bzero, because an optimiser may drop a plain memset on a buffer that is not read again.
void Wipe(void* p, size_t n) {
    explicit_bzero(p, n);
}

// Two ranges count as new, with a gap between them: 0x0200191A is new, 0x0200191B to 0x02011A0D
// are not, and 0x02011A0E is new again.
bool IsNewVersion(uint32_t w) {
    return (w >= 0x01061A0E && w <= 0x0200191A) || w > 0x02011A0D;
}

// Address text and port for log lines.
struct AddrForLog {
    char text[64] = {};
    int port = 0;
    // A null address text leaves the field empty. Otherwise up to 63 characters are copied, and
    // the zeroed last byte ends them.
    explicit AddrForLog(const QPR_ADDR_T* a) {
        const char* s = QPR_GetAddrString(a);
        if (s != nullptr) {
            QPR_Strncpy(text, s, sizeof text - 1);
        }
        port = QPR_GetAddrPort(a);
    }
};

// The level-1 line of a failed login step.
void LogLoginError(const AddrForLog& where, uint32_t command, int link, uint32_t status) {
    // A link of -1, used when no connection is open, prints as 0xffffffff.
    SDK_LOG_ERR("[LogonDevice]login %s:%d error, cmd=0x%x, cmd_id=0x%x, status=%d", where.text,
                where.port, command, static_cast<unsigned>(link), static_cast<int>(status));
}

// One short command with a device session.
Result RunSessionCommand(const QPR_ADDR_T& device, uint32_t command, uint32_t dvrUserID,
                         uint32_t protocolVersion, const void* in, uint32_t inLen,
                         uint32_t replyTimeOut, void* out, uint32_t outSize, __RECV_COND* rc) {
    // Takes the session as plain values, not as a user index, so it also serves a session without
    // a table entry, as LogoffSession needs after AddUser has refused a login.
    __COMM_COND c{};
    c.dwSize = sizeof c;
    c.struConnCond.dwLinkMode = LINK_MODE_TCP;
    c.struConnCond.dwCommand = command;
    c.struConnCond.dwUserID = dvrUserID;
    c.struConnCond.dwProtocolVersion = protocolVersion;
    c.struConnCond.struDevAddr = device;
    c.struConnCond.dwConnectTimeOut = GetGlobalCtrl()->ConnectTimeOut();
    c.struSendBuf = __DATA_BUF{in, inLen};
    c.struRecvCond.dwTimeOut = AdjustCommandRecvTimeOut(command, replyTimeOut);
    c.struRecvCond.pBuf = out;
    c.struRecvCond.dwBufSize = outSize;
    // The receive part goes back to the caller after a failure too: dwStatus is how callers
    // recognise kStatusNeedRelogin, and pBuf may hold a body to release.
    const Result r = ShellExecuteCommand(&c);
    *rc = c.struRecvCond;
    return r;
}

// One short command with the stored session of a user.
Result RunUserCommand(int userID, uint32_t command, uint32_t dvrUserID, uint32_t protocolVersion,
                      const void* in, uint32_t inLen, uint32_t replyTimeOut, void* out,
                      uint32_t outSize, __RECV_COND* rc) {
    // Only the address is read from the table here; session id and version are the caller's
    // snapshot. If the user is gone, rc stays untouched, so callers zero it beforehand.
    QPR_ADDR_T device{};
    NETSDK_TRY(GetUserCtrl()->GetDvrAddress(userID, &device));
    return RunSessionCommand(device, command, dvrUserID, protocolVersion, in, inLen, replyTimeOut,
                             out, outSize, rc);
}

}  // namespace

Result LogoffSession(const QPR_ADDR_T& device, uint32_t dvrUserID,
                     uint32_t protocolVersion) noexcept {
    uint8_t reply[kShortReplySize];
    __RECV_COND rc{};
    const Result r = RunSessionCommand(device, PROTO_CMD_LOGOUT, dvrUserID, protocolVersion,
                                       nullptr, 0, 0, reply, sizeof reply, &rc);
    // kStatusNeedRelogin means the device no longer knows the session, which is the state a logout
    // wants, so it counts as success.
    return r.ok() || rc.dwStatus == kStatusNeedRelogin ? kOk : r;
}

// Turns an address or host name into address text. Callers must tell three outcomes apart: an
// error, kOk with text, and kOk with an empty string when the name gave nothing.
Result ResolveAddressText(const char* text, char* out, uint32_t outSize) noexcept {
    if (text == nullptr || out == nullptr || outSize < 2) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    out[0] = '\0';
    if (text[0] == '\0') {
        return kOk;
    }
    uint8_t bytes[16];
    if (QPR_InetPton(text, bytes) == 0) {
        // A literal that does not fit together with its terminator is an error; cutting it would
        // give a different address.
        if (strlen(text) >= outSize) {
            return Fail(NET_DVR_ERR_PARAMETER);
        }
        QPR_Strncpy(out, text, outSize - 1);
        out[outSize - 1] = '\0';
        return kOk;
    }
    QPR_ADDRESS_INFO hints{};
    hints.nSockType = SOCK_STREAM;
    QPR_ADDRESS_INFO* list = nullptr;
    if (QPR_GetAddressInfo(text, nullptr, &hints, &list) != 0 || list == nullptr) {
        return kOk;  // nothing resolved: the text stays empty
    }
    for (const QPR_ADDRESS_INFO* n = list; n != nullptr; n = n->pNext) {
        if (n->nFamily != QPR_AF_INET && n->nFamily != QPR_AF_INET6) {
            continue;
        }
        // The first IPv4 or IPv6 entry decides. If its text does not fit, the search still stops
        // and out stays empty.
        const char* s = QPR_GetAddrString(&n->struAddr);
        if (s != nullptr && strlen(s) < outSize) {
            QPR_Strncpy(out, s, outSize - 1);
            out[outSize - 1] = '\0';
        }
        break;
    }
    QPR_FreeAddressInfo(list);
    return kOk;
}

// Picks the next older login word and returns 0, or returns -1 and leaves the word alone when both
// sides are already new. Example: 0x02011A0E against a device value of 0x01001284 becomes
// 0x010214CF; a second call makes it 0x01001284.
int AdjustVersionWhenVersionMismatch(uint32_t& clientVersion, uint32_t deviceValue) noexcept {
    if (IsNewVersion(clientVersion) && IsNewVersion(deviceValue)) {
        return -1;
    }
    clientVersion = clientVersion < 0x010214D0 ? kClientVersionOldest : kClientVersionMiddle;
    return 0;
}

// Reads the login reply: the session id in bytes 0 to 3, the serial number from 4, single-byte
// fields from 52. What follows byte 58 depends on the reply length. An empty reply is accepted and
// gives zeros plus the short-reply defaults.
Result ParseDeviceInfoFromMess(const char* body, uint32_t length, uint32_t /*ignored*/,
                               uint32_t* dvrUserID, INTER_DEVICEINFO* out,
                               uint32_t* streamProtocol) noexcept {
    if (out == nullptr || dvrUserID == nullptr || streamProtocol == nullptr ||
        (body == nullptr && length != 0)) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    // Bytes a short reply does not carry read as 0.
    uint8_t b[kParsedReplyLen] = {};
    // memcpy must not be given a null body, which is allowed when length is 0.
    if (length != 0) {
        memcpy(b, body, std::min(length, kParsedReplyLen));
    }
    NET_DVR_LOGIN_DEVICEINFO& d = out->deviceInfo;
    memset(&d, 0, sizeof d);
    *dvrUserID = GetBE32(b);
    memcpy(d.serialNumber, b + 4, sizeof d.serialNumber);
    d.deviceType = b[52];
    d.channelCount = b[53];
    d.firstChannel = b[54];
    d.alarmInputs = b[55];
    d.alarmOutputs = b[56];
    d.diskCount = b[57];
    // The one-byte type is the default; the longer layouts replace it with a 16-bit value when
    // that byte is 0.
    d.extDeviceType = d.deviceType;
    const uint32_t n = length;
    // Too short to carry stream bytes: both halves default to 15, which packs to 0x0F0F.
    if (n <= 58) {
        d.deviceByteA = 1;
        *streamProtocol = 0x0F0F;
        return kOk;
    }
    // Values below 15 are raised to 15, so main is never 0 and can stand in for a missing sub
    // value.
    const uint32_t main = std::max<uint32_t>(b[58], 15);
    uint32_t sub = 0;
    // Length 59 has no sub byte and length 60 adds it at offset 59. Neither carries the support
    // bytes, which stay 0.
    if (n == 59 || n == 60) {
        sub = n == 59 ? 0 : b[59];
        d.deviceByteA = 1;
    } else if (n == 80) {
        // The 80-byte layout has its own offsets: support2 comes before support1, and the wide
        // type is at 64 instead of 66.
        sub = b[59];
        d.deviceByteA = b[66];
        d.support1 = b[63];
        d.support2 = b[62];
        if (d.deviceType == 0) {
            d.extDeviceType = GetBE16(b + 64);
        }
    } else {
        // Layout for the remaining lengths, 61 to 79 and above 80. Fields past the end of a
        // shorter reply read as 0 from the cleared copy.
        d.deviceByteA = b[59];
        d.deviceByteB = b[60];
        sub = b[61];
        d.deviceByteC = b[62];
        d.support1 = b[63];
        d.support2 = b[64];
        if (d.deviceType == 0) {
            d.extDeviceType = GetBE16(b + 66);
        }
    }
    // Main 15 with sub 240 packs to 240 + 15 * 256 = 4080 (0x0FF0) and sets only subStreamRtsp.
    // Main 240 with sub 0 packs to 0xF0F0 and sets both flags.
    if (sub == 0) {
        sub = main;
    }
    *streamProtocol = sub + main * 256;
    d.mainStreamRtsp = main == 240 ? 1 : 0;
    d.subStreamRtsp = sub == 240 ? 1 : 0;
    return kOk;
}

// Brings the parsed reply into the form kept in the table. deviceByteC and the two Rtsp flags are
// not carried over. A null argument leaves out as it was.
void CopyUserDataFromDeviceInfo(USER_DATA* out, const INTER_DEVICEINFO* info) noexcept {
    if (out == nullptr || info == nullptr) {
        return;
    }
    const NET_DVR_LOGIN_DEVICEINFO& d = info->deviceInfo;
    memset(out, 0, sizeof *out);
    memcpy(out->serialNumber, d.serialNumber, sizeof out->serialNumber);
    out->deviceType = d.deviceType;
    out->channelCount = d.channelCount;
    out->firstChannel = d.firstChannel;
    out->alarmInputs = d.alarmInputs;
    out->alarmOutputs = d.alarmOutputs;
    out->diskCount = d.diskCount;
    out->deviceByteA = d.deviceByteA;
    out->support1 = d.support1;
    out->support2 = d.support2;
    out->extDeviceType = d.extDeviceType;
    out->keepAliveFailed = 0;
    out->deviceByteB = d.deviceByteB;
}

// Each pass of the outer loop opens one connection; the inner loop repeats the command on the same
// link only to answer challenges. A refusal may change the command, client version or protection
// kind and set again, which asks for a new connection. protocolVersion and streamProtocol are
// written on success only, while info is cleared before the first attempt.
Result LogonDevice(const QPR_ADDR_T* device, const char* user, const char* password,
                   INTER_DEVICEINFO* info, uint32_t* dvrUserID, uint32_t* protocolVersion,
                   uint32_t* streamProtocol) noexcept {
    if (device == nullptr || user == nullptr || password == nullptr || info == nullptr ||
        dvrUserID == nullptr || protocolVersion == nullptr || streamProtocol == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    const AddrForLog where(device);
    // Checked before connecting: without these settings EncryptMess reports
    // ENCRYPT_ERR_NO_SECRETS, so a connection would be of no use.
    if (!HaveCredentialSecrets()) {
        SDK_LOG_ERR("[LogonDevice] login %s:%d refused: no credential settings loaded (%s)",
                    where.text, where.port, kCredentialSecretsEnv);
        LogLoginError(where, PROTO_CMD_LOGIN, -1, 0);
        return Fail(NET_DVR_ERR_RESOURCE);
    }
    __CONNECT_COND cond{};
    cond.dwLinkMode = LINK_MODE_TCP;
    cond.dwCommand = PROTO_CMD_LOGIN;
    cond.dwUserID = 0;
    cond.dwProtocolVersion = kFirstLoginProtocolVersion;
    cond.dwClientVersion = kFirstClientVersion;
    cond.struDevAddr = *device;
    cond.dwConnectTimeOut = GetGlobalCtrl()->ConnectTimeOut();

    ENCRYPTTYPE kind = ENCRYPT_BY_VERSION;
    uint32_t lastStatus = 0;  // of the device's last refusal
    int retries = 0;
    Result result = Fail(NET_DVR_ERR_USER_OR_PASSWORD);  // the last exchange's result
    uint32_t version = 0;
    uint32_t stream = 0;
    // Cleared up front because the closing log line reads the serial number after a failed login
    // too.
    memset(info, 0, sizeof *info);

    for (;;) {
        if (kind == ENCRYPT_BY_VERSION && cond.dwClientVersion == kClientVersionOldest &&
            !GetGlobalCtrl()->IsClearTextLoginAllowed()) {
            // The only word left would send the credentials in clear; the
            // device's refusal stands.
            SDK_LOG_ERR(
                "[LogonDevice] login %s:%d: the device asks for an unprotected login, which is "
                "switched off",
                where.text, where.port);
            LogLoginError(where, cond.dwCommand, -1, lastStatus);
            break;
        }
        SDK_LOG_DBG("[LogonDevice] login %s:%d in", where.text, where.port);
        int link = -1;
        if (const Result r = OpenCommandConnection(&cond, nullptr, nullptr, &link); !r.ok()) {
            SDK_LOG_ERR("[LogonDevice] OpenCommandConnection FAILED, login %s:%d, cmd=%d",
                        where.text, where.port, static_cast<int>(cond.dwCommand));
            result = r;
            break;
        }
        // The challenge text and its counter belong to one connection and start afresh with the
        // next.
        char challenge[kLoginChallengeBufferSize] = {};
        int challenges = 0;
        bool again = false;
        for (;;) {
            // The user part comes first, the password part at kCredentialUserFieldSize. The body
            // is built anew each round, since a new challenge changes its content and it is wiped
            // right after sending.
            char body[kCredentialBodySize] = {};
            uint8_t reply[kLoginReplyBufSize] = {};
            const int enc =
                EncryptMess(kind, user, password, body, body + kCredentialUserFieldSize,
                            kind == ENCRYPT_HMAC_MD5 ? challenge : nullptr, cond.dwClientVersion);
            if (enc != 0) {
                Wipe(body, sizeof body);
                SDK_LOG_ERR("[LogonDevice] login %s:%d: credentials could not be protected",
                            where.text, where.port);
                LogLoginError(where, cond.dwCommand, link, 0);
                // again is still false here, so leaving the inner loop closes the link and ends
                // the login.
                result = Fail(enc == ENCRYPT_ERR_NO_SECRETS ? NET_DVR_ERR_RESOURCE
                                                            : NET_DVR_ERR_PARAMETER);
                break;
            }
            __DATA_BUF send{body, sizeof body};
            __RECV_COND rc{};
            rc.pBuf = reply;
            rc.dwBufSize = sizeof reply;
            // After success dwValue is the version kept for the session; after a version refusal
            // it is the device value handed to AdjustVersionWhenVersionMismatch.
            result = SendCommandWithRecv(link, cond.dwCommand, &send, &rc);
            Wipe(body, sizeof body);
            if (result.ok()) {
                version = rc.dwValue;
                result = ParseDeviceInfoFromMess(reinterpret_cast<const char*>(reply), rc.dwRecvLen,
                                                 0, dvrUserID, info, &stream);
                break;
            }
            const uint32_t status = rc.dwStatus;
            lastStatus = status;
            if (kind == ENCRYPT_DES) {
                // A challenge answering the triple-DES login is not acted on:
                // the reply's own error (11 for such a status) stands.
                if (status != kStatusChallenge) {
                    LogLoginError(where, cond.dwCommand, link, status);
                }
                break;
            }
            if (status == kStatusChallenge) {
                // Four challenges are answered on one link and a fifth ends the login, so at most
                // five bodies are sent per connection.
                if (++challenges > kMaxChallengeRounds) {
                    LogLoginError(where, cond.dwCommand, link, status);
                    result = Fail(NET_DVR_ERR_BAD_DATA);
                    break;
                }
                // The answer goes out on the connection already open, so the link is given the new
                // protocol version before the next send.
                cond.dwProtocolVersion = kNewProtocolVersion;
                UpdateConnectPara(link, &cond).Ignore();
                // A shorter challenge must not keep the tail of the one before it.
                memset(challenge, 0, sizeof challenge);
                // The challenge and its terminating zero must fit the buffer.
                if (rc.dwRecvLen == 0 ||
                    Decrypt_Base64(reinterpret_cast<const char*>(reply), challenge,
                                   static_cast<int>(rc.dwRecvLen), sizeof challenge) <= 0) {
                    SDK_LOG_ERR("[LogonDevice] login %s:%d: unusable challenge of %u bytes",
                                where.text, where.port, rc.dwRecvLen);
                    LogLoginError(where, cond.dwCommand, link, status);
                    result = Fail(NET_DVR_ERR_BAD_DATA);
                    break;
                }
                kind = ENCRYPT_HMAC_MD5;
                continue;
            }
            if (status == 3 || status == 6) {
                // The retry count is tested first, so the client version stays unchanged once both
                // retries are used up.
                if (retries < kMaxVersionRetries &&
                    AdjustVersionWhenVersionMismatch(cond.dwClientVersion, rc.dwValue) == 0) {
                    ++retries;
                    again = true;
                    break;
                }
                LogLoginError(where, cond.dwCommand, link, status);
                break;
            }
            if (status == kStatusDesLogin) {
                // The next connection sends the other login command. With kind changed, the test
                // for a clear-text login at the top of the loop no longer applies.
                cond.dwCommand = PROTO_CMD_LOGIN_DES;
                kind = ENCRYPT_DES;
                again = true;
                break;
            }
            LogLoginError(where, cond.dwCommand, link, status);
            break;
        }
        // Every way out of the inner loop passes here, so each opened link is closed once and its
        // challenge wiped.
        Wipe(challenge, sizeof challenge);
        CloseCommandConnection(link).Ignore();
        if (!again) {
            break;
        }
    }
    // The serial number comes from the device: its control bytes are escaped.
    char serial[LogSafeTextSize(NET_DVR_SERIAL_LEN)];
    LogSafeText(info->deviceInfo.serialNumber, NET_DVR_SERIAL_LEN, serial, sizeof serial);
    // The version prints as two bytes and three bit fields: 0x010214CF gives 01, 02, 2005, 03 and
    // 15. After a failed login version and stream are still 0.
    SDK_LOG_DBG(
        "[LogonDevice]login %s:%d out, device_ver=%02d%02d%04d%02d%02d, protocol=0x%x sn=%20s",
        where.text, where.port, static_cast<int>(version >> 24),
        static_cast<int>((version >> 16) & 0xFF), static_cast<int>(((version >> 10) & 0x3F) + 2000),
        static_cast<int>((version >> 6) & 0x0F), static_cast<int>(version & 0x3F), stream, serial);
    if (result.ok()) {
        *protocolVersion = version;
        *streamProtocol = stream;
    }
    return result;
}

// Renews a user's device session while the user index stays the same. Under the per-user lock it
// probes the stored session first and logs on again only if the device answers kStatusNeedRelogin.
// Of two callers arriving together, the second therefore finds the renewed session alive and sends
// no second login.
Result ReLogonDevice(int userID) noexcept {
    if (GetGlobalCtrl()->IsRelogonEnabled() != 0) {
        return Fail(NET_DVR_ERR_USER_NOT_EXIST);
    }
    UserCtrlInstance* t = GetUserCtrl();
    NETSDK_TRY(t->CheckUserIndex(userID));
    bool locked = false;
    for (int i = 0; i < kRelogonLockTries; ++i) {
        if (t->TryLockUserByIndex(userID).ok()) {
            locked = true;
            break;
        }
        // A user who logs out meanwhile ends the wait at once, not after all tries.
        NETSDK_TRY(t->CheckUserIndex(userID));
        QPR_Sleep(kRelogonLockWaitMs);
    }
    if (!locked) {
        SDK_LOG_ERR(
            "[ReLogonDevice] reLogon device failed,  because TryLockUserByIndex error, user_id=%d",
            userID);
        return Fail(NET_DVR_ERR_USER_BUSY);
    }
    uint32_t dvrUserID = 0;
    uint32_t version = 0;
    uint64_t generation = 0;
    __RECV_COND rc{};
    // The generation ties this relogin to the login that is in the entry
    // now; a logout (and a new login into the same entry) may happen while
    // the device is asked, since logout does not take the per-user lock.
    Result result = t->GetUserGeneration(userID, &generation);
    if (result.ok()) {
        // Done before the record is copied, so the probe and the new login both use the freshly
        // resolved address. Each step runs only if the one before worked, and every path from here
        // reaches the unlock.
        result = t->RefreshDvrAddress(userID);
    }
    if (result.ok()) {
        result = t->GetDvrUserId(userID, &dvrUserID);
    }
    if (result.ok()) {
        result = t->GetDvrProtocolVersion(userID, &version);
    }
    if (result.ok()) {
        uint8_t reply[kShortReplySize];
        result = RunUserCommand(userID, PROTO_CMD_USEREXCHANGE, dvrUserID, version, nullptr, 0, 0,
                                reply, sizeof reply, &rc);
        // Success: the session is still alive.
        if (!result.ok() && rc.dwStatus == kStatusNeedRelogin) {
            // The copy holds the password, so every outcome below leads to the one place that
            // wipes and deletes it.
            USER_RECORD* rec = new (std::nothrow) USER_RECORD{};
            if (rec == nullptr) {
                result = Fail(NET_DVR_ERR_RESOURCE);
            } else if ((result = t->GetUserDataByIndex(userID, rec)).ok()) {
                INTER_DEVICEINFO info{};
                uint32_t newID = 0;
                uint32_t newVersion = 0;
                uint32_t newStream = 0;
                result = LogonDevice(&rec->deviceAddr, rec->userName, rec->password, &info, &newID,
                                     &newVersion, &newStream);
                if (result.ok()) {
                    USER_DATA data{};
                    CopyUserDataFromDeviceInfo(&data, &info);
                    // Takes effect only while the entry still has the generation read above; a
                    // later login in the same entry keeps its own session.
                    result = t->UpdateSessionIfSameLogin(userID, generation, newID, newVersion,
                                                         newStream, &data);
                    if (!result.ok()) {
                        // The user is gone: end the fresh session on the device.
                        SDK_LOG_ERR("[ReLogonDevice] user_id=%d logged out during relogin", userID);
                        LogoffSession(rec->deviceAddr, newID, newVersion).Ignore();
                    }
                }
            }
            if (rec != nullptr) {
                Wipe(rec, sizeof *rec);
                delete rec;
            }
        }
    }
    t->UnlockUserByIndex(userID).Ignore();
    return result;
}

// Ends the session on the device but leaves the table entry. It has to run before DelUser, since
// id, version and address come from that entry.
Result LogoffDevice(int userID) noexcept {
    UserCtrlInstance* t = GetUserCtrl();
    uint32_t dvrUserID = 0;
    uint32_t version = 0;
    NETSDK_TRY(t->GetDvrUserId(userID, &dvrUserID));
    NETSDK_TRY(t->GetDvrProtocolVersion(userID, &version));
    QPR_ADDR_T device{};
    NETSDK_TRY(t->GetDvrAddress(userID, &device));
    return LogoffSession(device, dvrUserID, version);
}

// Runs a command and, if the device has forgotten the session, logs on again once and repeats it.
// A non-null out is the caller's buffer; with null the command layer may supply one, which the
// caller then releases with FreeRecvBuffer, after a failure as well.
Result SimpleCommandToDvrEx(int userID, uint32_t command, const void* in, uint32_t inLen,
                            uint32_t replyTimeOut, void*& out, uint32_t& outSize,
                            uint32_t* returned) noexcept {
    UserCtrlInstance* t = GetUserCtrl();
    if (const Result r = t->CheckUserIndex(userID); !r.ok()) {
        SDK_LOG_INF("CheckUserIndex failed[%d]!", userID);
        return r;
    }
    const bool callerBuffer = out != nullptr;
    bool relogged = false;
    for (;;) {
        // Read anew on each pass, because a relogin replaces both values.
        uint32_t dvrUserID = 0;
        uint32_t version = 0;
        NETSDK_TRY(t->GetDvrUserId(userID, &dvrUserID));
        NETSDK_TRY(t->GetDvrProtocolVersion(userID, &version));
        __RECV_COND rc{};
        Result r = RunUserCommand(userID, command, dvrUserID, version, in, inLen, replyTimeOut, out,
                                  outSize, &rc);
        if (r.ok()) {
            out = rc.pBuf;
            outSize = rc.dwBufSize;
            if (returned != nullptr) {
                *returned = rc.dwRecvLen;
            }
            return kOk;
        }
        // One relogin per call: a device that forgets the user again at
        // once does not keep the caller looping.
        if (rc.dwStatus == kStatusNeedRelogin && !relogged) {
            // rc is created again on the next pass, so a buffer from the refused attempt would be
            // lost. A buffer of the caller's own is not freed here.
            if (!callerBuffer && rc.pBuf != nullptr) {
                FreeRecvBuffer(rc.pBuf);
                rc.pBuf = nullptr;
            }
            const Result relogin = ReLogonDevice(userID);
            if (relogin.ok()) {
                relogged = true;
                continue;
            }
            // The caller gets the relogin's error instead of the refusal that led to it.
            r = relogin;
        }
        out = rc.pBuf;
        outSize = rc.pBuf != nullptr ? rc.dwBufSize : outSize;
        if (returned != nullptr) {
            *returned = rc.dwRecvLen;
        }
        return r;
    }
}

// The Ex form overwrites its pointer and size, so it works on copies; out itself still tells
// afterwards whether the buffer is the caller's.
Result SimpleCommandToDvr(int userID, uint32_t command, const void* in, uint32_t inLen,
                          uint32_t replyTimeOut, void* out, uint32_t outSize,
                          uint32_t* returned) noexcept {
    void* buf = out;
    uint32_t size = outSize;
    const Result r =
        SimpleCommandToDvrEx(userID, command, in, inLen, replyTimeOut, buf, size, returned);
    if (out == nullptr && buf != nullptr) {
        // No reply wanted: a body the device sends anyway is dropped.
        FreeRecvBuffer(buf);
    }
    return r;
}

}  // namespace netsdk
