// Prefetches for the decoders' macroblock loops: on large pictures the
// samples a macroblock reads and writes are out of the cache by the time
// the loop gets there, and each row of a block is a cache line of its own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kernelsets {

// A prefetch the compiler keeps (it takes a function that only prefetches
// for one without effects and drops its calls).
inline void Prefetch(const uint8_t* p) {
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("prefetcht0 %0" : : "m"(*p));
#else
    __builtin_prefetch(p);
#endif
}

// `count` rows `step` apart from p: per row, the line of p and the one after.
inline void PrefetchRows(const uint8_t* p, ptrdiff_t step, int count) {
    constexpr ptrdiff_t kLine = 64;
    for (int r = 0; r < count; ++r) {
        Prefetch(p + r * step);
        Prefetch(p + r * step + kLine);
    }
}

// How many macroblocks ahead the loops ask for what a macroblock needs.
constexpr int kPrefetchAhead = 4;

}  // namespace kernelsets
