/*
 * Hands out local ports from a queue after testing each with a real bind. A port leaves the queue
 * when taken and returns to it through ResusePortPair. The pool's own lock spans whole sequences
 * of queue calls, which the queue's lock alone would not keep together.
 */
#include "UtilityEncapsulate/PortPool.h"

#include <sys/socket.h>

#include "UtilityEncapsulate/StcCommon.h"

namespace stc {

// Fill(10000, 3) queues 10000, 10002 and 10004; the odd port after each belongs to its pair.
void CPortPool::Fill(uint16_t base, int count) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_ports.clear();
    for (int i = 0; i < count; ++i) {
        m_ports.push_back(base + 2 * i);
    }
}

void CPortPool::Clear() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_ports.clear();
}

uint16_t CPortPool::GetPortPair(int32_t family) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    const unsigned self = static_cast<unsigned>(reinterpret_cast<uintptr_t>(this));
    const int32_t sock = QPR_CreateSocket(family, m_udp ? SOCK_DGRAM : SOCK_STREAM, 0);
    if (sock < 0) {
        if (m_udp) {
            QPR_OutputDebug("create socket err ucp port");
        } else {
            WriteLog(RTSP_LOG_FAILURE, "rtsp portthis[%x] create socket err tcp port", self);
        }
        return 0;
    }
    uint16_t kept = 0;
    // The count is read once, since refused ports rejoin the queue; each queued entry is thus
    // tried at most once and the loop ends.
    const int queued = m_ports.size();
    for (int i = 0; i < queued; ++i) {
        const auto port = static_cast<uint16_t>(m_ports.front());
        m_ports.pop_front();
        QPR_ADDR_T any = {};
        if (QPR_MakeAddrByString(family, nullptr, port, &any) == 0 && QPR_Bind(sock, &any) == 0) {
            kept = port;
            if (m_udp) {
                QPR_OutputDebug("rtsp portthis[%x] get ucp port %d", self, port);
            } else {
                WriteLog(RTSP_LOG_TRACE, "rtsp portthis[%x]get tcp port %d", self, port);
            }
            break;
        }
        WriteLog(RTSP_LOG_TRACE,
                 m_udp ? "rtsp portthis[%x]!!!!was used ucp port %d"
                       : "rtsp portthis[%x]!!!!was used tcp port %d",
                 self, port);
        m_ports.push_back(port);
    }
    // The socket served only as a test and is closed on success too, which frees the port for the
    // caller's own bind.
    QPR_CloseSocket(sock, 0);
    return kept;
}

void CPortPool::ResusePortPair(uint16_t port) {
    // 0 is GetPortPair's failure value, so it must not enter the queue as a port.
    if (port == 0) {
        return;
    }
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_ports.push_back(port);
}

}  // namespace stc
