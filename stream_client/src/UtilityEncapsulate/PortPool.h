// Local port pools. A port p stands for the pair p (RTP) and p + 1 (RTCP);
// only p is tested when it is taken. The TCP pool serves separate-TCP
// tracks, the UDP pool UDP and multicast tracks.
#ifndef STC_PORTPOOL_H
#define STC_PORTPOOL_H

#include <cstdint>
#include <mutex>

#include "UtilityEncapsulate/IntQueue.h"

namespace stc {

class CPortPool {
public:
    // Empties the pool and queues base, base + 2, ... (count ports).
    void Fill(uint16_t base, int count);
    void Clear();
    // Takes the first queued port that a test socket of the family (2 or 30)
    // can bind on the any-address; ports that cannot be bound go to the
    // back. 0 when none could be bound.
    uint16_t GetPortPair(int32_t family);
    // Gives a port back (to the back of the queue).
    void ResusePortPair(uint16_t port);
    int Size() { return m_ports.size(); }

protected:
    explicit CPortPool(bool udp) : m_udp(udp) {}

private:
    bool m_udp;
    std::recursive_mutex m_lock;
    CIntQueue m_ports;
};

class CThreadTcpPortPool : public CPortPool {
public:
    CThreadTcpPortPool() : CPortPool(false) {}
};

class CThreadUdpPortPool : public CPortPool {
public:
    CThreadUdpPortPool() : CPortPool(true) {}
};

}  // namespace stc

#endif
