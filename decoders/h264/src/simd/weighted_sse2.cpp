// Weighted prediction with SSE2: single-list and bi-predictive weights for
// luma and interleaved chroma, bit-identical with the portable kernels.
// Each sample pair (p0, p1) meets its weight pair (w0, w1) in one multiply-add
// of 32-bit sums; the single-list form is the same sum with w1 = 0.
#include "kernels.h"

#if defined(__SSE2__)

#include <emmintrin.h>

#include <cstring>

namespace avcdec {

namespace {

constexpr int kWeightPitch = 16;

// The weights and offsets of one call: the even (Cb or luma) and odd (Cr or
// luma) samples of a row.
struct Params {
    __m128i weights;  // 16-bit pairs w0, w1 of the even sample, then of the odd one
    __m128i offset;   // 32-bit offsets: even, odd, even, odd
    __m128i round;    // 32-bit rounding term
    __m128i shift;    // the shift count
};

Params MakeParams(int w0_even, int w1_even, int w0_odd, int w1_odd, int o_even, int o_odd,
                  int shift) {
    Params p;
    p.weights = _mm_setr_epi16(static_cast<int16_t>(w0_even), static_cast<int16_t>(w1_even),
                               static_cast<int16_t>(w0_odd), static_cast<int16_t>(w1_odd),
                               static_cast<int16_t>(w0_even), static_cast<int16_t>(w1_even),
                               static_cast<int16_t>(w0_odd), static_cast<int16_t>(w1_odd));
    p.offset = _mm_setr_epi32(o_even, o_odd, o_even, o_odd);
    p.round = _mm_set1_epi32(shift >= 1 ? 1 << (shift - 1) : 0);
    p.shift = _mm_cvtsi32_si128(shift);
    return p;
}

// Four weighted samples from four 16-bit (p0, p1) pairs.
inline __m128i Weigh4(__m128i pairs, const Params& p) {
    __m128i s = _mm_madd_epi16(pairs, p.weights);
    s = _mm_sra_epi32(_mm_add_epi32(s, p.round), p.shift);
    return _mm_add_epi32(s, p.offset);
}

// Eight samples of each prediction (low halves of a and b) to eight clipped
// bytes in the low half of the result.
inline __m128i Weigh8(__m128i a, __m128i b, const Params& p) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i a16 = _mm_unpacklo_epi8(a, zero);
    const __m128i b16 = _mm_unpacklo_epi8(b, zero);
    const __m128i lo = Weigh4(_mm_unpacklo_epi16(a16, b16), p);
    const __m128i hi = Weigh4(_mm_unpackhi_epi16(a16, b16), p);
    const __m128i words = _mm_packs_epi32(lo, hi);
    return _mm_packus_epi16(words, words);
}

inline __m128i Load4(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

inline void Store4(uint8_t* p, __m128i v) {
    const int32_t w = _mm_cvtsi128_si32(v);
    std::memcpy(p, &w, 4);
}

// B bytes per row (4, 8 or 16), H rows.
template <int B, int H>
void Weigh(uint8_t* dst, const uint8_t* p0, const uint8_t* p1, int dp, const Params& p) {
    for (int y = 0; y < H; ++y) {
        const uint8_t* a = p0 + y * kWeightPitch;
        const uint8_t* b = p1 + y * kWeightPitch;
        uint8_t* d = dst + y * dp;
        if constexpr (B == 4) {
            Store4(d, Weigh8(Load4(a), Load4(b), p));
        } else {
            for (int x = 0; x < B; x += 8) {
                const __m128i va = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + x));
                const __m128i vb = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + x));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(d + x), Weigh8(va, vb, p));
            }
        }
    }
}

template <int W, int H>
void LumaWeighted(uint8_t* dst, const uint8_t* pred, int dp, int w, int o, int log_wd) {
    Weigh<W, H>(dst, pred, pred, dp, MakeParams(w, 0, w, 0, o, o, log_wd));
}

template <int W, int H>
void ChromaWeighted(uint8_t* dst, const uint8_t* pred, int dp, const int32_t* w, const int32_t* o,
                    int log_wd) {
    Weigh<2 * W, H>(dst, pred, pred, dp, MakeParams(w[0], 0, w[1], 0, o[0], o[1], log_wd));
}

template <int W, int H>
void LumaBiWeighted(uint8_t* dst, const uint8_t* p0, const uint8_t* p1, int dp, int w0, int w1,
                    int o, int shift) {
    Weigh<W, H>(dst, p0, p1, dp, MakeParams(w0, w1, w0, w1, o, o, shift));
}

template <int W, int H>
void ChromaBiWeighted(uint8_t* dst, const uint8_t* p0, const uint8_t* p1, int dp, const int32_t* w0,
                      const int32_t* w1, const int32_t* o, int shift) {
    Weigh<2 * W, H>(dst, p0, p1, dp, MakeParams(w0[0], w1[0], w0[1], w1[1], o[0], o[1], shift));
}

constexpr LumaWeightFn kLumaWeighted[kInterSizes] = {LumaWeighted<16, 16>, LumaWeighted<16, 8>,
                                                     LumaWeighted<8, 16>, LumaWeighted<8, 8>,
                                                     LumaWeighted<4, 4>};
constexpr ChromaWeightFn kChromaWeighted[kInterSizes] = {ChromaWeighted<8, 8>, ChromaWeighted<8, 4>,
                                                         ChromaWeighted<4, 8>, ChromaWeighted<4, 4>,
                                                         ChromaWeighted<2, 2>};
constexpr LumaBiWeightFn kLumaBiWeighted[kInterSizes] = {
    LumaBiWeighted<16, 16>, LumaBiWeighted<16, 8>, LumaBiWeighted<8, 16>, LumaBiWeighted<8, 8>,
    LumaBiWeighted<4, 4>};
constexpr ChromaBiWeightFn kChromaBiWeighted[kInterSizes] = {
    ChromaBiWeighted<8, 8>, ChromaBiWeighted<8, 4>, ChromaBiWeighted<4, 8>, ChromaBiWeighted<4, 4>,
    ChromaBiWeighted<2, 2>};

}  // namespace

void AVCDEC264_fill_weighted_sse2(KernelTable* t) {
    constexpr auto r = std::memory_order_relaxed;
    for (int i = 0; i < kInterSizes; ++i) {
        t->luma_weighted[i].store(kLumaWeighted[i], r);
        t->chroma_weighted[i].store(kChromaWeighted[i], r);
        t->luma_bi_weighted[i].store(kLumaBiWeighted[i], r);
        t->chroma_bi_weighted[i].store(kChromaBiWeighted[i], r);
    }
}

}  // namespace avcdec

#endif
