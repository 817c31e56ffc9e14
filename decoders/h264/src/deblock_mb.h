// The deblocking of one macroblock shared by the kernel sets: the edge
// thresholds (ITU-T H.264 clause 8.7.2.2) and the order of the edges, with
// the edge filters of a class F: static members template <bool Horizontal>
// Luma(pix, pitch, 4 strengths, thresholds) and Chroma(interleaved pix,
// pitch, 4 strengths, the two components' thresholds).
#pragma once

#include <cstdint>

#include "context.h"
#include "loopfilter.h"
#include "tables.h"

namespace avcdec {
namespace deblock {

// Tables 8-16 and 8-17 by indexA / indexB 0 to 51.
inline constexpr uint8_t kAlpha[52] = {
    0,  0,  0,  0,  0,  0,  0,   0,   0,   0,   0,   0,   0,   0,   0,   0,  4,  4,
    5,  6,  7,  8,  9,  10, 12,  13,  15,  17,  20,  22,  25,  28,  32,  36, 40, 45,
    50, 56, 63, 71, 80, 90, 101, 113, 127, 144, 162, 182, 203, 226, 255, 255};
inline constexpr uint8_t kBeta[52] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  0,  0,  0,  0,  2,  2,  2,  3,  3,  3,  3,  4,  4,  4,
    6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18};
inline constexpr uint8_t kTc0[52][3] = {
    {0, 0, 0},    {0, 0, 0},    {0, 0, 0},    {0, 0, 0},  {0, 0, 0},   {0, 0, 0},   {0, 0, 0},
    {0, 0, 0},    {0, 0, 0},    {0, 0, 0},    {0, 0, 0},  {0, 0, 0},   {0, 0, 0},   {0, 0, 0},
    {0, 0, 0},    {0, 0, 0},    {0, 0, 0},    {0, 0, 1},  {0, 0, 1},   {0, 0, 1},   {0, 0, 1},
    {0, 1, 1},    {0, 1, 1},    {1, 1, 1},    {1, 1, 1},  {1, 1, 1},   {1, 1, 1},   {1, 1, 2},
    {1, 1, 2},    {1, 1, 2},    {1, 1, 2},    {1, 2, 3},  {1, 2, 3},   {2, 2, 3},   {2, 2, 4},
    {2, 3, 4},    {2, 3, 4},    {3, 3, 5},    {3, 4, 6},  {3, 4, 6},   {4, 5, 7},   {4, 5, 8},
    {4, 6, 9},    {5, 7, 10},   {6, 8, 11},   {6, 8, 13}, {7, 10, 14}, {8, 11, 16}, {9, 12, 18},
    {10, 13, 20}, {11, 15, 23}, {13, 17, 25},
};

inline int Clip3(int lo, int hi, int v) {
    return v < lo ? lo : (v > hi ? hi : v);
}
inline uint8_t Clip1(int v) {
    return static_cast<uint8_t>(Clip3(0, 255, v));
}

struct Thresholds {
    int alpha;
    int beta;
    const uint8_t* tc0;  // tC0 for bS 1, 2, 3
};

inline Thresholds ThresholdsFor(int qpav, int alpha_offset, int beta_offset) {
    const int a = Clip3(0, 51, qpav + alpha_offset);
    const int b = Clip3(0, 51, qpav + beta_offset);
    return {kAlpha[a], kBeta[b], kTc0[a]};
}

inline bool EdgeOn(const uint8_t* bs) {
    return (bs[0] | bs[1] | bs[2] | bs[3]) != 0;
}

inline int ChromaQp(const Context* ctx, int qp, int plane) {
    return AVCDEC264_QP_SCALE_CR_TBL[Clip3(0, 51, qp + ctx->active_pps->chroma_qp_offset[plane])];
}

// The thresholds of the edges of one macroblock: luma and the two chroma
// components' of its left edge, top edge and internal edges.
struct MbThresholds {
    Thresholds left, top, inner;
    Thresholds left_c[2], top_c[2], inner_c[2];
};

// The strength array holds 8 edges of 4 bytes: the vertical edges x = 0, 4,
// 8, 12, then the horizontal edges y = 0, 4, 8, 12. False when no edge of
// the macroblock is filtered; else the thresholds of its edges, those of
// the left and top edges only when they are filtered.
inline bool MbThresholdsFor(const Context* ctx, const uint8_t* bs, MbThresholds* th) {
    if (!AnyStrength(bs)) {
        return false;
    }
    const MbInfo& mb = ctx->mb_cur[ctx->mb_x];
    const int ao = ctx->slice.alpha_offset;
    const int bo = ctx->slice.beta_offset;
    const int qp = mb.qp;
    const int qpc[2] = {ChromaQp(ctx, qp, 0), ChromaQp(ctx, qp, 1)};
    th->inner = ThresholdsFor(qp, ao, bo);
    for (int p = 0; p < 2; ++p) {
        th->inner_c[p] = ThresholdsFor(qpc[p], ao, bo);
    }
    th->left = th->top = Thresholds{};
    th->left_c[0] = th->left_c[1] = th->top_c[0] = th->top_c[1] = Thresholds{};
    if (EdgeOn(bs)) {
        const int lqp = ctx->mb_cur[ctx->mb_x - 1].qp;
        th->left = ThresholdsFor((qp + lqp + 1) >> 1, ao, bo);
        for (int p = 0; p < 2; ++p) {
            th->left_c[p] = ThresholdsFor((qpc[p] + ChromaQp(ctx, lqp, p) + 1) >> 1, ao, bo);
        }
    }
    if (EdgeOn(bs + 16)) {
        const int tqp = ctx->mb_above[ctx->mb_x].qp;
        th->top = ThresholdsFor((qp + tqp + 1) >> 1, ao, bo);
        for (int p = 0; p < 2; ++p) {
            th->top_c[p] = ThresholdsFor((qpc[p] + ChromaQp(ctx, tqp, p) + 1) >> 1, ao, bo);
        }
    }
    return true;
}

template <class F>
void DeblockMb(const Context* ctx, uint8_t* luma, uint8_t* chroma, const uint8_t* bs) {
    MbThresholds th;
    if (!MbThresholdsFor(ctx, bs, &th)) {
        return;
    }
    const int pitch = ctx->line_stride;
    for (int e = 0; e < 4; ++e) {
        if (EdgeOn(bs + 4 * e)) {
            F::template Luma<false>(luma + 4 * e, pitch, bs + 4 * e, e == 0 ? th.left : th.inner);
        }
    }
    for (int e = 0; e < 4; ++e) {
        if (EdgeOn(bs + 16 + 4 * e)) {
            F::template Luma<true>(luma + 4 * e * pitch, pitch, bs + 16 + 4 * e,
                                   e == 0 ? th.top : th.inner);
        }
    }
    for (int e = 0; e < 2; ++e) {
        const uint8_t* s = bs + 8 * e;
        if (EdgeOn(s)) {
            F::template Chroma<false>(chroma + 8 * e, pitch, s, e == 0 ? th.left_c : th.inner_c);
        }
    }
    for (int e = 0; e < 2; ++e) {
        const uint8_t* s = bs + 16 + 8 * e;
        if (EdgeOn(s)) {
            F::template Chroma<true>(chroma + 4 * e * pitch, pitch, s,
                                     e == 0 ? th.top_c : th.inner_c);
        }
    }
}

}  // namespace deblock
}  // namespace avcdec
