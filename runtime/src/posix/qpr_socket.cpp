// Sockets: thin wrappers, options, multicast, connect with time-out, send all.
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "qpr_internal.h"

namespace qpr {

// Wraps the platform's socket calls for callers that use runtime addresses, which qpr::ToSockaddr
// turns into a sockaddr before bind, connect and sendto. Most calls report failure as -1 with the
// reason in errno, but a null pointer argument gives -1 with errno untouched. The timed connect
// and QPR_Sendn both wait in QPR_PollEx, which lowers their remaining time in place. SIGPIPE is
// ignored for the whole process, and the sends pass MSG_NOSIGNAL as well, so a closed peer appears
// as an error of the call.
int NetStartup() noexcept {
    // A write to a connection the peer closed must fail, not end the process.
    return signal(SIGPIPE, SIG_IGN) == SIG_ERR ? -1 : 0;
}

void NetShutdown() noexcept {}

}  // namespace qpr

namespace {

int SetIntOption(int sock, int level, int name, int value) noexcept {
    return setsockopt(sock, level, name, &value, sizeof value);
}

// Builds one request for both join and leave, which differ only in the option name. The group's
// family selects the IPv4 or IPv6 form; any other family returns -1 without touching errno.
int Membership(int32_t hSock, const QPR_ADDR_T* pLocal, const QPR_ADDR_T* pGroup,
               bool join) noexcept {
    if (pLocal == nullptr || pGroup == nullptr) return -1;
    if (pGroup->byFamily == QPR_AF_INET) {
        ip_mreq mreq{};
        memcpy(&mreq.imr_multiaddr, &pGroup->u.v4.dwAddr, 4);
        // With a local address of another family imr_interface stays zero, which is INADDR_ANY,
        // and the kernel picks the interface.
        if (pLocal->byFamily == QPR_AF_INET) memcpy(&mreq.imr_interface, &pLocal->u.v4.dwAddr, 4);
        return setsockopt(hSock, IPPROTO_IP, join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP, &mreq,
                          sizeof mreq);
    }
    if (pGroup->byFamily == QPR_AF_INET6) {
        ipv6_mreq mreq{};
        memcpy(&mreq.ipv6mr_multiaddr, pGroup->u.v6.byAddr, 16);
        mreq.ipv6mr_interface = pGroup->u.v6.dwFlowInfo;
        return setsockopt(hSock, IPPROTO_IPV6, join ? IPV6_ADD_MEMBERSHIP : IPV6_DROP_MEMBERSHIP,
                          &mreq, sizeof mreq);
    }
    return -1;
}

}  // namespace

// Only the family is translated; nType and nProtocol must already be the platform's own values.
int32_t QPR_CreateSocket(int32_t nFamily, int32_t nType, int32_t nProtocol) noexcept {
    return socket(qpr::ToHostFamily(nFamily), nType, nProtocol);
}

int32_t QPR_CloseSocket(int32_t hSock, int32_t bShutDown) noexcept {
    // shutdown ends the connection for every descriptor that shares this socket, while close gives
    // up just this one. Its result is ignored because an unconnected socket fails here and must
    // still be closed.
    if (bShutDown) shutdown(hSock, SHUT_RDWR);
    return close(hSock);
}

int32_t QPR_ShutDown(int32_t hSock, int32_t nHow) noexcept {
    return shutdown(hSock, nHow);
}

int32_t QPR_Bind(int32_t hSock, const QPR_ADDR_T* pAddr) noexcept {
    if (pAddr == nullptr) return -1;
    sockaddr_storage ss;
    socklen_t len = qpr::ToSockaddr(*pAddr, ss);
    // ToSockaddr signals an unknown family only by the length 0, so the reason is put into errno
    // here.
    if (len == 0) {
        errno = EAFNOSUPPORT;
        return -1;
    }
    return bind(hSock, reinterpret_cast<sockaddr*>(&ss), len);
}

int32_t QPR_Send(int32_t hSock, const void* pData, int32_t nLen) noexcept {
    if (pData == nullptr) return -1;
    // Must come before the cast: -1 as a size_t would be the largest possible length.
    if (nLen < 0) {
        errno = EINVAL;
        return -1;
    }
    return static_cast<int32_t>(send(hSock, pData, static_cast<size_t>(nLen), MSG_NOSIGNAL));
}

QPR_HOT int32_t QPR_Recv(int32_t hSock, void* pBuf, int32_t nSize) noexcept {
    if (pBuf == nullptr) return -1;
    if (nSize < 0) {
        errno = EINVAL;
        return -1;
    }
    return static_cast<int32_t>(recv(hSock, pBuf, static_cast<size_t>(nSize), 0));
}

int32_t QPR_RecvNoWait(int32_t hSock, void* pBuf, int32_t nSize) noexcept {
    if (pBuf == nullptr) return -1;
    if (nSize < 0) {
        errno = EINVAL;
        return -1;
    }
    return static_cast<int32_t>(recv(hSock, pBuf, static_cast<size_t>(nSize), MSG_DONTWAIT));
}

int32_t QPR_SendTo(int32_t hSock, const void* pData, int32_t nLen,
                   const QPR_ADDR_T* pDest) noexcept {
    if (pData == nullptr || pDest == nullptr) return -1;
    if (nLen < 0) {
        errno = EINVAL;
        return -1;
    }
    sockaddr_storage ss;
    socklen_t len = qpr::ToSockaddr(*pDest, ss);
    if (len == 0) {
        errno = EAFNOSUPPORT;
        return -1;
    }
    return static_cast<int32_t>(sendto(hSock, pData, static_cast<size_t>(nLen), MSG_NOSIGNAL,
                                       reinterpret_cast<sockaddr*>(&ss), len));
}

int32_t QPR_RecvFrom(int32_t hSock, void* pBuf, int32_t nSize, QPR_ADDR_T* pFrom) noexcept {
    if (pBuf == nullptr) return -1;
    if (nSize < 0) {
        errno = EINVAL;
        return -1;
    }
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ssize_t n = recvfrom(hSock, pBuf, static_cast<size_t>(nSize), 0,
                         reinterpret_cast<sockaddr*>(&ss), &len);
    // ss starts zeroed, so when the kernel supplies no sender, as on a TCP socket, the family
    // reads 0, FromSockaddr refuses it and *pFrom keeps its old content.
    if (n >= 0 && pFrom != nullptr) qpr::FromSockaddr(reinterpret_cast<sockaddr*>(&ss), *pFrom);
    return static_cast<int32_t>(n);
}

int32_t QPR_Ioctl(int32_t hSock, int32_t nCommand, void* pArg) noexcept {
    // The step through uint32_t stops sign extension: a command of 0x80000001 stays that value
    // instead of becoming 0xffffffff80000001.
    return ioctl(hSock, static_cast<unsigned long>(static_cast<uint32_t>(nCommand)), pArg);
}

int32_t QPR_SetNonBlock(int32_t hSock, int32_t bOn) noexcept {
    int flags = fcntl(hSock, F_GETFL, 0);
    if (flags < 0) return -1;
    flags = bOn ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(hSock, F_SETFL, flags) < 0 ? -1 : 0;
}

int32_t QPR_SetRecvTimeOut(int32_t hSock, uint32_t dwMs) noexcept {
    // 1500 ms becomes 1 s and 500000 us. A dwMs of 0 gives a zero timeval, which switches the
    // time-out off, so receives wait without limit.
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(dwMs / 1000);
    tv.tv_usec = static_cast<suseconds_t>((dwMs % 1000) * 1000);
    return setsockopt(hSock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) < 0 ? -1 : 0;
}

int32_t QPR_SetNoDelay(int32_t hSock, int32_t bOn) noexcept {
    return SetIntOption(hSock, IPPROTO_TCP, TCP_NODELAY, bOn ? 1 : 0);
}

int32_t QPR_SetReuseAddr(int32_t hSock, int32_t bOn) noexcept {
    return SetIntOption(hSock, SOL_SOCKET, SO_REUSEADDR, bOn ? 1 : 0);
}

// A close then waits up to wSeconds for unsent data to leave. With wSeconds 0, closing a TCP
// connection drops that data and resets the connection.
int32_t QPR_LingerOn(int32_t hSock, uint16_t wSeconds) noexcept {
    linger l{};
    l.l_onoff = 1;
    l.l_linger = wSeconds;
    return setsockopt(hSock, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

int32_t QPR_SetMultiCastTTL(int32_t hSock, int32_t nTTL) noexcept {
    return SetIntOption(hSock, IPPROTO_IP, IP_MULTICAST_TTL, nTTL);
}

// Either pointer may be null to skip that size. The two queries are independent, so one can store
// its value although the other fails and the result is -1.
int32_t QPR_GetBuffSize(int32_t hSock, int32_t* pSendSize, int32_t* pRecvSize) noexcept {
    int32_t rc = 0;
    if (pSendSize != nullptr) {
        int v = 0;
        socklen_t len = sizeof v;
        if (getsockopt(hSock, SOL_SOCKET, SO_SNDBUF, &v, &len) == 0)
            *pSendSize = v;
        else
            rc = -1;
    }
    if (pRecvSize != nullptr) {
        int v = 0;
        socklen_t len = sizeof v;
        if (getsockopt(hSock, SOL_SOCKET, SO_RCVBUF, &v, &len) == 0)
            *pRecvSize = v;
        else
            rc = -1;
    }
    return rc;
}

// A size of 0 leaves that buffer as it is. Linux doubles the requested size for its own
// bookkeeping, so QPR_GetBuffSize can report another number than the one set here.
int32_t QPR_SetBuffSize(int32_t hSock, int32_t nSendSize, int32_t nRecvSize) noexcept {
    int32_t rc = 0;
    if (nRecvSize != 0 && SetIntOption(hSock, SOL_SOCKET, SO_RCVBUF, nRecvSize) != 0) rc = -1;
    if (nSendSize != 0 && SetIntOption(hSock, SOL_SOCKET, SO_SNDBUF, nSendSize) != 0) rc = -1;
    return rc;
}

int32_t QPR_JoinMultiCastGroup(int32_t hSock, const QPR_ADDR_T* pLocal,
                               const QPR_ADDR_T* pGroup) noexcept {
    return Membership(hSock, pLocal, pGroup, true);
}

int32_t QPR_LeaveMultiCastGroup(int32_t hSock, const QPR_ADDR_T* pLocal,
                                const QPR_ADDR_T* pGroup) noexcept {
    return Membership(hSock, pLocal, pGroup, false);
}

// With nTimeOut -1 this is a plain connect in the socket's current mode. Otherwise the socket is
// made non-blocking, waited on until writable and then asked for its error; other negative values
// count as 0 and check once. The timed path ends by setting blocking mode, whatever mode the
// socket had before.
int32_t QPR_ConnectWithTimeOut(int32_t hSock, const QPR_ADDR_T* pServer,
                               int32_t nTimeOut) noexcept {
    if (pServer == nullptr) return -1;
    sockaddr_storage ss;
    socklen_t len = qpr::ToSockaddr(*pServer, ss);
    if (len == 0) {
        errno = EAFNOSUPPORT;
        return -1;
    }
    if (nTimeOut == -1) return connect(hSock, reinterpret_cast<sockaddr*>(&ss), len);

    if (QPR_SetNonBlock(hSock, 1) != 0) return -1;
    int rc = connect(hSock, reinterpret_cast<sockaddr*>(&ss), len);
    // EINPROGRESS means the attempt goes on in the background, and so does a connect interrupted
    // by a signal; both continue to the wait below.
    if (rc != 0 && errno != EINPROGRESS && errno != EINTR) {
        // Refused or unreachable at once: nothing to wait for.
        const int err = errno;
        QPR_OutputDebug(
            "plorin !!! QPR_ConnectWithTimeOut getsockopt !iError return error, %d, Error", err);
        QPR_SetNonBlock(hSock, 0);
        errno = err;
        return -1;
    }
    pollfd pfd{};
    pfd.fd = hSock;
    pfd.events = POLLOUT;
    int32_t left = nTimeOut < 0 ? 0 : nTimeOut;
    // A connect that succeeded at once skips the poll and goes straight to the SO_ERROR check.
    int n = rc == 0 ? 1 : QPR_PollEx(&pfd, 1, &left);
    int result = -1;
    if (n > 0) {
        int pending = 0;
        socklen_t plen = sizeof pending;
        // Writable only says that the attempt is over; SO_ERROR says how it ended, with 0 for
        // success.
        if (getsockopt(hSock, SOL_SOCKET, SO_ERROR, &pending, &plen) == 0 && pending == 0) {
            result = 0;
        } else {
            if (pending != 0) errno = pending;
            QPR_OutputDebug(
                "plorin !!! QPR_ConnectWithTimeOut getsockopt !iError return error, %d, Error",
                errno);
        }
    } else if (n < 0) {
        QPR_OutputDebug("plorin !!! QPR_ConnectWithTimeOut select/poll return error, %d, Error",
                        errno);
    } else {
        errno = ETIMEDOUT;
    }
    {
        // The fcntl calls that restore blocking mode could overwrite the errno the caller is meant
        // to see.
        qpr::ErrnoKeeper keep;
        QPR_SetNonBlock(hSock, 0);
    }
    return result;
}

// Returns the number of bytes the kernel took, so a result below nLen means that time ran out or a
// call failed part way. left is one budget for the whole transfer: with 1000 ms and two waits of
// 300 ms, the third poll gets at most 400. With -1 it stays negative and each poll waits without
// limit.
int32_t QPR_Sendn(int32_t hSock, const void* pData, int32_t nLen, int32_t nTimeOut) noexcept {
    if (pData == nullptr || nLen <= 0) return 0;
    const auto* p = static_cast<const char*>(pData);
    int32_t sent = 0;
    int32_t left = nTimeOut;
    for (;;) {
        pollfd pfd{};
        pfd.fd = hSock;
        pfd.events = POLLOUT;
        int n = QPR_PollEx(&pfd, 1, &left);
        if (n < 0) break;
        if (n > 0) {
            // Send what fits now; a blocking send of the whole rest could
            // outlast the time-out.
            const int flags = MSG_NOSIGNAL | (nTimeOut == -1 ? 0 : MSG_DONTWAIT);
            ssize_t w = send(hSock, p + sent, static_cast<size_t>(nLen - sent), flags);
            // Room seen by the poll can be gone again by the time of the send. That counts as zero
            // bytes sent, and the loop polls again if time is left.
            if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && nTimeOut != -1)
                w = 0;
            else if (w <= 0)
                break;
            sent += static_cast<int32_t>(w);
            if (sent >= nLen) break;
        }
        // Tested after the send, so an nTimeOut of 0 still sends once whatever fits.
        if (nTimeOut != -1 && left <= 0) break;
    }
    return sent;
}
