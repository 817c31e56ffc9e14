// Comparison of planar I420 frames: PSNR, largest difference and the first
// differing sample with its macroblock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace avctest {

struct PlaneStats {
    double psnr = 0;    // dB; infinity when equal
    int max_diff = 0;   // largest absolute sample difference
    long first_x = -1;  // first differing sample (raster order), -1 when equal
    long first_y = -1;
};

// Compares one plane of `width` x `height` samples, rows packed.
PlaneStats ComparePlane(const uint8_t* a, const uint8_t* b, int width, int height);

struct FrameStats {
    PlaneStats plane[3];  // Y, Cb, Cr
    bool Equal() const {
        return plane[0].max_diff == 0 && plane[1].max_diff == 0 && plane[2].max_diff == 0;
    }
};

// One I420 frame of width x height.
FrameStats CompareFrame(const uint8_t* a, const uint8_t* b, int width, int height);

// "frame F plane P: first difference at (x, y), macroblock (mx, my); PSNR ..., max diff ..."
std::string DescribeDifference(int frame, const FrameStats& s);

}  // namespace avctest
