/*
 * Counts NoteAllocation calls made while at least one CountAllocations object is alive; the count
 * is shared by the whole process and goes back to zero with each new object.
 */
#include <atomic>

#include <testsupport/Xz264AllocCount.h>

namespace xz264test {

namespace {
std::atomic<int> g_open{0};
std::atomic<size_t> g_count{0};
}  // namespace

void NoteAllocation() {
    if (g_open.load(std::memory_order_relaxed) > 0) {
        g_count.fetch_add(1, std::memory_order_relaxed);
    }
}

CountAllocations::CountAllocations() {
    g_count.store(0);
    g_open.fetch_add(1);
}
CountAllocations::~CountAllocations() {
    g_open.fetch_sub(1);
}
size_t CountAllocations::count() const {
    return g_count.load();
}

}  // namespace xz264test
