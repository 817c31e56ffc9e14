// One track's RTP receiver for transports 1 (a separate TCP connection),
// 2 (UDP unicast) and 3 (UDP multicast): a socket and a receive thread that
// hands every packet (or, on a separate TCP track of a device of app version
// 1 or less, every chunk as it arrives) to the session's data callback.
#ifndef STC_RTPCLIENT_H
#define STC_RTPCLIENT_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "RTPParser/RtpFraming.h"
#include "RTPParser/SdpParameterSets.h"
#include <stc/ZodedeRodadUviviv.h>
#include <qpr/qpr.h>

namespace stc {

// What the SETUP reply gave a track's receiver.
struct client_trans_info {
    int32_t transport = 0;
    uint16_t server_port = 0;
    uint16_t client_port = 0;
    char server_addr[64] = {};  // the URL's host
    char mcast_addr[64] = {};
    uint16_t mcast_port = 0;
};

class CRtpClient {
public:
    CRtpClient() = default;
    ~CRtpClient() { Destroy(); }
    CRtpClient(const CRtpClient&) = delete;
    CRtpClient& operator=(const CRtpClient&) = delete;

    static constexpr int kPortBusy = -2;

    // Transports 1 and 2: makes the socket and binds it to the client port
    // before the SETUP names that port; 0, kPortBusy when another socket
    // holds the port, -1. Init uses the prepared socket.
    [[nodiscard]] int Prepare(int32_t transport, uint16_t clientPort, int32_t family);
    // Each delivered packet stores the tick here (the session's silence
    // watch reads it).
    void SetPacketClock(std::atomic<uint32_t>* last) { m_lastPacket = last; }
    // Asked before the end of a track connection is told (message 62):
    // true while the session plays and is not being stopped (after a
    // TEARDOWN the server closes the track).
    void SetAlive(std::function<bool()> alive) { m_alive = std::move(alive); }
    // The video track's sets from the description, put in front of its
    // first key picture (whole packets only: not the chunks of a device's
    // separate TCP track).
    void SetParameterSets(CSdpParameterSets* sets) { m_sets = sets; }
    // 0 when the socket is ready (connected and identified on transport 1)
    // and the receive thread runs; -1.
    [[nodiscard]] int Init(int32_t handle, StreamTransMsgFunc msg, StreamTransDataFunc data,
                           long user, const client_trans_info* info, int32_t kind,
                           const char* sessionId, float appVersion, int32_t family);
    // Stops and joins the receive thread and closes the socket.
    void Destroy();

private:
    static void* ThreadProc(void* arg);
    void Run();
    [[nodiscard]] int PrepareSocket();
    [[nodiscard]] int ConnectTcp();
    void Deliver(char* data, int32_t len);
    static void DeliverPacket(void* self, char* data, int32_t len);
    void ReportWaitFailure(int rc);
    void Report62();

    int32_t m_handle = -1;
    StreamTransMsgFunc m_msg = nullptr;
    StreamTransDataFunc m_data = nullptr;
    long m_user = 0;
    client_trans_info m_info;
    int32_t m_kind = 0;
    char m_session[257] = {};
    float m_appVersion = -1.0f;
    int32_t m_family = QPR_AF_INET;
    int32_t m_sock = -1;
    QPR_HANDLE m_thread = QPR_INVALID_HANDLE;
    std::atomic<bool> m_stop{false};
    uint32_t m_waitFailures = 0;
    bool m_prepared = false;
    bool m_bindBusy = false;
    std::atomic<uint32_t>* m_lastPacket = nullptr;
    std::function<bool()> m_alive;
    CSdpParameterSets* m_sets = nullptr;
};

}  // namespace stc

#endif
