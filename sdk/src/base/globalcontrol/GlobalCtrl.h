// The process-wide SDK control object: init count, per-thread last error,
// error texts, SDK-wide settings, the local address tables and the helper
// library names. Start-up also loads the credential settings file into the
// credential helpers' store (the one place that holds the secrets).
#ifndef NET_SDK_GLOBALCTRL_H
#define NET_SDK_GLOBALCTRL_H

#include <atomic>
#include <cstdint>

#include <netsdk/NetSdk.h>
#include "base/globalcontrol/ErrorTexts.h"
#include "base/globalcontrol/Result.h"
#include <qpr/qpr.h>

namespace netsdk {

// The SDK time record (host byte order), the public one.
using __fTIME = ::__fTIME;
static_assert(sizeof(__fTIME) == 24);

enum CAPTURE_MODE : int32_t { CAPTURE_MODE_BMP = 0, CAPTURE_MODE_JPEG = 1 };
enum _SDK_NET_ENV : int32_t { SDK_NET_ENV_LAN = 0, SDK_NET_ENV_WAN = 1 };
enum DSO_TYPE : int32_t {
    DSO_PLAYER = 0,
    DSO_HARDDEC = 1,
    DSO_CONVERT = 2,
    DSO_RTSPTRANS = 3,
    DSO_QOS = 4,
};

// One entry of the local IPv4 address table.
struct LOCAL_IPV4_ADDR {
    uint8_t byMac[6];
    uint8_t byRes;
    uint8_t byValid;
    uint32_t dwAddress;  // host byte order
    char szAddress[16];
};
// One entry of the local IPv6 address table.
struct LOCAL_IPV6_ADDR {
    uint8_t byMac[6];
    uint8_t byRes;
    uint8_t byValid;
    uint8_t byAddress[16];
};

constexpr uint32_t kLocalAddrNum = 16;
constexpr uint32_t kDsoNameLen = 260;
constexpr uint32_t kSdkBuildVersion = 0x04010703;

class GlobalCtrl {
public:
    virtual ~GlobalCtrl();
};

class GlobalCtrlInstance : public GlobalCtrl {
public:
    GlobalCtrlInstance();
    ~GlobalCtrlInstance() override;
    GlobalCtrlInstance(const GlobalCtrlInstance&) = delete;
    GlobalCtrlInstance& operator=(const GlobalCtrlInstance&) = delete;

    virtual Result InitSDK();
    virtual Result FiniSDK();

    // The calling thread's last error; only the export barrier sets it.
    virtual void SetLastError(uint32_t code);
    virtual uint32_t GetLastError();
    virtual const char* GetLastErrorMsg(uint32_t* code);

    virtual Result GetLocalIP();
    virtual void GetLocalMAC();
    virtual Result GetLocalIPAddress(uint32_t* out);
    virtual Result GetLocalIPv4String(char* out);
    virtual Result GetLocalMACAddress(uint8_t* out);
    virtual Result GetLocalIPv6Address(uint8_t* out);
    virtual int IsBindEnabled();
    virtual Result GetAllIPv4Address(char out[16][16], uint32_t* count, int* bind);
    virtual Result GetAllIPv6Address(uint8_t out[16][16], uint32_t* count, int* bind);
    virtual Result SetDefaultIPv4Index(uint32_t index, int bind);
    virtual Result SetDefaultIPv6Index(uint32_t index, int bind);

    virtual void SetReconnectPara(int enable, uint32_t interval);
    virtual void GetReconnectPara(int* enable, uint32_t* interval);
    virtual void SetConnectTimeOut(uint32_t timeOut, uint32_t attempts);
    virtual Result GetConnectTimeOut(uint32_t* timeOut, uint32_t* attempts);
    // The connect time-out alone.
    uint32_t ConnectTimeOut() const { return m_connectTimeOut.load(); }
    virtual void SetPushModeParam(int param);
    virtual Result GetPushModeParam(int* param);
    virtual int GetSessionID();
    virtual void SetDefaultRecvTimeOut(uint32_t ms);
    virtual uint32_t GetDefaultRecvTimeOut();
    virtual void SetCaptureMode(CAPTURE_MODE mode);
    virtual Result GetCaptureMode(CAPTURE_MODE* mode);
    virtual void SetNetworkEnvironment(_SDK_NET_ENV env);
    virtual Result GetNetworkEnvironment(_SDK_NET_ENV* env);
    virtual uint32_t GetTimeOutDependsOnNetwork();
    virtual void EnableRelogon(int on);
    virtual int IsRelogonEnabled();
    virtual void SetShowMode(uint32_t a, uint32_t b);
    virtual Result GetShowMode(uint32_t* a, uint32_t* b);
    virtual void SetSoundShare(int on);
    virtual int IsSoundShare();

    virtual Result SetSoftDecSDKName(const char* name);
    virtual const char* GetSoftDecSDKName();
    virtual Result SetHardDecSDKName(const char* name);
    virtual const char* GetHardDecSDKName();
    virtual Result SetConvertSDKName(const char* name);
    virtual const char* GetConvertSDKName();
    virtual Result SetRtspTransSDKName(const char* name);
    virtual const char* GetRtspTransSDKName();
    virtual Result SetQosSDKName(const char* name);
    virtual const char* GetQosSDKName();
    // The loaded library's handle; null when the type is unknown or the
    // library cannot be loaded.
    virtual void* LoadDSo(DSO_TYPE type);

    virtual uint32_t GetSDKBuildVersion();
    // Success while the SDK is started, else error 3.
    virtual Result CheckInitState();
    virtual const char* GetDVRTypeName(uint32_t type);
    virtual int GetInitNum();
    virtual int SetUpgradeType(uint8_t type);
    virtual uint8_t GetUpgradeType();

    // Whether the login's client-version ladder may step down to the
    // clear-text word (the device then receives the password unprotected).
    // Off unless the settings file switches it on (clear_text_login=on): a
    // login that would need it fails with the device's refusal.
    void SetClearTextLoginAllowed(bool allowed) { m_clearTextLogin.store(allowed); }
    bool IsClearTextLoginAllowed() const { return m_clearTextLogin.load(); }

    // The local address tables; the caller copies them under the lock.
    Result GetLocalIPv4Entry(uint32_t index, LOCAL_IPV4_ADDR* out);
    Result GetLocalIPv6Entry(uint32_t index, LOCAL_IPV6_ADDR* out);
    int GetDefaultFamily() const { return m_defaultFamily.load(); }

private:
    Result SetDsoName(DSO_TYPE type, const char* name);
    // Loads the settings file named by ORVO_SDK_SECRETS: the credential
    // secrets into the credential helpers' store and the clear-text login
    // switch. Read afresh at every first start-up; a missing or invalid
    // file is no start-up failure (a login that needs a secret fails).
    void LoadSettingsFile();

    std::atomic<int32_t> m_initCount{0};
    std::atomic<uint32_t> m_processLastError{0};
    std::atomic<uint32_t> m_defaultIPv4{0};
    std::atomic<uint32_t> m_defaultIPv6{0};
    std::atomic<int32_t> m_bind{0};
    std::atomic<int32_t> m_defaultFamily{0};
    LOCAL_IPV4_ADDR m_ipv4[kLocalAddrNum];
    LOCAL_IPV6_ADDR m_ipv6[kLocalAddrNum];
    std::atomic<int32_t> m_reconnect{1};
    std::atomic<uint32_t> m_reconnectInterval{5000};
    std::atomic<uint32_t> m_connectTimeOut{3000};
    std::atomic<uint32_t> m_connectAttempts{3};
    std::atomic<uint32_t> m_recvTimeOut{5000};
    std::atomic<int32_t> m_captureMode{0};
    std::atomic<int32_t> m_netEnv{0};
    std::atomic<int32_t> m_relogon{1};
    std::atomic<uint32_t> m_showMode[2] = {{0}, {0}};
    std::atomic<int32_t> m_soundShare{0};
    char m_dsoName[5][kDsoNameLen];
    QPR_Mutex m_initMutex;  // recursive
    QPR_Mutex m_addrMutex;  // recursive
    QPR_Mutex m_dsoMutex{QPR_MUTEX_NORMAL};
    std::atomic<int32_t> m_pushMode{0};
    std::atomic<int32_t> m_sessionCounter{1};
    std::atomic<uint8_t> m_upgradeType{0};
    std::atomic<QPR_HANDLE> m_tlsKey{QPR_INVALID_HANDLE};

    std::atomic<bool> m_refreshed{false};
    int64_t m_lastRefresh = 0;  // runtime clock, guarded by m_addrMutex
    std::atomic<bool> m_clearTextLogin{false};
};

GlobalCtrlInstance* GetGlobalCtrl() noexcept;

// 0 for a valid calendar time (a valid, not reversed pair), else -1.
int CheckTime(const __fTIME* t) noexcept;
int CheckTimeSeq(const __fTIME* start, const __fTIME* stop) noexcept;

}  // namespace netsdk

#endif
