// One live preview: the stream link to the device (private TCP link, or a
// TCP command link plus a UDP or multicast data link, or an RTSP link), the
// header and data delivery to the caller's callbacks, the keep-alive and the
// reconnect after too many receive time-outs.
#ifndef NET_SDK_NETPREVIEWSESSION_H
#define NET_SDK_NETPREVIEWSESSION_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include <netsdk/NetSdkPreview.h>
#include "module/ModuleSession.h"
#include "module/SessionLink.h"
#include <qpr/qpr.h>

namespace netsdk {

// Caller-side address texts: IPv4 text, then IPv6 text (144 bytes).
struct __IPADDR {
    char sIpV4[16];
    char sIpV6[128];
};
static_assert(sizeof(__IPADDR) == 144);

// (handle, type, data, length, user) callbacks installed inside the SDK.
using REALDATA_CALLBACK = void (*)(int32_t handle, uint32_t type, uint8_t* data, uint32_t length,
                                   uint32_t user);

// The internal preview request (zeroed before it is filled).
struct __PREVIEWPARA {
    int32_t lUserID;
    int32_t lChannel;
    int32_t bBlock;         // 1: the start links before returning
    uint32_t nPreviewMode;  // link mode (remapped by the session at start)
    uint32_t dwStreamType;  // 0 main, 1 sub
    void* hPlayWnd;         // carried, not used
    __IPADDR struMultiCastIP;
    int32_t bAudioOnly;
    PREVIEW_DATA_CALLBACK cbreal;
    void* userdatap;
    REALDATA_CALLBACK fRealData;  // second data callback (SetRealDataCallBack)
    uint32_t dwRealUser;
    REALDATA_CALLBACK stand;  // standard RTP data, RTSP links only
    uint32_t dwStandUser;
    int32_t bZeroChan;
};

// Copies a group address text into the request: a text with ':' into the
// IPv6 field (at most 127 characters), any other into the IPv4 field (at
// most 15); both stay zero-terminated. Null leaves both empty.
void CopyStrIPtoStruct(__IPADDR* out, const char* text) noexcept;

// Picture-effect level (1..10) and device byte, both ways.
uint8_t EffectLevelToByte(uint32_t level) noexcept;
uint32_t EffectByteToLevel(uint8_t value) noexcept;

class CNetPreviewSession : public CBaseSession<CNetPreviewSession> {
public:
    static constexpr uint32_t kPoolGrowth = 8;
    static constexpr uint32_t kHeaderBufLen = 100;
    static constexpr uint32_t kMediaHeaderLen = 40;

    CNetPreviewSession();
    ~CNetPreviewSession() override;

    int GetSessionUserIndex() override { return m_userID.load(); }
    void SessionStop() override;
    void SessionFini() override {}

    void PreviewInit() {}
    Result PreviewStart(int slot, const __PREVIEWPARA* para);
    Result ClientGetVideoEffect(uint32_t* bright, uint32_t* contrast, uint32_t* saturation,
                                uint32_t* hue);
    Result ClientSetVideoEffect(uint32_t bright, uint32_t contrast, uint32_t saturation,
                                uint32_t hue);
    Result SetRealDataCallBack(REALDATA_CALLBACK callback, uint32_t user);
    Result GetUIDAndChannel(int32_t* user, int32_t* channel);
    Result PTZCtrl(uint32_t command, const void* buffer, uint32_t length);

    // The link mode the session uses for a caller's mode (support: the
    // device's support byte 1).
    static uint32_t RemapPreviewMode(uint32_t callerMode, uint8_t support) noexcept;
    // Port of the second link (UDP / multicast), modulo 65536.
    static uint16_t SecondLinkPort(uint16_t commandPort, uint32_t usedMode, uint32_t channel,
                                   uint32_t streamType, bool zeroChannel,
                                   uint32_t portOffset) noexcept;
    // Device command that opens the link.
    static uint32_t LinkCommand(uint32_t usedMode, bool audioOnly, bool zeroChannel) noexcept;

private:
    static void* CommandThreadEntry(void* arg);
    static int RecvDataCallBack(void* ctx, const void* data, uint32_t length, uint32_t status);

    void CommandThread();
    Result MainPreview();
    Result LinkToDvr();
    Result OpenSecondLink();
    Result BuildRtspRequest(char* url, uint32_t urlSize, char* credentials, uint32_t credSize);
    // -2 reconnecting off or not allowed, -1 stopped, 0 relinked.
    int RelinkToDvr();
    void CloseLinks();
    // One tick of the command thread (50 ms); ends early once a stop began.
    // The link failed, or timed out as often as the limit allows.
    bool LinkDown() const;
    // Asleep until the link is down, the session ends, or the keep-alive
    // noted at that tick of the runtime's clock is due again.
    void WaitForWork(uint32_t keepAliveNoted);
    // Ticks of 50 ms, cut short when the session ends.
    void WaitTicks(uint32_t ticks);
    // On the receive thread: true once the header of the current links has
    // gone out, false when a stop began first.
    bool WaitHeaderDelivered();
    void DeliverHeader();
    void InputDataToCBFunc(uint32_t type, const uint8_t* data, uint32_t length);
    bool UsesMainLinkForData() const { return m_usedMode == 0 || m_rtsp.load() != 0; }
    int UserID() const { return m_userID.load(); }

    CSessionLink m_mainLink;
    int m_nSessionIndex = -1;
    __PREVIEWPARA m_PreviewPara{};  // callbacks guarded by m_cbLock
    uint32_t m_usedMode = 0;
    std::atomic<int> m_rtsp{0};
    CSessionLink m_secLink;
    std::atomic<uint32_t> m_portOffset{0};
    QPR_HANDLE m_thread = QPR_INVALID_HANDLE;
    std::atomic<int> m_threadExit{0};
    std::atomic<uint32_t> m_timeoutCount{0};
    // Set by a receive error (an RTSP link's lost keep-alive among them) and
    // kept until the command thread reconnects: data that the link still
    // delivers afterwards must not clear it as it clears the time-out count.
    std::atomic<bool> m_linkFailed{false};
    std::atomic<uint32_t> m_timeoutLimit{6};
    std::atomic<int> m_allocFailed{0};
    std::atomic<int> m_stop{0};
    uint8_t m_header[kHeaderBufLen] = {};
    std::atomic<uint32_t> m_nHeadLen{0};
    uint8_t m_rtspHeader[kHeaderBufLen] = {};
    std::atomic<uint32_t> m_rtspHeadLen{0};
    std::atomic<uint32_t> m_reconnectCount{0};
    std::atomic<bool> m_headerOut{false};  // the header of the current links went out

    std::atomic<int> m_userID{-1};
    bool m_linkCounted = false;
    // Guards the callbacks of m_PreviewPara and the header buffers.
    std::mutex m_cbLock;
    std::mutex m_tickMutex;
    std::condition_variable m_tickCond;
};

}  // namespace netsdk

#endif
