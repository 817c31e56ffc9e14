// Vector output steps, bit-identical with the portable ones of
// denoisefilter.cpp and image_process.cpp: the noise reducer of one
// macroblock (the sixteen blocks' squared differences by multiply-add, each
// blend level computed for every sample and the block's level chosen) and
// the line-average field synthesis (the byte average instruction).
#pragma once

#include "kernels.h"
#include "simd/lanes.h"

namespace xz264 {

namespace {

void NoiseReducer(uint8_t* cur, const uint8_t* past, int stride, int16_t* noise, int noise_stride,
                  const uint16_t* thresholds) {
    const __m128i z = _mm_setzero_si128();
    uint16_t measure[16];
    for (int by = 0; by < 4; ++by) {
        // The four blocks of this block row: sums of squares of 4 rows of 16.
        __m128i sums = z;  // 32-bit: pairs of samples, two per block and row
        __m128i sums_hi = z;
        for (int r = 0; r < 4; ++r) {
            const int at = (4 * by + r) * stride;
            const __m128i c = Load16(cur + at);
            const __m128i p = Load16(past + at);
            const __m128i dlo = _mm_sub_epi16(_mm_unpacklo_epi8(c, z), _mm_unpacklo_epi8(p, z));
            const __m128i dhi = _mm_sub_epi16(_mm_unpackhi_epi8(c, z), _mm_unpackhi_epi8(p, z));
            sums = _mm_add_epi32(sums, _mm_madd_epi16(dlo, dlo));
            sums_hi = _mm_add_epi32(sums_hi, _mm_madd_epi16(dhi, dhi));
        }
        // Lanes 0-1 of `sums` are block 0, 2-3 block 1; of `sums_hi` blocks 2, 3.
        alignas(16) uint32_t s[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(s), sums);
        _mm_store_si128(reinterpret_cast<__m128i*>(s + 4), sums_hi);
        int level[4];
        for (int bx = 0; bx < 4; ++bx) {
            const uint32_t sum = s[2 * bx] + s[2 * bx + 1];
            const int16_t* e = noise + by * noise_stride + bx;
            const auto entry = [](const int16_t* p) { return static_cast<uint16_t>(*p); };
            const uint32_t v = entry(e - 1) + entry(e - noise_stride) + entry(e + 1) +
                               entry(e + noise_stride) + 4 * (sum >> 4);
            level[bx] = v <= thresholds[0]   ? 3
                        : v <= thresholds[1] ? 2
                        : v <= thresholds[2] ? 1
                                             : 0;
            measure[4 * by + bx] = static_cast<uint16_t>(sum >> 4);
        }
        if ((level[0] | level[1] | level[2] | level[3]) == 0) {
            continue;
        }
        // Lane masks of each level, four samples a block.
        const __m128i lv = _mm_setr_epi32(level[0], level[1], level[2], level[3]);
        const auto lanes = [&](int n) {
            const __m128i m = _mm_cmpeq_epi32(lv, _mm_set1_epi32(n));
            return _mm_packs_epi16(_mm_packs_epi32(m, m), _mm_packs_epi32(m, m));
        };
        const __m128i m3 = _mm_unpacklo_epi8(lanes(3), lanes(3));
        const __m128i m2 = _mm_unpacklo_epi8(lanes(2), lanes(2));
        const __m128i m1 = _mm_unpacklo_epi8(lanes(1), lanes(1));
        // Bytes: each block's mask over its four samples (the packs above
        // leave one byte a block, the unpacks spread it).
        const auto spread = [](__m128i m) { return _mm_unpacklo_epi16(m, m); };
        const __m128i k3 = spread(m3), k2 = spread(m2), k1 = spread(m1);
        for (int r = 0; r < 4; ++r) {
            uint8_t* c = cur + (4 * by + r) * stride;
            const __m128i cv = Load16(c);
            const __m128i pv = Load16(past + (4 * by + r) * stride);
            const auto blend = [&](__m128i cw, __m128i pw, int mul, int round, int shift) {
                const __m128i s7 = _mm_add_epi16(
                    _mm_add_epi16(cw,
                                  _mm_mullo_epi16(pw, _mm_set1_epi16(static_cast<int16_t>(mul)))),
                    _mm_set1_epi16(static_cast<int16_t>(round)));
                return _mm_srl_epi16(s7, _mm_cvtsi32_si128(shift));
            };
            const auto level_bytes = [&](int mul, int round, int shift) {
                return _mm_packus_epi16(
                    blend(_mm_unpacklo_epi8(cv, z), _mm_unpacklo_epi8(pv, z), mul, round, shift),
                    blend(_mm_unpackhi_epi8(cv, z), _mm_unpackhi_epi8(pv, z), mul, round, shift));
            };
            // Level 1 is (c + p + 1) >> 1, the byte average.
            __m128i out = Select(k1, _mm_avg_epu8(cv, pv), cv);
            out = Select(k2, level_bytes(3, 2, 2), out);
            out = Select(k3, level_bytes(7, 4, 3), out);
            Store16(c, out);
        }
    }
    for (int b = 0; b < 16; ++b) {
        noise[(b >> 2) * noise_stride + (b & 3)] = static_cast<int16_t>(measure[b]);
    }
}

void LinearField(const uint8_t* src, uint8_t* dst, int width, int rows) {
    for (int i = 0; i + 1 < rows; ++i) {
        const uint8_t* a = src + static_cast<ptrdiff_t>(i) * width;
        const uint8_t* b = a + width;
        uint8_t* d = dst + static_cast<ptrdiff_t>(i) * width;
        int x = 0;
        for (; x + 16 <= width; x += 16) {
            Store16(d + x, _mm_avg_epu8(Load16(a + x), Load16(b + x)));
        }
        for (; x < width; ++x) {
            d[x] = static_cast<uint8_t>((a[x] + b[x] + 1) >> 1);
        }
    }
    if (rows > 0) {
        std::memcpy(dst + static_cast<ptrdiff_t>(rows - 1) * width,
                    src + static_cast<ptrdiff_t>(rows - 1) * width, static_cast<size_t>(width));
    }
}

}  // namespace

}  // namespace xz264
