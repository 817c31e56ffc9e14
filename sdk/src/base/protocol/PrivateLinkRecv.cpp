// The receive thread of a private long link: raw chunks or length-prefixed
// frames, delivered to the owner's callback through the freeze gate.
#include <errno.h>

#include <cstring>
#include <memory>
#include <new>

#include "NetSdk.h"
#include "base/globalcontrol/GlobalCtrl.h"
#include "base/protocol/PrivateLink.h"
#include "base/sdklog/SdkLog.h"

namespace netsdk {
namespace {

constexpr uint32_t kBigBufferSize = 64 * 1024;
constexpr int32_t kRecvThreadStack = 256 * 1024;
constexpr uint32_t kErrorPauseMs = 5;

unsigned Ptr32(const void* p) {
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
}

uint32_t Scaled(uint32_t ms) {
    return GetGlobalCtrl()->ScaleLongTick(ms);
}

}  // namespace

void* IZanProtocolInstance::RecvThreadEntry(void* arg) {
    auto* self = static_cast<IZanProtocolInstance*>(arg);
    SetCurrentReceiveLink(self);
    self->RecvThreadFunc();
    SetCurrentReceiveLink(nullptr);
    return nullptr;
}

Result IZanProtocolInstance::SetRecvDataCallBack(RECV_DATA_CALLBACK callback, void* ctx) {
    StopRecvThread();
    if (callback == nullptr) {
        m_callback.store(nullptr);
        return kOk;
    }
    m_callback.store(callback);
    m_ctx.store(ctx);
    m_stop.store(false);
    m_gate.Enable(true);
    m_gate.SetFrozen(true);
    m_thread = QPR_Thread_Create(&IZanProtocolInstance::RecvThreadEntry, this, kRecvThreadStack, 0);
    if (m_thread == QPR_INVALID_HANDLE) {
        m_gate.Enable(false);
        m_gate.SetFrozen(false);
        m_callback.store(nullptr);
        SDK_LOG_ERR("[IZanProtocolInstance::SetRecvDataCallBack] create thread failed, sys_err=%d",
                    QPR_GetSystemLastError());
        return Fail(NET_DVR_ERR_RESOURCE);
    }
    return kOk;
}

int IZanProtocolInstance::Deliver(const void* data, uint32_t len, uint32_t status) {
    if (Ending()) {
        return -1;
    }
    RECV_DATA_CALLBACK cb = m_callback.load();
    if (!m_deliver.load() || cb == nullptr) {
        return 0;
    }
    return cb(m_ctx.load(), data, len, status);
}

void IZanProtocolInstance::WakeIdle() {
    { std::lock_guard<std::mutex> g(m_idleMutex); }
    m_idleCond.notify_all();
}

void IZanProtocolInstance::IdleAfterClose() {
    std::unique_lock<std::mutex> g(m_idleMutex);
    m_idleCond.wait(g, [this] {
        return Ending() || m_gate.IsFrozen() || (m_deliver.load() && m_callback.load() != nullptr);
    });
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
    const bool told = m_deliver.load() && m_callback.load() != nullptr;
    const int r = Deliver(buf, status == RECV_STATUS_DATA ? static_cast<uint32_t>(n) : 0, status);
    if (r < 0 && Ending()) {
        return false;
    }
    if (status == RECV_STATUS_CLOSED && !told) {
        IdleAfterClose();
    } else if (status != RECV_STATUS_DATA) {
        QPR_Sleep(kErrorPauseMs);
    }
    return r == 0;
}

bool IZanProtocolInstance::FrameCycle(uint8_t* buf, uint32_t size, PartialFrame& pf) {
    const int32_t s = m_socket.load();
    const uint32_t wait = Scaled(m_recvTimeOut.load());
    uint32_t status = 0;
    if (pf.len == 0) {
        uint32_t got = 0;
        status =
            DoRealRecvEx(s, pf.word + pf.wordHave, 4 - pf.wordHave, wait, &m_closing, &got).code();
        pf.wordHave += got;
        if (status == RECV_STATUS_TIMEOUT && pf.wordHave != 0) {
            // Part of the length word: the rest follows in a later cycle.
        } else if (status != 0) {
            pf.Reset();
        } else {
            const uint32_t len = GetBE32(pf.word);
            pf.wordHave = 0;
            if (len <= 4) {
                SDK_LOG_ERR(
                    "[IZanProtocolInstance::DoRealCommonRecvInFollow] fatal head-packed data "
                    "error, captured len=%u, this=%#x, socket=%d",
                    len, Ptr32(this), s);
                status = RECV_STATUS_ERROR;
            } else if (len > kMaxFrameLen) {
                SDK_LOG_ERR(
                    "[IZanProtocolInstance::DoRealCommonRecvInFollow] head-packed data ERROR, "
                    "this=%#x, socket=%d, data_len=%u",
                    Ptr32(this), s, len);
                status = RECV_STATUS_ERROR;
            } else if (len <= size) {
                pf.len = len;
                pf.frame = buf;
            } else {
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
                                         wait, &m_closing, &got)
                                .code();
        pf.bodyHave += got;
        if (st != 0) {
            if (m_closing.load()) {
                return false;
            }
            SDK_LOG_ERR(
                "[IZanProtocolInstance::DoRealCommonRecvInFollow] DoRealRecvEx FAILED, need "
                "recv data_len(=%u) again, this=%#x, socket=%d, LastError=%u",
                pf.len - 4, Ptr32(this), s, st);
            status = st;
            if (st != RECV_STATUS_TIMEOUT) {
                pf.Reset();  // the stream is broken; a time-out keeps what came
            }
        } else {
            PutBE32(pf.frame, pf.len);
            whole = true;
        }
    }
    if (m_closing.load()) {
        return false;
    }
    m_lastRecvStatus.store(status);
    const bool told = m_deliver.load() && m_callback.load() != nullptr;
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
    if (status == 0) {
        return true;
    }
    if (status == RECV_STATUS_CLOSED && !told) {
        IdleAfterClose();
    } else {
        QPR_Sleep(kErrorPauseMs);
    }
    return r == 0;
}

void IZanProtocolInstance::RecvThreadFunc() {
    const RecvMode mode = GetRecvModeByCommand(m_linkCommand.load());
    std::unique_ptr<uint8_t[]> big;
    uint8_t small[kLinkBufferSize];
    uint8_t* buf = small;
    uint32_t size = kLinkBufferSize;
    if (mode != RecvMode::Frames1K) {
        big.reset(new (std::nothrow) uint8_t[kBigBufferSize]);
        if (!big) {
            Deliver(nullptr, 0, RECV_STATUS_ALLOC);
            SDK_LOG_ERR(
                "[IZanProtocolInstance::RecvThreadFunc] alloc FAILED, this=%#x, socket=%d, "
                "sys_err=%d",
                Ptr32(this), m_socket.load(), QPR_GetSystemLastError());
            m_gate.Enable(false);
            m_gate.SetFrozen(false);
            return;
        }
        buf = big.get();
        size = kBigBufferSize;
    }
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
        if (Ending()) {
            break;
        }
        const bool goOn =
            mode == RecvMode::Raw64K ? RawCycle(buf, size) : FrameCycle(buf, size, partial);
        if (!goOn) {
            break;
        }
    }
    m_gate.Enable(false);
    m_gate.SetFrozen(false);
    SDK_LOG_INF("[IZanProtocolInstance::RecvThreadFunc] RecvThreadFunc EXIT, this=%#x, socket=%d",
                Ptr32(this), m_socket.load());
}

}  // namespace netsdk
