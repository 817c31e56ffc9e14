// Counts heap allocations of the test binary (operator new and the malloc
// family, wrapped at link time) while a counting scope is open.
#pragma once

#include <cstddef>

namespace xz264test {

class CountAllocations {
public:
    CountAllocations();
    ~CountAllocations();
    size_t count() const;
};

}  // namespace xz264test
