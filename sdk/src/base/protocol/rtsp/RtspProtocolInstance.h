// The RTSP kind of command link (link modes 4 to 8): one session of the
// stream transport client behind the command-link interface. Sending the
// link command starts the RTSP session and answers with the 40-byte media
// header of the stream description; every received RTP packet then arrives
// through the link's receive callback (status 0), and a lost keep-alive as
// status 73 with no data.
#ifndef NET_SDK_RTSPPROTOCOLINSTANCE_H
#define NET_SDK_RTSPPROTOCOLINSTANCE_H

#include <atomic>
#include <cstdint>
#include <mutex>

#include "base/protocol/CommandLink.h"
#include "base/protocol/RecvGate.h"
#include "base/protocol/rtsp/RtspStreamData.h"

namespace netsdk {

// Sessions of the stream client, and so RTSP links, at once.
constexpr int kMaxRtspLinks = 512;
constexpr char kRtspUserAgent[] = "RVPlayer-1.00.00.081112";
// The answer of the operations an RTSP link does not serve (socket
// buffers, receive time-outs, plain sends): they do nothing.
constexpr uint32_t kRtspNotServed = 23;  // NET_DVR_ERR_NOT_SUPPORTED

// The stream client's transport for a link mode.
uint32_t RtspTransportOfLinkMode(uint32_t linkMode) noexcept;

class IRtspProtocolInstance final : public ICommandInterface {
public:
    IRtspProtocolInstance();
    ~IRtspProtocolInstance() override;
    IRtspProtocolInstance(const IRtspProtocolInstance&) = delete;
    IRtspProtocolInstance& operator=(const IRtspProtocolInstance&) = delete;

    // Creates the client session (no traffic yet); error 17 for a null
    // condition, 12 when already open, 41 when the client or memory fails.
    Result OpenConnection(__CONNECT_COND* cond) override;
    // send: the RTSP URL; recv->pBuf: the text "name:password" in, the
    // media header out. Runs DESCRIBE, SETUP and PLAY; the client's error
    // translated (401 refused login, 7 no connection, 410 no media
    // header), 10 when no header came, 17 for missing buffers.
    Result SendHeaderWithRecv(uint32_t command, __DATA_BUF* send, __RECV_COND* recv) override;
    Result UpdateConnectPara(__CONNECT_COND* cond) override;
    Result SendHeaderWithoutRecv(uint32_t, __DATA_BUF*) override { return Fail(kRtspNotServed); }
    Result SendContentWithRecv(__DATA_BUF*, __RECV_COND*) override { return Fail(kRtspNotServed); }
    Result SendContentWithoutRecv(__DATA_BUF*, uint32_t) override { return Fail(kRtspNotServed); }
    Result SetRecvDataCallBack(RECV_DATA_CALLBACK callback, void* ctx) override;
    // Sends TEARDOWN once (the client stops its threads); a parked data
    // thread leaves the gate.
    Result StopLinkInConnection() override;
    // Stops, destroys the client session, then leaves the session table.
    Result CloseConnection() override;
    Result EnlargeBufferSize(uint32_t, uint32_t) override { return Fail(kRtspNotServed); }
    Result NarrowBufferSize(uint32_t, uint32_t) override { return Fail(kRtspNotServed); }
    Result AdjustRecvTimeOut(uint32_t) override { return Fail(kRtspNotServed); }
    Result AbandonDataInSocketBuffer() override { return Fail(kRtspNotServed); }
    Result CallBackContrl(int on) override;
    Result EnableCallBack(int on) override {
        m_deliver.store(on != 0);
        return kOk;
    }

    int32_t Session() const { return m_session.load(); }
    uint32_t Transport() const { return m_transport; }

    // The stream client's callbacks; they find their link by session handle.
    static int MsgCallBack(int32_t session, int32_t code, long p1, long p2, long p3, long p4);
    static int DataCallBack(int32_t session, long user, int32_t type, char* data, int32_t len);
    // The link of a session handle, or null.
    static IRtspProtocolInstance* Lookup(int32_t session) noexcept;

private:
    int ProcDescribe(long sdpInfo);
    void ProcSetup(long ssrcText);
    void ProcHeartbeatTimeout();
    void OnData(const uint8_t* data, uint32_t len);
    void WriteHeader(const uint8_t* header, uint32_t len);
    void CallRecvDataCBFunc(const void* data, uint32_t len, uint32_t status);
    static void DeliverPacket(void* ctx, const uint8_t* packet, uint32_t len);

    std::atomic<int32_t> m_session{-1};
    uint32_t m_transport = 2;
    __CONNECT_COND m_cond;
    std::atomic<RECV_DATA_CALLBACK> m_callback{nullptr};
    std::atomic<void*> m_ctx{nullptr};
    std::atomic<bool> m_deliver{true};
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_headerReady{false};
    uint8_t m_header[100];
    uint32_t m_headerLen = 0;  // written before m_headerReady is set
    std::mutex m_dataMutex;    // one delivery of this link at a time
    MultiThreadControl m_gate;
    RtspTcpReassembly m_tcp;  // transport 1 only; guarded by m_dataMutex
    RtspSsrcFilter m_ssrc;
};

// The RTSP kind's functions for the proxy registry (LinkKinds.h): links
// come from a pool of 512 blocks, 8 per step; the unload finalises the
// stream client at the SDK's final clean-up.
ICommandInterface* CreateRtspLink();
void DestroyRtspLink(ICommandInterface* link);
int IdentifyRtspLink(const ICommandInterface* link);
void UnloadRtspLinks();

// Registers the RTSP kind with the protocol proxy once (called by the
// command-link factory through RegisterLinkKinds).
void CreateRtspProxyInstance() noexcept;

}  // namespace netsdk

#endif
