// Command links: the link object (private protocol kind; the RTSP kind
// registers itself later), the factory, the table of 4096 long links with
// the plain functions through which all modules use them, the short
// command, and the long-link receive thread with its freeze gate.
#ifndef NET_SDK_COMMANDLINK_H
#define NET_SDK_COMMANDLINK_H

#include <atomic>
#include <cstdint>
#include <mutex>

#include "base/protocol/Protocol.h"
#include "qpr/qpr.h"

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

class ICommandInterface {
public:
    virtual ~ICommandInterface() = default;
    virtual int OpenConnection(__CONNECT_COND* cond) = 0;
    virtual int SendHeaderWithRecv(uint32_t command, __DATA_BUF* send, __RECV_COND* recv) = 0;
    virtual int UpdateConnectPara(__CONNECT_COND* cond) = 0;
    virtual int SendHeaderWithoutRecv(uint32_t command, __DATA_BUF* send) = 0;
    virtual int SendContentWithRecv(__DATA_BUF* send, __RECV_COND* recv) = 0;
    virtual int SendContentWithoutRecv(__DATA_BUF* send, uint32_t sendTimeOut) = 0;
    virtual int SetRecvDataCallBack(RECV_DATA_CALLBACK callback, void* ctx) = 0;
    virtual int StopLinkInConnection() = 0;
    virtual int CloseConnection() = 0;
    virtual int EnlargeBufferSize(uint32_t recvFactor, uint32_t sendFactor) = 0;
    virtual int NarrowBufferSize(uint32_t recvDivisor, uint32_t sendDivisor) = 0;
    virtual int AdjustRecvTimeOut(uint32_t ms) = 0;
    virtual int AbandonDataInSocketBuffer() = 0;
    virtual int CallBackContrl(int on) = 0;
    virtual int EnableCallBack(int on) = 0;
};

// Freeze gate of a receive thread: while enabled and frozen the thread
// parks in 5 ms steps, at most 5 seconds at a time, and for as long as
// another thread is reading the link synchronously.
class MultiThreadControl {
public:
    // Called by the receive thread before each receive.
    void Check();
    // Around a synchronous read (a request and its reply) on the gated
    // link from another thread: while the gate is frozen, the begin waits
    // until the thread has parked, and the thread then stays parked until
    // the end, so that it never reads the reply.
    void BeginSyncRead();
    void EndSyncRead();
    // Freeze: sets the flag and waits until the thread has parked. Unfreeze:
    // clears it and waits until the thread has left the gate. Both return
    // at once while the gate is disabled.
    void Freeze();
    // Freeze from the gated thread itself: sets the flag only; the thread
    // parks at its next check.
    void FreezeNoWait() {
        if (m_enabled.load()) {
            m_frozen.store(true);
        }
    }
    void Unfreeze();
    void Enable(bool on) { m_enabled.store(on); }
    void SetFrozen(bool on) { m_frozen.store(on); }
    bool IsParked() const { return m_parked.load(); }

private:
    std::atomic<bool> m_frozen{false};
    std::atomic<bool> m_parked{false};
    std::atomic<bool> m_enabled{false};
    std::atomic<uint32_t> m_leaves{0};  // times the thread has left the gate
    // Leaving the gate and starting a synchronous read exclude each other.
    std::mutex m_mutex;
    uint32_t m_syncReads = 0;  // guarded by m_mutex
};

// Proxy registry: create, destroy and identify functions per kind.
enum PROXYTYPE : uint32_t { PROXY_PRIVATE = 0, PROXY_RTSP = 1, PROXY_TYPE_NUM = 2 };
using ProxyCreateFunc = ICommandInterface* (*)();
using ProxyDestroyFunc = void (*)(ICommandInterface*);
using ProxyIdentifyFunc = int (*)(const ICommandInterface*);  // 0: of that kind

class IProtocolProxy {
public:
    static int ICreateClassInstance(PROXYTYPE type, ProxyCreateFunc create,
                                    ProxyDestroyFunc destroy, ProxyIdentifyFunc identify) noexcept;
    static bool IsRegistered(PROXYTYPE type) noexcept;
    static ICommandInterface* Create(PROXYTYPE type) noexcept;
    static int Destroy(const ICommandInterface* link) noexcept;
};

// Registers the private kind (done by the first link creation).
void CreateZanProxyInstance() noexcept;

// Factory.
ICommandInterface* CreateCommandInstance(const __HEADER_COND* cond) noexcept;
int DestroyCommandInstance(const ICommandInterface* link) noexcept;

// Exact reception of n bytes within timeOut ms on a socket. Returns 0, or
// the receive status (10 time-out, 9 error, 73 closed); sets it as the last
// error unless closing is set. *got receives the bytes read when not null.
uint32_t DoRealRecvEx(int32_t sock, void* buf, uint32_t n, uint32_t timeOut,
                      const std::atomic<bool>* closing, uint32_t* got) noexcept;

// Plain functions used by all modules: 0 / -1 and the calling thread's last error.
int OpenCommandConnection(__CONNECT_COND* cond, RECV_DATA_CALLBACK callback, void* ctx,
                          int* linkID) noexcept;
int UpdateConnectPara(int linkID, __CONNECT_COND* cond) noexcept;
int SendCommandWithRecv(int linkID, uint32_t command, __DATA_BUF* send, __RECV_COND* recv) noexcept;
int SendCommandWithoutRecv(int linkID, uint32_t command, __DATA_BUF* send) noexcept;
int SendContentWithRecv(int linkID, __DATA_BUF* send, __RECV_COND* recv) noexcept;
int SendContentWithoutRecv(int linkID, __DATA_BUF* send, uint32_t sendTimeOut) noexcept;
int CommandCallBackContrl(int linkID, int on) noexcept;
int CommandEnableCallBack(int linkID, int on) noexcept;
int CommandAdjustRecvTimeOut(int linkID, uint32_t ms) noexcept;
int CommandEnlargeBufferSize(int linkID, uint32_t recvFactor, uint32_t sendFactor) noexcept;
int CommandNarrowBufferSize(int linkID, uint32_t recvDivisor, uint32_t sendDivisor) noexcept;
int CommandAbandonDataInSocketBuffer(int linkID) noexcept;
// Stop and close join the link's receive thread. The stop shuts the socket
// down, which wakes every thread blocked on it, and closes the descriptor
// only once the receive thread has ended and no send or reply read is
// running on it any more. A link's own receive callback may stop it
// (without waiting for itself) and may freeze it, but cannot close
// (destroy) it: that call fails with error 12.
int StopLinkInConnection(int linkID) noexcept;
int CloseCommandConnection(int linkID) noexcept;
int ShellExecuteCommand(__COMM_COND* cond) noexcept;

// Number of long links in the table.
int GetLongLinkCount() noexcept;
// The socket of a private link (tests and the RTSP layer); -1 when none.
int32_t GetLinkSocket(int linkID) noexcept;

#endif
