/*
 * Drives one streaming session from URL to playing media. Start checks its texts, lets
 * InitNetworks open the connection and build the engine, then takes the engine through
 * description, track set-up and play, and returns a number that tells which step failed. The
 * recursive m_lock is held for the whole of Start, Stop and ReleaseStart, so a stop from another
 * thread first sets m_stop, which takes no such lock, and then waits its turn. Failures after the
 * argument checks pass through ReleaseStart, which returns ports and deletes the engine but leaves
 * the state as it is, so a failed session stays created.
 */
#include "ZodedeRodadUviviv/TransClient.h"

#include <sys/socket.h>

#include <cstring>
#include <new>

#include "UtilityEncapsulate/RtspUrl.h"
#include "UtilityEncapsulate/StcCommon.h"
#include "ZodedeRodadUviviv/TransClientMgr.h"

namespace stc {

namespace {

// Bounds one TCP connect to 10 seconds. A tunnel connects twice, so its connects alone can take
// 20.
constexpr int32_t kConnectTimeOutMs = 10000;

}  // namespace

// The engine holds the address of m_stop, which is declared after m_engine and so is destroyed
// before it. Releasing here deletes the engine while the flag still exists.
CTransClient::~CTransClient() {
    ReleaseStart();
}

int32_t CTransClient::State() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_state;
}

// A failed start leaves the state created, not idle, so the callbacks cannot be replaced between
// two attempts.
int CTransClient::Init(StreamTransMsgFunc msg, StreamTransDataFunc data, long user) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (m_state != kStateIdle) {
        return -1;
    }
    m_msg = msg;
    m_data = data;
    m_user = user;
    m_state = kStateCreated;
    return 0;
}

// Waits for a running Start, which keeps m_lock until it returns; the value is read when the next
// one reaches DESCRIBE.
void CTransClient::SetDeviceServer(bool device) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_deviceServer = device;
}

// Returns 0 both when the pool does not exist and when it has no pair to give. m_family must be
// set before, which InitNetworks does.
uint16_t CTransClient::TakePort(bool tcp) {
    CTransClientMgr& mgr = GetTransClientMgr();
    CPortPool* pool =
        tcp ? static_cast<CPortPool*>(mgr.TcpPool()) : static_cast<CPortPool*>(mgr.UdpPool());
    return pool != nullptr ? pool->GetPortPair(m_family) : 0;
}

void CTransClient::GivePort(bool tcp, uint16_t port) {
    CTransClientMgr& mgr = GetTransClientMgr();
    CPortPool* pool =
        tcp ? static_cast<CPortPool*>(mgr.TcpPool()) : static_cast<CPortPool*>(mgr.UdpPool());
    if (pool != nullptr) {
        pool->ResusePortPair(port);
    }
}

// On any outcome but a busy port, the pair stays in *port, even if SETUP failed, and ReleaseStart
// gives it back later. A busy pair is returned at once and *port zeroed, so that it cannot go back
// twice.
Result<int> CTransClient::SetupWithPort(bool audio, bool needPort, bool tcp, uint16_t* port,
                                        bool* noPort) {
    *noPort = false;
    *port = 0;
    // The pool's test bind and the receiver's own are apart: another
    // process may take the pair between them. Then the next pair is taken;
    // the busy one goes to the back of the pool.
    for (int tries = 0; tries < CTransClientMgr::kDefaultPoolSize; ++tries) {
        if (needPort) {
            *port = TakePort(tcp);
            if (*port == 0) {
                *noPort = true;
                // Carries no error of its own, so the cause noted by the caller stays; noPort
                // tells this 7 from a 7 returned by the engine.
                return 7;
            }
        }
        const Result<int> r = m_engine->Setup(audio, *port);
        if (r.value() != CRtspClient::kSetupPortBusy) {
            return r;
        }
        WriteLog(RTSP_LOG_TRACE, "[%d]rtsp port %d taken meanwhile", m_handle, *port);
        GivePort(tcp, *port);
        *port = 0;
    }
    *noPort = true;
    return 7;
}

Result<int> CTransClient::Start(const char* url, const char* agent, int32_t transport,
                                const char* auth) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_starts.fetch_add(1);
    m_inStart.store(true);
    // Declared after the lock guard and therefore destroyed before it: m_inStart is false again on
    // every return path before another thread can take m_lock.
    struct Ended {
        std::atomic<bool>& running;
        ~Ended() { running.store(false); }
    } ended{m_inStart};
    if (m_state != kStateCreated) {
        WriteLog(RTSP_LOG_FAILURE, "[%d]rtsp not init", m_handle);
        return Result<int>(-1, STREAM_TRANS_ERR_ARGUMENT);
    }
    // Both texts must be non-null here; the exported start refuses null before calling. The auth
    // text is not checked and goes on to the engine as given.
    const size_t urlLen = std::strlen(url);
    // Control characters are refused because a CR or LF inside the URL would end a line of the
    // request early.
    if (urlLen < 1 || urlLen > CRtspClient::kMaxUrl || HasControlChar(url)) {
        WriteLog(RTSP_LOG_FAILURE, "[%d]rtsp url err", m_handle);
        return Result<int>(-1, STREAM_TRANS_ERR_ARGUMENT);
    }
    const size_t agentLen = std::strlen(agent);
    if (agentLen < 1 || agentLen > CRtspClient::kMaxAgent || HasControlChar(agent)) {
        WriteLog(RTSP_LOG_FAILURE, "[%d]rtsp useragent err", m_handle);
        return Result<int>(-1, STREAM_TRANS_ERR_ARGUMENT);
    }
    // The lengths checked above leave room for the terminator, which the + 1 copies along.
    std::memcpy(m_url, url, urlLen + 1);
    std::memcpy(m_agent, agent, agentLen + 1);
    // Stored before anything is opened, since InitNetworks reads it and ReleaseStart picks the
    // port pool by it.
    m_transport = transport;

    if (const Result<int> net = InitNetworks(auth); net.value() != 0) {
        WriteLog(RTSP_LOG_FAILURE, "[%d]rtsp init sock failed", m_handle);
        ReleaseStart();
        if (m_stop.IsSet()) {
            // A stop, before this start or during the set-up's wait: the
            // start ends as stopped, whichever came first (no cause joins).
            return Result<int>(18, STREAM_TRANS_ERR_DESCRIBE);
        }
        // A set-up failure that recorded nothing, or recorded OK, is reported as a resource error,
        // so a -1 does not leave here with a success code.
        const int32_t error = net.ErrorOr(STREAM_TRANS_OK);
        return Result<int>(-1, error != STREAM_TRANS_OK ? error : STREAM_TRANS_ERR_RESOURCE);
    }
    // The error the exchanges of this start recorded last: a failed step
    // reads as its step code over it.
    int32_t cause = STREAM_TRANS_OK;
    // A result without an error keeps the earlier cause, while one that records OK clears it. With
    // cause 100001 kept, a later step code 100410 is composed to 100411.
    auto note = [&](const Result<int>& r) {
        cause = r.ErrorOr(cause);
        return r.value();
    };
    // Results are grouped by step: 10 plus the engine's value for DESCRIBE, 20 plus for SETUP, 30
    // plus for PLAY, so a SETUP value of 3 ends as 23. Stops give 18, 28 or 38, and a missing port
    // gives a plain 7.
    auto fail = [&](int32_t error, int result) {
        ReleaseStart();
        return Result<int>(result, error, cause);
    };

    WriteLog(RTSP_LOG_TRACE, "[%d]rtsp decribe in", m_handle);
    if (m_stop.IsSet()) {
        return fail(STREAM_TRANS_ERR_DESCRIBE, 18);
    }
    // Only a device gets the credentials before the server asks for them.
    const int first =
        note(m_deviceServer ? m_engine->Describe(auth, true) : m_engine->DescribeAsked(auth));
    // Success is judged by whether a track was found, not by the returned value. A stop skips this
    // block, so a cut-short exchange is not reported as a failed one.
    if (!m_engine->HasVideo() && !m_engine->HasAudio() && !m_stop.IsSet()) {
        // A 200 whose description does not read: no other credentials mend
        // that. Any other server's challenge has been answered already.
        if (m_engine->DescriptionUnreadable() || !m_deviceServer) {
            WriteLog(RTSP_LOG_FAILURE, "[%d]rtsp decribe failed", m_handle);
            return fail(STREAM_TRANS_ERR_DESCRIBE, 10 + first);
        }
        // A 401 that offers Digest is answered with it; otherwise the
        // second form.
        const int r = note(m_engine->DigestOffered() ? m_engine->DescribeDigest()
                                                     : m_engine->Describe(auth, false));
        if (!m_engine->HasVideo() && !m_engine->HasAudio() && !m_stop.IsSet()) {
            WriteLog(RTSP_LOG_FAILURE, "[%d]rtsp decribe failed", m_handle);
            return fail(STREAM_TRANS_ERR_DESCRIBE, 10 + r);
        }
    }
    if (m_stop.IsSet()) {
        WriteLog(RTSP_LOG_TRACE, "[%d]rtsp stop before video in", m_handle);
        return fail(STREAM_TRANS_ERR_STOPPED, 28);
    }

    if (m_engine->HasVideo()) {
        // The other transports, multicast included, set up video with port 0 and take nothing from
        // the pools.
        const bool needPort =
            transport == STREAM_TRANS_RTP_TCP || transport == STREAM_TRANS_RTP_UDP;
        bool noPort = false;
        const int r = note(SetupWithPort(false, needPort, transport == STREAM_TRANS_RTP_TCP,
                                         &m_videoPort, &noPort));
        // Tested before r, or the 7 would be reported as 27 with the SETUP code.
        if (noPort) {
            WriteLog(RTSP_LOG_FAILURE, "[%d]rtsp get port failed", m_handle);
            return fail(STREAM_TRANS_ERR_RESOURCE, 7);
        }
        // A stop that cut the exchange short ends the start as a stop.
        if (r != 0 && !m_stop.IsSet()) {
            WriteLog(RTSP_LOG_FAILURE, "[%d]rtsp setup video failed", m_handle);
            return fail(STREAM_TRANS_ERR_SETUP, 20 + r);
        }
    }

    if (m_engine->HasAudio() && !m_stop.IsSet()) {
        // Read after DESCRIBE; it decides which pool, if any, the audio port comes from.
        const bool old = m_engine->AppVersion() <= 1.0f;
        // A device of app version 1 or less carries no audio on a
        // separate TCP track.
        if (!(old && transport == STREAM_TRANS_RTP_TCP)) {
            bool tcp = false;
            bool needPort = false;
            // With an old device the audio pair comes from the UDP pool, even under multicast,
            // where video takes none. ReleaseStart's multicast case relies on this and returns the
            // audio port alone.
            if (old) {
                needPort =
                    transport == STREAM_TRANS_RTP_UDP || transport == STREAM_TRANS_RTP_MULTICAST;
            } else {
                tcp = transport == STREAM_TRANS_RTP_TCP;
                needPort = tcp || transport == STREAM_TRANS_RTP_UDP;
            }
            WriteLog(RTSP_LOG_TRACE,
                     old ? "[%d]rtsp Setup audio oldv in" : "[%d]rtsp Setup audio newv in",
                     m_handle);
            bool noPort = false;
            const int r = note(SetupWithPort(true, needPort, tcp, &m_audioPort, &noPort));
            if (noPort) {
                WriteLog(RTSP_LOG_FAILURE,
                         old ? "kqm-------CTransClient Start failed 6-1"
                             : "[%d]rtsp get audio port failed",
                         m_handle);
                return fail(STREAM_TRANS_ERR_RESOURCE, 7);
            }
            if (r != 0 && !m_stop.IsSet()) {
                WriteLog(
                    RTSP_LOG_FAILURE,
                    old ? "kqm-------CTransClient Start failed 6-2" : "[%d]rtsp setup audio failed",
                    m_handle);
                return fail(STREAM_TRANS_ERR_SETUP, 20 + r);
            }
        }
    }

    // Also catches a stop during either SETUP, whose failure was passed over above.
    if (m_stop.IsSet()) {
        WriteLog(RTSP_LOG_TRACE, "[%d]rtsp stop before video in", m_handle);
        return fail(STREAM_TRANS_ERR_STOPPED, 38);
    }
    WriteLog(RTSP_LOG_TRACE, "[%d]rtsp play in", m_handle);
    const int r = note(m_engine->Play());
    // A PLAY that succeeded in spite of a stop still counts as playing, so that the waiting Stop
    // finds a started session and sends TEARDOWN.
    if (r != 0 && m_stop.IsSet()) {
        WriteLog(RTSP_LOG_TRACE, "[%d]rtsp stop during play", m_handle);
        return fail(STREAM_TRANS_ERR_STOPPED, 38);
    }
    if (r != 0) {
        WriteLog(RTSP_LOG_FAILURE, "[%d]rtsp play failed", m_handle);
        return fail(STREAM_TRANS_ERR_PLAY, 30 + r);
    }
    m_state = kStatePlaying;
    return Result<int>(0, STREAM_TRANS_OK);
}

// On failure the socket is already closed here; on success it belongs to the caller, and the
// result carries no error.
Result<int32_t> CTransClient::Connect(const char* host, uint16_t port) {
    const int32_t sock = QPR_CreateSocket(m_family, SOCK_STREAM, 0);
    if (sock < 0) {
        WriteLog(RTSP_LOG_FAILURE, "rtsp InitNetworks create socket failed[%s]!", host);
        return Result<int32_t>(-1, STREAM_TRANS_ERR_SOCKET);
    }
    QPR_SetReuseAddr(sock, 1);
    QPR_SetNonBlock(sock, 1);
    QPR_LingerOn(sock, 5);
    QPR_ADDR_T server = {};
    if (QPR_MakeAddrByString(m_family, host, port, &server) != 0 ||
        QPR_ConnectWithTimeOut(sock, &server, kConnectTimeOutMs) != 0) {
        WriteLog(RTSP_LOG_FAILURE, "rtsp ConnectWithTimeOu failed[%s]!", host);
        QPR_CloseSocket(sock, 0);
        return Result<int32_t>(-1, STREAM_TRANS_ERR_CONNECT);
    }
    return sock;
}

Result<int> CTransClient::InitNetworks(const char* auth) {
    (void)auth;
    RtspUrlParts parts;
    if (!ReadRtspUrl(m_url, m_transport, &parts)) {
        WriteLog(RTSP_LOG_FAILURE, "rtsp InitNetworks setsockopt failed 2!");
        return Result<int>(-1, STREAM_TRANS_ERR_ARGUMENT);
    }
    // Must come before Connect and before any port is taken, as both use the address family of the
    // URL.
    m_family = parts.family;
    const bool tunnel = m_transport == STREAM_TRANS_RTP_HTTP_TUNNEL;
    // The GET and POST requests carry this same cookie, which is what lets the server pair the two
    // connections into one tunnel.
    if (tunnel && !MakeSessionCookie(m_cookie)) {
        return Result<int>(-1, STREAM_TRANS_ERR_RESOURCE);
    }
    m_engine.reset(new (std::nothrow) CRtspClient());
    if (m_engine == nullptr) {
        WriteLog(RTSP_LOG_FAILURE, "rtsp--new CRtspClient failed!");
        return Result<int>(-1, STREAM_TRANS_ERR_RESOURCE);
    }
    if (tunnel) {
        m_http.reset(new (std::nothrow) CHttpClient());
        if (m_http == nullptr) {
            WriteLog(RTSP_LOG_FAILURE, "rtsp---Create http client instance failed!\n");
            m_engine.reset();
            return Result<int>(-1, STREAM_TRANS_ERR_RESOURCE);
        }
    }
    int32_t rtsp = -1;
    int32_t post = -1;
    // Undoes whatever exists so far; a socket still at -1 was not opened. The sockets are captured
    // by reference, so later assignments are seen.
    auto fail = [&](int32_t error) {
        m_http.reset();
        m_engine.reset();
        if (rtsp >= 0) {
            QPR_CloseSocket(rtsp, 0);
        }
        if (post >= 0) {
            QPR_CloseSocket(post, 0);
        }
        return Result<int>(-1, error);
    };
    const Result<int32_t> connected = Connect(parts.host, parts.port);
    rtsp = connected.value();
    if (rtsp < 0) {
        WriteLog(RTSP_LOG_FAILURE, "rtsp---CreateConnection failed!\n");
        return fail(connected.error());
    }
    if (tunnel) {
        const char* path = TunnelPath(m_url);
        // The GET request gets the stop flag, so a stop can cut it short. A URL without a tunnel
        // path is reported under the GET error too.
        if (path == nullptr ||
            m_http->SendGetRequest(path, m_agent, m_cookie, rtsp, &m_stop) != 0) {
            return fail(STREAM_TRANS_ERR_HTTP_GET);
        }
        // A POST channel that does not connect reads as 11 too.
        post = Connect(parts.host, parts.port).value();
        if (post < 0 || m_http->SendPostRequest(path, m_agent, m_cookie, post) != 0) {
            return fail(STREAM_TRANS_ERR_HTTP_POST);
        }
    }
    EngineParams p;
    p.handle = m_handle;
    p.rtspSock = rtsp;
    p.postSock = post;
    p.msg = m_msg;
    p.data = m_data;
    p.user = m_user;
    p.transport = m_transport;
    p.agent = m_agent;
    p.url = m_url;
    p.port = parts.port;
    p.host = parts.host;
    p.family = parts.family;
    p.sessionStop = &m_stop;
    // The session stores neither socket: after a successful Init they are known here no more, and
    // ReleaseStart reaches the connection through the engine.
    if (const Result<int> r = m_engine->Init(p); r.value() != 0) {
        WriteLog(RTSP_LOG_FAILURE, "rtsp--m_rtspclient->Init failed");
        return fail(r.error());
    }
    return 0;
}

int CTransClient::Stop() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // Example: on a created session the mark saw 0 starts and none running, the count is still 0,
    // and the flag is cleared. Had a start begun after the mark, the count would be 1 and the flag
    // would stay set.
    if (m_state == kStateIdle || m_state == kStateCreated) {
        // Nothing started, and no start runs now (a start holds the
        // session's handle lock, as this stop does). When no start ran or
        // began since the mark, the stop met nothing: its mark is taken
        // back, so that a later start runs. A start the mark cut short
        // leaves the session stopped.
        if (!m_markInStart.load() && m_markStarts.load() == m_starts.load()) {
            m_stop.Reset();
        }
        return -1;
    }
    // TEARDOWN goes out before ReleaseStart, which deletes the engine that sends it.
    if (m_engine != nullptr) {
        // Its reply, if any, does nothing.
        m_engine->Teardown().Ignore();
    }
    ReleaseStart();
    m_state = kStateIdle;
    return 0;
}

int CTransClient::ReleaseStart() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // The engine lets go before the ports return to the pool, so that another session is not
    // handed a pair still in use here.
    if (m_engine != nullptr) {
        m_engine->Release();
    }
    CTransClientMgr& mgr = GetTransClientMgr();
    auto giveBack = [](CPortPool* pool, uint16_t* port) {
        // 0 means no port is held. Zeroing it makes a repeated call harmless, as when a destroy
        // calls ReleaseStart and the destructor then calls it again.
        if (*port != 0 && pool != nullptr) {
            pool->ResusePortPair(*port);
        }
        *port = 0;
    };
    switch (m_transport) {
        case STREAM_TRANS_RTP_TCP:
            // An app version above 1 takes the audio port from the TCP pool too.
            giveBack(mgr.TcpPool(), &m_videoPort);
            giveBack(mgr.TcpPool(), &m_audioPort);
            break;
        case STREAM_TRANS_RTP_UDP:
            giveBack(mgr.UdpPool(), &m_videoPort);
            giveBack(mgr.UdpPool(), &m_audioPort);
            break;
        case STREAM_TRANS_RTP_MULTICAST:
            giveBack(mgr.UdpPool(), &m_audioPort);
            break;
        // Transports not named above took no ports.
        default:
            break;
    }
    m_http.reset();
    m_engine.reset();
    return 0;
}

}  // namespace stc
