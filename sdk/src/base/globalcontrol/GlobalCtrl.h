// The process-wide SDK control object: init count, per-thread last error,
// error texts, SDK-wide settings, the local address tables, the helper
// library names and the credential secrets read at start-up.
#ifndef NET_SDK_GLOBALCTRL_H
#define NET_SDK_GLOBALCTRL_H

#include <atomic>
#include <cstdint>

#include "NetSdk.h"
#include "qpr/qpr.h"

#if NET_SDK_HAVE_ENCRYPT
#include "sdk_encrypt.h"
#endif

// The SDK time record (host byte order).
struct __fTIME {
    uint32_t dwYear;
    uint32_t dwMonth;
    uint32_t dwDay;
    uint32_t dwHour;
    uint32_t dwMinute;
    uint32_t dwSecond;
};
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

    virtual int InitSDK();
    virtual int FiniSDK();

    virtual int SetLastError(uint32_t code);
    virtual int GetLastError(uint32_t* code);
    virtual const char* GetLastErrorMsg(uint32_t* code);

    virtual int GetLocalIP();
    virtual int GetLocalMAC();
    virtual int GetLocalIPAddress(uint32_t* out);
    virtual int GetLocalIPv4String(char* out);
    virtual int GetLocalMACAddress(uint8_t* out);
    virtual int GetLocalIPv6Address(uint8_t* out);
    virtual int IsBindEnabled();
    virtual int GetAllIPv4Address(char out[16][16], uint32_t* count, int* bind);
    virtual int GetAllIPv6Address(uint8_t out[16][16], uint32_t* count, int* bind);
    virtual int SetDefaultIPv4Index(uint32_t index, int bind);
    virtual int SetDefaultIPv6Index(uint32_t index, int bind);

    virtual int SetReconnectPara(int enable, uint32_t interval);
    virtual int GetReconnectPara(int* enable, uint32_t* interval);
    virtual int SetConnectTimeOut(uint32_t timeOut, uint32_t attempts);
    virtual int GetConnectTimeOut(uint32_t* timeOut, uint32_t* attempts);
    virtual int SetPushModeParam(int param);
    virtual int GetPushModeParam(int* param);
    virtual int GetSessionID();
    virtual int SetDefaultRecvTimeOut(uint32_t ms);
    virtual uint32_t GetDefaultRecvTimeOut();
    virtual int SetCaptureMode(CAPTURE_MODE mode);
    virtual int GetCaptureMode(CAPTURE_MODE* mode);
    virtual int SetNetworkEnvironment(_SDK_NET_ENV env);
    virtual int GetNetworkEnvironment(_SDK_NET_ENV* env);
    virtual uint32_t GetTimeOutDependsOnNetwork();
    virtual int EnableRelogon(int on);
    virtual int IsRelogonEnabled();
    virtual int SetShowMode(uint32_t a, uint32_t b);
    virtual int GetShowMode(uint32_t* a, uint32_t* b);
    virtual int SetSoundShare(int on);
    virtual int IsSoundShare();

    virtual int SetSoftDecSDKName(const char* name);
    virtual const char* GetSoftDecSDKName();
    virtual int SetHardDecSDKName(const char* name);
    virtual const char* GetHardDecSDKName();
    virtual int SetConvertSDKName(const char* name);
    virtual const char* GetConvertSDKName();
    virtual int SetRtspTransSDKName(const char* name);
    virtual const char* GetRtspTransSDKName();
    virtual int SetQosSDKName(const char* name);
    virtual const char* GetQosSDKName();
    virtual void* LoadDSo(DSO_TYPE type);

    virtual uint32_t GetSDKBuildVersion();
    virtual int CheckInitState();
    virtual const char* GetDVRTypeName(uint32_t type);
    virtual int GetInitNum();
    virtual int SetUpgradeType(uint8_t type);
    virtual uint8_t GetUpgradeType();

    // Internal test setting: the SDK's long ticks (receive time-outs, long
    // link waits, keep-alive periods, reconnect waits, the alarm proxy
    // poll) are divided by this factor; 1 (off) by default.
    void SetTestTimeScale(uint32_t divisor);
    uint32_t GetTestTimeScale() const { return m_timeScale.load(); }
    // A long tick of ms milliseconds under the test time scale (at least 1
    // when ms is not 0).
    uint32_t ScaleLongTick(uint32_t ms) const;

    // Credential secrets read from the file named by ORVO_SDK_SECRETS when
    // the SDK starts (init count 0 to 1) and cleared by the final FiniSDK;
    // a login that needs them fails when absent.
    bool HaveSecrets() const { return m_secretsLoaded.load(); }
#if NET_SDK_HAVE_ENCRYPT
    bool GetSecrets(CredentialSecrets* out);
#endif

    // Called by the final FiniSDK to unload the stream transport client
    // (registered by the RTSP link layer).
    void SetRtspUnloadFunc(void (*func)());

    // The local address tables; the caller copies them under the lock.
    int GetLocalIPv4Entry(uint32_t index, LOCAL_IPV4_ADDR* out);
    int GetLocalIPv6Entry(uint32_t index, LOCAL_IPV6_ADDR* out);
    int GetDefaultFamily() const {
        return m_defaultFamily.load();
    }

private:
    int SetDsoName(DSO_TYPE type, const char* name);
    void LoadSecrets();
    // Clears the secrets (at the final clean-up and before a new load).
    void ForgetSecrets();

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
    QPR_MUTEX_T m_initMutex;
    QPR_MUTEX_T m_addrMutex;
    QPR_MUTEX_T m_dsoMutex;
    std::atomic<int32_t> m_pushMode{0};
    std::atomic<int32_t> m_sessionCounter{1};
    std::atomic<uint8_t> m_upgradeType{0};
    std::atomic<QPR_HANDLE> m_tlsKey{QPR_INVALID_HANDLE};

    std::atomic<bool> m_refreshed{false};
    int64_t m_lastRefresh = 0;  // runtime clock, guarded by m_addrMutex
    std::atomic<uint32_t> m_timeScale{1};
    std::atomic<bool> m_secretsLoaded{false};
#if NET_SDK_HAVE_ENCRYPT
    CredentialSecrets m_secrets{};  // guarded by m_initMutex
#endif
    std::atomic<void (*)()> m_rtspUnload{nullptr};
};

GlobalCtrlInstance* GetGlobalCtrl() noexcept;

// English message of an error code; "Unknown Error" outside the tables.
const char* GetErrorMsg(uint32_t code) noexcept;

int CheckTime(const __fTIME* t) noexcept;
int CheckTimeSeq(const __fTIME* start, const __fTIME* stop) noexcept;

// Sets the calling thread's last error (shorthand for modules).
inline void SetSdkLastError(uint32_t code) {
    GetGlobalCtrl()->SetLastError(code);
}

#endif
