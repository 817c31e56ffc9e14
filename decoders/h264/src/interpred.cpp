// Inter prediction kernels: luma quarter-sample interpolation with the
// 6-tap filter (ITU-T H.264 clause 8.4.2.2.1), chroma eighth-sample bilinear
// interpolation on the interleaved Cb, Cr plane (clause 8.4.2.2.2), the
// default average of two predictions and explicit weighted prediction
// (clause 8.4.2.3). Every block size has its own instance with fixed loop
// counts. The kernels read without bounds tests: the caller clamps the
// motion vector so that every read stays inside the replicated borders.
#include <cstring>

#include "kernels.h"
#include "luma_pred.h"

namespace avcdec {

namespace {

// Filter and weighting sums can fall below 0 or rise above 255, where a bare cast would wrap: 262
// would become 6 instead of 255.
inline uint8_t Clip1(int v) {
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// E - 5F + 20G + 20H - 5I + J around p[0] (G) with samples `step` apart.
inline int Tap6(const uint8_t* p, int step) {
    // The taps add up to 32, so one pass is undone by a shift of 5 and two passes by a shift of
    // 10. The filter reaches 2 samples before p and 3 after it.
    return p[-2 * step] - 5 * p[-step] + 20 * p[0] + 20 * p[step] - 5 * p[2 * step] + p[3 * step];
}

template <int W, int H>
void Copy(const uint8_t* src, int sp, uint8_t* dst, int dp) {
    // W counts bytes, not pairs; PredChroma passes 2 * W for a chroma block.
    for (int y = 0; y < H; ++y) {
        std::memcpy(dst + y * dp, src + y * sp, W);
    }
}

// b: the horizontal half sample.
template <int W, int H>
void HalfHor(const uint8_t* src, int sp, uint8_t* dst, int dp) {
    for (int y = 0; y < H; ++y) {
        const uint8_t* s = src + y * sp;
        uint8_t* d = dst + y * dp;
        for (int x = 0; x < W; ++x) {
            // 16 is half of the filter gain of 32, so the shift rounds to nearest: a flat area of
            // 10 gives (320 + 16) >> 5 = 10.
            d[x] = Clip1((Tap6(s + x, 1) + 16) >> 5);
        }
    }
}

// h: the vertical half sample.
template <int W, int H>
void HalfVer(const uint8_t* src, int sp, uint8_t* dst, int dp) {
    for (int y = 0; y < H; ++y) {
        const uint8_t* s = src + y * sp;
        uint8_t* d = dst + y * dp;
        for (int x = 0; x < W; ++x) {
            d[x] = Clip1((Tap6(s + x, sp) + 16) >> 5);
        }
    }
}

// j: the unrounded horizontal filter on the rows from 2 above to 3 below
// the block, then the vertical filter on those values.
template <int W, int H>
void HalfDiag(const uint8_t* src, int sp, uint8_t* dst, int dp) {
    // An unrounded sum lies between -10 * 255 = -2550 and 42 * 255 = 10710, so int16_t holds it
    // without loss. Rounding here already would change the final result.
    int16_t mid[(H + 5) * W];
    const uint8_t* s = src - 2 * sp;
    for (int y = 0; y < H + 5; ++y) {
        for (int x = 0; x < W; ++x) {
            mid[y * W + x] = static_cast<int16_t>(Tap6(s + y * sp + x, 1));
        }
    }
    for (int y = 0; y < H; ++y) {
        // Row 0 of mid is two rows above the block, hence y + 2. For y = 0 the filter starts at
        // row 0 of mid, and for y = H - 1 it ends at row H + 4, the last one.
        const int16_t* m = mid + (y + 2) * W;
        uint8_t* d = dst + y * dp;
        for (int x = 0; x < W; ++x) {
            const int v = m[x - 2 * W] - 5 * m[x - W] + 20 * m[x] + 20 * m[x + W] -
                          5 * m[x + 2 * W] + m[x + 3 * W];
            // Both passes together scale by 32 * 32 = 1024, so 512 is the rounding half.
            d[x] = Clip1((v + 512) >> 10);
        }
    }
}

// dst = (dst + other + 1) >> 1.
template <int W, int H>
void Average(uint8_t* dst, int dp, const uint8_t* other, int op) {
    // dst must already hold the first prediction, since it is both input and output. Ties round
    // up: 10 and 13 give 12.
    for (int y = 0; y < H; ++y) {
        uint8_t* d = dst + y * dp;
        const uint8_t* o = other + y * op;
        for (int x = 0; x < W; ++x) {
            d[x] = static_cast<uint8_t>((d[x] + o[x] + 1) >> 1);
        }
    }
}

// Wraps the filters above as static members, so that the lumapred templates can take the whole set
// as one type parameter.
struct PortableFilters {
    template <int W, int H>
    static void Copy(const uint8_t* src, int sp, uint8_t* dst, int dp) {
        // The avcdec:: qualifier is needed here and in the members below: a bare name would find
        // the member itself and recurse without end.
        avcdec::Copy<W, H>(src, sp, dst, dp);
    }
    template <int W, int H>
    static void HalfHor(const uint8_t* src, int sp, uint8_t* dst, int dp) {
        avcdec::HalfHor<W, H>(src, sp, dst, dp);
    }
    template <int W, int H>
    static void HalfVer(const uint8_t* src, int sp, uint8_t* dst, int dp) {
        avcdec::HalfVer<W, H>(src, sp, dst, dp);
    }
    template <int W, int H>
    static void HalfDiag(const uint8_t* src, int sp, uint8_t* dst, int dp) {
        avcdec::HalfDiag<W, H>(src, sp, dst, dp);
    }
    template <int W, int H>
    static void Average(uint8_t* dst, int dp, const uint8_t* other, int op) {
        avcdec::Average<W, H>(dst, dp, other, op);
    }
};

template <int W, int H>
constexpr InterPredFn LumaPut = lumapred::LumaPut<PortableFilters, W, H>;
template <int W, int H>
constexpr InterPredFn LumaAvg = lumapred::LumaAvg<PortableFilters, W, H>;

// Chroma prediction of one W x H block (W pairs, 2W bytes per row).
template <int W, int H>
void PredChroma(const uint8_t* ref, uint8_t* dst, int sp, int dp, const int16_t* mv) {
    // Vector units are eighths of a chroma sample, and one sample step is a pair of two bytes.
    // Shift and mask work together for negative vectors: -3 gives -1 whole and 5 eighths, which is
    // -3/8.
    const uint8_t* s = ref + (mv[1] >> 3) * sp + 2 * (mv[0] >> 3);
    const int dx = mv[0] & 7;
    const int dy = mv[1] & 7;
    // At a whole position the formula below would give the same bytes, as a would be 64 and the
    // rest 0. The copy also avoids reading the extra row and pair.
    if (dx == 0 && dy == 0) {
        Copy<2 * W, H>(s, sp, dst, dp);
        return;
    }
    // The four weights add up to 64, so the result stays within a byte without clipping. For dx =
    // 2, dy = 4 they are 24, 8, 24 and 8.
    const int a = (8 - dx) * (8 - dy);
    const int b = dx * (8 - dy);
    const int c = (8 - dx) * dy;
    const int d = dx * dy;
    // This loop reads one row below and one pair to the right of the block, even when dx or dy is
    // 0 and their weight vanishes. The caller's vector clamp has to leave room for that.
    for (int y = 0; y < H; ++y) {
        const uint8_t* r0 = s + y * sp;
        const uint8_t* r1 = r0 + sp;
        uint8_t* o = dst + y * dp;
        for (int x = 0; x < 2 * W; ++x) {
            // The neighbour at x + 2 is the same component of the next pair, so one loop over
            // bytes serves Cb and Cr alike.
            o[x] = static_cast<uint8_t>(
                (a * r0[x] + b * r0[x + 2] + c * r1[x] + d * r1[x + 2] + 32) >> 6);
        }
    }
}

template <int W, int H>
void ChromaPut(const uint8_t* ref, uint8_t* dst, int sp, int dp, const int16_t* mv) {
    PredChroma<W, H>(ref, dst, sp, dp, mv);
}

template <int W, int H>
void ChromaAvg(const uint8_t* ref, uint8_t* dst, int sp, int dp, const int16_t* mv) {
    // The second prediction goes to a tightly packed buffer first, because dst still holds the
    // first one, which Average needs.
    uint8_t pred[2 * W * H];
    PredChroma<W, H>(ref, pred, sp, 2 * W, mv);
    Average<2 * W, H>(dst, dp, pred, 2 * W);
}

// Row distance of the unweighted blocks. It must equal kScratchPitch in inter.cpp, where those
// blocks are written, or rows would be read from the wrong place.
constexpr int kWeightPitch = 16;

// The offset is added after the shift and before clipping. With p = 100, w = 40, o = 3 and log_wd
// = 5 this is (4000 + 16) >> 5 = 125, then 128. At log_wd 0 the rounding term would shift by -1,
// so that case is separate.
inline uint8_t Weight1(int p, int w, int o, int log_wd) {
    return Clip1(log_wd >= 1 ? ((p * w + (1 << (log_wd - 1))) >> log_wd) + o : p * w + o);
}

// shift is one more than the weight denominator's logarithm, because two weighted samples are
// summed. With weights 32 and 32, shift 6 and samples 100 and 103 the result is (6496 + 32) >> 6 =
// 102.
inline uint8_t Weight2(int p0, int p1, int w0, int w1, int o, int shift) {
    return Clip1(shift >= 1 ? ((p0 * w0 + p1 * w1 + (1 << (shift - 1))) >> shift) + o
                            : p0 * w0 + p1 * w1 + o);
}

template <int W, int H>
void LumaWeighted(uint8_t* dst, const uint8_t* pred, int dp, int w, int o, int log_wd) {
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            dst[y * dp + x] = Weight1(pred[y * kWeightPitch + x], w, o, log_wd);
        }
    }
}

template <int W, int H>
void ChromaWeighted(uint8_t* dst, const uint8_t* pred, int dp, const int32_t* w, const int32_t* o,
                    int log_wd) {
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < 2 * W; ++x) {
            // Even bytes are Cb and odd bytes Cr. Callers pass their weight and offset arrays from
            // element 1 on, so index 0 here is already Cb.
            dst[y * dp + x] = Weight1(pred[y * kWeightPitch + x], w[x & 1], o[x & 1], log_wd);
        }
    }
}

template <int W, int H>
void LumaBiWeighted(uint8_t* dst, const uint8_t* p0, const uint8_t* p1, int dp, int w0, int w1,
                    int o, int shift) {
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const int i = y * kWeightPitch + x;
            dst[y * dp + x] = Weight2(p0[i], p1[i], w0, w1, o, shift);
        }
    }
}

template <int W, int H>
void ChromaBiWeighted(uint8_t* dst, const uint8_t* p0, const uint8_t* p1, int dp, const int32_t* w0,
                      const int32_t* w1, const int32_t* o, int shift) {
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < 2 * W; ++x) {
            // Both predictions share one index because both use the scratch pitch; only dst is
            // stepped by the picture's pitch.
            const int i = y * kWeightPitch + x;
            const int c = x & 1;
            dst[y * dp + x] = Weight2(p0[i], p1[i], w0[c], w1[c], o[c], shift);
        }
    }
}

}  // namespace

// The order of sizes in this and the following tables must match the shape numbers in inter.cpp:
// 16x16, 16x8, 8x16, 8x8, 4x4. A swapped entry would write a block of the wrong size.
const InterPredFn AVCDEC264_luma_mc_put_c[kInterSizes] = {
    LumaPut<16, 16>, LumaPut<16, 8>, LumaPut<8, 16>, LumaPut<8, 8>, LumaPut<4, 4>};
const InterPredFn AVCDEC264_luma_mc_avg_c[kInterSizes] = {
    LumaAvg<16, 16>, LumaAvg<16, 8>, LumaAvg<8, 16>, LumaAvg<8, 8>, LumaAvg<4, 4>};
// Chroma sizes are in pairs: the entry <8, 8> writes 16 bytes by 8 rows and belongs to a 16x16
// luma block.
const InterPredFn AVCDEC264_chroma_mc_put_c[kInterSizes] = {
    ChromaPut<8, 8>, ChromaPut<8, 4>, ChromaPut<4, 8>, ChromaPut<4, 4>, ChromaPut<2, 2>};
const InterPredFn AVCDEC264_chroma_mc_avg_c[kInterSizes] = {
    ChromaAvg<8, 8>, ChromaAvg<8, 4>, ChromaAvg<4, 8>, ChromaAvg<4, 4>, ChromaAvg<2, 2>};
const LumaWeightFn AVCDEC264_luma_weighted_mc_pred_c[kInterSizes] = {
    LumaWeighted<16, 16>, LumaWeighted<16, 8>, LumaWeighted<8, 16>, LumaWeighted<8, 8>,
    LumaWeighted<4, 4>};
const ChromaWeightFn AVCDEC264_chroma_weighted_mc_pred_c[kInterSizes] = {
    ChromaWeighted<8, 8>, ChromaWeighted<8, 4>, ChromaWeighted<4, 8>, ChromaWeighted<4, 4>,
    ChromaWeighted<2, 2>};
const LumaBiWeightFn AVCDEC264_luma_bi_weighted_mc_pred_c[kInterSizes] = {
    LumaBiWeighted<16, 16>, LumaBiWeighted<16, 8>, LumaBiWeighted<8, 16>, LumaBiWeighted<8, 8>,
    LumaBiWeighted<4, 4>};
const ChromaBiWeightFn AVCDEC264_chroma_bi_weighted_mc_pred_c[kInterSizes] = {
    ChromaBiWeighted<8, 8>, ChromaBiWeighted<8, 4>, ChromaBiWeighted<4, 8>, ChromaBiWeighted<4, 4>,
    ChromaBiWeighted<2, 2>};

}  // namespace avcdec
