// One stream transport session: the object the interface drives. Start runs
// DESCRIBE, SETUP (video, then audio) and PLAY on the caller's thread and
// reports a result that tells the failed step; Stop sends TEARDOWN and
// releases the network part.
#ifndef STC_TRANSCLIENT_H
#define STC_TRANSCLIENT_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "RtspParser/RtspClient.h"
#include "UtilityEncapsulate/HttpClient.h"
#include "UtilityEncapsulate/StcResult.h"
#include <stc/ZodedeRodadUviviv.h>

namespace stc {

class CTransClient {
public:
    static constexpr int32_t kStateIdle = 4;
    static constexpr int32_t kStateCreated = 0;
    static constexpr int32_t kStatePlaying = 2;

    explicit CTransClient(int32_t handle) : m_handle(handle) {}
    ~CTransClient();
    CTransClient(const CTransClient&) = delete;
    CTransClient& operator=(const CTransClient&) = delete;

    // Only in the idle state: stores the callbacks and moves to created; 0 / -1.
    int Init(StreamTransMsgFunc msg, StreamTransDataFunc data, long user);
    // 0 playing, or the result code of the failed step, with the last error
    // it leaves (a step code with its cause).
    Result<int> Start(const char* url, const char* agent, int32_t transport, const char* auth);
    // Only for a started session: TEARDOWN, release, idle; 0 / -1.
    [[nodiscard]] int Stop();
    // Gives the client ports back, releases and deletes engine and HTTP channel.
    int ReleaseStart();
    // Marks the session as stopping and wakes the start's waits: a running
    // start gives up at once, and the session starts no more. A stop that
    // then finds nothing started, with no start run or begun since the
    // mark, takes the mark back (see Stop).
    void MarkStop() {
        m_markInStart.store(m_inStart.load());
        m_markStarts.store(m_starts.load());
        m_stop.Set();
    }
    // The server is a device of the private protocol (Basic from the
    // opening DESCRIBE on), or any RTSP server (credentials only as asked).
    void SetDeviceServer(bool device);
    int32_t State();

private:
    Result<int> InitNetworks(const char* auth);
    // The connected socket, or -1 with error 8 or 9.
    Result<int32_t> Connect(const char* host, uint16_t port);
    uint16_t TakePort(bool tcp);
    void GivePort(bool tcp, uint16_t port);
    // SETUP of a track with a port of the pool (taking the next pair when
    // another program holds the one taken); the exchange result, or 7 with
    // *noPort set when no port can be had.
    Result<int> SetupWithPort(bool audio, bool needPort, bool tcp, uint16_t* port, bool* noPort);

    int32_t m_handle;
    StreamTransMsgFunc m_msg = nullptr;
    StreamTransDataFunc m_data = nullptr;
    long m_user = 0;
    int32_t m_transport = 0;
    char m_url[CRtspClient::kMaxUrl + 1] = {};
    char m_agent[CRtspClient::kMaxAgent + 1] = {};
    int32_t m_state = kStateIdle;
    bool m_deviceServer = false;
    std::unique_ptr<CRtspClient> m_engine;
    std::unique_ptr<CHttpClient> m_http;
    CStopFlag m_stop;
    // Starts begun, whether one runs, and both as the last stop's mark saw them.
    std::atomic<uint64_t> m_starts{0};
    std::atomic<bool> m_inStart{false};
    std::atomic<uint64_t> m_markStarts{0};
    std::atomic<bool> m_markInStart{false};
    uint16_t m_videoPort = 0;
    uint16_t m_audioPort = 0;
    int32_t m_family = QPR_AF_INET;
    char m_cookie[33] = {};
    std::recursive_mutex m_lock;
};

}  // namespace stc

#endif
