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

// `count` rows `step` apart from p, `bytes` (1..64) of each: per row the
// lines of its first and last byte (one line asked for twice where the row
// lies in it, which costs less than telling the two cases apart).
inline void PrefetchSpans(const uint8_t* p, ptrdiff_t step, int count, int bytes) {
    for (int r = 0; r < count; ++r) {
        Prefetch(p + r * step);
        Prefetch(p + r * step + bytes - 1);
    }
}

// `count` rows `step` apart from p, each lying in one cache line (a block
// of 16 bytes at a multiple of 16, of 8 at a multiple of 8): that line.
inline void PrefetchLines(const uint8_t* p, ptrdiff_t step, int count) {
    for (int r = 0; r < count; ++r) {
        Prefetch(p + r * step);
    }
}

// How many macroblocks ahead the loops ask for what a macroblock needs.
constexpr int kPrefetchAhead = 4;

}  // namespace kernelsets
