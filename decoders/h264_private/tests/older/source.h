// Source pictures for the encoder: frames of ffmpeg's test sources, made
// once per build tree and kept there.
#pragma once

#include <string>
#include <vector>

#include "encoder.h"

namespace xzenc {

// `frames` I420 frames of the lavfi source `name` (testsrc2, mandelbrot, …)
// at the given size; empty (with `error` set) when ffmpeg fails.
std::vector<Picture> SourceFrames(const std::string& name, int width, int height, int frames,
                                  std::string* error);

}  // namespace xzenc
