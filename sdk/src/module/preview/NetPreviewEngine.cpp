#include "module/preview/NetPreviewEngine.h"

#include "base/sdklog/SdkLog.h"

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

int CNetPreviewEngine::PreviewInit() {
    SessionManage().m_useCount.fetch_add(1);
    return 0;
}

int CNetPreviewEngine::PreviewStart(const __PREVIEWPARA* para, int* handle) {
    if (handle == nullptr || para == nullptr) {
        SetSdkLastError(NET_DVR_ERR_PARAMETER);
        return -1;
    }
    Engine& e = SessionManage();
    if (e.m_useCount.load() == 0) {
        SDK_LOG_ERR("[%d]PreviewStart err[%d]", para->lUserID, NET_DVR_ERR_CALL_ORDER);
        SetSdkLastError(NET_DVR_ERR_CALL_ORDER);
        return -1;
    }
    int slot = -1;
    if (e.AllocSession(&slot) != 0) {
        *handle = -1;
        return -1;
    }
    SDK_LOG_INF("[%d]PreviewStartchan[%d], AllocSession, UserID[%d]", slot, para->lChannel,
                para->lUserID);
    // The start runs under the slot mutex: a force-close of the slot while
    // it is still starting waits for the start instead of freeing the
    // session under it (control calls refuse a starting slot).
    QPR_MutexLock(e.SlotMutex(slot));
    CNetPreviewSession* s = e.Session(slot);
    int r = -1;
    if (s == nullptr) {
        SetSdkLastError(NET_DVR_ERR_CALL_ORDER);
    } else {
        s->PreviewInit();
        r = s->PreviewStart(slot, para);
        if (r != 0) {
            uint32_t err = 0;
            GetGlobalCtrl()->GetLastError(&err);
            SDK_LOG_ERR("[%d]PreviewStart failed, UserID[%d]", slot, para->lUserID);
            s->SessionFini();
            e.DestroySessionByIndex(slot);
            SDK_LOG_ERR("PreviewStart failed return, UserID[%d]", para->lUserID);
            SetSdkLastError(err);
        } else {
            e.SetSlotUser(slot, para->lUserID);
        }
    }
    QPR_MutexUnlock(e.SlotMutex(slot));
    *handle = r == 0 ? slot : -1;
    return r;
}

int CNetPreviewEngine::ClientGetVideoEffect(int handle, uint32_t* bright, uint32_t* contrast,
                                            uint32_t* saturation, uint32_t* hue) {
    return WithSession(handle, [&](CNetPreviewSession* s) {
        return s->ClientGetVideoEffect(bright, contrast, saturation, hue);
    });
}

int CNetPreviewEngine::ClientSetVideoEffect(int handle, uint32_t bright, uint32_t contrast,
                                            uint32_t saturation, uint32_t hue) {
    return WithSession(handle, [&](CNetPreviewSession* s) {
        return s->ClientSetVideoEffect(bright, contrast, saturation, hue);
    });
}

int CNetPreviewEngine::SetRealDataCallBack(int handle, REALDATA_CALLBACK callback, uint32_t user) {
    return WithSession(
        handle, [&](CNetPreviewSession* s) { return s->SetRealDataCallBack(callback, user); });
}

int CNetPreviewEngine::GetUIDAndChannel(int handle, int32_t* user, int32_t* channel) {
    return WithSession(handle,
                       [&](CNetPreviewSession* s) { return s->GetUIDAndChannel(user, channel); });
}

int CNetPreviewEngine::PTZCtrl(int handle, uint32_t command, const void* buffer, uint32_t length) {
    return WithSession(handle,
                       [&](CNetPreviewSession* s) { return s->PTZCtrl(command, buffer, length); });
}
