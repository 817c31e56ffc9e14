// Counts heap allocations made on the calling thread while armed: operator
// new in every form, and malloc, calloc and realloc called from code linked
// into the test binary (the decoder library among it). Under ThreadSanitizer,
// whose runtime owns operator new, only the malloc family is counted.
#pragma once

#include <cstddef>

namespace avctest {

class AllocationScope {
public:
    AllocationScope();
    ~AllocationScope();
    AllocationScope(const AllocationScope&) = delete;
    AllocationScope& operator=(const AllocationScope&) = delete;
    // Allocations made on this thread since the scope began.
    size_t Count() const;

private:
    size_t start_;
};

}  // namespace avctest
