// Pieces the stream generator's writers share: the seeded random source
// and the slice types.
#pragma once

#include <cstdint>

namespace avctest {
namespace gen {

// xorshift64*: the same sequence on every platform.
class Rng {
public:
    explicit Rng(uint32_t seed) : s_(0x9E3779B97F4A7C15ull ^ (uint64_t{seed} << 1 | 1)) {
        for (int i = 0; i < 4; ++i) {
            Next();
        }
    }
    uint32_t Next() {
        s_ ^= s_ >> 12;
        s_ ^= s_ << 25;
        s_ ^= s_ >> 27;
        return static_cast<uint32_t>((s_ * 0x2545F4914F6CDD1Dull) >> 32);
    }
    int Int(int lo, int hi) {
        return lo + static_cast<int>(Next() % static_cast<uint32_t>(hi - lo + 1));
    }
    bool Chance(int percent) { return Int(0, 99) < percent; }

private:
    uint64_t s_;
};

// slice_type values of P, B and I slices (also +5).
enum SliceType { kP = 0, kB = 1, kI = 2 };

}  // namespace gen
}  // namespace avctest
