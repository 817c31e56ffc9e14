// Test streams made at test time: x264 encodes a lavfi source with the
// private stream's settings, ffmpeg decodes the x264 stream as the reference,
// and the rewrap tool turns it into frame groups. Each file is made once per
// build tree (testsupport fixtures), whichever process needs it first.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace xz264test {

struct Recipe {
    std::string name;
    std::string source;  // testsrc2, pan, noise, mandelbrot, camera (CameraScene.h)
    int width;
    int height;
    int frames;
    int bframes;  // 0 to 2
    int keyint;
    // Field pictures of the private reference structure (no B pictures):
    // the top and bottom fields are coded by two x264 runs and combined by
    // the rewrap tool; h264 is then the standard field-picture stream.
    bool interlaced = false;
    // x264's quantiser of P pictures (I pictures 3 lower, B pictures 2
    // higher) and options behind the suites' own, which they override.
    int qp = 26;
    std::string x264 = "";
};

inline void PrintTo(const Recipe& r, std::ostream* os) {
    *os << r.name;
}

struct StreamFiles {
    std::string h264;    // the x264 stream (interlaced: the field-picture stream)
    std::string yuv;     // ffmpeg's decode, I420 in display order (empty: not made)
    std::string groups;  // the rewrapped groups
    bool ok = false;
    std::string error;
};

// Whether ffmpeg's decode is made as the reference: a benchmark needs only
// the stream and its groups (the reference of a 720p stream of 250 pictures
// takes 345 MB).
enum class Reference { kMade, kNone };
StreamFiles MakeStream(const Recipe& r, Reference reference = Reference::kMade);

// The streams of the suites: I only (every picture a key group), IPPP, one
// and two B pictures per group with temporal direct; CIF, D1, a size that is
// cropped for display and fields whose height is no multiple of 16.
const std::vector<Recipe>& Recipes();
// The recipe of that name (the first recipe when there is none).
const Recipe& RecipeNamed(const std::string& name);

}  // namespace xz264test
