// Pieces the stream generator's writers share: the seeded random source
// and the slice types.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>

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

// Intra prediction modes the generator uses: Intra_16x16 and Intra_NxN
// share the numbers of vertical, horizontal and DC (and plane for 16x16).
constexpr int kModeV = 0;
constexpr int kModeH = 1;
constexpr int kModeDc = 2;
constexpr int kModePlane = 3;

// One of the values whose flag is set, at random (the first is always
// allowed).
inline int PickAllowed(Rng* rng, std::initializer_list<std::pair<bool, int>> candidates) {
    int values[4];
    int n = 0;
    for (const auto& c : candidates) {
        if (c.first) {
            values[n++] = c.second;
        }
    }
    return values[rng->Int(0, n - 1)];
}

// A random Intra_16x16 mode among those whose neighbours are there.
inline int PickIntra16x16Mode(Rng* rng, bool top, bool left, bool top_left) {
    return PickAllowed(
        rng,
        {{true, kModeDc}, {top, kModeV}, {left, kModeH}, {top && left && top_left, kModePlane}});
}

// A random Intra_4x4 or Intra_8x8 mode: DC, vertical or horizontal.
inline int PickIntraNxNMode(Rng* rng, bool top, bool left) {
    return PickAllowed(rng, {{true, kModeDc}, {top, kModeV}, {left, kModeH}});
}

// A random intra_chroma_pred_mode: DC 0, horizontal 1, vertical 2, plane 3.
inline int PickChromaMode(Rng* rng, bool top, bool left, bool top_left) {
    return PickAllowed(rng, {{true, 0}, {left, 1}, {top, 2}, {left && top && top_left, 3}});
}

// slice_type values of P, B and I slices (also +5).
enum SliceType { kP = 0, kB = 1, kI = 2 };

}  // namespace gen
}  // namespace avctest
