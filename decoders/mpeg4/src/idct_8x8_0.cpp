// The 8x8 inverse DCT: the separable Chen-Wang integer transform
// (W_k = 2048 sqrt(2) cos(k pi / 16)), with its store and add forms.
#include "idct.h"
#include "kernels.h"

namespace mp4dec {

namespace {

constexpr int W1 = kIdctW1;
constexpr int W2 = kIdctW2;
constexpr int W3 = kIdctW3;
constexpr int W5 = kIdctW5;
constexpr int W6 = kIdctW6;
constexpr int W7 = kIdctW7;

// The 1/sqrt(2) rotation (181/256), formed in 64 bits: coefficients at the
// ends of the saturated range (or rows that wrapped in 16 bits) take the
// product past 32 bits.
int Rotate(int v) {
    // Adding 128 rounds to nearest before the shift: 1000 gives 181128 >> 8 = 707.
    return static_cast<int>((181 * static_cast<int64_t>(v) + 128) >> 8);
}

// First pass, in place on one row. The result is left 8 times too large (2048 in, >> 8 out) to
// keep fraction bits for Column, which removes the factor.
void Row(int16_t* blk) {
    int x1 = blk[4] * 2048;
    int x2 = blk[6];
    int x3 = blk[2];
    int x4 = blk[1];
    int x5 = blk[7];
    int x6 = blk[5];
    int x7 = blk[3];
    // The OR is zero only when every AC coefficient is zero. The shortcut equals the full path,
    // since (2048 v + 128) >> 8 is 8 v.
    if ((x1 | x2 | x3 | x4 | x5 | x6 | x7) == 0) {
        const int16_t v = static_cast<int16_t>(blk[0] * 8);
        for (int i = 0; i < 8; ++i) {
            blk[i] = v;
        }
        return;
    }
    int x0 = blk[0] * 2048 + 128;
    // A rotation with three multiplications instead of four: x4 becomes W1 x4 + W7 x5, and x5
    // becomes W7 x4 - W1 x5 (old values on the right). x5 must therefore be formed from x8, not
    // from the new x4. The two steps below use the same trick.
    int x8 = W7 * (x4 + x5);
    x4 = x8 + (W1 - W7) * x4;
    x5 = x8 - (W1 + W7) * x5;
    x8 = W3 * (x6 + x7);
    x6 = x8 - (W3 - W5) * x6;
    x7 = x8 - (W3 + W5) * x7;
    x8 = x0 + x1;
    x0 -= x1;
    x1 = W6 * (x3 + x2);
    x2 = x1 - (W2 + W6) * x2;
    x3 = x1 + (W2 - W6) * x3;
    x1 = x4 + x6;
    x4 -= x6;
    x6 = x5 + x7;
    x5 -= x7;
    x7 = x8 + x3;
    x8 -= x3;
    x3 = x0 + x2;
    x0 -= x2;
    x2 = Rotate(x4 + x5);
    x4 = Rotate(x4 - x5);
    blk[0] = static_cast<int16_t>((x7 + x1) >> 8);
    blk[1] = static_cast<int16_t>((x3 + x2) >> 8);
    blk[2] = static_cast<int16_t>((x0 + x4) >> 8);
    blk[3] = static_cast<int16_t>((x8 + x6) >> 8);
    blk[4] = static_cast<int16_t>((x8 - x6) >> 8);
    blk[5] = static_cast<int16_t>((x0 - x4) >> 8);
    blk[6] = static_cast<int16_t>((x3 - x2) >> 8);
    blk[7] = static_cast<int16_t>((x7 - x1) >> 8);
}

// Limits a result to the 9-bit range of a difference between two samples.
int16_t Clip256(int v) {
    return static_cast<int16_t>(v < -256 ? -256 : (v > 255 ? 255 : v));
}

// Second pass, over a column of Row's output. The shift by 14 takes out the 256 used here, the 8
// left by Row and the transform's own 8. A lone DC of 80 leaves Row as 640, and (640 + 32) >> 6
// gives 10.
void Column(int16_t* blk) {
    int x1 = blk[8 * 4] * 256;
    int x2 = blk[8 * 6];
    int x3 = blk[8 * 2];
    int x4 = blk[8 * 1];
    int x5 = blk[8 * 7];
    int x6 = blk[8 * 5];
    int x7 = blk[8 * 3];
    if ((x1 | x2 | x3 | x4 | x5 | x6 | x7) == 0) {
        const int16_t v = Clip256((blk[0] + 32) >> 6);
        for (int i = 0; i < 8; ++i) {
            blk[8 * i] = v;
        }
        return;
    }
    int x0 = blk[0] * 256 + 8192;
    int x8 = W7 * (x4 + x5) + 4;
    // The weights carry a factor of 2048 but x0 and x1 only 256, so the products drop 3 bits,
    // rounded by the 4 in x8, before the two halves are added. This also leaves headroom in 32
    // bits.
    x4 = (x8 + (W1 - W7) * x4) >> 3;
    x5 = (x8 - (W1 + W7) * x5) >> 3;
    x8 = W3 * (x6 + x7) + 4;
    x6 = (x8 - (W3 - W5) * x6) >> 3;
    x7 = (x8 - (W3 + W5) * x7) >> 3;
    x8 = x0 + x1;
    x0 -= x1;
    x1 = W6 * (x3 + x2) + 4;
    x2 = (x1 - (W2 + W6) * x2) >> 3;
    x3 = (x1 + (W2 - W6) * x3) >> 3;
    x1 = x4 + x6;
    x4 -= x6;
    x6 = x5 + x7;
    x5 -= x7;
    x7 = x8 + x3;
    x8 -= x3;
    x3 = x0 + x2;
    x0 -= x2;
    x2 = Rotate(x4 + x5);
    x4 = Rotate(x4 - x5);
    blk[8 * 0] = Clip256((x7 + x1) >> 14);
    blk[8 * 1] = Clip256((x3 + x2) >> 14);
    blk[8 * 2] = Clip256((x0 + x4) >> 14);
    blk[8 * 3] = Clip256((x8 + x6) >> 14);
    blk[8 * 4] = Clip256((x8 - x6) >> 14);
    blk[8 * 5] = Clip256((x0 - x4) >> 14);
    blk[8 * 6] = Clip256((x3 - x2) >> 14);
    blk[8 * 7] = Clip256((x7 - x1) >> 14);
}

uint8_t ClipPixel(int v) {
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

}  // namespace

// Rows must go first: the rounding and shifts of Column expect input scaled by 8.
void MP4DEC_idct_int32(int16_t* block) {
    for (int i = 0; i < 8; ++i) {
        Row(block + 8 * i);
    }
    for (int i = 0; i < 8; ++i) {
        Column(block + i);
    }
}

void MP4DEC_idct_intra_c(int16_t* blocks, uint8_t* const* dst, const int* stride, int count) {
    for (int b = 0; b < count; ++b) {
        int16_t* blk = blocks + 64 * b;
        MP4DEC_idct_int32(blk);
        for (int r = 0; r < 8; ++r) {
            uint8_t* line = dst[b] + r * stride[b];
            for (int c = 0; c < 8; ++c) {
                line[c] = ClipPixel(blk[8 * r + c]);
                // Cleared for the next use of the buffer: the coefficient readers store only coded
                // positions and rely on zeros elsewhere.
                blk[8 * r + c] = 0;
            }
        }
    }
}

// Adds the residual to what dst already holds, so the prediction must be written first. A sample
// of 200 with a residual of 100 is clipped to 255.
void MP4DEC_idct_inter_c(int16_t* blocks, uint8_t* const* dst, const int* stride, int count) {
    for (int b = 0; b < count; ++b) {
        int16_t* blk = blocks + 64 * b;
        MP4DEC_idct_int32(blk);
        for (int r = 0; r < 8; ++r) {
            uint8_t* line = dst[b] + r * stride[b];
            for (int c = 0; c < 8; ++c) {
                line[c] = ClipPixel(line[c] + blk[8 * r + c]);
                blk[8 * r + c] = 0;
            }
        }
    }
}

}  // namespace mp4dec
