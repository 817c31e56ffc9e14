// Chroma eighth-sample prediction with AVX2 for the blocks of eight pairs
// (16 bytes a row): the pairs (r[x], r[x + 2]) of a whole row are one
// 256-bit register, shuffled from r[0 .. 15] in the low lane and
// r[2 .. 17] in the high one, so that one byte-pair multiply-add
// (pmaddubsw) gives a r[x] + b r[x + 2] of sixteen bytes and each row
// serves as the lower row of one output row and the upper of the next.
// Bit-identical with the portable kernels.
//
// This file is compiled for AVX2; its kernels and helpers have internal
// linkage, so that no function built for AVX2 can stand in for a baseline
// one elsewhere.
#include "kernels.h"

#if defined(__x86_64__)

#include <immintrin.h>

namespace avcdec {

namespace {

inline __m128i Load16(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void Store16(uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// The pairs of output bytes 0 .. 7 from r[0 ..] and of 8 .. 15 from r[2 ..].
inline __m256i PairShuffle() {
    return _mm256_setr_epi8(0, 2, 1, 3, 2, 4, 3, 5, 4, 6, 5, 7, 6, 8, 7, 9,  //
                            6, 8, 7, 9, 8, 10, 9, 11, 10, 12, 11, 13, 12, 14, 13, 15);
}

inline __m256i Pairs(const uint8_t* r, __m256i shuffle) {
    const __m256i w = _mm256_inserti128_si256(_mm256_castsi128_si256(Load16(r)), Load16(r + 2), 1);
    return _mm256_shuffle_epi8(w, shuffle);
}

inline __m256i WeightPair(int first, int second) {
    return _mm256_set1_epi16(static_cast<int16_t>((second << 8) | first));
}

// Eight pairs (16 bytes) by H rows; Avg averages the prediction into dst.
template <int H, bool Avg>
void PredChroma16(const uint8_t* ref, uint8_t* dst, int sp, int dp, const int16_t* mv) {
    const uint8_t* s = ref + (mv[1] >> 3) * sp + 2 * (mv[0] >> 3);
    const int dx = mv[0] & 7;
    const int dy = mv[1] & 7;
    if (dx == 0 && dy == 0) {
        for (int y = 0; y < H; ++y) {
            uint8_t* o = dst + y * dp;
            __m128i v = Load16(s + y * sp);
            if (Avg) {
                v = _mm_avg_epu8(v, Load16(o));
            }
            Store16(o, v);
        }
        return;
    }
    // Every weight is at most 64: each multiply-add and their sum stay
    // below 64 * 255 + 32.
    const __m256i ab = WeightPair((8 - dx) * (8 - dy), dx * (8 - dy));
    const __m256i cd = WeightPair((8 - dx) * dy, dx * dy);
    const __m256i round = _mm256_set1_epi16(32);
    const __m256i shuffle = PairShuffle();
    __m256i upper = Pairs(s, shuffle);
    for (int y = 0; y < H; ++y) {
        const __m256i lower = Pairs(s + (y + 1) * sp, shuffle);
        const __m256i sum =
            _mm256_add_epi16(_mm256_maddubs_epi16(upper, ab), _mm256_maddubs_epi16(lower, cd));
        const __m256i v16 = _mm256_srli_epi16(_mm256_add_epi16(sum, round), 6);
        __m128i v = _mm_packus_epi16(_mm256_castsi256_si128(v16), _mm256_extracti128_si256(v16, 1));
        uint8_t* o = dst + y * dp;
        if (Avg) {
            v = _mm_avg_epu8(v, Load16(o));
        }
        Store16(o, v);
        upper = lower;
    }
}

template <int H>
void ChromaPut(const uint8_t* ref, uint8_t* dst, int sp, int dp, const int16_t* mv) {
    PredChroma16<H, false>(ref, dst, sp, dp, mv);
}

template <int H>
void ChromaAvg(const uint8_t* ref, uint8_t* dst, int sp, int dp, const int16_t* mv) {
    PredChroma16<H, true>(ref, dst, sp, dp, mv);
}

}  // namespace

void AVCDEC264_fill_chroma_avx2(KernelTable* t) {
    constexpr auto r = std::memory_order_relaxed;
    // The chroma blocks 8x8 and 8x4 (sizes 0 and 1); the narrower ones keep
    // the kernels of the set below.
    t->chroma_mc_put[0].store(ChromaPut<8>, r);
    t->chroma_mc_put[1].store(ChromaPut<4>, r);
    t->chroma_mc_avg[0].store(ChromaAvg<8>, r);
    t->chroma_mc_avg[1].store(ChromaAvg<4>, r);
}

}  // namespace avcdec

#endif
