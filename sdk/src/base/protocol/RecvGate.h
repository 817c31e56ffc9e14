// The freeze gate of a long link's receive thread, shared by the kinds of
// link: while enabled and frozen the thread parks in 5 ms steps, at most 5
// seconds at a time, and for as long as another thread is reading the link
// synchronously.
#ifndef NET_SDK_RECVGATE_H
#define NET_SDK_RECVGATE_H

#include <atomic>
#include <cstdint>
#include <mutex>

namespace netsdk {

class MultiThreadControl {
public:
    // Called by the receive thread before each receive.
    void Check();
    // Around a synchronous read (a request and its reply) on the gated
    // link from another thread: while the gate is frozen, the begin waits
    // until the thread has parked, and the thread then stays parked until
    // the end, so that it never reads the reply.
    void BeginSyncRead();
    void EndSyncRead();
    // Freeze: sets the flag and waits until the thread has parked. Unfreeze:
    // clears it and waits until the thread has left the gate. Both return
    // at once while the gate is disabled.
    void Freeze();
    // Freeze from the gated thread itself: sets the flag only; the thread
    // parks at its next check.
    void FreezeNoWait() {
        if (m_enabled.load()) {
            m_frozen.store(true);
        }
    }
    void Unfreeze();
    void Enable(bool on) { m_enabled.store(on); }
    void SetFrozen(bool on) { m_frozen.store(on); }
    bool IsParked() const { return m_parked.load(); }
    // Enabled and frozen: the thread is to park at its next check.
    bool IsFrozen() const { return m_enabled.load() && m_frozen.load(); }

private:
    std::atomic<bool> m_frozen{false};
    std::atomic<bool> m_parked{false};
    std::atomic<bool> m_enabled{false};
    std::atomic<uint32_t> m_leaves{0};  // times the thread has left the gate
    // Leaving the gate and starting a synchronous read exclude each other.
    std::mutex m_mutex;
    uint32_t m_syncReads = 0;  // guarded by m_mutex
};

// Milliseconds of the monotonic clock (wraps; compare differences only).
uint32_t NowMs() noexcept;
// What is left of wait ms since start (a NowMs() value); 0 when none.
uint32_t Remaining(uint32_t start, uint32_t wait) noexcept;

}  // namespace netsdk

#endif
