// The field deinterlacer of the output: keeps one field and replaces the
// other field's lines by a filter over both fields.
#include "kernels.h"

#include <cstring>

namespace mp4dec {

void MP4DEC_YUVDeinterlace_c(const uint8_t* top, const uint8_t* bottom, uint8_t* dst, int width,
                             int height, int field_stride, int dst_stride, int bottom_first) {
    // Frame line k of the source: even lines from the top field, odd from the bottom.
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
        for (int x = 0; x < width; ++x) {
            const int v = (8 * (b[x] + d[x]) + 10 * c[x] - 5 * (a[x] + e[x])) >> 4;
            o[x] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
    }
    for (i = i < 2 ? 2 : i; i < height; ++i) {
        std::memcpy(dst + i * dst_stride, line(i), w);
    }
}

}  // namespace mp4dec
