#include "RtspParser/RtspClient.h"

#include <cstring>
#include <new>

#include "UtilityEncapsulate/StcCommon.h"

namespace stc {

namespace {

constexpr uint32_t kSendWaitMs = 3000;
constexpr uint32_t kSelectMs = 100;
constexpr uint32_t kSelectsPerRead = 150;  // 15 s
constexpr int kReads = 30;
constexpr uint32_t kPollMs = 5;
constexpr uint32_t kPolls = 1200;  // 6 s
constexpr uint32_t kKeepAliveCheckMs = 100;
constexpr uint32_t kFirstKeepAliveMs = 10000;
constexpr uint32_t kKeepAliveGapMs = 5000;
constexpr int32_t kRtspRecvBuf = 512 * 1024;
constexpr uint32_t kRecvWaitMs = 20;

}  // namespace

CRtspClient::~CRtspClient() {
    Release();
}

int CRtspClient::Init(const EngineParams& p) {
    if (p.rtspSock < 0 || p.msg == nullptr || p.data == nullptr || p.agent == nullptr ||
        p.url == nullptr || p.port == 0 || p.handle < 0) {
        return -1;
    }
    const size_t agentLen = std::strlen(p.agent);
    const size_t urlLen = std::strlen(p.url);
    if (agentLen < 1 || agentLen > kMaxAgent || urlLen < 1 || urlLen > kMaxUrl) {
        return -1;
    }
    m_handle = p.handle;
    m_rtspSock = p.rtspSock;
    m_postSock = p.postSock;
    m_msg = p.msg;
    m_data = p.data;
    m_user = p.user;
    m_transport = p.transport;
    std::memcpy(m_agent, p.agent, agentLen + 1);
    std::memcpy(m_url, p.url, urlLen + 1);
    m_port = p.port;
    CopyText(m_host, sizeof m_host, p.host != nullptr ? p.host : "",
             p.host != nullptr ? std::strlen(p.host) : 0);
    m_family = p.family;
    const bool interleaved =
        m_transport == STREAM_TRANS_RTP_INTERLEAVED || m_transport == STREAM_TRANS_RTP_HTTP_TUNNEL;
    if (m_transport == STREAM_TRANS_RTP_HTTP_TUNNEL) {
        m_encode.reset(new (std::nothrow) char[kEncodeBufSize]);
        if (m_encode == nullptr) {
            SetLastError(STREAM_TRANS_ERR_HTTP_POST);
            return -1;
        }
    }
    m_stop.Reset();
    if (interleaved) {
        QPR_SetBuffSize(m_rtspSock, 0, kRtspRecvBuf);
        m_recvThread = StartThread(&CRtspClient::RecvProc, this);
        if (m_recvThread == QPR_INVALID_HANDLE) {
            StartThreadsFailed();
            return -1;
        }
    }
    m_keepAliveThread = StartThread(&CRtspClient::KeepAliveProc, this);
    if (m_keepAliveThread == QPR_INVALID_HANDLE) {
        StartThreadsFailed();
        return -1;
    }
    m_initialised = true;
    return 0;
}

void CRtspClient::StartThreadsFailed() {
    m_stop.Set();
    JoinThread(&m_recvThread);
    JoinThread(&m_keepAliveThread);
    m_encode.reset();
    // The sockets stay the caller's.
    m_rtspSock = m_postSock = -1;
}

void CRtspClient::Release() {
    if (!m_initialised) {
        return;
    }
    m_initialised = false;
    Message(STREAM_TRANS_MSG_RELEASE);
    m_videoRtp.reset();
    m_audioRtp.reset();
    m_stop.Set();
    JoinThread(&m_keepAliveThread);
    JoinThread(&m_recvThread);
    CloseSocketSlowly(&m_rtspSock);
    CloseSocketSlowly(&m_postSock);
    m_encode.reset();
}

int CRtspClient::Message(int32_t code, long p1, long p2) {
    if (m_msg == nullptr) {
        return -1;
    }
    try {
        return m_msg(m_handle, code, p1, p2, 0, 0);
    } catch (...) {
        return -1;
    }
}

// ---- requests -----------------------------------------------------------------

int CRtspClient::Describe(const char* auth, bool firstForm) {
    std::lock_guard<std::recursive_mutex> g(m_requestLock);
    const size_t authLen = auth != nullptr ? std::strlen(auth) : 0;
    if (firstForm && auth == nullptr) {
        WriteLog(RTSP_LOG_FAILURE, "[%d]rtsp SendDescribeold auth null", m_handle);
        return -1;
    }
    if (authLen > kMaxAuth) {
        WriteLog(RTSP_LOG_FAILURE,
                 firstForm ? "[%d]rtsp SendDescribeold auth len too long [%d]"
                           : "[%d]rtsp SendDescribe auth len too long [%d]",
                 m_handle, static_cast<int>(authLen));
        return -1;
    }
    std::memcpy(m_auth, auth != nullptr ? auth : "", authLen + 1);
    return Exchange(kReqDescribe, [&] {
        return BuildDescribe(m_request, sizeof m_request, m_url, m_cseq, m_auth, m_agent,
                             firstForm);
    });
}

int CRtspClient::Setup(bool audio, uint16_t clientPort) {
    std::lock_guard<std::recursive_mutex> g(m_requestLock);
    char track[kMaxUrl + 1] = {};
    if (!JoinTrackUrl(m_url, audio ? m_sdp.audioControl : m_sdp.videoControl, m_sdp.appVersion,
                      track, sizeof track)) {
        return -1;
    }
    m_setupAudio = audio;
    m_setupClientPort = clientPort;
    return Exchange(kReqSetup, [&] {
        return BuildSetup(m_request, sizeof m_request, track, m_cseq, m_auth, m_transport, audio,
                          clientPort, m_agent);
    });
}

int CRtspClient::Play() {
    std::lock_guard<std::recursive_mutex> g(m_requestLock);
    return Exchange(kReqPlay, [&] {
        return BuildPlay(m_request, sizeof m_request, m_url, m_cseq, m_auth, m_session, 0.0f, 0.0f,
                         m_agent);
    });
}

int CRtspClient::Teardown() {
    // Set before the request mutex is taken: a keep-alive waiting for its
    // reply gives up, and the keep-alive thread ends.
    m_stop.Set();
    std::lock_guard<std::recursive_mutex> g(m_requestLock);
    return Exchange(kReqTeardown, [&] {
        return BuildTeardown(m_request, sizeof m_request, m_url, m_cseq, m_auth, m_session,
                             m_agent);
    });
}

int CRtspClient::KeepAlive() {
    std::lock_guard<std::recursive_mutex> g(m_requestLock);
    if (m_transport == STREAM_TRANS_RTP_HTTP_TUNNEL) {
        return Exchange(kReqOptions, [&] {
            return BuildOptions(m_request, sizeof m_request, m_cseq, m_auth, m_agent);
        });
    }
    return Exchange(kReqHeartbeat, [&] {
        return BuildHeartbeat(m_request, sizeof m_request, m_url, m_cseq, m_auth, m_session,
                              m_agent);
    });
}

template <typename Build>
int CRtspClient::Exchange(int32_t kind, Build&& build) {
    std::lock_guard<std::recursive_mutex> g(m_requestLock);
    const bool tunnel = m_transport == STREAM_TRANS_RTP_HTTP_TUNNEL;
    const bool interleaved = m_transport == STREAM_TRANS_RTP_INTERLEAVED || tunnel;
    const int len = build();
    if (len < 0) {
        return -1;
    }
    m_kind.store(kind);
    if (interleaved) {
        std::lock_guard<std::mutex> m(m_middleLock);
        m_middleLen = 0;
    }
    if (kind == kReqHeartbeat || kind == kReqOptions) {
        if (++m_unanswered > 2) {
            Message(STREAM_TRANS_MSG_KEEPALIVE_LOST);
            m_unanswered = 0;
        }
    }
    int result = 0;
    const char* out = m_request;
    int outLen = len;
    const int32_t sock = tunnel ? m_postSock : m_rtspSock;
    if (tunnel) {
        outLen = Base64Encode(m_request, static_cast<size_t>(len), m_encode.get(), kEncodeBufSize);
        out = m_encode.get();
    }
    if (sock < 0 || outLen < 0) {
        result = -1;
    } else {
        const int w = WaitSocket(sock, true, kSendWaitMs);
        if (w == 0) {
            WriteLog(RTSP_LOG_FAILURE, "[%d]rtsp send time out", m_handle);
            SetLastError(STREAM_TRANS_ERR_SEND_TIMEOUT);
            result = 1;
        } else if (w < 0) {
            WriteLog(RTSP_LOG_FAILURE, "[%d]rtsp write fd not set", m_handle);
            SetLastError(STREAM_TRANS_ERR_NOT_WRITABLE);
            result = -1;
        } else {
            const int32_t sent = QPR_Sendn(sock, out, outLen, static_cast<int32_t>(kSendWaitMs));
            if (sent == outLen) {
                result = RecvReply(kind);
            } else {
                result = sent > 0 ? sent : -1;
            }
        }
    }
    ++m_cseq;
    return result;
}

// ---- replies ------------------------------------------------------------------

int CRtspClient::RecvReply(int32_t kind) {
    m_replyLen = 0;
    if (m_transport == STREAM_TRANS_RTP_INTERLEAVED ||
        m_transport == STREAM_TRANS_RTP_HTTP_TUNNEL) {
        return RecvInterleaved(kind);
    }
    return RecvSeparate(kind);
}

int CRtspClient::RecvSeparate(int32_t kind) {
    if (QPR_SetNonBlock(m_rtspSock, 1) != 0) {
        WriteLog(RTSP_LOG_FAILURE, "rtsp[%d]-QPR_SetNonBlock sock[%d]", m_handle, m_rtspSock);
        QPR_CloseSocket(m_rtspSock, 0);
        m_rtspSock = -1;
        return -1;
    }
    const uint32_t selects = kind == kReqTeardown ? 1 : ScaledCount(kSelectsPerRead);
    int last = kReplyIncomplete;
    auto recvErr = [&] {
        WriteLog(RTSP_LOG_FAILURE, "[%d]rtsp recv err!", m_handle);
        SetLastError(STREAM_TRANS_ERR_RECV);
        return 5;
    };
    for (int read = 0; read < kReads; ++read) {
        int w = 0;
        for (uint32_t i = 0; i < selects && w == 0; ++i) {
            if (kind != kReqTeardown && m_stop.IsSet()) {
                break;
            }
            w = WaitSocket(m_rtspSock, false, kSelectMs);
        }
        if (w != 1) {
            return recvErr();
        }
        const int32_t n = QPR_Recv(m_rtspSock, m_reply + m_replyLen,
                                   static_cast<int32_t>(kRequestBufSize - m_replyLen));
        if (n <= 0) {
            return recvErr();
        }
        m_replyLen += static_cast<size_t>(n);
        last = ProcessBuffer(kind, m_reply, &m_replyLen);
        if (last != kReplyIncomplete && last != kReplyStale) {
            return last;
        }
        if (last == kReplyIncomplete) {
            WriteLog(RTSP_LOG_TRACE, "[%d]rtsp not get whole packet!", m_handle);
        }
    }
    return last;
}

int CRtspClient::RecvInterleaved(int32_t kind) {
    const uint32_t polls = ScaledCount(kPolls);
    std::unique_lock<std::mutex> m(m_middleLock);
    for (uint32_t i = 0; i < polls && !m_stop.IsSet(); ++i) {
        if (m_middleLen == 0) {
            m_middleCond.wait_for(m, std::chrono::milliseconds(kPollMs));
        }
        if (m_middleLen == 0) {
            continue;
        }
        const size_t room = kRequestBufSize - m_replyLen;
        const size_t take = m_middleLen < room ? m_middleLen : room;
        std::memcpy(m_reply + m_replyLen, m_middle, take);
        m_replyLen += take;
        m_middleLen = 0;
        m.unlock();
        const int r = ProcessBuffer(kind, m_reply, &m_replyLen);
        m.lock();
        if (r != kReplyIncomplete && r != kReplyStale) {
            return r;
        }
        if (r == kReplyIncomplete && m_replyLen == kRequestBufSize) {
            m_replyLen = 0;
        }
    }
    return -1;
}

int CRtspClient::ProcessBuffer(int32_t kind, char* buf, size_t* len) {
    for (;;) {
        if (*len == 0) {
            return kReplyIncomplete;
        }
        if (m_parser.Parse(buf, *len) != 1) {
            return kReplyIncomplete;
        }
        size_t whole = 0;
        const int r = ProcessReply(kind, &whole);
        if (r != kReplyStale) {
            return r;
        }
        // Drop the stale reply only: the one awaited may follow it.
        std::memmove(buf, buf + whole, *len - whole);
        *len -= whole;
    }
}

int CRtspClient::ProcessReply(int32_t kind, size_t* whole) {
    *whole = static_cast<size_t>(m_parser.GetWholeLen());
    int32_t cseq = 0;
    if (!m_parser.GetHeaderValueInt("CSeq", &cseq)) {
        WriteLog(RTSP_LOG_FAILURE, "rtsp---client RecvRtspResponse failed 1!");
        return kReplyFailed;
    }
    if (static_cast<int64_t>(cseq) > static_cast<int64_t>(m_cseq)) {
        WriteLog(RTSP_LOG_FAILURE, "rtsp---client RecvRtspResponse failed 2!");
        return kReplyFailed;
    }
    if (static_cast<int64_t>(cseq) < static_cast<int64_t>(m_cseq)) {
        WriteLog(RTSP_LOG_FAILURE, "rtsp---client RecvRtspResponse failed 2-1!");
        return kReplyStale;
    }
    // Any reply that carries the keep-alive's CSeq answers it: standard
    // servers answer HEARTBEAT with 400 or 501.
    if (kind == kReqHeartbeat) {
        OnKeepAliveAnswered();
    }
    const int status = m_parser.GetMethodCode();
    if (status != kStatusOk) {
        WriteLog(RTSP_LOG_FAILURE, "[%d]rtsp status err[%s]", m_handle, m_parser.GetStatusText());
        SetLastError(status == kStatusUnauthorized ? STREAM_TRANS_ERR_UNAUTHORIZED
                                                   : STREAM_TRANS_ERR_STATUS);
        return 6;
    }
    switch (kind) {
        case kReqDescribe:
            return OnDescribeOk();
        case kReqSetup:
            return OnSetupOk();
        case kReqPlay:
            if (Message(STREAM_TRANS_MSG_PLAY) != 0) {
                WriteLog(RTSP_LOG_FAILURE, "rtsp---client RecvRtspResponse failed 16!");
                return kReplyFailed;
            }
            return 0;
        case kReqOptions:
            if (m_transport == STREAM_TRANS_RTP_HTTP_TUNNEL) {
                Message(STREAM_TRANS_MSG_KEEPALIVE);
                m_unanswered = 0;
            }
            return 0;
        default:
            return 0;
    }
}

void CRtspClient::OnKeepAliveAnswered() {
    const char* conn = m_parser.GetHeaderValueString("Connection");
    if (conn != nullptr) {
        WriteLog(RTSP_LOG_TRACE, "Recv connection: %s\n", conn);
        if (QPR_Strcasecmp(conn, "close") == 0) {
            Message(STREAM_TRANS_MSG_CONNECTION_CLOSE);
        }
    } else {
        Message(STREAM_TRANS_MSG_KEEPALIVE);
    }
    m_unanswered = 0;
}

int CRtspClient::OnDescribeOk() {
    int32_t bodyLen = 0;
    const char* body = m_parser.GetContent(&bodyLen);
    if (body == nullptr) {
        WriteLog(RTSP_LOG_FAILURE, "rtsp---client RecvRtspResponse failed 4!");
        return kReplyFailed;
    }
    const int sdp = ParseSdp(m_handle, body, static_cast<size_t>(bodyLen), &m_sdp);
    if (sdp != kSdpOk) {
        WriteLog(RTSP_LOG_FAILURE, "rtsp---client RecvRtspResponse failed 5!");
        m_sdp.videoControl[0] = m_sdp.audioControl[0] = '\0';
        if (sdp == kSdpNoMedia) {
            SetLastError(STREAM_TRANS_ERR_NO_MEDIA);
            return 4;
        }
        return kReplyFailed;
    }
    if (Message(STREAM_TRANS_MSG_DESCRIBE, reinterpret_cast<long>(&m_sdp.info),
                reinterpret_cast<long>(m_url)) != 0) {
        WriteLog(RTSP_LOG_FAILURE, "rtsp---client RecvRtspResponse failed 6!");
        // A refused description names no track.
        m_sdp.videoControl[0] = m_sdp.audioControl[0] = '\0';
        return kReplyFailed;
    }
    return 0;
}

int CRtspClient::OnSetupOk() {
    const char* session = m_parser.GetHeaderValueString("Session");
    if (session == nullptr) {
        WriteLog(RTSP_LOG_FAILURE, "rtsp---client RecvRtspResponse failed 9!");
        return kReplyFailed;
    }
    const size_t n = std::strlen(session);
    if (n < 1 || n > kMaxSessionId || HasControlChar(session)) {
        WriteLog(RTSP_LOG_FAILURE, "rtsp---client RecvRtspResponse failed 10!");
        return kReplyFailed;
    }
    std::memcpy(m_session, session, n + 1);
    const char* ssrc = m_parser.GetParameterValueString("Transport", "ssrc");
    if (m_transport == STREAM_TRANS_RTP_INTERLEAVED ||
        m_transport == STREAM_TRANS_RTP_HTTP_TUNNEL) {
        return 0;
    }
    const bool old = m_sdp.appVersion <= 1.0f;
    client_trans_info info;
    info.transport = m_transport;
    info.client_port = m_setupClientPort;
    CopyText(info.server_addr, sizeof info.server_addr, m_host, std::strlen(m_host));
    int32_t lo = 0;
    int32_t hi = 0;
    if (m_transport == STREAM_TRANS_RTP_MULTICAST) {
        // A reply without a readable port range is refused.
        if (!m_parser.GetParameterValueMinMax("Transport", old ? "port" : "multi_port", &lo, &hi) ||
            lo <= 0 || lo > 65535) {
            WriteLog(RTSP_LOG_FAILURE, "rtsp---client RecvRtspResponse failed 11!");
            return kReplyFailed;
        }
        info.mcast_port = static_cast<uint16_t>(lo);
        const char* addr =
            m_parser.GetParameterValueString("Transport", old ? "destination" : "multi_addr");
        if (addr == nullptr ||
            !CopyText(info.mcast_addr, sizeof info.mcast_addr, addr, std::strlen(addr))) {
            WriteLog(RTSP_LOG_FAILURE, "rtsp---client RecvRtspResponse failed 11-1!");
            return kReplyFailed;
        }
    } else {
        if (!m_parser.GetParameterValueMinMax("Transport", "server_port", &lo, &hi) || lo <= 0 ||
            lo > 65535) {
            WriteLog(RTSP_LOG_FAILURE, "rtsp---client RecvRtspResponse failed 12!");
            return kReplyFailed;
        }
        info.server_port = static_cast<uint16_t>(lo);
    }
    const bool audio = m_setupAudio;
    std::unique_ptr<CRtpClient> rtp(new (std::nothrow) CRtpClient());
    if (rtp == nullptr) {
        WriteLog(RTSP_LOG_FAILURE, audio ? "rtsp---client RecvRtspResponse failed 15!"
                                         : "rtsp---client RecvRtspResponse failed 13!");
        return kReplyFailed;
    }
    if (rtp->Init(m_handle, m_msg, m_data, m_user, &info, audio ? 1 : 0, m_session,
                  m_sdp.appVersion, m_family) != 0) {
        WriteLog(RTSP_LOG_FAILURE, audio ? "rtsp---client RecvRtspResponse failed 15-1!"
                                         : "rtsp---client RecvRtspResponse failed 14!");
        return kReplyFailed;
    }
    (audio ? m_audioRtp : m_videoRtp) = std::move(rtp);
    if (Message(STREAM_TRANS_MSG_SETUP, reinterpret_cast<long>(ssrc)) != 0) {
        return kReplyFailed;
    }
    return 0;
}

// ---- threads ------------------------------------------------------------------

void* CRtspClient::KeepAliveProc(void* arg) {
    static_cast<CRtspClient*>(arg)->KeepAliveLoop();
    return nullptr;
}

void CRtspClient::KeepAliveLoop() {
    const uint32_t start = QPR_GetTimeTick();
    uint32_t last = start;
    bool first = true;
    while (!m_stop.WaitFor(Scaled(kKeepAliveCheckMs))) {
        const bool due = first ? Elapsed(start) > Scaled(kFirstKeepAliveMs)
                               : Elapsed(last) > Scaled(kKeepAliveGapMs);
        if (!due) {
            continue;
        }
        KeepAlive();
        last = QPR_GetTimeTick();
        first = false;
    }
}

void* CRtspClient::RecvProc(void* arg) {
    static_cast<CRtspClient*>(arg)->RecvLoop();
    return nullptr;
}

void CRtspClient::RecvLoop() {
    CInterleavedScanner scanner;
    while (!scanner.Alloc()) {
        if (m_stop.WaitFor(50)) {
            return;
        }
    }
    while (!m_stop.IsSet()) {
        const int w = WaitSocket(m_rtspSock, false, kRecvWaitMs);
        if (w == 0) {
            continue;
        }
        if (w < 0) {
            QPR_Sleep(static_cast<int32_t>(kRecvWaitMs));
            continue;
        }
        const int32_t n =
            QPR_Recv(m_rtspSock, scanner.WritePtr(), static_cast<int32_t>(scanner.FreeSpace()));
        if (n <= 0) {
            QPR_Sleep(static_cast<int32_t>(kRecvWaitMs));
            continue;
        }
        scanner.Commit(static_cast<size_t>(n));
        scanner.Scan(*this);
    }
}

void CRtspClient::OnPacket(int32_t type, char* data, int32_t len) {
    try {
        m_data(m_handle, m_user, type, data, len);
    } catch (...) {
        WriteLog(RTSP_LOG_FAILURE, "kqm----------data callback exception!\n");
    }
}

void CRtspClient::OnReply(const char* text, size_t len) {
    {
        std::lock_guard<std::mutex> g(m_middleLock);
        // Appended, so that two replies cut out between polls both reach
        // the waiting request; one that does not fit replaces the rest.
        if (m_middleLen + len > sizeof m_middle) {
            m_middleLen = 0;
        }
        if (len <= sizeof m_middle) {
            std::memcpy(m_middle + m_middleLen, text, len);
            m_middleLen += len;
        }
    }
    m_middleCond.notify_all();
}

}  // namespace stc
