// The intra dequantisers with SSE2, bit-identical with
// dequant_h263_mpeg.cpp: eight levels at a time in 32-bit lanes, saturated
// to -2048..2047; the DC is scaled apart.
#include <emmintrin.h>

#include "../kernels.h"

namespace mp4dec {

namespace {

int16_t SaturateDc(int32_t v) {
    return static_cast<int16_t>(v < -2048 ? -2048 : (v > 2047 ? 2047 : v));
}

// Eight values of 32-bit lanes lo (0..3) and hi (4..7) saturated to
// -2048..2047, zero where the level was 0.
__m128i Finish(__m128i lo, __m128i hi, __m128i level) {
    __m128i v = _mm_packs_epi32(lo, hi);
    v = _mm_min_epi16(_mm_max_epi16(v, _mm_set1_epi16(-2048)), _mm_set1_epi16(2047));
    const __m128i zero = _mm_cmpeq_epi16(level, _mm_setzero_si128());
    return _mm_andnot_si128(zero, v);
}

// Every block: each run of eight levels (all-zero runs left alone) through
// `scale`(levels, raster index of the first, &lo, &hi) into 32-bit lanes,
// then saturated; the DC times its scaler.
template <typename Scale>
void DequantBlocks(int16_t* blocks, const int* dc_scalers, Scale scale) {
    const __m128i zero = _mm_setzero_si128();
    for (int b = 0; b < 6; ++b) {
        int16_t* c = blocks + 64 * b;
        const int32_t dc = c[0];
        for (int i = 0; i < 64; i += 8) {
            __m128i* at = reinterpret_cast<__m128i*>(c + i);
            const __m128i level = _mm_loadu_si128(at);
            if (_mm_movemask_epi8(_mm_cmpeq_epi16(level, zero)) == 0xFFFF) {
                continue;
            }
            __m128i lo;
            __m128i hi;
            scale(level, i, &lo, &hi);
            _mm_storeu_si128(at, Finish(lo, hi, level));
        }
        c[0] = SaturateDc(dc * dc_scalers[b < 4 ? 0 : 1]);
    }
}

// sign(L) (2 q |L| + add): 2 q L by a multiply-add with a zero partner,
// then add with L's sign (that of the product, q being at least 1).
void H263Intra(int16_t* blocks, int q, const int* dc_scalers, const int16_t*) {
    const __m128i twice_q = _mm_set1_epi32(2 * q);  // (2q, 0) pairs
    const __m128i add = _mm_set1_epi32((q & 1) != 0 ? q : q - 1);
    DequantBlocks(blocks, dc_scalers, [&](__m128i level, int, __m128i* lo, __m128i* hi) {
        const __m128i zero = _mm_setzero_si128();
        *lo = _mm_madd_epi16(_mm_unpacklo_epi16(level, zero), twice_q);
        *hi = _mm_madd_epi16(_mm_unpackhi_epi16(level, zero), twice_q);
        const __m128i slo = _mm_srai_epi32(*lo, 31);
        const __m128i shi = _mm_srai_epi32(*hi, 31);
        *lo = _mm_add_epi32(*lo, _mm_sub_epi32(_mm_xor_si128(add, slo), slo));
        *hi = _mm_add_epi32(*hi, _mm_sub_epi32(_mm_xor_si128(add, shi), shi));
    });
}

// sign(L) ((|L| W q) >> 3): |L| limited to 32767 (at and above it every
// weight and quantiser saturate alike) times W q (at most 255 x 31) by a
// multiply-add with zero partners.
void MpegIntra(int16_t* blocks, int q, const int* dc_scalers, const int16_t* matrices) {
    const __m128i qv = _mm_set1_epi16(static_cast<int16_t>(q));
    DequantBlocks(blocks, dc_scalers, [&](__m128i level, int i, __m128i* lo, __m128i* hi) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i sign = _mm_srai_epi16(level, 15);
        // |L| with -32768 taken as 32767.
        const __m128i mag = _mm_subs_epi16(_mm_xor_si128(level, sign), sign);
        const __m128i wq =
            _mm_mullo_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(matrices + i)), qv);
        *lo = _mm_srai_epi32(
            _mm_madd_epi16(_mm_unpacklo_epi16(mag, zero), _mm_unpacklo_epi16(wq, zero)), 3);
        *hi = _mm_srai_epi32(
            _mm_madd_epi16(_mm_unpackhi_epi16(mag, zero), _mm_unpackhi_epi16(wq, zero)), 3);
        // The sign of L: -v = (v ^ s) - s in each 32-bit lane.
        const __m128i slo = _mm_unpacklo_epi16(sign, sign);
        const __m128i shi = _mm_unpackhi_epi16(sign, sign);
        *lo = _mm_sub_epi32(_mm_xor_si128(*lo, slo), slo);
        *hi = _mm_sub_epi32(_mm_xor_si128(*hi, shi), shi);
    });
}

}  // namespace

void MP4DEC_fill_dequant_sse2(KernelTable* t) {
    t->dequant_h263_intra.store(H263Intra, std::memory_order_relaxed);
    t->dequant_mpeg_intra.store(MpegIntra, std::memory_order_relaxed);
}

}  // namespace mp4dec
