// Operations on planar 4:2:0 pictures in the player's YV12 layout: Y (width
// x height), then V at width x height, then U at width x height x 5 / 4,
// each chroma plane width / 2 x height / 2.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mp {

// Bytes of a YV12 picture, computed without overflow.
inline size_t Yv12Bytes(uint32_t width, uint32_t height) {
    return static_cast<size_t>(width) * height * 3 / 2;
}

// Copies `bytes` from src to dst (not overlapping) past the cache where the
// copy is large: a picture that another thread reads later, whose lines
// would only push the writer's own working set (a decoder's references) out
// of the cache on their way to memory.
void CopyPastCache(uint8_t* dst, const uint8_t* src, size_t bytes);

// A picture that holds its two fields one after the other in each plane
// becomes a frame: line 2k is line k of the first field, line 2k + 1 line k
// of the second.
void WeaveFields(const uint8_t* fields, uint32_t width, uint32_t height, uint8_t* frame);

// Doubles the height: every line, then the average (rounded down) of it and
// the next; the last line twice. dst holds width x 2 height x 3 / 2 bytes.
void DoubleHeight(const uint8_t* src, uint32_t width, uint32_t height, uint8_t* dst);

// Pads a picture whose height leaves 8 modulo 16 to the next multiple of 16:
// its first and last luma lines repeated 4 times above and below, the first
// and last chroma lines 2 times. dst holds width x (height + 8) x 3 / 2 bytes.
void PadHeight(const uint8_t* src, uint32_t width, uint32_t height, uint8_t* dst);

// The display's conversion (ITU-R BT.601, video range) into 32-bit pixels
// B, G, R, 255, rows top first; each chroma sample covers 2 x 2 pixels.
void Yv12ToBgra(const uint8_t* picture, uint32_t width, uint32_t height, uint8_t* out);
// The same from 4:2:2 UYVY (U, Y0, V, Y1 for each pair of pixels).
void UyvyToBgra(const uint8_t* picture, uint32_t width, uint32_t height, uint8_t* out);

}  // namespace mp
