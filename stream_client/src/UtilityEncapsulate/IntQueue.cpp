/*
 * A ring shared between threads, with each method taking the lock itself.
 */
#include "UtilityEncapsulate/IntQueue.h"

namespace stc {

bool CIntQueue::push_back(int32_t v) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // One slot stays empty, so that equal indexes mean empty and not full.
    const int next = (m_tail + 1) % kSlots;
    if (next == m_head) {
        return false;
    }
    m_ring[m_tail] = v;
    m_tail = next;
    return true;
}

int32_t CIntQueue::front() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_head == m_tail ? 0 : m_ring[m_head];
}

void CIntQueue::pop_front() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (m_head != m_tail) {
        m_head = (m_head + 1) % kSlots;
    }
}

int CIntQueue::size() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // Adding kSlots keeps a wrapped difference positive: head 598 and tail 2 give 4.
    return (m_tail - m_head + kSlots) % kSlots;
}

void CIntQueue::clear() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_head = m_tail;
}

}  // namespace stc
