// Motion compensation kernels: the 6-tap luma interpolation of ITU-T H.264
// clause 8.4.2.2.1, the 2-tap and bicubic luma filters, bilinear chroma
// (clause 8.4.2.2.2) and the averaging of two predictions.
#include <cstring>

#include "kernels.h"

namespace xz264 {

namespace {

// Saturates to a byte. The filters with negative taps can leave 0 to 255: a rounded and shifted
// Tap6 sum ranges from -80 to 335, and a bare cast would wrap it.
uint8_t Clip(int v) {
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Unnormalised half sample between p[0] and p[step]; the weights add up to 32, so the caller
// rounds and shifts. It reads from p - 2 * step to p + 3 * step: step 1 filters along a row, step
// equal to the stride down a column.
int Tap6(const uint8_t* p, int step) {
    return p[-2 * step] - 5 * p[-step] + 20 * p[0] + 20 * p[step] - 5 * p[2 * step] + p[3 * step];
}

}  // namespace

void H264_LumaIntegerPredicition_C(const uint8_t* src, int src_stride, uint8_t* dst,
                                   int dst_stride) {
    for (int y = 0; y < 16; ++y) {
        std::memcpy(dst + y * dst_stride, src + y * src_stride, 16);
    }
}

// The vector is in quarter samples. Fractions pair with floored whole parts, so negative vectors
// work: x = -3 gives -3 >> 2 = -1 and fx = 1, that is -1 + 1/4. Nothing is bounds checked: the
// filters reach 2 samples before the block and 3 past it, which must be readable in ref.
void H264_luma_prediction_6tap_C(uint8_t* dst, const uint8_t* ref, const Mv* mv, int ref_stride,
                                 int dst_stride) {
    const int fx = mv->x & 3;
    const int fy = mv->y & 3;
    const uint8_t* g = ref + (mv->y >> 2) * ref_stride + (mv->x >> 2);
    if (fx == 0 && fy == 0) {
        H264_LumaIntegerPredicition_C(g, ref_stride, dst, dst_stride);
        return;
    }
    // Only the half samples the position uses: b right of G (rows 0 to 16,
    // row 16 is s below), h below G (columns 0 to 16, column 16 is m to the
    // right), j the centre (ITU-T H.264 Figure 8-4).
    const int pos = fy * 4 + fx;
    // These flags must agree with the switch below, because a plane whose flag is false stays
    // uninitialised. For example fx = 3, fy = 1 is pos 7, which averages b with m and so needs b
    // and h but not j.
    const bool need_b = pos == 1 || pos == 2 || pos == 3 || pos == 5 || pos == 6 || pos == 7 ||
                        pos == 13 || pos == 14 || pos == 15;
    const bool need_h = pos == 4 || pos == 5 || pos == 7 || pos == 8 || pos == 9 || pos == 11 ||
                        pos == 12 || pos == 13 || pos == 15;
    const bool need_j = pos == 6 || pos == 9 || pos == 10 || pos == 11 || pos == 14;
    uint8_t b[17][16];
    uint8_t h[16][17];
    uint8_t j[16][16];
    if (need_b) {
        for (int y = 0; y < 17; ++y) {
            const uint8_t* r = g + y * ref_stride;
            for (int x = 0; x < 16; ++x) {
                // Rounded and clipped here, before any averaging. Across a step 0, 0, 0, 255, 255,
                // 255 the sum is 4080, and (4080 + 16) >> 5 = 128.
                b[y][x] = Clip((Tap6(r + x, 1) + 16) >> 5);
            }
        }
    }
    if (need_h) {
        for (int y = 0; y < 16; ++y) {
            const uint8_t* r = g + y * ref_stride;
            for (int x = 0; x < 17; ++x) {
                h[y][x] = Clip((Tap6(r + x, ref_stride) + 16) >> 5);
            }
        }
    }
    if (need_j) {
        // Row sums are kept unrounded and unclipped, as j is rounded once at the end; building it
        // from b would give other samples. The 21 rows are the block's 16 plus 2 above and 3 below
        // for the vertical taps.
        int mid[21][16];
        for (int y = -2; y < 19; ++y) {
            const uint8_t* r = g + y * ref_stride;
            for (int x = 0; x < 16; ++x) {
                mid[y + 2][x] = Tap6(r + x, 1);
            }
        }
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                // Row -2 is stored at index 0, so mid[y + 2] is the block's own row y and the taps
                // cover rows y - 2 to y + 3.
                const int v = mid[y][x] - 5 * mid[y + 1][x] + 20 * mid[y + 2][x] +
                              20 * mid[y + 3][x] - 5 * mid[y + 4][x] + mid[y + 5][x];
                // Both passes scale by 32, hence the shift by 10. A flat area of 100 gives 3200 in
                // mid, then v = 102400, and comes back as 100.
                j[y][x] = Clip((v + 512) >> 10);
            }
        }
    }
    const auto average = [&](const auto& p, const auto& q) {
        for (int y = 0; y < 16; ++y) {
            uint8_t* d = dst + y * dst_stride;
            for (int x = 0; x < 16; ++x) {
                d[x] = static_cast<uint8_t>((p(y, x) + q(y, x) + 1) >> 1);
            }
        }
    };
    // The accessors take row, then column. G, H and M read whole samples from the reference; the
    // others read the planes filled above.
    const auto G = [&](int y, int x) { return g[y * ref_stride + x]; };
    const auto H = [&](int y, int x) { return g[y * ref_stride + x + 1]; };
    const auto M = [&](int y, int x) { return g[(y + 1) * ref_stride + x]; };
    const auto B = [&](int y, int x) { return b[y][x]; };
    const auto S = [&](int y, int x) { return b[y + 1][x]; };
    const auto Hh = [&](int y, int x) { return h[y][x]; };
    const auto Mm = [&](int y, int x) { return h[y][x + 1]; };
    const auto J = [&](int y, int x) { return j[y][x]; };
    const auto copy = [&](const auto& p) {
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                dst[y * dst_stride + x] = static_cast<uint8_t>(p(y, x));
            }
        }
    };
    // Odd positions average two neighbouring samples; 2, 8 and 10 are copied as they are. The four
    // diagonals 5, 7, 13 and 15 pair a horizontal with a vertical half sample and do not use j.
    switch (pos) {
        case 1:
            average(G, B);
            break;
        case 2:
            copy(B);
            break;
        case 3:
            average(H, B);
            break;
        case 4:
            average(G, Hh);
            break;
        case 5:
            average(B, Hh);
            break;
        case 6:
            average(B, J);
            break;
        case 7:
            average(B, Mm);
            break;
        case 8:
            copy(Hh);
            break;
        case 9:
            average(Hh, J);
            break;
        case 10:
            copy(J);
            break;
        case 11:
            average(J, Mm);
            break;
        case 12:
            average(M, Hh);
            break;
        case 13:
            average(Hh, S);
            break;
        case 14:
            average(J, S);
            break;
        // Only position 15 arrives here, since position 0 has returned early.
        default:
            average(Mm, S);
            break;
    }
}

void H264_luma_prediction_2tap_C(uint8_t* dst, const uint8_t* ref, const Mv* mv, int ref_stride,
                                 int dst_stride) {
    const int fx = mv->x & 3;
    const int fy = mv->y & 3;
    const uint8_t* p = ref + (mv->y >> 2) * ref_stride + (mv->x >> 2);
    // dst keeps its old contents in this case, and the caller gets no signal of it.
    if ((fx & 1) != 0 || (fy & 1) != 0) {
        return;  // only whole and half samples are served
    }
    for (int y = 0; y < 16; ++y) {
        const uint8_t* r0 = p + y * ref_stride;
        const uint8_t* r1 = r0 + ref_stride;
        for (int x = 0; x < 16; ++x) {
            int v;
            if (fx == 0 && fy == 0) {
                v = r0[x];
            } else if (fy == 0) {
                v = (r0[x] + r0[x + 1] + 1) >> 1;
            } else if (fx == 0) {
                v = (r0[x] + r1[x] + 1) >> 1;
            } else {
                // Each row average rounds up and so does the final one, which differs from a
                // single four-sample average: 0, 1 over 0, 0 gives 1 here, but (1 + 2) >> 2 would
                // give 0.
                v = (((r0[x] + r0[x + 1] + 1) >> 1) + ((r1[x] + r1[x + 1] + 1) >> 1) + 1) >> 1;
            }
            dst[y * dst_stride + x] = static_cast<uint8_t>(v);
        }
    }
}

namespace {

// Taps for the samples at -1, 0, 1 and 2, adding up to 1 << shift.
struct BicubicRow {
    int t[4];
    int shift;
};
// Indexed by the quarter fraction; row 3 mirrors row 1. Row 0 has shift 0, so it must not reach
// the rounding terms below, which shift by shift - 1.
constexpr BicubicRow kSubsampleBicubic[4] = {
    {{0, 1, 0, 0}, 0}, {{-4, 53, 18, -3}, 6}, {{-1, 9, 9, -1}, 4}, {{-3, 18, 53, -4}, 6}};

}  // namespace

void H264_luma_prediction_bicubic_C(uint8_t* dst, const uint8_t* ref, const Mv* mv, int ref_stride,
                                    int dst_stride) {
    const int fx = mv->x & 3;
    const int fy = mv->y & 3;
    const uint8_t* p = ref + (mv->y >> 2) * ref_stride + (mv->x >> 2);
    const BicubicRow& hx = kSubsampleBicubic[fx];
    const BicubicRow& vy = kSubsampleBicubic[fy];
    if (fx == 0 && fy == 0) {
        H264_LumaIntegerPredicition_C(p, ref_stride, dst, dst_stride);
        return;
    }
    for (int y = 0; y < 16; ++y) {
        const uint8_t* r = p + y * ref_stride;
        uint8_t* d = dst + y * dst_stride;
        if (fy == 0) {
            // One less than half, so ties round down here, while the vertical filter below rounds
            // them up: a sum of 24 with shift 4 gives 1 here and 2 there.
            const int round = (1 << (hx.shift - 1)) - 1;
            for (int x = 0; x < 16; ++x) {
                const int s =
                    hx.t[0] * r[x - 1] + hx.t[1] * r[x] + hx.t[2] * r[x + 1] + hx.t[3] * r[x + 2];
                d[x] = Clip((s + round) >> hx.shift);
            }
        } else if (fx == 0) {
            const int round = 1 << (vy.shift - 1);
            for (int x = 0; x < 16; ++x) {
                const int s = vy.t[0] * r[x - ref_stride] + vy.t[1] * r[x] +
                              vy.t[2] * r[x + ref_stride] + vy.t[3] * r[x + 2 * ref_stride];
                d[x] = Clip((s + round) >> vy.shift);
            }
        } else {
            // The first pass drops just enough bits to leave a scale of 128 for the final shift by
            // 7: s1 is 5, 3 or 1 for shifts 6 + 6, 6 + 4 and 4 + 4.
            const int s1 = hx.shift + vy.shift - 7;
            // Columns -1 to 17, stored one index up, because the horizontal taps reach one sample
            // left and two right.
            int m[19];
            for (int x = -1; x < 18; ++x) {
                const int s = vy.t[0] * r[x - ref_stride] + vy.t[1] * r[x] +
                              vy.t[2] * r[x + ref_stride] + vy.t[3] * r[x + 2 * ref_stride];
                // Not clipped, so overshoot carries into the second pass. With fx = fy = 1 a flat
                // 100 gives 6400, then 200 here, and (12800 + 63) >> 7 = 100 at the end.
                m[x + 1] = s1 > 0 ? (s + (1 << (s1 - 1))) >> s1 : s << -s1;
            }
            for (int x = 0; x < 16; ++x) {
                const int s =
                    hx.t[0] * m[x] + hx.t[1] * m[x + 1] + hx.t[2] * m[x + 2] + hx.t[3] * m[x + 3];
                d[x] = Clip((s + 63) >> 7);
            }
        }
    }
}

void H264_chroma_prediction_C(int x, int y, int width, int dst_stride, uint8_t* dst, const Mv* mv,
                              const uint8_t* ref) {
    const ChromaSource src = ChromaSourceOf(x, y, width, mv, ref);
    const uint8_t* p = src.p;
    const int stride = src.stride;
    const int fx = src.fx;
    const int fy = src.fy;
    // Besides saving work, the copy reads just 8x8 samples; the weighted path also touches a ninth
    // row and column, even where their weight is 0.
    if (fx == 0 && fy == 0) {
        for (int r = 0; r < 8; ++r) {
            std::memcpy(dst + r * dst_stride, p + r * stride, 8);
        }
        return;
    }
    // The weights add up to 64 and none is negative for fractions of 0 to 7, so the result needs
    // no clipping. For example fx = 2, fy = 4 gives 24, 8, 24, 8.
    const int wa = (8 - fx) * (8 - fy);
    const int wb = fx * (8 - fy);
    const int wc = (8 - fx) * fy;
    const int wd = fx * fy;
    for (int r = 0; r < 8; ++r) {
        const uint8_t* s0 = p + r * stride;
        const uint8_t* s1 = s0 + stride;
        for (int c = 0; c < 8; ++c) {
            dst[r * dst_stride + c] = static_cast<uint8_t>(
                (wa * s0[c] + wb * s0[c + 1] + wc * s1[c] + wd * s1[c + 1] + 32) >> 6);
        }
    }
}

// Both predictions are packed with 16 samples per row; only dst has a stride. Halves round up.
void H264_luma_mb_average_C(uint8_t* dst, const uint8_t* a, const uint8_t* b, int dst_stride) {
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            dst[y * dst_stride + x] =
                static_cast<uint8_t>((a[16 * y + x] + b[16 * y + x] + 1) >> 1);
        }
    }
}

// Handles a single 8x8 plane per call, with a and b packed at 8 samples per row.
void H264_chroma_mb_average_C(uint8_t* dst, const uint8_t* a, const uint8_t* b, int dst_stride) {
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            dst[y * dst_stride + x] = static_cast<uint8_t>((a[8 * y + x] + b[8 * y + x] + 1) >> 1);
        }
    }
}

}  // namespace xz264
