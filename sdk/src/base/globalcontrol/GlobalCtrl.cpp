/*
 * Holds the process-wide state of the SDK: the start-up count, last errors, local addresses,
 * helper-library names and the settings other layers read. InitSDK and FiniSDK are counted; only
 * the first start-up and the last clean-up do the real work, both under m_initMutex. Address
 * tables are filled by GetLocalIP and read under m_addrMutex, library names are written under
 * m_dsoMutex, and plain settings are single atomics without a lock. GetGlobalCtrl gives access to
 * the one instance. CheckTime and CheckTimeSeq stand apart and use none of this state.
 */
#include "base/globalcontrol/GlobalCtrl.h"

#include <chrono>
#include <csignal>
#include <mutex>
#include <cstring>
#include <string>

#include "base/globalcontrol/ErrorTexts.h"
#include "base/globalcontrol/ExceptionSink.h"
#include "base/protocol/ByteOrder.h"
#include "base/protocol/LinkKinds.h"
#include "base/sdklog/SdkLog.h"
#include "base/usercontrol/CloseLinkProxy.h"

#include <encrypt/sdk_encrypt.h>

using orvo::encrypt::ClearCredentialSecrets;
using orvo::encrypt::CredentialFileOptions;
using orvo::encrypt::CredentialSecrets;
using orvo::encrypt::LoadCredentialSecretsFromEnvironment;
using orvo::encrypt::SetCredentialSecrets;

namespace netsdk {
namespace {

// In microseconds, to match MonotonicMicros: 4 seconds.
constexpr int64_t kRefreshIntervalUs = 4000000;
constexpr uint32_t kMinConnectTimeOut = 300;
constexpr uint32_t kMaxConnectTimeOut = 75000;
constexpr uint32_t kMinRecvTimeOut = 1000;
constexpr size_t kMaxDsoNameLen = 256;  // 257 characters or more are refused

struct DVR_TYPE_NAME {
    uint32_t dwType;
    char szName[24];
};
// Row 0 is never matched.
const DVR_TYPE_NAME DVRTypeName[] = {
    {0, "UNKNOWN TYPE"},
};

int64_t MonotonicMicros() {
    using namespace std::chrono;
    // The steady clock does not jump when the system time is set, so the refresh interval in
    // GetLocalIP stays right.
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// The thread-local key of the last error is made by the first start-up and
// kept for the life of the process: other threads may still set or read
// their last error while the final clean-up runs, and a key must not be
// deleted under them. From a final clean-up to the next start-up it is set
// aside, so errors go to the process-wide word; each start-up opens a new
// generation, so that a value a thread stored before is not seen again.
std::atomic<bool> g_tlsInUse{false};
std::atomic<uint32_t> g_tlsGeneration{0};
static_assert(sizeof(uintptr_t) >= 8, "a slot value holds a generation and a code");

// Puts the generation in the upper 32 bits and the code in the lower: generation 3 and code 7 give
// 0x0000000300000007. The slot thus holds a plain number, not a pointer, and nothing has to be
// freed when a thread ends.
void* PackError(uint32_t code) {
    const uint64_t v = (uint64_t{g_tlsGeneration.load()} << 32) | code;
    return reinterpret_cast<void*>(static_cast<uintptr_t>(v));
}

uint32_t UnpackError(void* slot) {
    const uint64_t v = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(slot));
    // A value from an earlier generation reads as 0, no error. A thread that never stored an error
    // has an empty slot, which also gives 0.
    return static_cast<uint32_t>(v >> 32) == g_tlsGeneration.load() ? static_cast<uint32_t>(v) : 0;
}

bool IsLeapYear(uint32_t y) {
    return (y % 400 == 0) || (y % 4 == 0 && y % 100 != 0);
}

}  // namespace

GlobalCtrl::~GlobalCtrl() {
    SDK_LOG_DBG("~GlobalCtrlInstance");
}

// Zeroed tables mean byValid is 0 everywhere, so no address counts as found before the first
// GetLocalIP.
GlobalCtrlInstance::GlobalCtrlInstance() {
    memset(m_ipv4, 0, sizeof m_ipv4);
    memset(m_ipv6, 0, sizeof m_ipv6);
    memset(m_dsoName, 0, sizeof m_dsoName);
}

GlobalCtrlInstance::~GlobalCtrlInstance() {
    // The exchange takes the key out of the member before it is destroyed, so it can be destroyed
    // only once.
    QPR_HANDLE key = m_tlsKey.exchange(QPR_INVALID_HANDLE);
    if (key != QPR_INVALID_HANDLE) {
        QPR_ThreadTls_Destroy(key);
    }
}

// Runs at each first start-up and returns nothing: failing to load does not stop InitSDK. Either
// the secrets and the clear-text option are both taken over, or the secrets are dropped and
// clear-text login is switched off, so nothing from an earlier start-up stays in force.
void GlobalCtrlInstance::LoadSettingsFile() {
    CredentialSecrets secrets{};
    CredentialFileOptions options{};
    std::string why;
    if (LoadCredentialSecretsFromEnvironment(&secrets, &why, &options) == 0) {
        SetCredentialSecrets(secrets);
        SetClearTextLoginAllowed(options.clear_text_login);
        SDK_LOG_INF("credential settings loaded");
    } else {
        ClearCredentialSecrets();
        SetClearTextLoginAllowed(false);
        // The reason names the file and the key, never a value.
        SDK_LOG_ERR("credential settings not loaded: %s", why.c_str());
    }
    // The copy on the stack holds key bytes; clear it.
    explicit_bzero(&secrets, sizeof secrets);
}

// Each successful call needs one FiniSDK. The QPR layer is entered on every call, not just the
// first, and every failing path after that leaves it again. On failure the count stays as it was,
// so a later call tries the whole first start-up again.
Result GlobalCtrlInstance::InitSDK() {
    if (QPR_InitEx() != 0) {
        return Fail(NET_DVR_ERR_RESOURCE);
    }
    const std::lock_guard<QPR_Mutex> init(m_initMutex);
    if (m_initCount.load() == 0) {
        // Writing to a socket the peer has closed would otherwise end the process by SIGPIPE; now
        // the write returns an error. The setting holds for the whole process, including the
        // application.
        signal(SIGPIPE, SIG_IGN);
        {
            // Every first start-up puts the default names back, so names set earlier through
            // SetDsoName are lost and have to be set after InitSDK.
            const std::lock_guard<QPR_Mutex> dso(m_dsoMutex);
            for (size_t i = 0; i < kDsoNameCount; ++i) {
                QPR_Strncpy(m_dsoName[i], g_ErrorTexts[kErrorTextCount + i], kDsoNameLen - 1);
                m_dsoName[i][kDsoNameLen - 1] = '\0';
            }
        }
        if (const Result r = StartExceptionSink(); !r.ok()) {
            QPR_FiniEx();
            return r;
        }
        GetLocalIP().Ignore();  // no local address is no start-up failure
        // The key survives a final clean-up, so it is made only at the first start-up of the
        // process.
        if (m_tlsKey.load() == QPR_INVALID_HANDLE) {
            QPR_HANDLE key = QPR_ThreadTls_Create();
            if (key == QPR_INVALID_HANDLE) {
                // Undoes in reverse order what has been started so far: first the sink, then the
                // QPR layer.
                StopExceptionSink();
                QPR_FiniEx();
                return Fail(NET_DVR_ERR_RESOURCE);
            }
            m_tlsKey.store(key);
        }
        // The generation moves on before the slots come back into use; the other order would let a
        // thread briefly see an error of the previous run.
        g_tlsGeneration.fetch_add(1);
        g_tlsInUse.store(true);
        LoadSettingsFile();
    }
    // Counted last, so CheckInitState reports the SDK as ready only when all the steps above are
    // done.
    m_initCount.fetch_add(1);
    return kOk;
}

// Takes back one InitSDK. The clean-up runs for the last user only; with a count of 2, the first
// call merely lowers it to 1.
Result GlobalCtrlInstance::FiniSDK() {
    const std::lock_guard<QPR_Mutex> init(m_initMutex);
    // Keeps a surplus call from taking the count below zero and from leaving the QPR layer once
    // too often.
    if (m_initCount.load() == 0) {
        return Fail(NET_DVR_ERR_NOT_INITIALIZED);
    }
    // fetch_sub returns the value before the subtraction, so 1 means that this was the last user.
    if (m_initCount.fetch_sub(1) == 1) {
        // Links are closed first, while the log, the link kinds, the exception sink and the
        // credentials they may still need are in place.
        ICloseLinkProxy::CallCloseAllLinkFunc();
        StopLogService(true);
        UnloadLinkKinds();
        StopExceptionSink();
        g_tlsInUse.store(false);
        ClearCredentialSecrets();
    }
    QPR_FiniEx();
    SDK_LOG_DBG("SDK fini[%d]", m_initCount.load());
    return kOk;
}

// Stores the error for the calling thread, or in the process-wide word when the slots are not in
// use or the slot cannot be written.
void GlobalCtrlInstance::SetLastError(uint32_t code) {
    QPR_HANDLE key = m_tlsKey.load();
    if (!g_tlsInUse.load() || key == QPR_INVALID_HANDLE ||
        QPR_ThreadTls_SetValue(key, PackError(code)) != 0) {
        m_processLastError.store(code);
    }
}

uint32_t GlobalCtrlInstance::GetLastError() {
    QPR_HANDLE key = m_tlsKey.load();
    // The same test as in SetLastError, so before a start-up and after the final clean-up the
    // error comes from the word shared by all threads.
    if (!g_tlsInUse.load() || key == QPR_INVALID_HANDLE) {
        return m_processLastError.load();
    }
    return UnpackError(QPR_ThreadTls_GetValue(key));
}

const char* GlobalCtrlInstance::GetLastErrorMsg(uint32_t* code) {
    const uint32_t c = GetLastError();
    if (code != nullptr) {
        *code = c;
    }
    return GetErrorMsg(c);
}

// Rebuilds both address tables from the adapter list. Valid entries are packed from index 0
// without gaps, which GetAllIPv4Address and GetAllIPv6Address rely on to find the end. The lock is
// held while the tables are rebuilt, so readers never see a half-filled one.
Result GlobalCtrlInstance::GetLocalIP() {
    const int64_t now = MonotonicMicros();
    std::unique_lock<QPR_Mutex> addr(m_addrMutex);
    // A call 3.9 seconds after the last query keeps the tables; from 4 seconds on the adapters are
    // asked again. The flag lets the very first call through whatever the clock shows.
    if (m_refreshed.load() && now - m_lastRefresh < kRefreshIntervalUs) {
        return kOk;
    }
    m_refreshed.store(true);
    m_lastRefresh = now;
    QPR_ADAPTER_INFO* list = nullptr;
    if (QPR_GetAdapterInfo(&list) != 0) {
        addr.unlock();
        SDK_LOG_ERR("GetLocalIP failed in op[GetAdapterInfo]");
        return Fail(NET_DVR_ERR_LOCAL_ADDRESS);
    }
    uint32_t n4 = 0;
    for (QPR_ADAPTER_INFO* a = list; a != nullptr && n4 < kLocalAddrNum; a = a->pNext) {
        for (QPR_IPADDRESS* ip = a->pIpAddressList; ip != nullptr && n4 < kLocalAddrNum;
             ip = ip->pNext) {
            LOCAL_IPV4_ADDR& e = m_ipv4[n4];
            // A skipped address does not raise n4, so the next candidate uses the same slot;
            // clearing it first keeps remains of the old entry out.
            memset(&e, 0, sizeof e);
            char text[16];
            memcpy(text, ip->byAddr, 16);
            text[15] = '\0';
            if (strcmp(text, "127.0.0.1") == 0 || strcmp(text, "0.0.0.0") == 0) {
                continue;
            }
            uint8_t b[4];
            if (QPR_InetPton(text, b) != 0) {
                continue;
            }
            memcpy(e.szAddress, text, 16);
            e.dwAddress = GetBE32(b);
            memcpy(e.byMac, a->byAddress, 6);
            e.byValid = 1;
            SDK_LOG_INF("GetLocalIP get IPv4 No.%d [%#08x:%s]", static_cast<int>(n4), e.dwAddress,
                        e.szAddress);
            ++n4;
        }
    }
    // Clears the slots beyond the new count. If five addresses were found before and three now,
    // entries 3 and 4 would otherwise still count as valid.
    for (uint32_t i = n4; i < kLocalAddrNum; ++i) {
        memset(&m_ipv4[i], 0, sizeof m_ipv4[i]);
    }
    if (n4 == 0) {
        SDK_LOG_ERR("GetLocalIP failed to retrieve valid ip address");
    }
    static const uint8_t kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    uint32_t n6 = 0;
    for (QPR_ADAPTER_INFO* a = list; a != nullptr && n6 < kLocalAddrNum; a = a->pNext) {
        for (QPR_IPADDRESS* ip = a->pIpv6AddressList; ip != nullptr && n6 < kLocalAddrNum;
             ip = ip->pNext) {
            LOCAL_IPV6_ADDR& e = m_ipv6[n6];
            memset(&e, 0, sizeof e);
            // Only the loopback address ::1 is left out; link-local addresses are kept.
            if (memcmp(ip->byAddr, kLoopback6, 16) == 0) {
                continue;
            }
            memcpy(e.byAddress, ip->byAddr, 16);
            memcpy(e.byMac, a->byAddress, 6);
            e.byValid = 1;
            const uint8_t* x = e.byAddress;
            SDK_LOG_INF(
                "GetLocalIP get IPv6 No.%d "
                "[%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x]",
                static_cast<int>(n6), x[0], x[1], x[2], x[3], x[4], x[5], x[6], x[7], x[8], x[9],
                x[10], x[11], x[12], x[13], x[14], x[15]);
            ++n6;
        }
    }
    for (uint32_t i = n6; i < kLocalAddrNum; ++i) {
        memset(&m_ipv6[i], 0, sizeof m_ipv6[i]);
    }
    QPR_FreeAdapterInfo(list);
    addr.unlock();
    // One address of either family is enough for success.
    if (n4 == 0 && n6 == 0) {
        return Fail(NET_DVR_ERR_LOCAL_ADDRESS);
    }
    return kOk;
}

void GlobalCtrlInstance::GetLocalMAC() {}

// Gives the address at the chosen default index, 0 if that slot is empty. The IPv4 and IPv6
// getters each use their own index; only GetLocalMACAddress depends on the family chosen last.
Result GlobalCtrlInstance::GetLocalIPAddress(uint32_t* out) {
    if (out == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    const std::lock_guard<QPR_Mutex> addr(m_addrMutex);
    *out = m_ipv4[m_defaultIPv4.load()].dwAddress;
    return kOk;
}

Result GlobalCtrlInstance::GetLocalIPv4String(char* out) {
    if (out == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    const std::lock_guard<QPR_Mutex> addr(m_addrMutex);
    memcpy(out, m_ipv4[m_defaultIPv4.load()].szAddress, 16);
    return kOk;
}

Result GlobalCtrlInstance::GetLocalMACAddress(uint8_t* out) {
    if (out == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    const std::lock_guard<QPR_Mutex> addr(m_addrMutex);
    if (m_defaultFamily.load() == 0) {
        memcpy(out, m_ipv4[m_defaultIPv4.load()].byMac, 6);
    } else {
        memcpy(out, m_ipv6[m_defaultIPv6.load()].byMac, 6);
    }
    return kOk;
}

Result GlobalCtrlInstance::GetLocalIPv6Address(uint8_t* out) {
    if (out == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    const std::lock_guard<QPR_Mutex> addr(m_addrMutex);
    memcpy(out, m_ipv6[m_defaultIPv6.load()].byAddress, 16);
    return kOk;
}

Result GlobalCtrlInstance::GetLocalIPv4Entry(uint32_t index, LOCAL_IPV4_ADDR* out) {
    if (out == nullptr || index >= kLocalAddrNum) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    const std::lock_guard<QPR_Mutex> addr(m_addrMutex);
    *out = m_ipv4[index];
    return kOk;
}

Result GlobalCtrlInstance::GetLocalIPv6Entry(uint32_t index, LOCAL_IPV6_ADDR* out) {
    if (out == nullptr || index >= kLocalAddrNum) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    const std::lock_guard<QPR_Mutex> addr(m_addrMutex);
    *out = m_ipv6[index];
    return kOk;
}

// Returns 0 for on and -1 for off, as IsRelogonEnabled and IsSoundShare do, so callers must
// compare with 0 and not use the result as a truth value.
int GlobalCtrlInstance::IsBindEnabled() {
    return m_bind.load() != 0 ? 0 : -1;
}

Result GlobalCtrlInstance::GetAllIPv4Address(char out[16][16], uint32_t* count, int* bind) {
    if (out == nullptr || count == nullptr || bind == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    // Clears all 16 rows of 16 bytes, so the rows after the last address are empty.
    memset(out, 0, 256);
    uint32_t n = 0;
    {
        const std::lock_guard<QPR_Mutex> addr(m_addrMutex);
        // Stops at the first invalid entry, which is the end of the table because GetLocalIP
        // leaves no gaps.
        while (n < kLocalAddrNum && m_ipv4[n].byValid == 1) {
            memcpy(out[n], m_ipv4[n].szAddress, 16);
            ++n;
        }
    }
    *count = n;
    *bind = m_bind.load();
    return kOk;
}

Result GlobalCtrlInstance::GetAllIPv6Address(uint8_t out[16][16], uint32_t* count, int* bind) {
    if (out == nullptr || count == nullptr || bind == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    memset(out, 0, 256);
    uint32_t n = 0;
    {
        const std::lock_guard<QPR_Mutex> addr(m_addrMutex);
        while (n < kLocalAddrNum && m_ipv6[n].byValid == 1) {
            memcpy(out[n], m_ipv6[n].byAddress, 16);
            ++n;
        }
    }
    *count = n;
    *bind = m_bind.load();
    return kOk;
}

// Check and store happen under the address lock, so a refresh cannot empty the slot between them.
// A refused index changes nothing. The bind flag is shared with the IPv6 setter, so the last call
// of either decides it.
Result GlobalCtrlInstance::SetDefaultIPv4Index(uint32_t index, int bind) {
    const std::lock_guard<QPR_Mutex> addr(m_addrMutex);
    if (index >= kLocalAddrNum || m_ipv4[index].byValid != 1) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    m_defaultIPv4.store(index);
    m_bind.store(bind);
    m_defaultFamily.store(0);
    return kOk;
}

Result GlobalCtrlInstance::SetDefaultIPv6Index(uint32_t index, int bind) {
    const std::lock_guard<QPR_Mutex> addr(m_addrMutex);
    if (index >= kLocalAddrNum || m_ipv6[index].byValid != 1) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    m_defaultIPv6.store(index);
    m_bind.store(bind);
    m_defaultFamily.store(1);
    return kOk;
}

void GlobalCtrlInstance::SetReconnectPara(int enable, uint32_t interval) {
    m_reconnect.store(enable);
    m_reconnectInterval.store(interval);
}

void GlobalCtrlInstance::GetReconnectPara(int* enable, uint32_t* interval) {
    if (enable != nullptr) {
        *enable = m_reconnect.load();
    }
    if (interval != nullptr) {
        *interval = m_reconnectInterval.load();
    }
}

// Brings the time-out into the range 300 to 75000 instead of refusing it: 100 becomes 300 and
// 80000 becomes 75000. The number of attempts is stored unchecked.
void GlobalCtrlInstance::SetConnectTimeOut(uint32_t timeOut, uint32_t attempts) {
    if (timeOut < kMinConnectTimeOut) {
        timeOut = kMinConnectTimeOut;
    } else if (timeOut > kMaxConnectTimeOut) {
        timeOut = kMaxConnectTimeOut;
    }
    m_connectTimeOut.store(timeOut);
    m_connectAttempts.store(attempts);
}

Result GlobalCtrlInstance::GetConnectTimeOut(uint32_t* timeOut, uint32_t* attempts) {
    if (timeOut == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    *timeOut = m_connectTimeOut.load();
    // The attempts are optional for the caller, the time-out is not.
    if (attempts != nullptr) {
        *attempts = m_connectAttempts.load();
    }
    return kOk;
}

void GlobalCtrlInstance::SetPushModeParam(int param) {
    m_pushMode.store(param);
}

Result GlobalCtrlInstance::GetPushModeParam(int* param) {
    if (param == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    *param = m_pushMode.load();
    return kOk;
}

int GlobalCtrlInstance::GetSessionID() {
    // fetch_add returns the old value, so one is added to give the new one: with the counter at 5
    // the caller gets 6. Two threads calling at once get different numbers.
    return m_sessionCounter.fetch_add(1) + 1;
}

void GlobalCtrlInstance::SetDefaultRecvTimeOut(uint32_t ms) {
    m_recvTimeOut.store(ms < kMinRecvTimeOut ? kMinRecvTimeOut : ms);
}

uint32_t GlobalCtrlInstance::GetDefaultRecvTimeOut() {
    return m_recvTimeOut.load();
}

void GlobalCtrlInstance::SetCaptureMode(CAPTURE_MODE mode) {
    m_captureMode.store(mode);
}

Result GlobalCtrlInstance::GetCaptureMode(CAPTURE_MODE* mode) {
    if (mode == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    *mode = static_cast<CAPTURE_MODE>(m_captureMode.load());
    return kOk;
}

void GlobalCtrlInstance::SetNetworkEnvironment(_SDK_NET_ENV env) {
    m_netEnv.store(env);
}

Result GlobalCtrlInstance::GetNetworkEnvironment(_SDK_NET_ENV* env) {
    if (env == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    *env = static_cast<_SDK_NET_ENV>(m_netEnv.load());
    return kOk;
}

uint32_t GlobalCtrlInstance::GetTimeOutDependsOnNetwork() {
    // Any network environment other than 0 triples the wait: a receive time-out of 5000 gives
    // 30000 for environment 0 and 90000 otherwise.
    return m_recvTimeOut.load() * (m_netEnv.load() == 0 ? 6u : 18u);
}

void GlobalCtrlInstance::EnableRelogon(int on) {
    m_relogon.store(on);
}

int GlobalCtrlInstance::IsRelogonEnabled() {
    return m_relogon.load() != 0 ? 0 : -1;
}

void GlobalCtrlInstance::SetShowMode(uint32_t a, uint32_t b) {
    m_showMode[0].store(a);
    m_showMode[1].store(b);
}

Result GlobalCtrlInstance::GetShowMode(uint32_t* a, uint32_t* b) {
    if (a == nullptr || b == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    *a = m_showMode[0].load();
    *b = m_showMode[1].load();
    return kOk;
}

void GlobalCtrlInstance::SetSoundShare(int on) {
    m_soundShare.store(on);
}

int GlobalCtrlInstance::IsSoundShare() {
    return m_soundShare.load() != 0 ? 0 : -1;
}

Result GlobalCtrlInstance::SetDsoName(DSO_TYPE type, const char* name) {
    // The null test must come first, as strnlen reads the name. It looks at 257 characters at
    // most, so a name of 256 passes and a longer one is refused without reading on.
    if (name == nullptr || strnlen(name, kMaxDsoNameLen + 1) > kMaxDsoNameLen ||
        type < DSO_PLAYER || type > DSO_QOS) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    const std::lock_guard<QPR_Mutex> dso(m_dsoMutex);
    // Clearing the whole buffer supplies the terminator and removes the rest of a longer earlier
    // name.
    memset(m_dsoName[type], 0, kDsoNameLen);
    memcpy(m_dsoName[type], name, strlen(name));
    return kOk;
}

Result GlobalCtrlInstance::SetSoftDecSDKName(const char* name) {
    return SetDsoName(DSO_PLAYER, name);
}
const char* GlobalCtrlInstance::GetSoftDecSDKName() {
    return m_dsoName[DSO_PLAYER];
}
Result GlobalCtrlInstance::SetHardDecSDKName(const char* name) {
    return SetDsoName(DSO_HARDDEC, name);
}
const char* GlobalCtrlInstance::GetHardDecSDKName() {
    return m_dsoName[DSO_HARDDEC];
}
Result GlobalCtrlInstance::SetConvertSDKName(const char* name) {
    return SetDsoName(DSO_CONVERT, name);
}
const char* GlobalCtrlInstance::GetConvertSDKName() {
    return m_dsoName[DSO_CONVERT];
}
Result GlobalCtrlInstance::SetRtspTransSDKName(const char* name) {
    return SetDsoName(DSO_RTSPTRANS, name);
}
const char* GlobalCtrlInstance::GetRtspTransSDKName() {
    return m_dsoName[DSO_RTSPTRANS];
}
Result GlobalCtrlInstance::SetQosSDKName(const char* name) {
    return SetDsoName(DSO_QOS, name);
}
const char* GlobalCtrlInstance::GetQosSDKName() {
    return m_dsoName[DSO_QOS];
}

void* GlobalCtrlInstance::LoadDSo(DSO_TYPE type) {
    if (type < DSO_PLAYER || type > DSO_QOS) {
        return nullptr;
    }
    char path[kDsoNameLen];
    {
        // The name is copied so that the lock is not held while the library loads, which can take
        // long and run the library's own start-up code.
        const std::lock_guard<QPR_Mutex> dso(m_dsoMutex);
        memcpy(path, m_dsoName[type], kDsoNameLen);
    }
    path[kDsoNameLen - 1] = '\0';
    return QPR_LoadDSo(path);
}

uint32_t GlobalCtrlInstance::GetSDKBuildVersion() {
    SDK_LOG_INF("version:%s", "This qxnetsdk version is 4.1.7.3 2012_7_26.");
    return kSdkBuildVersion;
}

Result GlobalCtrlInstance::CheckInitState() {
    return m_initCount.load() != 0 ? kOk : Fail(NET_DVR_ERR_NOT_INITIALIZED);
}

const char* GlobalCtrlInstance::GetDVRTypeName(uint32_t type) {
    for (size_t i = 1; i < sizeof DVRTypeName / sizeof DVRTypeName[0]; ++i) {
        if (DVRTypeName[i].dwType == type) {
            return DVRTypeName[i].szName;
        }
    }
    return DVRTypeName[0].szName;
}

int GlobalCtrlInstance::GetInitNum() {
    return m_initCount.load();
}

int GlobalCtrlInstance::SetUpgradeType(uint8_t type) {
    // Only 0 and 1 are accepted; any other value leaves the stored type unchanged.
    if (type > 1) {
        return -1;
    }
    m_upgradeType.store(type);
    return 0;
}

uint8_t GlobalCtrlInstance::GetUpgradeType() {
    return m_upgradeType.load();
}

GlobalCtrlInstance* GetGlobalCtrl() noexcept {
    // Built on the first call; the language guarantees that this happens once even when several
    // threads call together.
    static GlobalCtrlInstance instance;
    return &instance;
}

// Returns 0 for a valid time and -1 otherwise, also for null. The year is not limited; it only
// decides the length of February.
int CheckTime(const __fTIME* t) noexcept {
    if (t == nullptr) {
        return -1;
    }
    if (t->dwMonth < 1 || t->dwMonth > 12 || t->dwDay < 1) {
        return -1;
    }
    uint32_t maxDay = 31;
    switch (t->dwMonth) {
        case 4:
        case 6:
        case 9:
        case 11:
            maxDay = 30;
            break;
        case 2:
            // February 29 passes for 2024 and 2000 but not for 1900, which is divisible by 100 and
            // not by 400.
            maxDay = IsLeapYear(t->dwYear) ? 29 : 28;
            break;
        default:
            break;
    }
    if (t->dwDay > maxDay) {
        return -1;
    }
    if (t->dwHour > 24) {
        return -1;
    }
    // Hour 24 is allowed only as 24:00:00, the end of the day; 24:00:01 is refused.
    if (t->dwHour == 24) {
        return (t->dwMinute == 0 && t->dwSecond == 0) ? 0 : -1;
    }
    return (t->dwMinute < 60 && t->dwSecond < 60) ? 0 : -1;
}

// Returns 0 when both times are valid and the start is not after the stop; equal times pass.
int CheckTimeSeq(const __fTIME* start, const __fTIME* stop) noexcept {
    if (CheckTime(start) != 0 || CheckTime(stop) != 0) {
        return -1;
    }
    const uint32_t a[6] = {start->dwYear, start->dwMonth,  start->dwDay,
                           start->dwHour, start->dwMinute, start->dwSecond};
    const uint32_t b[6] = {stop->dwYear, stop->dwMonth,  stop->dwDay,
                           stop->dwHour, stop->dwMinute, stop->dwSecond};
    // The fields run from year to second, so the first difference decides. For January 31 23:59:59
    // and February 1 00:00:00 of one year, the months 1 and 2 settle it and the later day is not
    // looked at.
    for (int i = 0; i < 6; ++i) {
        if (a[i] != b[i]) {
            return a[i] < b[i] ? 0 : -1;
        }
    }
    return 0;
}

}  // namespace netsdk
