// A first-in first-out ring of 600 i32 slots (at most 599 values) with its
// own recursive lock: the free-handle queue and the port pools.
#ifndef STC_INTQUEUE_H
#define STC_INTQUEUE_H

#include <cstdint>
#include <mutex>

namespace stc {

class CIntQueue {
public:
    static constexpr int kSlots = 600;

    // Appends; false when 599 values are queued.
    bool push_back(int32_t v);
    // The oldest value, 0 when empty.
    int32_t front();
    void pop_front();
    int size();
    void clear();

private:
    std::recursive_mutex m_lock;
    int32_t m_ring[kSlots] = {};
    int m_head = 0;
    int m_tail = 0;
};

}  // namespace stc

#endif
