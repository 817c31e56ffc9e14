// The private-protocol kind of command link: a TCP, UDP or multicast socket
// with its receive thread. PrivateLink.cpp opens, closes, sends and
// controls the link; PrivateLinkReply.cpp reads replies; PrivateLinkRecv.cpp
// runs the receive thread's cycles.
#ifndef NET_SDK_PRIVATELINK_H
#define NET_SDK_PRIVATELINK_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/protocol/CommandLink.h"
#include "base/protocol/RecvGate.h"
#include <qpr/qpr.h>

namespace netsdk {

constexpr uint32_t kLinkBufferSize = 1024;
constexpr uint32_t kDefaultLinkRecvTimeOut = 5000;

// Waits up to ms for the socket to become readable: 1 readable, 0 nothing,
// -1 poll error or a descriptor that cannot be read.
int WaitReadable(int32_t sock, uint32_t ms) noexcept;

class FramedReceive;

class IZanProtocolInstance final : public ICommandInterface {
public:
    explicit IZanProtocolInstance(bool pooled);
    ~IZanProtocolInstance() override;
    IZanProtocolInstance(const IZanProtocolInstance&) = delete;
    IZanProtocolInstance& operator=(const IZanProtocolInstance&) = delete;

    bool IsPooled() const { return m_pooled; }
    int32_t Socket() const { return m_socket.load(); }

    Result OpenConnection(__CONNECT_COND* cond) override;
    Result SendHeaderWithRecv(uint32_t command, __DATA_BUF* send, __RECV_COND* recv) override;
    Result UpdateConnectPara(__CONNECT_COND* cond) override;
    Result SendHeaderWithoutRecv(uint32_t command, __DATA_BUF* send) override;
    Result SendContentWithRecv(__DATA_BUF* send, __RECV_COND* recv) override;
    Result SendContentWithoutRecv(__DATA_BUF* send, uint32_t sendTimeOut) override;
    Result SetRecvDataCallBack(RECV_DATA_CALLBACK callback, void* ctx) override;
    Result StopLinkInConnection() override;
    Result CloseConnection() override { return StopLinkInConnection(); }
    Result EnlargeBufferSize(uint32_t recvFactor, uint32_t sendFactor) override;
    Result NarrowBufferSize(uint32_t recvDivisor, uint32_t sendDivisor) override;
    Result AdjustRecvTimeOut(uint32_t ms) override {
        m_recvTimeOut.store(ms);
        return kOk;
    }
    Result AbandonDataInSocketBuffer() override;
    Result CallBackContrl(int on) override;
    Result EnableCallBack(int on) override {
        m_deliver.store(on != 0);
        WakeIdle();
        return kOk;
    }

private:
    Result CreateSocket(int type);
    Result ConnectServer();
    Result JoinMultiCast();
    void DestroySocket();
    void StopRecvThread();
    bool SendAll(const void* data, uint32_t len, uint32_t timeOut);
    Result ReadReply(__RECV_COND* recv);
    Result ReadContentReply(__RECV_COND* recv);
    Result ReadDdnsReply(__RECV_COND* recv);

    static void* RecvThreadEntry(void* arg);
    void RecvThreadFunc();
    bool RawCycle(uint8_t* buf, uint32_t size);
    bool FrameCycle();
    // The next whole frame (status 0, *frame and *len set) or the status
    // of a cycle that got none.
    uint32_t NextFrame(int32_t s, uint32_t wait, const uint8_t** frame, uint32_t* len);
    // One read of a stream link that waits within the socket: the socket
    // is blocking and its receive time-out, set only when the wait
    // changes, bounds the read. -1 with EAGAIN when nothing came in time.
    int32_t RecvWithin(int32_t s, uint8_t* dst, uint32_t room, uint32_t wait);
    // Waits for the socket to become readable within what is left of wait
    // since the given time: 0 readable, else the cycle's status.
    uint32_t AwaitData(int32_t s, uint32_t wait, uint32_t since);
    // Logs a wait of wait ms that ran out; the time-out status.
    uint32_t TimedOut(int32_t s, uint32_t wait);
    // Whether a discard that began at start may read another frame: not
    // once the link is stopping, nor past its time (wait ms) or its byte
    // budget (then error 10).
    Result GoOnDiscarding(int32_t s, uint32_t start, uint32_t wait, uint64_t dropped);
    // Drops what the receive thread holds, reading the rest of a frame it
    // holds a part of from the socket (within wait ms since start), so the
    // socket is at a frame start.
    Result DropHeld(int32_t s, uint8_t* scratch, uint32_t scratchSize, uint32_t start,
                    uint32_t wait);
    // Hands one cycle's result to the owner: -1 end the thread (closing or
    // stopping), otherwise the callback's result (0 when nothing was called).
    int Deliver(const void* data, uint32_t len, uint32_t status);
    bool Ending() const { return m_stop.load() || m_closing.load(); }
    // After the peer closed, with nobody to tell (delivery off or no
    // callback), the receive thread sleeps here instead of finding the
    // end of the stream again every few milliseconds: until it is stopped,
    // frozen or delivery comes back (it then reports the close).
    void IdleAfterClose();
    void WakeIdle();

    // Marks a thread that sends or reads on the socket outside the receive
    // thread; the stop closes the descriptor only once there is none.
    class SocketUse {
    public:
        explicit SocketUse(IZanProtocolInstance& link) : m_link(link) {
            link.m_socketUsers.fetch_add(1);
        }
        ~SocketUse() { m_link.m_socketUsers.fetch_sub(1); }
        SocketUse(const SocketUse&) = delete;
        SocketUse& operator=(const SocketUse&) = delete;

    private:
        IZanProtocolInstance& m_link;
    };
    // A request and its reply read on a thread other than the receive
    // thread: the frozen receive thread stays parked meanwhile.
    class SyncRead {
    public:
        explicit SyncRead(IZanProtocolInstance& link)
            : m_gate(CurrentReceiveLink() == &link ? nullptr : &link.m_gate) {
            if (m_gate != nullptr) {
                m_gate->BeginSyncRead();
            }
        }
        ~SyncRead() {
            if (m_gate != nullptr) {
                m_gate->EndSyncRead();
            }
        }
        SyncRead(const SyncRead&) = delete;
        SyncRead& operator=(const SyncRead&) = delete;

    private:
        MultiThreadControl* m_gate;
    };

    // What the receive thread reads in every cycle comes first and
    // together: a thread woken for one packet then finds it in one or two
    // cache lines.
    std::atomic<int32_t> m_socket{-1};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_closing{false};
    std::atomic<bool> m_deliver{true};
    std::atomic<uint32_t> m_recvTimeOut{kDefaultLinkRecvTimeOut};
    std::atomic<uint32_t> m_lastRecvStatus{0};
    std::atomic<RECV_DATA_CALLBACK> m_callback{nullptr};
    std::atomic<void*> m_ctx{nullptr};
    // The framed receive's state, on the receive thread's stack while it
    // runs; the thread's alone, except while it is parked at the frozen
    // gate (a seek drops it then). Set and cleared under the idle mutex.
    FramedReceive* m_framed = nullptr;
    MultiThreadControl m_gate;
    QPR_HANDLE m_thread = QPR_INVALID_HANDLE;
    bool m_ipv6 = false;
    __CONNECT_COND m_cond;
    std::atomic<uint32_t> m_linkCommand{0};
    std::atomic<int32_t> m_socketUsers{0};
    std::mutex m_idleMutex;
    std::condition_variable m_idleCond;
    // Header buffer of requests; guarded by the send mutex. The receive
    // thread frames into buffers of its own, so a request being packed
    // never meets a frame being received.
    uint8_t m_header[kLinkBufferSize];
    QPR_Mutex m_sendMutex{QPR_MUTEX_NORMAL};
    const bool m_pooled;
};

// The private kind's functions for the proxy registry (LinkKinds.h):
// instances come from a pool of 1024 blocks, further ones from the heap.
ICommandInterface* CreateZanLink();
void DestroyZanLink(ICommandInterface* link);
int IdentifyZanLink(const ICommandInterface* link);

}  // namespace netsdk

#endif
