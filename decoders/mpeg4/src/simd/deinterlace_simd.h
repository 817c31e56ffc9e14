// The output deinterlacer of deinterlace.cpp with vector instructions, bit
// for bit: the interpolated line's filter, (8 (b + d) + 10 c - 5 (a + e)) >> 4
// clipped to bytes, fits 16-bit lanes (-2550 .. 6630). `L` filters the
// samples of a line in runs of L::kCount (16 with SSE2, 32 with AVX2); the
// samples past the last whole run take the portable filter. Included by the
// SSE2 and the AVX2 files, each building its own copy with internal linkage.
#pragma once

#include <cstdint>
#include <cstring>

namespace mp4dec {
namespace {

inline uint8_t DeinterlaceSample(int a, int b, int c, int d, int e) {
    const int v = (8 * (b + d) + 10 * c - 5 * (a + e)) >> 4;
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

template <typename L>
void Deinterlace(const uint8_t* top, const uint8_t* bottom, uint8_t* dst, int width, int height,
                 int field_stride, int dst_stride, int bottom_first) {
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
    const int whole = width - width % L::kCount;
    for (i = 2; i + 3 < height; i += 2) {
        std::memcpy(dst + i * dst_stride, line(i), w);
        uint8_t* o = dst + (i + 1) * dst_stride;
        if (whole > 0) {
            L::Filter(line(i - 1), line(i), line(i + 1), line(i + 2), line(i + 3), o, whole);
        }
        const uint8_t* a = line(i - 1);
        const uint8_t* b = line(i);
        const uint8_t* c = line(i + 1);
        const uint8_t* d = line(i + 2);
        const uint8_t* e = line(i + 3);
        for (int x = whole; x < width; ++x) {
            o[x] = DeinterlaceSample(a[x], b[x], c[x], d[x], e[x]);
        }
    }
    for (i = i < 2 ? 2 : i; i < height; ++i) {
        std::memcpy(dst + i * dst_stride, line(i), w);
    }
}

}  // namespace
}  // namespace mp4dec
