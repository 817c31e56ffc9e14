// The field deinterlacer of the output: keeps one field and replaces the
// other field's lines by a filter over both fields (deinterlace.h).
#include "deinterlace.h"

#include "kernels.h"

namespace mp4dec {

namespace {

struct OneSample {
    static constexpr int kCount = 1;
    static void Run(const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d,
                    const uint8_t* e, uint8_t* out) {
        out[0] = DeinterlaceSample(a[0], b[0], c[0], d[0], e[0]);
    }
};

}  // namespace

void MP4DEC_YUVDeinterlace_c(const uint8_t* top, const uint8_t* bottom, uint8_t* dst, int width,
                             int height, int field_stride, int dst_stride, int bottom_first) {
    DeinterlaceFrame<OneSample>(top, bottom, dst, width, height, field_stride, dst_stride,
                                bottom_first);
}

}  // namespace mp4dec
