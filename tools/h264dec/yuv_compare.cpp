/*
 * Measures how far apart two packed I420 frames are and puts the result into words. CompareFrame
 * finds the three planes at the same offsets in both buffers and has ComparePlane fill one
 * PlaneStats for each. DescribeDifference then gives one line per plane whose max_diff is not 0,
 * so equal frames yield an empty string.
 */
#include "yuv_compare.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace avctest {

PlaneStats ComparePlane(const uint8_t* a, const uint8_t* b, int width, int height) {
    PlaneStats s;
    // Equal planes are the common case of a check: one pass of memcmp, not
    // the sums below.
    if (std::memcmp(a, b, static_cast<size_t>(width) * static_cast<size_t>(height)) == 0) {
        // max_diff stays 0 and first_x stays -1, the values that mark an equal plane.
        s.psnr = std::numeric_limits<double>::infinity();
        return s;
    }
    double sse = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int d = std::abs(a[y * width + x] - b[y * width + x]);
            // A negative first_x means nothing found yet, so later differences leave the position
            // alone.
            if (d != 0 && s.first_x < 0) {
                s.first_x = x;
                s.first_y = y;
            }
            if (d > s.max_diff) {
                s.max_diff = d;
            }
            sse += static_cast<double>(d) * d;
        }
    }
    const double samples = static_cast<double>(width) * height;
    // If every sample is off by 1, sse equals samples and the result is 10 * log10(65025), about
    // 48.13 dB.
    s.psnr = sse == 0 ? std::numeric_limits<double>::infinity()
                      : 10.0 * std::log10(255.0 * 255.0 * samples / sse);
    return s;
}

FrameStats CompareFrame(const uint8_t* a, const uint8_t* b, int width, int height) {
    FrameStats f;
    const size_t luma = static_cast<size_t>(width) * height;
    f.plane[0] = ComparePlane(a, b, width, height);
    f.plane[1] = ComparePlane(a + luma, b + luma, width / 2, height / 2);
    // Cr follows luma and a quarter of luma: at 176x144, 25344 + 6336 = 31680. This needs even
    // dimensions.
    f.plane[2] = ComparePlane(a + luma * 5 / 4, b + luma * 5 / 4, width / 2, height / 2);
    return f;
}

std::string DescribeDifference(int frame, const FrameStats& s) {
    static const char* kNames[3] = {"Y", "Cb", "Cr"};
    std::string out;
    for (int p = 0; p < 3; ++p) {
        const PlaneStats& ps = s.plane[p];
        if (ps.max_diff == 0) {
            continue;
        }
        // Chroma is halved both ways, so Cb (20, 9) and luma (40, 18) both give macroblock (2, 1).
        const int mb = p == 0 ? 16 : 8;
        char line[200];
        std::snprintf(line, sizeof(line),
                      "frame %d plane %s: first difference at (%ld, %ld), macroblock (%ld, %ld); "
                      "PSNR %.2f dB, max diff %d\n",
                      frame, kNames[p], ps.first_x, ps.first_y, ps.first_x / mb, ps.first_y / mb,
                      ps.psnr, ps.max_diff);
        out += line;
    }
    return out;
}

}  // namespace avctest
