// Exported remote playback functions.
#include <netsdk/NetSdk.h>
#include <netsdk/NetSdkPlayback.h>
#include "export/source/ExportBarrier.h"
#include "module/vod/NetVODEngine.h"

using namespace netsdk;

LONG NET_DVR_PlayBackByTime(LONG lUserID, LONG lChannel, LPNET_DVR_TIME lpStartTime,
                            LPNET_DVR_TIME lpStopTime, void* hWnd) noexcept {
    return ExportValue(LONG{-1}, [&](LONG& out) {
        // A local of the engine's own handle type receives the value, and the assignment to out
        // converts it to LONG, so the two types need not match.
        int32_t handle = -1;
        const Result r = PlayBackByTime(lUserID, lChannel, lpStartTime, lpStopTime, hWnd, &handle);
        out = handle;
        return r;
    });
}

// The two unnamed parameters are accepted for the signature and never used: the DWORD behind the
// last pointer is not written, so a caller's variable keeps its old value after a successful call
// too.
BOOL NET_DVR_PlayBackControl_V40(LONG lPlayHandle, DWORD dwControlCode, void* lpInBuffer, DWORD,
                                 void* lpOutBuffer, DWORD*) noexcept {
    return ExportBool(
        [&] { return PlayBackControl(lPlayHandle, dwControlCode, lpInBuffer, lpOutBuffer); });
}

BOOL NET_DVR_SetPlayDataCallBack_V40(LONG lPlayHandle, PLAY_DATA_CALLBACK_V40 fPlayDataCallBack,
                                     void* pUser) noexcept {
    return ExportBool([&] { return SetPlayDataCallBack(lPlayHandle, fPlayDataCallBack, pUser); });
}

// The result of StopPlayBack decides the return value, so a stop that it rejects gives FALSE.
BOOL NET_DVR_StopPlayBack(LONG lPlayHandle) noexcept {
    return ExportBool([&] { return StopPlayBack(lPlayHandle); });
}
