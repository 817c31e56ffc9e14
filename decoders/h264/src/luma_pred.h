// Luma quarter-sample prediction by position, shared by the kernel sets:
// each supplies its sample filters as static members of a class F, all
// template <int W, int H>: Copy, HalfHor, HalfVer and HalfDiag (src, its
// pitch, dst, its pitch) and Average (dst, its pitch, other, its pitch).
#pragma once

#include <cstdint>

namespace avcdec {
namespace lumapred {

// Luma prediction of one W x H block into dst (ITU-T H.264 Table 8-12 by
// the position index 4 yFrac + xFrac) from the sample filters of F.
template <class F, int W, int H>
void PredLuma(const uint8_t* ref, uint8_t* dst, int sp, int dp, const int16_t* mv) {
    const uint8_t* s = ref + (mv[1] >> 2) * sp + (mv[0] >> 2);
    uint8_t tmp[W * H];
    switch ((mv[1] & 3) * 4 + (mv[0] & 3)) {
        case 0:
            F::template Copy<W, H>(s, sp, dst, dp);
            return;
        case 1:
            F::template HalfHor<W, H>(s, sp, dst, dp);
            F::template Average<W, H>(dst, dp, s, sp);
            return;
        case 2:
            F::template HalfHor<W, H>(s, sp, dst, dp);
            return;
        case 3:
            F::template HalfHor<W, H>(s, sp, dst, dp);
            F::template Average<W, H>(dst, dp, s + 1, sp);
            return;
        case 4:
            F::template HalfVer<W, H>(s, sp, dst, dp);
            F::template Average<W, H>(dst, dp, s, sp);
            return;
        case 5:
            F::template HalfHor<W, H>(s, sp, dst, dp);
            F::template HalfVer<W, H>(s, sp, tmp, W);
            break;
        case 6:
            F::template HalfHor<W, H>(s, sp, dst, dp);
            F::template HalfDiag<W, H>(s, sp, tmp, W);
            break;
        case 7:
            F::template HalfHor<W, H>(s, sp, dst, dp);
            F::template HalfVer<W, H>(s + 1, sp, tmp, W);
            break;
        case 8:
            F::template HalfVer<W, H>(s, sp, dst, dp);
            return;
        case 9:
            F::template HalfVer<W, H>(s, sp, dst, dp);
            F::template HalfDiag<W, H>(s, sp, tmp, W);
            break;
        case 10:
            F::template HalfDiag<W, H>(s, sp, dst, dp);
            return;
        case 11:
            F::template HalfVer<W, H>(s + 1, sp, dst, dp);
            F::template HalfDiag<W, H>(s, sp, tmp, W);
            break;
        case 12:
            F::template HalfVer<W, H>(s, sp, dst, dp);
            F::template Average<W, H>(dst, dp, s + sp, sp);
            return;
        case 13:
            F::template HalfHor<W, H>(s + sp, sp, dst, dp);
            F::template HalfVer<W, H>(s, sp, tmp, W);
            break;
        case 14:
            F::template HalfHor<W, H>(s + sp, sp, dst, dp);
            F::template HalfDiag<W, H>(s, sp, tmp, W);
            break;
        default:  // 15
            F::template HalfHor<W, H>(s + sp, sp, dst, dp);
            F::template HalfVer<W, H>(s + 1, sp, tmp, W);
            break;
    }
    F::template Average<W, H>(dst, dp, tmp, W);
}

template <class F, int W, int H>
void LumaPut(const uint8_t* ref, uint8_t* dst, int sp, int dp, const int16_t* mv) {
    PredLuma<F, W, H>(ref, dst, sp, dp, mv);
}

template <class F, int W, int H>
void LumaAvg(const uint8_t* ref, uint8_t* dst, int sp, int dp, const int16_t* mv) {
    uint8_t pred[W * H];
    PredLuma<F, W, H>(ref, pred, sp, W, mv);
    F::template Average<W, H>(dst, dp, pred, W);
}

}  // namespace lumapred
}  // namespace avcdec
