#include "base/protocol/RecvGate.h"

#include <chrono>

#include "base/globalcontrol/GlobalCtrl.h"
#include "base/protocol/CommandLink.h"
#include <qpr/qpr.h>
#include <qpr/qpr_clock.h>

namespace netsdk {
namespace {

constexpr uint32_t kGateStepMs = 5;
constexpr uint32_t kGateMaxParkMs = 5000;

thread_local const ICommandInterface* t_recvLink = nullptr;

}  // namespace

uint32_t NowMs() noexcept {
    using namespace std::chrono;
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

uint32_t Remaining(uint32_t start, uint32_t wait) noexcept {
    const uint32_t elapsed = NowMs() - start;
    return elapsed < wait ? wait - elapsed : 0;
}

const ICommandInterface* CurrentReceiveLink() noexcept {
    return t_recvLink;
}

void SetCurrentReceiveLink(const ICommandInterface* link) noexcept {
    t_recvLink = link;
}

QPR_HOT void MultiThreadControl::Check() {
    if (!m_enabled.load() || !m_frozen.load()) {
        return;
    }
    m_parked.store(true);
    const uint32_t limit = QPR_Clock_Span(kGateMaxParkMs);
    const uint32_t start = NowMs();
    for (;;) {
        {
            // Decided under the mutex: a synchronous read that has begun
            // keeps the thread here past the limit.
            std::lock_guard<std::mutex> g(m_mutex);
            if (!m_enabled.load() || !m_frozen.load() ||
                (m_syncReads == 0 && NowMs() - start >= limit)) {
                m_parked.store(false);
                m_leaves.fetch_add(1);
                return;
            }
        }
        QPR_Sleep(kGateStepMs);
    }
}

void MultiThreadControl::BeginSyncRead() {
    {
        std::lock_guard<std::mutex> g(m_mutex);
        ++m_syncReads;
    }
    // A thread that left the gate after its park limit finishes its cycle
    // first; once parked it stays until EndSyncRead.
    while (m_enabled.load() && m_frozen.load() && !m_parked.load()) {
        QPR_Sleep(1);
    }
}

void MultiThreadControl::EndSyncRead() {
    std::lock_guard<std::mutex> g(m_mutex);
    --m_syncReads;
}

void MultiThreadControl::Freeze() {
    if (!m_enabled.load()) {
        return;
    }
    m_frozen.store(true);
    while (m_enabled.load() && m_frozen.load() && !m_parked.load()) {
        QPR_Sleep(1);
    }
}

void MultiThreadControl::Unfreeze() {
    if (!m_enabled.load()) {
        return;
    }
    // Waits for the thread to leave the gate once: it may be frozen again
    // (from its own callback) and park anew before this thread looks.
    const uint32_t leaves = m_leaves.load();
    m_frozen.store(false);
    while (m_enabled.load() && m_parked.load() && m_leaves.load() == leaves) {
        QPR_Sleep(1);
    }
}

}  // namespace netsdk
