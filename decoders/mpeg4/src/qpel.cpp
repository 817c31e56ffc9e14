// Quarter-sample prediction with the 8-tap filter of ISO/IEC 14496-2
// clause 7.6.2.1: the filter window is mirrored at both ends of the 17 (or
// 9) samples a block row or column reads.
#include "interpolate.h"

namespace mp4dec {

namespace {

enum Average { kPlain, kAvrg, kAvrgUp };

constexpr int kTaps[8] = {-1, 3, -6, 20, 20, -6, 3, -1};

// N outputs per line along `along` (1 horizontally, the stride vertically)
// for `count` lines `across` apart.
template <int N, bool kVertical, Average kAvg, bool kAdd>
void Pass(uint8_t* dst, const uint8_t* src, int count, int stride, int rounding) {
    const int along = kVertical ? stride : 1;
    const int across = kVertical ? 1 : stride;
    for (int line = 0; line < count; ++line) {
        const uint8_t* s = src + line * across;
        uint8_t* d = dst + line * across;
        for (int i = 0; i < N; ++i) {
            int sum = 0;
            for (int t = 0; t < 8; ++t) {
                int j = i + t - 3;
                j = j < 0 ? -1 - j : (j > N ? 2 * N + 1 - j : j);
                sum += kTaps[t] * s[j * along];
            }
            int v = (sum + 16 - rounding) >> 5;
            v = v < 0 ? 0 : (v > 255 ? 255 : v);
            if (kAvg == kAvrg) {
                v = (s[i * along] + v + 1 - rounding) >> 1;
            } else if (kAvg == kAvrgUp) {
                v = (s[(i + 1) * along] + v + 1 - rounding) >> 1;
            }
            uint8_t* out = d + i * along;
            *out = static_cast<uint8_t>(kAdd ? (*out + v + 1) >> 1 : v);
        }
    }
}

template <bool kAdd>
constexpr QpelTable MakeTable() {
    return {
        Pass<16, false, kPlain, kAdd>, Pass<16, false, kAvrg, kAdd>, Pass<16, false, kAvrgUp, kAdd>,
        Pass<16, true, kPlain, kAdd>,  Pass<16, true, kAvrg, kAdd>,  Pass<16, true, kAvrgUp, kAdd>,
        Pass<8, false, kPlain, kAdd>,  Pass<8, false, kAvrg, kAdd>,  Pass<8, false, kAvrgUp, kAdd>,
        Pass<8, true, kPlain, kAdd>,   Pass<8, true, kAvrg, kAdd>,   Pass<8, true, kAvrgUp, kAdd>};
}

// Pass slot of a fraction 1, 2, 3: average, plain, average-up.
constexpr int kPassOf[4] = {0, 1, 0, 2};

void Quarterpel(uint8_t* plane, const uint8_t* ref, uint8_t* scratch, int x, int y, int dx, int dy,
                int stride, int rounding, int n, bool add) {
    uint8_t* dst = plane + y * stride + x;
    const uint8_t* src = ref + (y + (dy >> 2)) * stride + x + (dx >> 2);
    const int fx = dx & 3;
    const int fy = dy & 3;
    const QpelTable& plain = *MP4DEC_QP_Funcs.load(std::memory_order_relaxed);
    const QpelTable& last = add ? *MP4DEC_QP_Add_Funcs.load(std::memory_order_relaxed) : plain;
    const int base = n == 16 ? 0 : 6;
    if (fx == 0 && fy == 0) {
        const auto& copy = add ? MP4DEC_halfpel_add[0] : MP4DEC_halfpel[0];
        for (int k = 0; k < (n == 16 ? 4 : 1); ++k) {
            const int off = 8 * (k >> 1) * stride + 8 * (k & 1);
            copy.load(std::memory_order_relaxed)(dst + off, src + off, stride, rounding);
        }
    } else if (fy == 0) {
        last[base + kPassOf[fx]](dst, src, n, stride, rounding);
    } else if (fx == 0) {
        last[base + 3 + kPassOf[fy]](dst, src, n, stride, rounding);
    } else {
        plain[base + kPassOf[fx]](scratch, src, n + 1, stride, rounding);
        last[base + 3 + kPassOf[fy]](dst, scratch, n, stride, rounding);
    }
}

}  // namespace

const QpelTable MP4DEC_QP_Funcs_C = MakeTable<false>();
const QpelTable MP4DEC_QP_Add_Funcs_C = MakeTable<true>();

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
