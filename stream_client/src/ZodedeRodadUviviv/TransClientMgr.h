// The session manager: the table of 512 sessions indexed by handle, the
// first-in first-out queue of free handles, and the two local port pools.
// The manager lock and the pool locks are leaves.
#ifndef STC_TRANSCLIENTMGR_H
#define STC_TRANSCLIENTMGR_H

#include <cstdint>
#include <memory>
#include <mutex>

#include "UtilityEncapsulate/IntQueue.h"
#include "UtilityEncapsulate/PortPool.h"
#include "UtilityEncapsulate/StcCommon.h"
#include <stc/ZodedeRodadUviviv.h>

namespace stc {

class CTransClient;

class CTransClientMgr {
public:
    static constexpr uint16_t kDefaultBasePort = 20000;
    static constexpr int kDefaultPoolSize = 512;

    // Mode 1 creates the two port pools; false on failure.
    bool SetPortShare(int32_t mode);
    // Empties the free-handle queue, fills both pools and queues the
    // handles 0 to capacity - 1; false on failure.
    bool Init(int capacity, uint16_t basePort);
    // Empties both pools.
    void ClearPools();

    // A new session in the created state: its handle, or -1 (no free
    // handle, no memory, or `initialised` false once the lock is held).
    int32_t CreateClient(StreamTransMsgFunc msg, StreamTransDataFunc data, long user,
                         const std::atomic<uint8_t>& initialised);
    // The session of a handle, or null. Only valid while the handle's
    // mutex is held.
    CTransClient* Find(int32_t handle);
    // Marks the handle's session as stopping under the manager lock.
    void MarkStop(int32_t handle);
    // Removes the session from the table and queues its handle at the back;
    // the caller deletes it.
    CTransClient* Remove(int32_t handle);

    CThreadTcpPortPool* TcpPool() { return m_tcpPool.get(); }
    CThreadUdpPortPool* UdpPool() { return m_udpPool.get(); }
    int InUse();

private:
    std::recursive_mutex m_lock;
    int32_t m_portShare = 0;
    int32_t m_inUse = 0;
    int32_t m_capacity = kMaxSessions;
    CTransClient* m_table[kMaxSessions] = {};
    CIntQueue m_freeHandles;
    std::unique_ptr<CThreadTcpPortPool> m_tcpPool;
    std::unique_ptr<CThreadUdpPortPool> m_udpPool;
    // Configured pool sizes and base ports (0: 512 pairs from 20000).
    uint16_t m_tcpPoolSize = 0;
    uint16_t m_tcpBasePort = 0;
    uint16_t m_udpPoolSize = 0;
    uint16_t m_udpBasePort = 0;
};

CTransClientMgr& GetTransClientMgr();
// The handle's mutex (recursive, held for the whole of start, stop and
// destroy). Valid for the life of the process.
std::recursive_mutex& HandleMutex(int32_t handle);

}  // namespace stc

#endif
