// The playback session's controls: play-state commands, position, seeks,
// data callbacks, recording to a file, captures and record labels.
#include <cinttypes>
#include <cstring>

#include "base/protocol/CommandLink.h"
#include "base/protocol/Protocol.h"
#include "base/sdklog/SdkLog.h"
#include "base/usercontrol/UserCtrl.h"
#include "module/vod/NetVODSession.h"

namespace netsdk {

namespace {

// Devices up to these protocol versions know no start offset and no seek
// to a time.
constexpr uint32_t kLastVersionWithoutOffset = 0x0300209B;
// Both limits are inclusive, as the checks use <=: a device at exactly 0x040028C0 is still refused
// a seek to a time, and 0x040028C1 is the first version accepted.
constexpr uint32_t kLastVersionWithoutTimeSeek = 0x040028C0;
// Size of the label structure, which also travels as its own first word; with the 16-byte UUID in
// front the message is 128 bytes.
constexpr uint32_t kLabelLen = 112;
// The leading 16 bytes carry the label's UUID and the other 20 stay zero.
constexpr uint32_t kLabelIdentifyBodyLen = 36;
constexpr uint32_t kLabelIdentifyReplyLen = 72;

// The version starts at 0, so a lookup that fails without writing it counts as older than both
// limits, and the caller refuses the operation.
uint32_t ProtocolVersionOf(int user) {
    uint32_t v = 0;
    GetUserCtrl()->GetDvrProtocolVersion(user, &v).Ignore();
    return v;
}

}  // namespace

// ------------------------------------------------------------------ play state

Result CNetVODSession::VODCtrlStart(uint32_t offset, uint32_t* fileSize) {
    // Offset 0 is a plain start that every version knows, so the version is looked up for other
    // offsets only.
    if (offset != 0 && ProtocolVersionOf(m_para.lUserID) <= kLastVersionWithoutOffset) {
        return Fail(NET_DVR_ERR_NOT_SUPPORTED);
    }
    // The byte count begins at the offset, not at 0, because the position of a by-name playback is
    // worked out from it against the file size.
    m_byteCount.store(offset);
    m_playState.store(VOD_STATE_PLAYING);
    m_allEnded.store(0);
    if (fileSize != nullptr) {
        *fileSize = m_fileSize.load();
    }
    return SendCtrl(VOD_CMD_START, offset);
}

// Only tells the device to stop and notes the state; the session keeps its slot, which the
// engine's VODStop gives up.
Result CNetVODSession::VODCtrlStop() {
    m_playState.store(VOD_STATE_STOPPED);
    return SendCtrl(VOD_CMD_STOP, 0);
}

Result CNetVODSession::VODCtrlPause() {
    // A second pause succeeds without sending the command again.
    if (m_playState.load() == VOD_STATE_PAUSED) {
        return kOk;
    }
    SDK_LOG_DBG("[%d]VOD_PAUSE", m_sessionID.load());
    m_playState.store(VOD_STATE_PAUSED);
    return SendCtrl(VOD_CMD_PAUSE, 0);
}

// Sends the command whatever the state is, unlike ResumeIfPaused, and sets the state itself.
Result CNetVODSession::VODCtrlResume() {
    m_playState.store(VOD_STATE_RESUMED);
    return SendCtrl(VOD_CMD_RESUME, 0);
}

// Leaves m_playState to the caller, which must call this before storing its new state: once the
// paused state is overwritten, the resume would no longer be sent. A failed send does not stop the
// change of state.
void CNetVODSession::ResumeIfPaused() {
    if (m_playState.load() == VOD_STATE_PAUSED) {
        SendCtrl(VOD_CMD_RESUME, 0).Ignore();
    }
}

// Fast, slow and single-frame play exist here as states only; apart from a needed resume nothing
// is sent to the device.
Result CNetVODSession::VODCtrlFast() {
    ResumeIfPaused();
    m_playState.store(VOD_STATE_FAST);
    return kOk;
}

Result CNetVODSession::VODCtrlSlow() {
    ResumeIfPaused();
    m_playState.store(VOD_STATE_SLOW);
    return kOk;
}

Result CNetVODSession::VODCtrlOneByOne() {
    ResumeIfPaused();
    m_playState.store(VOD_STATE_FRAME);
    return kOk;
}

// The resume and the new state take effect although the call reports an error, so a failure here
// does not mean that nothing changed.
Result CNetVODSession::VODCtrlNormal() {
    ResumeIfPaused();
    m_playState.store(VOD_STATE_PLAYING);
    // There is no local player to play at normal speed.
    return Fail(NET_DVR_ERR_CALL_ORDER);
}

// Checks the range alone: levels 0 to 2 succeed, and nothing is stored or sent.
Result CNetVODSession::VODCtrlThrowBFrame(uint32_t level) {
    return level > 2 ? Fail(NET_DVR_ERR_PARAMETER) : kOk;
}

Result CNetVODSession::VODCtrlSetStreamSpeed(uint32_t speed) {
    return SendCtrl(VOD_CMD_SPEED, speed);
}

// In milliseconds or any other unit, this is the same total that VODCtrlGetPos sets the played
// length against in a by-time playback.
Result CNetVODSession::VODCtrlPlayGetTotalLen(uint64_t* out) {
    if (out == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    *out = m_totalLen.load();
    return kOk;
}

// ------------------------------------------------------------------ position and seeks

Result CNetVODSession::VODCtrlSetPos(uint32_t percent) {
    if (percent > 100) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    m_playState.store(VOD_STATE_SEEK);
    // Direction 2 keeps the base mirrored: a caller's 30 is stored as 70, and VODCtrlGetPos turns
    // it back into 30.
    m_basePos.store(m_direction.load() == 2 ? 100 - percent : percent);
    // Until the command thread has carried the seek out, the position is
    // the new base alone: the counters still hold what was played before.
    m_seekAsked.fetch_add(1);
    // Only wakes the command thread, so success means that the seek was asked for, not that it was
    // done.
    Wake(m_seekPending);
    return kOk;
}

// The tests run by rank: an abnormal end hides the finished state, which hides a pending seek, and
// only then are the counters used. A session of neither kind reports 0, before any mirroring.
Result CNetVODSession::VODCtrlGetPos(uint32_t* position) {
    if (position == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    const int sid = m_sessionID.load();
    const uint32_t base = m_basePos.load();
    uint32_t pos = 0;
    if (m_normalExit.load() == 0) {
        SDK_LOG_INF("[%d] not NormalExit finish %d", sid, 200);
        pos = PLAYBACK_POS_ABNORMAL;
    } else if (m_done.load() != 0) {
        pos = PLAYBACK_POS_FINISHED;
    } else if (m_seekAsked.load() != m_seekDone.load()) {
        pos = base;
    } else if (IsByNameKind(Kind())) {
        // By-name playback measures bytes received against the file's size, by-time playback
        // measures played length against total length.
        const uint32_t count = m_byteCount.load();
        pos = VODPositionOf(base, count, m_fileSize.load());
        SDK_LOG_DBG("[%d] vod %d cur %d", sid, static_cast<int>(pos), static_cast<int>(count));
    } else if (IsByTimeKind(Kind())) {
        const uint64_t played = m_playedLen.load();
        const uint64_t total = m_totalLen.load();
        pos = VODPositionOf(base, played, total);
        SDK_LOG_DBG("[%d] time vod %d cur %d, m_nTimePlayLen[%" PRIu64 "], m_nTimeTotalLen[%" PRIu64
                    "]",
                    sid, static_cast<int>(base), static_cast<int>(pos), played, total);
    }
    // Undoes the mirroring of VODCtrlSetPos; the abnormal value is a code and not a percentage, so
    // it must pass through unchanged.
    if (m_direction.load() == 2 && pos != PLAYBACK_POS_ABNORMAL) {
        pos = 100 - pos;
    }
    *position = pos;
    return kOk;
}

// Unlike VODCtrlSetPos this seeks on the caller's thread. The order matters: link callback off,
// device paused, buffered data dropped, new time sent, device resumed, callback on again.
Result CNetVODSession::VODCtrlPlaySetTime(const __fTIME* time) {
    if (time == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    if (ProtocolVersionOf(m_para.lUserID) <= kLastVersionWithoutTimeSeek) {
        return Fail(NET_DVR_ERR_NOT_SUPPORTED);
    }
    const int link = m_link.Load();
    // Without a link there is nothing to seek on, and the call succeeds without sending anything.
    if (link == -1) {
        return kOk;
    }
    CommandCallBackContrl(link, 0).Ignore();
    SendCtrl(VOD_CMD_PAUSE, 0).Ignore();
    // Data already in the socket belongs to the old position and has to go before the seek. On
    // failure the link callback is switched on again, and the cleared m_normalExit makes
    // VODCtrlGetPos report an abnormal end.
    if (const Result r = CommandAbandonDataInSocketBuffer(link); !r.ok()) {
        CommandCallBackContrl(link, 1).Ignore();
        m_normalExit.store(0);
        SDK_LOG_DBG("[%d] vod set time release buffer failed", m_sessionID.load());
        return r;
    }
    // Year to second go out as six big-endian 32-bit words at offsets 0 to 20, 24 bytes in all, so
    // kVodTimeWords must not be less than 6.
    uint8_t body[4 * kVodTimeWords];
    PutBE32(body, time->dwYear);
    PutBE32(body + 4, time->dwMonth);
    PutBE32(body + 8, time->dwDay);
    PutBE32(body + 12, time->dwHour);
    PutBE32(body + 16, time->dwMinute);
    PutBE32(body + 20, time->dwSecond);
    SendOnLink(VOD_CMD_SEEK_TIME, body, sizeof body).Ignore();
    // Reset before the resume, so that bytes arriving from the new position are not wiped from the
    // count.
    m_byteCount.store(0);
    SendCtrl(VOD_CMD_RESUME, 0).Ignore();
    CommandCallBackContrl(link, 1).Ignore();
    return kOk;
}

// ------------------------------------------------------------------ callbacks

bool CNetVODSession::HeaderKept() const {
    // A header counts as kept only with a length and a first byte that is not zero. The callers
    // here hold m_deliverLock, so length and bytes belong together.
    return m_headerLen.load() != 0 && m_header[0] != 0;
}

// Shared by the old and the V40 callback. A callback set after the stream's header has arrived is
// handed that header at once, before it goes into its slot, so that it can make sense of the data
// that follows.
template <class CallBack, class User>
void CNetVODSession::SetCallBack(CallBack callback, User user, CallBack* slot, User* userSlot) {
    EnterSetter();
    {
        // The lock is recursive, so a callback that sets a callback from within its header call
        // does not block on this lock.
        std::lock_guard<std::recursive_mutex> g(m_deliverLock);
        if (callback != nullptr && HeaderKept()) {
            callback(m_sessionID.load(), PLAYBACK_DATA_HEADER, m_header, m_headerLen.load(), user);
        }
        *slot = callback;
        *userSlot = user;
    }
    LeaveSetter();
}

// The two setters fill separate slots, so setting one callback leaves the other in place.
Result CNetVODSession::VODFuncSetPlayDataCallBack(VOD_DATA_CALLBACK callback, uint32_t user) {
    SetCallBack(callback, user, &m_oldCallBack, &m_oldUser);
    return kOk;
}

Result CNetVODSession::VODFuncSetPlayDataCallBack_V40(PLAY_DATA_CALLBACK_V40 callback, void* user) {
    SetCallBack(callback, user, &m_dataCallBack, &m_dataUser);
    return kOk;
}

// ------------------------------------------------------------------ recording

Result CNetVODSession::VODFuncStartWriteFile(const char* path) {
    if (path == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    if (!m_recordLockMade) {
        return Fail(NET_DVR_ERR_CALL_ORDER);
    }
    // m_recordFile holds a single descriptor, so an earlier recording has to end before the new
    // one takes its place.
    StopRecording();
    // The header is read under the delivery lock first: the receive thread
    // takes the record lock while it holds no delivery lock.
    uint8_t header[kVodHeaderBufLen];
    uint32_t headerLen = 0;
    {
        std::lock_guard<std::recursive_mutex> g(m_deliverLock);
        if (HeaderKept()) {
            headerLen = m_headerLen.load();
            std::memcpy(header, m_header, sizeof header);
        }
    }
    // Held until the header is written, so that the receive thread, which needs the same lock,
    // cannot put a block in front of it.
    const QPR_MutexGuard record(&m_recordLock);
    // Owner read and write only: a recording is nobody else's to read.
    const int32_t fd = QPR_OpenFile(path, QPR_FILE_WRITE | QPR_FILE_CREATE | QPR_FILE_TRUNCATE,
                                    QPR_FILE_PERM_WRITE);
    if (fd == -1) {
        return Fail(NET_DVR_ERR_CREATE_FILE);
    }
    m_recordFile = fd;
    m_recording.store(true);
    m_recordFailed = false;
    if (headerLen != 0) {
        uint32_t written = 0;
        if (QPR_WriteFile(fd, header, static_cast<int32_t>(headerLen), &written) != 0 ||
            written != headerLen) {
            // A header that was not fully written does not fail the start; the flag is kept and
            // VODFuncStopWriteFile reports it.
            m_recordFailed = true;
        }
    }
    return kOk;
}

// Takes the descriptor out under the lock and closes it afterwards, so the receive thread neither
// waits for the close nor writes to a closed file.
Result CNetVODSession::VODFuncStopWriteFile() {
    if (!m_recordLockMade) {
        return Fail(NET_DVR_ERR_CALL_ORDER);
    }
    int32_t fd;
    bool failed;
    {
        const QPR_MutexGuard record(&m_recordLock);
        fd = m_recordFile;
        failed = m_recordFailed;
        m_recordFile = -1;
        m_recording.store(false);
        m_recordFailed = false;
    }
    // No recording was running, as on a second stop in a row.
    if (fd == -1) {
        const uint32_t kind = Kind();
        if (kind == VOD_KIND_BY_NAME_FLAG || kind == VOD_KIND_BY_TIME_FLAG) {
            // These kinds leave the caller's error as it was; a failure
            // still needs a code, so it is 12 where there was none.
            const uint32_t last = GetGlobalCtrl()->GetLastError();
            return Fail(last != 0 ? last : NET_DVR_ERR_CALL_ORDER);
        }
        return Fail(NET_DVR_ERR_CALL_ORDER);
    }
    const bool closed = QPR_CloseFile(fd) == 0;
    // A block the file did not take is reported here, where a caller
    // hears it: the receive thread has nobody to tell.
    if (failed || !closed) {
        return Fail(NET_DVR_ERR_WRITE_FILE);
    }
    return kOk;
}

// ------------------------------------------------------------------ captures, OSD time

Result CNetVODSession::VODFuncCapturePicture(const char* path) {
    // With kCapturePathLen above 256, a path of 256 characters passes and one of 257 is refused.
    if (path == nullptr || strnlen(path, kCapturePathLen) >= 257) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    const uint32_t state = m_playState.load();
    if (state == VOD_STATE_PAUSED || state == VOD_STATE_FRAME) {
        return Fail(NET_DVR_ERR_CALL_ORDER);
    }
    // Path and flag change under one lock, so CaptureRequested cannot see the flag beside a
    // half-written path.
    std::lock_guard<std::mutex> g(m_captureLock);
    std::memset(m_capturePath, 0, sizeof m_capturePath);
    std::strncpy(m_capturePath, path, kCapturePathLen);
    m_captureFlag.store(1);
    return kOk;
}

// Reading does not clear the request, and the path is copied even when none is pending. It is cut
// to fit: a size of 8 gives at most 7 characters and the zero.
bool CNetVODSession::CaptureRequested(char* path, uint32_t size) const {
    std::lock_guard<std::mutex> g(m_captureLock);
    if (path != nullptr && size != 0) {
        std::strncpy(path, m_capturePath, size - 1);
        path[size - 1] = 0;
    }
    return m_captureFlag.load() != 0;
}

// A valid pointer still gets the call-order error, and out is not written.
Result CNetVODSession::VODFuncGetOSDTime(__fTIME* out) {
    if (out == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    return Fail(NET_DVR_ERR_CALL_ORDER);
}

// ------------------------------------------------------------------ record label

Result CNetVODSession::VODInsertRecordLabel(const tagNET_DVR_RECORD_LABEL* label,
                                            tagNET_DVR_LABEL_IDENTIFY* identify) {
    if (label == nullptr || identify == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    // Zeroed first, so the gaps in the label, such as bytes 29 to 31 after the flag, go out as
    // zeros.
    uint8_t body[16 + kLabelLen] = {};
    if (QPR_GetUUID(body) != 0) {
        return Fail(NET_DVR_ERR_RESOURCE);
    }
    // Within the label the length is at 0, the time at 4 to 27, the flag at 28 and the name at 32,
    // which leaves the name at most 80 bytes.
    uint8_t* dev = body + 16;
    PutBE32(dev, kLabelLen);
    const __fTIME& t = label->struTimeLabel;
    PutBE32(dev + 4, t.dwYear);
    PutBE32(dev + 8, t.dwMonth);
    PutBE32(dev + 12, t.dwDay);
    PutBE32(dev + 16, t.dwHour);
    PutBE32(dev + 20, t.dwMinute);
    PutBE32(dev + 24, t.dwSecond);
    dev[28] = label->byFlag;
    std::memcpy(dev + 32, label->sLabelName, sizeof label->sLabelName);
    NETSDK_TRY(SendOnLink(VOD_CMD_LABEL, body, sizeof body));

    uint8_t request[kLabelIdentifyBodyLen] = {};
    // The same UUID names the label in both messages, which ties the identifier asked for here to
    // the label just sent. The insert must therefore go first, on the playback link; this query is
    // a command of its own for the user.
    std::memcpy(request, body, 16);
    uint8_t reply[kLabelIdentifyReplyLen] = {};
    NETSDK_TRY(SimpleCommandToDvr(m_para.lUserID, VOD_CMD_LABEL_IDENTIFY, request, sizeof request,
                                  0, reply, sizeof reply, nullptr));
    // Reached only when both exchanges succeeded; on failure identify is left as it was.
    std::memcpy(identify->byIdentify, reply, sizeof identify->byIdentify);
    return kOk;
}

}  // namespace netsdk
