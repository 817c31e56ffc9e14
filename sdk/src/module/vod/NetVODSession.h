// One remote playback: one long command link to the device over which the
// request goes out, the stream comes back in length-prefixed packets and
// the play-state commands (start, pause, resume, seek, stop, keep-alive)
// go out; a command thread per session keeps the link alive, carries out
// seeks and raises EXCEPTION_PLAYBACK when the link broke.
//
// Threads: the caller's (controls, stop), the command thread and the link's
// receive thread (packets, data callbacks, record-file writes). Flags and
// counters are atomics. The link ID is published and retired under the
// link lock, and every send on the link holds it, so nothing ever sends on
// or stops a link ID that has been closed (and perhaps handed out again).
// Header replay and data delivery share one delivery lock, so a callback
// installed while the header arrives gets it exactly once and before any
// data.
#ifndef NET_SDK_NETVODSESSION_H
#define NET_SDK_NETVODSESSION_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include <netsdk/NetSdkPlayback.h>
#include "base/globalcontrol/Result.h"
#include "module/ModuleSession.h"
#include "module/SessionLink.h"
#include "module/vod/VODRequest.h"
#include <qpr/qpr.h>

namespace netsdk {

// The older data callback: the same arguments with a u32 user value.
using VOD_DATA_CALLBACK = void (*)(int32_t handle, uint32_t type, uint8_t* buffer, uint32_t length,
                                   uint32_t user);
// A drawing function of a local player (a playback has none).
using VOD_DRAW_FUNC = void (*)(int32_t handle, void* dc, uint32_t user);

// A record label as the caller gives it (72 bytes).
struct tagNET_DVR_RECORD_LABEL {
    uint32_t dwSize;
    __fTIME struTimeLabel;
    uint8_t byFlag;
    uint8_t byRes[3];
    uint8_t sLabelName[40];
};
static_assert(sizeof(tagNET_DVR_RECORD_LABEL) == 72);
static_assert(offsetof(tagNET_DVR_RECORD_LABEL, byFlag) == 28);
static_assert(offsetof(tagNET_DVR_RECORD_LABEL, sLabelName) == 32);

// What the device answers for an inserted label (64 bytes).
struct tagNET_DVR_LABEL_IDENTIFY {
    uint8_t byIdentify[64];
};
static_assert(sizeof(tagNET_DVR_LABEL_IDENTIFY) == 64);

// Play states.
constexpr uint32_t VOD_STATE_NONE = 0;
constexpr uint32_t VOD_STATE_PLAYING = 1;
constexpr uint32_t VOD_STATE_STOPPED = 2;
constexpr uint32_t VOD_STATE_PAUSED = 4;
constexpr uint32_t VOD_STATE_FAST = 5;
constexpr uint32_t VOD_STATE_SLOW = 6;
constexpr uint32_t VOD_STATE_SEEK = 7;
constexpr uint32_t VOD_STATE_FRAME = 8;
constexpr uint32_t VOD_STATE_RESUMED = 9;

class CNetVODSession : public CBaseSession<CNetVODSession> {
public:
    static constexpr uint32_t kPoolGrowth = 4;
    static constexpr uint32_t kCapturePathLen = 260;

    CNetVODSession();
    ~CNetVODSession() override;

    int GetSessionUserIndex() override { return m_userID.load(); }
    void SessionStop() override;
    void SessionFini() override;
    // Stops the link: a seek that discards what a device keeps sending
    // (on the caller's thread or the command thread) ends at once.
    void SessionAbort() override;

    Result VODInit();
    Result VODStart(int sessionID, const __VOD_PARA* para);

    Result VODCtrlStart(uint32_t offset, uint32_t* fileSize);
    Result VODCtrlStop();
    Result VODCtrlPause();
    Result VODCtrlResume();
    Result VODCtrlSetPos(uint32_t percent);
    Result VODCtrlGetPos(uint32_t* position);
    Result VODCtrlFast();
    Result VODCtrlSlow();
    Result VODCtrlOneByOne();
    Result VODCtrlNormal();
    Result VODCtrlOpenSound() { return kOk; }
    Result VODCtrlCloseSound() { return kOk; }
    Result VODCtrlOpenSoundShare() { return kOk; }
    Result VODCtrlCloseSoundShare() { return kOk; }
    Result VODCtrlSetVolume(uint16_t) { return kOk; }
    Result VODCtrlGetPlayedTime(uint32_t*) { return Fail(NET_DVR_ERR_CALL_ORDER); }
    Result VODCtrlGetPlayedFrames(uint32_t*) { return Fail(NET_DVR_ERR_CALL_ORDER); }
    Result VODCtrlGetTotalTime(uint32_t* out) { return WriteOut(out, m_totalTime.load()); }
    Result VODCtrlGetTotalFrames(uint32_t* out) { return WriteOut(out, m_totalFrames.load()); }
    Result VODCtrlThrowBFrame(uint32_t level);
    Result VODCtrlSetStreamSpeed(uint32_t speed);
    Result VODCtrlPlayBackward(uint32_t, uint32_t*) { return kOk; }
    Result VODCtrlGetFileSize(uint32_t* out) { return WriteOut(out, m_fileSize.load()); }
    Result VODCtrlPlaySetTime(const __fTIME* time);
    Result VODCtrlPlayGetTotalLen(uint64_t* out);
    Result VODCtrlChangeSequence(const __fTIME*) { return Fail(NET_DVR_ERR_NOT_SUPPORTED); }

    Result VODFuncSetPlayDataCallBack(VOD_DATA_CALLBACK callback, uint32_t user);
    Result VODFuncSetPlayDataCallBack_V40(PLAY_DATA_CALLBACK_V40 callback, void* user);
    Result VODFuncRigisterDrawFun(VOD_DRAW_FUNC, uint32_t) { return Fail(NET_DVR_ERR_CALL_ORDER); }
    Result VODFuncCapturePicture(const char* path);
    Result VODFuncGetPlayerPort(int32_t*) { return Fail(NET_DVR_ERR_CALL_ORDER); }
    Result VODFuncRefreshPlay() { return Fail(NET_DVR_ERR_CALL_ORDER); }
    Result VODFuncStartWriteFile(const char* path);
    Result VODFuncStopWriteFile();
    Result VODFuncGetOSDTime(__fTIME* out);
    Result VODFuncCapturePictureBlock(const char*, uint32_t) {
        return Fail(NET_DVR_ERR_CALL_ORDER);
    }
    Result VODInsertRecordLabel(const tagNET_DVR_RECORD_LABEL* label,
                                tagNET_DVR_LABEL_IDENTIFY* identify);

    // The link's receive function (public for the SDK's tests and fuzz
    // target): one packet (status 0) or a receive status.
    static int RecvDataCallBack(void* ctx, const void* data, uint32_t length, uint32_t status);

    // Read-outs for the SDK's tests.
    uint32_t PlayState() const { return m_playState.load(); }
    uint32_t TimeoutLimit() const { return m_timeoutLimit.load(); }
    int LinkID() const { return m_link.Load(); }
    bool CaptureRequested(char* path, uint32_t size) const;
    // Takes the session ID and the request, as VODStart does before it
    // links; the receive function then works without a link (the fuzz
    // target and the packet tests drive it so).
    void AdoptRequest(int sessionID, const __VOD_PARA& para);
    // Takes the body of the link's reply (file size, total time, ...).
    Result TakeReply(const uint8_t* body, uint32_t length);

private:
    static void* CommandThreadEntry(void* arg);
    void CommandThread();
    Result LinkToDvr();
    // One seek of the command thread; false when the socket's data could
    // not be discarded.
    bool CarryOutSeek(int link);
    // A play-state command with one u32 body word on the link.
    Result SendCtrl(uint32_t command, uint32_t value);
    Result SendOnLink(uint32_t command, const void* body, uint32_t length);
    // Fast, slow, frame step and normal speed first resume a paused device.
    void ResumeIfPaused();
    void CloseLink();
    void StopRecording();
    void CopyRequest(const __VOD_PARA& para);
    int OnPacket(const uint8_t* data, uint32_t length);
    int OnTimeout();
    int OnLinkFailure(uint32_t status);
    // Writes the block to the record file and hands it to the callbacks.
    void Deliver(uint32_t type, const uint8_t* data, uint32_t length);
    void CallBacks(uint32_t type, uint8_t* data, uint32_t length);
    // Hands the kept header to a new callback and puts it in its slot.
    // A setter first announces itself and waits for a delivery made
    // without the delivery lock to end, unless it is called from that
    // delivery's own callback; it then takes the lock.
    template <class CallBack, class User>
    void SetCallBack(CallBack callback, User user, CallBack* slot, User* userSlot);
    void EnterSetter();
    void LeaveSetter();
    void WriteRecord(const uint8_t* data, uint32_t length);
    bool HeaderKept() const;
    static Result WriteOut(uint32_t* out, uint32_t value) {
        if (out == nullptr) {
            return Fail(NET_DVR_ERR_PARAMETER);
        }
        *out = value;
        return kOk;
    }
    uint32_t Kind() const { return m_para.dwType; }

    // What the receive thread reads or writes for every packet comes first
    // and together: a thread woken for one packet then finds it in one or
    // two cache lines.
    std::atomic<uint32_t> m_stop{0};
    std::atomic<int> m_sessionID{-1};
    std::atomic<uint32_t> m_byteCount{0};
    std::atomic<uint32_t> m_timeoutCount{0};
    std::atomic<uint64_t> m_playedLen{0};
    // Whether a recording file is open: packets skip the lock while none is.
    std::atomic<bool> m_recording{false};
    bool m_recordLockMade = false;
    // A delivery runs without the delivery lock while no setter is in:
    // the receive thread marks it (m_delivering) and a setter counts itself
    // in (m_setters) and waits for the mark to clear before it takes the
    // lock; with a setter in, deliveries take the lock. Each side looks at
    // the other's word after writing its own, so one of them sees the
    // other.
    std::atomic<uint32_t> m_delivering{0};
    std::atomic<uint32_t> m_setters{0};
    // Callbacks, written under m_deliverLock by setters (see above).
    PLAY_DATA_CALLBACK_V40 m_dataCallBack = nullptr;
    void* m_dataUser = nullptr;
    VOD_DATA_CALLBACK m_oldCallBack = nullptr;
    uint32_t m_oldUser = 0;
    std::recursive_mutex m_deliverLock;
    __VOD_PARA m_para{};  // written before the threads start and after they end

    CSessionLink m_link;
    uint32_t m_blockStart[kVodTimeWords] = {};  // kind 6 time records, by value
    uint32_t m_blockStop[kVodTimeWords] = {};
    std::atomic<int> m_userID{-1};
    uint8_t m_header[kVodHeaderBufLen] = {};  // guarded by m_deliverLock
    std::atomic<uint32_t> m_headerLen{0};
    std::atomic<uint32_t> m_basePos{0};
    std::atomic<uint32_t> m_fileSize{0};
    std::atomic<uint32_t> m_totalTime{0};
    std::atomic<uint32_t> m_totalFrames{0};
    QPR_HANDLE m_thread = QPR_INVALID_HANDLE;
    int32_t m_recordFile = -1;  // guarded by m_recordLock
    bool m_recordFailed = false;
    QPR_MUTEX_T m_recordLock;
    std::atomic<uint32_t> m_captureFlag{0};
    char m_capturePath[kCapturePathLen + 1] = {};  // guarded by m_captureLock
    mutable std::mutex m_captureLock;
    std::atomic<uint32_t> m_done{0};
    std::atomic<uint32_t> m_seekPending{0};
    // Seeks asked by percent and seeks the command thread has taken: while
    // they differ the position is the base alone.
    std::atomic<uint32_t> m_seekAsked{0};
    std::atomic<uint32_t> m_seekDone{0};
    std::atomic<uint32_t> m_playState{VOD_STATE_NONE};
    std::atomic<uint32_t> m_allEnded{0};
    std::atomic<uint32_t> m_timeoutLimit{1};
    std::atomic<uint32_t> m_normalExit{1};
    std::atomic<uint64_t> m_totalLen{0};
    std::atomic<uint32_t> m_direction{1};
    std::atomic<bool> m_stopping{false};  // the stop began: nothing more is raised
    bool m_linkCounted = false;
    // The command thread sleeps on these until there is work: a seek, the
    // stop, the keep-alive's time. Wake sets a flag it waits for.
    void Wake(std::atomic<uint32_t>& flag);
    std::mutex m_tickMutex;
    std::condition_variable m_tickCond;
};

}  // namespace netsdk

#endif
