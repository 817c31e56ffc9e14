// Constant tables of the transform and deblocking stages, built at compile time.
#pragma once

#include <array>
#include <cstdint>

namespace avcdec {

namespace detail {

constexpr int kNormV[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16},
                              {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};

// normAdjust4x4(m, i, j) of clause 8.5.9.
constexpr int Norm4(int m, int r, int c) {
    if ((r & 1) == 0 && (c & 1) == 0) {
        return kNormV[m][0];
    }
    if ((r & 1) == 1 && (c & 1) == 1) {
        return kNormV[m][1];
    }
    return kNormV[m][2];
}

constexpr int kNorm8V[6][6] = {{20, 18, 32, 19, 25, 24}, {22, 19, 35, 21, 28, 26},
                               {26, 23, 42, 24, 33, 31}, {28, 25, 45, 26, 35, 33},
                               {32, 28, 51, 30, 40, 38}, {36, 32, 58, 34, 46, 43}};

// normAdjust8x8(m, i, j) of clause 8.5.9.
constexpr int Norm8(int m, int r, int c) {
    if (r % 4 == 0 && c % 4 == 0) {
        return kNorm8V[m][0];
    }
    if (r % 2 == 1 && c % 2 == 1) {
        return kNorm8V[m][1];
    }
    if (r % 4 == 2 && c % 4 == 2) {
        return kNorm8V[m][2];
    }
    if ((r % 4 == 0 && c % 2 == 1) || (r % 2 == 1 && c % 4 == 0)) {
        return kNorm8V[m][3];
    }
    if ((r % 4 == 0 && c % 4 == 2) || (r % 4 == 2 && c % 4 == 0)) {
        return kNorm8V[m][4];
    }
    return kNorm8V[m][5];
}

constexpr std::array<std::array<int16_t, 8>, 52> MakeShift4() {
    std::array<std::array<int16_t, 8>, 52> t{};
    for (int qp = 0; qp < 52; ++qp) {
        for (int r = 0; r < 4; ++r) {
            t[qp][r] = static_cast<int16_t>(Norm4(qp % 6, r, 0) << (qp / 6));
            t[qp][r + 4] = static_cast<int16_t>(Norm4(qp % 6, r, 1) << (qp / 6));
        }
    }
    return t;
}

constexpr std::array<std::array<int32_t, 16>, 6> MakeNorm4() {
    std::array<std::array<int32_t, 16>, 6> t{};
    for (int m = 0; m < 6; ++m) {
        for (int c = 0; c < 4; ++c) {
            for (int r = 0; r < 4; ++r) {
                t[m][4 * c + r] = Norm4(m, r, c);
            }
        }
    }
    return t;
}

constexpr std::array<std::array<int32_t, 64>, 6> MakeNorm8() {
    std::array<std::array<int32_t, 64>, 6> t{};
    for (int m = 0; m < 6; ++m) {
        for (int c = 0; c < 8; ++c) {
            for (int r = 0; r < 8; ++r) {
                t[m][8 * c + r] = Norm8(m, r, c);
            }
        }
    }
    return t;
}

constexpr std::array<std::array<int16_t, 64>, 52> MakeShift8() {
    std::array<std::array<int16_t, 64>, 52> t{};
    for (int qp = 0; qp < 52; ++qp) {
        for (int c = 0; c < 8; ++c) {
            for (int r = 0; r < 8; ++r) {
                t[qp][8 * c + r] = static_cast<int16_t>(Norm8(qp % 6, r, c) << (qp / 6));
            }
        }
    }
    return t;
}

}  // namespace detail

// Flat factors of the 8x8 transform per QP at each storage position
// (8 * column + row): normAdjust8x8 << (QP / 6).
inline constexpr auto AVCDEC264_DEQUANT8x8_SHIFT_TBL = detail::MakeShift8();

// Flat factor rows per QP: entry r is the factor of columns 0 and 2 of row r,
// entry r + 4 that of columns 1 and 3; normAdjust4x4 << (QP / 6).
inline constexpr auto AVCDEC264_DEQUANT4x4_SHIFT_TBL = detail::MakeShift4();
// normAdjust4x4 and normAdjust8x8 by QP % 6 at each storage position.
inline constexpr auto AVCDEC264_NORM_ADJUST4 = detail::MakeNorm4();
inline constexpr auto AVCDEC264_NORM_ADJUST8 = detail::MakeNorm8();

inline constexpr int16_t AVCDEC264_FACTOR_ONES[8] = {1, 1, 1, 1, 1, 1, 1, 1};

// QPc by qPI (Table 8-15), 39 beyond 51.
inline constexpr uint8_t AVCDEC264_QP_SCALE_CR_TBL[64] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
    22, 23, 24, 25, 26, 27, 28, 29, 29, 30, 31, 32, 32, 33, 34, 34, 35, 35, 36, 36, 37, 37,
    37, 38, 38, 38, 39, 39, 39, 39, 39, 39, 39, 39, 39, 39, 39, 39, 39, 39, 39, 39,
};

// Tables 7-3 and 7-4 in zigzag order (intra, then inter).
inline constexpr uint8_t AVCDEC264_DEFAULT_SCALING4[2][16] = {
    {6, 13, 13, 20, 20, 20, 28, 28, 28, 28, 32, 32, 32, 37, 37, 42},
    {10, 14, 14, 20, 20, 20, 24, 24, 24, 24, 27, 27, 27, 30, 30, 34},
};
inline constexpr uint8_t AVCDEC264_DEFAULT_SCALING8[2][64] = {
    {6,  10, 10, 13, 11, 13, 16, 16, 16, 16, 18, 18, 18, 18, 18, 23, 23, 23, 23, 23, 23, 25,
     25, 25, 25, 25, 25, 25, 27, 27, 27, 27, 27, 27, 27, 27, 29, 29, 29, 29, 29, 29, 29, 31,
     31, 31, 31, 31, 31, 33, 33, 33, 33, 33, 36, 36, 36, 36, 38, 38, 38, 40, 40, 42},
    {9,  13, 13, 15, 13, 15, 17, 17, 17, 17, 19, 19, 19, 19, 19, 21, 21, 21, 21, 21, 21, 22,
     22, 22, 22, 22, 22, 22, 24, 24, 24, 24, 24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 27,
     27, 27, 27, 27, 27, 28, 28, 28, 28, 28, 30, 30, 30, 30, 32, 32, 32, 33, 33, 35},
};

// Frame zigzag scans as storage positions (4 * column + row, 8 * column + row).
inline constexpr uint8_t AVCDEC264_ZSCAN4[16] = {0, 4, 1, 2,  5,  8,  12, 9,
                                                 6, 3, 7, 10, 13, 14, 11, 15};
// Field scan of 4x4 blocks as storage positions.
inline constexpr uint8_t AVCDEC264_FIELD_SCAN4[16] = {0, 1, 4,  2,  3,  5,  6,  7,
                                                      8, 9, 10, 11, 12, 13, 14, 15};
// Field scan of 8x8 blocks as storage positions (8 * column + row).
inline constexpr uint8_t AVCDEC264_FIELD_SCAN8[64] = {
    0,  1,  2,  8,  9,  3,  4,  10, 16, 11, 5,  6,  7,  12, 17, 24, 18, 13, 14, 15, 19, 25,
    32, 26, 20, 21, 22, 23, 27, 33, 40, 34, 28, 29, 30, 31, 35, 41, 48, 42, 36, 37, 38, 39,
    43, 49, 50, 44, 45, 46, 47, 51, 56, 57, 52, 53, 54, 55, 58, 59, 60, 61, 62, 63,
};
inline constexpr uint8_t AVCDEC264_ZSCAN8[64] = {
    0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40, 33, 26, 19, 12, 5,  6,
    13, 20, 27, 34, 41, 48, 56, 49, 42, 35, 28, 21, 14, 7,  15, 22, 29, 36, 43, 50, 57, 58,
    51, 44, 37, 30, 23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63,
};

}  // namespace avcdec
