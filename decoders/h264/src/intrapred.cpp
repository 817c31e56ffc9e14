// Intra prediction kernels. Each writes one predicted block straight into the
// picture. 4x4 and 8x8 kernels read left[k * left_step] and top[0..7] (8x8
// kernels top[0..15]); their top-left sample is left[-left_step] when the
// flag is positive, else top[-1]. 16x16
// kernels read 16 left and 16 top samples; chroma kernels work on the
// interleaved Cb, Cr plane (8 pairs of left and top samples, top-left pair at
// top[-2], top[-1]).
#include "intrapred.h"

#include <bit>
#include <cstring>

namespace avcdec {

namespace {

// Needed by the plane kernels, which extrapolate a gradient beyond the range of the edge samples.
// The other kernels form averages of bytes and cannot leave 0..255.
inline uint8_t Clip1(int v) {
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

inline void Fill4(uint8_t* row, uint8_t v) {
    std::memset(row, v, 4);
}

// Neighbours of a 4x4 block: p(x, -1) for x = -1..7 and p(-1, y) for y = 0..3.
struct Edge4 {
    int t[9];  // t[0] is p(-1, -1), t[1 + x] is p(x, -1)
    int l[4];
    // T(-1) and L(-1) both give the corner, so the diagonal kernels can run their filter from one
    // edge across to the other without a special case.
    int T(int x) const { return t[x < -1 ? 0 : 1 + x]; }
    int L(int y) const { return y < 0 ? t[0] : l[y]; }
};

// Gathers the edges once so that the directional kernels can index them as in the standard. The
// corner, four top and four left samples are read whatever avail says, so both pointers must be
// readable there.
inline Edge4 LoadEdge4(const uint8_t* left, const uint8_t* top, int avail, int step, int tl_flag,
                       bool need_right) {
    Edge4 e{};
    // With a positive flag the corner is the sample one step before left[0], that is, one row
    // above it in the left column.
    e.t[0] = tl_flag > 0 ? left[-step] : top[-1];
    for (int x = 0; x < 4; ++x) {
        e.t[1 + x] = top[x];
    }
    for (int x = 4; x < 8; ++x) {
        // Missing top-right samples are replaced by repeating top[3]. Kernels that pass need_right
        // as false do not use these four entries, and top[4..7] is then not touched.
        e.t[1 + x] = need_right && (avail & kAvailTopRight) ? top[x] : top[3];
    }
    for (int y = 0; y < 4; ++y) {
        // step is the distance between left neighbours, so the same code can read a picture column
        // or a packed array.
        e.l[y] = left[y * step];
    }
    return e;
}

void Pred4x4Vertical(uint8_t* dst, const uint8_t*, const uint8_t* top, int, int pitch, int, int) {
    for (int y = 0; y < 4; ++y) {
        std::memcpy(dst + y * pitch, top, 4);
    }
}

void Pred4x4Horizontal(uint8_t* dst, const uint8_t* left, const uint8_t*, int, int pitch, int step,
                       int) {
    for (int y = 0; y < 4; ++y) {
        Fill4(dst + y * pitch, left[y * step]);
    }
}

// Averages just the edges that avail reports, so the shift follows the number of samples: 3 for
// eight, 2 for four. An edge that is not available is not read.
void Pred4x4Dc(uint8_t* dst, const uint8_t* left, const uint8_t* top, int avail, int pitch,
               int step, int) {
    int v;
    const bool l = avail & kAvailLeft;
    const bool t = avail & kAvailTop;
    if (l && t) {
        v = (top[0] + top[1] + top[2] + top[3] + left[0] + left[step] + left[2 * step] +
             left[3 * step] + 4) >>
            3;
    } else if (l) {
        v = (left[0] + left[step] + left[2 * step] + left[3 * step] + 2) >> 2;
    } else if (t) {
        v = (top[0] + top[1] + top[2] + top[3] + 2) >> 2;
    } else {
        // Without neighbours the block gets the middle of the 8-bit range.
        v = 128;
    }
    for (int y = 0; y < 4; ++y) {
        Fill4(dst + y * pitch, static_cast<uint8_t>(v));
    }
}

void Pred4x4DiagDownLeft(uint8_t* dst, const uint8_t* left, const uint8_t* top, int avail,
                         int pitch, int step, int tl) {
    const Edge4 e = LoadEdge4(left, top, avail, step, tl, true);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            // The value depends on x + y alone. The last sample would need T(8), which lies beyond
            // the edge, so T(7) counts once more: T(6) + 2 * T(7) + T(7).
            const int v = (x == 3 && y == 3)
                              ? (e.T(6) + 3 * e.T(7) + 2) >> 2
                              : (e.T(x + y) + 2 * e.T(x + y + 1) + e.T(x + y + 2) + 2) >> 2;
            dst[y * pitch + x] = static_cast<uint8_t>(v);
        }
    }
}

void Pred4x4DiagDownRight(uint8_t* dst, const uint8_t* left, const uint8_t* top, int avail,
                          int pitch, int step, int tl) {
    const Edge4 e = LoadEdge4(left, top, avail, step, tl, false);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            int v;
            // Samples with equal x - y share a value, which is the edge sample reached by going up
            // and left. Both (2, 0) and (3, 1) give (T(0) + 2 * T(1) + T(2) + 2) >> 2.
            if (x > y) {
                v = (e.T(x - y - 2) + 2 * e.T(x - y - 1) + e.T(x - y) + 2) >> 2;
            } else if (x < y) {
                // Below the diagonal the same filter runs down the left edge; for y - x = 1 its
                // first tap is L(-1), the corner.
                v = (e.L(y - x - 2) + 2 * e.L(y - x - 1) + e.L(y - x) + 2) >> 2;
            } else {
                // On the main diagonal the filter is centred on the corner and takes one neighbour
                // from each edge.
                v = (e.T(0) + 2 * e.t[0] + e.L(0) + 2) >> 2;
            }
            dst[y * pitch + x] = static_cast<uint8_t>(v);
        }
    }
}

void Pred4x4VerticalRight(uint8_t* dst, const uint8_t* left, const uint8_t* top, int avail,
                          int pitch, int step, int tl) {
    const Edge4 e = LoadEdge4(left, top, avail, step, tl, false);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            // Going down one row moves the source half a sample to the left. An even z falls
            // midway between two top samples and takes two taps, an odd z takes three. For x = 1,
            // y = 2, z is 0 and the result is (T(-1) + T(0) + 1) >> 1.
            const int z = 2 * x - y;
            int v;
            if (z >= 0 && (z & 1) == 0) {
                v = (e.T(x - (y >> 1) - 1) + e.T(x - (y >> 1)) + 1) >> 1;
            } else if (z >= 0) {
                v = (e.T(x - (y >> 1) - 2) + 2 * e.T(x - (y >> 1) - 1) + e.T(x - (y >> 1)) + 2) >>
                    2;
            } else if (z == -1) {
                v = (e.L(0) + 2 * e.t[0] + e.T(0) + 2) >> 2;
            } else {
                // z below -1 occurs only at x = 0 with y = 2 or 3, so the formula can do without
                // x. For y = 2 it uses L(1), L(0) and the corner.
                v = (e.L(y - 1) + 2 * e.L(y - 2) + e.L(y - 3) + 2) >> 2;
            }
            dst[y * pitch + x] = static_cast<uint8_t>(v);
        }
    }
}

void Pred4x4HorizontalDown(uint8_t* dst, const uint8_t* left, const uint8_t* top, int avail,
                           int pitch, int step, int tl) {
    const Edge4 e = LoadEdge4(left, top, avail, step, tl, false);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            // Mirror image of Pred4x4VerticalRight: x and y change places, and so do the left and
            // top edges. For x = 2, y = 1, z is 0 and the result is the mean of the corner and
            // L(0).
            const int z = 2 * y - x;
            int v;
            if (z >= 0 && (z & 1) == 0) {
                v = (e.L(y - (x >> 1) - 1) + e.L(y - (x >> 1)) + 1) >> 1;
            } else if (z >= 0) {
                v = (e.L(y - (x >> 1) - 2) + 2 * e.L(y - (x >> 1) - 1) + e.L(y - (x >> 1)) + 2) >>
                    2;
            } else if (z == -1) {
                v = (e.L(0) + 2 * e.t[0] + e.T(0) + 2) >> 2;
            } else {
                // Reached only in row 0 at x = 2 or 3, so y does not appear.
                v = (e.T(x - 1) + 2 * e.T(x - 2) + e.T(x - 3) + 2) >> 2;
            }
            dst[y * pitch + x] = static_cast<uint8_t>(v);
        }
    }
}

void Pred4x4VerticalLeft(uint8_t* dst, const uint8_t* left, const uint8_t* top, int avail,
                         int pitch, int step, int tl) {
    const Edge4 e = LoadEdge4(left, top, avail, step, tl, true);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            // The source moves one sample to the right every two rows. The last sample, x = y = 3,
            // has i = 4 and reads up to T(6), which is why the top-right samples are loaded.
            const int i = x + (y >> 1);
            const int v = (y & 1) == 0 ? (e.T(i) + e.T(i + 1) + 1) >> 1
                                       : (e.T(i) + 2 * e.T(i + 1) + e.T(i + 2) + 2) >> 2;
            dst[y * pitch + x] = static_cast<uint8_t>(v);
        }
    }
}

void Pred4x4HorizontalUp(uint8_t* dst, const uint8_t* left, const uint8_t* top, int avail,
                         int pitch, int step, int tl) {
    const Edge4 e = LoadEdge4(left, top, avail, step, tl, false);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            // z counts half samples down the left edge. From z = 6 on the source is below L(3), so
            // the block is filled with L(3).
            const int z = x + 2 * y;
            const int i = y + (x >> 1);
            int v;
            if (z > 5) {
                v = e.L(3);
            } else if (z == 5) {
                // The three taps would be L(2), L(3) and L(4); as the edge ends at L(3), that
                // sample also stands in for L(4).
                v = (e.L(2) + 3 * e.L(3) + 2) >> 2;
            } else if ((z & 1) == 0) {
                v = (e.L(i) + e.L(i + 1) + 1) >> 1;
            } else {
                v = (e.L(i) + 2 * e.L(i + 1) + e.L(i + 2) + 2) >> 2;
            }
            dst[y * pitch + x] = static_cast<uint8_t>(v);
        }
    }
}

// 16x16 kernels: contiguous left[16], top[16] with top[-1].
void Pred16x16Dc(uint8_t* dst, const uint8_t* left, const uint8_t* top, int avail, int pitch, int,
                 int) {
    int sum_l = 0;
    int sum_t = 0;
    // Both edges are summed before availability is looked at, so left and top must each have 16
    // readable samples. The sum of a missing edge is simply not used.
    for (int i = 0; i < 16; ++i) {
        sum_l += left[i];
        sum_t += top[i];
    }
    int v;
    const bool l = avail & kAvailLeft;
    const bool t = avail & kAvailTop;
    if (l && t) {
        // Two edges make 32 samples and one edge 16, hence shifts of 5 and 4 with half the divisor
        // added for rounding.
        v = (sum_l + sum_t + 16) >> 5;
    } else if (l) {
        v = (sum_l + 8) >> 4;
    } else if (t) {
        v = (sum_t + 8) >> 4;
    } else {
        v = 128;
    }
    for (int y = 0; y < 16; ++y) {
        std::memset(dst + y * pitch, v, 16);
    }
}

void Pred16x16Horizontal(uint8_t* dst, const uint8_t* left, const uint8_t*, int, int pitch, int,
                         int) {
    for (int y = 0; y < 16; ++y) {
        std::memset(dst + y * pitch, left[y], 16);
    }
}

void Pred16x16Vertical(uint8_t* dst, const uint8_t*, const uint8_t* top, int, int pitch, int, int) {
    for (int y = 0; y < 16; ++y) {
        std::memcpy(dst + y * pitch, top, 16);
    }
}

void Pred16x16Plane(uint8_t* dst, const uint8_t* left, const uint8_t* top, int, int pitch, int,
                    int) {
    // p(-1, -1) is top[-1]; left[-1] stands for it in the vertical sum.
    int h = 0;
    int v = 0;
    for (int i = 0; i < 8; ++i) {
        // h weighs the differences of samples mirrored around position 7 by their distance from
        // it. At i = 7 the lower index is -1, the corner, so top[-1] must be valid.
        h += (i + 1) * (top[8 + i] - top[6 - i]);
        // left has no element before its first, so the last step of the vertical sum takes the
        // corner from top[-1].
        const int lo = 6 - i >= 0 ? left[6 - i] : top[-1];
        v += (i + 1) * (left[8 + i] - lo);
    }
    // The plane is computed at 32 times the sample scale: 16 times the sum of the two far edge
    // samples is 32 times their mean.
    const int a = 16 * (left[15] + top[15]);
    // Turns the weighted sum into a slope per sample, also times 32. A top edge rising by 1 per
    // sample gives h = 2 * 204 = 408 and b = (2040 + 32) >> 6 = 32, exactly one level per column.
    const int b = (5 * h + 32) >> 6;
    const int c = (5 * v + 32) >> 6;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            dst[y * pitch + x] = Clip1((a + b * (x - 7) + c * (y - 7) + 16) >> 5);
        }
    }
}

// Chroma kernels on interleaved pairs: left holds 8 pairs (2 bytes a row),
// top 8 pairs with the top-left pair at top[-2], top[-1].
constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// Eight bytes holding the pair (cb, cr) four times.
inline uint64_t Pairs4(int cb, int cr) {
    // Store8 copies the value in memory order, so Cb must be in the byte with the lowest address:
    // the low byte on little-endian machines, the high one otherwise.
    const int pair = kLittleEndian ? cb | (cr << 8) : (cb << 8) | cr;
    // The factor has a one in each 16-bit lane, so the product repeats the pair four times. The
    // pair fits in 16 bits, so no lane carries into the next.
    return static_cast<uint64_t>(pair) * 0x0001000100010001ULL;
}

inline void Store8(uint8_t* p, uint64_t v) {
    std::memcpy(p, &v, 8);
}

// Sum of one component over four pairs.
inline int Sum4(const uint8_t* p) {
    // The step of 2 stays within one component; the caller picks Cb or Cr by adding 0 or 1 to p.
    return p[0] + p[2] + p[4] + p[6];
}

void PredChromaDc(uint8_t* dst, const uint8_t* left, const uint8_t* top, int avail, int pitch, int,
                  int) {
    // q[k][c]: quadrant k (upper left, upper right, lower left, lower right)
    // of component c. The diagonal quadrants average both edges, the upper
    // right one prefers the top half above it, the lower left one the left
    // half beside it.
    int q[4][2];
    // Bit 0 stands for the left edge and bit 1 for the top, so case 3 has both, 2 the top alone
    // and 1 the left alone.
    const int edges = ((avail & kAvailLeft) ? 1 : 0) | ((avail & kAvailTop) ? 2 : 0);
    for (int c = 0; c < 2; ++c) {
        switch (edges) {
            case 3: {
                // Four pairs take 8 bytes, so top + 8 is the right half of the top edge and left +
                // 8 the lower half of the left edge.
                const int t0 = Sum4(top + c);
                const int t1 = Sum4(top + 8 + c);
                const int l0 = Sum4(left + c);
                const int l1 = Sum4(left + 8 + c);
                q[0][c] = (t0 + l0 + 4) >> 3;
                // Even with both edges present this quadrant uses one alone, so its divisor is 4
                // and not 8. The same holds for the lower left one.
                q[1][c] = (t1 + 2) >> 2;
                q[2][c] = (l1 + 2) >> 2;
                q[3][c] = (t1 + l1 + 4) >> 3;
                break;
            }
            case 2:
                // Without a left edge each half of the top edge fills both quadrants below it.
                q[0][c] = q[2][c] = (Sum4(top + c) + 2) >> 2;
                q[1][c] = q[3][c] = (Sum4(top + 8 + c) + 2) >> 2;
                break;
            case 1:
                // Without a top edge each half of the left edge fills both quadrants beside it.
                q[0][c] = q[1][c] = (Sum4(left + c) + 2) >> 2;
                q[2][c] = q[3][c] = (Sum4(left + 8 + c) + 2) >> 2;
                break;
            default:
                q[0][c] = q[1][c] = q[2][c] = q[3][c] = 128;
        }
    }
    for (int by = 0; by < 2; ++by) {
        // A row is 16 bytes, two words of four pairs each, and it stays the same for the four rows
        // of a quadrant. The words are therefore built once per quadrant row.
        const uint64_t lo = Pairs4(q[2 * by][0], q[2 * by][1]);
        const uint64_t hi = Pairs4(q[2 * by + 1][0], q[2 * by + 1][1]);
        for (int y = 0; y < 4; ++y) {
            uint8_t* row = dst + (4 * by + y) * pitch;
            Store8(row, lo);
            Store8(row + 8, hi);
        }
    }
}

void PredChromaHorizontal(uint8_t* dst, const uint8_t* left, const uint8_t*, int, int pitch, int,
                          int) {
    for (int y = 0; y < 8; ++y) {
        const uint64_t pair = Pairs4(left[2 * y], left[2 * y + 1]);
        Store8(dst + y * pitch, pair);
        Store8(dst + y * pitch + 8, pair);
    }
}

void PredChromaVertical(uint8_t* dst, const uint8_t*, const uint8_t* top, int, int pitch, int,
                        int) {
    for (int y = 0; y < 8; ++y) {
        std::memcpy(dst + y * pitch, top, 16);
    }
}

void PredChromaPlane(uint8_t* dst, const uint8_t* left, const uint8_t* top, int, int pitch, int,
                     int) {
    for (int comp = 0; comp < 2; ++comp) {
        // T and L take positions in pairs and add the component, so the arithmetic below reads
        // like the luma version. Both give the corner pair, top[-2] and top[-1], at position -1.
        const auto T = [&](int x) { return top[2 * x + comp]; };  // x from -1
        const auto L = [&](int y) { return y < 0 ? top[-2 + comp] : left[2 * y + comp]; };
        int h = 0;
        int v = 0;
        for (int i = 0; i < 4; ++i) {
            // At i = 3 the second index is -1, so the corner enters both gradients.
            h += (i + 1) * (T(4 + i) - T(2 - i));
            v += (i + 1) * (L(4 + i) - L(2 - i));
        }
        const int a = 16 * (L(7) + T(7));
        // The factor 34 brings the shorter edge to the same scale as the 16x16 kernel. A rise of 1
        // per sample gives h = 2 * 30 = 60 and b = (2040 + 32) >> 6 = 32.
        const int b = (34 * h + 32) >> 6;
        const int c = (34 * v + 32) >> 6;
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                dst[y * pitch + 2 * x + comp] = Clip1((a + b * (x - 3) + c * (y - 3) + 16) >> 5);
            }
        }
    }
}

// Intra 8x8 (clause 8.3.2.2): the reference samples p[x, -1] (x = -1 to 15)
// and p[-1, y] (y = 0 to 7) filtered by clause 8.3.2.2.1, as t[1 + x] and
// l[y]; t[0] is p'[-1, -1].
struct Edge8 {
    int t[17];
    int l[8];
    int T(int x) const { return t[1 + x]; }             // x from -1
    int L(int y) const { return y < 0 ? t[0] : l[y]; }  // y from -1
};

// Smooths the raw edges with a 1, 2, 1 filter before the 8x8 kernels use them. Each edge is read
// only if avail reports it, and the entries of a missing edge stay 0. A directional kernel must
// therefore be chosen only when the edges it uses exist.
Edge8 FilterEdge8(const uint8_t* left, const uint8_t* top, int avail, int step, int tl_flag) {
    Edge8 e{};
    const bool has_l = avail & kAvailLeft;
    const bool has_t = avail & kAvailTop;
    const bool has_tr = avail & kAvailTopRight;
    const bool has_tl = avail & kAvailTopLeft;
    // The 0 is a mere placeholder: each use of corner below depends on has_tl.
    const int corner = has_tl ? (tl_flag > 0 ? left[-step] : top[-1]) : 0;
    if (has_t) {
        int p[16];
        for (int x = 0; x < 8; ++x) {
            p[x] = top[x];
        }
        for (int x = 8; x < 16; ++x) {
            // With no top-right block, top[7] is repeated over the right half, and the filter then
            // leaves those samples unchanged.
            p[x] = has_tr ? top[x] : top[7];
        }
        // Without a corner the first sample takes over its weight, giving 3, 1 instead of 1, 2, 1.
        e.t[1] = has_tl ? (corner + 2 * p[0] + p[1] + 2) >> 2 : (3 * p[0] + p[1] + 2) >> 2;
        for (int x = 1; x < 15; ++x) {
            e.t[1 + x] = (p[x - 1] + 2 * p[x] + p[x + 1] + 2) >> 2;
        }
        // Nothing follows p[15], so it also stands in for its right neighbour.
        e.t[16] = (p[14] + 3 * p[15] + 2) >> 2;
    }
    if (has_tl) {
        // The corner is filtered with its neighbour on each edge. If one edge is missing, the
        // corner takes that weight as well, and with none it stays as it is.
        if (has_t && has_l) {
            e.t[0] = (top[0] + 2 * corner + left[0] + 2) >> 2;
        } else if (has_t) {
            e.t[0] = (3 * corner + top[0] + 2) >> 2;
        } else if (has_l) {
            e.t[0] = (3 * corner + left[0] + 2) >> 2;
        } else {
            e.t[0] = corner;
        }
    }
    if (has_l) {
        int p[8];
        for (int y = 0; y < 8; ++y) {
            p[y] = left[y * step];
        }
        // The left edge follows the top edge's rule: the corner is the neighbour above p[0] if it
        // exists, and otherwise p[0] counts three times.
        e.l[0] = has_tl ? (corner + 2 * p[0] + p[1] + 2) >> 2 : (3 * p[0] + p[1] + 2) >> 2;
        for (int y = 1; y < 7; ++y) {
            e.l[y] = (p[y - 1] + 2 * p[y] + p[y + 1] + 2) >> 2;
        }
        // No left samples below the block are used, so p[7] replaces the one after it.
        e.l[7] = (p[6] + 3 * p[7] + 2) >> 2;
    }
    return e;
}

inline uint8_t Avg2(int a, int b) {
    return static_cast<uint8_t>((a + b + 1) >> 1);
}
// The weights add up to 4, so three byte samples give a byte again and no clipping is needed. 10,
// 20 and 31 give (81 + 2) >> 2 = 20.
inline uint8_t Avg3(int a, int b, int c) {
    return static_cast<uint8_t>((a + 2 * b + c + 2) >> 2);
}

void Pred8x8lVertical(uint8_t* dst, const uint8_t* left, const uint8_t* top, int avail, int pitch,
                      int step, int tl) {
    const Edge8 e = FilterEdge8(left, top, avail, step, tl);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            // Each column repeats the filtered sample, so copying top directly, as the 4x4 kernel
            // does, would give a different block.
            dst[y * pitch + x] = static_cast<uint8_t>(e.T(x));
        }
    }
}

void Pred8x8lHorizontal(uint8_t* dst, const uint8_t* left, const uint8_t* top, int avail, int pitch,
                        int step, int tl) {
    const Edge8 e = FilterEdge8(left, top, avail, step, tl);
    for (int y = 0; y < 8; ++y) {
        std::memset(dst + y * pitch, e.L(y), 8);
    }
}

void Pred8x8lDc(uint8_t* dst, const uint8_t* left, const uint8_t* top, int avail, int pitch,
                int step, int tl) {
    const Edge8 e = FilterEdge8(left, top, avail, step, tl);
    int st = 0;
    int sl = 0;
    for (int i = 0; i < 8; ++i) {
        // The loop needs no availability test, because a missing edge holds zeros in e and its sum
        // is not used.
        st += e.T(i);
        sl += e.L(i);
    }
    const bool l = avail & kAvailLeft;
    const bool t = avail & kAvailTop;
    // Sixteen samples are divided by 16 and eight by 8, each with rounding. Without any edge the
    // block becomes 128.
    const int v = l && t ? (st + sl + 8) >> 4 : (t ? (st + 4) >> 3 : (l ? (sl + 4) >> 3 : 128));
    for (int y = 0; y < 8; ++y) {
        std::memset(dst + y * pitch, v, 8);
    }
}

void Pred8x8lDownLeft(uint8_t* dst, const uint8_t* left, const uint8_t* top, int avail, int pitch,
                      int step, int tl) {
    const Edge8 e = FilterEdge8(left, top, avail, step, tl);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            // The last sample would need T(16), one past the edge, so T(15) is counted three
            // times.
            dst[y * pitch + x] = (x == 7 && y == 7)
                                     ? static_cast<uint8_t>((e.T(14) + 3 * e.T(15) + 2) >> 2)
                                     : Avg3(e.T(x + y), e.T(x + y + 1), e.T(x + y + 2));
        }
    }
}

void Pred8x8lDownRight(uint8_t* dst, const uint8_t* left, const uint8_t* top, int avail, int pitch,
                       int step, int tl) {
    const Edge8 e = FilterEdge8(left, top, avail, step, tl);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            uint8_t v;
            // Same scheme as in Pred4x4DiagDownRight on the filtered edges: x - y selects the
            // place along the edge, and the main diagonal is centred on the corner.
            if (x > y) {
                v = Avg3(e.T(x - y - 2), e.T(x - y - 1), e.T(x - y));
            } else if (x < y) {
                v = Avg3(e.L(y - x - 2), e.L(y - x - 1), e.L(y - x));
            } else {
                v = Avg3(e.T(0), e.t[0], e.L(0));
            }
            dst[y * pitch + x] = v;
        }
    }
}

void Pred8x8lVerticalRight(uint8_t* dst, const uint8_t* left, const uint8_t* top, int avail,
                           int pitch, int step, int tl) {
    const Edge8 e = FilterEdge8(left, top, avail, step, tl);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            // z is the position in half samples and i the top sample to its right. For x = 3, y =
            // 4, z is 2 and i is 1, so the result is the mean of T(0) and T(1).
            const int z = 2 * x - y;
            const int i = x - (y >> 1);
            uint8_t v;
            if (z >= 0 && (z & 1) == 0) {
                v = Avg2(e.T(i - 1), e.T(i));
            } else if (z >= 0) {
                v = Avg3(e.T(i - 2), e.T(i - 1), e.T(i));
            } else if (z == -1) {
                v = Avg3(e.L(0), e.t[0], e.T(0));
            } else {
                // Unlike in the 4x4 kernel, this case also occurs for x above 0, so x has to enter
                // the index. For x = 1, y = 5 it reads L(2), L(1) and L(0).
                v = Avg3(e.L(y - 2 * x - 1), e.L(y - 2 * x - 2), e.L(y - 2 * x - 3));
            }
            dst[y * pitch + x] = v;
        }
    }
}

void Pred8x8lHorizontalDown(uint8_t* dst, const uint8_t* left, const uint8_t* top, int avail,
                            int pitch, int step, int tl) {
    const Edge8 e = FilterEdge8(left, top, avail, step, tl);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            // Pred8x8lVerticalRight with x and y, and left and top, exchanged; a change in one of
            // the two kernels needs its mirror in the other.
            const int z = 2 * y - x;
            const int i = y - (x >> 1);
            uint8_t v;
            if (z >= 0 && (z & 1) == 0) {
                v = Avg2(e.L(i - 1), e.L(i));
            } else if (z >= 0) {
                v = Avg3(e.L(i - 2), e.L(i - 1), e.L(i));
            } else if (z == -1) {
                v = Avg3(e.L(0), e.t[0], e.T(0));
            } else {
                // For x = 5, y = 1 this reads T(2), T(1) and T(0), past the corner on the top
                // edge.
                v = Avg3(e.T(x - 2 * y - 1), e.T(x - 2 * y - 2), e.T(x - 2 * y - 3));
            }
            dst[y * pitch + x] = v;
        }
    }
}

void Pred8x8lVerticalLeft(uint8_t* dst, const uint8_t* left, const uint8_t* top, int avail,
                          int pitch, int step, int tl) {
    const Edge8 e = FilterEdge8(left, top, avail, step, tl);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            // i reaches 10 at x = y = 7, where the three-tap case reads up to T(12), so this
            // kernel depends on the top-right samples or their replacement.
            const int i = x + (y >> 1);
            dst[y * pitch + x] =
                (y & 1) == 0 ? Avg2(e.T(i), e.T(i + 1)) : Avg3(e.T(i), e.T(i + 1), e.T(i + 2));
        }
    }
}

void Pred8x8lHorizontalUp(uint8_t* dst, const uint8_t* left, const uint8_t* top, int avail,
                          int pitch, int step, int tl) {
    const Edge8 e = FilterEdge8(left, top, avail, step, tl);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            // The left edge ends at L(7), which is position 14 in half samples. From there on the
            // block is flat, and at 13 the missing L(8) is replaced by L(7).
            const int z = x + 2 * y;
            const int i = y + (x >> 1);
            uint8_t v;
            if (z > 13) {
                v = static_cast<uint8_t>(e.L(7));
            } else if (z == 13) {
                v = static_cast<uint8_t>((e.L(6) + 3 * e.L(7) + 2) >> 2);
            } else if ((z & 1) == 0) {
                v = Avg2(e.L(i), e.L(i + 1));
            } else {
                v = Avg3(e.L(i), e.L(i + 1), e.L(i + 2));
            }
            dst[y * pitch + x] = v;
        }
    }
}

}  // namespace

void AVCDEC264_init_intrapred_func(Context* ctx) {
    // The position in the table is the slot number, so the order is fixed: nine 4x4 kernels, four
    // chroma, four 16x16. The 4x4 group starts with vertical, but the chroma and 16x16 groups
    // start with DC. A dropped entry would compile and leave a null pointer in the last slot.
    static constexpr IntraPredFn kSlots[kIntraSlot8x8] = {
        Pred4x4Vertical,       Pred4x4Horizontal,    Pred4x4Dc,
        Pred4x4DiagDownLeft,   Pred4x4DiagDownRight, Pred4x4VerticalRight,
        Pred4x4HorizontalDown, Pred4x4VerticalLeft,  Pred4x4HorizontalUp,
        PredChromaDc,          PredChromaHorizontal, PredChromaVertical,
        PredChromaPlane,       Pred16x16Dc,          Pred16x16Horizontal,
        Pred16x16Vertical,     Pred16x16Plane,
    };
    // Same order of directions as the 4x4 group, so one mode number selects matching kernels in
    // both groups.
    static constexpr IntraPredFn kSlots8x8[kIntraSlots - kIntraSlot8x8] = {
        Pred8x8lVertical,       Pred8x8lHorizontal,   Pred8x8lDc,
        Pred8x8lDownLeft,       Pred8x8lDownRight,    Pred8x8lVerticalRight,
        Pred8x8lHorizontalDown, Pred8x8lVerticalLeft, Pred8x8lHorizontalUp,
    };
    for (int i = 0; i < kIntraSlots; ++i) {
        // Slots from kIntraSlot8x8 on come from the second table, whose index starts again at 0.
        ctx->intra_pred[i] = i < kIntraSlot8x8 ? kSlots[i] : kSlots8x8[i - kIntraSlot8x8];
    }
}

}  // namespace avcdec
