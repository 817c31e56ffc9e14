// The RTSP link: pool and registration, open, start, stop, close, and the
// stream client's message and data callbacks.
#include "base/protocol/rtsp/RtspProtocolInstance.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <openssl/evp.h>

#include <netsdk/NetSdk.h>
#include "base/globalcontrol/GlobalCtrl.h"
#include "base/mempool/MemPool.h"
#include "base/protocol/LinkKinds.h"
#include "base/protocol/rtsp/TransUnitMgr.h"
#include "base/sdklog/SdkLog.h"
#include <qpr/qpr.h>

namespace netsdk {
namespace {

// Bounds both the "name:password" text and its base64. Base64 is the tighter limit: 189 bytes
// encode to 63 * 4 + 1 = 253 and fit, while 190 bytes need 64 * 4 + 1 = 257 and are refused.
constexpr uint32_t kCredentialBufLen = 256;
constexpr uint32_t kUrlBufLen = 512;
constexpr uint32_t kHeaderWaitStepMs = 5;
// Must equal the size of m_header in the class, because WriteHeader clamps to this value before it
// copies.
constexpr uint32_t kHeaderBufLen = 100;

// Shortens a pointer for the %x log fields. On a 64-bit build only the low half is left, so the
// value identifies a link in the log but cannot be turned back into a pointer.
unsigned Ptr32(const void* p) {
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
}

// Keeps a null pointer from reaching a %s conversion in the log calls.
const char* AddrText(const QPR_ADDR_T* a) {
    const char* t = QPR_GetAddrString(a);
    return t != nullptr ? t : "?";
}

// Clears memory that held a credential; the compiler may not drop it.
void Wipe(void* p, size_t n) {
    explicit_bzero(p, n);
}

// RFC 4648 base64 with padding of in[0..n) into out; false when the text
// and its terminating zero do not fit outSize.
bool EncodeBase64(const uint8_t* in, size_t n, char* out, size_t outSize) {
    // Every started group of 3 bytes becomes 4 characters, plus one for the zero: n = 5 gives (5 +
    // 2) / 3 * 4 + 1 = 9. The first test comes before the arithmetic so that n + 2 cannot wrap and
    // both n and the encoded length fit an int.
    if (n > 0x7FFFFFFF / 2 || (n + 2) / 3 * 4 + 1 > outSize) {
        return false;
    }
    // OpenSSL's block encoding (linked through the stream client) writes the
    // terminating zero.
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out), in, static_cast<int>(n));
    return true;
}

// The session table: the client hands its callbacks no user value, so they
// find their link by session handle. An entry leaves only after its client
// session was destroyed (no callback of it runs any more), and only when it
// still names that link (the handle may already serve a new session).
std::atomic<IRtspProtocolInstance*> g_MapIndexToInstance[kMaxRtspLinks];

constexpr uint32_t kRtspBlockSize = kRtspLinkPool.blockSize;
// CreateRtspLink constructs the object in place inside a block of this size, so a class that
// outgrew the block would write past its end. Adding members may mean raising the pool's block
// size.
static_assert(sizeof(IRtspProtocolInstance) <= kRtspBlockSize, "an RTSP link fits one pool block");

// Lives as long as the process, like the private links' pool.
CMemPool& RtspMemPool() {
    static CMemPool* const pool = new CMemPool(kRtspLinkPool);
    return *pool;
}

// The link running a callback on this thread, for the command-link layer.
class ReceiveScope {
public:
    // Remembers the link that was current before, so that nested scopes on one thread unwind to
    // the outer link instead of to null.
    explicit ReceiveScope(const ICommandInterface* link) : m_prev(CurrentReceiveLink()) {
        SetCurrentReceiveLink(link);
    }
    ~ReceiveScope() { SetCurrentReceiveLink(m_prev); }
    ReceiveScope(const ReceiveScope&) = delete;
    ReceiveScope& operator=(const ReceiveScope&) = delete;

private:
    const ICommandInterface* m_prev;
};

}  // namespace

ICommandInterface* CreateRtspLink() {
    // Declared outside the try block so that the handler can tell a failed allocation from a
    // throwing constructor and give the block back in the second case.
    void* mem = nullptr;
    try {
        mem = RtspMemPool().NewAlloc(kRtspBlockSize);
        if (mem == nullptr) {
            return nullptr;
        }
        return new (mem) IRtspProtocolInstance();
    } catch (...) {
        SDK_LOG_ERR("CreateInstance exception!!");
        if (mem != nullptr) {
            RtspMemPool().DelAlloc(mem, kRtspBlockSize);
        }
        return nullptr;
    }
}

void DestroyRtspLink(ICommandInterface* link) {
    // The cast is unchecked, so the link must have come from CreateRtspLink. The destructor is
    // called by hand because the memory belongs to the pool, and it closes a session that is still
    // open before the block is returned.
    auto* r = static_cast<IRtspProtocolInstance*>(link);
    r->~IRtspProtocolInstance();
    RtspMemPool().DelAlloc(r, kRtspBlockSize);
}

int IdentifyRtspLink(const ICommandInterface* link) {
    // 0 means "is an RTSP link" and -1 means "is not"; a null link also gives -1, since
    // dynamic_cast of null yields null.
    return dynamic_cast<const IRtspProtocolInstance*>(link) != nullptr ? 0 : -1;
}

void UnloadRtspLinks() {
    GetTransUnitMgr()->UnloadTransUnitLib();
}

uint32_t RtspTransportOfLinkMode(uint32_t mode) noexcept {
    switch (mode) {
        case 4:
            return STREAM_TRANS_RTP_TCP;
        case 6:
            return STREAM_TRANS_RTP_MULTICAST;
        case 7:
            return STREAM_TRANS_RTP_INTERLEAVED;
        case 8:
            return STREAM_TRANS_RTP_HTTP_TUNNEL;
        default:
            // Mode 5 and any value without a case of its own end up here as plain RTP over UDP.
            return STREAM_TRANS_RTP_UDP;
    }
}

void CreateRtspProxyInstance() noexcept {
    // Makes a repeated call do nothing once the kind is registered.
    if (!IProtocolProxy::IsRegistered(PROXY_RTSP)) {
        IProtocolProxy::ICreateClassInstance(PROXY_RTSP, &CreateRtspLink, &DestroyRtspLink,
                                             &IdentifyRtspLink, &UnloadRtspLinks);
    }
}

IRtspProtocolInstance::IRtspProtocolInstance() {
    std::memset(&m_cond, 0, sizeof m_cond);
    std::memset(m_header, 0, sizeof m_header);
}

IRtspProtocolInstance::~IRtspProtocolInstance() {
    // An owner that already closed the link has set the handle to -1, so the session is not closed
    // twice.
    if (m_session.load() != -1) {
        CloseConnection().Ignore();
    }
}

IRtspProtocolInstance* IRtspProtocolInstance::Lookup(int32_t session) noexcept {
    // The handle indexes the table directly, so the range is checked first. A handle in range can
    // still yield null, before OpenConnection has entered the link or after CloseConnection has
    // removed it; the callbacks have to allow for that.
    if (session < 0 || session >= kMaxRtspLinks) {
        return nullptr;
    }
    return g_MapIndexToInstance[session].load();
}

// ------------------------------------------------------------------ open and close

Result IRtspProtocolInstance::OpenConnection(__CONNECT_COND* cond) {
    if (cond == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    if (m_session.load() != -1) {
        return Fail(NET_DVR_ERR_CALL_ORDER);
    }
    m_cond = *cond;
    m_transport = RtspTransportOfLinkMode(cond->dwLinkMode);
    // Only this transport needs the reassembly buffer. It is allocated before the client library
    // is loaded, so a failure here has nothing to undo.
    if (m_transport == STREAM_TRANS_RTP_TCP && !m_tcp.Alloc()) {
        SDK_LOG_ERR("Alloc tcp buffer memory[%d] failed[syserr: %d]",
                    static_cast<int>(RtspTcpReassembly::kBufferSize), QPR_GetSystemLastError());
        return Fail(NET_DVR_ERR_RESOURCE);
    }
    CTransUnitMgr* tu = GetTransUnitMgr();
    // Each successful load is paired with one unload: on the failure path below, or in
    // CloseConnection once the session exists.
    if (!tu->LoadTransUnitLib()) {
        return Fail(NET_DVR_ERR_RESOURCE);
    }
    const int session = tu->CreateSession(&IRtspProtocolInstance::MsgCallBack,
                                          &IRtspProtocolInstance::DataCallBack, 0);
    // A handle of 512 or more is a real session but has no slot in the table, so its callbacks
    // could never find this link. It is destroyed again and reported like a failed creation.
    if (session < 0 || session >= kMaxRtspLinks) {
        SDK_LOG_ERR("Create Rtsp Session to[%s:%u] failed", AddrText(&m_cond.struDevAddr),
                    static_cast<unsigned>(QPR_GetAddrPort(&m_cond.struDevAddr)));
        if (session >= 0) {
            tu->DestroySession(session);
        }
        tu->UnloadTransUnitLib();
        return Fail(NET_DVR_ERR_RESOURCE);
    }
    SDK_LOG_INF("[%d]rtsp this[%x] CreateSession to[%s:%u] success", session, Ptr32(this),
                AddrText(&m_cond.struDevAddr),
                static_cast<unsigned>(QPR_GetAddrPort(&m_cond.struDevAddr)));
    // Stored before the table entry, so that a callback which finds the link through the table
    // also reads a valid handle from it.
    m_session.store(session);
    g_MapIndexToInstance[session].store(this);
    // Packets wait at the gate until the owner switches delivery on, so
    // that the header reaches it first. No data thread runs yet: the gate
    // is only marked frozen.
    m_gate.Enable(true);
    m_gate.SetFrozen(true);
    return kOk;
}

Result IRtspProtocolInstance::UpdateConnectPara(__CONNECT_COND* cond) {
    if (cond == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    // Replaces the stored condition only; the transport chosen in OpenConnection stays as it is,
    // even if the link mode differs.
    m_cond = *cond;
    return kOk;
}

Result IRtspProtocolInstance::SetRecvDataCallBack(RECV_DATA_CALLBACK callback, void* ctx) {
    // The context goes first: CallRecvDataCBFunc loads the callback before the context, so a
    // thread that sees a newly registered callback also sees its context.
    m_ctx.store(ctx);
    m_callback.store(callback);
    return kOk;
}

Result IRtspProtocolInstance::CallBackContrl(int on) {
    if (on == 1) {
        m_gate.Unfreeze();
    } else if (on == 0) {
        // Returns only once a data thread has parked in OnData, or the gate has been disabled or
        // unfrozen meanwhile. Values other than 0 and 1 change nothing.
        m_gate.Freeze();
    }
    return kOk;
}

Result IRtspProtocolInstance::StopLinkInConnection() {
    const int32_t session = m_session.load();
    if (session == -1) {
        return Fail(NET_DVR_ERR_CALL_ORDER);
    }
    // A data thread parked at the gate leaves it.
    m_gate.Enable(false);
    m_gate.SetFrozen(false);
    // Only the first caller passes on to the client's Stop; later ones, such as CloseConnection
    // after an explicit stop, get success at once. The flag also makes DataCallBack drop packets
    // and CallRecvDataCBFunc stay silent.
    if (m_stopping.exchange(true)) {
        return kOk;
    }
    const int r = GetTransUnitMgr()->Stop(session);
    SDK_LOG_INF("[%d] Rtsp stop session return %d", session, r);
    return r == 0 ? kOk : Fail(NET_DVR_ERR_CALL_ORDER);
}

Result IRtspProtocolInstance::CloseConnection() {
    const int32_t session = m_session.load();
    if (session == -1) {
        return Fail(NET_DVR_ERR_CALL_ORDER);
    }
    // Comes before the destroy because it opens the gate; a data thread still parked there would
    // hold up the join. It must not run on one of the client's own threads, which would then wait
    // for itself.
    StopLinkInConnection().Ignore();
    CTransUnitMgr* tu = GetTransUnitMgr();
    // Joins the client's threads: no callback of this session runs after it.
    tu->DestroySession(session);
    IRtspProtocolInstance* self = this;
    // The exchange overwrites self when the slot names another link, which is why a local copy of
    // this is passed.
    g_MapIndexToInstance[session].compare_exchange_strong(self, nullptr);
    m_session.store(-1);
    tu->UnloadTransUnitLib();
    return kOk;
}

// ------------------------------------------------------------------ start

Result IRtspProtocolInstance::SendHeaderWithRecv(uint32_t, __DATA_BUF* send, __RECV_COND* recv) {
    const int32_t session = m_session.load();
    if (session == -1 || m_stopping.load()) {
        return Fail(NET_DVR_ERR_CALL_ORDER);
    }
    // recv->pBuf serves twice, as the source of the credential and as the destination of the media
    // header, so it has to be writable.
    if (send == nullptr || send->pBuf == nullptr || recv == nullptr || recv->pBuf == nullptr ||
        recv->dwBufSize == 0) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    char url[kUrlBufLen] = {};
    // Copies at most 511 bytes; the zero-filled array supplies the terminator, which send->pBuf
    // need not contain.
    std::memcpy(url, send->pBuf, std::min<size_t>(send->dwLen, sizeof url - 1));

    // The credential text "name:password" and its base64 live only until
    // the client has them.
    char plain[kCredentialBufLen] = {};
    // The text ends at its zero, at dwBufSize or at 255 bytes, whichever comes first, so a
    // credential without a terminator is not read past its buffer.
    std::memcpy(plain, recv->pBuf,
                strnlen(static_cast<const char*>(recv->pBuf),
                        std::min<size_t>(recv->dwBufSize, sizeof plain - 1)));
    char auth[kCredentialBufLen] = {};
    const bool encoded = EncodeBase64(reinterpret_cast<const uint8_t*>(plain), std::strlen(plain),
                                      auth, sizeof auth);
    // Done before the result is tested, so that the failure return leaves no clear text on the
    // stack either.
    Wipe(plain, sizeof plain);
    if (!encoded) {
        return Fail(NET_DVR_ERR_RESOURCE);
    }
    SDK_LOG_INF("[%d]rtsp this[%x] start in", session, Ptr32(this));
    CTransUnitMgr* tu = GetTransUnitMgr();
    const int started =
        tu->Start(session, url, kRtspUserAgent, static_cast<int32_t>(m_transport), auth);
    Wipe(auth, sizeof auth);
    if (started != 0) {
        uint32_t code = tu->GetRTSPLastErrorByTls();
        if (code == NET_DVR_ERR_NONE) {
            code = NET_DVR_ERR_CONNECT;  // a failed start is never a success
        }
        recv->dwStatus = code;
        SDK_LOG_ERR("[%d]rtsp this[%x] start out err[%d]", session, Ptr32(this),
                    static_cast<int>(code));
        return Fail(code);
    }
    SDK_LOG_INF("[%d]rtsp this[%x] start out", session, Ptr32(this));
    const uint32_t wait =
        recv->dwTimeOut != 0 ? recv->dwTimeOut : GetGlobalCtrl()->GetDefaultRecvTimeOut();
    // One test more than there are sleeps: a wait of 5000 ms gives 1001 tests with 1000 sleeps
    // between them, and a wait of 3 ms still gives one test. The header arrives through
    // MsgCallBack and ProcDescribe, which set m_headerReady.
    const uint32_t tests = wait / kHeaderWaitStepMs + 1;
    for (uint32_t i = 0; i < tests; ++i) {
        if (m_headerReady.load()) {
            // Clears the whole buffer first, since it still holds the credential text and the
            // header may be shorter than that.
            std::memset(recv->pBuf, 0, recv->dwBufSize);
            // A buffer smaller than the header receives only its first bytes; dwRecvLen tells the
            // caller how many.
            const uint32_t n = std::min(m_headerLen, recv->dwBufSize);
            std::memcpy(recv->pBuf, m_header, n);
            recv->dwRecvLen = n;
            return kOk;
        }
        if (i + 1 < tests) {
            QPR_Sleep(kHeaderWaitStepMs);
        }
    }
    // The client session stays open after a time-out, as it does after a failed start; the caller
    // still has to close the link.
    recv->dwStatus = RECV_STATUS_TIMEOUT;
    return Fail(NET_DVR_ERR_RECV_TIMEOUT);
}

// ------------------------------------------------------------------ callbacks

int IRtspProtocolInstance::MsgCallBack(int32_t session, int32_t code, long p1, long, long, long) {
    IRtspProtocolInstance* self = Lookup(session);
    // The meaning of p1 depends on the code: a pointer to the stream description for DESCRIBE, a
    // pointer to the SSRC text for SETUP.
    switch (code) {
        case STREAM_TRANS_MSG_DESCRIBE:
            // Unlike the other handled messages, DESCRIBE reports failure when the link is unknown
            // or no header could be taken from the description.
            return self != nullptr ? self->ProcDescribe(p1) : -1;
        case STREAM_TRANS_MSG_SETUP:
            if (self != nullptr) {
                self->ProcSetup(p1);
            }
            return 0;
        case STREAM_TRANS_MSG_KEEPALIVE_LOST:
            // On the keep-alive or a receive thread of the session: the
            // owner reconnects from its own thread.
            if (self != nullptr) {
                self->ProcHeartbeatTimeout();
            }
            return 0;
        // These codes are acknowledged without any action, whereas an unlisted code is answered
        // with -1.
        case 21:
        case 22:
        case 23:
        case 31:
        case 41:
        case 51:
        case 61:
        case 71:
        case 91:
            return 0;
        default:
            return -1;
    }
}

int IRtspProtocolInstance::ProcDescribe(long p1) {
    const int32_t session = m_session.load();
    const auto* sdp = reinterpret_cast<const StreamTransSdpInfo*>(p1);
    if (sdp == nullptr) {
        SDK_LOG_ERR("[%d] rtsp proc_describe pSDPInfo = NULL, failed", session);
        return -1;
    }
    // Converted into a local array, so a failed conversion leaves m_header and its ready flag
    // untouched and the waiting SendHeaderWithRecv runs into its time-out.
    uint8_t header[kRtspMediaHeaderLen];
    if (ConvertStrToStreamHeader(sdp->szMediaHeader, header) != 0) {
        SDK_LOG_ERR("[%d] proc_describe ConvertStrToStreamHeader fail", session);
        return -1;
    }
    SDK_LOG_INF("[%d]rtsp this[%x] proc_describe write header", session, Ptr32(this));
    WriteHeader(header, sizeof header);
    return 0;
}

void IRtspProtocolInstance::WriteHeader(const uint8_t* header, uint32_t len) {
    m_headerLen = std::min(len, kHeaderBufLen);
    std::memcpy(m_header, header, m_headerLen);
    // Set last: SendHeaderWithRecv polls this flag from its own thread and reads the length and
    // bytes without a lock as soon as it is true.
    m_headerReady.store(true);
}

void IRtspProtocolInstance::ProcSetup(long p1) {
    m_ssrc.OnSetup(reinterpret_cast<const char*>(p1));
}

void IRtspProtocolInstance::ProcHeartbeatTimeout() {
    // Does not pass the gate, so the owner hears of the loss even while packets are held back. It
    // is still suppressed after a stop or while delivery is switched off.
    CallRecvDataCBFunc(nullptr, 0, RECV_STATUS_CLOSED);
}

int IRtspProtocolInstance::DataCallBack(int32_t session, long, int32_t, char* data, int32_t len) {
    IRtspProtocolInstance* self = Lookup(session);
    if (self == nullptr) {
        return -1;
    }
    // Tested ahead of OnData so that packets arriving during a stop neither enter the gate nor
    // wait for the mutex.
    if (self->m_stopping.load()) {
        return 0;
    }
    if (data != nullptr && len > 0) {
        self->OnData(reinterpret_cast<const uint8_t*>(data), static_cast<uint32_t>(len));
    }
    return 0;
}

void IRtspProtocolInstance::OnData(const uint8_t* data, uint32_t len) {
    // Comes before the lock, so a parked thread does not hold m_dataMutex. The gate lets go after
    // its 5 second limit even if it is still frozen, and the packet is then delivered.
    m_gate.Check();
    std::lock_guard<std::mutex> g(m_dataMutex);
    if (!m_ssrc.Accepts(m_transport == STREAM_TRANS_RTP_MULTICAST, data, len)) {
        return;
    }
    if (m_transport == STREAM_TRANS_RTP_TCP) {
        // The raw bytes go through the reassembly, which is given DeliverPacket and this link as
        // its context; the other transports hand each buffer on as it came.
        m_tcp.ProcTcpData(data, len, &IRtspProtocolInstance::DeliverPacket, this, m_session.load());
    } else {
        CallRecvDataCBFunc(data, len, RECV_STATUS_DATA);
    }
}

void IRtspProtocolInstance::DeliverPacket(void* ctx, const uint8_t* packet, uint32_t len) {
    static_cast<IRtspProtocolInstance*>(ctx)->CallRecvDataCBFunc(packet, len, RECV_STATUS_DATA);
}

void IRtspProtocolInstance::CallRecvDataCBFunc(const void* data, uint32_t len, uint32_t status) {
    // Loaded once into a local, so the pointer tested for null is the one that is called, even if
    // SetRecvDataCallBack changes it in between.
    RECV_DATA_CALLBACK cb = m_callback.load();
    if (!m_deliver.load() || cb == nullptr || m_stopping.load()) {
        return;
    }
    // While the callback runs, CurrentReceiveLink names this link on this thread; the scope
    // restores the previous value on every way out.
    ReceiveScope scope(this);
    cb(m_ctx.load(), data, len, status);
}

}  // namespace netsdk
