/*
 * Receives one track's RTP on a thread of its own and passes the data to the session's callback.
 * Prepare may bind the client port ahead of Init; Init checks its arguments, reuses or makes the
 * socket, connects it for TCP and UDP and starts Run. Run waits in short slices, reads, and hands
 * packets or chunks to Deliver, which notes the arrival tick and lets the parameter sets in before
 * DeliverPacket makes the call. The fields have no lock, so the setters belong before Init, and
 * Destroy joins the thread before it closes the socket.
 */
#include "RTPParser/RtpClient.h"

#include <errno.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "UtilityEncapsulate/StcCommon.h"

namespace stc {

namespace {

constexpr uint32_t kConnectTimeOutMs = 10000;
constexpr uint32_t kWritableWaitMs = 3000;
// Bounds how long a stop goes unnoticed on a silent socket: Run looks at the stop flag between
// waits of this length.
constexpr uint32_t kRecvWaitMs = 10;
constexpr int32_t kUdpRecvBuf = 256 * 1024;
constexpr uint32_t kWaitFailuresReported = 11;

void Fail(const char* text) {
    // The text goes in as an argument, not as the format, so a '%' in it is printed as it stands.
    WriteLog(RTSP_LOG_FAILURE, "%s", text);
}

}  // namespace

int CRtpClient::Init(int32_t handle, StreamTransMsgFunc msg, StreamTransDataFunc data, long user,
                     const client_trans_info* info, int32_t kind, const char* sessionId,
                     float appVersion, int32_t family) {
    if (handle < 0 || handle >= kMaxSessions) {
        Fail("kqm-----------CRtpClient Init failed 1\n");
        return -1;
    }
    if (data == nullptr) {
        Fail("kqm-----------CRtpClient Init failed 2\n");
        return -1;
    }
    if (info == nullptr) {
        Fail("kqm-----------CRtpClient Init failed 3\n");
        return -1;
    }
    if (kind < 0 || kind >= 2) {
        Fail("kqm-----------CRtpClient Init failed 4\n");
        return -1;
    }
    if (sessionId == nullptr) {
        Fail("kqm-----------CRtpClient Init failed 5\n");
        return -1;
    }
    const size_t idLen = std::strlen(sessionId);
    // m_session holds 257 bytes, so an id of 256 characters still fits with its terminating zero,
    // which the copy below includes.
    if (idLen < 1 || idLen > 256) {
        Fail("kqm-----------CRtpClient Init failed 6\n");
        return -1;
    }
    m_handle = handle;
    m_msg = msg;
    m_data = data;
    m_user = user;
    m_info = *info;
    m_kind = kind;
    std::memcpy(m_session, sessionId, idLen + 1);
    m_appVersion = appVersion;
    m_family = family;
    // A socket bound by Prepare is kept, so the track is read on the port it was bound to.
    // Multicast is set up here, since Prepare makes no socket for it.
    const bool prepared =
        m_prepared && m_sock >= 0 && m_info.transport != STREAM_TRANS_RTP_MULTICAST;
    if (!prepared && PrepareSocket() != 0) {
        Fail("kqm-----------CRtpClient Init failed 7\n");
        return -1;
    }
    if (m_info.transport == STREAM_TRANS_RTP_TCP) {
        // ConnectTcp leaves the socket open when it fails, so it is closed here.
        if (ConnectTcp() != 0) {
            QPR_CloseSocket(m_sock, 0);
            m_sock = -1;
            Fail("kqm-----------CRtpClient Init failed 8\n");
            return -1;
        }
    } else if (m_info.transport == STREAM_TRANS_RTP_UDP) {
        // Connecting a datagram socket exchanges no packets; it fixes the peer, and the system
        // then drops datagrams from other addresses. A failure is only logged, because the bound
        // socket can receive without it.
        QPR_ADDR_T server = {};
        if (QPR_MakeAddrByString(m_family, m_info.server_addr, m_info.server_port, &server) != 0 ||
            QPR_ConnectWithTimeOut(m_sock, &server, kConnectTimeOutMs) != 0) {
            Fail("zvw--------client udp ConnectServer failed 1!\n");
        }
    }
    // Cleared before the thread starts: Run leaves its loops as soon as it sees the flag set.
    m_stop.store(false);
    m_thread = StartThread(&CRtpClient::ThreadProc, this);
    if (m_thread == QPR_INVALID_HANDLE) {
        QPR_CloseSocket(m_sock, 0);
        m_sock = -1;
        Fail("kqm-----------CRtpClient Init failed 12\n");
        return -1;
    }
    return 0;
}

void CRtpClient::Destroy() {
    // Flag, join, close, in this order: closed earlier, the descriptor number could be given to
    // another socket while Run still reads from it. It must not be called on the receive thread,
    // which it waits for.
    m_stop.store(true);
    JoinThread(&m_thread);
    if (m_sock >= 0) {
        QPR_CloseSocket(m_sock, 0);
        m_sock = -1;
    }
}

int CRtpClient::Prepare(int32_t transport, uint16_t clientPort, int32_t family) {
    if (transport != STREAM_TRANS_RTP_TCP && transport != STREAM_TRANS_RTP_UDP) {
        return 0;
    }
    // PrepareSocket takes its settings from the members, so they are filled first; Init later
    // replaces m_info with the whole record.
    m_info.transport = transport;
    m_info.client_port = clientPort;
    m_family = family;
    if (PrepareSocket() != 0) {
        // The socket is closed again in both cases, so the caller can try another port.
        return m_bindBusy ? kPortBusy : -1;
    }
    m_prepared = true;
    return 0;
}

int CRtpClient::PrepareSocket() {
    m_bindBusy = false;
    const int32_t t = m_info.transport;
    const bool tcp = t == STREAM_TRANS_RTP_TCP;
    m_sock = QPR_CreateSocket(m_family, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
    if (m_sock < 0) {
        Fail("kqm------------CRtpClient InitSocket failed 2\n");
        return -1;
    }
    auto fail = [&](const char* text) {
        if (text != nullptr) {
            // A null text means that the caller has already logged the reason.
            Fail(text);
        }
        QPR_CloseSocket(m_sock, 0);
        m_sock = -1;
        return -1;
    };
    QPR_ADDR_T any = {};
    if (t == STREAM_TRANS_RTP_TCP || t == STREAM_TRANS_RTP_UDP) {
        if (tcp) {
            // Lets the bind succeed while an earlier connection from this port is still in
            // TIME_WAIT. UDP goes without it, so that a port held by another socket shows up as
            // busy.
            if (QPR_SetReuseAddr(m_sock, 1) != 0) {
                WriteLog(RTSP_LOG_FAILURE, "rtsp[%d]-QPR_SetReuseAddr sock[%d]", m_handle, m_sock);
                return fail(nullptr);
            }
            QPR_LingerOn(m_sock, 5);
        }
        if (QPR_MakeAddrByString(m_family, nullptr, m_info.client_port, &any) != 0 ||
            QPR_Bind(m_sock, &any) != 0) {
            // Taken before the log call and the close, either of which may replace the error code.
            m_bindBusy = QPR_GetSystemLastError() == EADDRINUSE;
            WriteLog(RTSP_LOG_FAILURE, "rtp----CRtpClient bind port %d failed\n",
                     m_info.client_port);
            return fail(nullptr);
        }
        if (!tcp) {
            // Takes up bursts between two reads. The result is not checked, since reception also
            // works with a smaller buffer.
            QPR_SetBuffSize(m_sock, 0, kUdpRecvBuf);
        }
        return 0;
    }
    // Multicast.
    QPR_SetBuffSize(m_sock, 0, kUdpRecvBuf);
    // Lets several receivers on one host bind the same group port.
    if (QPR_SetReuseAddr(m_sock, 1) != 0) {
        return fail("kqm------------CRtpClient InitSocket failed 3\n");
    }
    QPR_LingerOn(m_sock, 5);
    // The TTL is an IPv4 option; IPv6 has a hop limit in its place, so other families skip this
    // step.
    if (m_family == QPR_AF_INET && QPR_SetMultiCastTTL(m_sock, 10) != 0) {
        return fail("kqm------------CRtpClient InitSocket failed 5\n");
    }
    if (QPR_MakeAddrByString(m_family, nullptr, m_info.mcast_port, &any) != 0 ||
        QPR_Bind(m_sock, &any) != 0) {
        return fail("kqm------------CRtpClient InitSocket failed 7\n");
    }
    // The wildcard local address leaves the choice of interface to the system; both ports are 0
    // because a membership concerns addresses only.
    QPR_ADDR_T local = {};
    QPR_ADDR_T group = {};
    if (QPR_MakeAddrByString(m_family, nullptr, 0, &local) != 0 ||
        QPR_MakeAddrByString(m_family, m_info.mcast_addr, 0, &group) != 0 ||
        QPR_JoinMultiCastGroup(m_sock, &local, &group) != 0) {
        return fail("kqm------------CRtpClient InitSocket failed 8\n");
    }
    return 0;
}

int CRtpClient::ConnectTcp() {
    // Can hold the caller for about 16 s: 10 s to connect, 3 s until writable and 3 s to send the
    // id.
    QPR_ADDR_T server = {};
    if (QPR_MakeAddrByString(m_family, m_info.server_addr, m_info.server_port, &server) != 0 ||
        QPR_ConnectWithTimeOut(m_sock, &server, kConnectTimeOutMs) != 0) {
        Fail("zvw--------client ConnectServer failed 1!\n");
        return -1;
    }
    if (WaitSocket(m_sock, true, kWritableWaitMs) != 1) {
        Fail("kqm--------client ConnectServer failed 6!\n");
        return -1;
    }
    // The device pairs this connection with its RTSP session by the id.
    if (m_appVersion < 0.0f) {
        // A negative version, the default, sends no id at all.
        return 0;
    }
    int32_t sent = 0;
    int32_t want = 0;
    // Up to version 1 the id travels as a 32-bit big-endian number: "305419896" is sent as the
    // bytes 12 34 56 78 (hex). strtoul stops at the first character that is no digit, so "12ab"
    // sends 12. Above version 1 the text itself is sent, without its terminating zero.
    if (m_appVersion <= 1.0f) {
        const uint32_t id = static_cast<uint32_t>(std::strtoul(m_session, nullptr, 10));
        const uint8_t be[4] = {static_cast<uint8_t>(id >> 24), static_cast<uint8_t>(id >> 16),
                               static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)};
        want = 4;
        sent = QPR_Sendn(m_sock, be, want, static_cast<int32_t>(kWritableWaitMs));
    } else {
        want = static_cast<int32_t>(std::strlen(m_session));
        sent = QPR_Sendn(m_sock, m_session, want, static_cast<int32_t>(kWritableWaitMs));
    }
    if (sent != want) {
        Fail("kqm--------client ConnectServer failed 5!\n");
        return -1;
    }
    return 0;
}

void* CRtpClient::ThreadProc(void* arg) {
    static_cast<CRtpClient*>(arg)->Run();
    return nullptr;
}

void CRtpClient::Deliver(char* data, int32_t len) {
    // Stored before the callback runs, so the tick is the time of arrival and not the end of a
    // slow callback.
    if (m_lastPacket != nullptr) {
        m_lastPacket->store(QPR_GetTimeTick());
    }
    if (m_sets != nullptr) {
        m_sets->Deliver(data, len, &CRtpClient::DeliverPacket, this);
        return;
    }
    DeliverPacket(this, data, len);
}

void CRtpClient::DeliverPacket(void* self, char* data, int32_t len) {
    // Static, so that CSdpParameterSets can call it through a plain function pointer with the
    // client as context. An exception is caught here because one that left the thread function
    // would end the process; reception goes on with the next packet.
    auto* c = static_cast<CRtpClient*>(self);
    try {
        c->m_data(c->m_handle, c->m_user, c->m_kind, data, len);
    } catch (...) {
        WriteLog(RTSP_LOG_FAILURE, "kqm----------data callback exception!\n");
    }
}

void CRtpClient::ReportWaitFailure(int rc) {
    // Run zeroes the count after a good wait, so only failures in a row add up: 1 to 10 return
    // here, the 11th reports and restarts the count, and a socket that stays broken reports again
    // at the 22nd.
    if (++m_waitFailures < kWaitFailuresReported) {
        return;
    }
    WriteLog(RTSP_LOG_FAILURE, "kqm-------------iRecvRen %d\n", rc);
    m_waitFailures = 0;
    Report62();
}

void CRtpClient::Report62() {
    if (m_msg != nullptr) {
        try {
            m_msg(m_handle, STREAM_TRANS_MSG_KEEPALIVE_LOST, 0, 0, 0, 0);
        } catch (...) {
        }
    }
}

void CRtpClient::Run() {
    const bool tcp = m_info.transport == STREAM_TRANS_RTP_TCP;
    // TCP above version 1 is cut into packets, other TCP is passed on in chunks as read, and a
    // datagram is one packet.
    const bool framed = tcp && m_appVersion > 1.0f;
    if (tcp && !framed) {
        m_sets = nullptr;  // chunks as they arrive, no packets to put sets between
    }
    CTcpFrameCutter cutter(m_kind == 0 ? 0 : 2);
    std::unique_ptr<char[]> raw;
    // Buffers are allocated once; a failed allocation is retried.
    auto alloc = [&]() {
        if (framed) {
            return cutter.Alloc();
        }
        raw.reset(new (std::nothrow) char[kRecvBufSize]);
        return raw != nullptr;
    };
    // A stop ends the wait for memory too, and the receive loop below is then skipped, so a null
    // buffer is not read into.
    while (!m_stop.load() && !alloc()) {
        QPR_Sleep(50);
    }
    // A track connection that ends (end of file or reset) is a dead
    // server: told once, then nothing more is read from it.
    auto ended = [&](int32_t n) {
        // A datagram socket has no end, and an empty datagram also reads as 0, so UDP only pauses.
        // On TCP 0 is the peer's close, while these three error codes just mean no data for now.
        if (!tcp || (n < 0 && (QPR_GetSystemLastError() == EAGAIN ||
                               QPR_GetSystemLastError() == EWOULDBLOCK ||
                               QPR_GetSystemLastError() == EINTR))) {
            return false;
        }
        // With no m_alive set, the end is reported.
        if (!m_alive || m_alive()) {
            WriteLog(RTSP_LOG_FAILURE, "[%d]rtsp track connection ended", m_handle);
            Report62();
        }
        // Idles here until Destroy sets the flag, which keeps the message from being repeated.
        while (!m_stop.load()) {
            QPR_Sleep(static_cast<int32_t>(kRecvWaitMs));
        }
        return true;
    };
    while (!m_stop.load()) {
        const int w = WaitSocket(m_sock, false, kRecvWaitMs);
        if (w < 0) {
            ReportWaitFailure(w);
            // A wait that fails at once would otherwise spin.
            QPR_Sleep(static_cast<int32_t>(kRecvWaitMs));
            continue;
        }
        if (w == 0) {
            continue;
        }
        m_waitFailures = 0;
        if (framed) {
            // There is room for at least one byte: Cut compacts after a read and clears a full
            // buffer. A read of 0 bytes would return 0 and pass for the end of the connection.
            const int32_t n =
                QPR_Recv(m_sock, cutter.WritePtr(), static_cast<int32_t>(cutter.FreeSpace()));
            if (n <= 0) {
                if (ended(n)) {
                    break;
                }
                QPR_Sleep(20);
                continue;
            }
            // One read may complete several frames or none; the rest of a frame stays in the
            // cutter until more bytes arrive.
            cutter.Commit(static_cast<size_t>(n));
            cutter.Cut([this](char* p, int32_t len) { Deliver(p, len); });
            continue;
        }
        const int32_t n =
            tcp ? QPR_Recv(m_sock, raw.get(), static_cast<int32_t>(kRecvBufSize))
                : QPR_RecvFrom(m_sock, raw.get(), static_cast<int32_t>(kRecvBufSize), nullptr);
        if (n <= 0) {
            if (ended(n)) {
                break;
            }
            QPR_Sleep(20);
            continue;
        }
        // The next read overwrites this buffer, so a callback must copy what it wants to keep.
        Deliver(raw.get(), n);
    }
}

}  // namespace stc
