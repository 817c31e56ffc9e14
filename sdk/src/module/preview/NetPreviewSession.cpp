/*
 * Runs one live preview from connection to teardown. A start opens a command link to the device
 * and, when that link does not carry the stream itself, a second data link on a derived port. A
 * command thread then hands the media header to the user's callbacks, lets data flow, sends
 * keep-alives and reconnects when the link fails. Receive callbacks come in from the link layer
 * and share m_tickMutex and m_tickCond with that thread for wake-ups, while m_cbLock guards the
 * callback set and the cached headers. SessionStop raises m_stop first, interrupts the links,
 * joins the thread and only then closes the links.
 */
#include "module/preview/NetPreviewSession.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "base/globalcontrol/GlobalCtrl.h"
#include "base/protocol/CommandLink.h"
#include "base/protocol/Protocol.h"
#include "base/sdklog/SdkLog.h"
#include "base/usercontrol/UserCtrl.h"
#include "base/globalcontrol/ExceptionSink.h"
#include <qpr/qpr_clock.h>

namespace netsdk {

namespace {

constexpr int32_t kCommandThreadStack = 256 * 1024;
// The unit in which WaitTicks counts: 20 ticks make one second.
constexpr uint32_t kTickMs = 50;
constexpr uint32_t kKeepAlivePeriodMs = 5000;
// The receive timeout set on the data link. CommandThread divides the network timeout by the same
// 10000 to get its limit of timeouts in a row, so the two must change together.
constexpr uint32_t kDataRecvTimeOut = 10000;
constexpr uint32_t kLinkReplyBufSize = 512;
// Tested in the support byte by RemapPreviewMode, which turns caller mode 0 into RTSP mode 7 when
// it is set.
constexpr uint32_t kSupportRtspBit = 0x80;
constexpr uint16_t kDefaultRtspPort = 554;
constexpr uint16_t kHttpRtspPort = 80;
constexpr uint32_t kRtspPortReplyLen = 60;
const char kDefaultMultiCastGroup[] = "234.5.6.7";

// Device bytes for effect levels 1 to 10, indexed by level - 1. The values must stay ascending and
// start with 0, because EffectByteToLevel searches from the top and relies on the first entry
// matching any byte.
constexpr uint8_t kDvrVal[10] = {0, 25, 50, 75, 100, 128, 160, 192, 224, 255};

// Keeps the low 32 bits of a pointer, enough for a log field but not to be turned back into a
// pointer.
unsigned Ptr32(const void* p) {
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
}

}  // namespace

// Fills one of the two text fields, chosen by whether the text contains a colon, and leaves the
// other empty; OpenSecondLink relies on that to tell the families apart. A null text gives an
// empty address.
void CopyStrIPtoStruct(__IPADDR* out, const char* text) noexcept {
    if (out == nullptr) {
        return;
    }
    std::memset(out, 0, sizeof *out);
    if (text == nullptr) {
        return;
    }
    if (std::strchr(text, ':') != nullptr) {
        // The structure was zeroed and at most size - 1 bytes are copied, so the text stays
        // terminated even when it is cut off.
        std::strncpy(out->sIpV6, text, sizeof out->sIpV6 - 1);
    } else {
        std::strncpy(out->sIpV4, text, sizeof out->sIpV4 - 1);
    }
}

// Levels outside 1 to 10 are clamped to the ends: 0 gives the same byte as level 1, and 11 the
// same 255 as level 10. Level 6, for example, reads kDvrVal[5] and gives 128.
uint8_t EffectLevelToByte(uint32_t level) noexcept {
    if (level == 0) {
        return 0;
    }
    if (level > 10) {
        return 255;
    }
    return kDvrVal[level - 1];
}

// Returns the highest level whose table value does not exceed the byte, so values between two
// entries round down. A byte of 130 gives level 6, since 128 fits and 160 does not. Bytes made by
// EffectLevelToByte from levels 1 to 10 come back as the same level.
uint32_t EffectByteToLevel(uint8_t value) noexcept {
    for (uint32_t level = 10; level >= 1; --level) {
        if (kDvrVal[level - 1] <= value) {
            return level;
        }
    }
    return 1;
}

CNetPreviewSession::CNetPreviewSession() {
    std::memset(&m_PreviewPara, 0, sizeof m_PreviewPara);
}

CNetPreviewSession::~CNetPreviewSession() = default;

// Translates the caller's mode into the one used on the wire, where 7 and 8 are RTSP modes. Caller
// mode 0 becomes 7 only when the device reports RTSP support, mode 3 is served as mode 1, and
// unknown modes pass through for LinkToDvr to judge.
uint32_t CNetPreviewSession::RemapPreviewMode(uint32_t callerMode, uint8_t support) noexcept {
    switch (callerMode) {
        case 0:
            return (support & kSupportRtspBit) != 0 ? 7 : 0;
        case 1:
            return 1;
        case 2:
            return 2;
        case 3:
            return 1;
        case 4:
            return 7;
        case 5:
            return 8;
        default:
            return callerMode;
    }
}

// The data port is the command port plus a base chosen by mode, stream type and zero channel. With
// command port 8000 and channel 1, the main stream in mode 2 uses 8000 + 600 + 1 = 8601, and mode
// 1 with a port offset of 0 uses 8000 + 200 + 6 = 8206. Only mode 1 takes portOffset into account.
uint16_t CNetPreviewSession::SecondLinkPort(uint16_t commandPort, uint32_t usedMode,
                                            uint32_t channel, uint32_t streamType, bool zeroChannel,
                                            uint32_t portOffset) noexcept {
    uint32_t add = 0;
    if (usedMode == 1) {
        add = (zeroChannel ? 1736u : 200u) + 6u * channel + portOffset;
    } else if (streamType == 1) {
        add = (zeroChannel ? 920u : 664u) + channel;
    } else {
        add = (zeroChannel ? 856u : 600u) + channel;
    }
    // The sum wraps within 16 bits, so a high command port gives a low data port instead of an
    // out-of-range value.
    return static_cast<uint16_t>((commandPort + add) & 0xFFFFu);
}

// Audio-only takes precedence over both mode and zero channel. Otherwise modes 1 and 2 are reached
// by adding to the base command, so the protocol's command values must stay consecutive after each
// base.
uint32_t CNetPreviewSession::LinkCommand(uint32_t usedMode, bool audioOnly,
                                         bool zeroChannel) noexcept {
    if (audioOnly) {
        return PROTO_CMD_AUDIO_PREVIEW;
    }
    const uint32_t base = zeroChannel ? PROTO_CMD_ZERO_PREVIEW : PROTO_CMD_TCP_PREVIEW;
    if (usedMode == 1) {
        return base + 1;
    }
    if (usedMode == 2) {
        return base + 2;
    }
    return base;
}

// ------------------------------------------------------------------ start

Result CNetPreviewSession::PreviewStart(int slot, const __PREVIEWPARA* para) {
    // Nothing has been stored or opened yet, so a null parameter block leaves the session as it
    // was.
    if (para == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    SDK_LOG_INF(
        "[%d] userid[%d] this[%x]PreviewStart in block[%d] cbreal[%x]stand[%d] userdatap[%x] "
        "dw[%x]",
        slot, para->lUserID, Ptr32(this), para->bBlock,
        Ptr32(reinterpret_cast<const void*>(para->cbreal)), para->stand != nullptr ? 1 : 0,
        Ptr32(para->userdatap), para->dwRealUser);
    {
        // InputDataToCBFunc reads the callbacks and their user values under this lock, so the set
        // is replaced as a whole.
        std::lock_guard<std::mutex> g(m_cbLock);
        m_PreviewPara = *para;
    }
    m_userID.store(para->lUserID);
    uint8_t support = 0;
    // On failure support keeps its initial 0, and mode 0 then stays 0 instead of turning into
    // RTSP.
    GetUserCtrl()->GetDvrSupport(para->lUserID, &support).Ignore();
    m_usedMode = RemapPreviewMode(para->nPreviewMode, support);
    m_PreviewPara.nPreviewMode = m_usedMode;
    m_nSessionIndex = slot;

    // A blocking start connects on the caller's thread and returns the connection error directly.
    // Otherwise CommandThread connects, and a failure reaches the user as an exception message.
    if (m_PreviewPara.bBlock != 0) {
        NETSDK_TRY(MainPreview());
    }
    m_thread =
        QPR_Thread_Create(&CNetPreviewSession::CommandThreadEntry, this, kCommandThreadStack, 0);
    if (m_thread == QPR_INVALID_HANDLE) {
        SDK_LOG_ERR("[%d] preview start command thread failed[syserr: %d]", slot,
                    QPR_GetSystemLastError());
        // A blocking start may already have opened links, and without a command thread nothing
        // would serve them.
        CloseLinks();
        return Fail(NET_DVR_ERR_RESOURCE);
    }
    // Remembers whether the count really went up, so that SessionStop lowers it only in that case.
    m_linkCounted = GetUserCtrl()->IncreaseLongLinkNumByUIDType(UID_LINK_PREVIEW, UserID()).ok();
    SDK_LOG_INF("[%d] PreviewStart out", slot);
    return kOk;
}

void CNetPreviewSession::CloseLinks() {
    m_secLink.Close();
    m_mainLink.Close();
}

// Writes the stream URL and a "name:password" text for the RTSP link. Channel 1 of the main stream
// ends in mpeg4/ch01/main/av_stream, and zero channel 1 of the sub stream in
// mpeg4/ch00/zero01/sub/av_stream. The caller must wipe the credentials buffer after use.
Result CNetPreviewSession::BuildRtspRequest(char* url, uint32_t urlSize, char* credentials,
                                            uint32_t credSize) {
    const int user = UserID();
    UserCtrlInstance* uc = GetUserCtrl();
    QPR_ADDR_T dev{};
    NETSDK_TRY(uc->GetDvrAddress(user, &dev));
    uint16_t port = kHttpRtspPort;
    // Mode 8 uses port 80 without asking. For the other modes the device is asked for its RTSP
    // port, a big-endian 16-bit value at offset 4, and 554 stays when the request fails or returns
    // fewer than 6 bytes.
    if (m_usedMode != 8) {
        uint8_t reply[kRtspPortReplyLen] = {};
        uint32_t got = 0;
        port = kDefaultRtspPort;
        if (SimpleCommandToDvr(user, PROTO_CMD_GET_RTSPPORT, nullptr, 0, 0, reply, sizeof reply,
                               &got)
                .ok() &&
            got >= 6) {
            port = GetBE16(reply + 4);
        }
    }
    char path[64];
    if (m_PreviewPara.bZeroChan != 0) {
        std::snprintf(path, sizeof path, "mpeg4/ch00/zero%02d", m_PreviewPara.lChannel);
    } else {
        std::snprintf(path, sizeof path, "mpeg4/ch%02d", m_PreviewPara.lChannel);
    }
    const char* stream = m_PreviewPara.dwStreamType == 1 ? "sub" : "main";
    const char* host = QPR_GetAddrString(&dev);
    if (host == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    // An IPv6 host goes into brackets, since its own colons could not be told from the one before
    // the port.
    const char* form = QPR_GetAddrType(&dev) == QPR_AF_INET6 ? "rtsp://[%s]:%d/%s/%s/av_stream"
                                                             : "rtsp://%s:%d/%s/%s/av_stream";
    std::snprintf(url, urlSize, form, host, static_cast<int>(port), path, stream);
    char name[kUserNameLen + 1] = {};
    char password[kUserPasswordLen + 1] = {};
    uc->GetDvrUserName(user, name).Ignore();
    uc->GetDvrPassWord(user, password).Ignore();
    std::snprintf(credentials, credSize, "%s:%s", name, password);
    explicit_bzero(password, sizeof password);
    return kOk;
}

// Opens the command link, asks for the stream on it and caches the media header from the reply.
// The lambda is one attempt: it reads the login values afresh and resets its own results, so a
// repeated attempt does not work with stale ones.
Result CNetPreviewSession::LinkToDvr() {
    const int slot = m_nSessionIndex;
    // A link still published here would be lost by opening another, so callers must run CloseLinks
    // before they connect again.
    if (m_mainLink.Load() != -1) {
        SDK_LOG_ERR("[%d]LinkToDvr cmd[%d] err[%d]", slot, m_mainLink.Load(),
                    NET_DVR_ERR_CALL_ORDER);
        return Fail(NET_DVR_ERR_CALL_ORDER);
    }
    const int user = UserID();
    UserCtrlInstance* uc = GetUserCtrl();
    const bool zero = m_PreviewPara.bZeroChan != 0;
    __CONNECT_COND cond{};
    cond.dwCommand = LinkCommand(m_usedMode, m_PreviewPara.bAudioOnly != 0, zero);
    NETSDK_TRY(uc->GetDvrAddress(user, &cond.struDevAddr));
    cond.dwConnectTimeOut = GetGlobalCtrl()->ConnectTimeOut();
    SDK_LOG_INF("[%d][%s:%d]preview LinkToDvr", slot, QPR_GetAddrString(&cond.struDevAddr),
                QPR_GetAddrPort(&cond.struDevAddr));

    bool sendFailed = false;
    uint32_t lastStatus = 0;
    const Result linked = m_mainLink.Connect(user, &m_stop, [&](uint32_t* status) -> Result {
        sendFailed = false;
        m_rtsp.store(0);
        uc->GetDvrUserId(user, &cond.dwUserID).Ignore();
        uc->GetDvrProtocolVersion(user, &cond.dwProtocolVersion).Ignore();
        uc->GetStreamProtocol(user, &cond.dwStreamProtocol).Ignore();
        // Each stream type has its own four bits in the stream protocol value. 0x1000 selects RTSP
        // for stream type 0 (0x1000 & 0xF000), but not for type 1 (0x1000 & 0xF0 is 0). Other
        // stream types keep a zero mask and never use RTSP.
        uint32_t mask = 0;
        if (m_PreviewPara.dwStreamType == 0) {
            mask = 0xF000;
        } else if (m_PreviewPara.dwStreamType == 1) {
            mask = 0xF0;
        }
        const bool rtsp = (cond.dwStreamProtocol & mask) != 0;

        uint8_t body[8];
        char url[256] = {};
        char credentials[kUserNameLen + kUserPasswordLen + 2] = {};
        __DATA_BUF send{};
        uint8_t reply[kLinkReplyBufSize] = {};
        __RECV_COND recv{};
        recv.pBuf = reply;
        recv.dwBufSize = sizeof reply;
        if (rtsp) {
            // The RTSP instance of the command-link layer serves link modes
            // 4 to 8; it carries the URL as its request and takes the
            // credential text from the receive buffer.
            m_rtsp.store(1);
            // Modes 7 and 8 are already RTSP link modes; lower ones are shifted by 4, so mode 1
            // becomes 5.
            cond.dwLinkMode = (m_usedMode == 7 || m_usedMode == 8) ? m_usedMode : m_usedMode + 4;
            if (const Result r = BuildRtspRequest(url, sizeof url, credentials, sizeof credentials);
                !r.ok()) {
                m_rtsp.store(0);
                return r;
            }
            send.pBuf = url;
            send.dwLen = static_cast<uint32_t>(std::strlen(url));
            // The reply buffer now holds the credentials as input, which is why the RTSP exits
            // after this point wipe it, including the successful one.
            std::memcpy(reply, credentials, std::strlen(credentials) + 1);
            explicit_bzero(credentials, sizeof credentials);
        } else {
            // Without RTSP the modes above LINK_MODE_RTP_UDP have no transport here, so they are
            // refused before a connection is opened.
            if (m_usedMode > LINK_MODE_RTP_UDP) {
                SDK_LOG_ERR("[%d] m_PreviewPara.nPreviewMode > PRT_RTP", slot);
                return Fail(NET_DVR_ERR_PARAMETER);
            }
            // The command link is TCP whatever the preview mode; the mode shows in the command
            // code and in the second link. The request is two big-endian words, so channel 2 with
            // stream type 1 is sent as 00 00 00 02 00 00 00 01.
            cond.dwLinkMode = LINK_MODE_TCP;
            PutBE32(body, static_cast<uint32_t>(m_PreviewPara.lChannel));
            PutBE32(body + 4, m_PreviewPara.dwStreamType);
            send.pBuf = body;
            send.dwLen = sizeof body;
        }
        // Only a link that carries the stream itself gets the data callback. In the other modes
        // OpenSecondLink registers it on the data link.
        const bool withCallBack = m_usedMode == 0 || rtsp;
        int link = -1;
        if (const Result r = OpenCommandConnection(
                &cond, withCallBack ? &CNetPreviewSession::RecvDataCallBack : nullptr,
                withCallBack ? this : nullptr, &link);
            !r.ok()) {
            explicit_bzero(reply, sizeof reply);
            SDK_LOG_ERR("[%d] preview OpenCommandConnection with[%u] failed", slot,
                        cond.dwLinkMode);
            m_rtsp.store(0);
            return r;
        }
        // Published before the request goes out, so that SessionStop can find the link and
        // interrupt the wait for the reply.
        if (!m_mainLink.Publish(link, m_stop)) {
            explicit_bzero(reply, sizeof reply);
            return Fail(NET_DVR_ERR_CALL_ORDER);  // stopped meanwhile
        }
        const Result sent = SendCommandWithRecv(link, cond.dwCommand, &send, &recv);
        if (sent.ok()) {
            if (rtsp) {
                uint32_t len = recv.dwRecvLen;
                if (len != kMediaHeaderLen) {
                    SDK_LOG_DBG("[%d] stdheadlen %d", slot, static_cast<int>(len));
                }
                // A longer reply is accepted and cut to the header length; a shorter one would
                // leave part of the header undefined.
                if (recv.dwRecvLen < kMediaHeaderLen) {
                    explicit_bzero(reply, sizeof reply);
                    return Fail(NET_DVR_ERR_BAD_DATA);
                }
                // DeliverHeader and SetRealDataCallBack copy the header under the same lock, so
                // they see neither a half-written header nor a length that does not belong to it.
                std::lock_guard<std::mutex> g(m_cbLock);
                std::memcpy(m_rtspHeader, reply, kMediaHeaderLen);
                m_rtspHeadLen.store(kMediaHeaderLen);
            } else {
                // u32 header length, the 40-byte header, u32 port offset.
                if (recv.dwRecvLen < 4 + kMediaHeaderLen + 4) {
                    SDK_LOG_ERR("[%d] preview link reply of %u bytes is too short", slot,
                                recv.dwRecvLen);
                    return Fail(NET_DVR_ERR_BAD_DATA);
                }
                // The length field is only compared for the log. The copy uses the fixed
                // kMediaHeaderLen, so a wrong value from the device cannot change how much is
                // read.
                const uint32_t headLen = GetBE32(reply);
                if (headLen != kMediaHeaderLen) {
                    SDK_LOG_DBG("[%d] m_nHeadLen %d", slot, static_cast<int>(headLen));
                }
                std::lock_guard<std::mutex> g(m_cbLock);
                std::memcpy(m_header, reply + 4, kMediaHeaderLen);
                m_nHeadLen.store(kMediaHeaderLen);
                // Found at offset 44, after the length word and the 40-byte header. OpenSecondLink
                // needs it for the port, so the command link has to come first.
                m_portOffset.store(GetBE32(reply + 4 + kMediaHeaderLen));
            }
            explicit_bzero(reply, sizeof reply);
            return kOk;
        }
        explicit_bzero(reply, sizeof reply);
        SDK_LOG_ERR("[%d]preview SendCommand failed with status[%u]2", slot, recv.dwStatus);
        // Tells a request that failed on an open link from a connection that never opened; only
        // the former is logged again after Connect returns.
        sendFailed = true;
        lastStatus = recv.dwStatus;
        *status = recv.dwStatus;
        return sent;
    });
    if (!linked.ok() && sendFailed) {
        SDK_LOG_ERR("[%d]preview SendCommand failed with status[%u]3", slot, lastStatus);
    }
    return linked;
}

// Opens the data link for the modes whose stream does not travel on the command link. It must
// follow a successful LinkToDvr, which supplies the port offset.
Result CNetPreviewSession::OpenSecondLink() {
    const int slot = m_nSessionIndex;
    const int user = UserID();
    __CONNECT_COND cond{};
    const bool zero = m_PreviewPara.bZeroChan != 0;
    cond.dwLinkMode = m_usedMode;
    cond.dwCommand = LinkCommand(m_usedMode, m_PreviewPara.bAudioOnly != 0, zero);
    UserCtrlInstance* uc = GetUserCtrl();
    uc->GetDvrUserId(user, &cond.dwUserID).Ignore();
    uc->GetDvrProtocolVersion(user, &cond.dwProtocolVersion).Ignore();
    uc->GetStreamProtocol(user, &cond.dwStreamProtocol).Ignore();
    QPR_ADDR_T dev{};
    NETSDK_TRY(uc->GetDvrAddress(user, &dev));
    cond.dwConnectTimeOut = GetGlobalCtrl()->ConnectTimeOut();
    const uint16_t port = SecondLinkPort(QPR_GetAddrPort(&dev), m_usedMode,
                                         static_cast<uint32_t>(m_PreviewPara.lChannel),
                                         m_PreviewPara.dwStreamType, zero, m_portOffset.load());
    cond.struDevAddr = dev;
    // The address structure keeps the port in network byte order, while SecondLinkPort works in
    // host order.
    cond.struDevAddr.wPort = htons(port);
    const bool ipv6 = QPR_GetAddrType(&dev) == QPR_AF_INET6;
    if (ipv6) {
        uint8_t a[16] = {};
        GetGlobalCtrl()->GetLocalIPv6Address(a).Ignore();
        QPR_MakeAddr6ByInt(a, port, &cond.struLocalAddr);
    } else {
        // The same port number is used on the local side. If no local IPv4 address is known, the
        // local address stays zeroed.
        char text[16] = {};
        GetGlobalCtrl()->GetLocalIPv4String(text).Ignore();
        text[15] = '\0';
        if (text[0] != '\0') {
            QPR_MakeAddrByString(QPR_AF_INET, text, port, &cond.struLocalAddr);
        }
    }
    // The caller's IPv4 group comes first, then the IPv6 group, and the built-in group serves when
    // both are empty.
    if (m_usedMode == LINK_MODE_MCAST) {
        const __IPADDR& g = m_PreviewPara.struMultiCastIP;
        if (g.sIpV4[0] != '\0') {
            QPR_MakeAddrByString(QPR_AF_INET, g.sIpV4, port, &cond.struMultiCastAddr);
        } else if (g.sIpV6[0] != '\0') {
            QPR_MakeAddrByString(QPR_AF_INET6, g.sIpV6, port, &cond.struMultiCastAddr);
        } else {
            QPR_MakeAddrByString(QPR_AF_INET, kDefaultMultiCastGroup, port,
                                 &cond.struMultiCastAddr);
        }
    }
    SDK_LOG_INF("[%d] preview sec-link to dvr ip[%s], port[%u], type[%d]", slot,
                QPR_GetAddrString(&dev), static_cast<unsigned>(port), static_cast<int>(m_usedMode));
    int link = -1;
    if (const Result r =
            OpenCommandConnection(&cond, &CNetPreviewSession::RecvDataCallBack, this, &link);
        !r.ok()) {
        SDK_LOG_ERR("[%d] preview sec-link[%d] fail", slot, link);
        return r;
    }
    // SessionStop may have run while the connection was being made; Publish checks m_stop so that
    // a late link is not kept by a stopped session.
    if (!m_secLink.Publish(link, m_stop)) {
        return Fail(NET_DVR_ERR_CALL_ORDER);  // stopped meanwhile
    }
    SDK_LOG_INF("[%d] preview sec-link[%x] succ", slot, static_cast<unsigned>(link));
    // A failure here is ignored, because the link is already usable without the larger buffer.
    CommandEnlargeBufferSize(link, 1, 8).Ignore();
    return kOk;
}

// Builds the set of links for one connection. A blocking start calls it on the caller's thread, a
// non-blocking one on the command thread, and RelinkToDvr calls it again for each attempt.
Result CNetPreviewSession::MainPreview() {
    // The links about to open deliver nothing before the next header.
    m_headerOut.store(false);
    // A failure left over from the previous links would make LinkDown true and trigger another
    // reconnect at once.
    m_linkFailed.store(false);
    if (const Result r = LinkToDvr(); !r.ok()) {
        SDK_LOG_ERR("[%d] preview MainPreview link failed!!!", m_nSessionIndex);
        return r;
    }
    if (UsesMainLinkForData()) {
        CommandEnlargeBufferSize(m_mainLink.Load(), 1, 8).Ignore();
        return kOk;
    }
    if (const Result r = OpenSecondLink(); !r.ok()) {
        // The command link is open at this point. Left open, it would make the next LinkToDvr fail
        // with a call-order error.
        CloseLinks();
        SDK_LOG_ERR("[%d] preview MainPreview link failed!!!", m_nSessionIndex);
        return r;
    }
    return kOk;
}

// ------------------------------------------------------------------ delivery

void CNetPreviewSession::InputDataToCBFunc(uint32_t type, const uint8_t* data, uint32_t length) {
    // The callbacks are copied under m_cbLock and called after it is released. The mutex is not
    // recursive, so a callback that calls SetRealDataCallBack would otherwise block on itself.
    PREVIEW_DATA_CALLBACK real = nullptr;
    void* realUser = nullptr;
    REALDATA_CALLBACK second = nullptr;
    uint32_t secondUser = 0;
    REALDATA_CALLBACK stand = nullptr;
    uint32_t standUser = 0;
    {
        std::lock_guard<std::mutex> g(m_cbLock);
        real = m_PreviewPara.cbreal;
        realUser = m_PreviewPara.userdatap;
        second = m_PreviewPara.fRealData;
        secondUser = m_PreviewPara.dwRealUser;
        stand = m_PreviewPara.stand;
        standUser = m_PreviewPara.dwStandUser;
    }
    uint8_t* buf = const_cast<uint8_t*>(data);
    const int slot = m_nSessionIndex;
    // RTSP data arrives as RTP packets, whose second byte holds the marker bit and a 7-bit payload
    // type. 0xE0 masks to 96 and is reported as video; 0 and 98 are audio, and other payload types
    // are passed on as the number itself. Packets under 2 bytes keep the given type.
    if (m_rtsp.load() != 0 && type != DATATYPE_SYSTEM_HEADER) {
        if (length >= 2) {
            const uint32_t pt = data[1] & 0x7Fu;
            type = pt == 96 ? DATATYPE_STD_VIDEO : (pt == 0 || pt == 98) ? DATATYPE_STD_AUDIO : pt;
        }
        // This callback gets RTSP packets only, neither the header nor data of the device's own
        // protocol.
        if (stand != nullptr) {
            stand(slot, type, buf, length, standUser);
        }
    }
    if (real != nullptr) {
        real(slot, type, buf, length, realUser);
    }
    if (second != nullptr) {
        second(slot, type, buf, length, secondUser);
    }
}

// Copies the cached header for the protocol in use, then delivers it after the lock is released,
// because InputDataToCBFunc takes m_cbLock itself. A length of 0 means that no header has arrived,
// and nothing is sent.
void CNetPreviewSession::DeliverHeader() {
    uint8_t header[kHeaderBufLen];
    uint32_t len = 0;
    {
        std::lock_guard<std::mutex> g(m_cbLock);
        if (m_rtsp.load() != 0) {
            len = m_rtspHeadLen.load();
            std::memcpy(header, m_rtspHeader, sizeof header);
        } else {
            len = m_nHeadLen.load();
            std::memcpy(header, m_header, sizeof header);
        }
    }
    if (len != 0) {
        InputDataToCBFunc(DATATYPE_SYSTEM_HEADER, header, len);
    }
}

// Returns 0 after data and timeouts, and -1 once the session is stopping or the link has failed.
// It does not reconnect itself: it records the state and wakes the command thread.
int CNetPreviewSession::RecvDataCallBack(void* ctx, const void* data, uint32_t length,
                                         uint32_t status) {
    auto* self = static_cast<CNetPreviewSession*>(ctx);
    if (self == nullptr || self->m_stop.load() != 0) {
        return -1;
    }
    const int slot = self->m_nSessionIndex;
    switch (status) {
        case RECV_STATUS_DATA:
            // Any data clears the count, so only timeouts in a row lead to a reconnect.
            self->m_timeoutCount.store(0);
            if (!self->WaitHeaderDelivered()) {
                return -1;
            }
            if (data != nullptr && length != 0) {
                self->InputDataToCBFunc(
                    self->m_PreviewPara.bAudioOnly != 0 ? DATATYPE_AUDIO_STREAM : DATATYPE_STREAM,
                    static_cast<const uint8_t*>(data), length);
            }
            return 0;
        case RECV_STATUS_TIMEOUT: {
            uint32_t n = 0;
            {
                // The count changes under the mutex so that the command thread cannot test it,
                // miss this change and then sleep through the notification.
                std::lock_guard<std::mutex> g(self->m_tickMutex);
                n = self->m_timeoutCount.fetch_add(1) + 1;
            }
            self->m_tickCond.notify_all();
            SDK_LOG_DBG("[%d] preview recv timeout [%d], rct[%d], maxtimes[%d]!", slot,
                        static_cast<int>(n), static_cast<int>(self->m_reconnectCount.load()),
                        static_cast<int>(self->m_timeoutLimit.load()));
            return 0;
        }
        case RECV_STATUS_ALLOC:
            // Makes RelinkToDvr give up instead of connecting again.
            self->m_allocFailed.store(1);
            [[fallthrough]];
        default:
            SDK_LOG_ERR("[%d] preview recv error[%d]!", slot, static_cast<int>(status));
            {
                // Under the command thread's mutex: it sees the failure or
                // the wake-up.
                std::lock_guard<std::mutex> g(self->m_tickMutex);
                // Filling the count up to the limit makes both conditions in LinkDown true,
                // whichever is looked at first.
                self->m_timeoutCount.store(self->m_timeoutLimit.load());
                self->m_linkFailed.store(true);
            }
            self->m_tickCond.notify_all();
            return -1;
    }
}

// ------------------------------------------------------------------ command thread

void* CNetPreviewSession::CommandThreadEntry(void* arg) {
    static_cast<CNetPreviewSession*>(arg)->CommandThread();
    return nullptr;
}

// Keeps stream data behind the header. Once the header is out, the flag is read without the mutex,
// so normal data pays no locking cost. False means the session stopped while waiting.
bool CNetPreviewSession::WaitHeaderDelivered() {
    if (m_headerOut.load()) {
        return true;
    }
    // Data of a link whose gate let one cycle through before the command
    // thread delivered the header: it waits for the header.
    std::unique_lock<std::mutex> g(m_tickMutex);
    m_tickCond.wait(g, [this] { return m_headerOut.load() || m_stop.load() != 0; });
    return m_stop.load() == 0;
}

// True on a reported receive error or after too many timeouts in a row. The limit must be at least
// 1, or this would hold with no timeout at all.
bool CNetPreviewSession::LinkDown() const {
    return m_linkFailed.load() || m_timeoutCount.load() >= m_timeoutLimit.load();
}

// Sleeps until the next keep-alive is due or a state change wakes it. If 4200 ms have passed since
// the last one, 800 ms of the 5000 remain. The unsigned subtraction stays correct when the tick
// counter wraps.
void CNetPreviewSession::WaitForWork(uint32_t keepAliveNoted) {
    const uint32_t spent = QPR_Clock_Tick() - keepAliveNoted;
    const uint32_t left = spent < kKeepAlivePeriodMs ? kKeepAlivePeriodMs - spent : 0;
    // A remainder that converts to 0 still waits 1 ms, so the loop in CommandThread does not spin
    // just before the keep-alive is due.
    const uint32_t wait = left == 0 ? 0 : std::max<uint32_t>(QPR_Clock_Span(left), 1);
    std::unique_lock<std::mutex> g(m_tickMutex);
    m_tickCond.wait_for(g, std::chrono::milliseconds(wait), [this] {
        return m_threadExit.load() != 0 || m_stop.load() != 0 || LinkDown();
    });
}

// Unlike WaitForWork this ignores LinkDown, since the link is down for the whole of a reconnect
// and the pause would end at once. The 64-bit product keeps large tick counts from overflowing.
void CNetPreviewSession::WaitTicks(uint32_t ticks) {
    std::unique_lock<std::mutex> g(m_tickMutex);
    m_tickCond.wait_for(g, std::chrono::milliseconds(uint64_t{ticks} * kTickMs),
                        [this] { return m_threadExit.load() != 0 || m_stop.load() != 0; });
}

// Each pass of the outer loop serves one connection: header first, then the data gate, then
// waiting. A successful reconnect starts the next pass, so callbacks get a new header before the
// new stream.
void CNetPreviewSession::CommandThread() {
    const int slot = m_nSessionIndex;
    const int user = UserID();
    if (m_PreviewPara.bBlock == 0 && !MainPreview().ok()) {
        // A stop requested by the user also makes the connection fail, and is not reported as an
        // exception.
        if (m_stop.load() == 0) {
            RaiseException(EXCEPTION_PREVIEW_LINK, user, slot);
            SDK_LOG_ERR("userid[%d] Preview[%d] CommandThread callback exception", user, slot);
        }
        SDK_LOG_INF("[%d] preview CommandThread exit", slot);
        return;
    }
    for (;;) {
        DeliverHeader();
        {
            // Set only after the header callbacks have returned; this is what releases receive
            // callbacks held in WaitHeaderDelivered.
            std::lock_guard<std::mutex> g(m_tickMutex);
            m_headerOut.store(true);
        }
        m_tickCond.notify_all();
        m_timeoutCount.store(0);
        // The number of receive timeouts of 10000 ms that fit into the network timeout: 30000
        // gives 3. Anything below 10000 gives 0 and is raised to 1, because a limit of 0 would
        // count as link down immediately.
        const uint32_t limit = GetGlobalCtrl()->GetTimeOutDependsOnNetwork() / 10000;
        m_timeoutLimit.store(limit == 0 ? 1 : limit);

        const int dataLink = UsesMainLinkForData() ? m_mainLink.Load() : m_secLink.Load();
        // In UDP mode without RTSP one byte goes out on the data link before receiving starts. If
        // that fails, the preview ends with a link exception and no reconnect is tried.
        if (m_usedMode == LINK_MODE_UDP && m_rtsp.load() == 0) {
            static const uint8_t kForeSend = 0x55;
            __DATA_BUF fore{&kForeSend, 1};
            if (!SendContentWithoutRecv(dataLink, &fore, GetGlobalCtrl()->GetDefaultRecvTimeOut())
                     .ok()) {
                SDK_LOG_ERR("[%d] preview [%d] fore-send for udp[%d] failed", slot, user, dataLink);
                if (m_stop.load() == 0) {
                    RaiseException(EXCEPTION_PREVIEW_LINK, user, slot);
                }
                SDK_LOG_INF("[%d] preview CommandThread exit", slot);
                return;
            }
        }
        CommandAdjustRecvTimeOut(dataLink, kDataRecvTimeOut).Ignore();
        // Data is let through last, after the header has gone out and the timeout count and limit
        // are set for this link.
        CommandCallBackContrl(dataLink, 1).Ignore();

        // Asleep until the link fails or times out too often, the session
        // ends, or the keep-alive is due.
        uint32_t noted = QPR_Clock_Tick();
        bool reconnect = false;
        while (m_stop.load() == 0) {
            if (m_threadExit.load() != 0) {
                SDK_LOG_INF("[%d] preview CommandThread exit", slot);
                return;
            }
            if (LinkDown()) {
                reconnect = true;
                break;
            }
            // The keep-alive travels on the command link even when the stream has its own link. No
            // reply is awaited and a send error is ignored; a reconnect is decided by LinkDown
            // alone.
            if (QPR_Clock_Tick() - noted >= kKeepAlivePeriodMs) {
                noted = QPR_Clock_Tick();
                const int main = m_mainLink.Load();
                if (main != -1 && m_stop.load() == 0) {
                    SendCommandWithoutRecv(main, PROTO_CMD_PREVIEW_CHECK, nullptr).Ignore();
                }
            }
            WaitForWork(noted);
        }
        if (!reconnect) {
            break;
        }
        // 0 means new links are up, -2 that reconnecting is off or was given up, and -1 that the
        // session is ending. Only -2 is reported to the user.
        const int r = RelinkToDvr();
        if (r == 0) {
            continue;
        }
        if (r == -2 && m_stop.load() == 0) {
            RaiseException(EXCEPTION_PREVIEW_LINK, user, slot);
        }
        break;
    }
    SDK_LOG_INF("[%d] preview CommandThread exit", slot);
}

// Retries until a connection succeeds or the session ends; there is no limit on attempts. It runs
// on the command thread, so keep-alives pause meanwhile.
int CNetPreviewSession::RelinkToDvr() {
    const int slot = m_nSessionIndex;
    const int user = UserID();
    int enable = 0;
    uint32_t interval = 0;
    GetGlobalCtrl()->GetReconnectPara(&enable, &interval);
    if (enable == 0 || m_allocFailed.load() != 0 || m_stop.load() != 0) {
        CloseLinks();
        return -2;
    }
    m_reconnectCount.store(1);
    UserCtrlInstance* uc = GetUserCtrl();
    uc->RefreshDvrAddress(user).Ignore();  // keeps the address it had when that fails
    QPR_ADDR_T dev{};
    uc->GetDvrAddress(user, &dev).Ignore();
    {
        // With both lengths at 0, a callback registered during the reconnect is not given the old
        // connection's header. LinkToDvr sets the length again from the new reply.
        std::lock_guard<std::mutex> g(m_cbLock);
        m_nHeadLen.store(0);
        m_rtspHeadLen.store(0);
    }
    // Has to come before MainPreview, because LinkToDvr refuses to run while a command link is
    // published.
    CloseLinks();
    while (m_stop.load() == 0) {
        // The interval is read again for each attempt, so a change applies from the next pause.
        // The enable switch is not, so turning it off does not end a reconnect already under way.
        GetGlobalCtrl()->GetReconnectPara(nullptr, &interval);
        SDK_LOG_DBG("[%d]preview reconnect enabled with interval[%u] to dvr[%s, port: %u]", slot,
                    interval, QPR_GetAddrString(&dev),
                    static_cast<unsigned>(QPR_GetAddrPort(&dev)));
        RaiseException(EXCEPTION_PREVIEW_RECONNECTING, user, slot);
        if (MainPreview().ok()) {
            SDK_LOG_DBG("[%d]preview reconnect MainPreview success", slot);
            m_reconnectCount.store(0);
            if (m_stop.load() == 0) {
                RaiseException(EXCEPTION_PREVIEW_RECONNECTED, user, slot);
            }
            return 0;
        }
        // A quarter of the interval (interval / 200 ticks of 50 ms).
        uint32_t waits = QPR_Clock_Span(interval) / 200;
        // A span under 200 divides to 0; one tick at least keeps failed attempts from following
        // each other without a pause.
        if (waits == 0) {
            waits = 1;
        }
        if (m_threadExit.load() != 0) {
            return -1;
        }
        WaitTicks(waits);
        if (m_threadExit.load() != 0) {
            return -1;
        }
    }
    return -1;
}

// ------------------------------------------------------------------ stop and control

void CNetPreviewSession::SessionStop() {
    const int slot = m_nSessionIndex;
    // Must come first: from here on Publish refuses new links, receive callbacks return -1 and the
    // reconnect loop ends.
    m_stop.store(1);
    SDK_LOG_INF("[%d] NetPreview SessionStop in", slot);
    {
        // A receive callback waiting for the header gives up.
        std::lock_guard<std::mutex> g(m_tickMutex);
    }
    // Taking the mutex once before this makes sure that a waiter which tested m_stop too early is
    // already asleep, so the notification reaches it.
    m_tickCond.notify_all();
    {
        // Blocked receives return: the links' receive threads and a command
        // thread waiting for a link reply. Each under its link's lock, so
        // that the command thread cannot close (and the table hand out
        // again) a link ID meanwhile; the links are closed after the join.
        for (CSessionLink* l : {&m_secLink, &m_mainLink}) {
            l->WithLink([](int link) {
                if (link != -1) {
                    StopLinkInConnection(link).Ignore();
                }
            });
        }
    }
    {
        std::lock_guard<std::mutex> g(m_tickMutex);
        m_threadExit.store(1);
    }
    m_tickCond.notify_all();
    // Waits for the command thread to finish, including any user callback it is in, so SessionStop
    // has to run on a different thread.
    if (m_thread != QPR_INVALID_HANDLE) {
        QPR_Thread_Wait(m_thread);
        m_thread = QPR_INVALID_HANDLE;
    }
    // Closed only now, because the command thread used these link IDs until it ended.
    CloseLinks();
    // Needs the user ID, so it has to come before m_userID is reset below. Clearing the flag keeps
    // a second stop from lowering the count again.
    if (m_linkCounted) {
        GetUserCtrl()->DecreaseLongLinkNumByUIDType(UID_LINK_PREVIEW, UserID()).Ignore();
        m_linkCounted = false;
    }
    {
        // Clears the callbacks together with their user values, so a delivery that takes its copy
        // after this finds nothing to call.
        std::lock_guard<std::mutex> g(m_cbLock);
        std::memset(&m_PreviewPara, 0, sizeof m_PreviewPara);
        m_PreviewPara.lUserID = -1;
    }
    m_userID.store(-1);
    SDK_LOG_INF("[%d] NetPreview SessionStop out", slot);
    m_nSessionIndex = -1;
}

// Either output may be null when the caller wants only the other value.
Result CNetPreviewSession::GetUIDAndChannel(int32_t* user, int32_t* channel) {
    if (user != nullptr) {
        *user = UserID();
    }
    if (channel != nullptr) {
        *channel = m_PreviewPara.lChannel;
    }
    return kOk;
}

// Replays the cached header to the new callback before registering it, so a callback added in
// mid-stream can still set up its decoder. If no header is cached yet, DeliverHeader supplies it
// later. A null callback just removes the current one.
Result CNetPreviewSession::SetRealDataCallBack(REALDATA_CALLBACK callback, uint32_t user) {
    if (callback != nullptr) {
        uint8_t header[kHeaderBufLen];
        uint8_t rtspHeader[kHeaderBufLen];
        uint32_t len = 0;
        uint32_t rtspLen = 0;
        {
            std::lock_guard<std::mutex> g(m_cbLock);
            len = m_nHeadLen.load();
            // The RTSP header counts only while the session uses RTSP. The copies are taken under
            // the lock and the callback runs outside it.
            rtspLen = m_rtsp.load() != 0 ? m_rtspHeadLen.load() : 0;
            std::memcpy(header, m_header, sizeof header);
            std::memcpy(rtspHeader, m_rtspHeader, sizeof rtspHeader);
        }
        if (rtspLen != 0) {
            callback(m_nSessionIndex, DATATYPE_SYSTEM_HEADER, rtspHeader, rtspLen, user);
        }
        if (len != 0) {
            SDK_LOG_INF("headdata:m_nSessionIndex[%d],m_nHeadLen[%d], nUser[%d]", m_nSessionIndex,
                        static_cast<int>(len), static_cast<int>(user));
            callback(m_nSessionIndex, DATATYPE_SYSTEM_HEADER, header, len, user);
        }
    }
    std::lock_guard<std::mutex> g(m_cbLock);
    m_PreviewPara.fRealData = callback;
    m_PreviewPara.dwRealUser = user;
    return kOk;
}

// Sends without waiting for an answer, so success means the command went out, not that the device
// carried it out. An RTSP link cannot carry these commands and gives a not-supported error; a
// missing link gives a call-order error.
Result CNetPreviewSession::PTZCtrl(uint32_t command, const void* buffer, uint32_t length) {
    // Under the link lock, so that the command thread cannot retire the
    // link while the command goes out on it.
    Result r;
    m_mainLink.WithLink([&](int main) {
        if (main == -1) {
            r = Fail(NET_DVR_ERR_CALL_ORDER);
        } else if (m_rtsp.load() != 0) {
            r = Fail(NET_DVR_ERR_NOT_SUPPORTED);
        } else {
            // A null buffer is sent with length 0, whatever length the caller passed.
            __DATA_BUF send{buffer, buffer != nullptr ? length : 0};
            r = SendCommandWithoutRecv(main, command, &send);
        }
    });
    return r;
}

// Asks with a separate command under the user's login, not over the preview's own link. The
// outputs are written only after a full 4-byte reply, in the order brightness, contrast,
// saturation, hue; a reply byte of 100 comes out as level 5.
Result CNetPreviewSession::ClientGetVideoEffect(uint32_t* bright, uint32_t* contrast,
                                                uint32_t* saturation, uint32_t* hue) {
    if (bright == nullptr || contrast == nullptr || saturation == nullptr || hue == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    uint8_t body[4];
    PutBE32(body, static_cast<uint32_t>(m_PreviewPara.lChannel));
    uint8_t reply[4] = {};
    uint32_t got = 0;
    NETSDK_TRY(SimpleCommandToDvr(UserID(), PROTO_CMD_GET_VIDEOEFFECT, body, sizeof body, 0, reply,
                                  sizeof reply, &got));
    if (got < sizeof reply) {
        return Fail(NET_DVR_ERR_BAD_DATA);
    }
    *bright = EffectByteToLevel(reply[0]);
    *contrast = EffectByteToLevel(reply[1]);
    *saturation = EffectByteToLevel(reply[2]);
    *hue = EffectByteToLevel(reply[3]);
    return kOk;
}

// The request is the big-endian channel followed by one byte per effect. Levels are clamped rather
// than refused, so a brightness of 12 is sent as 255. The reply's content is not looked at; only
// the command's result counts.
Result CNetPreviewSession::ClientSetVideoEffect(uint32_t bright, uint32_t contrast,
                                                uint32_t saturation, uint32_t hue) {
    uint8_t body[8];
    PutBE32(body, static_cast<uint32_t>(m_PreviewPara.lChannel));
    body[4] = EffectLevelToByte(bright);
    body[5] = EffectLevelToByte(contrast);
    body[6] = EffectLevelToByte(saturation);
    body[7] = EffectLevelToByte(hue);
    uint8_t reply[16];
    return SimpleCommandToDvr(UserID(), PROTO_CMD_SET_VIDEOEFFECT, body, sizeof body, 0, reply,
                              sizeof reply, nullptr);
}

}  // namespace netsdk
