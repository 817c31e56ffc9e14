// Dequantisation and inverse transforms (ITU-T H.264 clause 8.5): the 4x4
// and 8x8 residual kernels in their flat and scaled forms, the chroma kernels with
// the 2x2 DC transform, and the Intra 16x16 DC and AC dequantisation.
// Coefficients are column-major: row r, column c at index 4c + r. Every
// kernel clears the coefficients it consumed.
#include <cstring>

#include "kernels.h"
#include "tables.h"

namespace avcdec {

namespace {

inline uint8_t Clip255(int v) {
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// The 4x4 inverse transform of clause 8.5.12.2 on dequantised values d
// (row-major here: d[4 r + c]) and the add to the prediction. The sums are
// formed in unsigned arithmetic: a damaged stream can push them past 32 bits,
// where they wrap instead of overflowing; conforming streams never get near.
inline int32_t Half(uint32_t v) {
    return static_cast<int32_t>(v) >> 1;
}

inline void Idct4x4Add(uint8_t* dst, int stride, const int32_t* d) {
    uint32_t t[16];
    for (int r = 0; r < 4; ++r) {
        const uint32_t* s = reinterpret_cast<const uint32_t*>(d + 4 * r);
        const uint32_t e = s[0] + s[2];
        const uint32_t f = s[0] - s[2];
        const uint32_t g = static_cast<uint32_t>(Half(s[1])) - s[3];
        const uint32_t h = s[1] + static_cast<uint32_t>(Half(s[3]));
        t[4 * r + 0] = e + h;
        t[4 * r + 1] = f + g;
        t[4 * r + 2] = f - g;
        t[4 * r + 3] = e - h;
    }
    for (int c = 0; c < 4; ++c) {
        const uint32_t e = t[c] + t[8 + c];
        const uint32_t f = t[c] - t[8 + c];
        const uint32_t g = static_cast<uint32_t>(Half(t[4 + c])) - t[12 + c];
        const uint32_t h = t[4 + c] + static_cast<uint32_t>(Half(t[12 + c]));
        const uint32_t out[4] = {e + h, f + g, f - g, e - h};
        for (int r = 0; r < 4; ++r) {
            const int32_t res = static_cast<int32_t>(out[r] + 32u) >> 6;
            uint8_t* p = dst + r * stride + c;
            *p = Clip255(*p + res);
        }
    }
}

// Flat dequantisation of one block into row-major d.
inline void DequantFlat(const int16_t* coeffs, const int16_t* factors, int32_t* d) {
    for (int c = 0; c < 4; ++c) {
        const int16_t* col = coeffs + 4 * c;
        const int16_t* f = factors + ((c & 1) ? 4 : 0);
        for (int r = 0; r < 4; ++r) {
            d[4 * r + c] = col[r] * f[r];
        }
    }
}

// c x LevelScale scaled by the 4x4 rule of clause 8.5.12.1.
inline int32_t ScaleLevel(int32_t c, int32_t level_scale, int q6) {
    const int64_t v = static_cast<int64_t>(c) * level_scale;
    return static_cast<int32_t>(q6 >= 4 ? v * (int64_t{1} << (q6 - 4))
                                        : (v + (int64_t{1} << (3 - q6))) >> (4 - q6));
}

// Scaled dequantisation of one block (clause 8.5.12.1) into row-major d.
inline void DequantScaled(const int16_t* coeffs, const int32_t* level_scale, int qp, int32_t* d) {
    const int q6 = qp / 6;
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            const int i = 4 * c + r;
            d[4 * r + c] = ScaleLevel(coeffs[i], level_scale[i], q6);
        }
    }
}

// Chroma 2x2 DC transform of four values in raster order, halved.
inline void ChromaDc(const int32_t c[4], int32_t out[4]) {
    out[0] = (c[0] + c[1] + c[2] + c[3]) >> 1;
    out[1] = (c[0] - c[1] + c[2] - c[3]) >> 1;
    out[2] = (c[0] + c[1] - c[2] - c[3]) >> 1;
    out[3] = (c[0] - c[1] - c[2] + c[3]) >> 1;
}

// Adds one chroma block's residual (row-major d) to one component of the
// interleaved chroma rows.
inline void ChromaBlockAdd(uint8_t* dst, int stride, const int32_t* d) {
    uint8_t tmp[16];
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            tmp[4 * r + c] = dst[r * stride + 2 * c];
        }
    }
    Idct4x4Add(tmp, 4, d);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            dst[r * stride + 2 * c] = tmp[4 * r + c];
        }
    }
}

// One pass of the 8x8 inverse transform of clause 8.5.13.2 over 8 values
// `step` apart, in unsigned arithmetic as the 4x4 transform.
inline void Idct8Pass(uint32_t* v, int step) {
    const auto at = [&](int i) -> uint32_t& { return v[i * step]; };
    const uint32_t d0 = at(0), d1 = at(1), d2 = at(2), d3 = at(3);
    const uint32_t d4 = at(4), d5 = at(5), d6 = at(6), d7 = at(7);
    const auto half = [](uint32_t x) {
        return static_cast<uint32_t>(static_cast<int32_t>(x) >> 1);
    };
    const auto quarter = [](uint32_t x) {
        return static_cast<uint32_t>(static_cast<int32_t>(x) >> 2);
    };
    const uint32_t a0 = d0 + d4;
    const uint32_t a4 = d0 - d4;
    const uint32_t a2 = half(d2) - d6;
    const uint32_t a6 = d2 + half(d6);
    const uint32_t b0 = a0 + a6;
    const uint32_t b2 = a4 + a2;
    const uint32_t b4 = a4 - a2;
    const uint32_t b6 = a0 - a6;
    const uint32_t a1 = d5 - d3 - d7 - half(d7);
    const uint32_t a3 = d1 + d7 - d3 - half(d3);
    const uint32_t a5 = d7 - d1 + d5 + half(d5);
    const uint32_t a7 = d3 + d5 + d1 + half(d1);
    const uint32_t b1 = a1 + quarter(a7);
    const uint32_t b7 = a7 - quarter(a1);
    const uint32_t b3 = a3 + quarter(a5);
    const uint32_t b5 = quarter(a3) - a5;
    at(0) = b0 + b7;
    at(1) = b2 + b5;
    at(2) = b4 + b3;
    at(3) = b6 + b1;
    at(4) = b6 - b1;
    at(5) = b4 - b3;
    at(6) = b2 - b5;
    at(7) = b0 - b7;
}

// The 8x8 inverse transform of dequantised values d (row-major, d[8 r + c])
// added to the prediction: rows, then columns, then (r + 32) >> 6.
inline void Idct8x8Add(uint8_t* dst, int stride, const int32_t* d) {
    uint32_t t[64];
    std::memcpy(t, d, sizeof(t));
    for (int r = 0; r < 8; ++r) {
        Idct8Pass(t + 8 * r, 1);
    }
    for (int c = 0; c < 8; ++c) {
        Idct8Pass(t + c, 8);
    }
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
            const int32_t res = static_cast<int32_t>(t[8 * r + c] + 32u) >> 6;
            uint8_t* p = dst + r * stride + c;
            *p = Clip255(*p + res);
        }
    }
}

}  // namespace

void AVCDEC264_luma8x8_dequant_idct8x8_c(uint8_t* dst, int16_t* coeffs, const int16_t* factors,
                                         int stride) {
    int32_t d[64];
    for (int c = 0; c < 8; ++c) {
        for (int r = 0; r < 8; ++r) {
            const int i = 8 * c + r;
            d[8 * r + c] = (coeffs[i] * factors[i] + 2) >> 2;
        }
    }
    Idct8x8Add(dst, stride, d);
    std::memset(coeffs, 0, 64 * sizeof(int16_t));
}

void AVCDEC264_luma8x8_scal_dequant_idct8x8_c(uint8_t* dst, int16_t* coeffs, int stride,
                                              const int32_t* level_scale, int qp) {
    const int q6 = qp / 6;
    int32_t d[64];
    for (int c = 0; c < 8; ++c) {
        for (int r = 0; r < 8; ++r) {
            const int i = 8 * c + r;
            const int64_t v = static_cast<int64_t>(coeffs[i]) * level_scale[i];
            d[8 * r + c] =
                static_cast<int32_t>(q6 >= 6 ? v * (int64_t{1} << (q6 - 6))
                                             : (v + (int64_t{1} << (5 - q6))) >> (6 - q6));
        }
    }
    Idct8x8Add(dst, stride, d);
    std::memset(coeffs, 0, 64 * sizeof(int16_t));
}

void AVCDEC264_luma4x4_dequant_idct4x4_c(uint8_t* dst, int16_t* coeffs, const int16_t* factors,
                                         int stride) {
    int32_t d[16];
    DequantFlat(coeffs, factors, d);
    Idct4x4Add(dst, stride, d);
    std::memset(coeffs, 0, 16 * sizeof(int16_t));
}

void AVCDEC264_luma4x4_scal_dequant_idct4x4_c(uint8_t* dst, int16_t* coeffs, int stride,
                                              const int32_t* level_scale, int qp) {
    int32_t d[16];
    DequantScaled(coeffs, level_scale, qp, d);
    Idct4x4Add(dst, stride, d);
    std::memset(coeffs, 0, 16 * sizeof(int16_t));
}

void AVCDEC264_luma8x8_dequant_idct4x4_c(uint8_t* dst, int16_t* coeffs, const int16_t* factors,
                                         int stride) {
    AVCDEC264_luma4x4_dequant_idct4x4_c(dst, coeffs, factors, stride);
    AVCDEC264_luma4x4_dequant_idct4x4_c(dst + 4, coeffs + 16, factors, stride);
    AVCDEC264_luma4x4_dequant_idct4x4_c(dst + 4 * stride, coeffs + 64, factors, stride);
    AVCDEC264_luma4x4_dequant_idct4x4_c(dst + 4 * stride + 4, coeffs + 80, factors, stride);
}

void AVCDEC264_luma8x8_scal_dequant_idct4x4_c(uint8_t* dst, int16_t* coeffs, int stride,
                                              const int32_t* level_scale, int qp) {
    AVCDEC264_luma4x4_scal_dequant_idct4x4_c(dst, coeffs, stride, level_scale, qp);
    AVCDEC264_luma4x4_scal_dequant_idct4x4_c(dst + 4, coeffs + 16, stride, level_scale, qp);
    AVCDEC264_luma4x4_scal_dequant_idct4x4_c(dst + 4 * stride, coeffs + 64, stride, level_scale,
                                             qp);
    AVCDEC264_luma4x4_scal_dequant_idct4x4_c(dst + 4 * stride + 4, coeffs + 80, stride, level_scale,
                                             qp);
}

void AVCDEC264_cr8x8_dequant_idct4x4_c(uint8_t* dst, int16_t* coeffs, const int16_t* factors_cb,
                                       const int16_t* factors_cr, int stride) {
    for (int plane = 0; plane < 2; ++plane) {
        int16_t* blocks = coeffs + 64 * plane;
        const int16_t* f = plane == 0 ? factors_cb : factors_cr;
        int32_t dc[4];
        int32_t dc_out[4];
        for (int b = 0; b < 4; ++b) {
            dc[b] = blocks[16 * b] * f[0];
        }
        ChromaDc(dc, dc_out);
        for (int b = 0; b < 4; ++b) {
            int32_t d[16];
            DequantFlat(blocks + 16 * b, f, d);
            d[0] = dc_out[b];
            ChromaBlockAdd(dst + plane + (b >> 1) * 4 * stride + (b & 1) * 8, stride, d);
        }
    }
    std::memset(coeffs, 0, 128 * sizeof(int16_t));
}

void AVCDEC264_cr8x8_scal_dequant_idct4x4_c(uint8_t* dst, int16_t* coeffs, int stride,
                                            const int32_t* level_scale_cb,
                                            const int32_t* level_scale_cr, int qp_cb, int qp_cr) {
    for (int plane = 0; plane < 2; ++plane) {
        int16_t* blocks = coeffs + 64 * plane;
        const int32_t* ls = plane == 0 ? level_scale_cb : level_scale_cr;
        const int qp = plane == 0 ? qp_cb : qp_cr;
        int32_t dc[4];
        int32_t f[4];
        for (int b = 0; b < 4; ++b) {
            dc[b] = blocks[16 * b];
        }
        f[0] = dc[0] + dc[1] + dc[2] + dc[3];
        f[1] = dc[0] - dc[1] + dc[2] - dc[3];
        f[2] = dc[0] + dc[1] - dc[2] - dc[3];
        f[3] = dc[0] - dc[1] - dc[2] + dc[3];
        for (int b = 0; b < 4; ++b) {
            int32_t d[16];
            DequantScaled(blocks + 16 * b, ls, qp, d);
            d[0] = static_cast<int32_t>(
                (static_cast<int64_t>(f[b]) * ls[0] * (int64_t{1} << (qp / 6))) >> 5);
            ChromaBlockAdd(dst + plane + (b >> 1) * 4 * stride + (b & 1) * 8, stride, d);
        }
    }
    std::memset(coeffs, 0, 128 * sizeof(int16_t));
}

void AVCDEC264_itrans_dequant_luma_dc(int16_t* mb_coeffs, const int16_t* dc_levels, int qp,
                                      int scaling, int weight00, int factor) {
    const int q6 = qp / 6;
    const auto scale = [&](int32_t f) {
        if (!scaling) {
            return static_cast<int32_t>(static_cast<uint32_t>(f) * static_cast<uint32_t>(factor) +
                                        2u) >>
                   2;
        }
        const int64_t p = static_cast<int64_t>(f) * weight00 * factor;
        return static_cast<int32_t>(q6 >= 6 ? p * (int64_t{1} << (q6 - 6))
                                            : (p + (int64_t{1} << (5 - q6))) >> (6 - q6));
    };
    // Only the first level (or none): the transform gives it to all 16
    // blocks.
    uint64_t w[4];
    std::memcpy(w, dc_levels, sizeof(w));
    if (((w[0] & ~uint64_t{0xFFFF}) | w[1] | w[2] | w[3]) == 0) {
        const int16_t v = static_cast<int16_t>(scale(dc_levels[0]));
        for (int b = 0; b < 16; ++b) {
            mb_coeffs[16 * b] = v;
        }
        return;
    }
    // Hadamard transform of the 4x4 DC array (stored column-major like a
    // coefficient block), rows then columns; DC (r, c) goes to block 4r + c.
    int32_t t[16];
    for (int r = 0; r < 4; ++r) {
        const int16_t* s = dc_levels + r;  // row r: s[0], s[4], s[8], s[12]
        const int32_t a = s[0] + s[4];
        const int32_t b = s[0] - s[4];
        const int32_t c = s[8] + s[12];
        const int32_t d = s[8] - s[12];
        t[4 * r + 0] = a + c;
        t[4 * r + 1] = a - c;
        t[4 * r + 2] = b - d;
        t[4 * r + 3] = b + d;
    }
    for (int c = 0; c < 4; ++c) {
        const int32_t a = t[c] + t[4 + c];
        const int32_t b = t[c] - t[4 + c];
        const int32_t cc = t[8 + c] + t[12 + c];
        const int32_t d = t[8 + c] - t[12 + c];
        const int32_t f[4] = {a + cc, a - cc, b - d, b + d};
        for (int r = 0; r < 4; ++r) {
            mb_coeffs[16 * (4 * r + c)] = static_cast<int16_t>(scale(f[r]));
        }
    }
}

void AVCDEC264_dequant_luma_ac_coeffs(int16_t* mb_coeffs, const int16_t* factors, int scaling,
                                      const int32_t* level_scale, int qp) {
    if (!scaling) {
        // One factor per position; 1 keeps the DC. Zero levels stay zero,
        // so every position is multiplied without a test.
        int16_t f[16];
        for (int i = 0; i < 16; ++i) {
            f[i] = factors[(i & 3) + (((i >> 2) & 1) ? 4 : 0)];
        }
        f[0] = 1;
        for (int b = 0; b < 16; ++b) {
            int16_t* blk = mb_coeffs + 16 * b;
            for (int i = 0; i < 16; ++i) {
                blk[i] = static_cast<int16_t>(blk[i] * f[i]);
            }
        }
        return;
    }
    const int q6 = qp / 6;
    for (int b = 0; b < 16; ++b) {
        int16_t* blk = mb_coeffs + 16 * b;
        for (int i = 1; i < 16; ++i) {
            if (blk[i] != 0) {
                blk[i] = static_cast<int16_t>(ScaleLevel(blk[i], level_scale[i], q6));
            }
        }
    }
}

}  // namespace avcdec
