// Reading on a private link: exact reception, the reply to a request, and
// the two kinds of reply to bare content (length-prefixed and the DDNS
// service's HTTP reply). Every reader keeps within one total time-out.
#include <errno.h>
#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <netsdk/NetSdk.h>
#include "base/globalcontrol/GlobalCtrl.h"
#include "base/protocol/PrivateLink.h"
#include "base/sdklog/SdkLog.h"
#include <qpr/qpr_clock.h>

namespace netsdk {
namespace {

// Used when the caller gives no time-out. A DDNS reply does not fall back on the global default
// that ReplyWait uses.
constexpr uint32_t kDdnsDefaultWait = 3000;
// The longest single poll in ReadDdnsReply, after which the time left is worked out anew.
constexpr uint32_t kDdnsSelectStep = 100;

unsigned Ptr32(const void* p) {
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
}

// The whole wait for a reply: the caller's time-out, or the default receive
// time-out, on the runtime's clock.
uint32_t ReplyWait(const __RECV_COND* rc) {
    GlobalCtrlInstance* g = GetGlobalCtrl();
    return QPR_Clock_Span(rc->dwTimeOut != 0 ? rc->dwTimeOut : g->GetDefaultRecvTimeOut());
}

// Which reply a body belongs to, for its log lines.
enum class ReplyKind { kCommand, kContent };

// Reads a reply body of bodyLen bytes, in what is left of wait ms since
// start, into the caller's buffer of rc or, when rc has none, into a buffer
// allocated here (at most limit bytes) that rc then holds.
Result ReadReplyBody(int32_t s, __RECV_COND* rc, uint32_t bodyLen, uint32_t limit, ReplyKind kind,
                     uint32_t start, uint32_t wait, const std::atomic<bool>* closing) {
    uint8_t* dst = nullptr;
    uint8_t* allocated = nullptr;
    if (rc->pBuf != nullptr) {
        // The size is checked before any of the body is read, so on this failure the whole body is
        // still waiting in the socket.
        if (bodyLen > rc->dwBufSize) {
            if (kind == ReplyKind::kCommand) {
                SDK_LOG_ERR("[IZanProtocolInstance::DoReplyRecv] reply body %u exceeds buffer %u",
                            bodyLen, rc->dwBufSize);
            }
            return Fail(NET_DVR_ERR_BUFFER_TOO_SMALL);
        }
        dst = static_cast<uint8_t*>(rc->pBuf);
    } else {
        // The length comes from the peer, so it is held against the limit before memory is
        // allocated for it.
        if (bodyLen > limit) {
            if (kind == ReplyKind::kCommand) {
                SDK_LOG_ERR(
                    "[IZanProtocolInstance::DoReplyRecv] reply body too long, len=%u, socket=%d",
                    bodyLen, s);
            } else {
                SDK_LOG_ERR(
                    "[IZanProtocolInstance::RecvContentReply] reply too long, len=%u, socket=%d",
                    bodyLen, s);
            }
            return Fail(NET_DVR_ERR_RESOURCE);
        }
        // Both callers skip empty bodies, so bodyLen is at least 1 and a null result can only mean
        // that memory ran out.
        allocated = static_cast<uint8_t*>(std::malloc(bodyLen));
        if (allocated == nullptr) {
            return Fail(NET_DVR_ERR_RESOURCE);
        }
        dst = allocated;
    }
    if (const Result r = DoRealRecvEx(s, dst, bodyLen, Remaining(start, wait), closing, nullptr);
        !r.ok()) {
        // With the caller's own buffer, allocated is null and free does nothing. After a failure
        // rc still has no buffer if it came without one.
        std::free(allocated);
        return r;
    }
    // Ownership passes to rc only once the body is complete. The block comes from malloc, so it
    // has to be released through FreeRecvBuffer and not with delete.
    if (allocated != nullptr) {
        rc->pBuf = allocated;
        rc->dwBufSize = bodyLen;
    }
    rc->dwRecvLen = bodyLen;
    return kOk;
}

}  // namespace

void FreeRecvBuffer(void* p) noexcept {
    std::free(p);
}

// Returns 1 when a read will not block, 0 when the time is up and -1 on failure. A hang-up or
// socket error counts as readable, so that the following read reports the actual cause.
int WaitReadable(int32_t sock, uint32_t ms) noexcept {
    struct pollfd p {};
    p.fd = sock;
    p.events = POLLIN;
    // poll takes a signed time-out and treats negative values as endless. Without the clamp,
    // 0xFFFFFFFF would become -1 and wait for ever.
    int32_t left = static_cast<int32_t>(ms > 0x7FFFFFFF ? 0x7FFFFFFF : ms);
    int r = QPR_PollEx(&p, 1, &left);
    if (r == 0) {
        return 0;
    }
    // A descriptor that is not open sets only POLLNVAL, which is none of these flags, and so ends
    // up as a failure.
    if (r < 0 || (p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
        return -1;
    }
    return 1;
}

// Reads exactly n bytes or fails. When got is given, it follows the progress, so after a failure
// it tells how many bytes were already taken from the socket.
Result DoRealRecvEx(int32_t sock, void* buf, uint32_t n, uint32_t timeOut,
                    const std::atomic<bool>* closing, uint32_t* got) noexcept {
    const uint32_t start = NowMs();
    uint32_t have = 0;
    if (got != nullptr) {
        *got = 0;
    }
    // Tested before the socket and buffer, so an empty read succeeds even with neither.
    if (n == 0) {
        return kOk;
    }
    if (sock < 0 || buf == nullptr) {
        return Fail(RECV_STATUS_ERROR);
    }
    // Each read takes what the socket holds without waiting, whatever the
    // socket's mode; the wait runs only when a read would block.
    uint8_t* p = static_cast<uint8_t*>(buf);
    // A snapshot for the log lines. The decision to give up reads the live flag again inside the
    // loop.
    const int bClose = (closing != nullptr && closing->load()) ? 1 : 0;
    for (;;) {
        // The read comes before any look at the clock, so bytes already queued are taken even with
        // a time-out of 0. If 10 of 16 bytes arrive, the next pass asks for the remaining 6.
        const int32_t r = QPR_RecvNoWait(sock, p + have, static_cast<int32_t>(n - have));
        if (r > 0) {
            have += static_cast<uint32_t>(r);
            if (got != nullptr) {
                *got = have;
            }
            if (have == n) {
                return kOk;
            }
        } else if (r == 0) {
            return Fail(RECV_STATUS_CLOSED);
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            SDK_LOG_DBG("[DoRealRecvEx] recv failed, socket=%d, sys_err=%d", sock,
                        QPR_GetSystemLastError());
            return Fail(RECV_STATUS_ERROR);
        } else if (closing != nullptr && closing->load()) {
            // A shut datagram socket polls readable but has nothing.
            return Fail(RECV_STATUS_ERROR);
        }
        // Also checked after a partial read. A peer sending one byte at a time therefore cannot
        // stretch the wait beyond timeOut.
        const uint32_t spent = NowMs() - start;
        if (spent >= timeOut) {
            SDK_LOG_ERR(
                "[DoRealRecvEx] recv timeout, time[%d]>=%d, this=%#x, socket=%d, bCloseSocket=%d, "
                "sys_err=%d",
                static_cast<int>(spent), static_cast<int>(timeOut), 0u, sock, bClose,
                QPR_GetSystemLastError());
            return Fail(RECV_STATUS_TIMEOUT);
        }
        if (r > 0) {
            continue;  // the socket may hold more already
        }
        const int w = WaitReadable(sock, Remaining(start, timeOut));
        if (w == 0) {
            SDK_LOG_ERR(
                "[DoRealRecvEx] select time out, timeout=%d, this=%#x, socket=%d, bCloseSocket=%d, "
                "sys_err=%d",
                static_cast<int>(timeOut), 0u, sock, bClose, QPR_GetSystemLastError());
            return Fail(RECV_STATUS_TIMEOUT);
        }
        if (w < 0) {
            SDK_LOG_ERR(
                "[DoRealRecvEx] select return %d, this=%#x, socket=%d, bCloseSocket=%d, sys_err=%d",
                w, 0u, sock, bClose, QPR_GetSystemLastError());
            return Fail(RECV_STATUS_ERROR);
        }
    }
}

// Reads the head, then the body, against one deadline. A bad status does not stop the body from
// being read, because leaving it in the socket would make the next reply start in the middle of
// this one. The status result is returned last.
Result IZanProtocolInstance::ReadReply(__RECV_COND* rc) {
    const uint32_t wait = ReplyWait(rc);
    const uint32_t start = NowMs();
    const int32_t s = m_socket.load();
    rc->dwRecvLen = 0;
    uint8_t head[kReplyHeadLen];
    NETSDK_TRY(DoRealRecvEx(s, head, kReplyHeadLen, wait, &m_closing, nullptr));
    const REPLY_HEAD h = ParseReplyHead(head, rc->bHostOrder != 0);
    // Status and value are stored before the body is read, so the caller has them even if the body
    // then fails.
    rc->dwStatus = h.dwStatus;
    rc->dwValue = h.dwValue;
    const Result statusResult = ReplyStatusResult(h.dwStatus);
    // The subtraction below is unsigned: a total one byte short of the head would give a body
    // length of 4294967295.
    if (h.dwTotalLen < kReplyHeadLen) {
        SDK_LOG_ERR(
            "[IZanProtocolInstance::DoReplyRecv] reply length %u is shorter than its head, "
            "socket=%d",
            h.dwTotalLen, s);
        return Fail(NET_DVR_ERR_BAD_DATA);
    }
    const uint32_t bodyLen = h.dwTotalLen - kReplyHeadLen;
    if (bodyLen != 0) {
        NETSDK_TRY(ReadReplyBody(s, rc, bodyLen, GetReplyBodyLimit(m_linkCommand.load()),
                                 ReplyKind::kCommand, start, wait, &m_closing));
    }
    // These two statuses are only kept out of the error log; the caller still gets the result
    // computed for them.
    if (!statusResult.ok() && h.dwStatus != kStatusChallenge && h.dwStatus != kStatusDesLogin) {
        SDK_LOG_ERR("[IZanProtocolInstance::DoReplyRecv] status[%d] is wrong, this=%#x, socket=%d",
                    static_cast<int>(h.dwStatus), Ptr32(this), s);
    }
    return statusResult;
}

// The length word counts itself: 1004 announces 1000 bytes of content, and 4 announces none. The
// latter succeeds with dwRecvLen 0 and leaves pBuf as it was.
Result IZanProtocolInstance::ReadContentReply(__RECV_COND* rc) {
    const uint32_t wait = ReplyWait(rc);
    const uint32_t start = NowMs();
    const int32_t s = m_socket.load();
    rc->dwRecvLen = 0;
    uint8_t word[4];
    NETSDK_TRY(DoRealRecvEx(s, word, 4, wait, &m_closing, nullptr));
    uint32_t len = 0;
    if (rc->bHostOrder != 0) {
        // Takes the word in the machine's own byte order. Copying avoids any demand on the
        // alignment of the array.
        memcpy(&len, word, 4);
    } else {
        len = GetBE32(word);
    }
    if (len < 4) {
        SDK_LOG_ERR("[IZanProtocolInstance::RecvContentReply] invalid length %u, socket=%d", len,
                    s);
        return Fail(NET_DVR_ERR_RECV);
    }
    const uint32_t bodyLen = len - 4;
    if (bodyLen == 0) {
        return kOk;
    }
    return ReadReplyBody(s, rc, bodyLen, kMaxReplyBody, ReplyKind::kContent, start, wait,
                         &m_closing);
}

// Collects the HTTP reply in the caller's buffer until the blank line after the header, then reads
// exactly the body bytes that Content-Length still promises. On success the buffer holds header
// and body, ended by a zero that dwRecvLen does not count.
Result IZanProtocolInstance::ReadDdnsReply(__RECV_COND* rc) {
    char* buf = static_cast<char*>(rc->pBuf);
    if (buf == nullptr || rc->dwBufSize < 2) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    const uint32_t cap = rc->dwBufSize - 1;  // one byte kept for the terminating zero
    // One deadline for the whole reply: a server that sends a byte now and
    // then cannot hold the caller longer than the time-out.
    const uint32_t wait = QPR_Clock_Span(rc->dwTimeOut != 0 ? rc->dwTimeOut : kDdnsDefaultWait);
    const uint32_t start = NowMs();
    const int32_t s = m_socket.load();
    uint32_t received = 0;
    rc->dwRecvLen = 0;
    buf[0] = '\0';
    for (;;) {
        const uint32_t left = Remaining(start, wait);
        if (left == 0) {
            return Fail(NET_DVR_ERR_RECV_TIMEOUT);
        }
        const int w = WaitReadable(s, std::min(left, kDdnsSelectStep));
        if (w < 0) {
            return Fail(NET_DVR_ERR_RECV);
        }
        if (w == 0) {
            continue;
        }
        // With a full buffer the read below would ask for zero bytes, and its result of 0 would
        // look like a closed connection.
        if (received >= cap) {
            // The reply does not fit the caller's buffer.
            return Fail(NET_DVR_ERR_BUFFER_TOO_SMALL);
        }
        const int32_t n = QPR_Recv(s, buf + received, static_cast<int32_t>(cap - received));
        if (n <= 0) {
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                continue;
            }
            return Fail(NET_DVR_ERR_RECV);
        }
        received += static_cast<uint32_t>(n);
        // The zero after each read keeps strstr within the bytes received so far.
        buf[received] = '\0';
        const char* end = strstr(buf, "\r\n\r\n");
        if (end == nullptr) {
            continue;
        }
        const uint32_t headerLen = static_cast<uint32_t>(end - buf) + 4;
        // Look for the length only inside the header lines.
        const char saved = buf[headerLen];
        // A temporary zero after the blank line hides the body from the search. The byte is put
        // back at once, and when no body has arrived yet it is the terminating zero itself.
        buf[headerLen] = '\0';
        const char* cl = strstr(buf, "Content-Length: ");
        buf[headerLen] = saved;
        if (cl == nullptr) {
            return Fail(NET_DVR_ERR_DDNS_INTERNAL);
        }
        cl += strlen("Content-Length: ");
        const char* eol = strstr(cl, "\r\n");
        if (eol == nullptr || eol >= buf + headerLen) {
            return Fail(NET_DVR_ERR_DDNS_INTERNAL);
        }
        uint64_t contentLen = 0;
        for (const char* p = cl; p < eol; ++p) {
            // The size test comes before the multiplication, so the value is at most 32 bits wide
            // there and ten times it plus a digit fits in 64. A final value above 32 bits is
            // refused by the capacity check below, before it is narrowed.
            if (*p < '0' || *p > '9' || contentLen > 0xFFFFFFFFull) {
                return Fail(NET_DVR_ERR_DDNS_INTERNAL);
            }
            contentLen = contentLen * 10 + static_cast<uint64_t>(*p - '0');
        }
        // An empty value also ends up here, since the digit loop then never runs.
        if (contentLen == 0) {
            return Fail(NET_DVR_ERR_DDNS_INTERNAL);
        }
        const uint32_t have = received - headerLen;
        if (have > contentLen) {
            return Fail(NET_DVR_ERR_DDNS_INTERNAL);
        }
        if (have < contentLen) {
            // The sum is made in 64 bits. With cap 1023, a header of 200 and a content of 900, the
            // 1100 bytes do not fit and reading stops before the rest is fetched.
            if (headerLen + contentLen > cap) {
                return Fail(NET_DVR_ERR_BUFFER_TOO_SMALL);
            }
            // With a header of 200, a content of 500 and 450 bytes received, 250 body bytes are in
            // hand and 250 are still to come.
            const uint32_t rest = static_cast<uint32_t>(contentLen) - have;
            // Any failure in this last part, a time-out included, is reported as a receive error,
            // whereas running out of time before the header is complete gives the time-out error.
            if (!DoRealRecvEx(s, buf + received, rest, Remaining(start, wait), &m_closing, nullptr)
                     .ok()) {
                return Fail(NET_DVR_ERR_RECV);
            }
            received += rest;
            buf[received] = '\0';
        }
        rc->dwRecvLen = received;
        return kOk;
    }
}

}  // namespace netsdk
