// Motion compensation: half- and quarter-sample prediction, chroma vectors
// and the one-reference macroblock prediction.
#pragma once

#include <cstdint>

#include <atomic>
#include <cstddef>
#include <cstring>

#include "kernels.h"

namespace mp4dec {

// Chroma vector rounding for one vector (index v & 3) and for the sum of four (s & 15).
extern const int MP4DEC_ROUNDING_79[4];
extern const int MP4DEC_ROUNDING_76[16];

// Dispatchers: destination plane, reference plane, block position in
// pixels, vector, plane stride, rounding control. The 16x16 forms give what
// four 8x8 predictions at (x, y), (x+8, y), (x, y+8), (x+8, y+8) give.
void MP4DEC_interpolate8x8_switch(uint8_t* plane, const uint8_t* ref, int x, int y, int dx, int dy,
                                  int stride, int rounding);
void MP4DEC_interpolate16x16_switch(uint8_t* plane, const uint8_t* ref, int x, int y, int dx,
                                    int dy, int stride, int rounding);
void MP4DEC_interpolate8x8_add_switch(uint8_t* plane, const uint8_t* ref, int x, int y, int dx,
                                      int dy, int stride, int rounding);
void MP4DEC_interpolate16x16_add_switch(uint8_t* plane, const uint8_t* ref, int x, int y, int dx,
                                        int dy, int stride, int rounding);
void MP4DEC_interpolate16x16_quarterpel(uint8_t* plane, const uint8_t* ref, uint8_t* scratch, int x,
                                        int y, int dx, int dy, int stride, int rounding);
void MP4DEC_interpolate8x8_quarterpel(uint8_t* plane, const uint8_t* ref, uint8_t* scratch, int x,
                                      int y, int dx, int dy, int stride, int rounding);
void MP4DEC_interpolate16x16_add_quarterpel(uint8_t* plane, const uint8_t* ref, uint8_t* scratch,
                                            int x, int y, int dx, int dy, int stride, int rounding);
void MP4DEC_interpolate8x8_add_quarterpel(uint8_t* plane, const uint8_t* ref, uint8_t* scratch,
                                          int x, int y, int dx, int dy, int stride, int rounding);

// Chroma component of one luma vector component, and of four.
[[nodiscard]] inline int MP4DEC_chroma_one(int v, bool quarter_sample) {
    const int h = quarter_sample ? v / 2 : v;
    return (h >> 1) + MP4DEC_ROUNDING_79[h & 3];
}
[[nodiscard]] inline int MP4DEC_chroma_four(const int* v, bool quarter_sample) {
    int s = 0;
    for (int k = 0; k < 4; ++k) {
        s += quarter_sample ? v[k] / 2 : v[k];
    }
    return (s >> 3) + MP4DEC_ROUNDING_76[s & 15];
}
// The chroma vector of one luma vector, and of the four of a macroblock
// (four-vector P macroblocks and direct B macroblocks alike: each
// quarter-sample vector is halved before the sum).
[[nodiscard]] inline Vector MP4DEC_chroma_vector(Vector v, bool quarter_sample) {
    return Vector{static_cast<int16_t>(MP4DEC_chroma_one(v.x, quarter_sample)),
                  static_cast<int16_t>(MP4DEC_chroma_one(v.y, quarter_sample))};
}
[[nodiscard]] inline Vector MP4DEC_chroma_vector_four(const Vector* v, bool quarter_sample) {
    const int x[4] = {v[0].x, v[1].x, v[2].x, v[3].x};
    const int y[4] = {v[0].y, v[1].y, v[2].y, v[3].y};
    return Vector{static_cast<int16_t>(MP4DEC_chroma_four(x, quarter_sample)),
                  static_cast<int16_t>(MP4DEC_chroma_four(y, quarter_sample))};
}

// A half-sample block of `plane` at (x, y) pixels from `ref` by the kernel
// of its kind among `slots` (halfpel8, halfpel16 and their add forms).
inline void MP4DEC_halfpel_block(uint8_t* plane, const uint8_t* ref, int x, int y, int dx, int dy,
                                 int stride, int rounding, const std::atomic<HalfpelFn>* slots) {
    uint8_t* dst = plane + y * stride + x;
    const uint8_t* src = ref + (y + (dy >> 1)) * stride + x + (dx >> 1);
    Kernel(slots[(dx & 1) | ((dy & 1) << 1)])(dst, src, stride, rounding);
}

// One luma block (16x16 when `large`, else 8x8) of cur's `plane` at
// (x, y) pixels from `ref`, plain or averaged into what is there.
inline void MP4DEC_predict_block(Context* ctx, uint8_t* plane, const uint8_t* ref, int x, int y,
                                 Vector mv, bool large, bool add) {
    const int stride = static_cast<int>(ctx->edged_width);
    const int r = static_cast<int>(ctx->rounding);
    if (ctx->quarter_sample != 0) {
        uint8_t* scratch = ctx->pp_pic.y;
        if (large) {
            (add ? MP4DEC_interpolate16x16_add_quarterpel : MP4DEC_interpolate16x16_quarterpel)(
                plane, ref, scratch, x, y, mv.x, mv.y, stride, r);
        } else {
            (add ? MP4DEC_interpolate8x8_add_quarterpel : MP4DEC_interpolate8x8_quarterpel)(
                plane, ref, scratch, x, y, mv.x, mv.y, stride, r);
        }
        return;
    }
    const KernelTable& k = g_kernels;
    MP4DEC_halfpel_block(
        plane, ref, x, y, mv.x, mv.y, stride, r,
        large ? (add ? k.halfpel16_add : k.halfpel16) : (add ? k.halfpel8_add : k.halfpel8));
}

// Both chroma blocks of macroblock (x, y) with chroma vector c.
inline void MP4DEC_predict_chroma(Context* ctx, const Picture& ref, int x, int y, Vector c,
                                  bool add) {
    const int cstride = static_cast<int>(ctx->edged_width / 2);
    const int r = static_cast<int>(ctx->rounding);
    const std::atomic<HalfpelFn>* slots = add ? g_kernels.halfpel8_add : g_kernels.halfpel8;
    MP4DEC_halfpel_block(ctx->cur.u, ref.u, 8 * x, 8 * y, c.x, c.y, cstride, r, slots);
    MP4DEC_halfpel_block(ctx->cur.v, ref.v, 8 * x, 8 * y, c.x, c.y, cstride, r, slots);
}

// Asks the cache for the reference samples (and with `own` the samples of
// cur) of the macroblock a few places right of (x, y), if it moves by `mv`
// as this one does. Changes no sample.
void MP4DEC_prefetch_ahead(const Context* ctx, const Picture& ref, uint32_t x, uint32_t y,
                           Vector mv, bool own);

// Macroblock (x, y) of cur as the samples of `ref` at its place (what a
// zero vector predicts), and the prefetch for the macroblocks after it.
inline void MP4DEC_copy_mb(Context* ctx, const Picture& ref, uint32_t x, uint32_t y) {
    MP4DEC_prefetch_ahead(ctx, ref, x, y, Vector{0, 0}, true);
    const ptrdiff_t stride = ctx->edged_width;
    const ptrdiff_t cstride = stride / 2;
    const ptrdiff_t luma = 16 * (static_cast<ptrdiff_t>(y) * stride + x);
    const ptrdiff_t chroma = 8 * (static_cast<ptrdiff_t>(y) * cstride + x);
    uint8_t* dy = ctx->cur.y + luma;
    const uint8_t* sy = ref.y + luma;
#pragma GCC unroll 16
    for (int r = 0; r < 16; ++r) {
        std::memcpy(dy + r * stride, sy + r * stride, 16);
    }
    uint8_t* du = ctx->cur.u + chroma;
    uint8_t* dv = ctx->cur.v + chroma;
    const uint8_t* su = ref.u + chroma;
    const uint8_t* sv = ref.v + chroma;
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) {
        std::memcpy(du + r * cstride, su + r * cstride, 8);
        std::memcpy(dv + r * cstride, sv + r * cstride, 8);
    }
}

// Predicts macroblock (x, y) of cur from ref_new (index 0) or ref_old (1).
void MP4DEC_inter_mc(Context* ctx, const MbInfo* mb, const Vector* mv, uint32_t x, uint32_t y,
                     int ref_index);

}  // namespace mp4dec
