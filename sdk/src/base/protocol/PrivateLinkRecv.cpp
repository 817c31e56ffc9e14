// The receive thread of a private long link: raw chunks or length-prefixed
// frames, delivered to the owner's callback through the freeze gate.
#include <errno.h>

#include <cstring>
#include <memory>
#include <new>

#include <netsdk/NetSdk.h>
#include "base/globalcontrol/GlobalCtrl.h"
#include "base/protocol/FramedReceive.h"
#include "base/protocol/PrivateLink.h"
#include "base/sdklog/SdkLog.h"
#include <qpr/qpr_clock.h>

namespace netsdk {
namespace {

// Every mode except Frames1K reads into a heap buffer of this size, which RecvThreadFunc allocates
// once for the life of the thread.
constexpr uint32_t kBigBufferSize = 64 * 1024;
// The stack holds the small read buffer of RecvThreadFunc and also the owner's callback, which
// Deliver calls on this thread.
constexpr int32_t kRecvThreadStack = 256 * 1024;
constexpr uint32_t kErrorPauseMs = 5;

// Keeps the low 32 bits of the address to suit the %#x in the log lines, so on a 64-bit system the
// printed value identifies an object but is not its full address.
unsigned Ptr32(const void* p) {
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
}

}  // namespace

void* IZanProtocolInstance::RecvThreadEntry(void* arg) {
    auto* self = static_cast<IZanProtocolInstance*>(arg);
    SetCurrentReceiveLink(self);
    self->RecvThreadFunc();
    SetCurrentReceiveLink(nullptr);
    return nullptr;
}

// The previous thread is stopped before callback or context change, so a new pair is set up for a
// new thread. A null callback just stops reception and counts as success.
Result IZanProtocolInstance::SetRecvDataCallBack(RECV_DATA_CALLBACK callback, void* ctx) {
    StopRecvThread();
    if (callback == nullptr) {
        m_callback.store(nullptr);
        return kOk;
    }
    m_callback.store(callback);
    m_ctx.store(ctx);
    m_stop.store(false);
    // The gate is enabled and frozen before the thread exists, so the thread finds it frozen at
    // its first Check, ahead of any read. Freezing it after creation would let the thread read
    // first.
    m_gate.Enable(true);
    m_gate.SetFrozen(true);
    m_thread = QPR_Thread_Create(&IZanProtocolInstance::RecvThreadEntry, this, kRecvThreadStack, 0);
    // Undoes the gate and callback settings. The context may stay, since Deliver reads it only
    // together with a non-null callback.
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

// Returns -1 when the link is ending, 0 when delivery is off or no callback is set, and otherwise
// the callback's own result. Because 0 also means "carry on", data arriving while delivery is off
// is dropped and the thread keeps reading.
QPR_HOT int IZanProtocolInstance::Deliver(const void* data, uint32_t len, uint32_t status) {
    if (Ending()) {
        return -1;
    }
    RECV_DATA_CALLBACK cb = m_callback.load();
    if (!m_deliver.load() || cb == nullptr) {
        return 0;
    }
    return cb(m_ctx.load(), data, len, status);
}

// Taking and releasing the mutex closes a gap: a waiter that has just found its condition false
// still holds the mutex until it sleeps. Without this step the notification could fall between
// that check and the sleep and be lost. Change the flags first, then call this.
void IZanProtocolInstance::WakeIdle() {
    { std::lock_guard<std::mutex> g(m_idleMutex); }
    m_idleCond.notify_all();
}

// Sleeps without a time limit until the link ends, the gate is frozen or somebody can be told of
// the closing. Whoever changes one of these must call WakeIdle. A freeze ends the wait so that the
// thread goes back to the gate in its main loop.
void IZanProtocolInstance::IdleAfterClose() {
    std::unique_lock<std::mutex> g(m_idleMutex);
    m_idleCond.wait(g, [this] {
        return Ending() || m_gate.IsFrozen() || (m_deliver.load() && m_callback.load() != nullptr);
    });
}

// Makes one read and at most one delivery. False ends the receive thread, true asks for another
// cycle.
QPR_HOT bool IZanProtocolInstance::RawCycle(uint8_t* buf, uint32_t size) {
    const int32_t s = m_socket.load();
    if (s == -1) {
        return false;  // the link is being stopped
    }
    uint32_t status = RECV_STATUS_DATA;
    int32_t n = -1;
    // Above 0 means a read was made and n holds its result, 0 means the wait ran out, and below 0
    // means the wait itself failed.
    int w = 1;
    if (m_framed->stream) {
        // The read waits itself, within the cycle's wait.
        n = RecvWithin(s, buf, size, QPR_Clock_Span(m_recvTimeOut.load()));
        // An expired socket time-out shows up as EAGAIN, and RecvWithin sets the same errno when
        // its own wait expires, so both become a time-out here.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            w = 0;
        }
    } else {
        // The datagram socket is non-blocking: the wait runs only when
        // nothing is queued.
        n = QPR_Recv(s, buf, static_cast<int32_t>(size));
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            w = WaitReadable(s, QPR_Clock_Span(m_recvTimeOut.load()));
            if (w > 0) {
                n = QPR_Recv(s, buf, static_cast<int32_t>(size));
            }
        }
    }
    if (w > 0) {
        if (n == 0) {
            SDK_LOG_DBG("[IZanProtocolInstance::DoRealStreamRecv] peer closed, socket=%d", s);
            status = RECV_STATUS_CLOSED;
        } else if (n < 0) {
            // On a stream, EAGAIN has already become w = 0. It gets here from a datagram socket
            // that polled readable but had nothing to read, and the cycle then ends without
            // troubling the callback.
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
    // Checked after the read because shutting the socket down also ends a read with zero or an
    // error, which must not reach the owner as a closing by the peer.
    if (m_closing.load()) {
        return false;
    }
    m_lastRecvStatus.store(status);
    // Sampled before the delivery, since the flags may change while the callback runs. If nobody
    // could be told of a closing, the thread idles below; when it wakes, the next read finds the
    // closed socket again and reports it then.
    const bool told = m_deliver.load() && m_callback.load() != nullptr;
    const int r = Deliver(buf, status == RECV_STATUS_DATA ? static_cast<uint32_t>(n) : 0, status);
    if (r < 0 && Ending()) {
        return false;
    }
    if (status == RECV_STATUS_CLOSED && !told) {
        IdleAfterClose();
    } else if (status != RECV_STATUS_DATA) {
        // Keeps a failure that returns at once from turning the loop into a busy spin.
        QPR_Sleep(kErrorPauseMs);
    }
    // Any non-zero callback result ends the thread here, after data as well as after a failure.
    return r == 0;
}

// Reads from a stream socket, waiting at most wait ms. The limit is set on the socket itself and
// remembered in recvTimeOut, so repeated reads with the same wait cost one system call each
// instead of two.
QPR_HOT int32_t IZanProtocolInstance::RecvWithin(int32_t s, uint8_t* dst, uint32_t room,
                                                 uint32_t wait) {
    FramedReceive& f = *m_framed;
    // A socket receive time-out of zero means waiting for ever, so a wait of zero has to be a read
    // that does not block.
    if (wait == 0) {
        return QPR_RecvNoWait(s, dst, static_cast<int32_t>(room));
    }
    if (f.recvTimeOut != wait) {
        if (QPR_SetRecvTimeOut(s, wait) != 0) {
            // The limit could not be set, so this read polls first instead. Since wait is not 0
            // here, the remembered 0 makes the next call try to set it again.
            f.recvTimeOut = 0;
            const int w = WaitReadable(s, wait);
            if (w <= 0) {
                // Gives the caller the errno a timed read would leave: EAGAIN for an expired wait,
                // another value for a failed one.
                errno = w == 0 ? EAGAIN : EIO;
                return -1;
            }
            return QPR_RecvNoWait(s, dst, static_cast<int32_t>(room));
        }
        f.recvTimeOut = wait;
    }
    return QPR_Recv(s, dst, static_cast<int32_t>(room));
}

uint32_t IZanProtocolInstance::TimedOut(int32_t s, uint32_t wait) {
    SDK_LOG_ERR(
        "[DoRealRecvEx] select time out, timeout=%d, this=%#x, socket=%d, "
        "bCloseSocket=%d, sys_err=%d",
        static_cast<int>(wait), 0u, s, m_closing.load() ? 1 : 0, QPR_GetSystemLastError());
    return RECV_STATUS_TIMEOUT;
}

uint32_t IZanProtocolInstance::AwaitData(int32_t s, uint32_t wait, uint32_t since) {
    if (m_closing.load()) {
        // A shut datagram socket polls readable but has nothing.
        return RECV_STATUS_ERROR;
    }
    // Only what is left of the wait is polled. With wait 5000, since 1000 and a clock at 3500,
    // 2500 ms are spent and 2500 remain. Once nothing remains, the result is a time-out without a
    // poll.
    const uint32_t spent = NowMs() - since;
    const int w = spent >= wait ? 0 : WaitReadable(s, wait - spent);
    if (w == 0) {
        return TimedOut(s, wait);
    }
    if (w < 0) {
        SDK_LOG_ERR(
            "[DoRealRecvEx] select return %d, this=%#x, socket=%d, bCloseSocket=%d, sys_err=%d", w,
            0u, s, m_closing.load() ? 1 : 0, QPR_GetSystemLastError());
        return RECV_STATUS_ERROR;
    }
    return RECV_STATUS_DATA;
}

// Alternates between cutting a frame from the bytes in hand and reading more. Frames already in
// memory are returned without touching the socket, so one large read can serve many calls.
QPR_HOT uint32_t IZanProtocolInstance::NextFrame(int32_t s, uint32_t wait, const uint8_t** frame,
                                                 uint32_t* len) {
    FramedReceive& f = *m_framed;
    // A stream read waits within itself, so the wait starts at each read:
    // between two reads the thread only cuts frames from memory. A
    // datagram link is polled when empty and keeps the time bytes last
    // came, the wait being what is left of it.
    uint32_t since = f.stream ? 0 : NowMs();
    for (;;) {
        switch (f.Next(frame, len)) {
            case FramedReceive::kFrame:
                return RECV_STATUS_DATA;
            case FramedReceive::kBadLength:
                // The length word counts its own 4 bytes, so a value of 4 or less announces a
                // frame with no content. The two cases differ only in their log line.
                if (*len <= 4) {
                    SDK_LOG_ERR(
                        "[IZanProtocolInstance::DoRealCommonRecvInFollow] fatal head-packed data "
                        "error, captured len=%u, this=%#x, socket=%d",
                        *len, Ptr32(this), s);
                } else {
                    SDK_LOG_ERR(
                        "[IZanProtocolInstance::DoRealCommonRecvInFollow] head-packed data ERROR, "
                        "this=%#x, socket=%d, data_len=%u",
                        Ptr32(this), s, *len);
                }
                return RECV_STATUS_ERROR;
            case FramedReceive::kNoMemory:
                SDK_LOG_ERR(
                    "[IZanProtocolInstance::DoRealCommonRecvInFollow] alloc %u FAILED, socket=%d",
                    *len, s);
                return RECV_STATUS_ALLOC;
            // Leaves the switch, not the loop: more bytes are needed, and the read below fetches
            // them.
            case FramedReceive::kMore:
                break;
        }
        uint8_t* dst = nullptr;
        uint32_t room = 0;
        f.Room(&dst, &room);
        const int32_t n = f.stream ? RecvWithin(s, dst, room, wait)
                                   : QPR_Recv(s, dst, static_cast<int32_t>(room));
        if (n > 0) {
            // Took must be told the count before the loop comes back to Next, as the read wrote
            // straight into the room that f offered.
            f.Took(static_cast<uint32_t>(n));
            if (!f.stream) {
                since = NowMs();
            }
            continue;
        }
        if (n == 0) {
            if (!m_closing.load()) {
                SDK_LOG_DBG(
                    "[IZanProtocolInstance::DoRealCommonRecvInFollow] peer closed, socket=%d", s);
            }
            return RECV_STATUS_CLOSED;
        }
        // An interrupted read is simply repeated. On a datagram link since is unchanged, so
        // interruptions do not lengthen the wait.
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            SDK_LOG_DBG(
                "[IZanProtocolInstance::DoRealCommonRecvInFollow] recv failed, sys_err=%d, "
                "socket=%d",
                QPR_GetSystemLastError(), s);
            return RECV_STATUS_ERROR;
        }
        if (f.stream) {
            // The read waited the whole wait.
            return m_closing.load() ? RECV_STATUS_ERROR : TimedOut(s, wait);
        }
        if (const uint32_t st = AwaitData(s, wait, since); st != RECV_STATUS_DATA) {
            return st;
        }
    }
}

// Fetches one frame or one failure status and delivers it. False ends the receive thread.
QPR_HOT bool IZanProtocolInstance::FrameCycle() {
    FramedReceive& f = *m_framed;
    const int32_t s = m_socket.load();
    const uint32_t wait = QPR_Clock_Span(m_recvTimeOut.load());
    const uint8_t* frame = nullptr;
    uint32_t len = 0;
    const uint32_t status = NextFrame(s, wait, &frame, &len);
    if (m_closing.load()) {
        return false;
    }
    if ((status == RECV_STATUS_TIMEOUT || status == RECV_STATUS_CLOSED) && f.Holding()) {
        SDK_LOG_ERR(
            "[IZanProtocolInstance::DoRealCommonRecvInFollow] DoRealRecvEx FAILED, need "
            "recv data_len(=%u) again, this=%#x, socket=%d, LastError=%u",
            len, Ptr32(this), s, status);
        if (status == RECV_STATUS_CLOSED) {
            f.Clear();  // the stream is broken; a time-out keeps what came
        }
    }
    m_lastRecvStatus.store(status);
    const bool told = m_deliver.load() && m_callback.load() != nullptr;
    const int r = Deliver(status == RECV_STATUS_DATA ? frame : nullptr,
                          status == RECV_STATUS_DATA ? len : 0, status);
    if (r < 0 && Ending()) {
        return false;
    }
    // After a delivered frame the loop goes on whatever the callback returned, unlike in RawCycle.
    // Its result counts only for failure statuses, or when negative while the link is ending.
    if (status == RECV_STATUS_DATA) {
        return true;
    }
    if (status == RECV_STATUS_CLOSED && !told) {
        IdleAfterClose();
    } else {
        QPR_Sleep(kErrorPauseMs);
    }
    return r == 0;
}

// Brings the stream back to a frame boundary, so that the next reader of the socket starts at a
// length word. Bytes in hand are dropped and the missing part of a half-received frame is read
// into scratch and thrown away. With 6000 bytes outstanding and a scratch of 4096, it reads 4096
// and then 1904. All reads share the deadline given by start and wait.
Result IZanProtocolInstance::DropHeld(int32_t s, uint8_t* scratch, uint32_t scratchSize,
                                      uint32_t start, uint32_t wait) {
    // The idle mutex also keeps the thread from ending (and its state from
    // going) while the state is dropped.
    std::lock_guard<std::mutex> g(m_idleMutex);
    if (m_framed == nullptr) {
        return kOk;
    }
    uint32_t rest = 0;
    uint8_t word[4] = {};
    uint32_t wordHave = 0;
    m_framed->DropAll(&rest, word, &wordHave);
    if (wordHave != 0) {
        // Part of a length word: its rest, then the frame behind it.
        NETSDK_TRY(DoRealRecvEx(s, word + wordHave, 4 - wordHave, Remaining(start, wait),
                                &m_closing, nullptr));
        // If the completed word says 1000, and that is within kMaxFrameLen, 996 bytes follow it. A
        // length out of range gives no usable count, so nothing more is read.
        const uint32_t n = GetBE32(word);
        rest = n > 4 && n <= kMaxFrameLen ? n - 4 : 0;
    }
    while (rest > 0) {
        if (m_closing.load()) {
            return Fail(NET_DVR_ERR_CALL_ORDER);  // the link is being stopped
        }
        const uint32_t chunk = rest < scratchSize ? rest : scratchSize;
        NETSDK_TRY(DoRealRecvEx(s, scratch, chunk, Remaining(start, wait), &m_closing, nullptr));
        rest -= chunk;
    }
    return kOk;
}

// The mode is taken from the link command once, at the start, so a later change of the command
// does not affect a running thread.
QPR_HOT void IZanProtocolInstance::RecvThreadFunc() {
    const RecvMode mode = GetRecvModeByCommand(m_linkCommand.load());
    std::unique_ptr<uint8_t[]> big;
    uint8_t small[kLinkBufferSize];
    uint8_t* buf = small;
    uint32_t size = kLinkBufferSize;
    if (mode != RecvMode::Frames1K) {
        // The nothrow form turns a failed allocation into a status for the owner instead of an
        // exception leaving the thread function.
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
    // Framed links read into the buffer as well. A stream socket is
    // blocking and waits within its reads; a datagram socket is
    // non-blocking and polled when empty. No read changes the flags.
    FramedReceive framed(buf, size, kMaxFrameLen);
    framed.stream = m_cond.dwLinkMode == LINK_MODE_TCP;
    QPR_SetNonBlock(m_socket.load(), framed.stream ? 0 : 1);
    {
        // m_framed points to an object on this thread's stack. It is published and cleared under
        // the idle mutex, which DropHeld holds while using it.
        std::lock_guard<std::mutex> g(m_idleMutex);
        m_framed = &framed;
    }
    while (!Ending()) {
        if (m_socket.load() == -1) {
            QPR_Sleep(100);
            break;
        }
        m_gate.Check();
        // Check can hold the thread for as long as the gate is frozen, so the link may have begun
        // to end in the meantime.
        if (Ending()) {
            break;
        }
        const bool goOn = mode == RecvMode::Raw64K ? RawCycle(buf, size) : FrameCycle();
        if (!goOn) {
            break;
        }
    }
    m_gate.Enable(false);
    m_gate.SetFrozen(false);
    {
        // Waits for a DropHeld in progress. Returning without this would leave it working on a
        // destroyed object.
        std::lock_guard<std::mutex> g(m_idleMutex);
        m_framed = nullptr;
    }
    SDK_LOG_INF("[IZanProtocolInstance::RecvThreadFunc] RecvThreadFunc EXIT, this=%#x, socket=%d",
                Ptr32(this), m_socket.load());
}

}  // namespace netsdk
