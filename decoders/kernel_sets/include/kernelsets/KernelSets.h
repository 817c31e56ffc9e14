// The shape of a decoder's vector kernels: a table of atomic slots (one per
// kernel) that a kernel set fills, the portable set or a faster one whose
// results are identical, chosen once by the CPU's features.
#pragma once

#include <atomic>
#include <cstring>

namespace kernelsets {

// The kernel a slot holds. Every set stores identical results, so a relaxed
// load is enough even while another creation stores the same kernels again.
template <typename Fn>
inline Fn Kernel(const std::atomic<Fn>& slot) {
    return slot.load(std::memory_order_relaxed);
}

// A set of kernels filling every slot of a decoder's table.
template <typename Table>
struct KernelSet {
    const char* name;
    bool (*usable)();  // the CPU has the features the set needs
    void (*fill)(Table* table);
};

// Whether a decoder's portable-kernels switch (an environment variable's
// value, or null) asks for the portable set: set to anything but "" or "0".
inline bool ForcesPortable(const char* value) {
    return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

// The index of the set to install among `count` sets, the portable one first
// and the preferred one last: the last usable one, or the portable one when
// `force_portable` asks for it.
template <typename Table>
int Choose(const KernelSet<Table>* sets, int count, const char* force_portable) {
    if (ForcesPortable(force_portable)) {
        return 0;
    }
    for (int i = count - 1; i > 0; --i) {
        if (sets[i].usable()) {
            return i;
        }
    }
    return 0;
}

}  // namespace kernelsets
