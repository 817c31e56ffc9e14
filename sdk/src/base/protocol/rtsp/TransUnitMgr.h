// The transport unit: the one place where the SDK calls the stream
// transport client (ZodedeRodadUviviv_ functions), which is linked in
// statically. Its initialisation and finalisation run under one mutex; the
// library is finalised only once the SDK's own start-up count is 0.
#ifndef NET_SDK_TRANSUNITMGR_H
#define NET_SDK_TRANSUNITMGR_H

#include <cstdint>
#include <mutex>

#include <stc/ZodedeRodadUviviv.h>

namespace netsdk {

// The SDK error code of a stream client error: 100401..100446 give
// 401..446, 1 gives 403, 2 gives 402, 0 stays 0, any other code gives 7.
uint32_t RTSPErrorToNetSDKError(int clientError) noexcept;

// The stream client's log sink: its text goes to the SDK log at the given
// level (1 failure, 2 trace, 3 version) as plain text.
int CBF_DllWriteLog(int32_t level, const char* text) noexcept;

std::mutex& GetTransUnitMutex() noexcept;

class CTransUnitMgr {
public:
    // Installs the log sink and initialises the client library (which is
    // idempotent); false only when the client fails.
    bool LoadTransUnitLib() noexcept;
    // Finalises the client library when the SDK is no longer started;
    // always true.
    bool UnloadTransUnitLib() noexcept;

    int CreateSession(StreamTransMsgFunc msg, StreamTransDataFunc data, long user) noexcept;
    // Starts the session as one of a device (the server is said to be a
    // device of the private protocol before the client's Start).
    int Start(int32_t session, const char* url, const char* userAgent, int32_t transport,
              const char* auth) noexcept;
    int Stop(int32_t session) noexcept;
    int DestroySession(int32_t session) noexcept;
    // The calling thread's client error, translated.
    uint32_t GetRTSPLastErrorByTls() noexcept;
};

CTransUnitMgr* GetTransUnitMgr() noexcept;

}  // namespace netsdk

#endif
