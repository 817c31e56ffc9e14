/*
 * Runs one RTSP session on sockets it is given. Each request is built, sent and awaited in
 * Exchange under the request mutex, which the caller's thread shares with the keep-alive thread;
 * ProcessReply then updates the session state and tells the message callback. The steps go Init, a
 * DESCRIBE, Setup per track, Play, Teardown and Release, since each builds on what earlier replies
 * left, such as track names and session id. On interleaved transports a receive thread cuts the
 * connection into packets and replies and passes the replies over through m_middle; otherwise the
 * requesting thread reads replies itself and CRtpClient objects receive the media.
 */
#include "RtspParser/RtspClient.h"

#include <errno.h>
#include <sys/socket.h>

#include <cstdio>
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
// Interleaved packets kept while the PLAY reply is being read.
constexpr size_t kMaxHeldBytes = 2u << 20;
// No RTP packet for this long while playing: the server is taken for dead.
// Real time, not the runtime's clock: however fast a replaced clock runs, a
// server slow to send its first packets is no dead one.
constexpr uint32_t kSilenceMs = 10000;
constexpr size_t kAuthLineSize = 1024;
constexpr size_t kLinesSize = 2048;

// Reads the error of the last system call, so it must follow a failed receive directly. An
// interrupted call counts too, or a signal would pass for a lost connection.
bool WouldBlock() {
    const int32_t e = QPR_GetSystemLastError();
    return e == EAGAIN || e == EWOULDBLOCK || e == EINTR;
}

}  // namespace

CRtspClient::~CRtspClient() {
    Release();
}

// The sockets pass to this object only when Init succeeds: m_initialised is set last, and without
// it Release does nothing, so after a failure the caller still has to close them.
Result<int> CRtspClient::Init(const EngineParams& p) {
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
    m_sessionStop = p.sessionStop;
    const bool interleaved =
        m_transport == STREAM_TRANS_RTP_INTERLEAVED || m_transport == STREAM_TRANS_RTP_HTTP_TUNNEL;
    // Allocated before the keep-alive thread starts, since its requests are encoded into this
    // buffer too. No thread runs yet, so the failure return has nothing to undo.
    if (m_transport == STREAM_TRANS_RTP_HTTP_TUNNEL) {
        m_encode.reset(new (std::nothrow) char[kEncodeBufSize]);
        if (m_encode == nullptr) {
            return Result<int>(-1, STREAM_TRANS_ERR_HTTP_POST);
        }
    }
    // Reset before the threads start, as both leave their loops once it is set.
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

// Undoes a start that went half way. The threads are joined before m_encode and the sockets are
// given up, because a running one may still use them.
void CRtspClient::StartThreadsFailed() {
    m_stop.Set();
    JoinThread(&m_recvThread);
    JoinThread(&m_keepAliveThread);
    m_encode.reset();
    // The sockets stay the caller's.
    m_rtspSock = m_postSock = -1;
}

// Runs once per successful Init. The receivers go first, since they hold pointers to members of
// this object; the threads are joined before the sockets are closed and the encoding buffer is
// freed, or a request or read still under way would work on what is gone.
void CRtspClient::Release() {
    if (!m_initialised) {
        return;
    }
    m_initialised = false;
    Message(STREAM_TRANS_MSG_RELEASE);
    m_videoRtp.reset();
    m_audioRtp.reset();
    m_pendingRtp.reset();
    m_stop.Set();
    JoinThread(&m_keepAliveThread);
    JoinThread(&m_recvThread);
    CloseSocketSlowly(&m_rtspSock);
    CloseSocketSlowly(&m_postSock);
    m_encode.reset();
    m_digest.Clear();
}

// m_stop is this object's own stop; m_sessionStop belongs to the caller, may be null and is only
// read here.
bool CRtspClient::Stopping() const {
    return m_stop.IsSet() || (m_sessionStop != nullptr && m_sessionStop->IsSet());
}

// Both the receive thread and a thread in the middle of a request may find the end; the exchange
// lets only the first one report it.
void CRtspClient::ConnectionLost() {
    if (m_connDead.exchange(true)) {
        return;
    }
    { std::lock_guard<std::mutex> g(m_middleLock); }
    // Taking the lock for a moment closes a gap: a waiter in RecvInterleaved that has just seen
    // m_connDead unset is in its wait by then, so the notification reaches it.
    m_middleCond.notify_all();
    // During the start its step fails instead.
    if (m_playing.load() && !Stopping()) {
        WriteLog(RTSP_LOG_FAILURE, "[%d]rtsp connection ended", m_handle);
        Message(STREAM_TRANS_MSG_KEEPALIVE_LOST);
    }
}

// An exception in the callback counts as -1. Where the result is tested, as after DESCRIBE, SETUP
// and PLAY, that fails the request like a refusal.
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

Result<int> CRtspClient::Describe(const char* auth, bool firstForm) {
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
    if (firstForm) {
        m_preemptive = true;
        // Kept only to answer a Digest challenge.
        m_digest.Set(m_auth);
    }
    // The request is built inside Exchange, so that it takes m_cseq as it stands when it is sent,
    // under the mutex.
    return Exchange(kReqDescribe, [&] {
        return BuildDescribe(m_request, sizeof m_request, m_url, m_cseq, m_auth, m_agent,
                             firstForm);
    });
}

Result<int> CRtspClient::DescribeAsked(const char* auth) {
    std::lock_guard<std::recursive_mutex> g(m_requestLock);
    const size_t authLen = auth != nullptr ? std::strlen(auth) : 0;
    if (authLen > kMaxAuth) {
        WriteLog(RTSP_LOG_FAILURE, "[%d]rtsp SendDescribe auth len too long [%d]", m_handle,
                 static_cast<int>(authLen));
        return -1;
    }
    std::memcpy(m_auth, auth != nullptr ? auth : "", authLen + 1);
    m_preemptive = false;
    // The result is not tested: text that holds no user name and password can still serve a Basic
    // challenge, which sends m_auth as it is.
    m_digest.Set(m_auth);
    // AuthLine gives nothing until TakeChallenge has read the 401.
    return StandardExchange(kReqDescribe, "DESCRIBE", m_url, "Accept: application/sdp\r\n");
}

bool CRtspClient::DigestOffered() const {
    std::lock_guard<std::recursive_mutex> g(m_requestLock);
    return m_describe401 && m_describeChallenge.digest && m_digest.Ready();
}

Result<int> CRtspClient::DescribeDigest() {
    std::lock_guard<std::recursive_mutex> g(m_requestLock);
    if (!DigestOffered()) {
        return -1;
    }
    // m_describeChallenge is kept apart from m_challenge because a 401 to another request replaces
    // the latter.
    m_digest.Use(m_describeChallenge);
    m_useDigest = true;
    return StandardExchange(kReqDescribe, "DESCRIBE", m_url, "Accept: application/sdp\r\n");
}

// An empty line with true means that the request goes out without credentials; false means that a
// line is needed but could not be written. Digest goes before Basic once it is in use.
bool CRtspClient::AuthLine(const char* method, const char* uri, char* out, size_t size) {
    out[0] = '\0';
    if (m_useDigest) {
        return m_digest.BuildLine(method, uri, out, size) > 0;
    }
    if (m_basicAsked && m_auth[0] != '\0') {
        const int n = std::snprintf(out, size, "Authorization: Basic %s\r\n", m_auth);
        return n > 0 && static_cast<size_t>(n) < size;
    }
    return true;
}

// Chooses how to answer the 401 just read; true means the next AuthLine gives a different line, so
// repeating the request makes sense. A 401 to a Digest answer that is not marked stale refuses the
// credentials themselves, and Basic is tried once and only where no Digest is offered; both limits
// keep wrong credentials from being sent over and over.
bool CRtspClient::TakeChallenge() {
    if (!m_got401) {
        return false;
    }
    if (m_challenge.digest && m_digest.Ready() && (!m_useDigest || m_challenge.stale)) {
        m_digest.Use(m_challenge);
        m_useDigest = true;
        return true;
    }
    if (m_challenge.basic && !m_challenge.digest && !m_useDigest && !m_basicAsked &&
        m_auth[0] != '\0') {
        m_basicAsked = true;
        return true;
    }
    return false;
}

Result<int> CRtspClient::StandardExchange(int32_t kind, const char* method, const char* uri,
                                          const char* lines) {
    std::lock_guard<std::recursive_mutex> g(m_requestLock);
    // The error of a 401 that is answered gives way to the answer's own.
    int32_t before = Result<int>::kUnchanged;
    // A 401 is answered once with the credentials it asks for; a Digest
    // answer whose nonce has gone stale once more with the new nonce.
    bool staleAnswered = false;
    for (int attempt = 0;; ++attempt) {
        char auth[kAuthLineSize];
        char all[kLinesSize];
        if (!AuthLine(method, uri, auth, sizeof auth)) {
            return Result<int>(-1, before);
        }
        const int n = std::snprintf(all, sizeof all, "%s%s", auth, lines);
        if (n < 0 || static_cast<size_t>(n) >= sizeof all) {
            return Result<int>(-1, before);
        }
        // Each attempt goes through Exchange and so carries its own CSeq; a late reply to the
        // attempt before is recognised as stale.
        const Result<int> r = Exchange(kind, [&] {
            return BuildStandard(m_request, sizeof m_request, method, uri, m_cseq, all, m_agent);
        });
        const bool stale = r.value() == 6 && m_got401 && m_useDigest && m_challenge.stale;
        // A first request that is refused is answered (attempt 1); if the nonce of that answer is
        // stale, one more follows (attempt 2). A further stale reply finds staleAnswered set and
        // is returned, so at most three requests go out. 6 is ProcessReply's result for a status
        // that is no success.
        if (r.value() != 6 || (attempt > 0 && (!stale || staleAnswered)) || !TakeChallenge()) {
            return Result<int>(r.value(), r.ErrorOr(before));
        }
        staleAnswered = staleAnswered || stale;
        before = STREAM_TRANS_OK;
    }
}

// Has the receiver's socket ready before the SETUP goes out, so that a port already taken shows
// while another can still be chosen. A receiver left from a SETUP that failed is dropped first;
// multicast and interleaved transports get none here.
int CRtspClient::PrepareReceiver(uint16_t clientPort) {
    m_pendingRtp.reset();
    if (m_transport != STREAM_TRANS_RTP_TCP && m_transport != STREAM_TRANS_RTP_UDP) {
        return 0;
    }
    std::unique_ptr<CRtpClient> rtp(new (std::nothrow) CRtpClient());
    if (rtp == nullptr) {
        return -1;
    }
    const int r = rtp->Prepare(m_transport, clientPort, m_family);
    if (r == CRtpClient::kPortBusy) {
        return kSetupPortBusy;
    }
    if (r != 0) {
        return -1;
    }
    m_pendingRtp = std::move(rtp);
    return 0;
}

Result<int> CRtspClient::Setup(bool audio, uint16_t clientPort) {
    std::lock_guard<std::recursive_mutex> g(m_requestLock);
    char track[kMaxUrl + 1] = {};
    if (!JoinTrackUrl(m_url, audio ? m_sdp.audioControl : m_sdp.videoControl, m_sdp.appVersion,
                      track, sizeof track)) {
        return -1;
    }
    // OnSetupOk sees only the reply, so what it needs of the request is kept here.
    m_setupAudio = audio;
    m_setupClientPort = clientPort;
    const int prepared = PrepareReceiver(clientPort);
    if (prepared != 0) {
        return prepared;
    }
    if (!Standard()) {
        return Exchange(kReqSetup, [&] {
            return BuildSetup(m_request, sizeof m_request, track, m_cseq, DeviceAuth(), m_transport,
                              audio, clientPort, m_agent);
        });
    }
    // A standard server: no ssrc, multicast as RFC 2326 names it, and the
    // second track joins the session of the first.
    char lines[kLinesSize];
    // Video takes channels 0 and 1, audio 2 and 3; CInterleavedScanner tells the two tracks apart
    // by the even numbers.
    const unsigned ch = audio ? 2 : 0;
    const unsigned port = clientPort;
    int n = 0;
    switch (m_transport) {
        case STREAM_TRANS_RTP_INTERLEAVED:
        case STREAM_TRANS_RTP_HTTP_TUNNEL:
            n = std::snprintf(lines, sizeof lines,
                              "Transport: RTP/AVP/TCP;unicast;interleaved=%u-%u\r\n", ch, ch + 1);
            break;
        case STREAM_TRANS_RTP_TCP:
            n = std::snprintf(lines, sizeof lines,
                              "Transport: RTP/AVP/TCP;unicast;client_port=%u-%u\r\n", port,
                              port + 1);
            break;
        case STREAM_TRANS_RTP_UDP:
            n = std::snprintf(lines, sizeof lines,
                              "Transport: RTP/AVP;unicast;client_port=%u-%u\r\n", port, port + 1);
            break;
        default:
            n = std::snprintf(lines, sizeof lines, "Transport: RTP/AVP;multicast\r\n");
            break;
    }
    if (m_haveSession && n > 0 && static_cast<size_t>(n) < sizeof lines) {
        // snprintf returns the length it needed, not what it wrote, so a session line that was cut
        // makes n reach the buffer size and is refused below.
        n += std::snprintf(lines + n, sizeof lines - static_cast<size_t>(n), "Session: %s\r\n",
                           m_session);
    }
    if (n < 0 || static_cast<size_t>(n) >= sizeof lines) {
        return -1;
    }
    return StandardExchange(kReqSetup, "SETUP", track, lines);
}

Result<int> CRtspClient::Play() {
    std::lock_guard<std::recursive_mutex> g(m_requestLock);
    if (!Standard()) {
        return Exchange(kReqPlay, [&] {
            return BuildPlay(m_request, sizeof m_request, m_url, m_cseq, DeviceAuth(), m_session,
                             0.0f, 0.0f, m_agent);
        });
    }
    // From the start, open-ended: a standard server streams nothing for
    // the range 0-0.
    char lines[kLinesSize];
    std::snprintf(lines, sizeof lines, "Session: %s\r\nRange: npt=0.000000-\r\n", m_session);
    return StandardExchange(kReqPlay, "PLAY", m_url, lines);
}

Result<int> CRtspClient::Teardown() {
    // Set before the request mutex is taken: a keep-alive waiting for its
    // reply gives up, and the keep-alive thread ends.
    m_stop.Set();
    std::lock_guard<std::recursive_mutex> g(m_requestLock);
    if (!Standard()) {
        return Exchange(kReqTeardown, [&] {
            return BuildTeardown(m_request, sizeof m_request, m_url, m_cseq, DeviceAuth(),
                                 m_session, m_agent);
        });
    }
    char lines[kLinesSize];
    std::snprintf(lines, sizeof lines, "Session: %s\r\n", m_session);
    return StandardExchange(kReqTeardown, "TEARDOWN", m_url, lines);
}

Result<int> CRtspClient::KeepAlive() {
    std::lock_guard<std::recursive_mutex> g(m_requestLock);
    if (Standard()) {
        // A standard server's session lives on requests that name it:
        // GET_PARAMETER, or OPTIONS where that method is refused.
        char lines[kLinesSize];
        std::snprintf(lines, sizeof lines, "Session: %s\r\n", m_session);
        // GET_PARAMETER is tried until it is refused with 405 or 501; m_optionsKeepAlive then
        // stays set and it is not sent again.
        if (!m_optionsKeepAlive) {
            const Result<int> r = StandardExchange(kReqGetParameter, "GET_PARAMETER", m_url, lines);
            if (r.value() != 6 || (m_lastStatus != 405 && m_lastStatus != 501)) {
                return r;
            }
            // Refused, not lost: OPTIONS takes its place at once.
            m_optionsKeepAlive = true;
            // The refused request was counted by Exchange and OPTIONS will be counted again;
            // taking one off keeps the pair as a single keep-alive.
            if (m_unanswered > 0) {
                --m_unanswered;
            }
        }
        return StandardExchange(kReqOptions, "OPTIONS", m_url, lines);
    }
    if (m_transport == STREAM_TRANS_RTP_HTTP_TUNNEL) {
        return Exchange(kReqOptions, [&] {
            return BuildOptions(m_request, sizeof m_request, m_cseq, DeviceAuth(), m_agent);
        });
    }
    return Exchange(kReqHeartbeat, [&] {
        return BuildHeartbeat(m_request, sizeof m_request, m_url, m_cseq, DeviceAuth(), m_session,
                              m_agent);
    });
}

// The one way a request takes: build, discard old input, send, wait for the reply. It runs wholly
// under the request mutex, so only one request is outstanding and m_request, m_reply and m_parser
// have one user at a time. A negative length from build ends it before anything is sent or
// counted.
template <typename Build>
Result<int> CRtspClient::Exchange(int32_t kind, Build&& build) {
    std::lock_guard<std::recursive_mutex> g(m_requestLock);
    const bool tunnel = m_transport == STREAM_TRANS_RTP_HTTP_TUNNEL;
    const bool interleaved = m_transport == STREAM_TRANS_RTP_INTERLEAVED || tunnel;
    const int len = build();
    if (len < 0) {
        return -1;
    }
    m_kind.store(kind);
    // What came while no request was outstanding answers none.
    if (interleaved) {
        // Emptied before the send: a reply could otherwise arrive first and be thrown away.
        std::lock_guard<std::mutex> m(m_middleLock);
        m_middleLen = 0;
    } else {
        DropUnasked();
    }
    if (kind == kReqHeartbeat || kind == kReqOptions || kind == kReqGetParameter) {
        // Counts keep-alives sent since the last answer. The third one in a row reports the loss
        // as it goes out: the count runs 1, 2, 3, the message is sent and counting starts again.
        if (++m_unanswered > 2) {
            Message(STREAM_TRANS_MSG_KEEPALIVE_LOST);
            m_unanswered = 0;
        }
    }
    Result<int> result = 0;
    const char* out = m_request;
    int outLen = len;
    // In the tunnel, requests go out Base64-encoded on one socket while replies and media come in
    // on the other.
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
            result = Result<int>(1, STREAM_TRANS_ERR_SEND_TIMEOUT);
        } else if (w < 0) {
            WriteLog(RTSP_LOG_FAILURE, "[%d]rtsp write fd not set", m_handle);
            result = Result<int>(-1, STREAM_TRANS_ERR_NOT_WRITABLE);
        } else {
            const int32_t sent = QPR_Sendn(sock, out, outLen, static_cast<int32_t>(kSendWaitMs));
            if (sent == outLen) {
                result = RecvReply(kind);
            } else {
                result = sent > 0 ? sent : -1;
            }
        }
    }
    // Moved on even when sending or waiting failed, so that a reply coming late has a lower CSeq
    // than the next request and is not taken for its answer.
    ++m_cseq;
    return result;
}

// ---- replies ------------------------------------------------------------------

void CRtspClient::DropUnasked() {
    if (m_rtspSock < 0) {
        return;
    }
    // Nothing reads this connection between requests (WatchConnection only
    // peeks): a late reply of a request given up, or one no request asked
    // for, waits here. Its end shows to the reading of the next reply.
    char scrap[1024];
    for (;;) {
        const ssize_t n = recv(m_rtspSock, scrap, sizeof scrap, MSG_DONTWAIT);
        if (n <= 0) {
            return;
        }
        WriteLog(RTSP_LOG_TRACE, "[%d]rtsp %d bytes no request asked for dropped", m_handle,
                 static_cast<int>(n));
    }
}

Result<int> CRtspClient::RecvReply(int32_t kind) {
    // What is left over from the reply before is forgotten, or it would be parsed as the start of
    // this one.
    m_replyLen = 0;
    if (m_transport == STREAM_TRANS_RTP_INTERLEAVED ||
        m_transport == STREAM_TRANS_RTP_HTTP_TUNNEL) {
        return RecvInterleaved(kind);
    }
    return RecvSeparate(kind);
}

Result<int> CRtspClient::RecvSeparate(int32_t kind) {
    // Readiness can be reported for bytes that then are not there; a non-blocking socket keeps the
    // read from hanging past the deadline.
    if (QPR_SetNonBlock(m_rtspSock, 1) != 0) {
        WriteLog(RTSP_LOG_FAILURE, "rtsp[%d]-QPR_SetNonBlock sock[%d]", m_handle, m_rtspSock);
        QPR_CloseSocket(m_rtspSock, 0);
        m_rtspSock = -1;
        return -1;
    }
    // One deadline for the whole reply (150 waits of 100 ms, in whole waits
    // on the clock, at least one), however its bytes are spread out;
    // TEARDOWN waits one.
    const uint32_t selects = QPR_Clock_Span(kSelectMs * kSelectsPerRead) / kSelectMs;
    const uint32_t waitMs = kind == kReqTeardown || selects == 0 ? kSelectMs : kSelectMs * selects;
    const uint32_t begin = QPR_GetTimeTick();
    Result<int> last = kReplyIncomplete;
    auto recvErr = [&] {
        WriteLog(RTSP_LOG_FAILURE, "[%d]rtsp recv err!", m_handle);
        return Result<int>(5, STREAM_TRANS_ERR_RECV);
    };
    for (int read = 0; read < kReads; ++read) {
        int w = 0;
        // Waits in slices of at most 100 ms, so that a stop is noticed soon; with 15000 ms to wait
        // and 14950 spent, the last slice is 50 ms. TEARDOWN is itself sent while stopping and
        // therefore does not look at the stop.
        while (w == 0) {
            if (kind != kReqTeardown && Stopping()) {
                break;
            }
            const uint32_t spent = Elapsed(begin);
            if (spent >= waitMs) {
                break;
            }
            const uint32_t left = waitMs - spent;
            w = WaitSocket(m_rtspSock, false, left < kSelectMs ? left : kSelectMs);
        }
        if (w != 1) {
            return recvErr();
        }
        const int32_t n = QPR_Recv(m_rtspSock, m_reply + m_replyLen,
                                   static_cast<int32_t>(kRequestBufSize - m_replyLen));
        if (n <= 0) {
            // An end of file or a hard error marks the connection dead for everyone; a mere
            // would-block fails this request alone.
            if (n == 0 || !WouldBlock()) {
                ConnectionLost();
            }
            return recvErr();
        }
        m_replyLen += static_cast<size_t>(n);
        last = ProcessBuffer(kind, m_reply, &m_replyLen);
        if (last.value() != kReplyIncomplete && last.value() != kReplyStale) {
            return last;
        }
        if (last.value() == kReplyIncomplete) {
            WriteLog(RTSP_LOG_TRACE, "[%d]rtsp not get whole packet!", m_handle);
        }
    }
    return last;
}

Result<int> CRtspClient::RecvInterleaved(int32_t kind) {
    // One deadline (1200 polls of 5 ms, in whole polls on the clock, at
    // least one) for the whole reply.
    const uint32_t polls = QPR_Clock_Span(kPollMs * kPolls) / kPollMs;
    const uint32_t waitMs = kPollMs * (polls == 0 ? 1 : polls);
    const uint32_t begin = QPR_GetTimeTick();
    // RecvLoop does the reading of this socket; replies reach this thread through m_middle, which
    // m_middleLock guards together with its length.
    std::unique_lock<std::mutex> m(m_middleLock);
    while (Elapsed(begin) < waitMs && !m_stop.IsSet() && (kind == kReqTeardown || !Stopping()) &&
           !m_connDead.load()) {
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
        // Unlocked while parsing, since ProcessReply runs callbacks and the receive thread must be
        // able to append or report the end in the meantime.
        m.unlock();
        const Result<int> r = ProcessBuffer(kind, m_reply, &m_replyLen);
        m.lock();
        if (r.value() != kReplyIncomplete && r.value() != kReplyStale) {
            return r;
        }
        // A full buffer without a complete reply could never become one; it is emptied so that a
        // later reply can still be read.
        if (r.value() == kReplyIncomplete && m_replyLen == kRequestBufSize) {
            m_replyLen = 0;
        }
    }
    if (m_connDead.load()) {
        return Result<int>(5, STREAM_TRANS_ERR_RECV);
    }
    return -1;
}

// Parses the start of the buffer until a reply answers the request or no whole one is left. With
// 300 bytes that begin with a stale reply of 120, the other 180 move to the front and are parsed
// next; a stale reply alone leaves the buffer empty and yields kReplyIncomplete, so the caller
// keeps waiting.
Result<int> CRtspClient::ProcessBuffer(int32_t kind, char* buf, size_t* len) {
    for (;;) {
        if (*len == 0) {
            return kReplyIncomplete;
        }
        if (m_parser.Parse(buf, *len) != 1) {
            return kReplyIncomplete;
        }
        size_t whole = 0;
        const Result<int> r = ProcessReply(kind, &whole);
        if (r.value() != kReplyStale) {
            return r;
        }
        // Drop the stale reply only: the one awaited may follow it.
        std::memmove(buf, buf + whole, *len - whole);
        *len -= whole;
    }
}

Result<int> CRtspClient::ProcessReply(int32_t kind, size_t* whole) {
    *whole = static_cast<size_t>(m_parser.GetWholeLen());
    int32_t cseq = 0;
    if (!m_parser.GetHeaderValueInt("CSeq", &cseq)) {
        // Some servers leave CSeq out (of a 401, of the reply to CSeq 0).
        // Replies are read only while a request waits, one at a time, so
        // such a reply answers the one request outstanding; one that came
        // while none was has been dropped before this request was sent.
        WriteLog(RTSP_LOG_TRACE, "[%d]rtsp reply without CSeq answers CSeq %u", m_handle, m_cseq);
        cseq = static_cast<int32_t>(m_cseq);
    }
    // Compared in 64 bits so that a negative number counts as lower, not as a huge unsigned one. A
    // higher CSeq answers no request sent so far and fails this one; a lower one belongs to a
    // request given up.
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
    m_lastStatus = LeadingInt(m_parser.GetStatusText());
    m_got401 = false;  // only the reply just read tells what to answer
    if (kind == kReqDescribe) {
        m_describe401 = false;
    }
    const bool standardKeepAlive = kind == kReqGetParameter || (kind == kReqOptions && Standard());
    if (standardKeepAlive && m_lastStatus >= 200 && m_lastStatus <= 299) {
        // Only a success refreshed the server's session.
        Message(STREAM_TRANS_MSG_KEEPALIVE);
        m_unanswered = 0;
    }
    const int status = m_parser.GetMethodCode();
    if (status != kStatusOk) {
        WriteLog(RTSP_LOG_FAILURE, "[%d]rtsp status err[%s]", m_handle, m_parser.GetStatusText());
        if (status == kStatusUnauthorized) {
            // What the server asks for, from every challenge it sent.
            m_got401 = true;
            // Started empty, because ReadAuthChallenge adds to it: a reply may offer Basic in one
            // header and Digest in another.
            m_challenge = AuthChallenge{};
            for (int i = 0; i < m_parser.GetHeaderCount(); ++i) {
                const CRtspHeader* h = m_parser.GetHeaderAt(i);
                if (QPR_Strcasecmp(h->m_name, "WWW-Authenticate") == 0) {
                    ReadAuthChallenge(h->m_value, std::strlen(h->m_value), &m_challenge);
                }
            }
            if (kind == kReqDescribe) {
                m_describe401 = true;
                m_describeChallenge = m_challenge;
            }
        }
        return Result<int>(6, status == kStatusUnauthorized ? STREAM_TRANS_ERR_UNAUTHORIZED
                                                            : STREAM_TRANS_ERR_STATUS);
    }
    switch (kind) {
        case kReqDescribe:
            return OnDescribeOk();
        case kReqSetup:
            return OnSetupOk();
        case kReqPlay:
            // The callback hears of PLAY before m_playing is set, so no packet held back is
            // delivered to it earlier than this message.
            if (Message(STREAM_TRANS_MSG_PLAY) != 0) {
                WriteLog(RTSP_LOG_FAILURE, "rtsp---client RecvRtspResponse failed 16!");
                return kReplyFailed;
            }
            // The silence watch counts from here.
            m_lastPacket.store(QPR_GetTimeTick());
            // Set after m_lastPacket: the keep-alive thread looks at that time as soon as this
            // flag is up and would report a silence from an old value.
            m_playing.store(true);
            return 0;
        case kReqOptions:
            if (m_transport == STREAM_TRANS_RTP_HTTP_TUNNEL && !Standard()) {
                Message(STREAM_TRANS_MSG_KEEPALIVE);
                m_unanswered = 0;
            }
            return 0;
        default:
            return 0;
    }
}

// A Connection header takes the place of the keep-alive message: "close" is passed on as a message
// of its own, another value is only logged. The count of unanswered keep-alives starts again
// either way.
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

// Fills m_sdp, which later SETUPs read, settles the dialect and the parameter sets, and only then
// tells the callback, so whatever follows finds them in place.
Result<int> CRtspClient::OnDescribeOk() {
    int32_t bodyLen = 0;
    const char* body = m_parser.GetContent(&bodyLen);
    if (body == nullptr) {
        WriteLog(RTSP_LOG_FAILURE, "rtsp---client RecvRtspResponse failed 4!");
        m_sdpUnreadable = true;
        return kReplyFailed;
    }
    const int sdp = ParseSdp(m_handle, body, static_cast<size_t>(bodyLen), &m_sdp);
    if (sdp != kSdpOk) {
        WriteLog(RTSP_LOG_FAILURE, "rtsp---client RecvRtspResponse failed 5!");
        m_sdp.videoControl[0] = m_sdp.audioControl[0] = '\0';
        // A description that does not read is no question of credentials.
        m_sdpUnreadable = true;
        if (sdp == kSdpNoMedia) {
            return Result<int>(4, STREAM_TRANS_ERR_NO_MEDIA);
        }
        return kReplyFailed;
    }
    // A standard server gets credentials from now on only as it asks for
    // them (AuthLine).
    m_dialect.store(m_sdp.deviceDialect ? kDialectDevice : kDialectStandard);
    m_videoSets.Configure(m_sdp.videoPayloadType, m_sdp.videoSets);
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
    // The id is the value up to its first ';' ("1234;timeout=60"); the
    // timeout bounds a standard server's keep-alive period.
    char id[kMaxSessionId + 1];
    uint32_t timeout = 0;
    if (!ReadSessionHeader(session, id, sizeof id, &timeout)) {
        WriteLog(RTSP_LOG_FAILURE, "rtsp---client RecvRtspResponse failed 10!");
        return kReplyFailed;
    }
    std::memcpy(m_session, id, std::strlen(id) + 1);
    m_haveSession = true;
    m_sessionTimeout.store(timeout);
    const char* ssrc = m_parser.GetParameterValueString("Transport", "ssrc");
    if (m_transport == STREAM_TRANS_RTP_INTERLEAVED ||
        m_transport == STREAM_TRANS_RTP_HTTP_TUNNEL) {
        // Packets come on the RTSP connection itself, so no receiver is made and no SETUP message
        // is sent.
        return 0;
    }
    // Up to version 1.0 the multicast address and port are read under other names than later.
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
        // Checked before the cast to 16 bits: 65536 would otherwise turn into port 0 without
        // notice.
        if (!m_parser.GetParameterValueMinMax("Transport", "server_port", &lo, &hi) || lo <= 0 ||
            lo > 65535) {
            WriteLog(RTSP_LOG_FAILURE, "rtsp---client RecvRtspResponse failed 12!");
            return kReplyFailed;
        }
        info.server_port = static_cast<uint16_t>(lo);
    }
    const bool audio = m_setupAudio;
    // The receiver prepared before the SETUP (its socket bound), or a new one.
    std::unique_ptr<CRtpClient> rtp = std::move(m_pendingRtp);
    if (rtp == nullptr) {
        rtp.reset(new (std::nothrow) CRtpClient());
    }
    if (rtp == nullptr) {
        WriteLog(RTSP_LOG_FAILURE, audio ? "rtsp---client RecvRtspResponse failed 15!"
                                         : "rtsp---client RecvRtspResponse failed 13!");
        return kReplyFailed;
    }
    // The receiver gets the address of m_lastPacket, a lambda on this object and, for video, the
    // parameter sets. It must therefore not outlive the client, which Release sees to by
    // destroying it.
    rtp->SetPacketClock(&m_lastPacket);
    rtp->SetAlive([this] { return m_playing.load() && !Stopping(); });
    if (!audio) {
        rtp->SetParameterSets(&m_videoSets);
    }
    if (rtp->Init(m_handle, m_msg, m_data, m_user, &info, audio ? 1 : 0, m_session,
                  m_sdp.appVersion, m_family) != 0) {
        WriteLog(RTSP_LOG_FAILURE, audio ? "rtsp---client RecvRtspResponse failed 15-1!"
                                         : "rtsp---client RecvRtspResponse failed 14!");
        return kReplyFailed;
    }
    (audio ? m_audioRtp : m_videoRtp) = std::move(rtp);
    // The receiver is stored before the callback hears of it. A refusal fails the request but
    // leaves the receiver in place until Release or another SETUP of the track.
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

// Half the timeout leaves room for a late request. On an unscaled clock a timeout of 60 s gives
// 30000 ms, longer than the 5000 ms gap, so 5000 stays; 4 s gives 2000. 8000000 * 500 = 4000000000
// still fits into 32 bits, and longer timeouts take that value instead of a product that could
// overflow.
uint32_t CRtspClient::KeepAlivePeriod(uint32_t partMs) const {
    uint32_t period = QPR_Clock_Span(partMs);
    const uint32_t timeout = m_sessionTimeout.load();
    if (Standard() && timeout > 0) {
        // The server drops a session it hears nothing of for its timeout.
        const uint32_t half = timeout <= 8000000u ? timeout * 500u : 4000000000u;
        if (half < period) {
            period = half;
        }
    }
    return period;
}

// The first keep-alive is timed from the start of the thread, the others from the end of the one
// before, so a slow reply does not shorten the next gap. The two watches run at each check,
// whether or not a keep-alive is due.
void CRtspClient::KeepAliveLoop() {
    const uint32_t start = QPR_GetTimeTick();
    uint32_t last = start;
    bool first = true;
    while (!m_stop.WaitFor(QPR_Clock_Span(kKeepAliveCheckMs))) {
        WatchConnection();
        WatchSilence();
        const bool due = first ? Elapsed(start) > KeepAlivePeriod(kFirstKeepAliveMs)
                               : Elapsed(last) > KeepAlivePeriod(kKeepAliveGapMs);
        if (!due || m_connDead.load()) {
            continue;
        }
        // A lost keep-alive shows as message 62 and the server's silence.
        KeepAlive().Ignore();
        last = QPR_GetTimeTick();
        first = false;
    }
}

void CRtspClient::WatchConnection() {
    const bool interleaved =
        m_transport == STREAM_TRANS_RTP_INTERLEAVED || m_transport == STREAM_TRANS_RTP_HTTP_TUNNEL;
    if (interleaved || m_connDead.load() || !m_playing.load()) {
        return;  // the interleaved thread reads that connection itself
    }
    // Between requests nothing reads this connection: a peek tells its end.
    std::unique_lock<std::recursive_mutex> g(m_requestLock, std::try_to_lock);
    // A request under way holds the mutex, perhaps for seconds, and reads the connection itself;
    // this check then waits for the next round.
    if (!g.owns_lock() || m_rtspSock < 0) {
        return;
    }
    char c = 0;
    const ssize_t n = recv(m_rtspSock, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0 || (n < 0 && !WouldBlock())) {
        ConnectionLost();
    }
}

void CRtspClient::WatchSilence() {
    if (!m_playing.load() || Stopping()) {
        return;
    }
    // Read before the clock: a packet stored between the two reads would otherwise be newer than
    // the time taken and the unsigned difference huge.
    const uint32_t last = m_lastPacket.load();
    if (m_silent && last == m_silenceReported) {
        return;  // told once for this silence
    }
    m_silent = false;
    // Unsigned subtraction holds across the wrap of the tick: from 0xFFFFFF00 to 0x00000100 are
    // 512 ms. A new packet changes m_lastPacket and so arms the report again.
    if (QPR_GetTimeTick() - last > kSilenceMs) {
        m_silent = true;
        m_silenceReported = last;
        WriteLog(RTSP_LOG_FAILURE, "[%d]rtsp no rtp for %u ms", m_handle, kSilenceMs);
        Message(STREAM_TRANS_MSG_KEEPALIVE_LOST);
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
    m_held.clear();
    m_heldBytes = 0;
    while (!m_stop.IsSet()) {
        // Held packets go out here once PLAY is answered, even when no new packet comes to push
        // them.
        if (!m_held.empty() && m_playing.load() && !Stopping()) {
            DeliverHeld();
        }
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
            if (n == 0 || !WouldBlock()) {
                // End of file or reset: the server is gone.
                ConnectionLost();
                m_stop.WaitFor(0xFFFFFFFFu);
                return;
            }
            QPR_Sleep(static_cast<int32_t>(kRecvWaitMs));
            continue;
        }
        scanner.Commit(static_cast<size_t>(n));
        // Calls OnPacket and OnReply on this thread, which is why m_held is used without a lock.
        scanner.Scan(*this);
    }
}

// Packets may come before the PLAY reply has been handled; they are copied, as the scanner reuses
// its buffer, and kept up to 2 MiB, beyond which they are dropped. The arrival time is taken in
// either case.
void CRtspClient::OnPacket(int32_t type, char* data, int32_t len) {
    m_lastPacket.store(QPR_GetTimeTick());
    if (!m_playing.load()) {
        if (len > 0 && m_heldBytes + static_cast<size_t>(len) <= kMaxHeldBytes) {
            m_held.push_back(HeldPacket{type, std::vector<char>(data, data + len)});
            m_heldBytes += static_cast<size_t>(len);
        }
        return;
    }
    DeliverHeld();
    Deliver(type, data, len);
}

void CRtspClient::DeliverHeld() {
    for (HeldPacket& p : m_held) {
        Deliver(p.type, p.data.data(), static_cast<int32_t>(p.data.size()));
    }
    m_held.clear();
    m_heldBytes = 0;
}

// Video passes through m_videoSets, which may put packets of its own in front and calls
// DeliverVideo for each; other types go straight to the callback.
void CRtspClient::Deliver(int32_t type, char* data, int32_t len) {
    if (type == STREAM_TRANS_DATA_VIDEO) {
        m_videoSets.Deliver(data, len, &CRtspClient::DeliverVideo, this);
        return;
    }
    // An exception that left this thread's function would end the program.
    try {
        m_data(m_handle, m_user, type, data, len);
    } catch (...) {
        WriteLog(RTSP_LOG_FAILURE, "kqm----------data callback exception!\n");
    }
}

void CRtspClient::DeliverVideo(void* self, char* data, int32_t len) {
    auto* c = static_cast<CRtspClient*>(self);
    try {
        c->m_data(c->m_handle, c->m_user, STREAM_TRANS_DATA_VIDEO, data, len);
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
