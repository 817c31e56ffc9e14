/*
 * Rearranges and converts whole pictures held in tightly packed rows. The planar operations locate
 * Y, V and U through PlanesOf and hand each plane to a helper that knows only a width and a line
 * count, so chroma goes through the same code with halved sizes. Both conversions to BGRA share
 * one set of lookup tables and differ only in how they fetch the samples. Nothing here checks
 * sizes or pointers: callers must supply buffers that are large enough and do not overlap.
 */
#include "ToolModule/ImageProcess/PictureOps.h"

#include <climits>
#include <cmath>
#include <cstring>

#include <kernelsets/RowCopy.h>

namespace mp {

namespace {

struct Planes {
    size_t y;  // offsets of the three planes
    size_t v;
    size_t u;
};

// Each chroma plane takes a / 4 bytes, which equals (width / 2) x (height / 2) only when both
// sides are even. At 352 x 288, V starts at 101376 and U at 126720.
Planes PlanesOf(uint32_t width, uint32_t height) {
    const size_t a = static_cast<size_t>(width) * height;
    return {0, a, a + a / 4};
}

void WeavePlane(const uint8_t* src, uint32_t width, uint32_t lines, uint8_t* dst) {
    const uint32_t top = (lines + 1) / 2;  // the first field's lines
    for (uint32_t y = 0; y < lines; ++y) {
        const uint32_t from = (y % 2 == 0) ? y / 2 : top + y / 2;
        std::memcpy(dst + static_cast<size_t>(y) * width, src + static_cast<size_t>(from) * width,
                    width);
    }
}

void DoublePlane(const uint8_t* src, uint32_t width, uint32_t lines, uint8_t* dst) {
    for (uint32_t y = 0; y < lines; ++y) {
        const uint8_t* a = src + static_cast<size_t>(y) * width;
        // The last line has no successor and is averaged with itself, which repeats it.
        const uint8_t* b = y + 1 < lines ? a + width : a;
        uint8_t* o = dst + static_cast<size_t>(2 * y) * width;
        std::memcpy(o, a, width);
        for (uint32_t x = 0; x < width; ++x) o[width + x] = static_cast<uint8_t>((a[x] + b[x]) / 2);
    }
}

// Needs at least one line, since the first and last lines are the source of the padding.
void PadPlane(const uint8_t* src, uint32_t width, uint32_t lines, uint32_t pad, uint8_t* dst) {
    const size_t w = width;
    for (uint32_t i = 0; i < pad; ++i) std::memcpy(dst + i * w, src, w);
    std::memcpy(dst + pad * w, src, lines * w);
    for (uint32_t i = 0; i < pad; ++i)
        std::memcpy(dst + (pad + lines + i) * w, src + (lines - 1) * w, w);
}

// Fixed-point terms (units of 2^-16) of the BT.601 video-range conversion.
struct ColourTables {
    int32_t y[256];
    int32_t rv[256];
    int32_t gu[256];
    int32_t gv[256];
    int32_t bu[256];
    ColourTables() {
        for (int i = 0; i < 256; ++i) {
            // The centre is 127.5, so a chroma sample of 128 still adds a little colour: Y 16 with
            // U and V 128 comes out as B 1, G 0, R 1.
            const double c = i - 127.5;
            // Luma 16 lands just above 0 and 235 at about 255.05, so video range spreads over the
            // full 0 to 255.
            y[i] = static_cast<int32_t>(std::lround(1.1643 * (i - 15.9375) * 65536.0));
            rv[i] = static_cast<int32_t>(std::lround(1.5958 * c * 65536.0));
            gu[i] = static_cast<int32_t>(std::lround(-0.39173 * c * 65536.0));
            gv[i] = static_cast<int32_t>(std::lround(-0.81290 * c * 65536.0));
            bu[i] = static_cast<int32_t>(std::lround(2.017 * c * 65536.0));
        }
    }
};

const ColourTables& Colour() {
    // Built once, on the first call; C++ makes that initialisation safe when several threads
    // arrive together.
    static const ColourTables tables;
    return tables;
}

// Adding 32768, half a unit, rounds to nearest before the fraction is shifted out. The sums reach
// about 536 x 65536 at most, far inside int32_t, and are clamped only here, after all terms are
// added.
inline uint8_t Channel(int32_t v) {
    const int32_t c = (v + 32768) >> 16;
    return static_cast<uint8_t>(c < 0 ? 0 : c > 255 ? 255 : c);
}

inline void Pixel(const ColourTables& t, uint8_t y, uint8_t u, uint8_t v, uint8_t* out) {
    const int32_t l = t.y[y];
    out[0] = Channel(l + t.bu[u]);
    out[1] = Channel(l + t.gu[u] + t.gv[v]);
    out[2] = Channel(l + t.rv[v]);
    out[3] = 255;
}

// Below this a copy stays in the cache, where its reader may still find it.
constexpr size_t kStreamedCopy = 64 * 1024;

}  // namespace

void CopyPastCache(uint8_t* dst, const uint8_t* src, size_t bytes) {
    if (bytes == 0) return;  // an empty source may have no address
#if defined(__x86_64__)
    // The streaming copy takes its byte count as an int, so larger copies go to memcpy below, as
    // do those under the threshold.
    if (bytes >= kStreamedCopy && bytes <= static_cast<size_t>(INT_MAX)) {
        kernelsets::CopyRowsStreaming(dst, 0, src, 0, static_cast<int>(bytes), 1);
        return;
    }
#endif
    std::memcpy(dst, src, bytes);
}

void WeaveFields(const uint8_t* fields, uint32_t width, uint32_t height, uint8_t* frame) {
    const Planes p = PlanesOf(width, height);
    WeavePlane(fields + p.y, width, height, frame + p.y);
    WeavePlane(fields + p.v, width / 2, height / 2, frame + p.v);
    WeavePlane(fields + p.u, width / 2, height / 2, frame + p.u);
}

void DoubleHeight(const uint8_t* src, uint32_t width, uint32_t height, uint8_t* dst) {
    const Planes s = PlanesOf(width, height);
    // The taller picture has its chroma planes at other offsets, so source and destination need
    // separate plane sets.
    const Planes d = PlanesOf(width, height * 2);
    DoublePlane(src + s.y, width, height, dst + d.y);
    DoublePlane(src + s.v, width / 2, height / 2, dst + d.v);
    DoublePlane(src + s.u, width / 2, height / 2, dst + d.u);
}

void PadHeight(const uint8_t* src, uint32_t width, uint32_t height, uint8_t* dst) {
    const Planes s = PlanesOf(width, height);
    const Planes d = PlanesOf(width, height + 8);
    // Luma gains 4 + 4 lines and each chroma plane 2 + 2, which matches height + 8 and its half:
    // 1080 lines become 1088, 540 become 544.
    PadPlane(src + s.y, width, height, 4, dst + d.y);
    PadPlane(src + s.v, width / 2, height / 2, 2, dst + d.v);
    PadPlane(src + s.u, width / 2, height / 2, 2, dst + d.u);
}

void Yv12ToBgra(const uint8_t* picture, uint32_t width, uint32_t height, uint8_t* out) {
    const ColourTables& t = Colour();
    const Planes p = PlanesOf(width, height);
    // An odd last column or row has no chroma of its own and reuses the previous sample: at width
    // 5 the columns take chroma 0, 0, 1, 1, 1.
    const uint32_t cw = width / 2 > 0 ? width / 2 : 1;
    const uint32_t ch = height / 2 > 0 ? height / 2 : 1;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* luma = picture + p.y + static_cast<size_t>(y) * width;
        const size_t row = static_cast<size_t>(y / 2 < ch ? y / 2 : ch - 1) * (width / 2);
        const uint8_t* v = picture + p.v + row;
        const uint8_t* u = picture + p.u + row;
        uint8_t* o = out + static_cast<size_t>(y) * width * 4;
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t c = x / 2 < cw ? x / 2 : cw - 1;
            Pixel(t, luma[x], u[c], v[c], o + 4 * static_cast<size_t>(x));
        }
    }
}

void UyvyToBgra(const uint8_t* picture, uint32_t width, uint32_t height, uint8_t* out) {
    const ColourTables& t = Colour();
    const size_t pairs = width / 2;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* line = picture + static_cast<size_t>(y) * pairs * 4;
        uint8_t* o = out + static_cast<size_t>(y) * width * 4;
        for (uint32_t x = 0; x < width; ++x) {
            // An odd last pixel falls back to the last whole pair, because a line holds only width
            // / 2 pairs of 4 bytes.
            const size_t pair = x / 2 < pairs ? x / 2 : (pairs > 0 ? pairs - 1 : 0);
            const uint8_t* q = line + pair * 4;
            // Luma sits at byte 1 for even pixels and byte 3 for odd ones; both share U at 0 and V
            // at 2.
            Pixel(t, q[1 + 2 * (x % 2)], q[0], q[2], o + 4 * static_cast<size_t>(x));
        }
    }
}

}  // namespace mp
