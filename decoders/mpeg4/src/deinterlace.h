// The output deinterlacer's walk over a frame: the kept field's lines are
// copied, each line of the other field between the first two and the last
// two becomes (8 (b + d) + 10 c - 5 (a + e)) >> 4 of the five lines around
// it (a..e), clipped to bytes. `Runs` filters Runs::kCount samples of a line
// at a time (1 in the portable form; the vector forms' sums fit 16-bit
// lanes, -2550 .. 6630); the samples past the last whole run take the
// one-sample filter. Included by the portable, SSE2 and AVX2 files, each
// building its own copy with internal linkage.
#pragma once

#include <cstdint>
#include <cstring>

namespace mp4dec {
namespace {

inline uint8_t DeinterlaceSample(int a, int b, int c, int d, int e) {
    const int v = (8 * (b + d) + 10 * c - 5 * (a + e)) >> 4;
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// bottom_first swaps the roles of the two fields.
template <typename Runs>
void DeinterlaceFrame(const uint8_t* top, const uint8_t* bottom, uint8_t* dst, int width,
                      int height, int field_stride, int dst_stride, int bottom_first) {
    // Frame line k of the source: even lines from the kept field, odd from the other.
    const uint8_t* kept = bottom_first != 0 ? bottom : top;
    const uint8_t* other = bottom_first != 0 ? top : bottom;
    auto line = [&](int k) {
        return (k & 1) == 0 ? kept + (k / 2) * field_stride : other + (k / 2) * field_stride;
    };
    const size_t w = static_cast<size_t>(width);
    int i = 0;
    for (; i < 2 && i < height; ++i) {
        std::memcpy(dst + i * dst_stride, line(i), w);
    }
    for (i = 2; i + 3 < height; i += 2) {
        std::memcpy(dst + i * dst_stride, line(i), w);
        const uint8_t* a = line(i - 1);
        const uint8_t* b = line(i);
        const uint8_t* c = line(i + 1);
        const uint8_t* d = line(i + 2);
        const uint8_t* e = line(i + 3);
        uint8_t* o = dst + (i + 1) * dst_stride;
        int x = 0;
        for (; x + Runs::kCount <= width; x += Runs::kCount) {
            Runs::Run(a + x, b + x, c + x, d + x, e + x, o + x);
        }
        for (; x < width; ++x) {
            o[x] = DeinterlaceSample(a[x], b[x], c[x], d[x], e[x]);
        }
    }
    for (i = i < 2 ? 2 : i; i < height; ++i) {
        std::memcpy(dst + i * dst_stride, line(i), w);
    }
}

}  // namespace
}  // namespace mp4dec
