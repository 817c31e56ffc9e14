// Dequantisation and the inverse transforms of ITU-T H.264 clauses 8.5.11 to
// 8.5.13, added to the prediction in the picture.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "kernels.h"

namespace xz264 {

namespace {

uint8_t Clip(int v) {
    // The bounds are tested on the int because the cast alone would wrap: 256 would become 0
    // instead of 255.
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Transforms dequantised values m (4y + x) and adds them to the picture.
void TransformAdd(uint8_t* dst, const int* m, int stride) {
    int t[16];
    // Rows go into t first, then columns. With m[0] = 64 and the rest zero, t[0] to t[3] become
    // 64, every r becomes 64, and (64 + 32) >> 6 adds 1 to all 16 samples.
    for (int y = 0; y < 4; ++y) {
        const int* d = m + 4 * y;
        const int e0 = d[0] + d[2];
        const int e1 = d[0] - d[2];
        const int e2 = (d[1] >> 1) - d[3];
        const int e3 = d[1] + (d[3] >> 1);
        t[4 * y + 0] = e0 + e3;
        t[4 * y + 1] = e1 + e2;
        t[4 * y + 2] = e1 - e2;
        t[4 * y + 3] = e0 - e3;
    }
    for (int x = 0; x < 4; ++x) {
        const int f0 = t[x], f1 = t[4 + x], f2 = t[8 + x], f3 = t[12 + x];
        const int e0 = f0 + f2;
        const int e1 = f0 - f2;
        const int e2 = (f1 >> 1) - f3;
        const int e3 = f1 + (f3 >> 1);
        const int r[4] = {e0 + e3, e1 + e2, e1 - e2, e0 - e3};
        for (int y = 0; y < 4; ++y) {
            // The residual is added to what the picture already holds, so the prediction must be
            // written before this runs.
            uint8_t* p = dst + y * stride + x;
            *p = Clip(*p + ((r[y] + 32) >> 6));
        }
    }
}

// Dequantises one 4x4 block (coefficient index 4x + y) into m (4y + x) and
// clears the coefficients.
void Dequant4x4(int* m, int16_t* c, const int16_t* q) {
    for (int x = 0; x < 4; ++x) {
        for (int y = 0; y < 4; ++y) {
            // Coefficients are stored column by column, so this also transposes. Even rows use
            // factors 0 to 3, odd rows 4 to 7: c[6] is x = 1, y = 2 and gives m[9] = c[6] * q[1].
            m[4 * y + x] = c[4 * x + y] * q[(y & 1) * 4 + x];
        }
    }
    // A second call on the same block finds zeros and adds nothing, since (0 + 32) >> 6 is 0.
    std::memset(c, 0, 16 * sizeof(int16_t));
}

void Idct4x4(uint8_t* dst, int16_t* c, const int16_t* q, int stride) {
    int m[16];
    Dequant4x4(m, c, q);
    TransformAdd(dst, m, stride);
}

// 64-bit: dequantised levels of the older syntax's escapes (up to 2^13 times
// factors up to 2^14) would overflow 32 bits across the two passes.
void Idct8Row(const int64_t* in, int64_t* out, int step) {
    // The even inputs make b0, b2, b4 and b6, the odd ones the other four. Outputs k and 7 - k are
    // the sum and the difference of one such pair.
    const int64_t s0 = in[0], s1 = in[step], s2 = in[2 * step], s3 = in[3 * step];
    const int64_t s4 = in[4 * step], s5 = in[5 * step], s6 = in[6 * step], s7 = in[7 * step];
    const int64_t a0 = s0 + s4;
    const int64_t a1 = -s3 + s5 - s7 - (s7 >> 1);
    const int64_t a2 = s0 - s4;
    const int64_t a3 = s1 + s7 - s3 - (s3 >> 1);
    const int64_t a4 = (s2 >> 1) - s6;
    const int64_t a5 = -s1 + s7 + s5 + (s5 >> 1);
    const int64_t a6 = s2 + (s6 >> 1);
    const int64_t a7 = s3 + s5 + s1 + (s1 >> 1);
    const int64_t b0 = a0 + a6;
    const int64_t b1 = a1 + (a7 >> 2);
    const int64_t b2 = a2 + a4;
    const int64_t b3 = a3 + (a5 >> 2);
    const int64_t b4 = a2 - a4;
    const int64_t b5 = (a3 >> 2) - a5;
    const int64_t b6 = a0 - a6;
    const int64_t b7 = a7 - (a1 >> 2);
    out[0] = b0 + b7;
    out[step] = b2 + b5;
    out[2 * step] = b4 + b3;
    out[3 * step] = b6 + b1;
    out[4 * step] = b6 - b1;
    out[5 * step] = b4 - b3;
    out[6 * step] = b2 - b5;
    out[7 * step] = b0 - b7;
}

}  // namespace

void H264_luma_idct_C(uint8_t* dst, void*, int16_t* coeffs, const int16_t* dequant, int stride) {
    // Intra 16x16 reconstruction passes factors of one, so its coefficients reach the transform
    // unscaled.
    Idct4x4(dst, coeffs, dequant, stride);
}

void H264_luma_idct_inter8x8_C(uint8_t* dst, void*, int16_t* coeffs, const int16_t* dequant,
                               int stride) {
    Idct4x4(dst, coeffs, dequant, stride);
    // Blocks lie in raster order of the macroblock, 16 coefficients each, so the block below is
    // four blocks on, at 64. For the last quadrant the caller passes coeffs + 160, which covers
    // blocks 10, 11, 14 and 15.
    Idct4x4(dst + 4, coeffs + 16, dequant, stride);
    Idct4x4(dst + 4 * stride, coeffs + 64, dequant, stride);
    Idct4x4(dst + 4 * stride + 4, coeffs + 80, dequant, stride);
}

void H264_luma_idct8x8_C(uint8_t* dst, void*, int16_t* coeffs, const int16_t* dequant, int stride) {
    // Rows of the factor table: vertical frequencies 0 and 4, the odd ones, 2 and 6.
    int64_t m[64];
    for (int x = 0; x < 8; ++x) {
        for (int y = 0; y < 8; ++y) {
            // For example, y = 6 gives group 2, factors 16 to 23.
            const int group = (y & 1) != 0 ? 1 : (y == 0 || y == 4) ? 0 : 2;
            m[8 * y + x] = int64_t{coeffs[8 * x + y]} * dequant[8 * group + x];
        }
    }
    std::memset(coeffs, 0, 64 * sizeof(int16_t));
    int64_t t[64];
    for (int y = 0; y < 8; ++y) {
        Idct8Row(m + 8 * y, t + 8 * y, 1);
    }
    int64_t r[64];
    for (int x = 0; x < 8; ++x) {
        // Step 8 walks down a column of t, where the row pass used step 1.
        Idct8Row(t + x, r + x, 8);
    }
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            // The 64-bit sum is limited to -1 to 256 before it is narrowed to int, so a huge value
            // keeps its side of the range and Clip still yields 0 or 255.
            uint8_t* p = dst + y * stride + x;
            *p = Clip(
                static_cast<int>(std::clamp<int64_t>(*p + ((r[8 * y + x] + 32) >> 6), -1, 256)));
        }
    }
}

void H264_chroma_idct_C(uint8_t* dst, void*, int16_t* coeffs, const int16_t* dequant, int stride) {
    int m[4][16];
    // All four blocks are dequantised before any is transformed, because each final DC depends on
    // all four.
    for (int k = 0; k < 4; ++k) {
        Dequant4x4(m[k], coeffs + 16 * k, dequant);
    }
    // Copies are taken because the lines below overwrite these DCs. Division differs from a shift
    // for negative odd sums: -3 / 2 is -1, while -3 >> 1 is -2.
    const int c0 = m[0][0], c1 = m[1][0], c2 = m[2][0], c3 = m[3][0];
    // 2x2 Hadamard over the block DCs, halved towards zero.
    m[0][0] = (c0 + c1 + c2 + c3) / 2;
    m[1][0] = (c0 - c1 + c2 - c3) / 2;
    m[2][0] = (c0 + c1 - c2 - c3) / 2;
    m[3][0] = (c0 - c1 - c2 + c3) / 2;
    for (int k = 0; k < 4; ++k) {
        // Block k goes to column k & 1 and row k >> 1 of the 8x8 area, so k = 2 starts at dst + 4
        // * stride.
        TransformAdd(dst + (k >> 1) * 4 * stride + (k & 1) * 4, m[k], stride);
    }
}

}  // namespace xz264
