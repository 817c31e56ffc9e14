#include "alloc_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<int> g_open{0};
std::atomic<size_t> g_count{0};

void Note() {
    if (g_open.load(std::memory_order_relaxed) > 0) {
        g_count.fetch_add(1, std::memory_order_relaxed);
    }
}
}  // namespace

extern "C" {
void* __real_malloc(size_t);
void* __real_calloc(size_t, size_t);
void* __real_realloc(void*, size_t);
void* __wrap_malloc(size_t n) {
    Note();
    return __real_malloc(n);
}
void* __wrap_calloc(size_t a, size_t b) {
    Note();
    return __real_calloc(a, b);
}
void* __wrap_realloc(void* p, size_t n) {
    Note();
    return __real_realloc(p, n);
}
}

void* operator new(size_t n) {
    Note();
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}

namespace xz264test {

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
