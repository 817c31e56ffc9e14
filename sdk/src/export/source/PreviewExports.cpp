// Exported live preview, PTZ, preset and picture-effect functions.
#include <netsdk/NetSdk.h>
#include <netsdk/NetSdkPreview.h>
#include "export/source/ExportBarrier.h"
#include "module/preview/NetPreviewEngine.h"

using namespace netsdk;

LONG NET_DVR_RealPlay_V30(LONG lUserID, LPNET_DVR_CLIENTINFO lpClientInfo,
                          PREVIEW_DATA_CALLBACK fRealDataCallBack_V30, void* pUser,
                          BOOL bBlocked) noexcept {
    // Handle 0 is a valid result, since session slots are numbered from 0; only -1 means that no
    // preview was started.
    return ExportValue(LONG{-1}, [&](LONG& out) {
        int handle = -1;
        const Result r = StartRealPlay(lUserID, lpClientInfo, fRealDataCallBack_V30, pUser,
                                       bBlocked, 0, &handle);
        out = handle;
        return r;
    });
}

// Takes the handle that NET_DVR_RealPlay_V30 returned. A stopped handle should be dropped by the
// caller, because slot indexes are reused and the same number may later name another session.
BOOL NET_DVR_StopRealPlay(LONG lRealHandle) noexcept {
    return ExportBool([&] { return StopRealPlay(lRealHandle); });
}

// Addressed by login and channel, so the caller needs no preview handle;
// NET_DVR_PTZControlWithSpeed is the form that takes one. Command, stop switch and speed pass
// through unchecked by this layer.
BOOL NET_DVR_PTZControlWithSpeed_Other(LONG lUserID, LONG lChannel, DWORD dwPTZCommand,
                                       DWORD dwStop, DWORD dwSpeed) noexcept {
    return ExportBool(
        [&] { return PTZControlWithSpeedOther(lUserID, lChannel, dwPTZCommand, dwStop, dwSpeed); });
}

BOOL NET_DVR_PTZControlWithSpeed(LONG lRealHandle, DWORD dwPTZCommand, DWORD dwStop,
                                 DWORD dwSpeed) noexcept {
    return ExportBool(
        [&] { return PTZControlWithSpeed(lRealHandle, dwPTZCommand, dwStop, dwSpeed); });
}

// The preset pair is split in the same way: this form takes a login and a channel, the other a
// preview handle. Mixing them up compiles, since both are LONG values.
BOOL NET_DVR_PTZPreset_Other(LONG lUserID, LONG lChannel, DWORD dwPTZPresetCmd,
                             DWORD dwPresetIndex) noexcept {
    return ExportBool(
        [&] { return PTZPresetOther(lUserID, lChannel, dwPTZPresetCmd, dwPresetIndex); });
}

BOOL NET_DVR_PTZPreset(LONG lRealHandle, DWORD dwPTZPresetCmd, DWORD dwPresetIndex) noexcept {
    return ExportBool([&] { return PTZPreset(lRealHandle, dwPTZPresetCmd, dwPresetIndex); });
}

// The four values come back through the caller's pointers, while the return value tells only
// whether the call succeeded, so it must be tested before they are used.
BOOL NET_DVR_ClientGetVideoEffect(LONG lRealHandle, DWORD* pBrightValue, DWORD* pContrastValue,
                                  DWORD* pSaturationValue, DWORD* pHueValue) noexcept {
    return ExportBool([&] {
        return GetVideoEffect(lRealHandle, pBrightValue, pContrastValue, pSaturationValue,
                              pHueValue);
    });
}

BOOL NET_DVR_ClientSetVideoEffect(LONG lRealHandle, DWORD dwBrightValue, DWORD dwContrastValue,
                                  DWORD dwSaturationValue, DWORD dwHueValue) noexcept {
    return ExportBool([&] {
        // The order is brightness, contrast, saturation, hue, as in the getter. All four have the
        // same type, so a changed order would not be caught by the compiler.
        return SetVideoEffect(lRealHandle, dwBrightValue, dwContrastValue, dwSaturationValue,
                              dwHueValue);
    });
}
