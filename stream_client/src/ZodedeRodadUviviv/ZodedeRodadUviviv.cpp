// The library's interface and its state. Every exported function is a
// noexcept barrier: an exception becomes -1 with last error 2.
#include <stc/ZodedeRodadUviviv.h>

#include <atomic>
#include <mutex>

#include "UtilityEncapsulate/StcCommon.h"
#include "ZodedeRodadUviviv/TransClient.h"
#include "ZodedeRodadUviviv/TransClientMgr.h"

namespace stc {
namespace {

const char g_strRTSPVersion[] = "this RTSP version is 1.1.1.8 2012_7_15.";
constexpr int32_t STCportsharelevel = 1;

std::atomic<uint8_t> bSTCinit{0};
std::atomic<uint8_t> bSTCforcestop{0};

// Guards initialisation, finalisation and the log sink.
class CGeneralLock {
public:
    std::recursive_mutex& Lock(int i = 0) { return m_locks[i]; }

private:
    static constexpr int kCount = 1;
    std::recursive_mutex m_locks[kCount];
};

CGeneralLock& GeneralLock() {
    static CGeneralLock lock;
    return lock;
}

template <typename F>
int Barrier(F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        SetLastErrorPlain(STREAM_TRANS_ERR_RESOURCE);
        return -1;
    }
}

bool HandleInRange(int32_t h) {
    return h >= 0 && h < kMaxSessions;
}

// The session of an existing handle, called with its mutex held; null with
// last error 1 when there is none.
CTransClient* SessionOf(int32_t h) {
    CTransClient* c = GetTransClientMgr().Find(h);
    if (c == nullptr) {
        SetLastError(STREAM_TRANS_ERR_ARGUMENT);
    }
    return c;
}

int StopHandle(int32_t h) {
    if (!HandleInRange(h)) {
        SetLastError(STREAM_TRANS_ERR_HANDLE);
        return -1;
    }
    if (bSTCinit.load() == 0 && bSTCforcestop.load() == 0) {
        SetLastError(STREAM_TRANS_ERR_NOT_INIT);
        return -1;
    }
    CTransClientMgr& mgr = GetTransClientMgr();
    // Marked before the handle mutex is taken: a start running on another
    // thread gives up at its next step instead of holding this call.
    mgr.MarkStop(h);
    std::lock_guard<std::recursive_mutex> g(HandleMutex(h));
    CTransClient* c = mgr.Find(h);
    if (c == nullptr) {
        return -1;
    }
    WriteLog(RTSP_LOG_TRACE, "[%d]rtsp Stop in!", h);
    const int r = c->Stop();
    WriteLog(RTSP_LOG_TRACE, "[%d]rtsp Stop out!", h);
    if (r == 0) {
        SetLastErrorPlain(STREAM_TRANS_OK);
    }
    return r;
}

int DestroyHandle(int32_t h) {
    if (!HandleInRange(h)) {
        SetLastError(STREAM_TRANS_ERR_HANDLE);
        return -1;
    }
    if (bSTCinit.load() == 0 && bSTCforcestop.load() == 0) {
        SetLastError(STREAM_TRANS_ERR_NOT_INIT);
        return -1;
    }
    CTransClientMgr& mgr = GetTransClientMgr();
    std::lock_guard<std::recursive_mutex> g(HandleMutex(h));
    CTransClient* c = mgr.Find(h);
    if (c == nullptr) {
        return -1;
    }
    c->ReleaseStart();
    mgr.Remove(h);
    delete c;
    return 0;
}

}  // namespace
}  // namespace stc

using namespace stc;

int ZodedeRodadUviviv_SetWriteLogFun(StreamTransWriteLogFunc pFunc) noexcept {
    return Barrier([&] {
        if (pFunc == nullptr) {
            return -1;
        }
        std::lock_guard<std::recursive_mutex> g(GeneralLock().Lock());
        SetLogSink(pFunc);
        return 0;
    });
}

int ZodedeRodadUviviv_InitLib(void) noexcept {
    return Barrier([] {
        std::unique_lock<std::recursive_mutex> g(GeneralLock().Lock());
        if (bSTCinit.load() != 0) {
            g.unlock();
            SetLastErrorPlain(STREAM_TRANS_OK);
            WriteLog(RTSP_LOG_VERSION, "version:%s.", g_strRTSPVersion);
            return 0;
        }
        if (!CreateErrorKey()) {
            WriteLog(RTSP_LOG_FAILURE, "rtsp--------QPR_ThreadTls_Create failed");
            return -1;
        }
        const char* failure = nullptr;
        if (QPR_InitEx() != 0) {
            failure = "rtsp--------QPR_InitEx failed";
        } else if (!GetTransClientMgr().SetPortShare(STCportsharelevel)) {
            failure = "rtsp--------GetTransClientMgr SetPortShare failed";
        } else if (!GetTransClientMgr().Init(kMaxSessions, CTransClientMgr::kDefaultBasePort)) {
            failure = "Rtsp--------GetTransClientMgr Init failed";
        }
        if (failure != nullptr) {
            QPR_Fini();
            DeleteErrorKey();
            WriteLog(RTSP_LOG_FAILURE, "%s", failure);
            return -1;
        }
        // The 512 handle mutexes live as long as the process (HandleMutex).
        bSTCinit.store(1);
        g.unlock();
        SetLastErrorPlain(STREAM_TRANS_OK);
        WriteLog(RTSP_LOG_VERSION, "version:%s.", g_strRTSPVersion);
        return 0;
    });
}

int ZodedeRodadUviviv_FiniLib(void) noexcept {
    return Barrier([] {
        std::lock_guard<std::recursive_mutex> g(GeneralLock().Lock());
        if (bSTCinit.load() == 0) {
            return 0;
        }
        bSTCinit.store(0);
        bSTCforcestop.store(1);
        for (int32_t h = 0; h < kMaxSessions; ++h) {
            StopHandle(h);
            DestroyHandle(h);
        }
        GetTransClientMgr().ClearPools();
        bSTCforcestop.store(0);
        DeleteErrorKey();
        SetLogSink(nullptr);
        QPR_FiniEx();
        return 0;
    });
}

int ZodedeRodadUviviv_CreateSession(StreamTransMsgFunc pMsgFunc, StreamTransDataFunc pDataFunc,
                                    long lUser) noexcept {
    return Barrier([&] {
        if (bSTCinit.load() == 0) {
            SetLastError(STREAM_TRANS_ERR_NOT_INIT);
            return -1;
        }
        if (pMsgFunc == nullptr || pDataFunc == nullptr) {
            WriteLog(RTSP_LOG_FAILURE, "rtsp---pMsgFunc or pDataFunc can not be null!");
            SetLastError(STREAM_TRANS_ERR_ARGUMENT);
            return -1;
        }
        return GetTransClientMgr().CreateClient(pMsgFunc, pDataFunc, lUser, bSTCinit);
    });
}

int ZodedeRodadUviviv_SetDeviceServer(int32_t nHandle, int32_t nDevice) noexcept {
    return Barrier([&] {
        const int32_t refused = bSTCinit.load() == 0      ? STREAM_TRANS_ERR_NOT_INIT
                                : !HandleInRange(nHandle) ? STREAM_TRANS_ERR_HANDLE
                                                          : STREAM_TRANS_OK;
        if (refused != STREAM_TRANS_OK) {
            SetLastError(refused);
            return -1;
        }
        std::lock_guard<std::recursive_mutex> g(HandleMutex(nHandle));
        CTransClient* c = SessionOf(nHandle);
        if (c == nullptr) {
            return -1;
        }
        // Held until the next start: a start running now keeps its own.
        c->SetDeviceServer(nDevice != 0);
        return 0;
    });
}

int ZodedeRodadUviviv_Start(int32_t nHandle, const char* pUrl, const char* pUserAgent,
                            int32_t nTransport, const char* pAuth) noexcept {
    return Barrier([&] {
        // A cause left from an earlier call must not join this start's
        // step code.
        SetLastErrorPlain(STREAM_TRANS_OK);
        if (bSTCinit.load() == 0) {
            SetLastError(STREAM_TRANS_ERR_NOT_INIT);
            WriteLog(RTSP_LOG_FAILURE, "rtsp----ZodedeRodadUviviv_Start failed 1!");
            return -1;
        }
        if (!HandleInRange(nHandle)) {
            SetLastError(STREAM_TRANS_ERR_HANDLE);
            WriteLog(RTSP_LOG_FAILURE, "rtsp----ZodedeRodadUviviv_Start failed 2!");
            return -1;
        }
        if (pUrl == nullptr || pUserAgent == nullptr) {
            SetLastError(STREAM_TRANS_ERR_ARGUMENT);
            WriteLog(RTSP_LOG_FAILURE, "rtsp----ZodedeRodadUviviv_Start failed 2-1!");
            return -1;
        }
        if (nTransport < 0 || nTransport > STREAM_TRANS_RTP_HTTP_TUNNEL) {
            SetLastError(STREAM_TRANS_ERR_ARGUMENT);
            WriteLog(RTSP_LOG_FAILURE, "rtsp----ZodedeRodadUviviv_Start failed 2-2!");
            return -1;
        }
        std::lock_guard<std::recursive_mutex> g(HandleMutex(nHandle));
        CTransClient* c = SessionOf(nHandle);
        if (c == nullptr) {
            return -1;
        }
        const int r = c->Start(pUrl, pUserAgent, nTransport, pAuth);
        if (r == 0) {
            SetLastErrorPlain(STREAM_TRANS_OK);
        }
        return r;
    });
}

int ZodedeRodadUviviv_Stop(int32_t nHandle) noexcept {
    return Barrier([&] { return StopHandle(nHandle); });
}

int ZodedeRodadUviviv_DestroySession(int32_t nHandle) noexcept {
    return Barrier([&] { return DestroyHandle(nHandle); });
}

int ZodedeRodadUviviv_GetLastErrorByTls(void) noexcept {
    return GetLastError();
}
