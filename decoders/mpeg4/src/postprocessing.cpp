// The deblocking post-filter of decoded pictures (the deblocking filter of
// ISO/IEC 14496-2's informative post-processing annex).
#include <algorithm>
#include <cstdlib>

#include "image.h"
#include "kernels.h"

namespace mp4dec {

namespace {

// Filters the ten samples s0..s9 across one edge position.
void FilterPosition(uint8_t* at, int across, int qp, int smooth) {
    // The edge lies between s[4] and s[5], and at points to s[5]. Five samples must therefore be
    // readable on each side; the outermost two are read but not changed.
    int s[10];
    for (int k = 0; k < 10; ++k) {
        s[k] = at[(k - 5) * across];
    }
    // Counts near-equal neighbours among the first eight pairs. Six or more mean a flat area,
    // where a block edge shows most and the stronger filter is used.
    int eq_cnt = 0;
    for (int k = 0; k < 8; ++k) {
        eq_cnt += std::abs(s[k] - s[k + 1]) <= 1 ? 1 : 0;
    }
    int out[10];
    std::copy(s, s + 10, out);
    if (eq_cnt >= 6) {
        const int mx = *std::max_element(s + 1, s + 9);
        const int mn = *std::min_element(s + 1, s + 9);
        // A range this wide is taken as picture detail, not coding error, and left alone: at qp 8,
        // a spread of 16 or more.
        if (mx - mn >= 2 * qp) {
            return;
        }
        // Beyond the eight filtered samples the window repeats one value: the outer sample if it
        // is close to its neighbour, otherwise the neighbour, so a nearby edge does not leak in.
        const int left = std::abs(s[1] - s[0]) < qp ? s[0] : s[1];
        const int right = std::abs(s[8] - s[9]) < qp ? s[9] : s[8];
        // The weights sum to 16, which matches the 8 added for rounding and the shift by 4.
        constexpr int b[9] = {1, 1, 2, 2, 4, 2, 2, 1, 1};
        auto t = [&](int n) { return n < 1 ? left : (n > 8 ? right : s[n]); };
        for (int k = 1; k <= 8; ++k) {
            int sum = 8;
            for (int j = -4; j <= 4; ++j) {
                sum += b[j + 4] * t(k + j);
            }
            out[k] = sum >> 4;
        }
    } else {
        if (std::abs(s[4] - s[5]) < qp) {
            // The same measure is taken across the edge (a30) and within each side (a31, a32).
            // Only the part of a30 above the smallest of the three is corrected.
            const int a30 = 2 * s[3] - 5 * s[4] + 5 * s[5] - 2 * s[6];
            const int a31 = 2 * s[1] - 5 * s[2] + 5 * s[3] - 2 * s[4];
            const int a32 = 2 * s[5] - 5 * s[6] + 5 * s[7] - 2 * s[8];
            const int m = std::min({std::abs(a30), std::abs(a31), std::abs(a32)});
            const int g = a30 > 0 ? 1 : -1;
            int d = ((g * m - a30) * 5 + 32) >> 6;
            const int q = (s[4] - s[5]) / 2;
            // The correction is held between 0 and half the step, so the two samples cannot cross.
            // With s[4] 10, s[5] 18, a30 24 and m 0, d is -2 within the limit of -4, and the pair
            // becomes 12 and 16.
            d = q >= 1 ? std::clamp(d, 0, q) : std::clamp(d, q, 0);
            out[4] = s[4] - d;
            out[5] = s[5] + d;
        }
        if (smooth != 0) {
            // Edge tests and averages use the samples as read; a position
            // the smoothing leaves alone keeps the corrected value.
            const int t = qp + 2;
            auto edge = [&](int k) { return std::abs(s[k] - s[k + 1]) > t; };
            bool blocked = edge(0);
            for (int k = 1; k <= 8; ++k) {
                // Works outward from s[1] and stops at the first large step, so samples beyond it
                // are not smoothed.
                blocked = blocked || edge(k);
                if (blocked) {
                    break;
                }
                // If the next sample borders a large step, only the two samples before it are
                // averaged. The test k < 8 also keeps edge from reading s[10], which does not
                // exist.
                out[k] = k < 8 && edge(k + 1) ? (s[k - 1] + s[k]) >> 1
                                              : (s[k - 1] + 2 * s[k] + s[k + 1]) >> 2;
            }
        }
    }
    for (int k = 1; k <= 8; ++k) {
        at[(k - 5) * across] = static_cast<uint8_t>(std::clamp(out[k], 0, 255));
    }
}

void FilterPlane(uint8_t* origin, uint32_t stride, uint32_t blocks_w, uint32_t blocks_h, int qp,
                 int smooth) {
    const DeblockFn h = Kernel(g_kernels.deblock8x8_h);
    const DeblockFn v = Kernel(g_kernels.deblock8x8_v);
    const int s = static_cast<int>(stride);
    // The whole plane gets its horizontal edges filtered before any vertical one. The second pass
    // reads what the first wrote, so swapping them changes the output. Both start at block 1, as
    // the picture border has no samples beyond it to filter against.
    for (uint32_t by = 1; by < blocks_h; ++by) {
        for (uint32_t bx = 0; bx < blocks_w; ++bx) {
            h(origin + 8 * by * stride + 8 * bx, s, qp, smooth);
        }
    }
    for (uint32_t by = 0; by < blocks_h; ++by) {
        for (uint32_t bx = 1; bx < blocks_w; ++bx) {
            v(origin + 8 * by * stride + 8 * bx, s, qp, smooth);
        }
    }
}

}  // namespace

// Handles eight columns of a horizontal edge, stepping down through the lines; the other function
// steps along a line across a vertical edge.
void MP4DEC_deblock8x8_h_c(uint8_t* at, int stride, int qp, int smooth) {
    for (int i = 0; i < 8; ++i) {
        FilterPosition(at + i, stride, qp, smooth);
    }
}

void MP4DEC_deblock8x8_v_c(uint8_t* at, int stride, int qp, int smooth) {
    for (int i = 0; i < 8; ++i) {
        FilterPosition(at + i * stride, 1, qp, smooth);
    }
}

// Works in place with one quantiser for the whole picture. Luma has two 8x8 blocks per macroblock
// each way and chroma one, hence the doubled counts.
void MP4DEC_image_postproc(const Picture& pic, uint32_t stride, uint32_t mb_width,
                           uint32_t mb_height, uint32_t flags, int quant) {
    const int smooth = (flags & MP4DEC_PP_SMOOTH) != 0 ? 1 : 0;
    if ((flags & MP4DEC_PP_DEBLOCK_Y) != 0) {
        FilterPlane(pic.y, stride, 2 * mb_width, 2 * mb_height, quant, smooth);
    }
    if ((flags & MP4DEC_PP_DEBLOCK_UV) != 0) {
        FilterPlane(pic.u, stride / 2, mb_width, mb_height, quant, smooth);
        FilterPlane(pic.v, stride / 2, mb_width, mb_height, quant, smooth);
    }
}

}  // namespace mp4dec
