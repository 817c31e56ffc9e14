// Counts heap allocations of the test binary while a counting scope is open:
// binaries that link alloc_counter.cpp (operator new and the malloc family,
// wrapped at link time) count; others always see 0.
#pragma once

#include <cstddef>

namespace xz264test {

// Called by the hooks of alloc_counter.cpp.
void NoteAllocation();

class CountAllocations {
public:
    CountAllocations();
    ~CountAllocations();
    size_t count() const;
};

}  // namespace xz264test
