/*
 * Wraps the stream client's session calls and translates its errors and log levels into the SDK's
 * own. Loading and unloading share one mutex, while the session calls pass straight through
 * without it. The manager holds no state of its own.
 */
#include "base/protocol/rtsp/TransUnitMgr.h"

#include <netsdk/NetSdk.h>
#include "base/globalcontrol/GlobalCtrl.h"
#include "base/sdklog/SdkLog.h"

namespace netsdk {

// Client code 100404 becomes 404, while 100447 lies outside the range and falls to the connection
// error.
uint32_t RTSPErrorToNetSDKError(int e) noexcept {
    if (e >= 100401 && e <= 100446) {
        return static_cast<uint32_t>(e - 100000);
    }
    switch (e) {
        case 0:
            return NET_DVR_ERR_NONE;
        case 1:
            return 403;
        case 2:
            return 402;
        default:
            return NET_DVR_ERR_CONNECT;
    }
}

int CBF_DllWriteLog(int32_t level, const char* text) noexcept {
    if (text == nullptr) {
        return -1;
    }
    // A level that is neither failure nor trace is logged as routine information.
    log_level l = LOG_LEVEL_INF;
    if (level == RTSP_LOG_FAILURE) {
        l = LOG_LEVEL_ERR;
    } else if (level == RTSP_LOG_TRACE) {
        l = LOG_LEVEL_DBG;
    }
    // The text is passed as an argument, so percent signs in it are not read as format directives.
    WriteLog(l, __FILE__, __LINE__, "%s", text);
    return 0;
}

std::mutex& GetTransUnitMutex() noexcept {
    static std::mutex m;
    return m;
}

bool CTransUnitMgr::LoadTransUnitLib() noexcept {
    std::lock_guard<std::mutex> g(GetTransUnitMutex());
    // The client's finalisation removes the sink: set it before every start.
    ZodedeRodadUviviv_SetWriteLogFun(&CBF_DllWriteLog);
    // Only -1 counts as failure. The lock is still held here, so an unload cannot finalise the
    // client between setting the sink and this call.
    return ZodedeRodadUviviv_InitLib() != -1;
}

bool CTransUnitMgr::UnloadTransUnitLib() noexcept {
    SDK_LOG_INF("CTransUnitMgr::UnloadTransUnitLib");
    std::lock_guard<std::mutex> g(GetTransUnitMutex());
    // While the SDK's start-up count is not 0, the client stays initialised and the call still
    // returns true.
    if (GetGlobalCtrl()->GetInitNum() == 0) {
        ZodedeRodadUviviv_FiniLib();
    }
    return true;
}

int CTransUnitMgr::CreateSession(StreamTransMsgFunc msg, StreamTransDataFunc data,
                                 long user) noexcept {
    return ZodedeRodadUviviv_CreateSession(msg, data, user);
}

int CTransUnitMgr::Start(int32_t session, const char* url, const char* userAgent, int32_t transport,
                         const char* auth) noexcept {
    // The SDK reaches devices only: their dialect takes Basic credentials
    // in the opening DESCRIBE. A failure here (no such session) is Start's
    // to report.
    ZodedeRodadUviviv_SetDeviceServer(session, 1);
    return ZodedeRodadUviviv_Start(session, url, userAgent, transport, auth);
}

int CTransUnitMgr::Stop(int32_t session) noexcept {
    return ZodedeRodadUviviv_Stop(session);
}

int CTransUnitMgr::DestroySession(int32_t session) noexcept {
    return ZodedeRodadUviviv_DestroySession(session);
}

uint32_t CTransUnitMgr::GetRTSPLastErrorByTls() noexcept {
    // The error belongs to the calling thread, so ask on the same thread that made the failing
    // call, before another client call there can replace it.
    return RTSPErrorToNetSDKError(ZodedeRodadUviviv_GetLastErrorByTls());
}

CTransUnitMgr* GetTransUnitMgr() noexcept {
    static CTransUnitMgr mgr;
    return &mgr;
}

}  // namespace netsdk
