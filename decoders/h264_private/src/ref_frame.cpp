// Motion compensation kernels: the 6-tap luma interpolation of ITU-T H.264
// clause 8.4.2.2.1, the 2-tap and bicubic luma filters, bilinear chroma
// (clause 8.4.2.2.2) and the averaging of two predictions.
#include <cstring>

#include "kernels.h"

namespace xz264 {

namespace {

uint8_t Clip(int v) {
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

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

void H264_luma_prediction_6tap_C(uint8_t* dst, const uint8_t* ref, const Mv* mv, int ref_stride,
                                 int dst_stride) {
    const int fx = mv->x & 3;
    const int fy = mv->y & 3;
    const uint8_t* g = ref + (mv->y >> 2) * ref_stride + (mv->x >> 2);
    if (fx == 0 && fy == 0) {
        H264_LumaIntegerPredicition_C(g, ref_stride, dst, dst_stride);
        return;
    }
    // Half samples: b right of G (17 rows, for s below), h below G (17
    // columns, for m to the right), j the centre.
    uint8_t b[17][16];
    uint8_t h[16][17];
    uint8_t j[16][16];
    for (int y = 0; y < 17; ++y) {
        for (int x = 0; x < 16; ++x) {
            b[y][x] = Clip((Tap6(g + y * ref_stride + x, 1) + 16) >> 5);
        }
    }
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 17; ++x) {
            h[y][x] = Clip((Tap6(g + y * ref_stride + x, ref_stride) + 16) >> 5);
        }
    }
    int mid[21][16];
    for (int y = -2; y < 19; ++y) {
        for (int x = 0; x < 16; ++x) {
            mid[y + 2][x] = Tap6(g + y * ref_stride + x, 1);
        }
    }
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const int* c = &mid[y + 2][x];
            const int v = c[-32] - 5 * c[-16] + 20 * c[0] + 20 * c[16] - 5 * c[32] + c[48];
            j[y][x] = Clip((v + 512) >> 10);
        }
    }
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const int G = g[y * ref_stride + x];
            const int H = g[y * ref_stride + x + 1];
            const int M = g[(y + 1) * ref_stride + x];
            const int vb = b[y][x];
            const int vs = b[y + 1][x];
            const int vh = h[y][x];
            const int vm = h[y][x + 1];
            const int vj = j[y][x];
            int v = 0;
            switch (fy * 4 + fx) {
                case 1:
                    v = (G + vb + 1) >> 1;
                    break;
                case 2:
                    v = vb;
                    break;
                case 3:
                    v = (H + vb + 1) >> 1;
                    break;
                case 4:
                    v = (G + vh + 1) >> 1;
                    break;
                case 5:
                    v = (vb + vh + 1) >> 1;
                    break;
                case 6:
                    v = (vb + vj + 1) >> 1;
                    break;
                case 7:
                    v = (vb + vm + 1) >> 1;
                    break;
                case 8:
                    v = vh;
                    break;
                case 9:
                    v = (vh + vj + 1) >> 1;
                    break;
                case 10:
                    v = vj;
                    break;
                case 11:
                    v = (vj + vm + 1) >> 1;
                    break;
                case 12:
                    v = (M + vh + 1) >> 1;
                    break;
                case 13:
                    v = (vh + vs + 1) >> 1;
                    break;
                case 14:
                    v = (vj + vs + 1) >> 1;
                    break;
                default:
                    v = (vm + vs + 1) >> 1;
                    break;
            }
            dst[y * dst_stride + x] = static_cast<uint8_t>(v);
        }
    }
}

void H264_luma_prediction_2tap_C(uint8_t* dst, const uint8_t* ref, const Mv* mv, int ref_stride,
                                 int dst_stride) {
    const int fx = mv->x & 3;
    const int fy = mv->y & 3;
    const uint8_t* p = ref + (mv->y >> 2) * ref_stride + (mv->x >> 2);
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
                v = (((r0[x] + r0[x + 1] + 1) >> 1) + ((r1[x] + r1[x + 1] + 1) >> 1) + 1) >> 1;
            }
            dst[y * dst_stride + x] = static_cast<uint8_t>(v);
        }
    }
}

namespace {

struct BicubicRow {
    int t[4];
    int shift;
};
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
            const int s1 = hx.shift + vy.shift - 7;
            int m[19];
            for (int x = -1; x < 18; ++x) {
                const int s = vy.t[0] * r[x - ref_stride] + vy.t[1] * r[x] +
                              vy.t[2] * r[x + ref_stride] + vy.t[3] * r[x + 2 * ref_stride];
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
    const int stride = width + 2 * kBorderC;
    const uint8_t* p = ref + (y + kBorderC + (mv->y >> 3)) * stride + x + kBorderC + (mv->x >> 3);
    const int fx = mv->x & 7;
    const int fy = mv->y & 7;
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

void H264_luma_mb_average_C(uint8_t* dst, const uint8_t* a, const uint8_t* b, int dst_stride) {
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            dst[y * dst_stride + x] =
                static_cast<uint8_t>((a[16 * y + x] + b[16 * y + x] + 1) >> 1);
        }
    }
}

void H264_chroma_mb_average_C(uint8_t* dst, const uint8_t* a, const uint8_t* b, int dst_stride) {
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            dst[y * dst_stride + x] = static_cast<uint8_t>((a[8 * y + x] + b[8 * y + x] + 1) >> 1);
        }
    }
}

}  // namespace xz264
