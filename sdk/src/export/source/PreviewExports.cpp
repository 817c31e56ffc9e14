// Exported live preview, PTZ, preset and picture-effect functions. Each one
// is a noexcept barrier: an exception becomes the failure result with last
// error 41.
#include <cstring>

#include "NetSdk.h"
#include "NetSdkPreview.h"
#include "base/globalcontrol/GlobalCtrl.h"
#include "base/protocol/Protocol.h"
#include "base/usercontrol/UserCtrl.h"
#include "module/preview/NetPreviewEngine.h"

namespace {

template <typename F, typename R>
R Barrier(F&& body, R onException) noexcept {
    try {
        return body();
    } catch (...) {
        SetSdkLastError(NET_DVR_ERR_RESOURCE);
        return onException;
    }
}

BOOL Succeeded() {
    SetSdkLastError(NET_DVR_ERR_NONE);
    return TRUE;
}

LONG StartRealPlayInternal(LONG userID, const NET_DVR_CLIENTINFO* info,
                           PREVIEW_DATA_CALLBACK callback, void* user, int32_t blocked,
                           uint32_t zeroChannel) {
    if (GetUserCtrl()->CheckUserIndex(userID) != 0) {
        return -1;
    }
    if (info == nullptr) {
        SetSdkLastError(NET_DVR_ERR_PARAMETER);
        return -1;
    }
    __PREVIEWPARA para;
    std::memset(&para, 0, sizeof para);
    para.lUserID = userID;
    para.lChannel = info->lChannel;
    para.bBlock = blocked;
    para.nPreviewMode = info->lLinkMode & 0x7FFFFFFFu;
    para.dwStreamType = (info->lLinkMode >> 31) & 1u;
    para.hPlayWnd = info->hPlayWnd;
    CopyStrIPtoStruct(&para.struMultiCastIP, info->sMultiCastIP);
    para.bAudioOnly = 0;
    para.cbreal = callback;
    para.userdatap = user;
    para.bZeroChan = static_cast<int32_t>(zeroChannel);

    CNetPreviewInterface* engine = GetNetPreviewInterface();
    engine->PreviewInit();
    int handle = -1;
    if (engine->PreviewStart(&para, &handle) != 0) {
        engine->PreviewFini();
        return -1;
    }
    SetSdkLastError(NET_DVR_ERR_NONE);
    return handle;
}

BOOL SendCameraCommand(LONG userID, uint32_t command, LONG channel, uint32_t a, uint32_t b) {
    uint8_t body[12];
    PutBE32(body, static_cast<uint32_t>(channel));
    PutBE32(body + 4, a);
    PutBE32(body + 8, b);
    uint8_t reply[16];
    if (SimpleCommandToDvr(userID, command, body, sizeof body, 0, reply, sizeof reply, nullptr) !=
        0) {
        return FALSE;
    }
    return Succeeded();
}

bool InitChecked() {
    return GetGlobalCtrl()->CheckInitState() == 0;
}

}  // namespace

LONG NET_DVR_RealPlay_V30(LONG lUserID, LPNET_DVR_CLIENTINFO lpClientInfo,
                          PREVIEW_DATA_CALLBACK fRealDataCallBack_V30, void* pUser,
                          BOOL bBlocked) noexcept {
    return Barrier(
        [&]() -> LONG {
            if (!InitChecked()) {
                return -1;
            }
            return StartRealPlayInternal(lUserID, lpClientInfo, fRealDataCallBack_V30, pUser,
                                         bBlocked, 0);
        },
        LONG{-1});
}

BOOL NET_DVR_StopRealPlay(LONG lRealHandle) noexcept {
    return Barrier(
        [&]() -> BOOL {
            if (!InitChecked()) {
                return FALSE;
            }
            CNetPreviewInterface* engine = GetNetPreviewInterface();
            const int r = engine->PreviewStop(lRealHandle);
            engine->PreviewFini();
            return r == 0 ? Succeeded() : FALSE;
        },
        FALSE);
}

BOOL NET_DVR_PTZControlWithSpeed_Other(LONG lUserID, LONG lChannel, DWORD dwPTZCommand,
                                       DWORD dwStop, DWORD dwSpeed) noexcept {
    return Barrier(
        [&]() -> BOOL {
            if (!InitChecked()) {
                return FALSE;
            }
            const uint32_t code = dwStop == 0 ? dwPTZCommand : ~dwPTZCommand;
            return SendCameraCommand(lUserID, PROTO_CMD_PTZ_SPEED, lChannel, code, dwSpeed);
        },
        FALSE);
}

BOOL NET_DVR_PTZControlWithSpeed(LONG lRealHandle, DWORD dwPTZCommand, DWORD dwStop,
                                 DWORD dwSpeed) noexcept {
    return Barrier(
        [&]() -> BOOL {
            if (!InitChecked()) {
                return FALSE;
            }
            int32_t user = -1;
            int32_t channel = 0;
            if (GetNetPreviewInterface()->GetUIDAndChannel(lRealHandle, &user, &channel) != 0) {
                return FALSE;
            }
            return NET_DVR_PTZControlWithSpeed_Other(user, channel, dwPTZCommand, dwStop, dwSpeed);
        },
        FALSE);
}

BOOL NET_DVR_PTZPreset_Other(LONG lUserID, LONG lChannel, DWORD dwPTZPresetCmd,
                             DWORD dwPresetIndex) noexcept {
    return Barrier(
        [&]() -> BOOL {
            if (!InitChecked()) {
                return FALSE;
            }
            return SendCameraCommand(lUserID, PROTO_CMD_PTZ_PRESET, lChannel, dwPTZPresetCmd,
                                     dwPresetIndex);
        },
        FALSE);
}

BOOL NET_DVR_PTZPreset(LONG lRealHandle, DWORD dwPTZPresetCmd, DWORD dwPresetIndex) noexcept {
    return Barrier(
        [&]() -> BOOL {
            if (!InitChecked()) {
                return FALSE;
            }
            int32_t user = -1;
            int32_t channel = 0;
            if (GetNetPreviewInterface()->GetUIDAndChannel(lRealHandle, &user, &channel) != 0) {
                return FALSE;
            }
            return NET_DVR_PTZPreset_Other(user, channel, dwPTZPresetCmd, dwPresetIndex);
        },
        FALSE);
}

BOOL NET_DVR_ClientGetVideoEffect(LONG lRealHandle, DWORD* pBrightValue, DWORD* pContrastValue,
                                  DWORD* pSaturationValue, DWORD* pHueValue) noexcept {
    return Barrier(
        [&]() -> BOOL {
            if (!InitChecked()) {
                return FALSE;
            }
            if (pBrightValue == nullptr || pContrastValue == nullptr ||
                pSaturationValue == nullptr || pHueValue == nullptr) {
                SetSdkLastError(NET_DVR_ERR_PARAMETER);
                return FALSE;
            }
            if (GetNetPreviewInterface()->ClientGetVideoEffect(
                    lRealHandle, pBrightValue, pContrastValue, pSaturationValue, pHueValue) != 0) {
                return FALSE;
            }
            return Succeeded();
        },
        FALSE);
}

BOOL NET_DVR_ClientSetVideoEffect(LONG lRealHandle, DWORD dwBrightValue, DWORD dwContrastValue,
                                  DWORD dwSaturationValue, DWORD dwHueValue) noexcept {
    return Barrier(
        [&]() -> BOOL {
            if (!InitChecked()) {
                return FALSE;
            }
            if (GetNetPreviewInterface()->ClientSetVideoEffect(lRealHandle, dwBrightValue,
                                                               dwContrastValue, dwSaturationValue,
                                                               dwHueValue) != 0) {
                return FALSE;
            }
            return Succeeded();
        },
        FALSE);
}
