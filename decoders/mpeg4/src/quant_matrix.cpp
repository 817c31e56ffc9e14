// Scans and quantisation matrices (ISO/IEC 14496-2 clauses 7.4.2, 7.4.4.2).
#include "bitstream.h"

namespace mp4dec {

// Turns quantiser weights sent in scan order into the layout the dequantisers read.
// MP4DEC_get_matrix parses 8-bit weights through the zigzag row of the scan table, whose entries
// are raster indices (entry 2 is 8: row 1, column 0). The two setters widen a raster matrix into
// one shared int16 array of at least 128 entries, intra weights in 0..63 and inter in 64..127;
// MP4DEC_init_mpeg_matrix fills both halves with the defaults.
const uint8_t MP4DEC_SCAN[3][64] = {
    // zigzag
    {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
     41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
     30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63},
    // alternate horizontal
    {0,  1,  2,  3,  8,  9,  16, 17, 10, 11, 4,  5,  6,  7,  15, 14, 13, 12, 19, 18, 24, 25,
     32, 33, 26, 27, 20, 21, 22, 23, 28, 29, 30, 31, 34, 35, 40, 41, 48, 49, 42, 43, 36, 37,
     38, 39, 44, 45, 46, 47, 50, 51, 56, 57, 58, 59, 52, 53, 54, 55, 60, 61, 62, 63},
    // alternate vertical
    {0,  8,  16, 24, 1,  9,  2,  10, 17, 25, 32, 40, 48, 56, 57, 49, 41, 33, 26, 18, 3,  11,
     4,  12, 19, 27, 34, 42, 50, 58, 35, 43, 51, 59, 20, 28, 5,  13, 6,  14, 21, 29, 36, 44,
     52, 60, 37, 45, 53, 61, 22, 30, 7,  15, 23, 31, 38, 46, 54, 62, 39, 47, 55, 63},
};

const uint8_t MP4DEC_DEFAULT_INTRA_MATRIX[64] = {
    8,  17, 18, 19, 21, 23, 25, 27, 17, 18, 19, 21, 23, 25, 27, 28, 20, 21, 22, 23, 24, 26,
    28, 30, 21, 22, 23, 24, 26, 28, 30, 32, 22, 23, 24, 26, 28, 30, 32, 35, 23, 24, 26, 28,
    30, 32, 35, 38, 25, 26, 28, 30, 32, 35, 38, 41, 27, 28, 30, 32, 35, 38, 41, 45};

const uint8_t MP4DEC_DEFAULT_INTER_MATRIX[64] = {
    16, 17, 18, 19, 20, 21, 22, 23, 17, 18, 19, 20, 21, 22, 23, 24, 18, 19, 20, 21, 22, 23,
    24, 25, 19, 20, 21, 22, 23, 24, 26, 27, 20, 21, 22, 23, 25, 26, 27, 28, 21, 22, 23, 24,
    26, 27, 28, 30, 22, 23, 24, 26, 27, 28, 30, 31, 23, 24, 25, 27, 28, 30, 31, 33};

void MP4DEC_get_matrix(Bitstream* bs, uint8_t* matrix) {
    uint32_t last = 0;
    uint32_t k = 0;
    for (; k < 64; ++k) {
        const uint32_t value = BitstreamGetBits(bs, 8);
        // A zero ends the list early and is itself consumed; after a full 64 weights no terminator
        // is read.
        if (value == 0) {
            break;
        }
        last = value;
        matrix[MP4DEC_SCAN[0][k]] = static_cast<uint8_t>(value);
    }
    // The last weight read repeats over the remaining zigzag positions: 8, 17, 0 gives matrix[0] =
    // 8 and 17 everywhere else.
    for (; k < 64; ++k) {
        matrix[MP4DEC_SCAN[0][k]] = static_cast<uint8_t>(last);
    }
}

void MP4DEC_set_intra_matrix(int16_t* matrices, const uint8_t* matrix) {
    for (int i = 0; i < 64; ++i) {
        matrices[i] = matrix[i];
    }
    // The DC weight is 8 whatever the matrix holds, so this must follow the copy.
    matrices[0] = 8;
}

void MP4DEC_set_inter_matrix(int16_t* matrices, const uint8_t* matrix) {
    for (int i = 0; i < 64; ++i) {
        matrices[64 + i] = matrix[i];
    }
}

void MP4DEC_init_mpeg_matrix(int16_t* matrices) {
    MP4DEC_set_intra_matrix(matrices, MP4DEC_DEFAULT_INTRA_MATRIX);
    MP4DEC_set_inter_matrix(matrices, MP4DEC_DEFAULT_INTER_MATRIX);
}

}  // namespace mp4dec
