// Counts heap allocations of the test binary while a counting scope is open:
// binaries that link the hooks of the decoder suites (their
// harness/alloc_counter.cpp: operator new and the malloc family,
// wrapped at link time) count; others always see 0.
#pragma once

#include <cstddef>

namespace xz264test {

// Called by those hooks.
void NoteAllocation();

class CountAllocations {
public:
    CountAllocations();
    ~CountAllocations();
    size_t count() const;
};

}  // namespace xz264test
