// Constant tables of dequantisation, chroma quantiser mapping and the loop
// filters. The dequantisation rows are built at compile time from the
// normalisation factors of ITU-T H.264 clause 8.5.9.
#include "stages.h"

namespace xz264 {

namespace {

// The base steps of the older generation for one QP period of six: kA20, kB20 and kC20 go to the
// a, b and c positions of Pattern. MakeJm20 picks the entry by r % 6 and doubles it once for each
// full six rows.
constexpr int kA20[6] = {16, 18, 20, 22, 25, 28};
constexpr int kB20[6] = {20, 23, 25, 28, 32, 36};
constexpr int kC20[6] = {26, 29, 32, 36, 40, 45};

// The columns stand in the order even/even, odd/odd, other positions, so MakeJm90 passes them to
// Pattern as v[0], v[2], v[1]. Passing them straight through would swap the b and c factors.
constexpr int kNorm4[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16},
                              {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};
// Six position classes of the 8x8 transform per QP remainder; kCols in MakeJm90x8 maps each
// coefficient position to one of these columns.
constexpr int kNorm8[6][6] = {{20, 18, 32, 19, 25, 24}, {22, 19, 35, 21, 28, 26},
                              {26, 23, 42, 24, 33, 31}, {28, 25, 45, 26, 35, 33},
                              {32, 28, 51, 30, 40, 38}, {36, 32, 58, 34, 46, 43}};

// Lays out two rows of a 4x4 block, a b a b and b c b c; the other two rows of the block repeat
// them. The narrowing loses nothing: the largest product passed in is 29 * 256 = 7424.
constexpr DequantRow Pattern(int a, int b, int c) {
    return DequantRow{static_cast<int16_t>(a), static_cast<int16_t>(b), static_cast<int16_t>(a),
                      static_cast<int16_t>(b), static_cast<int16_t>(b), static_cast<int16_t>(c),
                      static_cast<int16_t>(b), static_cast<int16_t>(c)};
}

// Row r serves QP r - 8; the rows of QP 40 to 45 stay zero.
constexpr std::array<DequantRow, 54> MakeJm20() {
    std::array<DequantRow, 54> t{};
    for (int r = 0; r < 48; ++r) {
        const int s = 1 << (r / 6);
        // Row 8, which is QP 0, has s = 2 and remainder 2, so a = 20 * 2 = 40, b = 50 and c = 64.
        t[r] = Pattern(kA20[r % 6] * s, kB20[r % 6] * s, kC20[r % 6] * s);
    }
    return t;
}

// Row q serves QP q: a for even/even positions, c for odd/odd, b otherwise.
constexpr std::array<DequantRow, 54> MakeJm90() {
    std::array<DequantRow, 54> t{};
    for (int q = 0; q < 54; ++q) {
        const int s = 1 << (q / 6);
        const int* v = kNorm4[q % 6];
        // For q = 28, s is 16 and the remainder 4, which gives a = 16 * 16 = 256, b = 20 * 16 =
        // 320 and c = 25 * 16 = 400.
        t[q] = Pattern(v[0] * s, v[2] * s, v[1] * s);
    }
    return t;
}

// Row q - 12 serves QP q: three rows of the 8x8 pattern, each repeated.
constexpr std::array<std::array<int16_t, 24>, 42> MakeJm90x8() {
    std::array<std::array<int16_t, 24>, 42> t{};
    // Three rows of eight column numbers, for rows 0, 1 and 2 of the 8x8 block; row 3 equals row
    // 1, and rows 4 to 7 repeat the first four.
    constexpr int kCols[24] = {0, 3, 4, 3, 0, 3, 4, 3, 3, 1, 5, 1,
                               3, 1, 5, 1, 4, 5, 2, 5, 4, 5, 2, 5};
    // Starting at 12 keeps the shift q / 6 - 2 from going negative. QP 12 has s = 1 and lands in
    // row 0; QP 30 has s = 8, so its first value is 20 * 8 = 160.
    for (int q = 12; q < 54; ++q) {
        const int s = 1 << (q / 6 - 2);
        for (int i = 0; i < 24; ++i) {
            t[q - 12][i] = static_cast<int16_t>(kNorm8[q % 6][kCols[i]] * s);
        }
    }
    return t;
}

}  // namespace

// The extern declarations in stages.h give these const arrays external linkage; without that
// include they would be private to this file.
const std::array<DequantRow, 54> H264_dequant_coef_shift_jm20 = MakeJm20();
const std::array<DequantRow, 54> H264_dequant_coef_shift_jm90 = MakeJm90();
const std::array<std::array<int16_t, 24>, 42> H264_dequant_coef8_shift_jm90 = MakeJm90x8();

// ITU-T H.264 Table 8-15 (qPI to QPC).
const uint8_t H264_QP_SCALE_CR_JM90[52] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                           13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
                                           26, 27, 28, 29, 29, 30, 31, 32, 32, 33, 34, 34, 35,
                                           35, 36, 36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};

// Indexed by the older generation's QP, 0 to 39. The mapping is the identity up to 17 and then
// falls behind: 18 gives 17, and 39 gives 28.
const uint8_t H264_QP_SCALE_CR_JM20[40] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                                           14, 15, 16, 17, 17, 18, 19, 20, 20, 21, 22, 22, 23, 23,
                                           24, 24, 25, 25, 26, 26, 26, 27, 27, 27, 28, 28};

// ITU-T H.264 Table 8-16.
const uint8_t H264_ALPHA_TABLE_JM61E[52] = {
    0,  0,  0,  0,  0,  0,  0,   0,   0,   0,   0,   0,   0,   0,   0,   0,  4,  4,
    5,  6,  7,  8,  9,  10, 12,  13,  15,  17,  20,  22,  25,  28,  32,  36, 40, 45,
    50, 56, 63, 71, 80, 90, 101, 113, 127, 144, 162, 182, 203, 226, 255, 255};
// Like the alpha table it is zero below index 16, so a strict "difference less than threshold"
// test cannot pass there and such edges stay unfiltered.
const uint8_t H264_BETA_TABLE_JM61E[52] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  0,  0,  0,  0,  2,  2,  2,  3,  3,  3,  3,  4,  4,  4,
    6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18};

// ITU-T H.264 Table 8-17: 0, tC0 for bS 1 to 3, then the bS 3 value again.
const uint8_t H264_CLIP_TAB_JM61E[52][5] = {
    {0, 0, 0, 0, 0},    {0, 0, 0, 0, 0},     {0, 0, 0, 0, 0},     {0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0},    {0, 0, 0, 0, 0},     {0, 0, 0, 0, 0},     {0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0},    {0, 0, 0, 0, 0},     {0, 0, 0, 0, 0},     {0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0},    {0, 0, 0, 0, 0},     {0, 0, 0, 0, 0},     {0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0},    {0, 0, 0, 1, 1},     {0, 0, 0, 1, 1},     {0, 0, 0, 1, 1},
    {0, 0, 0, 1, 1},    {0, 0, 1, 1, 1},     {0, 0, 1, 1, 1},     {0, 1, 1, 1, 1},
    {0, 1, 1, 1, 1},    {0, 1, 1, 1, 1},     {0, 1, 1, 1, 1},     {0, 1, 1, 2, 2},
    {0, 1, 1, 2, 2},    {0, 1, 1, 2, 2},     {0, 1, 1, 2, 2},     {0, 1, 2, 3, 3},
    {0, 1, 2, 3, 3},    {0, 2, 2, 3, 3},     {0, 2, 2, 4, 4},     {0, 2, 3, 4, 4},
    {0, 2, 3, 4, 4},    {0, 3, 3, 5, 5},     {0, 3, 4, 6, 6},     {0, 3, 4, 6, 6},
    {0, 4, 5, 7, 7},    {0, 4, 5, 8, 8},     {0, 4, 6, 9, 9},     {0, 5, 7, 10, 10},
    {0, 6, 8, 11, 11},  {0, 6, 8, 13, 13},   {0, 7, 10, 14, 14},  {0, 8, 11, 16, 16},
    {0, 9, 12, 18, 18}, {0, 10, 13, 20, 20}, {0, 11, 15, 23, 23}, {0, 13, 17, 25, 25}};

// The older generation's thresholds start at index 8 and saturate at 255 from index 34 on.
const uint8_t H264_ALPHA_TABLE[40] = {
    0,  0,  0,  0,  0,  0,  0,  0,  4,   4,   5,   6,   7,   9,   10,  12,  14,  17,  20,  24,
    28, 33, 39, 46, 55, 65, 76, 90, 106, 126, 148, 175, 207, 245, 255, 255, 255, 255, 255, 255};
const uint8_t H264_BETA_TABLE[40] = {0,  0,  0,  0,  0,  0,  0,  0,  3,  3,  3,  4,  4,  4,
                                     6,  6,  7,  7,  8,  8,  9,  9,  10, 10, 11, 11, 12, 12,
                                     13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18};

namespace {
// The older clip table is rows 12 to 51 of the newer one: row 5 here is row 17 there, {0, 0, 0, 1,
// 1}, and row 39 is the last row, 51.
std::array<std::array<uint8_t, 5>, 40> MakeOldClip() {
    std::array<std::array<uint8_t, 5>, 40> t{};
    for (int q = 0; q < 40; ++q) {
        for (int i = 0; i < 5; ++i) {
            t[q][i] = H264_CLIP_TAB_JM61E[q + 12][i];
        }
    }
    return t;
}
}  // namespace

// Its source table is constant-initialised, so it is filled before this call runs. MakeOldClip is
// not constexpr, so another file's static initialiser should not rely on the result.
const std::array<std::array<uint8_t, 5>, 40> H264_CLIP_TAB = MakeOldClip();

// The code length n behind kTotalZerosOffsets in stages.h: 9 takes 2^10 = 1024 bytes, 6 takes 128,
// and 4 takes 32 rounded up to 64. Changing a length here means recomputing those offsets.
const uint8_t totalzeros_maxlen[15] = {9, 6, 6, 5, 5, 6, 6, 6, 6, 5, 4, 4, 3, 2, 1};

}  // namespace xz264
