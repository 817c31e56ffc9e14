// The display's YUV to RGB conversion done on the CPU, for renderers that run
// fragment shaders on the CPU themselves (a software rasteriser): the picture
// the display shader draws at 1:1, as 32-bit pixels B, G, R, 255, rows top
// first. ITU-R BT.601, video range (the shader's coefficients); each chroma
// sample is interpolated with its neighbours the way linear sampling of a
// half-size texture does at 1:1: weights 3/4 and 1/4 in each direction, the
// edge samples repeated, the result rounded to a whole level (the precision
// of an 8-bit texture's sample).
//
// Fixed point, in 1/64 of an output level: the vector and the portable
// conversion give the same bytes.
#pragma once

#include <cstdint>

namespace mp::displayconvert {

// A YV12 picture (Y; V at width x height; U at width x height x 5 / 4) of an
// even width and height, at least 2 x 2; out holds width x height x 4 bytes.
void Yv12ToBgra(const uint8_t* picture, uint32_t width, uint32_t height, uint8_t* out);

// The picture drawn at another size, for a view smaller than the picture:
// each output pixel's centre is mapped into the planes as the display
// shader's texture coordinate is, the luma and both chroma planes are each
// sampled bilinearly there (edges clamped, the sample rounded to a whole
// level as an 8-bit texture's is), and the three samples are converted as
// above. Only the pixels shown are converted. out holds outWidth x
// outHeight x 4 bytes; both sizes at least 1 x 1, the picture's even.
void Yv12ToBgraScaled(const uint8_t* picture, uint32_t width, uint32_t height, uint8_t* out,
                      uint32_t outWidth, uint32_t outHeight);

// The same without vector code, and with the SSE2 vector code only (where
// Yv12ToBgraScaled takes a step in AVX2 on a processor that has it), for the
// test that compares them.
void Yv12ToBgraScaledSse2(const uint8_t* picture, uint32_t width, uint32_t height, uint8_t* out,
                          uint32_t outWidth, uint32_t outHeight);
void Yv12ToBgraScaledPortable(const uint8_t* picture, uint32_t width, uint32_t height, uint8_t* out,
                              uint32_t outWidth, uint32_t outHeight);

// The two implementations behind the 1:1 conversion, for the test that
// compares them.
void Yv12ToBgraPortable(const uint8_t* picture, uint32_t width, uint32_t height, uint8_t* out);
// False where the vector set is not built (the portable one then serves).
bool HasVectorSet();
void Yv12ToBgraVector(const uint8_t* picture, uint32_t width, uint32_t height, uint8_t* out);

}  // namespace mp::displayconvert
