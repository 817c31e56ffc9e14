// Exported start-up, error, version, connect-time, callback and log
// functions.
#include <netsdk/NetSdk.h>
#include "base/globalcontrol/GlobalCtrl.h"
#include "base/sdklog/SdkLog.h"
#include "export/source/ExportBarrier.h"
#include "export/source/SdkModules.h"
#include "module/messcallback/MsgCallBack.h"

using namespace netsdk;

BOOL NET_DVR_Init(void) noexcept {
    // Runs without the start check, which would otherwise refuse the very call that starts the SDK
    // with error 3.
    return ExportBool(
        [] {
            // Must come before InitSDK, so that the modules are already registered when start-up
            // runs. It is repeated on every call of this export, which is why the registration has
            // to be idempotent.
            InstallSdkModules();
            return GetGlobalCtrl()->InitSDK();
        },
        StartCheck::kNone);
}

BOOL NET_DVR_Cleanup(void) noexcept {
    // No start check here either, so FiniSDK itself decides the result when the SDK is not
    // started.
    return ExportBool([] { return GetGlobalCtrl()->FiniSDK(); }, StartCheck::kNone);
}

// Stays outside the barrier on purpose: the barrier stores its own result as the last error and
// would overwrite the code that is to be read here.
DWORD NET_DVR_GetLastError(void) noexcept {
    return GetGlobalCtrl()->GetLastError();
}

const char* NET_DVR_GetErrorMsg(DWORD* pErrorNo) noexcept {
    return GetGlobalCtrl()->GetLastErrorMsg(pErrorNo);
}

DWORD NET_DVR_GetSDKVersion(void) noexcept {
    // The failure value is 0xFFFFFFFF, as DWORD is unsigned; before start-up the caller gets that
    // instead of a version.
    return ExportValue(static_cast<DWORD>(-1), [](DWORD& out) {
        const uint32_t build = GetGlobalCtrl()->GetSDKBuildVersion();
        // Moves the top byte to bits 16 and up and the next byte to the low end, dropping the
        // lower 16 bits: a build of 0x05030201 gives 0x00050003.
        out = static_cast<DWORD>(((build >> 24) << 16) + ((build >> 16) & 0xFF));
        return kOk;
    });
}

BOOL NET_DVR_SetConnectTime(DWORD dwWaitTime, DWORD dwTryTimes) noexcept {
    return ExportBool([&] {
        GetGlobalCtrl()->SetConnectTimeOut(dwWaitTime, dwTryTimes);
        return kOk;
    });
}

BOOL NET_DVR_SetDVRMessageCallBack_V30(ALARM_MSG_CALLBACK fMessageCallBack, void* pUser) noexcept {
    return ExportBool([&] { return SetMessageCallBack(fMessageCallBack, pUser); });
}

BOOL NET_DVR_SetExceptionCallBack_V30(DWORD nMessage, void* hWnd,
                                      EXCEPTION_CALLBACK fExceptionCallBack, void* pUser) noexcept {
    return ExportBool(
        [&] { return SetExceptionCallBack(nMessage, hWnd, fExceptionCallBack, pUser); });
}

BOOL NET_DVR_SetLogPrint(BOOL bLogPrint) noexcept {
    return ExportBool([&] {
        // Any non-zero value switches printing on, not just TRUE.
        SetLogPrintTarget(bLogPrint != 0);
        return kOk;
    });
}

BOOL NET_DVR_SetLogToFile(DWORD nLogLevel, char* strLogDir, BOOL bAutoDel) noexcept {
    // The directory and the auto-delete switch are accepted and not used.
    (void)strLogDir;
    (void)bAutoDel;
    return ExportBool([&] {
        SetLogOutputLevel(nLogLevel);
        return kOk;
    });
}
