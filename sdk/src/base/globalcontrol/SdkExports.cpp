// Exported start-up, error, version, connect-time, callback and log
// functions. Every one is a noexcept barrier: an exception becomes FALSE (or
// -1) with last error 41.
#include <new>

#include "NetSdk.h"
#include "base/globalcontrol/GlobalCtrl.h"
#include "base/sdklog/SdkLog.h"
#include "module/messcallback/MsgCallBack.h"

namespace {

// Runs body and hands its value back, so a body that refuses keeps whatever last error it has set.
// An exception ends here, because one that left a noexcept function would terminate the process. R
// is taken from onException, so every return in the body has to convert to that type.
template <typename F, typename R>
R Barrier(F&& body, R onException) noexcept {
    try {
        return body();
    } catch (...) {
        GetGlobalCtrl()->SetLastError(NET_DVR_ERR_RESOURCE);
        return onException;
    }
}

}  // namespace

BOOL NET_DVR_Init(void) noexcept {
    return Barrier(
        [] {
            GlobalCtrlInstance* g = GetGlobalCtrl();
            // A failed start returns without a SetLastError here, so the code the caller reads is
            // the one InitSDK left. The reset to NET_DVR_ERR_NONE is reached on success alone.
            if (g->InitSDK() != 0) {
                return FALSE;
            }
            g->SetLastError(NET_DVR_ERR_NONE);
            return TRUE;
        },
        FALSE);
}

BOOL NET_DVR_Cleanup(void) noexcept {
    return Barrier(
        [] {
            GlobalCtrlInstance* g = GetGlobalCtrl();
            // As in NET_DVR_Init, a refusal keeps the last error as FiniSDK left it.
            if (g->FiniSDK() != 0) {
                return FALSE;
            }
            g->SetLastError(NET_DVR_ERR_NONE);
            return TRUE;
        },
        FALSE);
}

// Works outside Barrier and stores nothing, so reading the code does not change it. The local
// starts at 0, which is what the caller gets should GetLastError leave it unwritten.
DWORD NET_DVR_GetLastError(void) noexcept {
    uint32_t code = 0;
    GetGlobalCtrl()->GetLastError(&code);
    return code;
}

const char* NET_DVR_GetErrorMsg(DWORD* pErrorNo) noexcept {
    return GetGlobalCtrl()->GetLastErrorMsg(pErrorNo);
}

DWORD NET_DVR_GetSDKVersion(void) noexcept {
    return Barrier(
        [] {
            GlobalCtrlInstance* g = GetGlobalCtrl();
            if (g->CheckInitState() != 0) {
                // Failure is 0xFFFFFFFF here, not FALSE, because the normal result is a number
                // too.
                return static_cast<DWORD>(-1);
            }
            const uint32_t build = kSdkBuildVersion;
            g->SetLastError(NET_DVR_ERR_NONE);
            // The top byte of the build word goes to the high half of the result and the next byte
            // to the low half; the lower 16 bits are dropped. A build word of 0x05030102 would
            // give 0x00050003.
            return static_cast<DWORD>(((build >> 24) << 16) + ((build >> 16) & 0xFF));
        },
        static_cast<DWORD>(-1));
}

BOOL NET_DVR_SetConnectTime(DWORD dwWaitTime, DWORD dwTryTimes) noexcept {
    return Barrier(
        [&] {
            GlobalCtrlInstance* g = GetGlobalCtrl();
            if (g->CheckInitState() != 0) {
                return FALSE;
            }
            g->SetConnectTimeOut(dwWaitTime, dwTryTimes);
            g->SetLastError(NET_DVR_ERR_NONE);
            return TRUE;
        },
        FALSE);
}

BOOL NET_DVR_SetDVRMessageCallBack_V30(ALARM_MSG_CALLBACK fMessageCallBack, void* pUser) noexcept {
    return Barrier(
        [&] {
            GlobalCtrlInstance* g = GetGlobalCtrl();
            if (g->CheckInitState() != 0) {
                return FALSE;
            }
            CMsgCallBack* d = GetMsgCallBack();
            // The dispatcher is checked apart from the start-up state, since GetMsgCallBack can
            // still give null once CheckInitState has passed. CheckInitState failures add no error
            // code here, while this case has to set its own.
            if (d == nullptr) {
                g->SetLastError(NET_DVR_ERR_NOT_INITIALIZED);
                return FALSE;
            }
            d->SetMessageCallBack(fMessageCallBack, pUser);
            g->SetLastError(NET_DVR_ERR_NONE);
            return TRUE;
        },
        FALSE);
}

BOOL NET_DVR_SetExceptionCallBack_V30(DWORD nMessage, void* hWnd,
                                      EXCEPTION_CALLBACK fExceptionCallBack, void* pUser) noexcept {
    return Barrier(
        [&] {
            GlobalCtrlInstance* g = GetGlobalCtrl();
            if (g->CheckInitState() != 0) {
                return FALSE;
            }
            CMsgCallBack* d = GetMsgCallBack();
            if (d == nullptr) {
                g->SetLastError(NET_DVR_ERR_NOT_INITIALIZED);
                return FALSE;
            }
            d->SetExceptionCallBack_V30(nMessage, hWnd, fExceptionCallBack, pUser);
            g->SetLastError(NET_DVR_ERR_NONE);
            return TRUE;
        },
        FALSE);
}

BOOL NET_DVR_SetLogPrint(BOOL bLogPrint) noexcept {
    return Barrier(
        [&] {
            GlobalCtrlInstance* g = GetGlobalCtrl();
            if (g->CheckInitState() != 0) {
                return FALSE;
            }
            // Switches the debug target alone; the file target that NET_DVR_SetLogToFile also
            // handles stays as it is.
            if (bLogPrint != 0) {
                EnableTarget(LOG_SERVICE_DEBUG, nullptr, 0, 0);
            } else {
                DisableTarget(LOG_SERVICE_DEBUG);
            }
            g->SetLastError(NET_DVR_ERR_NONE);
            return TRUE;
        },
        FALSE);
}

BOOL NET_DVR_SetLogToFile(DWORD nLogLevel, char* strLogDir, BOOL bAutoDel) noexcept {
    return Barrier(
        [&] {
            GlobalCtrlInstance* g = GetGlobalCtrl();
            if (g->CheckInitState() != 0) {
                return FALSE;
            }
            // No log file is written: the directory and auto-delete switch
            // are accepted and not used.
            (void)strLogDir;
            (void)bAutoDel;
            // Levels 1 to 3 set the log level before the targets are switched on. A larger value
            // such as 5 still enables both targets but leaves the level as it was, and 0 only
            // disables them.
            if (nLogLevel >= 1 && nLogLevel <= 3) {
                AdjustLogLevel(static_cast<log_level>(nLogLevel));
            }
            if (nLogLevel != 0) {
                EnableTarget(LOG_SERVICE_DEBUG, nullptr, 0, 0);
                EnableTarget(LOG_SERVICE_FILE, nullptr, 0, 0);
            } else {
                DisableTarget(LOG_SERVICE_FILE);
                DisableTarget(LOG_SERVICE_DEBUG);
            }
            g->SetLastError(NET_DVR_ERR_NONE);
            return TRUE;
        },
        FALSE);
}
