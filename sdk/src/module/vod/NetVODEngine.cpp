/*
 * Turns a playback handle, which is the index of a session slot, into a call on the session living
 * there. VODInit raises a use count that VODStart requires; VODStart then takes a slot, starts a
 * session in it under the slot's mutex and returns the slot as the handle. The control and data
 * operations go through Forward, which leaves finding the session to WithSession and passes the
 * session's result back unchanged. Argument checks and playback state therefore belong to the
 * session, while this code looks after slots and their life.
 */
#include "module/vod/NetVODEngine.h"

#include <utility>

#include "base/sdklog/SdkLog.h"

namespace netsdk {

namespace {

using S = CNetVODSession;

// The session operation of the handle's slot, on a live session.
template <typename... P, typename... A>
Result Forward(int handle, Result (S::*op)(P...), A&&... args) {
    // The lambda refers to arguments in Forward's own frame and forwards them, so it has to run
    // before WithSession returns, and no more than once.
    return CNetVODModule::WithSession(handle,
                                      [&](S* s) { return (s->*op)(std::forward<A>(args)...); });
}

}  // namespace

// The engine is built once, even when several threads make the first call together, and is never
// deleted, so it stays usable while static objects are destroyed at exit.
CNetVODInterface* GetNetVODInterface() noexcept {
    static CNetVODEngine* engine = new CNetVODEngine();
    return engine;
}

CNetVODEngine::CNetVODEngine() {
    // Registers the module's force-close function for link type 1.
    SessionManage();
}

Result CNetVODEngine::VODInit() {
    // VODStart refuses to work while this count is 0, so one VODInit has to come before the first
    // start.
    SessionManage().m_useCount.fetch_add(1);
    return kOk;
}

// Writes the handle once a slot has been asked for: the slot index on success, -1 on failure. The
// two refusals before that, for a null pointer and a missing VODInit, leave it untouched.
Result CNetVODEngine::VODStart(const __VOD_PARA* para, int32_t* handle) {
    if (handle == nullptr || para == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    Engine& e = SessionManage();
    if (e.m_useCount.load() == 0) {
        return Fail(NET_DVR_ERR_CALL_ORDER);
    }
    int slot = -1;
    // No slot was taken, so there is nothing to undo.
    if (const Result r = e.AllocSession(&slot); !r.ok()) {
        *handle = -1;
        return r;
    }
    // The start runs under the slot mutex: a force-close of the slot while
    // it is still starting waits for the start instead of freeing the
    // session under it (control calls refuse a starting slot).
    Result r = Fail(NET_DVR_ERR_CALL_ORDER);
    {
        const QPR_MutexGuard slotLock(e.SlotMutex(slot));
        S* s = e.Session(slot);
        // The slot may have been emptied between its allocation and the lock; r then keeps the
        // call-order error it was set to, and there is no session to clean up.
        if (s != nullptr) {
            r = s->VODInit();
            if (r.ok()) {
                r = s->VODStart(slot, para);
            }
            if (!r.ok()) {
                SDK_LOG_ERR("[%d] VODStart failed, UserID[%d]", slot, para->lUserID);
                // A failed init or start is undone here, still under the slot mutex: the session
                // is wound down first and then its slot destroyed. The other order would leave s
                // pointing to a session that is gone.
                s->SessionFini();
                e.DestroySessionByIndex(slot);
            } else {
                // The slot is tied to the user only once the session has started, so a failed
                // start leaves no such tie.
                e.SetSlotUser(slot, para->lUserID);
            }
        }
    }
    *handle = r.ok() ? slot : -1;
    return r;
}

// From here on each operation names its session counterpart; the handle is used up in finding the
// session and is not passed on.
Result CNetVODEngine::VODCtrlStart(int h, uint32_t offset, uint32_t* fileSize) {
    return Forward(h, &S::VODCtrlStart, offset, fileSize);
}
Result CNetVODEngine::VODCtrlStop(int h) {
    return Forward(h, &S::VODCtrlStop);
}
Result CNetVODEngine::VODCtrlPause(int h) {
    return Forward(h, &S::VODCtrlPause);
}
Result CNetVODEngine::VODCtrlResume(int h) {
    return Forward(h, &S::VODCtrlResume);
}
// Returns once the seek is handed to the session's command thread, so a position read straight
// afterwards may be the requested one rather than one reached.
Result CNetVODEngine::VODCtrlSetPos(int h, uint32_t percent) {
    return Forward(h, &S::VODCtrlSetPos, percent);
}
Result CNetVODEngine::VODCtrlGetPos(int h, uint32_t* position) {
    return Forward(h, &S::VODCtrlGetPos, position);
}
Result CNetVODEngine::VODCtrlFast(int h) {
    return Forward(h, &S::VODCtrlFast);
}
Result CNetVODEngine::VODCtrlSlow(int h) {
    return Forward(h, &S::VODCtrlSlow);
}
Result CNetVODEngine::VODCtrlOneByOne(int h) {
    return Forward(h, &S::VODCtrlOneByOne);
}
Result CNetVODEngine::VODCtrlNormal(int h) {
    return Forward(h, &S::VODCtrlNormal);
}
Result CNetVODEngine::VODCtrlOpenSound(int h) {
    return Forward(h, &S::VODCtrlOpenSound);
}
Result CNetVODEngine::VODCtrlCloseSound(int h) {
    return Forward(h, &S::VODCtrlCloseSound);
}
Result CNetVODEngine::VODCtrlOpenSoundShare(int h) {
    return Forward(h, &S::VODCtrlOpenSoundShare);
}
Result CNetVODEngine::VODCtrlCloseSoundShare(int h) {
    return Forward(h, &S::VODCtrlCloseSoundShare);
}
Result CNetVODEngine::VODCtrlSetVolume(int h, uint16_t volume) {
    return Forward(h, &S::VODCtrlSetVolume, volume);
}
Result CNetVODEngine::VODCtrlGetPlayedTime(int h, uint32_t* out) {
    return Forward(h, &S::VODCtrlGetPlayedTime, out);
}
Result CNetVODEngine::VODCtrlGetPlayedFrames(int h, uint32_t* out) {
    return Forward(h, &S::VODCtrlGetPlayedFrames, out);
}
Result CNetVODEngine::VODCtrlGetTotalTime(int h, uint32_t* out) {
    return Forward(h, &S::VODCtrlGetTotalTime, out);
}
Result CNetVODEngine::VODCtrlGetTotalFrames(int h, uint32_t* out) {
    return Forward(h, &S::VODCtrlGetTotalFrames, out);
}
Result CNetVODEngine::VODCtrlThrowBFrame(int h, uint32_t level) {
    return Forward(h, &S::VODCtrlThrowBFrame, level);
}
Result CNetVODEngine::VODCtrlSetStreamSpeed(int h, uint32_t speed) {
    return Forward(h, &S::VODCtrlSetStreamSpeed, speed);
}
Result CNetVODEngine::VODCtrlPlayBackward(int h, uint32_t value, uint32_t* out) {
    return Forward(h, &S::VODCtrlPlayBackward, value, out);
}
Result CNetVODEngine::VODCtrlGetFileSize(int h, uint32_t* out) {
    return Forward(h, &S::VODCtrlGetFileSize, out);
}
// In contrast to VODCtrlSetPos, the whole exchange with the device happens inside this call, so it
// can take as long as the link does.
Result CNetVODEngine::VODCtrlPlaySetTime(int h, const __fTIME* time) {
    return Forward(h, &S::VODCtrlPlaySetTime, time);
}
Result CNetVODEngine::VODCtrlPlayGetTotalLen(int h, uint64_t* out) {
    return Forward(h, &S::VODCtrlPlayGetTotalLen, out);
}
// The callback may run inside this call, on the caller's thread, when the session already holds a
// stream header.
Result CNetVODEngine::VODFuncSetPlayDataCallBack(int h, VOD_DATA_CALLBACK callback, uint32_t user) {
    return Forward(h, &S::VODFuncSetPlayDataCallBack, callback, user);
}
Result CNetVODEngine::VODFuncSetPlayDataCallBack_V40(int h, PLAY_DATA_CALLBACK_V40 callback,
                                                     void* user) {
    return Forward(h, &S::VODFuncSetPlayDataCallBack_V40, callback, user);
}
Result CNetVODEngine::VODFuncRigisterDrawFun(int h, VOD_DRAW_FUNC draw, uint32_t user) {
    return Forward(h, &S::VODFuncRigisterDrawFun, draw, user);
}
Result CNetVODEngine::VODFuncCapturePicture(int h, const char* path) {
    return Forward(h, &S::VODFuncCapturePicture, path);
}
Result CNetVODEngine::VODFuncGetPlayerPort(int h, int32_t* out) {
    return Forward(h, &S::VODFuncGetPlayerPort, out);
}
Result CNetVODEngine::VODFuncRefreshPlay(int h) {
    return Forward(h, &S::VODFuncRefreshPlay);
}
Result CNetVODEngine::VODFuncStartWriteFile(int h, const char* path) {
    return Forward(h, &S::VODFuncStartWriteFile, path);
}
// The result also covers earlier writes: a block that failed during the recording shows up here as
// a write error.
Result CNetVODEngine::VODFuncStopWriteFile(int h) {
    return Forward(h, &S::VODFuncStopWriteFile);
}
Result CNetVODEngine::VODFuncGetOSDTime(int h, __fTIME* out) {
    return Forward(h, &S::VODFuncGetOSDTime, out);
}
Result CNetVODEngine::VODFuncCapturePictureBlock(int h, const char* path, uint32_t length) {
    return Forward(h, &S::VODFuncCapturePictureBlock, path, length);
}
// Involves two exchanges with the device, and identify is filled only when both succeed.
Result CNetVODEngine::VODInsertRecordLabel(int h, const tagNET_DVR_RECORD_LABEL* label,
                                           tagNET_DVR_LABEL_IDENTIFY* identify) {
    return Forward(h, &S::VODInsertRecordLabel, label, identify);
}
// The session has one operation for a change of direction, used by this method and the next; it is
// given the time and no direction.
Result CNetVODEngine::VODCtrlChangeToForward(int h, const __fTIME* time) {
    return Forward(h, &S::VODCtrlChangeSequence, time);
}
Result CNetVODEngine::VODCtrlChangeToReverse(int h, const __fTIME* time) {
    return Forward(h, &S::VODCtrlChangeSequence, time);
}

}  // namespace netsdk
