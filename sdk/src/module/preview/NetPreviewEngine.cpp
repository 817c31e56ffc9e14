/*
 * Turns preview calls on an integer handle into calls on a session held in a slot of the shared
 * Engine. The handle is the slot index that PreviewStart gives out, and the other handle-based
 * methods pass it to WithSession with the one session call they need. PreviewInit has to be called
 * before PreviewStart, which refuses while the use count is 0. The engine object keeps no state of
 * its own here; count, slots and slot mutexes are reached through SessionManage().
 */
#include "module/preview/NetPreviewEngine.h"

#include "base/sdklog/SdkLog.h"

namespace netsdk {

namespace {

// Built at program start, so that its close function is registered before
// the first logout.
CNetPreviewEngine g_previewEngine;

}  // namespace

CNetPreviewInterface* GetNetPreviewInterface() noexcept {
    return &g_previewEngine;
}

CNetPreviewEngine::CNetPreviewEngine() {
    SessionManage();
}

void CNetPreviewEngine::PreviewInit() {
    SessionManage().m_useCount.fetch_add(1);
}

// The null and call-order refusals return before *handle is written. Every later failure sets it
// to -1, so the caller does not keep a stale slot number.
Result CNetPreviewEngine::PreviewStart(const __PREVIEWPARA* para, int* handle) {
    if (handle == nullptr || para == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    Engine& e = SessionManage();
    if (e.m_useCount.load() == 0) {
        SDK_LOG_ERR("[%d]PreviewStart err[%d]", para->lUserID, NET_DVR_ERR_CALL_ORDER);
        return Fail(NET_DVR_ERR_CALL_ORDER);
    }
    int slot = -1;
    if (const Result r = e.AllocSession(&slot); !r.ok()) {
        *handle = -1;
        return r;
    }
    SDK_LOG_INF("[%d]PreviewStartchan[%d], AllocSession, UserID[%d]", slot, para->lChannel,
                para->lUserID);
    // The start runs under the slot mutex: a force-close of the slot while
    // it is still starting waits for the start instead of freeing the
    // session under it (control calls refuse a starting slot).
    Result r = Fail(NET_DVR_ERR_CALL_ORDER);
    {
        const QPR_MutexGuard slotLock(e.SlotMutex(slot));
        // The slot is looked up again under its mutex because it may have been closed since
        // AllocSession. The session is then null, nothing is started, and r keeps the call-order
        // error set above.
        CNetPreviewSession* s = e.Session(slot);
        if (s != nullptr) {
            s->PreviewInit();
            r = s->PreviewStart(slot, para);
            if (!r.ok()) {
                SDK_LOG_ERR("[%d]PreviewStart failed, UserID[%d]", slot, para->lUserID);
                // Undoes the start while the slot mutex is still held: the session is finished
                // first, then its slot is given up. Destroying first would leave s pointing at a
                // session that is gone.
                s->SessionFini();
                e.DestroySessionByIndex(slot);
                SDK_LOG_ERR("PreviewStart failed return, UserID[%d]", para->lUserID);
            } else {
                // The user is recorded only for a session that did start, and before the mutex is
                // released, so whoever takes the mutex next sees slot and user together.
                e.SetSlotUser(slot, para->lUserID);
            }
        }
    }
    *handle = r.ok() ? slot : -1;
    return r;
}

Result CNetPreviewEngine::ClientGetVideoEffect(int handle, uint32_t* bright, uint32_t* contrast,
                                               uint32_t* saturation, uint32_t* hue) {
    // The lambda captures the parameters by reference, so it has to run before this method
    // returns. The same holds for the other WithSession calls below.
    return WithSession(handle, [&](CNetPreviewSession* s) {
        return s->ClientGetVideoEffect(bright, contrast, saturation, hue);
    });
}

Result CNetPreviewEngine::ClientSetVideoEffect(int handle, uint32_t bright, uint32_t contrast,
                                               uint32_t saturation, uint32_t hue) {
    return WithSession(handle, [&](CNetPreviewSession* s) {
        return s->ClientSetVideoEffect(bright, contrast, saturation, hue);
    });
}

Result CNetPreviewEngine::SetRealDataCallBack(int handle, REALDATA_CALLBACK callback,
                                              uint32_t user) {
    return WithSession(
        handle, [&](CNetPreviewSession* s) { return s->SetRealDataCallBack(callback, user); });
}

Result CNetPreviewEngine::GetUIDAndChannel(int handle, int32_t* user, int32_t* channel) {
    return WithSession(handle,
                       [&](CNetPreviewSession* s) { return s->GetUIDAndChannel(user, channel); });
}

// Command, buffer and length reach the session as given; nothing at this level checks the buffer
// for null or the length against the command.
Result CNetPreviewEngine::PTZCtrl(int handle, uint32_t command, const void* buffer,
                                  uint32_t length) {
    return WithSession(handle,
                       [&](CNetPreviewSession* s) { return s->PTZCtrl(command, buffer, length); });
}

}  // namespace netsdk
