// The private link object: pool, open, close, send and the control calls.
#include "base/protocol/PrivateLink.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <new>

#include <netsdk/NetSdk.h>
#include "base/globalcontrol/GlobalCtrl.h"
#include "base/mempool/MemPool.h"
#include "base/sdklog/SdkLog.h"
#include <qpr/qpr_clock.h>

namespace netsdk {
namespace {

constexpr int32_t kSocketBufferSize = 65535;
constexpr uint32_t kAbandonScratch = 32 * 1024;
// A frame's length word counts its own 4 bytes, so the largest frame leaves 32772 - 4 = 32768
// bytes after it, exactly kAbandonScratch. Raise the two constants together, or a long frame would
// overrun the scratch buffer.
constexpr uint32_t kAbandonMaxFrame = 32772;
// What one discard reads at most before it gives up on the device going
// quiet: several times what a device that obeyed the pause can still have
// on the way (the link's receive buffer, the device's own send queue and
// what is in flight, a few MiB at the most), yet read within a fraction of
// a second on a local network.
constexpr uint64_t kAbandonByteBudget = 16u * 1024 * 1024;

GlobalCtrlInstance* G() {
    return GetGlobalCtrl();
}

// The address as text for a log line; never null.
const char* AddrText(const QPR_ADDR_T* a) {
    const char* t = QPR_GetAddrString(a);
    return t != nullptr ? t : "?";
}

// Keeps only the low 32 bits so that a pointer fits the %#x of the log lines. On a 64-bit system
// two links can print the same value, so use it for logging and never as an identity.
unsigned Ptr32(const void* p) {
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
}

constexpr uint32_t kLinkBlockSize = kPrivateLinkPool.blockSize;
static_assert(sizeof(IZanProtocolInstance) <= kLinkBlockSize, "a private link fits one pool block");

// The pool and the link table live as long as the process: a program that
// ends without the final clean-up may still have receive threads running
// in links whose blocks and slot mutexes would otherwise be freed under
// them by static destruction.
CMemPool& LinkPool() {
    static CMemPool* const pool = new CMemPool(kPrivateLinkPool);
    return *pool;
}

}  // namespace

// ------------------------------------------------------------------ pool

ICommandInterface* CreateZanLink() {
    void* mem = nullptr;
    try {
        // NewAlloc may throw or return null when it has no block; both end as a null mem and lead
        // to the heap below.
        mem = LinkPool().NewAlloc(kLinkBlockSize);
    } catch (const std::bad_alloc&) {
        mem = nullptr;
    }
    // Recorded before the heap fallback replaces mem, because the two kinds of storage must go
    // back to where they came from.
    bool pooled = mem != nullptr;
    if (mem == nullptr) {
        // The block pool holds 1024 links; the table holds 4096, so links
        // beyond the pool come from the general heap.
        mem = ::operator new(sizeof(IZanProtocolInstance), std::nothrow);
        if (mem == nullptr) {
            return nullptr;
        }
    }
    return new (mem) IZanProtocolInstance(pooled);
}

// Stops the link through its destructor, then returns the storage. The cast is unchecked, so the
// caller must pass a non-null link of this kind.
void DestroyZanLink(ICommandInterface* link) {
    auto* z = static_cast<IZanProtocolInstance*>(link);
    // Read before the destructor runs, since the member may not be read afterwards.
    const bool pooled = z->IsPooled();
    z->~IZanProtocolInstance();
    if (pooled) {
        LinkPool().DelAlloc(z, kLinkBlockSize);
    } else {
        ::operator delete(z);
    }
}

// Answers 0 for a link of this kind and -1 for another kind. A null link also gives -1, because
// dynamic_cast of null is null.
int IdentifyZanLink(const ICommandInterface* link) {
    return dynamic_cast<const IZanProtocolInstance*>(link) != nullptr ? 0 : -1;
}

IZanProtocolInstance::IZanProtocolInstance(bool pooled) : m_pooled(pooled) {
    // A zeroed condition has address family 0, which the open and close paths read as "no local
    // address given".
    memset(&m_cond, 0, sizeof m_cond);
    memset(m_header, 0, sizeof m_header);
}

IZanProtocolInstance::~IZanProtocolInstance() {
    // A link destroyed while still open is closed here, so its receive thread does not go on using
    // freed storage. A destructor has no way to report the result.
    StopLinkInConnection().Ignore();
}

// ------------------------------------------------------------------ open

Result IZanProtocolInstance::CreateSocket(int type) {
    // The family of the device address decides the socket's family; whatever is not IPv6 is opened
    // as IPv4.
    const int family = QPR_GetAddrType(&m_cond.struDevAddr);
    m_ipv6 = family == QPR_AF_INET6;
    int32_t s = QPR_CreateSocket(m_ipv6 ? QPR_AF_INET6 : QPR_AF_INET, type, 0);
    if (s < 0) {
        SDK_LOG_DBG("[IZanProtocolInstance::CreateSocket] socket failed, sys_err=%d",
                    QPR_GetSystemLastError());
        return Fail(NET_DVR_ERR_CREATE_SOCKET);
    }
    QPR_SetReuseAddr(s, 1);
    if (type == SOCK_STREAM) {
        // LAN is preset and the query's result is ignored, so if the query fails without writing
        // env, the link is treated as a LAN link and sends small packets without delay.
        _SDK_NET_ENV env = SDK_NET_ENV_LAN;
        G()->GetNetworkEnvironment(&env).Ignore();
        QPR_SetNoDelay(s, env == SDK_NET_ENV_LAN ? 1 : 0);
        QPR_LingerOn(s, 0);
    }
    // Published only after the options are set, so a thread that sees the descriptor sees a
    // configured socket.
    m_socket.store(s);
    return kOk;
}

// Serves the stream and the plain datagram modes; for a datagram socket the connect fixes the peer
// that later sends go to. Each failure path destroys the socket, so m_socket is -1 when an error
// is returned.
Result IZanProtocolInstance::ConnectServer() {
    const int32_t s = m_socket.load();
    if (G()->IsBindEnabled() == 0 && QPR_Bind(s, &m_cond.struLocalAddr) != 0) {
        DestroySocket();
        return Fail(NET_DVR_ERR_BIND);
    }
    if (QPR_ConnectWithTimeOut(s, &m_cond.struDevAddr,
                               static_cast<int32_t>(m_cond.dwConnectTimeOut)) != 0) {
        // Logged before DestroySocket, whose own system calls could overwrite the last error.
        SDK_LOG_DBG(
            "[IZanProtocolInstance::ConnectServer] connect %s:%u failed, cmd=%#x, sys_err=%d",
            AddrText(&m_cond.struDevAddr), QPR_GetAddrPort(&m_cond.struDevAddr), m_cond.dwCommand,
            QPR_GetSystemLastError());
        DestroySocket();
        return Fail(NET_DVR_ERR_CONNECT);
    }
    if (m_cond.dwCommand != PROTO_CMD_USEREXCHANGE) {
        SDK_LOG_INF("[IZanProtocolInstance::ConnectServer] connect %s:%u OK, cmd=%#x, socket=%d",
                    AddrText(&m_cond.struDevAddr), QPR_GetAddrPort(&m_cond.struDevAddr),
                    m_cond.dwCommand, s);
    }
    return kOk;
}

// Binds to the port of struDevAddr and then joins the group in struMultiCastAddr; the port of the
// group address is not used for the bind.
Result IZanProtocolInstance::JoinMultiCast() {
    const int32_t s = m_socket.load();
    QPR_ADDR_T any{};
    QPR_MakeAddrByString(m_ipv6 ? QPR_AF_INET6 : QPR_AF_INET, nullptr,
                         QPR_GetAddrPort(&m_cond.struDevAddr), &any);
    if (QPR_Bind(s, &any) != 0) {
        DestroySocket();
        return Fail(NET_DVR_ERR_BIND);
    }
    QPR_ADDR_T local = m_cond.struLocalAddr;
    // Family 0 means that no local address was given. DestroySocket builds the same substitute
    // when it leaves the group, so change both places together.
    if (local.byFamily == 0) {
        QPR_MakeAddrByString(m_ipv6 ? QPR_AF_INET6 : QPR_AF_INET, nullptr, 0, &local);
    }
    if (QPR_JoinMultiCastGroup(s, &local, &m_cond.struMultiCastAddr) != 0) {
        DestroySocket();
        return Fail(NET_DVR_ERR_JOIN_MULTICAST);
    }
    return kOk;
}

Result IZanProtocolInstance::OpenConnection(__CONNECT_COND* cond) {
    if (cond == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    // A link holds one socket at a time. This test comes before m_cond is written, so a refused
    // second open leaves the running link's parameters as they were.
    if (m_socket.load() != -1) {
        SDK_LOG_ERR("[IZanProtocolInstance::OpenConnection] this=%#x, socket=%d, LastError=%d",
                    Ptr32(this), m_socket.load(), NET_DVR_ERR_CALL_ORDER);
        return Fail(NET_DVR_ERR_CALL_ORDER);
    }
    m_cond = *cond;
    // A separate atomic copy of the opening command: UpdateConnectPara replaces m_cond later but
    // leaves this value alone.
    m_linkCommand.store(m_cond.dwCommand);
    if (m_cond.dwConnectTimeOut == 0) {
        m_cond.dwConnectTimeOut = G()->ConnectTimeOut();
    }
    m_ipv6 = QPR_GetAddrType(&m_cond.struDevAddr) == QPR_AF_INET6;
    // The same IsBindEnabled test guards the bind in ConnectServer, so a local address is looked
    // up only where it may be bound. Port 0 leaves the choice of port to the system.
    if (G()->IsBindEnabled() == 0 && m_cond.struLocalAddr.byFamily == 0) {
        if (m_ipv6) {
            uint8_t a[16] = {};
            G()->GetLocalIPv6Address(a).Ignore();
            QPR_MakeAddr6ByInt(a, 0, &m_cond.struLocalAddr);
        } else {
            char text[16] = {};
            G()->GetLocalIPv4String(text).Ignore();
            text[15] = '\0';
            QPR_MakeAddrByString(QPR_AF_INET, text, 0, &m_cond.struLocalAddr);
        }
    }
    Result r;
    switch (m_cond.dwLinkMode) {
        case LINK_MODE_TCP:
            r = CreateSocket(SOCK_STREAM);
            if (r.ok()) {
                r = ConnectServer();
            }
            break;
        case LINK_MODE_MCAST:
            r = CreateSocket(SOCK_DGRAM);
            if (r.ok()) {
                r = JoinMultiCast();
            }
            break;
        case LINK_MODE_UDP:
        case LINK_MODE_RTP_UDP:
            r = CreateSocket(SOCK_DGRAM);
            if (r.ok()) {
                r = ConnectServer();
            }
            break;
        default:
            // Returns before a socket exists, though m_cond already holds the rejected condition.
            return Fail(NET_DVR_ERR_PARAMETER);
    }
    const int32_t s = m_socket.load();
    // After a failed create, bind, connect or join the socket is -1 and this is skipped. A refused
    // buffer size is only logged; the link still opens.
    if (s != -1 && QPR_SetBuffSize(s, kSocketBufferSize, kSocketBufferSize) != 0) {
        SDK_LOG_ERR("[IZanProtocolInstance::OpenConnection] set buffer size failed, socket=%d", s);
    }
    return r;
}

Result IZanProtocolInstance::UpdateConnectPara(__CONNECT_COND* cond) {
    if (cond == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    // SendHeaderWithoutRecv packs the user ID and versions from m_cond under this mutex, so a
    // request carries either the old set or the new one, never a mixture. The open socket itself
    // is not touched.
    const std::lock_guard<QPR_Mutex> send(m_sendMutex);
    m_cond = *cond;
    if (m_cond.dwConnectTimeOut == 0) {
        m_cond.dwConnectTimeOut = G()->ConnectTimeOut();
    }
    return kOk;
}

// ------------------------------------------------------------------ close

void IZanProtocolInstance::StopRecvThread() {
    if (CurrentReceiveLink() == this) {
        // The receive thread stopping itself ends once its callback has
        // returned; the owner joins it when it closes the link.
        m_gate.Enable(false);
        m_gate.SetFrozen(false);
        m_stop.store(true);
        return;
    }
    if (m_thread == QPR_INVALID_HANDLE) {
        return;
    }
    // The gate is released before the wait below, because a thread parked at a frozen gate would
    // not get to see the stop flag. WakeIdle does the same for a thread sleeping after the peer's
    // close.
    m_gate.Enable(false);
    m_gate.SetFrozen(false);
    m_stop.store(true);
    WakeIdle();
    QPR_Thread_Wait(m_thread);
    // Marks the thread as joined, so a second call, such as the one StopLinkInConnection makes
    // after DestroySocket, returns at once.
    m_thread = QPR_INVALID_HANDLE;
}

void IZanProtocolInstance::DestroySocket() {
    if (m_socket.load() == -1) {
        return;
    }
    // Set before the wake-up, so that an idling receive thread finds Ending() true when it looks
    // again.
    m_closing.store(true);
    WakeIdle();
    // One caller claims the socket: the owner and the link's own receive
    // thread may stop the link at the same time.
    const int32_t s = m_socket.exchange(-1);
    if (s == -1) {
        return;
    }
    // The group is left while the descriptor is still open, with the same local address that was
    // used to join.
    if (m_cond.dwLinkMode == LINK_MODE_MCAST) {
        QPR_ADDR_T local = m_cond.struLocalAddr;
        if (local.byFamily == 0) {
            QPR_MakeAddrByString(m_ipv6 ? QPR_AF_INET6 : QPR_AF_INET, nullptr, 0, &local);
        }
        QPR_LeaveMultiCastGroup(s, &local, &m_cond.struMultiCastAddr);
    }
    // Shutting the socket down wakes every thread blocked on it. The
    // descriptor is closed only once none can use it any more (the receive
    // thread joined, the sends and reply reads returned), so no thread ever
    // polls, reads or sends on a number the system may have given to
    // another socket meanwhile.
    QPR_ShutDown(s, SHUT_RDWR);
    StopRecvThread();
    // Waits for the SocketUse holders, which the shutdown has released from blocking calls. A
    // thread that holds a SocketUse itself must not get here, as it would wait for its own count
    // to drop.
    while (m_socketUsers.load() != 0) {
        QPR_Sleep(1);
    }
    QPR_Sleep(5);
    SDK_LOG_INF("[DestroySocket] close socket[%d], this=%#x, command=%#x", s, Ptr32(this),
                m_cond.dwCommand);
    const std::lock_guard<QPR_Mutex> send(m_sendMutex);
    QPR_CloseSocket(s, 0);
}

Result IZanProtocolInstance::StopLinkInConnection() {
    // Delivery goes off first, and the callback is cleared only after the stop has been carried
    // out or, on the receive thread itself, requested.
    m_deliver.store(false);
    DestroySocket();
    // Needed even though DestroySocket stops the thread too. If a callback closed the link on the
    // receive thread, that call could only request the stop; the owner's later close finds the
    // socket already -1 and joins the thread here.
    StopRecvThread();
    m_callback.store(nullptr);
    return kOk;
}

// ------------------------------------------------------------------ send

bool IZanProtocolInstance::SendAll(const void* data, uint32_t len, uint32_t timeOut) {
    // Loads the socket afresh, so a link closed since the caller's check yields -1 and not an old
    // number. Callers hold a SocketUse meanwhile. A partial send counts as a failure.
    const int32_t n =
        QPR_Sendn(m_socket.load(), data, static_cast<int32_t>(len), static_cast<int32_t>(timeOut));
    return n == static_cast<int32_t>(len);
}

Result IZanProtocolInstance::SendHeaderWithoutRecv(uint32_t command, __DATA_BUF* send) {
    // The use is counted before m_socket is read. DestroySocket swaps in -1 before it reads the
    // count, so a sender either sees -1 here or is waited for; reversing the order would let the
    // descriptor close under a send.
    const SocketUse use(*this);
    const int32_t s = m_socket.load();
    if (s == -1 || m_closing.load()) {
        return Fail(NET_DVR_ERR_CALL_ORDER);
    }
    const uint8_t* body = nullptr;
    uint32_t bodyLen = 0;
    if (send != nullptr && send->dwLen != 0) {
        // The limit leaves 65535 bytes below the largest int32_t for the header, so the total
        // stays positive when SendAll casts it.
        if (send->pBuf == nullptr || send->dwLen > 0x7FFF0000u) {
            return Fail(NET_DVR_ERR_PARAMETER);
        }
        body = static_cast<const uint8_t*>(send->pBuf);
        bodyLen = send->dwLen;
    }
    // Held from packing until the send returns: m_header is shared between requests, and two
    // requests must not interleave on the stream.
    const std::lock_guard<QPR_Mutex> sendLock(m_sendMutex);
    HEADER_PARAM p{m_cond.dwUserID, m_cond.dwProtocolVersion, m_cond.dwClientVersion, m_ipv6};
    uint8_t head[kLogonHeaderLenV6];
    const uint32_t headLen = IsLogonCommand(command) ? PackLogonMessage(head, command, bodyLen, p)
                                                     : PackCommonMessage(head, command, bodyLen, p);
    const uint32_t total = headLen + bodyLen;
    uint8_t* buf = m_header;
    uint8_t* allocated = nullptr;
    // Header and body go out as one block. A total of exactly 1024 bytes still fits m_header; 1025
    // bytes take a temporary heap buffer.
    if (total > kLinkBufferSize) {
        allocated = new (std::nothrow) uint8_t[total];
        if (allocated == nullptr) {
            return Fail(NET_DVR_ERR_RESOURCE);
        }
        buf = allocated;
    }
    memcpy(buf, head, headLen);
    if (bodyLen != 0) {
        memcpy(buf + headLen, body, bodyLen);
    }
    const bool sent = SendAll(buf, total, G()->GetDefaultRecvTimeOut());
    delete[] allocated;
    if (!sent) {
        SDK_LOG_ERR(
            "[IZanProtocolInstance::SendHeaderWithoutRecv]QPR_Send failed, sys_err=%d, this=%#x, "
            "socket=%d",
            QPR_GetSystemLastError(), Ptr32(this), s);
        return Fail(NET_DVR_ERR_SEND);
    }
    return kOk;
}

Result IZanProtocolInstance::SendHeaderWithRecv(uint32_t command, __DATA_BUF* send,
                                                __RECV_COND* recv) {
    if (recv == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    const SocketUse use(*this);
    // Begun before the request goes out, so a frozen receive thread stays parked and cannot take
    // the reply. The nested send raises the use count to 2 and drops it back to 1, which keeps the
    // descriptor open until ReadReply is done.
    const SyncRead sync(*this);
    NETSDK_TRY(SendHeaderWithoutRecv(command, send));
    return ReadReply(recv);
}

Result IZanProtocolInstance::SendContentWithoutRecv(__DATA_BUF* send, uint32_t sendTimeOut) {
    if (send == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    // Having nothing to send is a success, even on a closed link, because this test comes before
    // the socket is looked at.
    if (send->dwLen == 0 || send->pBuf == nullptr) {
        return kOk;
    }
    const SocketUse use(*this);
    if (m_closing.load() || m_socket.load() == -1) {
        return Fail(NET_DVR_ERR_CALL_ORDER);
    }
    if (!SendAll(send->pBuf, send->dwLen, sendTimeOut)) {
        SDK_LOG_DBG(
            "[IZanProtocolInstance::SendContentWithoutRecv] send failed, sys_err=%d, socket=%d",
            QPR_GetSystemLastError(), m_socket.load());
        return Fail(NET_DVR_ERR_SEND);
    }
    return kOk;
}

Result IZanProtocolInstance::SendContentWithRecv(__DATA_BUF* send, __RECV_COND* recv) {
    if (send == nullptr || recv == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    const SocketUse use(*this);
    const SyncRead sync(*this);
    if (m_socket.load() == -1 || m_closing.load()) {
        return Fail(NET_DVR_ERR_CALL_ORDER);
    }
    // An empty send is skipped and only the reply is read, so a caller can wait for a reply
    // without sending anything.
    if (send->dwLen != 0 && send->pBuf != nullptr &&
        !SendAll(send->pBuf, send->dwLen, G()->GetDefaultRecvTimeOut())) {
        return Fail(NET_DVR_ERR_SEND);
    }
    // dwValue is an input here: it selects the reader for the reply.
    return recv->dwValue == CONTENT_REPLY_DDNS ? ReadDdnsReply(recv) : ReadContentReply(recv);
}

// ------------------------------------------------------------------ control

Result IZanProtocolInstance::CallBackContrl(int on) {
    if (on != 0) {
        m_gate.Unfreeze();
    } else if (CurrentReceiveLink() == this) {
        // From the link's own callback: the thread parks at the gate once
        // the callback has returned; waiting here would never end.
        m_gate.FreezeNoWait();
    } else {
        // A thread idling after a close parks at the gate once woken.
        m_gate.FreezeNoWait();
        // The gate is frozen before the wake-up; otherwise the idling thread could wake, find
        // nothing changed and go back to sleep, and the waiting Freeze below would not see it
        // park.
        WakeIdle();
        m_gate.Freeze();
    }
    return kOk;
}

// The factors apply to the sizes the socket has now, so repeated calls compound. A factor of 0
// passes a size of 0 to QPR_SetBuffSize.
Result IZanProtocolInstance::EnlargeBufferSize(uint32_t recvFactor, uint32_t sendFactor) {
    const SocketUse use(*this);
    const int32_t s = m_socket.load();
    if (s == -1) {
        return Fail(NET_DVR_ERR_CALL_ORDER);
    }
    int32_t sendSize = 0;
    int32_t recvSize = 0;
    if (QPR_GetBuffSize(s, &sendSize, &recvSize) != 0) {
        return Fail(NET_DVR_ERR_SET_SOCKET);
    }
    // A product beyond what a socket option can hold is capped there.
    auto times = [](int32_t size, uint32_t factor) -> int32_t {
        if (factor == 0 || size <= 0) {
            return 0;
        }
        // Multiplied in 64 bits: 131072 times 32768 is 2^32, which would wrap to 0 in 32 bits but
        // is capped at 0x7FFFFFFF here.
        const uint64_t p = static_cast<uint64_t>(size) * factor;
        return p > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(p);
    };
    const int32_t newRecv = times(recvSize, recvFactor);
    const int32_t newSend = times(sendSize, sendFactor);
    if (QPR_SetBuffSize(s, newSend, newRecv) != 0) {
        return Fail(NET_DVR_ERR_SET_SOCKET);
    }
    return kOk;
}

Result IZanProtocolInstance::NarrowBufferSize(uint32_t recvDivisor, uint32_t sendDivisor) {
    const SocketUse use(*this);
    const int32_t s = m_socket.load();
    if (s == -1) {
        return Fail(NET_DVR_ERR_CALL_ORDER);
    }
    // A zero receive divisor leaves both buffers alone, whatever the send divisor is, and keeps
    // the division below from dividing by zero.
    if (recvDivisor == 0) {
        return kOk;
    }
    int32_t sendSize = 0;
    int32_t recvSize = 0;
    if (QPR_GetBuffSize(s, &sendSize, &recvSize) != 0) {
        return Fail(NET_DVR_ERR_SET_SOCKET);
    }
    auto over = [](int32_t size, uint32_t divisor) -> int32_t {
        return size <= 0 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(size) / divisor);
    };
    const int32_t newRecv = over(recvSize, recvDivisor);
    const int32_t newSend = sendDivisor != 0 ? over(sendSize, sendDivisor) : 0;
    // The receive size is kept at 1 or more: 65535 divided by 70000 gives 0 and is passed as 1.
    if (QPR_SetBuffSize(s, newSend, newRecv > 0 ? newRecv : 1) != 0) {
        return Fail(NET_DVR_ERR_SET_SOCKET);
    }
    return kOk;
}

// Reads and drops whole frames until the socket is empty, so the next read begins at a frame
// start. It relies on the stream being at a frame start when the loop begins.
Result IZanProtocolInstance::AbandonDataInSocketBuffer() {
    const SocketUse use(*this);
    const SyncRead sync(*this);
    const int32_t s = m_socket.load();
    if (s == -1 || m_closing.load()) {
        return Fail(NET_DVR_ERR_CALL_ORDER);
    }
    auto scratch = std::make_unique<uint8_t[]>(kAbandonScratch);
    // The whole discard keeps within one receive time-out of the link: a
    // device that streams on after the pause never leaves the socket empty.
    const uint32_t wait = QPR_Clock_Span(m_recvTimeOut.load());
    const uint32_t start = NowMs();
    if (m_gate.IsParked()) {
        // What the parked receive thread has read ahead is queued data
        // too; dropping it leaves the socket at a frame start.
        NETSDK_TRY(DropHeld(s, scratch.get(), kAbandonScratch, start, wait));
    }
    int queued = 0;
    if (QPR_Ioctl(s, FIONREAD, &queued) != 0) {
        return Fail(NET_DVR_ERR_RECV);
    }
    // An empty queue may only mean that data is still on its way, so it gets 20 ms before the loop
    // takes empty as the end.
    if (queued == 0) {
        QPR_Sleep(20);
    }
    uint64_t dropped = 0;
    for (;;) {
        if (QPR_Ioctl(s, FIONREAD, &queued) != 0) {
            return Fail(NET_DVR_ERR_RECV);
        }
        if (queued <= 0) {
            return kOk;
        }
        // Works through a snapshot of the queue in whole frames. With 100 bytes queued and frames
        // of 40, loop goes 100, 60, 20, -20: the third frame is read to its end although part of
        // it was not yet queued.
        int loop = queued;
        while (loop > 0) {
            NETSDK_TRY(GoOnDiscarding(s, start, wait, dropped));
            uint8_t word[4];
            NETSDK_TRY(DoRealRecvEx(s, word, 4, Remaining(start, wait), &m_closing, nullptr));
            const uint32_t len = GetBE32(word);
            // At least one byte must follow the length word, and the rest must fit the scratch
            // buffer. Any other value means the stream is not at a frame start, and reading on
            // would only drop arbitrary bytes.
            if (len < 5 || len > kAbandonMaxFrame) {
                SDK_LOG_DBG(
                    "[IZanProtocolInstance::AbandonDataInSocketBuffer] get invalid data "
                    "length[%d], this=%#x, socket=%d",
                    static_cast<int>(len), Ptr32(this), s);
                return Fail(NET_DVR_ERR_BAD_DATA);
            }
            int now = 0;
            QPR_Ioctl(s, FIONREAD, &now);
            // A short pause lets the rest of a partly arrived frame come in; the read below still
            // waits for what is missing within the remaining time.
            if (static_cast<uint32_t>(now) < len - 4) {
                QPR_Sleep(2);
            }
            NETSDK_TRY(DoRealRecvEx(s, scratch.get(), len - 4, Remaining(start, wait), &m_closing,
                                    nullptr));
            loop -= static_cast<int>(len);
            dropped += len;
        }
        SDK_LOG_INF(
            "[IZanProtocolInstance::AbandonDataInSocketBuffer] wait for another loop_len[%d], "
            "this=%#x, socket=%d",
            loop, Ptr32(this), s);
        // Gives late data a moment to arrive before the queue is measured again; only an empty
        // queue ends the discard successfully.
        QPR_Sleep(2);
    }
}

Result IZanProtocolInstance::GoOnDiscarding(int32_t s, uint32_t start, uint32_t wait,
                                            uint64_t dropped) {
    // Tested before the limits, so a link that is being stopped reports the call-order error and
    // not a time-out.
    if (m_closing.load()) {
        return Fail(NET_DVR_ERR_CALL_ORDER);  // the link is being stopped
    }
    // Checked before each frame, so the total can pass the budget by less than one frame. Bytes
    // dropped by DropHeld are not counted, but the time they took is, since both share the same
    // start.
    if (dropped < kAbandonByteBudget && Remaining(start, wait) != 0) {
        return kOk;
    }
    SDK_LOG_ERR(
        "[IZanProtocolInstance::AbandonDataInSocketBuffer] the device kept sending: %" PRIu64
        " bytes in %u ms, this=%#x, socket=%d",
        dropped, NowMs() - start, Ptr32(this), s);
    return Fail(NET_DVR_ERR_RECV_TIMEOUT);
}

}  // namespace netsdk
