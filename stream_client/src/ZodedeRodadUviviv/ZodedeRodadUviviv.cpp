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

// The door of every exported function: runs the body, turns an exception
// into -1 with error 2, and stores the error the body's result leaves as
// the calling thread's last error (composed with its cause) - the only
// place where the last error is written. A result without an error leaves
// the last error as it was.
template <typename F>
int Barrier(F&& body) noexcept {
    Result<int> r(-1, STREAM_TRANS_ERR_RESOURCE);
    try {
        r = body();
    } catch (...) {
        r = Result<int>(-1, STREAM_TRANS_ERR_RESOURCE);
    }
    if (r.HasError()) {
        StoreLastError(ComposeError(r.error(), r.cause()));
    }
    return r.value();
}

bool HandleInRange(int32_t h) {
    return h >= 0 && h < kMaxSessions;
}

Result<int> StopHandle(int32_t h) {
    if (!HandleInRange(h)) {
        return Result<int>(-1, STREAM_TRANS_ERR_HANDLE);
    }
    if (bSTCinit.load() == 0 && bSTCforcestop.load() == 0) {
        return Result<int>(-1, STREAM_TRANS_ERR_NOT_INIT);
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
        return Result<int>(0, STREAM_TRANS_OK);
    }
    return r;
}

Result<int> DestroyHandle(int32_t h) {
    if (!HandleInRange(h)) {
        return Result<int>(-1, STREAM_TRANS_ERR_HANDLE);
    }
    if (bSTCinit.load() == 0 && bSTCforcestop.load() == 0) {
        return Result<int>(-1, STREAM_TRANS_ERR_NOT_INIT);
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
    return Barrier([]() -> Result<int> {
        std::unique_lock<std::recursive_mutex> g(GeneralLock().Lock());
        if (bSTCinit.load() != 0) {
            g.unlock();
            WriteLog(RTSP_LOG_VERSION, "version:%s.", g_strRTSPVersion);
            return Result<int>(0, STREAM_TRANS_OK);
        }
        if (!CreateErrorKey()) {
            WriteLog(RTSP_LOG_FAILURE, "rtsp--------QPR_ThreadTls_Create failed");
            return Result<int>(-1);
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
            return Result<int>(-1);
        }
        // The 512 handle mutexes live as long as the process (HandleMutex).
        bSTCinit.store(1);
        g.unlock();
        WriteLog(RTSP_LOG_VERSION, "version:%s.", g_strRTSPVersion);
        return Result<int>(0, STREAM_TRANS_OK);
    });
}

int ZodedeRodadUviviv_FiniLib(void) noexcept {
    return Barrier([]() -> Result<int> {
        std::lock_guard<std::recursive_mutex> g(GeneralLock().Lock());
        if (bSTCinit.load() == 0) {
            return 0;
        }
        bSTCinit.store(0);
        bSTCforcestop.store(1);
        for (int32_t h = 0; h < kMaxSessions; ++h) {
            // The key goes below: what these leave is nobody's to read.
            StopHandle(h).Ignore();
            DestroyHandle(h).Ignore();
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
    return Barrier([&]() -> Result<int> {
        if (bSTCinit.load() == 0) {
            return Result<int>(-1, STREAM_TRANS_ERR_NOT_INIT);
        }
        if (pMsgFunc == nullptr || pDataFunc == nullptr) {
            WriteLog(RTSP_LOG_FAILURE, "rtsp---pMsgFunc or pDataFunc can not be null!");
            return Result<int>(-1, STREAM_TRANS_ERR_ARGUMENT);
        }
        // A new session leaves the last error as it was, and so does a
        // full table.
        return GetTransClientMgr().CreateClient(pMsgFunc, pDataFunc, lUser, bSTCinit);
    });
}

int ZodedeRodadUviviv_SetDeviceServer(int32_t nHandle, int32_t nDevice) noexcept {
    return Barrier([&]() -> Result<int> {
        const int32_t refused = bSTCinit.load() == 0      ? STREAM_TRANS_ERR_NOT_INIT
                                : !HandleInRange(nHandle) ? STREAM_TRANS_ERR_HANDLE
                                                          : STREAM_TRANS_OK;
        if (refused != STREAM_TRANS_OK) {
            return Result<int>(-1, refused);
        }
        std::lock_guard<std::recursive_mutex> g(HandleMutex(nHandle));
        CTransClient* c = GetTransClientMgr().Find(nHandle);
        if (c == nullptr) {
            return Result<int>(-1, STREAM_TRANS_ERR_ARGUMENT);
        }
        // Held until the next start: a start running now keeps its own.
        c->SetDeviceServer(nDevice != 0);
        return 0;
    });
}

int ZodedeRodadUviviv_Start(int32_t nHandle, const char* pUrl, const char* pUserAgent,
                            int32_t nTransport, const char* pAuth) noexcept {
    return Barrier([&]() -> Result<int> {
        if (bSTCinit.load() == 0) {
            WriteLog(RTSP_LOG_FAILURE, "rtsp----ZodedeRodadUviviv_Start failed 1!");
            return Result<int>(-1, STREAM_TRANS_ERR_NOT_INIT);
        }
        if (!HandleInRange(nHandle)) {
            WriteLog(RTSP_LOG_FAILURE, "rtsp----ZodedeRodadUviviv_Start failed 2!");
            return Result<int>(-1, STREAM_TRANS_ERR_HANDLE);
        }
        if (pUrl == nullptr || pUserAgent == nullptr) {
            WriteLog(RTSP_LOG_FAILURE, "rtsp----ZodedeRodadUviviv_Start failed 2-1!");
            return Result<int>(-1, STREAM_TRANS_ERR_ARGUMENT);
        }
        if (nTransport < 0 || nTransport > STREAM_TRANS_RTP_HTTP_TUNNEL) {
            WriteLog(RTSP_LOG_FAILURE, "rtsp----ZodedeRodadUviviv_Start failed 2-2!");
            return Result<int>(-1, STREAM_TRANS_ERR_ARGUMENT);
        }
        std::lock_guard<std::recursive_mutex> g(HandleMutex(nHandle));
        CTransClient* c = GetTransClientMgr().Find(nHandle);
        if (c == nullptr) {
            return Result<int>(-1, STREAM_TRANS_ERR_ARGUMENT);
        }
        // Every start records its own error: a cause left by an earlier
        // call never joins its step code.
        const Result<int> r = c->Start(pUrl, pUserAgent, nTransport, pAuth);
        return r.HasError() ? r : Result<int>(r.value(), STREAM_TRANS_OK);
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
