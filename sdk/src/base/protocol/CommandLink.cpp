/*
 * Carries the SDK's requests and replies over TCP, UDP and multicast sockets. A short exchange
 * opens a link, sends one request, reads the reply and destroys the link; a long link is entered
 * in a table, is addressed by its slot number and may have a receive thread that passes data to a
 * callback. The receive thread and synchronous exchanges share one socket, so a gate parks the
 * thread while another thread reads a reply. Closing marks the link, shuts the socket down, joins
 * the thread, waits for the remaining socket users and closes the descriptor last. Links are made
 * and destroyed through a registry of protocol types, which picks the implementation.
 */
#include "base/protocol/CommandLink.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/globalcontrol/GlobalCtrl.h"
#include "base/mempool/MemPool.h"
#include "base/sdklog/SdkLog.h"

namespace {

constexpr uint32_t kLinkBufferSize = 1024;
constexpr uint32_t kBigBufferSize = 64 * 1024;
// The receive thread keeps only its 1 KiB buffer on this stack; the 64 KiB buffer comes from the
// heap.
constexpr int32_t kRecvThreadStack = 256 * 1024;
constexpr uint32_t kDefaultLinkRecvTimeOut = 5000;
constexpr uint32_t kGateStepMs = 5;
constexpr uint32_t kGateMaxParkMs = 5000;
constexpr int32_t kSocketBufferSize = 65535;
constexpr uint32_t kDdnsDefaultWait = 3000;
constexpr uint32_t kDdnsSelectStep = 100;
constexpr uint32_t kAbandonScratch = 32 * 1024;
// The scratch buffer takes the body without its length word, so the largest frame is 32768 + 4 =
// 32772 bytes. Change this together with kAbandonScratch.
constexpr uint32_t kAbandonMaxFrame = 32772;

// The 32-bit count wraps after about 49.7 days. Callers therefore compare unsigned differences and
// not absolute times: from 0xFFFFFFF0 to 0x10 still gives 32 ms.
uint32_t NowMs() {
    using namespace std::chrono;
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

GlobalCtrlInstance* G() {
    return GetGlobalCtrl();
}
void SetErr(uint32_t code) {
    G()->SetLastError(code);
}
// Used to save an error code across clean-up calls that may store another one.
uint32_t LastErr() {
    uint32_t c = 0;
    G()->GetLastError(&c);
    return c;
}
uint32_t Scaled(uint32_t ms) {
    return G()->ScaleLongTick(ms);
}

// Waits up to ms for the socket to become readable: 1 readable, 0 nothing,
// -1 poll error or a descriptor that cannot be read.
int WaitReadable(int32_t sock, uint32_t ms) {
    struct pollfd p {};
    p.fd = sock;
    p.events = POLLIN;
    // The wait is handed over as a signed number. Without the cap 0xFFFFFFFF would become -1, and
    // a negative poll time-out usually means to wait without end.
    int32_t left = static_cast<int32_t>(ms > 0x7FFFFFFF ? 0x7FFFFFFF : ms);
    int r = QPR_PollEx(&p, 1, &left);
    if (r == 0) {
        return 0;
    }
    // A hang-up or socket error counts as readable, so that the receive that follows reports the
    // close or the error itself. Other events, such as an invalid descriptor, give -1.
    if (r < 0 || (p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
        return -1;
    }
    return 1;
}

// The address as text for a log line; never null.
const char* AddrText(const QPR_ADDR_T* a) {
    const char* t = QPR_GetAddrString(a);
    return t != nullptr ? t : "?";
}

bool IsRtspCommand(uint32_t c) {
    return (c >= 0x30000 && c <= 0x30003) || c == 0x30101 || c == 0x30102 || c == 0x30123 ||
           c == 0x30124 || c == 0x11610A || (c >= 0x130000 && c <= 0x130003);
}

// Which reply a body belongs to, for its log lines.
enum class ReplyKind { kCommand, kContent };

// Reads a reply body of bodyLen bytes, in what is left of wait ms since
// start, into the caller's buffer of rc or, when rc has none, into a buffer
// allocated here (at most limit bytes) that rc then holds. 0 or -1.
int ReadReplyBody(int32_t s, __RECV_COND* rc, uint32_t bodyLen, uint32_t limit, ReplyKind kind,
                  uint32_t start, uint32_t wait, const std::atomic<bool>* closing) {
    uint8_t* dst = nullptr;
    uint8_t* allocated = nullptr;
    // The caller's own buffer is bounded by dwBufSize and an allocated one by limit, so a length
    // sent by the peer cannot make either path write or allocate beyond its bound. Both callers
    // handle an empty body before they get here.
    if (rc->pBuf != nullptr) {
        if (bodyLen > rc->dwBufSize) {
            if (kind == ReplyKind::kCommand) {
                SDK_LOG_ERR("[IZanProtocolInstance::DoReplyRecv] reply body %u exceeds buffer %u",
                            bodyLen, rc->dwBufSize);
            }
            SetErr(NET_DVR_ERR_BUFFER_TOO_SMALL);
            return -1;
        }
        dst = static_cast<uint8_t*>(rc->pBuf);
    } else {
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
            SetErr(NET_DVR_ERR_RESOURCE);
            return -1;
        }
        allocated = static_cast<uint8_t*>(std::malloc(bodyLen));
        if (allocated == nullptr) {
            SetErr(NET_DVR_ERR_RESOURCE);
            return -1;
        }
        dst = allocated;
    }
    // The head and the body share one time limit. With a wait of 5000 ms and 1200 ms gone since
    // start, 3800 ms are left for the body; once the limit has passed, bytes already queued can
    // still be read.
    const uint32_t elapsed = NowMs() - start;
    const uint32_t left = elapsed < wait ? wait - elapsed : 0;
    if (DoRealRecvEx(s, dst, bodyLen, left, closing, nullptr) != 0) {
        // Null when the caller's buffer is in use, and free accepts that. On failure rc keeps its
        // old buffer fields, so nothing half-filled is passed on.
        std::free(allocated);
        return -1;
    }
    if (allocated != nullptr) {
        // From here the buffer belongs to whoever owns rc, who releases it with FreeRecvBuffer
        // because it came from malloc.
        rc->pBuf = allocated;
        rc->dwBufSize = bodyLen;
    }
    rc->dwRecvLen = bodyLen;
    return 0;
}

// The link whose receive thread this is (null on every other thread).
thread_local const ICommandInterface* t_recvLink = nullptr;

// A length-prefixed frame being received. It survives a cycle that ends
// with a time-out, so that a frame arriving in pieces slower than the
// receive time-out is completed by the next cycles instead of being lost
// (which would leave the stream out of step).
struct PartialFrame {
    uint8_t word[4] = {};
    uint32_t wordHave = 0;  // bytes of the length word read so far
    uint32_t len = 0;       // the frame's length once its word is complete, else 0
    uint32_t bodyHave = 0;  // bytes read behind the length word
    // Not owned: points to the receive thread's buffer or to allocated. The caller has to pass the
    // same buffer in each cycle, since a frame may be continued there.
    uint8_t* frame = nullptr;
    std::unique_ptr<uint8_t[]> allocated;  // the frame's own buffer when it is larger

    // Clears frame together with allocated, so the pointer never outlives the buffer it may point
    // to.
    void Reset() {
        wordHave = 0;
        len = 0;
        bodyHave = 0;
        frame = nullptr;
        allocated.reset();
    }
};

class IZanProtocolInstance final : public ICommandInterface {
public:
    explicit IZanProtocolInstance(bool pooled) : m_pooled(pooled) {
        memset(&m_cond, 0, sizeof m_cond);
        memset(m_header, 0, sizeof m_header);
        QPR_MutexCreate(&m_sendMutex, QPR_MUTEX_NORMAL);
    }
    ~IZanProtocolInstance() override {
        // The stop comes before the mutex is destroyed: it joins the receive thread and takes
        // m_sendMutex to close the descriptor.
        StopLinkInConnection();
        QPR_MutexDestroy(&m_sendMutex);
    }

    bool IsPooled() const { return m_pooled; }
    int32_t Socket() const { return m_socket.load(); }

    int OpenConnection(__CONNECT_COND* cond) override;
    int SendHeaderWithRecv(uint32_t command, __DATA_BUF* send, __RECV_COND* recv) override;
    int UpdateConnectPara(__CONNECT_COND* cond) override {
        if (cond == nullptr) {
            SetErr(NET_DVR_ERR_PARAMETER);
            return -1;
        }
        // The send mutex keeps a header from being packed with half old and half new values. The
        // open socket is not touched, and m_linkCommand keeps the command of the opening, so the
        // receive mode and the reply limit do not change.
        QPR_MutexLock(&m_sendMutex);
        m_cond = *cond;
        if (m_cond.dwConnectTimeOut == 0) {
            G()->GetConnectTimeOut(&m_cond.dwConnectTimeOut, nullptr);
        }
        QPR_MutexUnlock(&m_sendMutex);
        return 0;
    }
    int SendHeaderWithoutRecv(uint32_t command, __DATA_BUF* send) override;
    int SendContentWithRecv(__DATA_BUF* send, __RECV_COND* recv) override;
    int SendContentWithoutRecv(__DATA_BUF* send, uint32_t sendTimeOut) override;
    int SetRecvDataCallBack(RECV_DATA_CALLBACK callback, void* ctx) override;
    int StopLinkInConnection() override;
    int CloseConnection() override { return StopLinkInConnection(); }
    int EnlargeBufferSize(uint32_t recvFactor, uint32_t sendFactor) override;
    int NarrowBufferSize(uint32_t recvDivisor, uint32_t sendDivisor) override;
    int AdjustRecvTimeOut(uint32_t ms) override {
        // Read anew in each receive cycle, so a wait already running keeps its old limit.
        m_recvTimeOut.store(ms);
        return 0;
    }
    int AbandonDataInSocketBuffer() override;
    int CallBackContrl(int on) override {
        if (on != 0) {
            m_gate.Unfreeze();
        } else if (t_recvLink == this) {
            // From the link's own callback: the thread parks at the gate
            // once the callback has returned; waiting here would never end.
            m_gate.FreezeNoWait();
        } else {
            m_gate.Freeze();
        }
        return 0;
    }
    int EnableCallBack(int on) override {
        // Switching delivery off does not stop the receive thread: it goes on reading, and Deliver
        // drops what it reads. CallBackContrl parks the thread instead and leaves the data in the
        // socket.
        m_deliver.store(on != 0);
        return 0;
    }

private:
    int CreateSocket(int type);
    int ConnectServer();
    int JoinMultiCast();
    void DestroySocket();
    int StopRecvThread();
    int SendAll(const void* data, uint32_t len, uint32_t timeOut);
    int ReadReply(__RECV_COND* recv);
    int ReadContentReply(__RECV_COND* recv);
    int ReadDdnsReply(__RECV_COND* recv);

    static void* RecvThreadEntry(void* arg) {
        auto* self = static_cast<IZanProtocolInstance*>(arg);
        // Set for the whole life of the thread, so that calls made from inside the callback can be
        // told from calls by other threads. Those paths must not join the thread or wait for it to
        // park.
        t_recvLink = self;
        self->RecvThreadFunc();
        t_recvLink = nullptr;
        return nullptr;
    }
    void RecvThreadFunc();
    bool RawCycle(uint8_t* buf, uint32_t size);
    bool FrameCycle(uint8_t* buf, uint32_t size, PartialFrame& pf);
    // Hands one cycle's result to the owner: -1 end the thread (closing or
    // stopping), otherwise the callback's result (0 when nothing was called).
    int Deliver(const void* data, uint32_t len, uint32_t status);
    bool Ending() const { return m_stop.load() || m_closing.load(); }

    // Marks a thread that sends or reads on the socket outside the receive
    // thread; the stop closes the descriptor only once there is none.
    class SocketUse {
    public:
        // Must be constructed before the socket number is read. DestroySocket takes the number
        // away first and then waits for the count, so a user either is counted or finds -1.
        explicit SocketUse(IZanProtocolInstance& link) : m_link(link) {
            link.m_socketUsers.fetch_add(1);
        }
        ~SocketUse() { m_link.m_socketUsers.fetch_sub(1); }
        SocketUse(const SocketUse&) = delete;
        SocketUse& operator=(const SocketUse&) = delete;

    private:
        IZanProtocolInstance& m_link;
    };
    // A request and its reply read on a thread other than the receive
    // thread: the frozen receive thread stays parked meanwhile.
    class SyncRead {
    public:
        explicit SyncRead(IZanProtocolInstance& link)
            : m_gate(t_recvLink == &link ? nullptr : &link.m_gate) {
            if (m_gate != nullptr) {
                m_gate->BeginSyncRead();
            }
        }
        ~SyncRead() {
            if (m_gate != nullptr) {
                m_gate->EndSyncRead();
            }
        }
        SyncRead(const SyncRead&) = delete;
        SyncRead& operator=(const SyncRead&) = delete;

    private:
        MultiThreadControl* m_gate;
    };

    // -1 means no socket. DestroySocket swaps -1 in, which decides which of several closing
    // threads does the work.
    std::atomic<int32_t> m_socket{-1};
    // Stays set when the receive thread stops itself, so that the owner still has a handle to
    // join.
    QPR_HANDLE m_thread = QPR_INVALID_HANDLE;
    bool m_ipv6 = false;
    // Ends one receive thread and is cleared when the next callback is set, unlike m_closing,
    // which ends the link.
    std::atomic<bool> m_stop{false};
    std::atomic<RECV_DATA_CALLBACK> m_callback{nullptr};
    std::atomic<void*> m_ctx{nullptr};
    std::atomic<uint32_t> m_recvTimeOut{kDefaultLinkRecvTimeOut};
    __CONNECT_COND m_cond;
    // Holds the command the link was opened with, which selects the receive mode and the reply
    // body limit. It is kept apart from m_cond so that the receive thread can read it without the
    // send mutex.
    std::atomic<uint32_t> m_linkCommand{0};
    std::atomic<bool> m_deliver{true};
    MultiThreadControl m_gate;
    // Set once and not cleared again, so a link object serves for a single connection. It also
    // keeps reads cut short by the close from setting the last error.
    std::atomic<bool> m_closing{false};
    std::atomic<uint32_t> m_lastRecvStatus{0};
    std::atomic<int32_t> m_socketUsers{0};
    // Header buffer of requests; guarded by the send mutex. The receive
    // thread frames into buffers of its own, so a request being packed
    // never meets a frame being received.
    uint8_t m_header[kLinkBufferSize];
    QPR_MUTEX_T m_sendMutex;
    // Remembers where the object's memory came from, so that DestroyZanLink returns it to the same
    // place.
    const bool m_pooled;
};

constexpr uint32_t kLinkBlockSize = kPrivateLinkPool.blockSize;
static_assert(sizeof(IZanProtocolInstance) <= kLinkBlockSize, "a private link fits one pool block");

// The pool and the link table below live as long as the process: a program
// that ends without the final clean-up may still have receive threads
// running in links whose blocks and slot mutexes would otherwise be freed
// under them by static destruction.
CMemPool& LinkPool() {
    static CMemPool* const pool = new CMemPool(kPrivateLinkPool);
    return *pool;
}

ICommandInterface* CreateZanLink() {
    void* mem = nullptr;
    // A full pool answers with null and a failed chunk allocation with bad_alloc. Both end in the
    // heap fallback below.
    try {
        mem = LinkPool().NewAlloc(kLinkBlockSize);
    } catch (const std::bad_alloc&) {
        mem = nullptr;
    }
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

void DestroyZanLink(ICommandInterface* link) {
    auto* z = static_cast<IZanProtocolInstance*>(link);
    // Read before the destructor runs, because the member is gone afterwards. The block goes back
    // with the size it was requested with, by which the pool tells its blocks from heap memory.
    const bool pooled = z->IsPooled();
    z->~IZanProtocolInstance();
    if (pooled) {
        LinkPool().DelAlloc(z, kLinkBlockSize);
    } else {
        ::operator delete(z);
    }
}

int IdentifyZanLink(const ICommandInterface* link) {
    // A null link, or one of another class, gives -1. The registry relies on this before it calls
    // DestroyZanLink, whose static cast checks nothing.
    return dynamic_cast<const IZanProtocolInstance*>(link) != nullptr ? 0 : -1;
}

// ------------------------------------------------------------------ open

int IZanProtocolInstance::CreateSocket(int type) {
    const int family = QPR_GetAddrType(&m_cond.struDevAddr);
    m_ipv6 = family == QPR_AF_INET6;
    int32_t s = QPR_CreateSocket(m_ipv6 ? QPR_AF_INET6 : QPR_AF_INET, type, 0);
    if (s < 0) {
        SDK_LOG_DBG("[IZanProtocolInstance::CreateSocket] socket failed, sys_err=%d",
                    QPR_GetSystemLastError());
        SetErr(NET_DVR_ERR_CREATE_SOCKET);
        return -1;
    }
    QPR_SetReuseAddr(s, 1);
    if (type == SOCK_STREAM) {
        _SDK_NET_ENV env = SDK_NET_ENV_LAN;
        G()->GetNetworkEnvironment(&env);
        // The no-delay option is on in a LAN environment and off in any other.
        QPR_SetNoDelay(s, env == SDK_NET_ENV_LAN ? 1 : 0);
        QPR_LingerOn(s, 0);
    }
    // Published last, after the options are set. A failure before this leaves m_socket at -1, and
    // the opener then skips the connect step.
    m_socket.store(s);
    return 0;
}

// Serves TCP and both UDP modes. Each failure stores its error code and destroys the socket, which
// also sets m_closing, so a link that failed here is not opened again but replaced.
int IZanProtocolInstance::ConnectServer() {
    const int32_t s = m_socket.load();
    // IsBindEnabled returning 0 is the case in which the socket is bound to the local address.
    // OpenConnection fills in a missing local address under the same condition, so the two tests
    // must agree.
    if (G()->IsBindEnabled() == 0 && QPR_Bind(s, &m_cond.struLocalAddr) != 0) {
        SetErr(NET_DVR_ERR_BIND);
        DestroySocket();
        return -1;
    }
    if (QPR_ConnectWithTimeOut(s, &m_cond.struDevAddr,
                               static_cast<int32_t>(m_cond.dwConnectTimeOut)) != 0) {
        SDK_LOG_DBG(
            "[IZanProtocolInstance::ConnectServer] connect %s:%u failed, cmd=%#x, sys_err=%d",
            AddrText(&m_cond.struDevAddr), QPR_GetAddrPort(&m_cond.struDevAddr), m_cond.dwCommand,
            QPR_GetSystemLastError());
        SetErr(NET_DVR_ERR_CONNECT);
        DestroySocket();
        return -1;
    }
    // Successful connects for this one command are kept out of the log; failed ones are logged for
    // it too.
    if (m_cond.dwCommand != PROTO_CMD_USEREXCHANGE) {
        SDK_LOG_INF("[IZanProtocolInstance::ConnectServer] connect %s:%u OK, cmd=%#x, socket=%d",
                    AddrText(&m_cond.struDevAddr), QPR_GetAddrPort(&m_cond.struDevAddr),
                    m_cond.dwCommand, s);
    }
    return 0;
}

int IZanProtocolInstance::JoinMultiCast() {
    const int32_t s = m_socket.load();
    QPR_ADDR_T any{};
    QPR_MakeAddrByString(m_ipv6 ? QPR_AF_INET6 : QPR_AF_INET, nullptr,
                         QPR_GetAddrPort(&m_cond.struDevAddr), &any);
    // The bind uses the port of struDevAddr and not the local address, because group data arrives
    // on that port. The local address only goes into the join call.
    if (QPR_Bind(s, &any) != 0) {
        SetErr(NET_DVR_ERR_BIND);
        DestroySocket();
        return -1;
    }
    QPR_ADDR_T local = m_cond.struLocalAddr;
    // Without a given local address one is built with a null text and port 0. DestroySocket builds
    // it the same way to leave the group, so both places must stay alike.
    if (local.byFamily == 0) {
        QPR_MakeAddrByString(m_ipv6 ? QPR_AF_INET6 : QPR_AF_INET, nullptr, 0, &local);
    }
    if (QPR_JoinMultiCastGroup(s, &local, &m_cond.struMultiCastAddr) != 0) {
        SetErr(NET_DVR_ERR_JOIN_MULTICAST);
        DestroySocket();
        return -1;
    }
    return 0;
}

int IZanProtocolInstance::OpenConnection(__CONNECT_COND* cond) {
    if (cond == nullptr) {
        SetErr(NET_DVR_ERR_PARAMETER);
        return -1;
    }
    // An open link refuses a second opening, which would otherwise overwrite m_cond and lose the
    // descriptor.
    if (m_socket.load() != -1) {
        SDK_LOG_ERR("[IZanProtocolInstance::OpenConnection] this=%#x, socket=%d, LastError=%d",
                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)), m_socket.load(),
                    static_cast<int>(LastErr()));
        SetErr(NET_DVR_ERR_CALL_ORDER);
        return -1;
    }
    m_cond = *cond;
    m_linkCommand.store(m_cond.dwCommand);
    // 0 stands for the global connect time-out, which is written into the link's own copy; the
    // caller's structure stays unchanged.
    if (m_cond.dwConnectTimeOut == 0) {
        G()->GetConnectTimeOut(&m_cond.dwConnectTimeOut, nullptr);
    }
    m_ipv6 = QPR_GetAddrType(&m_cond.struDevAddr) == QPR_AF_INET6;
    if (G()->IsBindEnabled() == 0 && m_cond.struLocalAddr.byFamily == 0) {
        if (m_ipv6) {
            uint8_t a[16];
            G()->GetLocalIPv6Address(a);
            QPR_MakeAddr6ByInt(a, 0, &m_cond.struLocalAddr);
        } else {
            char text[16];
            G()->GetLocalIPv4String(text);
            text[15] = '\0';
            QPR_MakeAddrByString(QPR_AF_INET, text, 0, &m_cond.struLocalAddr);
        }
    }
    int r = -1;
    switch (m_cond.dwLinkMode) {
        case LINK_MODE_TCP:
            r = CreateSocket(SOCK_STREAM) == 0 ? ConnectServer() : -1;
            break;
        case LINK_MODE_MCAST:
            r = CreateSocket(SOCK_DGRAM) == 0 ? JoinMultiCast() : -1;
            break;
        case LINK_MODE_UDP:
        case LINK_MODE_RTP_UDP:
            r = CreateSocket(SOCK_DGRAM) == 0 ? ConnectServer() : -1;
            break;
        default:
            SetErr(NET_DVR_ERR_PARAMETER);
            return -1;
    }
    const int32_t s = m_socket.load();
    // After a failed connect or join the socket is already -1 and this step is skipped. A failure
    // to set the size is only logged and does not fail the opening.
    if (s != -1 && QPR_SetBuffSize(s, kSocketBufferSize, kSocketBufferSize) != 0) {
        SDK_LOG_ERR("[IZanProtocolInstance::OpenConnection] set buffer size failed, socket=%d", s);
    }
    return r;
}

// ------------------------------------------------------------------ close

int IZanProtocolInstance::StopRecvThread() {
    // Without this branch the thread would join itself and never end.
    if (t_recvLink == this) {
        // The receive thread stopping itself ends once its callback has
        // returned; the owner joins it when it closes the link.
        m_gate.Enable(false);
        m_gate.SetFrozen(false);
        m_stop.store(true);
        return 0;
    }
    if (m_thread == QPR_INVALID_HANDLE) {
        return 0;
    }
    // The gate is opened before the join, since a parked thread leaves it when the gate is
    // disabled or unfrozen. The stop flag then ends its loop; a receive in progress still runs
    // until it returns or its time-out passes.
    m_gate.Enable(false);
    m_gate.SetFrozen(false);
    m_stop.store(true);
    QPR_Thread_Wait(m_thread);
    m_thread = QPR_INVALID_HANDLE;
    return 0;
}

void IZanProtocolInstance::DestroySocket() {
    if (m_socket.load() == -1) {
        return;
    }
    // Set before the socket is taken, so that reads woken by the shutdown see a wanted close and
    // store no error, and new sends are refused.
    m_closing.store(true);
    // One caller claims the socket: the owner and the link's own receive
    // thread may stop the link at the same time.
    const int32_t s = m_socket.exchange(-1);
    if (s == -1) {
        return;
    }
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
    // Counts both senders and reply readers. A thread must therefore not close the link while it
    // holds a SocketUse itself, or this loop would not end.
    while (m_socketUsers.load() != 0) {
        QPR_Sleep(1);
    }
    QPR_Sleep(5);
    SDK_LOG_INF("[DestroySocket] close socket[%d], this=%#x, command=%#x", s,
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)), m_cond.dwCommand);
    QPR_MutexLock(&m_sendMutex);
    QPR_CloseSocket(s, 0);
    QPR_MutexUnlock(&m_sendMutex);
}

int IZanProtocolInstance::StopLinkInConnection() {
    // Delivery goes off first, so data arriving during the stop is dropped.
    m_deliver.store(false);
    DestroySocket();
    // Needed although DestroySocket stops the thread too: when the receive thread closed the
    // socket itself, DestroySocket returns early and the owner still has to join here. The
    // callback is cleared only after that.
    StopRecvThread();
    m_callback.store(nullptr);
    return 0;
}

// ------------------------------------------------------------------ send

int IZanProtocolInstance::SendAll(const void* data, uint32_t len, uint32_t timeOut) {
    const int32_t n =
        QPR_Sendn(m_socket.load(), data, static_cast<int32_t>(len), static_cast<int32_t>(timeOut));
    // A partial send counts as a failure, because the peer would be left in the middle of a
    // message.
    return n == static_cast<int32_t>(len) ? 0 : -1;
}

int IZanProtocolInstance::SendHeaderWithoutRecv(uint32_t command, __DATA_BUF* send) {
    const SocketUse use(*this);
    const int32_t s = m_socket.load();
    if (s == -1 || m_closing.load()) {
        SetErr(NET_DVR_ERR_CALL_ORDER);
        return -1;
    }
    const uint8_t* body = nullptr;
    uint32_t bodyLen = 0;
    if (send != nullptr && send->dwLen != 0) {
        // The upper bound leaves room for the header, so that header and body together still fit
        // the signed length that SendAll passes on.
        if (send->pBuf == nullptr || send->dwLen > 0x7FFF0000u) {
            SetErr(NET_DVR_ERR_PARAMETER);
            return -1;
        }
        body = static_cast<const uint8_t*>(send->pBuf);
        bodyLen = send->dwLen;
    }
    // The mutex covers packing as well as sending: it guards m_cond and the shared m_header, and
    // it keeps two requests from mixing on the stream.
    QPR_MutexLock(&m_sendMutex);
    HEADER_PARAM p{m_cond.dwUserID, m_cond.dwProtocolVersion, m_cond.dwClientVersion, m_ipv6};
    uint8_t head[kLogonHeaderLenV6];
    const uint32_t headLen = IsLogonCommand(command) ? PackLogonMessage(head, command, bodyLen, p)
                                                     : PackCommonMessage(head, command, bodyLen, p);
    const uint32_t total = headLen + bodyLen;
    uint8_t* buf = m_header;
    uint8_t* allocated = nullptr;
    // Header and body are joined so that they go out in one send. Up to 1024 bytes in all use the
    // member buffer, and larger requests get a buffer for this call.
    if (total > kLinkBufferSize) {
        allocated = new (std::nothrow) uint8_t[total];
        if (allocated == nullptr) {
            QPR_MutexUnlock(&m_sendMutex);
            SetErr(NET_DVR_ERR_RESOURCE);
            return -1;
        }
        buf = allocated;
    }
    memcpy(buf, head, headLen);
    if (bodyLen != 0) {
        memcpy(buf + headLen, body, bodyLen);
    }
    const int r = SendAll(buf, total, G()->GetDefaultRecvTimeOut());
    delete[] allocated;
    QPR_MutexUnlock(&m_sendMutex);
    if (r != 0) {
        SDK_LOG_ERR(
            "[IZanProtocolInstance::SendHeaderWithoutRecv]QPR_Send failed, sys_err=%d, this=%#x, "
            "socket=%d",
            QPR_GetSystemLastError(), static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)), s);
        SetErr(NET_DVR_ERR_SEND);
        return -1;
    }
    return 0;
}

int IZanProtocolInstance::SendHeaderWithRecv(uint32_t command, __DATA_BUF* send,
                                             __RECV_COND* recv) {
    if (recv == nullptr) {
        SetErr(NET_DVR_ERR_PARAMETER);
        return -1;
    }
    const SocketUse use(*this);
    // The receive thread is parked before the request goes out, because the reply could otherwise
    // arrive and be read by that thread. This needs the gate to be frozen; with an open gate
    // BeginSyncRead does not wait.
    const SyncRead sync(*this);
    if (SendHeaderWithoutRecv(command, send) != 0) {
        return -1;
    }
    return ReadReply(recv);
}

int IZanProtocolInstance::ReadReply(__RECV_COND* rc) {
    const uint32_t timeOut = rc->dwTimeOut != 0 ? rc->dwTimeOut : G()->GetDefaultRecvTimeOut();
    const uint32_t wait = Scaled(timeOut);
    const uint32_t start = NowMs();
    const int32_t s = m_socket.load();
    rc->dwRecvLen = 0;
    uint8_t head[kReplyHeadLen];
    if (DoRealRecvEx(s, head, kReplyHeadLen, wait, &m_closing, nullptr) != 0) {
        return -1;
    }
    const REPLY_HEAD h = ParseReplyHead(head, rc->bHostOrder != 0);
    // Status and value are stored before any check on the length, so the caller can read them even
    // when the call returns -1.
    rc->dwStatus = h.dwStatus;
    rc->dwValue = h.dwValue;
    ConvertCommandStatusToErrorCode(h.dwStatus);
    // Saved here because reading the body may store another code; it is restored at the end for a
    // reply with a failure status.
    const uint32_t statusError = LastErr();
    // dwTotalLen counts the head too. A smaller value would make the subtraction below wrap to a
    // huge body length.
    if (h.dwTotalLen < kReplyHeadLen) {
        SDK_LOG_ERR(
            "[IZanProtocolInstance::DoReplyRecv] reply length %u is shorter than its head, "
            "socket=%d",
            h.dwTotalLen, s);
        SetErr(NET_DVR_ERR_BAD_DATA);
        return -1;
    }
    const uint32_t bodyLen = h.dwTotalLen - kReplyHeadLen;
    // The body is read for failure statuses as well. It keeps the stream in step and gives the
    // caller the data that comes with a challenge.
    if (bodyLen != 0 && ReadReplyBody(s, rc, bodyLen, GetReplyBodyLimit(m_linkCommand.load()),
                                      ReplyKind::kCommand, start, wait, &m_closing) != 0) {
        return -1;
    }
    if (h.dwStatus == kStatusSuccess) {
        SetErr(NET_DVR_ERR_NONE);
        return 0;
    }
    // The challenge and DES login statuses are steps of a login and so are not logged as errors.
    // They still return -1, and the caller tells them apart by dwStatus.
    if (h.dwStatus != kStatusChallenge && h.dwStatus != kStatusDesLogin) {
        SDK_LOG_ERR("[IZanProtocolInstance::DoReplyRecv] status[%d] is wrong, this=%#x, socket=%d",
                    static_cast<int>(h.dwStatus),
                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)), s);
    }
    SetErr(statusError);
    return -1;
}

// An empty buffer counts as sent. A closed link or a failed send returns -1 without storing an
// error code, so the caller has to go by the return value.
int IZanProtocolInstance::SendContentWithoutRecv(__DATA_BUF* send, uint32_t sendTimeOut) {
    if (send == nullptr) {
        SetErr(NET_DVR_ERR_PARAMETER);
        return -1;
    }
    if (send->dwLen == 0 || send->pBuf == nullptr) {
        return 0;
    }
    const SocketUse use(*this);
    if (m_closing.load() || m_socket.load() == -1) {
        return -1;
    }
    if (SendAll(send->pBuf, send->dwLen, sendTimeOut) != 0) {
        SDK_LOG_DBG(
            "[IZanProtocolInstance::SendContentWithoutRecv] send failed, sys_err=%d, socket=%d",
            QPR_GetSystemLastError(), m_socket.load());
        return -1;
    }
    return 0;
}

int IZanProtocolInstance::SendContentWithRecv(__DATA_BUF* send, __RECV_COND* recv) {
    if (send == nullptr || recv == nullptr) {
        SetErr(NET_DVR_ERR_PARAMETER);
        return -1;
    }
    const SocketUse use(*this);
    const SyncRead sync(*this);
    if (m_socket.load() == -1 || m_closing.load()) {
        SetErr(NET_DVR_ERR_CALL_ORDER);
        return -1;
    }
    if (send->dwLen != 0 && send->pBuf != nullptr &&
        SendAll(send->pBuf, send->dwLen, G()->GetDefaultRecvTimeOut()) != 0) {
        SetErr(NET_DVR_ERR_SEND);
        return -1;
    }
    // On entry dwValue is an input that selects the reply format; in ReadReply the same field is
    // an output.
    return recv->dwValue == CONTENT_REPLY_DDNS ? ReadDdnsReply(recv) : ReadContentReply(recv);
}

int IZanProtocolInstance::ReadContentReply(__RECV_COND* rc) {
    const uint32_t timeOut = rc->dwTimeOut != 0 ? rc->dwTimeOut : G()->GetDefaultRecvTimeOut();
    const uint32_t wait = Scaled(timeOut);
    const uint32_t start = NowMs();
    const int32_t s = m_socket.load();
    rc->dwRecvLen = 0;
    uint8_t word[4];
    if (DoRealRecvEx(s, word, 4, wait, &m_closing, nullptr) != 0) {
        return -1;
    }
    uint32_t len = 0;
    if (rc->bHostOrder != 0) {
        memcpy(&len, word, 4);
    } else {
        len = GetBE32(word);
    }
    // The length counts its own four bytes: 12 announces 8 bytes of body and 4 an empty one.
    // Anything below 4 would wrap in the subtraction that follows.
    if (len < 4) {
        SDK_LOG_ERR("[IZanProtocolInstance::RecvContentReply] invalid length %u, socket=%d", len,
                    s);
        SetErr(NET_DVR_ERR_RECV);
        return -1;
    }
    const uint32_t bodyLen = len - 4;
    if (bodyLen == 0) {
        SetErr(NET_DVR_ERR_NONE);
        return 0;
    }
    if (ReadReplyBody(s, rc, bodyLen, kMaxReplyBody, ReplyKind::kContent, start, wait,
                      &m_closing) != 0) {
        return -1;
    }
    SetErr(NET_DVR_ERR_NONE);
    return 0;
}

// Reads an HTTP-style reply into the caller's buffer: bytes are collected until the blank line,
// the length is taken from the header, and the rest is then read in one call. dwRecvLen covers
// header and body together, and the text is always followed by a zero on success.
int IZanProtocolInstance::ReadDdnsReply(__RECV_COND* rc) {
    char* buf = static_cast<char*>(rc->pBuf);
    if (buf == nullptr || rc->dwBufSize < 2) {
        SetErr(NET_DVR_ERR_PARAMETER);
        return -1;
    }
    const uint32_t cap = rc->dwBufSize - 1;  // one byte kept for the terminating zero
    const uint32_t wait = Scaled(rc->dwTimeOut != 0 ? rc->dwTimeOut : kDdnsDefaultWait);
    // The limit is on silence and not on the whole reply: idle returns to 0 whenever data arrives.
    // An unscaled wait of 3000 ms allows 30 empty polls of 100 ms, and waits under 100 ms still
    // get one.
    const uint32_t maxIdle = wait / kDdnsSelectStep == 0 ? 1 : wait / kDdnsSelectStep;
    const int32_t s = m_socket.load();
    uint32_t received = 0;
    uint32_t idle = 0;
    rc->dwRecvLen = 0;
    buf[0] = '\0';
    for (;;) {
        const int w = WaitReadable(s, kDdnsSelectStep);
        if (w < 0) {
            return -1;
        }
        if (w == 0) {
            if (++idle >= maxIdle) {
                SetErr(NET_DVR_ERR_RECV_TIMEOUT);
                return -1;
            }
            continue;
        }
        idle = 0;
        if (received >= cap) {
            // The reply does not fit the caller's buffer.
            SetErr(NET_DVR_ERR_BUFFER_TOO_SMALL);
            return -1;
        }
        const int32_t n = QPR_Recv(s, buf + received, static_cast<int32_t>(cap - received));
        if (n <= 0) {
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                continue;
            }
            SetErr(NET_DVR_ERR_RECV);
            return -1;
        }
        received += static_cast<uint32_t>(n);
        buf[received] = '\0';
        const char* end = strstr(buf, "\r\n\r\n");
        if (end == nullptr) {
            continue;
        }
        // Includes the blank line, so the body starts at this offset. It cannot exceed received,
        // which is at most cap, so buf[headerLen] lies inside the buffer.
        const uint32_t headerLen = static_cast<uint32_t>(end - buf) + 4;
        // Look for the length only inside the header lines.
        const char saved = buf[headerLen];
        buf[headerLen] = '\0';
        const char* cl = strstr(buf, "Content-Length: ");
        // The overwritten byte may be the first of the body, so it is put back before any return.
        // cl still points into the header lines.
        buf[headerLen] = saved;
        if (cl == nullptr) {
            SetErr(NET_DVR_ERR_DDNS_INTERNAL);
            return -1;
        }
        cl += strlen("Content-Length: ");
        const char* eol = strstr(cl, "\r\n");
        if (eol == nullptr || eol >= buf + headerLen) {
            SetErr(NET_DVR_ERR_DDNS_INTERNAL);
            return -1;
        }
        uint64_t contentLen = 0;
        for (const char* p = cl; p < eol; ++p) {
            // The size test runs before the multiplication, so the 64-bit value cannot overflow
            // however many digits follow. An empty number leaves 0, which is refused below along
            // with a stated length of 0.
            if (*p < '0' || *p > '9' || contentLen > 0xFFFFFFFFull) {
                SetErr(NET_DVR_ERR_DDNS_INTERNAL);
                return -1;
            }
            contentLen = contentLen * 10 + static_cast<uint64_t>(*p - '0');
        }
        if (contentLen == 0) {
            SetErr(NET_DVR_ERR_DDNS_INTERNAL);
            return -1;
        }
        const uint32_t have = received - headerLen;
        if (have > contentLen) {
            SetErr(NET_DVR_ERR_DDNS_INTERNAL);
            return -1;
        }
        // With a header of 120 bytes, a stated length of 300 and 200 bytes received, have is 80
        // and rest is 220. The full 420 bytes must fit cap before more is read.
        if (have < contentLen) {
            if (headerLen + contentLen > cap) {
                SetErr(NET_DVR_ERR_BUFFER_TOO_SMALL);
                return -1;
            }
            const uint32_t rest = static_cast<uint32_t>(contentLen) - have;
            if (DoRealRecvEx(s, buf + received, rest, Scaled(kDdnsDefaultWait), &m_closing,
                             nullptr) != 0) {
                SetErr(NET_DVR_ERR_RECV);
                return -1;
            }
            received += rest;
            buf[received] = '\0';
        }
        rc->dwRecvLen = received;
        SetErr(NET_DVR_ERR_NONE);
        return 0;
    }
}

// ------------------------------------------------------------------ control

int IZanProtocolInstance::EnlargeBufferSize(uint32_t recvFactor, uint32_t sendFactor) {
    const SocketUse use(*this);
    const int32_t s = m_socket.load();
    if (s == -1) {
        SetErr(NET_DVR_ERR_CALL_ORDER);
        return -1;
    }
    int32_t sendSize = 0;
    int32_t recvSize = 0;
    if (QPR_GetBuffSize(s, &sendSize, &recvSize) != 0) {
        SetErr(NET_DVR_ERR_SET_SOCKET);
        return -1;
    }
    // A product beyond what a socket option can hold is capped there.
    auto times = [](int32_t size, uint32_t factor) -> int32_t {
        if (factor == 0 || size <= 0) {
            return 0;
        }
        const uint64_t p = static_cast<uint64_t>(size) * factor;
        return p > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(p);
    };
    const int32_t newRecv = times(recvSize, recvFactor);
    const int32_t newSend = times(sendSize, sendFactor);
    // The socket helpers take the send size first, while this method takes the receive factor
    // first. NarrowBufferSize has the same order.
    if (QPR_SetBuffSize(s, newSend, newRecv) != 0) {
        SetErr(NET_DVR_ERR_SET_SOCKET);
        return -1;
    }
    return 0;
}

int IZanProtocolInstance::NarrowBufferSize(uint32_t recvDivisor, uint32_t sendDivisor) {
    const SocketUse use(*this);
    const int32_t s = m_socket.load();
    if (s == -1) {
        SetErr(NET_DVR_ERR_CALL_ORDER);
        return -1;
    }
    // A receive divisor of 0 makes the whole call a successful no-op, the send size included. It
    // also keeps the division below from dividing by zero.
    if (recvDivisor == 0) {
        return 0;
    }
    int32_t sendSize = 0;
    int32_t recvSize = 0;
    if (QPR_GetBuffSize(s, &sendSize, &recvSize) != 0) {
        SetErr(NET_DVR_ERR_SET_SOCKET);
        return -1;
    }
    auto over = [](int32_t size, uint32_t divisor) -> int32_t {
        return size <= 0 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(size) / divisor);
    };
    const int32_t newRecv = over(recvSize, recvDivisor);
    const int32_t newSend = sendDivisor != 0 ? over(sendSize, sendDivisor) : 0;
    // A receive size that divides down to 0 becomes 1, as for 3 bytes divided by 4.
    if (QPR_SetBuffSize(s, newSend, newRecv > 0 ? newRecv : 1) != 0) {
        SetErr(NET_DVR_ERR_SET_SOCKET);
        return -1;
    }
    return 0;
}

// Throws away queued frames whole, so that the next read starts at a length word. It returns 0
// once the queue is empty, and -1 when a read fails or a length makes no sense, after which the
// position in the stream is unknown.
int IZanProtocolInstance::AbandonDataInSocketBuffer() {
    const SocketUse use(*this);
    const SyncRead sync(*this);
    const int32_t s = m_socket.load();
    if (s == -1) {
        return -1;
    }
    int queued = 0;
    if (QPR_Ioctl(s, FIONREAD, &queued) != 0) {
        return -1;
    }
    // Gives data still on its way a short time to arrive before the queue is taken as empty.
    if (queued == 0) {
        QPR_Sleep(20);
    }
    auto scratch = std::make_unique<uint8_t[]>(kAbandonScratch);
    const uint32_t wait = Scaled(m_recvTimeOut.load());
    for (;;) {
        if (QPR_Ioctl(s, FIONREAD, &queued) != 0) {
            return -1;
        }
        if (queued <= 0) {
            return 0;
        }
        int loop = queued;
        while (loop > 0) {
            uint8_t word[4];
            if (DoRealRecvEx(s, word, 4, wait, &m_closing, nullptr) != 0) {
                return -1;
            }
            const uint32_t len = GetBE32(word);
            // The length counts its own word, so 5 is the smallest frame with a body, and the
            // upper bound keeps the body inside the scratch buffer.
            if (len < 5 || len > kAbandonMaxFrame) {
                SDK_LOG_DBG(
                    "[IZanProtocolInstance::AbandonDataInSocketBuffer] get invalid data "
                    "length[%d], "
                    "this=%#x, socket=%d",
                    static_cast<int>(len), static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)),
                    s);
                return -1;
            }
            int now = 0;
            QPR_Ioctl(s, FIONREAD, &now);
            if (static_cast<uint32_t>(now) < len - 4) {
                QPR_Sleep(2);
            }
            if (DoRealRecvEx(s, scratch.get(), len - 4, wait, &m_closing, nullptr) != 0) {
                return -1;
            }
            // The last frame may be only partly queued and is still read to its end, which takes
            // the count below zero. With 1500 bytes queued and frames of 1000, loop goes to 500
            // and then to -500; the outer loop then asks for the queue again.
            loop -= static_cast<int>(len);
        }
        SDK_LOG_INF(
            "[IZanProtocolInstance::AbandonDataInSocketBuffer] wait for another loop_len[%d], "
            "this=%#x, "
            "socket=%d",
            loop, static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)), s);
        QPR_Sleep(2);
    }
}

// ------------------------------------------------------------------ receive thread

int IZanProtocolInstance::SetRecvDataCallBack(RECV_DATA_CALLBACK callback, void* ctx) {
    // Any earlier thread is ended first, because the new one uses the same stop flag and gate. A
    // null callback leaves the link with no receive thread.
    StopRecvThread();
    if (callback == nullptr) {
        m_callback.store(nullptr);
        return 0;
    }
    m_callback.store(callback);
    m_ctx.store(ctx);
    m_stop.store(false);
    m_gate.Enable(true);
    // The thread starts frozen and parks before its first read, so the opener can finish its first
    // exchange. CallBackContrl with a non-zero value lets it go.
    m_gate.SetFrozen(true);
    m_thread = QPR_Thread_Create(&IZanProtocolInstance::RecvThreadEntry, this, kRecvThreadStack, 0);
    if (m_thread == QPR_INVALID_HANDLE) {
        // With no thread to park, the gate is disabled again. Otherwise a later Freeze or
        // BeginSyncRead would wait for a thread that does not exist.
        m_gate.Enable(false);
        m_gate.SetFrozen(false);
        m_callback.store(nullptr);
        SDK_LOG_ERR("[IZanProtocolInstance::SetRecvDataCallBack] create thread failed, sys_err=%d",
                    QPR_GetSystemLastError());
        SetErr(NET_DVR_ERR_RESOURCE);
        return -1;
    }
    return 0;
}

int IZanProtocolInstance::Deliver(const void* data, uint32_t len, uint32_t status) {
    if (Ending()) {
        return -1;
    }
    RECV_DATA_CALLBACK cb = m_callback.load();
    if (!m_deliver.load() || cb == nullptr) {
        // 0 means carry on, so switched-off delivery drops the data without ending the thread.
        return 0;
    }
    return cb(m_ctx.load(), data, len, status);
}

bool IZanProtocolInstance::RawCycle(uint8_t* buf, uint32_t size) {
    const int32_t s = m_socket.load();
    if (s == -1) {
        return false;  // the link is being stopped
    }
    uint32_t status = RECV_STATUS_DATA;
    // The socket is non-blocking: while data keeps coming the receive
    // alone does; the wait runs only when nothing is queued.
    int32_t n = QPR_Recv(s, buf, static_cast<int32_t>(size));
    int w = 1;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        w = WaitReadable(s, Scaled(m_recvTimeOut.load()));
        if (w > 0) {
            n = QPR_Recv(s, buf, static_cast<int32_t>(size));
        }
    }
    if (w > 0) {
        if (n == 0) {
            SDK_LOG_DBG("[IZanProtocolInstance::DoRealStreamRecv] peer closed, socket=%d", s);
            status = RECV_STATUS_CLOSED;
        } else if (n < 0) {
            // Nothing was received and nothing is wrong, so the cycle ends without calling the
            // callback and the next one tries again.
            if (errno == EAGAIN || errno == EINTR) {
                return true;
            }
            SDK_LOG_DBG(
                "[IZanProtocolInstance::DoRealStreamRecv] recv failed, sys_err=%d, socket=%d",
                QPR_GetSystemLastError(), s);
            status = RECV_STATUS_ERROR;
        }
    } else if (w == 0) {
        status = RECV_STATUS_TIMEOUT;
    } else {
        status = RECV_STATUS_ERROR;
    }
    if (m_closing.load()) {
        return false;
    }
    m_lastRecvStatus.store(status);
    const int r = Deliver(buf, status == RECV_STATUS_DATA ? static_cast<uint32_t>(n) : 0, status);
    if (r < 0 && Ending()) {
        return false;
    }
    if (status != RECV_STATUS_DATA) {
        // The status doubles as the error code. The pause keeps a closed or broken socket, which
        // is readable at once, from spinning the loop while the callback keeps returning 0.
        SetErr(status);
        QPR_Sleep(kGateStepMs);
    }
    // Any non-zero callback result ends the thread here, for data as well as for a failure status.
    // With 0 it goes on even after a closed or error status, so ending is the callback's decision.
    return r == 0;
}

// Does one step of a frame: the length word if it is not complete yet, then the body. A time-out
// in either part keeps the bytes in pf and is reported to the callback, and the next cycle goes on
// at the same place.
bool IZanProtocolInstance::FrameCycle(uint8_t* buf, uint32_t size, PartialFrame& pf) {
    const int32_t s = m_socket.load();
    const uint32_t wait = Scaled(m_recvTimeOut.load());
    uint32_t status = 0;
    if (pf.len == 0) {
        uint32_t got = 0;
        // Asks only for the missing bytes of the word. If 3 of them came before a time-out, the
        // next cycle reads 1 at offset 3.
        status = DoRealRecvEx(s, pf.word + pf.wordHave, 4 - pf.wordHave, wait, &m_closing, &got);
        pf.wordHave += got;
        if (status == RECV_STATUS_TIMEOUT && pf.wordHave != 0) {
            // Part of the length word: the rest follows in a later cycle.
        } else if (status != 0) {
            pf.Reset();
        } else {
            const uint32_t len = GetBE32(pf.word);
            pf.wordHave = 0;
            // The length counts its own four bytes, so 4 or less leaves no body. For a word of 00
            // 00 00 14 the frame has 20 bytes, 16 of them behind the word.
            if (len <= 4) {
                SDK_LOG_ERR(
                    "[IZanProtocolInstance::DoRealCommonRecvInFollow] fatal head-packed data "
                    "error, captured len=%u, this=%#x, socket=%d",
                    len, static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)), s);
                status = RECV_STATUS_ERROR;
            } else if (len > kMaxFrameLen) {
                SDK_LOG_ERR(
                    "[IZanProtocolInstance::DoRealCommonRecvInFollow] head-packed data ERROR, "
                    "this=%#x, socket=%d, data_len=%u",
                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)), s, len);
                status = RECV_STATUS_ERROR;
            } else if (len <= size) {
                pf.len = len;
                pf.frame = buf;
            } else {
                // Only a frame larger than the thread's buffer gets its own. It stays in pf across
                // time-outs and is freed by Reset after delivery.
                pf.allocated.reset(new (std::nothrow) uint8_t[len]);
                if (!pf.allocated) {
                    SDK_LOG_ERR(
                        "[IZanProtocolInstance::DoRealCommonRecvInFollow] alloc %u FAILED, "
                        "socket=%d",
                        len, s);
                    status = RECV_STATUS_ALLOC;
                } else {
                    pf.len = len;
                    pf.frame = pf.allocated.get();
                }
            }
        }
    }
    bool whole = false;
    if (status == 0 && pf.len != 0) {
        uint32_t got = 0;
        const uint32_t st = DoRealRecvEx(s, pf.frame + 4 + pf.bodyHave, pf.len - 4 - pf.bodyHave,
                                         wait, &m_closing, &got);
        pf.bodyHave += got;
        if (st != 0) {
            if (m_closing.load()) {
                return false;
            }
            SDK_LOG_ERR(
                "[IZanProtocolInstance::DoRealCommonRecvInFollow] DoRealRecvEx FAILED, need "
                "recv data_len(=%u) again, this=%#x, socket=%d, LastError=%u",
                pf.len - 4, static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)), s, st);
            status = st;
            if (st != RECV_STATUS_TIMEOUT) {
                pf.Reset();  // the stream is broken; a time-out keeps what came
            }
        } else {
            // The word was read into pf.word, so it is written back in front of the body. The
            // callback thus gets the frame with its length word, and len counts both.
            PutBE32(pf.frame, pf.len);
            whole = true;
        }
    }
    if (m_closing.load()) {
        return false;
    }
    m_lastRecvStatus.store(status);
    int r = 0;
    if (whole) {
        r = Deliver(pf.frame, pf.len, 0);
        pf.Reset();
    } else {
        r = Deliver(nullptr, 0, status);
    }
    if (r < 0 && Ending()) {
        return false;
    }
    // A status of 0 means that a whole frame was delivered. The thread then goes on whatever the
    // callback returned, unless the link is ending; after a failure status a non-zero result ends
    // it.
    if (status == 0) {
        return true;
    }
    SetErr(status);
    QPR_Sleep(kGateStepMs);
    return r == 0;
}

void IZanProtocolInstance::RecvThreadFunc() {
    const RecvMode mode = GetRecvModeByCommand(m_linkCommand.load());
    std::unique_ptr<uint8_t[]> big;
    uint8_t small[kLinkBufferSize];
    uint8_t* buf = small;
    uint32_t size = kLinkBufferSize;
    // Only the 1 KiB frame mode does with the stack buffer. The others use the 64 KiB one, and if
    // it cannot be had the owner is told once through the callback before the thread ends.
    if (mode != RecvMode::Frames1K) {
        big.reset(new (std::nothrow) uint8_t[kBigBufferSize]);
        if (!big) {
            SetErr(NET_DVR_ERR_RESOURCE);
            Deliver(nullptr, 0, RECV_STATUS_ALLOC);
            SDK_LOG_ERR(
                "[IZanProtocolInstance::RecvThreadFunc] alloc FAILED, this=%#x, socket=%d, "
                "sys_err=%d",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)), m_socket.load(),
                QPR_GetSystemLastError());
            m_gate.Enable(false);
            m_gate.SetFrozen(false);
            return;
        }
        buf = big.get();
        size = kBigBufferSize;
    }
    // RawCycle receives first and waits only when nothing is queued, which needs a non-blocking
    // socket. Frame modes get this from DoRealRecvEx.
    if (mode == RecvMode::Raw64K) {
        QPR_SetNonBlock(m_socket.load(), 1);
    }
    PartialFrame partial;
    while (!Ending()) {
        if (m_socket.load() == -1) {
            QPR_Sleep(100);
            break;
        }
        m_gate.Check();
        // The stop may be what opened the gate, so it is checked again before the socket is
        // touched.
        if (Ending()) {
            break;
        }
        const bool goOn =
            mode == RecvMode::Raw64K ? RawCycle(buf, size) : FrameCycle(buf, size, partial);
        if (!goOn) {
            break;
        }
    }
    // Opens the gate for good, so that threads in Freeze, Unfreeze or BeginSyncRead stop waiting
    // for a thread that no longer runs.
    m_gate.Enable(false);
    m_gate.SetFrozen(false);
    SDK_LOG_INF("[IZanProtocolInstance::RecvThreadFunc] RecvThreadFunc EXIT, this=%#x, socket=%d",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)), m_socket.load());
}

// ------------------------------------------------------------------ link table

struct LinkSlot {
    std::atomic<ICommandInterface*> link{nullptr};
    QPR_MUTEX_T mutex;
    // The mutex is made when the slot is first used and kept when the slot becomes free, so a
    // thread still waiting on it after a close finds it intact.
    bool mutexCreated = false;  // guarded by the table mutex
};

class ICommandManage {
public:
    ICommandManage() { QPR_MutexCreate(&m_tableMutex, QPR_MUTEX_NORMAL); }
    ~ICommandManage() {
        for (LinkSlot& s : m_slots) {
            if (s.mutexCreated) {
                QPR_MutexDestroy(&s.mutex);
            }
        }
        QPR_MutexDestroy(&m_tableMutex);
    }
    ICommandManage(const ICommandManage&) = delete;
    ICommandManage& operator=(const ICommandManage&) = delete;

    int Used() const { return m_used.load(); }

    // Enters the link into the lowest free slot; -1 when all are taken.
    int Insert(ICommandInterface* link) {
        QPR_MutexLock(&m_tableMutex);
        // Slot numbers are reused: a closed link's number goes to the next one opened if it is the
        // lowest free.
        for (int i = 0; i < kMaxLongLinks; ++i) {
            LinkSlot& s = m_slots[i];
            if (s.link.load() == nullptr) {
                if (!s.mutexCreated) {
                    QPR_MutexCreate(&s.mutex, QPR_MUTEX_NORMAL);
                    s.mutexCreated = true;
                }
                s.link.store(link);
                m_used.fetch_add(1);
                QPR_MutexUnlock(&m_tableMutex);
                return i;
            }
        }
        QPR_MutexUnlock(&m_tableMutex);
        return -1;
    }

    // Takes the link out of its slot (under the slot mutex, held by the
    // caller); null when the slot is already free.
    ICommandInterface* Take(int id) { return m_slots[id].link.exchange(nullptr); }

    // Counts a taken slot as free (under the table mutex alone).
    void Release() {
        QPR_MutexLock(&m_tableMutex);
        m_used.fetch_sub(1);
        QPR_MutexUnlock(&m_tableMutex);
    }

    // The link of a used slot, or null with last error 17.
    ICommandInterface* Get(int id) {
        if (id == -1) {
            SetErr(NET_DVR_ERR_PARAMETER);
            return nullptr;
        }
        if (id < 0 || id >= kMaxLongLinks) {
            SDK_LOG_ERR("cmd %x col %d row %d", 0u, id / 64, id % 64);
            SetErr(NET_DVR_ERR_PARAMETER);
            return nullptr;
        }
        ICommandInterface* link = m_slots[id].link.load();
        if (link == nullptr) {
            SDK_LOG_ERR("cmd %x col %d row %d", 0u, id / 64, id % 64);
            SetErr(NET_DVR_ERR_PARAMETER);
        }
        return link;
    }

    QPR_MUTEX_T* SlotMutex(int id) { return &m_slots[id].mutex; }

private:
    LinkSlot m_slots[kMaxLongLinks];
    std::atomic<int> m_used{0};
    QPR_MUTEX_T m_tableMutex;
};

ICommandManage& Manager() {
    static ICommandManage* const manager = new ICommandManage();
    return *manager;
}

// ------------------------------------------------------------------ proxy registry

struct ProxyEntry {
    std::atomic<ProxyCreateFunc> create{nullptr};
    std::atomic<ProxyDestroyFunc> destroy{nullptr};
    std::atomic<ProxyIdentifyFunc> identify{nullptr};
};
// Indexed by PROXYTYPE; a null create function marks a type as not registered.
ProxyEntry g_proxies[PROXY_TYPE_NUM];

}  // namespace

// ---------------------------------------------------------------------- public

void FreeRecvBuffer(void* p) noexcept {
    std::free(p);
}

// Runs on the receive thread before each cycle. While frozen it sleeps in steps of 5 ms, until the
// gate opens or the park limit passes with no synchronous read under way. After the limit it lets
// one cycle through and parks again at the next call if still frozen, so the socket is not left
// unread for good.
void MultiThreadControl::Check() {
    if (!m_enabled.load() || !m_frozen.load()) {
        return;
    }
    m_parked.store(true);
    const uint32_t limit = Scaled(kGateMaxParkMs);
    const uint32_t start = NowMs();
    for (;;) {
        {
            // Decided under the mutex: a synchronous read that has begun
            // keeps the thread here past the limit.
            std::lock_guard<std::mutex> g(m_mutex);
            if (!m_enabled.load() || !m_frozen.load() ||
                (m_syncReads == 0 && NowMs() - start >= limit)) {
                m_parked.store(false);
                m_leaves.fetch_add(1);
                return;
            }
        }
        QPR_Sleep(kGateStepMs);
    }
}

void MultiThreadControl::BeginSyncRead() {
    {
        std::lock_guard<std::mutex> g(m_mutex);
        ++m_syncReads;
    }
    // A thread that left the gate after its park limit finishes its cycle
    // first; once parked it stays until EndSyncRead.
    while (m_enabled.load() && m_frozen.load() && !m_parked.load()) {
        QPR_Sleep(1);
    }
}

void MultiThreadControl::EndSyncRead() {
    std::lock_guard<std::mutex> g(m_mutex);
    // The park limit still runs from the moment the thread parked. If it passed during the read,
    // the thread leaves at its next look.
    --m_syncReads;
}

void MultiThreadControl::Freeze() {
    if (!m_enabled.load()) {
        return;
    }
    m_frozen.store(true);
    // Returns once the thread is parked or the gate is opened or disabled, so a cycle already
    // running is finished first. On the receive thread itself this would wait for ever;
    // CallBackContrl uses FreezeNoWait there.
    while (m_enabled.load() && m_frozen.load() && !m_parked.load()) {
        QPR_Sleep(1);
    }
}

void MultiThreadControl::Unfreeze() {
    if (!m_enabled.load()) {
        return;
    }
    // Waits for the thread to leave the gate once: it may be frozen again
    // (from its own callback) and park anew before this thread looks.
    const uint32_t leaves = m_leaves.load();
    m_frozen.store(false);
    while (m_enabled.load() && m_parked.load() && m_leaves.load() == leaves) {
        QPR_Sleep(1);
    }
}

// All three functions are required, since Destroy depends on identify to find the type.
// Registering a type again replaces its functions.
int IProtocolProxy::ICreateClassInstance(PROXYTYPE type, ProxyCreateFunc create,
                                         ProxyDestroyFunc destroy,
                                         ProxyIdentifyFunc identify) noexcept {
    if (type >= PROXY_TYPE_NUM || create == nullptr || destroy == nullptr || identify == nullptr) {
        return -1;
    }
    g_proxies[type].create.store(create);
    g_proxies[type].destroy.store(destroy);
    g_proxies[type].identify.store(identify);
    return 0;
}

bool IProtocolProxy::IsRegistered(PROXYTYPE type) noexcept {
    return type < PROXY_TYPE_NUM && g_proxies[type].create.load() != nullptr;
}

ICommandInterface* IProtocolProxy::Create(PROXYTYPE type) noexcept {
    if (!IsRegistered(type)) {
        return nullptr;
    }
    try {
        // The creator may throw, and this function is noexcept, so an exception becomes null as
        // for an unregistered type.
        return g_proxies[type].create.load()();
    } catch (...) {
        return nullptr;
    }
}

int IProtocolProxy::Destroy(const ICommandInterface* link) noexcept {
    // A link does not record its type here, so each registered type is asked whether the link is
    // its own. The one that says yes destroys it, which makes the release match the allocation.
    for (uint32_t t = 0; t < PROXY_TYPE_NUM; ++t) {
        ProxyIdentifyFunc id = g_proxies[t].identify.load();
        if (id != nullptr && id(link) == 0) {
            g_proxies[t].destroy.load()(const_cast<ICommandInterface*>(link));
            return 0;
        }
    }
    SetErr(NET_DVR_ERR_PARAMETER);
    return -1;
}

void CreateZanProxyInstance() noexcept {
    // Keeps an existing registration, so calling this before each creation costs only the check.
    if (!IProtocolProxy::IsRegistered(PROXY_PRIVATE)) {
        IProtocolProxy::ICreateClassInstance(PROXY_PRIVATE, &CreateZanLink, &DestroyZanLink,
                                             &IdentifyZanLink);
    }
}

ICommandInterface* CreateCommandInstance(const __HEADER_COND* cond) noexcept {
    if (cond == nullptr) {
        SetErr(NET_DVR_ERR_PARAMETER);
        return nullptr;
    }
    CreateZanProxyInstance();
    // The command, the link mode and a registered RTSP type must all agree. If one is missing, the
    // request falls through to the private protocol.
    if (IsRtspCommand(cond->dwCommand) && cond->dwLinkMode > LINK_MODE_RTP_UDP &&
        IProtocolProxy::IsRegistered(PROXY_RTSP)) {
        return IProtocolProxy::Create(PROXY_RTSP);
    }
    if (!IProtocolProxy::IsRegistered(PROXY_PRIVATE)) {
        SetErr(NET_DVR_ERR_PROGRAM);
        return nullptr;
    }
    return IProtocolProxy::Create(PROXY_PRIVATE);
}

int DestroyCommandInstance(const ICommandInterface* link) noexcept {
    if (link == nullptr) {
        SetErr(NET_DVR_ERR_PARAMETER);
        return -1;
    }
    return IProtocolProxy::Destroy(link);
}

// Receives exactly n bytes and returns 0, or returns a status that is also stored as the last
// error. got is kept up to date during the read, so after a time-out the caller knows how many
// bytes it already has and can continue. The socket is left non-blocking.
uint32_t DoRealRecvEx(int32_t sock, void* buf, uint32_t n, uint32_t timeOut,
                      const std::atomic<bool>* closing, uint32_t* got) noexcept {
    auto fail = [&](uint32_t status) {
        // A read cut short by the link's own close still returns its status but leaves the last
        // error alone.
        if (closing == nullptr || !closing->load()) {
            SetErr(status);
        }
        return status;
    };
    const uint32_t start = NowMs();
    uint32_t have = 0;
    if (got != nullptr) {
        *got = 0;
    }
    if (n == 0) {
        return 0;
    }
    if (sock < 0 || buf == nullptr) {
        return fail(RECV_STATUS_ERROR);
    }
    // A socket that polls readable can still have nothing to receive. Non-blocking, such a receive
    // returns at once and the time limit holds.
    QPR_SetNonBlock(sock, 1);
    uint8_t* p = static_cast<uint8_t*>(buf);
    const int bClose = (closing != nullptr && closing->load()) ? 1 : 0;
    for (;;) {
        const uint32_t elapsed = NowMs() - start;
        // The limit covers the whole read, not each piece. With 5000 ms and 4200 ms gone, the next
        // wait is at most 800 ms; a limit of 0 still polls once and takes what is queued.
        const uint32_t left = elapsed < timeOut ? timeOut - elapsed : 0;
        const int w = WaitReadable(sock, left);
        if (w == 0) {
            SDK_LOG_ERR(
                "[DoRealRecvEx] select time out, timeout=%d, this=%#x, socket=%d, bCloseSocket=%d, "
                "sys_err=%d",
                static_cast<int>(timeOut), 0u, sock, bClose, QPR_GetSystemLastError());
            return fail(RECV_STATUS_TIMEOUT);
        }
        if (w < 0) {
            SDK_LOG_ERR(
                "[DoRealRecvEx] select return %d, this=%#x, socket=%d, bCloseSocket=%d, sys_err=%d",
                w, 0u, sock, bClose, QPR_GetSystemLastError());
            return fail(RECV_STATUS_ERROR);
        }
        const int32_t r = QPR_Recv(sock, p + have, static_cast<int32_t>(n - have));
        if (r < 0) {
            if (errno != EAGAIN && errno != EINTR) {
                SDK_LOG_DBG("[DoRealRecvEx] recv failed, socket=%d, sys_err=%d", sock,
                            QPR_GetSystemLastError());
                return fail(RECV_STATUS_ERROR);
            }
            if (closing != nullptr && closing->load()) {
                // A shut datagram socket polls readable but has nothing.
                return fail(RECV_STATUS_ERROR);
            }
        } else if (r == 0) {
            return fail(RECV_STATUS_CLOSED);
        } else {
            have += static_cast<uint32_t>(r);
            if (got != nullptr) {
                *got = have;
            }
            if (have == n) {
                return 0;
            }
        }
        const uint32_t spent = NowMs() - start;
        // Checked after each piece, so a peer that sends a byte now and then cannot stretch the
        // read beyond the limit.
        if (spent >= timeOut) {
            SDK_LOG_ERR(
                "[DoRealRecvEx] recv timeout, time[%d]>=%d, this=%#x, socket=%d, bCloseSocket=%d, "
                "sys_err=%d",
                static_cast<int>(spent), static_cast<int>(timeOut), 0u, sock, bClose,
                QPR_GetSystemLastError());
            return fail(RECV_STATUS_TIMEOUT);
        }
    }
}

int OpenCommandConnection(__CONNECT_COND* cond, RECV_DATA_CALLBACK callback, void* ctx,
                          int* linkID) noexcept {
    if (cond == nullptr || linkID == nullptr) {
        SetErr(NET_DVR_ERR_PARAMETER);
        return -1;
    }
    ICommandManage& m = Manager();
    // An early refusal that saves a connect. It reserves nothing, so Insert below may still find
    // the table full when other threads open links at the same time.
    if (m.Used() >= kMaxLongLinks) {
        SDK_LOG_ERR("[OpenCommandConnection] all %d long links are in use, cmd=%#x", kMaxLongLinks,
                    cond->dwCommand);
        SetErr(NET_DVR_ERR_SDK_LIMIT);
        return -1;
    }
    const __HEADER_COND head{cond->dwLinkMode, cond->dwCommand};
    ICommandInterface* link = CreateCommandInstance(&head);
    if (link == nullptr) {
        SDK_LOG_ERR("[OpenCommandConnection] CreateCommandInstance failed! cmd=%#x, sys_err=%d",
                    cond->dwCommand, QPR_GetSystemLastError());
        SetErr(NET_DVR_ERR_RESOURCE);
        return -1;
    }
    if (link->OpenConnection(cond) != 0) {
        // Closing and destroying may store other codes, so the reason for the failure is saved
        // before and restored after.
        const uint32_t err = LastErr();
        DestroyCommandInstance(link);
        SetErr(err);
        return -1;
    }
    // With a callback the link now has a receive thread, which starts frozen;
    // CommandCallBackContrl releases it. From here on clean-up has to close the link before
    // destroying it.
    if (link->SetRecvDataCallBack(callback, ctx) != 0) {
        const uint32_t err = LastErr();
        link->CloseConnection();
        DestroyCommandInstance(link);
        SetErr(err);
        return -1;
    }
    const int id = m.Insert(link);
    if (id < 0) {
        link->CloseConnection();
        DestroyCommandInstance(link);
        SDK_LOG_ERR("[OpenCommandConnection] all %d long links are in use, cmd=%#x", kMaxLongLinks,
                    cond->dwCommand);
        SetErr(NET_DVR_ERR_SDK_LIMIT);
        return -1;
    }
    *linkID = id;
    SDK_LOG_INF("[OpenCommandConnection] OpenConnection OK, this=%#x, cmd_id=%#x",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(link)),
                static_cast<unsigned>(id));
    return 0;
}

// Like the other functions that take a link number, this looks the link up and passes the call on.
// A bad or free number gives -1, with the error set by Get.
int UpdateConnectPara(int linkID, __CONNECT_COND* cond) noexcept {
    ICommandInterface* link = Manager().Get(linkID);
    return link ? link->UpdateConnectPara(cond) : -1;
}

int SendCommandWithRecv(int linkID, uint32_t command, __DATA_BUF* send,
                        __RECV_COND* recv) noexcept {
    ICommandInterface* link = Manager().Get(linkID);
    if (link == nullptr) {
        return -1;
    }
    SDK_LOG_INF("[SendCommandWithRecv] this=%#x, cmd_id=%#x, cmd=%#x",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(link)),
                static_cast<unsigned>(linkID), command);
    return link->SendHeaderWithRecv(command, send, recv);
}

int SendCommandWithoutRecv(int linkID, uint32_t command, __DATA_BUF* send) noexcept {
    ICommandInterface* link = Manager().Get(linkID);
    return link ? link->SendHeaderWithoutRecv(command, send) : -1;
}

int SendContentWithRecv(int linkID, __DATA_BUF* send, __RECV_COND* recv) noexcept {
    ICommandInterface* link = Manager().Get(linkID);
    return link ? link->SendContentWithRecv(send, recv) : -1;
}

int SendContentWithoutRecv(int linkID, __DATA_BUF* send, uint32_t sendTimeOut) noexcept {
    ICommandInterface* link = Manager().Get(linkID);
    return link ? link->SendContentWithoutRecv(send, sendTimeOut) : -1;
}

int CommandCallBackContrl(int linkID, int on) noexcept {
    ICommandInterface* link = Manager().Get(linkID);
    return link ? link->CallBackContrl(on) : -1;
}

int CommandEnableCallBack(int linkID, int on) noexcept {
    ICommandInterface* link = Manager().Get(linkID);
    return link ? link->EnableCallBack(on) : -1;
}

int CommandAdjustRecvTimeOut(int linkID, uint32_t ms) noexcept {
    ICommandInterface* link = Manager().Get(linkID);
    return link ? link->AdjustRecvTimeOut(ms) : -1;
}

int CommandEnlargeBufferSize(int linkID, uint32_t recvFactor, uint32_t sendFactor) noexcept {
    ICommandInterface* link = Manager().Get(linkID);
    return link ? link->EnlargeBufferSize(recvFactor, sendFactor) : -1;
}

int CommandNarrowBufferSize(int linkID, uint32_t recvDivisor, uint32_t sendDivisor) noexcept {
    ICommandInterface* link = Manager().Get(linkID);
    return link ? link->NarrowBufferSize(recvDivisor, sendDivisor) : -1;
}

int CommandAbandonDataInSocketBuffer(int linkID) noexcept {
    ICommandInterface* link = Manager().Get(linkID);
    return link ? link->AbandonDataInSocketBuffer() : -1;
}

int StopLinkInConnection(int linkID) noexcept {
    ICommandManage& m = Manager();
    ICommandInterface* own = m.Get(linkID);
    if (own == nullptr) {
        return -1;
    }
    // Waiting for the slot mutex here could block for ever, because another thread may hold it in
    // this same function while it joins this thread.
    if (own == t_recvLink) {
        // From the link's own receive callback. Its owner may be closing it
        // right now, holding no lock but joining this very thread; the link
        // cannot go away before this callback has returned.
        own->EnableCallBack(0);
        own->StopLinkInConnection();
        return 0;
    }
    QPR_MutexLock(m.SlotMutex(linkID));
    // Looked up again under the slot mutex, since the link may have been closed after the first
    // look. The stop leaves the link in its slot; CloseCommandConnection still has to free it.
    ICommandInterface* link = m.Get(linkID);
    if (link != nullptr) {
        link->EnableCallBack(0);
        link->StopLinkInConnection();
    }
    QPR_MutexUnlock(m.SlotMutex(linkID));
    return link ? 0 : -1;
}

int CloseCommandConnection(int linkID) noexcept {
    ICommandManage& m = Manager();
    ICommandInterface* own = m.Get(linkID);
    if (own == nullptr) {
        return -1;
    }
    if (own == t_recvLink) {
        // A receive callback cannot destroy the link it runs in.
        SDK_LOG_ERR("[CloseCommandConnection] called from the link's own callback, cmd_id=%#x",
                    static_cast<unsigned>(linkID));
        SetErr(NET_DVR_ERR_CALL_ORDER);
        return -1;
    }
    // The slot mutex only guards taking the link out of the table; the
    // link is stopped and its receive thread joined with no lock held, so
    // a callback that stops its own link meanwhile cannot block on it.
    QPR_MutexLock(m.SlotMutex(linkID));
    ICommandInterface* link = m.Take(linkID);
    QPR_MutexUnlock(m.SlotMutex(linkID));
    if (link == nullptr) {
        SetErr(NET_DVR_ERR_PARAMETER);  // closed by another thread meanwhile
        return -1;
    }
    // Done after the slot is emptied, so the count may briefly be too high but never hides a used
    // slot from the limit check.
    m.Release();
    link->EnableCallBack(0);
    link->StopLinkInConnection();
    link->CloseConnection();
    DestroyCommandInstance(link);
    return 0;
}

// One short exchange with no table slot and no receive thread: connect, send, read the reply,
// destroy. The size field must match this build's structure before any other field is read.
int ShellExecuteCommand(__COMM_COND* cond) noexcept {
    if (cond == nullptr || cond->dwSize != sizeof(__COMM_COND)) {
        SetErr(NET_DVR_ERR_PARAMETER);
        return -1;
    }
    const __HEADER_COND head{cond->struConnCond.dwLinkMode, cond->struConnCond.dwCommand};
    ICommandInterface* link = CreateCommandInstance(&head);
    if (link == nullptr) {
        SDK_LOG_ERR("ShellExecuteCommand::CreateCommandInstance failed");
        SetErr(NET_DVR_ERR_RESOURCE);
        return -1;
    }
    int r = link->OpenConnection(&cond->struConnCond);
    if (r == 0) {
        // A reply time-out of 0 means the default receive time-out times
        // the factor of the command.
        __RECV_COND& rc = cond->struRecvCond;
        const uint32_t given = rc.dwTimeOut;
        rc.dwTimeOut = AdjustCommandRecvTimeOut(cond->struConnCond.dwCommand, given);
        r = link->SendHeaderWithRecv(cond->struConnCond.dwCommand, &cond->struSendBuf, &rc);
        // The caller's time-out is restored, so the same structure can be used for another command
        // without the adjusted value being adjusted again.
        rc.dwTimeOut = given;
    }
    // Carries the result of the opening or of the exchange past the clean-up. Success does so too,
    // where the reply reader has stored NET_DVR_ERR_NONE.
    const uint32_t err = LastErr();
    link->CloseConnection();
    DestroyCommandInstance(link);
    SetErr(err);
    return r;
}

int GetLongLinkCount() noexcept {
    return Manager().Used();
}

int32_t GetLinkSocket(int linkID) noexcept {
    ICommandInterface* link = Manager().Get(linkID);
    // The cast gives null for a free slot and for a link of another protocol, so both return -1.
    const auto* z = dynamic_cast<IZanProtocolInstance*>(link);
    return z ? z->Socket() : -1;
}
