// Quarter-sample prediction with the 8-tap filter of ISO/IEC 14496-2
// clause 7.6.2.1: the filter window is mirrored at both ends of the 17 (or
// 9) samples a block row or column reads.
#include "interpolate.h"

namespace mp4dec {

namespace {

// The filter yields the half-sample position. Averaging it with the sample before gives the
// quarter position, and with the sample after the three-quarter one.
enum Average { kPlain, kAvrg, kAvrgUp };

// The taps sum to 32, so adding 16 and shifting by 5 brings the result back to sample range with
// rounding.
constexpr int kTaps[8] = {-1, 3, -6, 20, 20, -6, 3, -1};

// N outputs per line along `along` (1 horizontally, the stride vertically)
// for `count` lines `across` apart.
template <int N, bool kVertical, Average kAvg, bool kAdd>
void Pass(uint8_t* dst, const uint8_t* src, int count, int stride, int rounding) {
    // One body serves both directions: along is the step within a filtered line, across the step
    // to the next line.
    const int along = kVertical ? stride : 1;
    const int across = kVertical ? 1 : stride;
    for (int line = 0; line < count; ++line) {
        const uint8_t* s = src + line * across;
        uint8_t* d = dst + line * across;
        for (int i = 0; i < N; ++i) {
            int sum = 0;
            for (int t = 0; t < 8; ++t) {
                int j = i + t - 3;
                // Mirrors the window into the samples 0 to N, with the end samples repeated. For N
                // = 8, j -3 becomes 2 and j 11 becomes 6, so nothing outside the N + 1 samples is
                // read.
                j = j < 0 ? -1 - j : (j > N ? 2 * N + 1 - j : j);
                sum += kTaps[t] * s[j * along];
            }
            int v = (sum + 16 - rounding) >> 5;
            // The negative taps can push the sum below 0 or above 255, so it is limited before the
            // averages use it.
            v = v < 0 ? 0 : (v > 255 ? 255 : v);
            if (kAvg == kAvrg) {
                v = (s[i * along] + v + 1 - rounding) >> 1;
            } else if (kAvg == kAvrgUp) {
                v = (s[(i + 1) * along] + v + 1 - rounding) >> 1;
            }
            // The average with the prediction already in dst rounds up and ignores the rounding
            // flag, unlike the steps above.
            uint8_t* out = d + i * along;
            *out = static_cast<uint8_t>(kAdd ? (*out + v + 1) >> 1 : v);
        }
    }
}

// Pass slot of a fraction 1, 2, 3: average, plain, average-up.
constexpr int kPassOf[4] = {0, 1, 0, 2};

// Splits the vector into whole samples and a fraction of 0 to 3. The shift rounds down, so dy -3
// means one line up plus a quarter. The fractions then choose a plain copy, one pass, or a
// horizontal pass followed by a vertical one.
void Quarterpel(uint8_t* plane, const uint8_t* ref, uint8_t* scratch, int x, int y, int dx, int dy,
                int stride, int rounding, int n, bool add) {
    uint8_t* dst = plane + y * stride + x;
    const uint8_t* src = ref + (y + (dy >> 2)) * stride + x + (dx >> 2);
    const int fx = dx & 3;
    const int fy = dy & 3;
    const std::atomic<QpelPassFn>* plain = g_kernels.qpel;
    // Only the pass that writes dst may average with it. The first of two passes fills scratch and
    // so takes its function from the plain table.
    const std::atomic<QpelPassFn>* last = add ? g_kernels.qpel_add : plain;
    // Each table holds six passes for size 16 and then six for size 8, three horizontal before
    // three vertical. For n = 8, a fraction of 1 both ways uses slots 7 and 10.
    const int base = n == 16 ? 0 : 6;
    if (fx == 0 && fy == 0) {
        const KernelTable& k = g_kernels;
        Kernel(n == 16 ? (add ? k.halfpel16_add[0] : k.halfpel16[0])
                       : (add ? k.halfpel8_add[0] : k.halfpel8[0]))(dst, src, stride, rounding);
    } else if (fy == 0) {
        Kernel(last[base + kPassOf[fx]])(dst, src, n, stride, rounding);
    } else if (fx == 0) {
        Kernel(last[base + 3 + kPassOf[fy]])(dst, src, n, stride, rounding);
    } else {
        // One line more than the block is filtered because the vertical pass reads samples 0 to n.
        // Scratch uses the same stride as the picture, so it needs n + 1 such lines.
        Kernel(plain[base + kPassOf[fx]])(scratch, src, n + 1, stride, rounding);
        Kernel(last[base + 3 + kPassOf[fy]])(dst, scratch, n, stride, rounding);
    }
}

}  // namespace

// The order is fixed by the index computed in Quarterpel: size, then direction, then plain,
// average and average-up.
const QpelPassFn MP4DEC_QP_Funcs_C[kQpelPasses] = {
    Pass<16, false, kPlain, false>, Pass<16, false, kAvrg, false>, Pass<16, false, kAvrgUp, false>,
    Pass<16, true, kPlain, false>,  Pass<16, true, kAvrg, false>,  Pass<16, true, kAvrgUp, false>,
    Pass<8, false, kPlain, false>,  Pass<8, false, kAvrg, false>,  Pass<8, false, kAvrgUp, false>,
    Pass<8, true, kPlain, false>,   Pass<8, true, kAvrg, false>,   Pass<8, true, kAvrgUp, false>};
// Must keep the same order as the table above, since the same index is used for both.
const QpelPassFn MP4DEC_QP_Add_Funcs_C[kQpelPasses] = {
    Pass<16, false, kPlain, true>, Pass<16, false, kAvrg, true>, Pass<16, false, kAvrgUp, true>,
    Pass<16, true, kPlain, true>,  Pass<16, true, kAvrg, true>,  Pass<16, true, kAvrgUp, true>,
    Pass<8, false, kPlain, true>,  Pass<8, false, kAvrg, true>,  Pass<8, false, kAvrgUp, true>,
    Pass<8, true, kPlain, true>,   Pass<8, true, kAvrg, true>,   Pass<8, true, kAvrgUp, true>};

// The four entry points differ only in size and in whether they average with dst. Scratch is
// written only when both vector components have a fraction, and it must not overlap the block or
// the reference.
void MP4DEC_interpolate16x16_quarterpel(uint8_t* plane, const uint8_t* ref, uint8_t* scratch, int x,
                                        int y, int dx, int dy, int stride, int rounding) {
    Quarterpel(plane, ref, scratch, x, y, dx, dy, stride, rounding, 16, false);
}

void MP4DEC_interpolate8x8_quarterpel(uint8_t* plane, const uint8_t* ref, uint8_t* scratch, int x,
                                      int y, int dx, int dy, int stride, int rounding) {
    Quarterpel(plane, ref, scratch, x, y, dx, dy, stride, rounding, 8, false);
}

void MP4DEC_interpolate16x16_add_quarterpel(uint8_t* plane, const uint8_t* ref, uint8_t* scratch,
                                            int x, int y, int dx, int dy, int stride,
                                            int rounding) {
    Quarterpel(plane, ref, scratch, x, y, dx, dy, stride, rounding, 16, true);
}

void MP4DEC_interpolate8x8_add_quarterpel(uint8_t* plane, const uint8_t* ref, uint8_t* scratch,
                                          int x, int y, int dx, int dy, int stride, int rounding) {
    Quarterpel(plane, ref, scratch, x, y, dx, dy, stride, rounding, 8, true);
}

}  // namespace mp4dec
