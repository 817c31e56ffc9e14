// The allocation hooks: operator new and the malloc family (wrapped at link
// time) tell the counter of every allocation. Only suites that count link it.
#include <testsupport/Xz264AllocCount.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
void Note() {
    xz264test::NoteAllocation();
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

// ThreadSanitizer's runtime owns operator new; there only the malloc family
// is counted.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define XZ264TEST_NO_NEW_REPLACEMENT 1
#endif
#endif

#ifndef XZ264TEST_NO_NEW_REPLACEMENT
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
#endif
