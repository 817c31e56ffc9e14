// Constant tables of the older syntax generation, as the reference model and
// the test encoder use them. They are typed in again on purpose, apart from
// the decoder's tables in src/, so that a wrong entry there shows as a
// disagreement with the model.
#pragma once

#include <cstdint>

namespace xzmodel {

// Coded block pattern by code number: {intra, inter}.
extern const uint8_t kCbpTable[48][2];
// Zigzag (single) scan and the double scan of a 4x4 block; index 4x + y.
extern const uint8_t kSingleScan[16];
extern const uint8_t kDoubleScan[16];
// The 8x8 scans split into four interleaved sequences; index 8x + y.
const uint8_t* Single4Scan8x8(int k);
extern const uint8_t kDouble4Scan8x8[4][16];
// Rank pairs by intra mode code number, and the mode by neighbours and rank.
extern const uint8_t kIpredOrder[36][2];
extern const uint8_t kPredIpred[7][7][6];
// Escape offsets of the three run-level codes.
extern const int kLevRunInter[16];
extern const int kLevRunIntra[8];
extern const int kLevRunChromaDc[4];
// Table part of the run-level codes, indexed by m - 1 (code numbers 2m - 1, 2m).
struct RunLevel {
    int run;
    int level;
};
extern const RunLevel kInterTable[15];
extern const RunLevel kIntraTable[15];
extern const RunLevel kChromaDcTable[3];

// Chroma quantiser maps.
extern const uint8_t kChromaQpNew[52];
extern const uint8_t kChromaQpOld[40];

// Loop-filter tables of the 0..51 scale and the older 40-entry tables.
extern const uint8_t kAlphaNew[52];
extern const uint8_t kBetaNew[52];
const uint8_t* ClipNew(int row);
extern const uint8_t kAlphaOld[40];
extern const uint8_t kBetaOld[40];

// Dequantisation rows: 8 factors (a, b, a, b, b, c, b, c) per row, and 24 per
// 8x8 row. The older table has 54 rows (row r for QP r - 8); the newer 4x4
// table 54 rows (row q for QP q); the 8x8 table 42 rows (row q - 12).
const int16_t* DequantOld(int row);
const int16_t* DequantNew4(int row);
const int16_t* DequantNew8(int row);

}  // namespace xzmodel
