/*
 * Hands out session handles and keeps the table that maps them to sessions, together with the port
 * pools the sessions draw from. SetPortShare must create the pools before Init can fill them and
 * queue the handles. CreateClient then takes a handle from the front of the queue and Remove puts
 * it at the back, so a freed handle is reused as late as possible.
 */
#include "ZodedeRodadUviviv/TransClientMgr.h"

#include <new>

#include "ZodedeRodadUviviv/TransClient.h"

namespace stc {

CTransClientMgr& GetTransClientMgr() {
    static CTransClientMgr mgr;
    return mgr;
}

// The index is not checked here, so callers must range-check the handle first.
std::recursive_mutex& HandleMutex(int32_t handle) {
    // Created once and kept: a stop or destroy racing the library's
    // finalisation never meets a destroyed mutex.
    static std::recursive_mutex locks[kMaxSessions];
    return locks[handle];
}

bool CTransClientMgr::SetPortShare(int32_t mode) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_portShare = mode;
    // Any other mode succeeds without creating pools, and Init then fails for want of them.
    if (mode != 1) {
        return true;
    }
    if (m_tcpPool == nullptr) {
        m_tcpPool.reset(new (std::nothrow) CThreadTcpPortPool());
    }
    if (m_udpPool == nullptr) {
        m_udpPool.reset(new (std::nothrow) CThreadUdpPortPool());
    }
    return m_tcpPool != nullptr && m_udpPool != nullptr;
}

bool CTransClientMgr::Init(int capacity, uint16_t basePort) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (capacity <= 0 || capacity > kMaxSessions || m_tcpPool == nullptr || m_udpPool == nullptr) {
        return false;
    }
    m_capacity = capacity;
    m_freeHandles.clear();
    // A pool's own settings count only as a pair: a size of 100 with base port 0 falls back to
    // basePort and 512 pairs.
    const bool tcpSet = m_tcpPoolSize != 0 && m_tcpBasePort != 0;
    const bool udpSet = m_udpPoolSize != 0 && m_udpBasePort != 0;
    m_tcpPool->Fill(tcpSet ? m_tcpBasePort : basePort, tcpSet ? m_tcpPoolSize : kDefaultPoolSize);
    m_udpPool->Fill(udpSet ? m_udpBasePort : basePort, udpSet ? m_udpPoolSize : kDefaultPoolSize);
    for (int32_t h = 0; h < capacity; ++h) {
        // A handle still in the table is left out, or two sessions could get it; Remove queues it
        // later.
        if (m_table[h] == nullptr) {
            m_freeHandles.push_back(h);
        }
    }
    return true;
}

// The pool objects stay, so pointers from TcpPool and UdpPool remain valid and a later Init can
// refill them.
void CTransClientMgr::ClearPools() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (m_tcpPool != nullptr) {
        m_tcpPool->Clear();
    }
    if (m_udpPool != nullptr) {
        m_udpPool->Clear();
    }
}

int32_t CTransClientMgr::CreateClient(StreamTransMsgFunc msg, StreamTransDataFunc data, long user,
                                      const std::atomic<uint8_t>& initialised) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // Checked again under the lock: a finalisation that has begun sees
    // every session made before it.
    if (initialised.load() == 0 || m_inUse >= m_capacity || m_freeHandles.size() == 0) {
        return -1;
    }
    const int32_t h = m_freeHandles.front();
    m_freeHandles.pop_front();
    CTransClient* c = new (std::nothrow) CTransClient(h);
    if (c == nullptr) {
        m_freeHandles.push_back(h);
        return -1;
    }
    // The session enters the table before its Init, but Find waits on m_lock and so cannot return
    // it half set up.
    m_table[h] = c;
    ++m_inUse;
    WriteLog(RTSP_LOG_TRACE, "rtsp[%d]-- CreateClient totol[%d]", h, m_inUse);
    c->Init(msg, data, user);
    return h;
}

CTransClient* CTransClientMgr::Find(int32_t handle) {
    if (handle < 0 || handle >= kMaxSessions) {
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_table[handle];
}

void CTransClientMgr::MarkStop(int32_t handle) {
    // Remove needs this lock too, so the session cannot be taken out and deleted during the mark.
    // The handle's mutex is not taken, since a running start holds it.
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (m_table[handle] != nullptr) {
        m_table[handle]->MarkStop();
    }
}

CTransClient* CTransClientMgr::Remove(int32_t handle) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    CTransClient* c = m_table[handle];
    // An empty slot changes nothing, so a second Remove cannot queue the handle twice.
    if (c != nullptr) {
        m_table[handle] = nullptr;
        --m_inUse;
        m_freeHandles.push_back(handle);
    }
    return c;
}

int CTransClientMgr::InUse() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_inUse;
}

}  // namespace stc
