// Command links: the abstract link, its connect and receive records, and the
// plain functions through which every module uses the table of 4096 long
// links and the short command. The kinds of link register with the factory
// in LinkKinds.h; the private-protocol kind is PrivateLink.h.
#ifndef NET_SDK_COMMANDLINK_H
#define NET_SDK_COMMANDLINK_H

#include <atomic>
#include <cstdint>

#include "base/globalcontrol/Result.h"
#include "base/protocol/Protocol.h"
#include <qpr/qpr.h>

namespace netsdk {

// Link modes.
constexpr uint32_t LINK_MODE_TCP = 0;
constexpr uint32_t LINK_MODE_UDP = 1;
constexpr uint32_t LINK_MODE_MCAST = 2;
constexpr uint32_t LINK_MODE_RTP_UDP = 3;  // 4..8: RTSP modes

constexpr int kMaxLongLinks = 4096;

// Receive callback statuses.
constexpr uint32_t RECV_STATUS_DATA = 0;
constexpr uint32_t RECV_STATUS_ERROR = 9;
constexpr uint32_t RECV_STATUS_TIMEOUT = 10;
constexpr uint32_t RECV_STATUS_ALLOC = 41;
constexpr uint32_t RECV_STATUS_CLOSED = 73;

// Reply kind of a bare-content request answered by the DDNS service.
constexpr uint32_t CONTENT_REPLY_DDNS = 5;

struct __HEADER_COND {
    uint32_t dwLinkMode;
    uint32_t dwCommand;
};

// Filled by the caller, copied into the link.
struct __CONNECT_COND {
    uint32_t dwLinkMode;  // 0 TCP, 1 UDP, 2 multicast, 3 UDP for RTP, 4..8 RTSP
    uint32_t dwCommand;   // fixes the receive mode of the link
    uint32_t dwUserID;    // device-side user ID
    uint32_t dwProtocolVersion;
    uint32_t dwStreamProtocol;
    uint32_t dwClientVersion;  // login headers only
    QPR_ADDR_T struDevAddr;
    QPR_ADDR_T struLocalAddr;  // family 0: none given
    QPR_ADDR_T struMultiCastAddr;
    uint32_t dwConnectTimeOut;  // 0: the SDK-wide connect time-out
};
static_assert(offsetof(__CONNECT_COND, dwLinkMode) == offsetof(__HEADER_COND, dwLinkMode));
static_assert(offsetof(__CONNECT_COND, dwCommand) == offsetof(__HEADER_COND, dwCommand));

struct __DATA_BUF {
    const void* pBuf;
    uint32_t dwLen;
};

// How to read an answer; filled in by the reader.
struct __RECV_COND {
    uint32_t dwTimeOut;   // ms; 0 = the default receive time-out
    uint32_t dwStatus;    // out: reply status
    uint32_t dwValue;     // out: reply value; in (content requests): reply kind
    void* pBuf;           // in/out: null = the reader allocates (release with FreeRecvBuffer)
    uint32_t dwBufSize;   // in/out
    uint32_t dwRecvLen;   // out
    uint32_t bHostOrder;  // in: the reply's length word is in host order
};

// One short command.
struct __COMM_COND {
    uint32_t dwSize;  // sizeof(__COMM_COND)
    __CONNECT_COND struConnCond;
    __DATA_BUF struSendBuf;
    __RECV_COND struRecvCond;
};

// int callback(ctx, data, length, status) on the link's receive thread; a
// non-zero return ends the thread.
using RECV_DATA_CALLBACK = int (*)(void* ctx, const void* data, uint32_t length, uint32_t status);

// Releases a reply buffer that the reader allocated.
void FreeRecvBuffer(void* p) noexcept;

// A link of any kind. Every operation returns its result; none sets the
// calling thread's last error.
class ICommandInterface {
public:
    virtual ~ICommandInterface() = default;
    virtual Result OpenConnection(__CONNECT_COND* cond) = 0;
    virtual Result SendHeaderWithRecv(uint32_t command, __DATA_BUF* send, __RECV_COND* recv) = 0;
    virtual Result UpdateConnectPara(__CONNECT_COND* cond) = 0;
    virtual Result SendHeaderWithoutRecv(uint32_t command, __DATA_BUF* send) = 0;
    virtual Result SendContentWithRecv(__DATA_BUF* send, __RECV_COND* recv) = 0;
    virtual Result SendContentWithoutRecv(__DATA_BUF* send, uint32_t sendTimeOut) = 0;
    virtual Result SetRecvDataCallBack(RECV_DATA_CALLBACK callback, void* ctx) = 0;
    virtual Result StopLinkInConnection() = 0;
    virtual Result CloseConnection() = 0;
    virtual Result EnlargeBufferSize(uint32_t recvFactor, uint32_t sendFactor) = 0;
    virtual Result NarrowBufferSize(uint32_t recvDivisor, uint32_t sendDivisor) = 0;
    virtual Result AdjustRecvTimeOut(uint32_t ms) = 0;
    virtual Result AbandonDataInSocketBuffer() = 0;
    virtual Result CallBackContrl(int on) = 0;
    virtual Result EnableCallBack(int on) = 0;
};

// The link whose receive thread (or receive callback) runs on the calling
// thread; null on every other thread. Each kind sets it around its own
// callbacks.
const ICommandInterface* CurrentReceiveLink() noexcept;
void SetCurrentReceiveLink(const ICommandInterface* link) noexcept;

// Exact reception of n bytes within timeOut ms on a socket: success, or
// the receive status as the error (10 time-out, 9 error, 73 closed). *got
// receives the bytes read when not null.
Result DoRealRecvEx(int32_t sock, void* buf, uint32_t n, uint32_t timeOut,
                    const std::atomic<bool>* closing, uint32_t* got) noexcept;

// Plain functions used by all modules. A link ID that is -1, negative, 4096
// or above, or names a free slot gives error 17.
Result OpenCommandConnection(__CONNECT_COND* cond, RECV_DATA_CALLBACK callback, void* ctx,
                             int* linkID) noexcept;
Result UpdateConnectPara(int linkID, __CONNECT_COND* cond) noexcept;
Result SendCommandWithRecv(int linkID, uint32_t command, __DATA_BUF* send,
                           __RECV_COND* recv) noexcept;
Result SendCommandWithoutRecv(int linkID, uint32_t command, __DATA_BUF* send) noexcept;
Result SendContentWithRecv(int linkID, __DATA_BUF* send, __RECV_COND* recv) noexcept;
Result SendContentWithoutRecv(int linkID, __DATA_BUF* send, uint32_t sendTimeOut) noexcept;
Result CommandCallBackContrl(int linkID, int on) noexcept;
Result CommandEnableCallBack(int linkID, int on) noexcept;
Result CommandAdjustRecvTimeOut(int linkID, uint32_t ms) noexcept;
Result CommandEnlargeBufferSize(int linkID, uint32_t recvFactor, uint32_t sendFactor) noexcept;
Result CommandNarrowBufferSize(int linkID, uint32_t recvDivisor, uint32_t sendDivisor) noexcept;
Result CommandAbandonDataInSocketBuffer(int linkID) noexcept;
// Stop and close join the link's receive thread. The stop shuts the socket
// down, which wakes every thread blocked on it, and closes the descriptor
// only once the receive thread has ended and no send or reply read is
// running on it any more. A link's own receive callback may stop it
// (without waiting for itself) and may freeze it, but cannot close
// (destroy) it: that call fails with error 12.
Result StopLinkInConnection(int linkID) noexcept;
Result CloseCommandConnection(int linkID) noexcept;
// One short command: opens a link for the record's connect condition,
// sends its command and body, reads the reply into its receive condition
// and closes the link. A record whose size word is wrong gives error 17.
Result ShellExecuteCommand(__COMM_COND* cond) noexcept;

// Number of long links in the table.
int GetLongLinkCount() noexcept;
// The socket of a private link (tests and the RTSP layer); -1 when none.
int32_t GetLinkSocket(int linkID) noexcept;

}  // namespace netsdk

#endif
