/*
 * Counts a thread's heap allocations while an AllocationScope is open on it. With the linker's
 * wrap option, calls to malloc, calloc and realloc land in the __wrap_ functions, which note the
 * call and pass it to the __real_ ones. The replaced operator new goes straight to __real_malloc,
 * so that one new counts once, not twice. Flag and count are thread-local: allocations of other
 * threads don't show.
 */
#include <testsupport/AllocCounter.h>

#include <cstdlib>
#include <new>

extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t n, size_t size);
void* __real_realloc(void* p, size_t size);
}

namespace {

thread_local bool g_armed = false;
// Never reset: a scope remembers the value at its start and reports the difference.
thread_local size_t g_count = 0;

void Note() {
    if (g_armed) {
        ++g_count;
    }
}

[[maybe_unused]] void* Allocate(size_t size) {
    Note();
    // malloc(0) may return null, which would read as a failure here, so an empty request takes one
    // byte.
    if (void* p = __real_malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

}  // namespace

extern "C" {
void* __wrap_malloc(size_t size) {
    Note();
    return __real_malloc(size);
}
void* __wrap_calloc(size_t n, size_t size) {
    Note();
    return __real_calloc(n, size);
}
void* __wrap_realloc(void* p, size_t size) {
    Note();
    return __real_realloc(p, size);
}
}

// ThreadSanitizer's runtime owns operator new; there only the malloc family
// is counted.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define AVCTEST_NO_NEW_REPLACEMENT 1
#endif
#endif

#ifndef AVCTEST_NO_NEW_REPLACEMENT
void* operator new(size_t size) {
    return Allocate(size);
}
void* operator new[](size_t size) {
    return Allocate(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    Note();
    return __real_malloc(size == 0 ? 1 : size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    Note();
    return __real_malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}
#endif

namespace avctest {

AllocationScope::AllocationScope() : start_(g_count) {
    g_armed = true;
}
AllocationScope::~AllocationScope() {
    g_armed = false;
}
size_t AllocationScope::Count() const {
    return g_count - start_;
}

}  // namespace avctest
