// The playback session's link, command thread, receive function and stop.
#include "module/vod/NetVODSession.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstring>

#include "base/globalcontrol/ExceptionSink.h"
#include "base/globalcontrol/GlobalCtrl.h"
#include "base/protocol/CommandLink.h"
#include "base/protocol/Protocol.h"
#include "base/sdklog/SdkLog.h"
#include "base/usercontrol/UserCtrl.h"
#include <qpr/qpr_clock.h>

namespace netsdk {

namespace {

constexpr int32_t kCommandThreadStack = 256 * 1024;
constexpr uint32_t kKeepAlivePeriodMs = 5000;
constexpr uint32_t kDataRecvTimeOut = 10000;
// Matches kDataRecvTimeOut, so dividing the network time-out by it gives the number of silent
// receive periods to put up with: 35000 / 10000 is 3. The two have to change together.
constexpr uint32_t kTimeoutLimitDivisor = 10000;
constexpr uint32_t kWordsKindTimeoutFactor = 5;

// Reads without a bounds check: the caller must already know that the content holds at least at +
// 4 bytes.
uint32_t BodyWord(const uint8_t* frame, uint32_t at) {
    return GetBE32(frame + kVodPacketHead + at);
}

// The session whose callbacks this thread is running, if any: a setter
// called from one of them must not wait for its own delivery.
thread_local const CNetVODSession* t_delivering = nullptr;

}  // namespace

CNetVODSession::CNetVODSession() = default;

// SessionFini clears the same flag, so the mutex is destroyed once whether or not it ran before.
CNetVODSession::~CNetVODSession() {
    if (m_recordLockMade) {
        QPR_MutexDestroy(&m_recordLock);
        m_recordLockMade = false;
    }
}

// A repeated call keeps the existing mutex. Until this has succeeded, WriteRecord and
// StopRecording return without touching the record file.
Result CNetVODSession::VODInit() {
    if (!m_recordLockMade) {
        if (QPR_MutexCreate(&m_recordLock, QPR_MUTEX_NORMAL) != 0) {
            return Fail(NET_DVR_ERR_RESOURCE);
        }
        m_recordLockMade = true;
    }
    return kOk;
}

void CNetVODSession::SessionFini() {
    if (m_recordLockMade) {
        QPR_MutexDestroy(&m_recordLock);
        m_recordLockMade = false;
    }
}

void CNetVODSession::CopyRequest(const __VOD_PARA& para) {
    m_para = para;
    if (para.dwType == VOD_KIND_BY_BLOCK) {
        // The time records are read now and held by value: the caller's
        // memory is neither kept nor freed.
        const VOD_BLOCK_REQUEST& b = para.u.struBlock;
        for (uint32_t i = 0; i < kVodTimeWords; ++i) {
            // A missing record becomes all zero words instead of failing the request.
            m_blockStart[i] = b.pStartTime != nullptr ? b.pStartTime[i] : 0;
            m_blockStop[i] = b.pStopTime != nullptr ? b.pStopTime[i] : 0;
        }
        // Cleared so that nothing can later reach the caller's memory through m_para; LinkToDvr
        // packs the copied words instead.
        m_para.u.struBlock.pStartTime = nullptr;
        m_para.u.struBlock.pStopTime = nullptr;
    }
    m_userID.store(para.lUserID);
    // 2 marks a reverse playback, for which CarryOutSeek mirrors the percentage it sends.
    m_direction.store(
        para.dwCommand == VOD_CMD_REVERSE_A || para.dwCommand == VOD_CMD_REVERSE_B ? 2 : 1);
}

void CNetVODSession::AdoptRequest(int sessionID, const __VOD_PARA& para) {
    m_sessionID.store(sessionID);
    CopyRequest(para);
}

// Takes the request, opens the link, then starts the command thread; each step relies on the one
// before. A failure after AdoptRequest leaves the session ID set, and it stays so until
// SessionStop puts it back to -1.
Result CNetVODSession::VODStart(int sessionID, const __VOD_PARA* para) {
    SDK_LOG_DBG("[CNetVODSession::VODStart] VODStart, session_id=%d", sessionID);
    if (para == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    if (m_sessionID.load() != -1) {
        return Fail(NET_DVR_ERR_CALL_ORDER);
    }
    AdoptRequest(sessionID, *para);
    NETSDK_TRY(LinkToDvr());
    // Started only once the link is open, because CommandThread reads the link ID a single time at
    // its beginning.
    m_thread = QPR_Thread_Create(&CNetVODSession::CommandThreadEntry, this, kCommandThreadStack, 0);
    if (m_thread == QPR_INVALID_HANDLE) {
        SDK_LOG_ERR("[%d] vod create CommandThread failed[syserr: %d]", sessionID,
                    QPR_GetSystemLastError());
        // With no command thread to close the link on its way out, it has to be closed here.
        CloseLink();
        return Fail(NET_DVR_ERR_RESOURCE);
    }
    // A failed count does not fail the start. The outcome is kept so that SessionStop takes back
    // only a count that was really made.
    m_linkCounted =
        GetUserCtrl()->IncreaseLongLinkNumByUIDType(UID_LINK_PLAYBACK, m_para.lUserID).ok();
    return kOk;
}

// ------------------------------------------------------------------ the link

Result CNetVODSession::LinkToDvr() {
    const int sid = m_sessionID.load();
    if (m_link.Load() != -1) {
        return Fail(NET_DVR_ERR_CALL_ORDER);
    }
    const int user = m_para.lUserID;
    UserCtrlInstance* uc = GetUserCtrl();
    __CONNECT_COND cond{};
    cond.dwLinkMode = m_para.dwLinkMode;
    cond.dwCommand = m_para.dwCommand;
    NETSDK_TRY(uc->GetDvrAddress(user, &cond.struDevAddr));
    cond.dwConnectTimeOut = GetGlobalCtrl()->ConnectTimeOut();

    uint8_t body[kVodBodyBufLen];
    uint32_t bodyLen = 0;
    // Packed before connecting, so a request that cannot be packed never opens a link.
    NETSDK_TRY(PackVODRequestBody(m_para, m_blockStart, m_blockStop, body, &bodyLen));

    // The lambda holds cond, body and bodyLen by reference, so it must run before this function
    // returns.
    return m_link.Connect(user, nullptr, [&](uint32_t* status) -> Result {
        // Both look-ups are best effort: the attempt goes on when either fails.
        uc->GetDvrUserId(user, &cond.dwUserID).Ignore();
        uc->GetDvrProtocolVersion(user, &cond.dwProtocolVersion).Ignore();
        int link = -1;
        // The session itself is the callback's context, and RecvDataCallBack casts it back, so the
        // session must outlive the link.
        if (const Result r =
                m_link.Open(&cond, &CNetVODSession::RecvDataCallBack, this, nullptr, &link);
            !r.ok()) {
            SDK_LOG_DBG("[%d] vod OpenCommandConnection failed", sid);
            return r;
        }
        CommandEnlargeBufferSize(link, 1, 4).Ignore();
        __DATA_BUF send{body, bodyLen};
        uint8_t reply[kVodReplyBufLen] = {};
        __RECV_COND recv{};
        recv.pBuf = reply;
        recv.dwBufSize = sizeof reply;
        const Result sent = SendCommandWithRecv(link, m_para.dwCommand, &send, &recv);
        if (!sent.ok()) {
            SDK_LOG_ERR("[%d] vod link dvr[%s:%d] failed status[%u]", sid,
                        QPR_GetAddrString(&cond.struDevAddr),
                        static_cast<int>(QPR_GetAddrPort(&cond.struDevAddr)), recv.dwStatus);
            *status = recv.dwStatus;
            return sent;
        }
        SDK_LOG_DBG("[CNetVODSession::LinkToDvr] vod SendCommandWithRecv succ, session_id=%d", sid);
        if (const Result r = TakeReply(reply, recv.dwRecvLen); !r.ok()) {
            SDK_LOG_ERR("[%d] vod link reply of %u bytes is too short for its layout", sid,
                        recv.dwRecvLen);
            return r;
        }
        return kOk;
    });
}

// The request's kind selects the reply layout, so the request must have been adopted first.
// Parsing goes into a local, and a reply that fails to parse leaves the stored sizes and header
// untouched.
Result CNetVODSession::TakeReply(const uint8_t* body, uint32_t length) {
    VOD_REPLY_INFO info;
    NETSDK_TRY(ParseVODReply(Kind(), body, length, &info));
    m_fileSize.store(info.dwFileSize);
    m_totalTime.store(info.dwTotalTime);
    m_totalFrames.store(info.dwTotalFrames);
    m_totalLen.store(info.qwTotalLen);
    std::lock_guard<std::recursive_mutex> g(m_deliverLock);
    // The by-time kinds learn only the length here; the header itself is
    // the first stream packet.
    std::memcpy(m_header, info.byHeader, sizeof m_header);
    m_headerLen.store(info.dwHeaderLen);
    return kOk;
}

// Reached from the command thread's end and again from SessionStop, so closing twice must do no
// harm.
void CNetVODSession::CloseLink() {
    m_link.Close();
}

Result CNetVODSession::SendOnLink(uint32_t command, const void* body, uint32_t length) {
    Result r;
    m_link.WithLink([&](int link) {
        __DATA_BUF send{body, length};
        r = SendCommandWithoutRecv(link, command, &send);
    });
    return r;
}

// The value travels as four big-endian bytes: 50 goes out as 00 00 00 32.
Result CNetVODSession::SendCtrl(uint32_t command, uint32_t value) {
    uint8_t body[4];
    PutBE32(body, value);
    return SendOnLink(command, body, sizeof body);
}

// ------------------------------------------------------------------ command thread

void CNetVODSession::Wake(std::atomic<uint32_t>& flag) {
    {
        // Set under the thread's mutex: it sees the flag or the wake-up.
        std::lock_guard<std::mutex> g(m_tickMutex);
        flag.store(1);
    }
    // Notified after the mutex is released, so the woken thread can take it at once.
    m_tickCond.notify_all();
}

void* CNetVODSession::CommandThreadEntry(void* arg) {
    static_cast<CNetVODSession*>(arg)->CommandThread();
    return nullptr;
}

// Pauses the device, discards what the socket still holds from the old position, sends the new one
// and resumes. Discarding before the new position is sent keeps old data from being taken for new.
bool CNetVODSession::CarryOutSeek(int link) {
    const int sid = m_sessionID.load();
    CommandCallBackContrl(link, 0).Ignore();
    SendCtrl(VOD_CMD_PAUSE, 0).Ignore();
    // A false return makes CommandThread end the session as broken, since old and new data could
    // no longer be told apart.
    if (!CommandAbandonDataInSocketBuffer(link).ok()) {
        CommandCallBackContrl(link, 1).Ignore();
        SDK_LOG_ERR("[%d] CommandAbandonDataInSocketBuffer failed", sid);
        return false;
    }
    const uint32_t base = m_basePos.load();
    SDK_LOG_DBG("[%d] vod set new pos[%d]", sid, static_cast<int>(base));
    // A reverse playback counts from the other end: with a base of 30 it sends 70, while a forward
    // one sends 30.
    SendCtrl(VOD_CMD_SETPOS, m_direction.load() == 2 ? 100 - base : base).Ignore();
    SendCtrl(VOD_CMD_RESUME, 0).Ignore();
    // The position counts from the new base: what came before the seek
    // must not count again.
    m_byteCount.store(0);
    if (IsByTimeKind(Kind())) {
        m_playedLen.store(0);
    }
    // Switched back only after the counters are cleared, so packets handled from here on count
    // from the new base.
    CommandCallBackContrl(link, 1).Ignore();
    return true;
}

// Runs until m_stop is set or a seek fails, then raises the exception if one is due and closes the
// link itself.
void CNetVODSession::CommandThread() {
    const int sid = m_sessionID.load();
    const int link = m_link.Load();
    m_normalExit.store(1);
    const uint32_t limit = GetGlobalCtrl()->GetTimeOutDependsOnNetwork() / kTimeoutLimitDivisor;
    // A network time-out below the divisor gives 0, which is raised to 1: 4000 / 10000 is 0, so
    // the first silent period already counts as a failure.
    m_timeoutLimit.store(limit == 0 ? 1 : limit);
    CommandAdjustRecvTimeOut(link, kDataRecvTimeOut).Ignore();
    CommandCallBackContrl(link, 1).Ignore();

    uint32_t noted = QPR_Clock_Tick();
    while (m_stop.load() == 0) {
        {
            // Asleep until a seek or the stop is asked, or the keep-alive is due.
            const uint32_t spent = QPR_Clock_Tick() - noted;
            // The unsigned difference stays right when the tick counter wraps. With 1200 spent,
            // 3800 are left; with 6000 spent nothing is left and the keep-alive is due at once.
            const uint32_t left = spent < kKeepAlivePeriodMs ? kKeepAlivePeriodMs - spent : 0;
            // A remainder that converts to 0 is raised to 1 ms, otherwise the loop would spin
            // until the period was over.
            const uint32_t wait = left == 0 ? 0 : std::max<uint32_t>(QPR_Clock_Span(left), 1);
            std::unique_lock<std::mutex> g(m_tickMutex);
            m_tickCond.wait_for(g, std::chrono::milliseconds(wait),
                                [this] { return m_stop.load() != 0 || m_seekPending.load() != 0; });
        }
        // The stop goes before a pending seek, which is then dropped.
        if (m_stop.load() != 0) {
            break;
        }
        // Taken and cleared in one step, so a request arriving later sets the flag again. Several
        // requests made before the thread wakes become one seek, to the latest base.
        if (m_seekPending.exchange(0) != 0) {
            // Read after taking the request: a seek asked meanwhile is at
            // worst counted done with the base it already set.
            const uint32_t asked = m_seekAsked.load();
            // If the play state has moved on from the seek, nothing is sent, but the request is
            // still marked done below; otherwise the position would stay at the bare base.
            if (m_playState.load() == VOD_STATE_SEEK && !CarryOutSeek(link)) {
                m_normalExit.store(0);
                break;
            }
            m_seekDone.store(asked);
        }
        // Checked on every pass, because the thread may have been woken early by a seek. Such a
        // wake-up does not restart the period.
        if (QPR_Clock_Tick() - noted >= kKeepAlivePeriodMs) {
            SendCtrl(VOD_CMD_KEEPALIVE, 0).Ignore();
            noted = QPR_Clock_Tick();
        }
    }
    // m_normalExit is 0 after a link failure before the end packet or after a failed seek. Once
    // SessionAbort has run, the same failure is expected and stays silent.
    if (m_normalExit.load() == 0 && !m_stopping.load()) {
        RaiseException(EXCEPTION_PLAYBACK, m_para.lUserID, sid);
        SDK_LOG_ERR("[%d] vod EXCEPTION_PLAYBACK uid[%d]", sid, m_para.lUserID);
    }
    CloseLink();
}

// ------------------------------------------------------------------ receive

QPR_HOT int CNetVODSession::RecvDataCallBack(void* ctx, const void* data, uint32_t length,
                                             uint32_t status) {
    auto* self = static_cast<CNetVODSession*>(ctx);
    if (self == nullptr) {
        return -1;
    }
    if (status == RECV_STATUS_DATA) {
        // Null data is passed on with length 0, so OnPacket rejects it as too short before reading
        // from it.
        return self->OnPacket(static_cast<const uint8_t*>(data), data == nullptr ? 0 : length);
    }
    if (status == RECV_STATUS_TIMEOUT) {
        return self->OnTimeout();
    }
    return self->OnLinkFailure(status);
}

// Returns 0 when the packet was taken or skipped, and -1 once the session has ended or the stream
// is found broken.
QPR_HOT int CNetVODSession::OnPacket(const uint8_t* frame, uint32_t length) {
    const int sid = m_sessionID.load();
    if (m_stop.load() != 0) {
        // Ended (by the end packet, a failure or the stop): the link may
        // still hand over what it had read, which goes nowhere.
        return -1;
    }
    if (length < kVodPacketHead) {
        // Too short to carry a packet type: the stream is out of step.
        return OnLinkFailure(RECV_STATUS_ERROR);
    }
    const uint32_t type = GetBE32(frame + 4);
    const uint32_t content = length - kVodPacketHead;
    switch (type) {
        case VOD_PACKET_HEADER: {
            // Four words come before the media header; the total time, the frame count and the
            // header length are read at offsets 4, 8 and 12.
            if (content < 16) {
                return OnLinkFailure(RECV_STATUS_ERROR);
            }
            const uint32_t headerLen = BodyWord(frame, 12);
            // The subtraction cannot wrap, since content is at least 16 here. The exact length
            // match also keeps the copy into m_header to a fixed size.
            if (headerLen != kVodMediaHeaderLen || content - 16 < headerLen) {
                SDK_LOG_ERR("[%d] vod header errlen[%d]", sid, static_cast<int>(headerLen));
                return OnLinkFailure(NET_DVR_ERR_BAD_DATA);
            }
            const uint8_t* header = frame + kVodPacketHead + 16;
            // A by-time reply carries no total time or frames: the header
            // packet does.
            m_totalTime.store(BodyWord(frame, 4));
            m_totalFrames.store(BodyWord(frame, 8));
            {
                std::lock_guard<std::recursive_mutex> g(m_deliverLock);
                std::memcpy(m_header, header, kVodMediaHeaderLen);
                m_headerLen.store(kVodMediaHeaderLen);
            }
            // The header counts towards m_byteCount but not towards m_playedLen, which holds
            // stream data only.
            m_byteCount.fetch_add(kVodMediaHeaderLen);
            Deliver(PLAYBACK_DATA_HEADER, header, kVodMediaHeaderLen);
            break;
        }
        case VOD_PACKET_DATA:
        case VOD_PACKET_DATA_B:
        case VOD_PACKET_DATA_C:
            if (content == 0) {
                // Nothing to hand on: a callback never sees an empty block.
                break;
            }
            // Counted before the delivery, so the counters already include this block while its
            // callback runs.
            m_byteCount.fetch_add(content);
            m_playedLen.fetch_add(content);
            Deliver(PLAYBACK_DATA_STREAM, frame + kVodPacketHead, content);
            break;
        case VOD_PACKET_END:
            // Both flags go up before the wake-up: m_allEnded silences later time-outs, and m_done
            // keeps a link that fails from now on from being reported as an exception.
            m_allEnded.store(1);
            m_done.store(1);
            Wake(m_stop);
            break;
        case VOD_PACKET_PROGRESS:
            if (IsByNameKind(Kind())) {
                if (content < 4) {
                    return OnLinkFailure(RECV_STATUS_ERROR);
                }
                // Turns a byte offset into a percentage: with a file size of 5000 the unit is 50,
                // and an offset of 1500 gives 30. A size below 100 gives a unit of 0, and the
                // packet is ignored rather than divided by.
                const uint32_t unit = m_fileSize.load() / 100;
                if (unit != 0) {
                    m_basePos.store(BodyWord(frame, 0) / unit);
                    m_byteCount.store(0);
                }
            } else if (IsByTimeKind(Kind())) {
                if (content < 8) {
                    return OnLinkFailure(RECV_STATUS_ERROR);
                }
                // The low word comes first: words 0x10 and 0x1 make 0x100000010.
                m_playedLen.store((uint64_t{BodyWord(frame, 4)} << 32) | BodyWord(frame, 0));
            }
            break;
        default:
            SDK_LOG_DBG("[%d] vod unknown status[%d]", sid, static_cast<int>(type));
            break;
    }
    // Only the receive thread counts time-outs: the store is skipped while
    // there is nothing to clear.
    if (m_timeoutCount.load(std::memory_order_relaxed) != 0) {
        m_timeoutCount.store(0);
    }
    return 0;
}

// Silence is normal while paused, in frame step or after the end packet, so it is not counted
// then.
int CNetVODSession::OnTimeout() {
    const uint32_t state = m_playState.load();
    if (state == VOD_STATE_PAUSED || state == VOD_STATE_FRAME || m_allEnded.load() != 0) {
        return 0;
    }
    uint32_t limit = m_timeoutLimit.load();
    if (Kind() == VOD_KIND_BY_TIME_WORDS) {
        limit *= kWordsKindTimeoutFactor;
    }
    // fetch_add returns the old count, hence the + 1. With a limit of 3, two time-outs in a row
    // are let pass and the third fails the link; a packet accepted in between starts the count
    // again.
    if (m_timeoutCount.fetch_add(1) + 1 < limit) {
        return 0;
    }
    return OnLinkFailure(RECV_STATUS_TIMEOUT);
}

// m_normalExit must be cleared before the wake-up, because the command thread reads it as soon as
// it sees the stop.
int CNetVODSession::OnLinkFailure(uint32_t status) {
    // After the end packet a failing link ends nothing that was still due.
    if (m_done.load() == 0) {
        m_normalExit.store(0);
    }
    Wake(m_stop);
    SDK_LOG_ERR(
        "[CNetVODSession::RecvDataCallBack] session_id=%d, vod error occurred in callback, "
        "status=%d",
        m_sessionID.load(), static_cast<int>(status));
    return -1;
}

// ------------------------------------------------------------------ delivery

QPR_HOT void CNetVODSession::Deliver(uint32_t type, const uint8_t* data, uint32_t length) {
    // Recorded before the callbacks run, because they get a writable pointer and could change the
    // block.
    WriteRecord(data, length);
    auto* buf = const_cast<uint8_t*>(data);
    const CNetVODSession* const outer = t_delivering;
    if (outer == this) {
        // Inside this session's own delivery: already marked or locked.
        CallBacks(type, buf, length);
        return;
    }
    // The previous value is put back at the end, so a delivery nested inside another session's
    // callback does not lose the outer mark.
    t_delivering = this;
    m_delivering.store(1);
    // The mark is stored before this look, and EnterSetter counts itself before looking at the
    // mark. Both need the default sequentially consistent order; with a weaker one each side could
    // miss the other.
    if (m_setters.load() == 0) {
        // No setter is in, and one that comes now waits for the mark.
        CallBacks(type, buf, length);
        m_delivering.store(0);
        // A setter that counts itself in after this look finds the mark already cleared and does
        // not sleep, so skipping the notification loses nothing.
        if (m_setters.load() != 0) {
            m_delivering.notify_all();
        }
    } else {
        // The mark is withdrawn before the lock is sought, so a waiting setter can go ahead and
        // this delivery runs under the lock.
        m_delivering.store(0);
        m_delivering.notify_all();
        std::lock_guard<std::recursive_mutex> g(m_deliverLock);
        CallBacks(type, buf, length);
    }
    t_delivering = outer;
}

QPR_HOT void CNetVODSession::CallBacks(uint32_t type, uint8_t* data, uint32_t length) {
    const int sid = m_sessionID.load();
    // Both slots may be filled; the older callback then gets the block first, and the other sees
    // whatever it changed in the buffer.
    if (m_oldCallBack != nullptr) {
        m_oldCallBack(sid, type, data, length, m_oldUser);
    }
    if (m_dataCallBack != nullptr) {
        m_dataCallBack(sid, type, data, length, m_dataUser);
    }
}

void CNetVODSession::EnterSetter() {
    m_setters.fetch_add(1);
    if (t_delivering == this) {
        return;  // from this session's callback: its delivery waits for us
    }
    // Looks again after each wake-up, because a following delivery may have set the mark for a
    // moment before noticing the setter.
    for (;;) {
        const uint32_t marked = m_delivering.load();
        if (marked == 0) {
            return;
        }
        m_delivering.wait(marked);
    }
}

// Must match every EnterSetter, including one that returned early from a callback; a count left
// over would send all later deliveries through the lock.
void CNetVODSession::LeaveSetter() {
    m_setters.fetch_sub(1);
}

QPR_HOT void CNetVODSession::WriteRecord(const uint8_t* data, uint32_t length) {
    if (!m_recordLockMade || !m_recording.load()) {
        return;
    }
    const QPR_MutexGuard record(&m_recordLock);
    // Checked again under the lock, because StopRecording may have closed the file since the test
    // of m_recording above.
    if (m_recordFile != -1) {
        uint32_t written = 0;
        // A short write counts as a failure too: 60 of 100 bytes sets the flag. The stream still
        // goes on to the callbacks.
        if (QPR_WriteFile(m_recordFile, data, static_cast<int32_t>(length), &written) != 0 ||
            written != length) {
            m_recordFailed = true;
        }
    }
}

// ------------------------------------------------------------------ stop

void CNetVODSession::SessionAbort() {
    // Set before the link is stopped, so that the failure this may cause in the receive function
    // raises no exception.
    m_stopping.store(true);
    m_link.WithLink([](int link) {
        if (link != -1) {
            StopLinkInConnection(link).Ignore();
        }
    });
}

// Aborts the link first so that a command thread busy discarding data comes back, then waits for
// it. It must therefore not be called on the command thread, which would wait for itself.
void CNetVODSession::SessionStop() {
    SessionAbort();
    if (m_thread != QPR_INVALID_HANDLE) {
        Wake(m_stop);
        QPR_Thread_Wait(m_thread);
        m_thread = QPR_INVALID_HANDLE;
    }
    // Needed when no command thread was ever created, since otherwise that thread closes the link.
    CloseLink();
    StopRecording();
    if (m_sessionID.load() != -1) {
        if (m_linkCounted) {
            GetUserCtrl()->DecreaseLongLinkNumByUIDType(UID_LINK_PLAYBACK, m_para.lUserID).Ignore();
            m_linkCounted = false;
        }
        // m_para is read without a lock by the command thread and the receive function, so it is
        // wiped only after the thread has ended and the link is closed. The user ID is then set to
        // -1, as the wipe alone would leave 0.
        std::memset(&m_para, 0, sizeof m_para);
        m_para.lUserID = -1;
        m_userID.store(-1);
        m_sessionID.store(-1);
    }
}

void CNetVODSession::StopRecording() {
    if (!m_recordLockMade) {
        return;
    }
    // Waits for a block being written to finish, so the file is never closed in the middle of a
    // write.
    const QPR_MutexGuard record(&m_recordLock);
    if (m_recordFile != -1) {
        QPR_CloseFile(m_recordFile);
        m_recordFile = -1;
        m_recording.store(false);
    }
}

}  // namespace netsdk
