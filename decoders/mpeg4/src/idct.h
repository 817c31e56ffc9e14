// The weights of the 8x8 integer inverse transform (Chen-Wang):
// W_k = 2048 sqrt(2) cos(k pi / 16), shared by its portable and vector forms.
#pragma once

namespace mp4dec {

constexpr int kIdctW1 = 2841;
constexpr int kIdctW2 = 2676;
constexpr int kIdctW3 = 2408;
constexpr int kIdctW5 = 1609;
constexpr int kIdctW6 = 1108;
constexpr int kIdctW7 = 565;

}  // namespace mp4dec
