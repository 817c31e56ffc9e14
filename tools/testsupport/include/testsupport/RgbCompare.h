// Comparison of what a GL view shows with ffmpeg's RGB conversion of the same
// planar 4:2:0 frame. The view samples chroma bilinearly where ffmpeg's
// unscaled conversion repeats each sample over its 2 x 2 pixels, so the two
// agree exactly (up to rounding) where the chroma around a pixel is flat, and
// differ at colour edges.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace rgbcompare {

struct Result {
    size_t flatPixels = 0;  // pixels whose chroma neighbourhood is flat
    int worstFlat = 0;      // largest channel difference there
    double meanAll = 0;     // mean channel difference over the whole picture
    std::string Describe() const {
        return std::to_string(flatPixels) + " flat pixels, worst " + std::to_string(worstFlat) +
               ", mean over all " + std::to_string(meanAll);
    }
};

// rgba: the view's pixels (width x height x 4, rows top first); rgb: ffmpeg's
// (x 3); yv12: the frame (Y, then V, then U).
inline Result Compare(const std::vector<uint8_t>& rgba, const std::vector<uint8_t>& rgb,
                      const std::vector<uint8_t>& yv12, uint32_t width, uint32_t height) {
    Result r;
    const uint32_t cw = width / 2;
    const uint32_t ch = height / 2;
    const size_t a = static_cast<size_t>(width) * height;
    const uint8_t* v = yv12.data() + a;
    const uint8_t* u = v + a / 4;
    auto flat = [&](uint32_t x, uint32_t y) {
        const int cx = static_cast<int>(x / 2);
        const int cy = static_cast<int>(y / 2);
        const size_t c0 = static_cast<size_t>(cy) * cw + static_cast<size_t>(cx);
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                const int nx = cx + dx;
                const int ny = cy + dy;
                if (nx < 0 || ny < 0 || nx >= static_cast<int>(cw) || ny >= static_cast<int>(ch))
                    continue;
                const size_t c = static_cast<size_t>(ny) * cw + static_cast<size_t>(nx);
                if (std::abs(u[c] - u[c0]) > 1 || std::abs(v[c] - v[c0]) > 1) return false;
            }
        }
        return true;
    };
    double total = 0;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const size_t px = static_cast<size_t>(y) * width + x;
            const bool isFlat = flat(x, y);
            if (isFlat) ++r.flatPixels;
            for (int c = 0; c < 3; ++c) {
                const int d = std::abs(static_cast<int>(rgba[px * 4 + c]) - rgb[px * 3 + c]);
                total += d;
                if (isFlat && d > r.worstFlat) r.worstFlat = d;
            }
        }
    }
    r.meanAll = total / static_cast<double>(a * 3);
    return r;
}

}  // namespace rgbcompare
