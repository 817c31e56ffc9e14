// Bit-level helpers of the NAL unit layer: emulation prevention and the
// coded_block_pattern table.
#include "bitstream.h"

namespace avcdec {

const uint8_t AVCDEC264_NCBP[96] = {
    47, 0,  31, 16, 15, 1,  0,  2,  23, 4,  27, 8,  29, 32, 30, 3,  7,  5,  11, 10, 13, 12, 14, 15,
    39, 47, 43, 7,  45, 11, 46, 13, 16, 14, 3,  6,  5,  9,  10, 31, 12, 35, 19, 37, 21, 42, 26, 44,
    28, 33, 35, 34, 37, 36, 42, 40, 44, 39, 1,  43, 2,  45, 4,  46, 8,  17, 17, 18, 18, 20, 20, 24,
    24, 19, 6,  21, 9,  26, 22, 28, 25, 23, 32, 27, 33, 29, 34, 30, 36, 22, 40, 25, 38, 38, 41, 41,
};

int AVCDEC264_ebsp_to_rbsp(uint8_t* data, int32_t len) {
    if (data == nullptr || len <= 0) {
        return 0;
    }
    int removed = 0;
    int zeros = 0;
    int32_t out = 0;
    for (int32_t in = 0; in < len; ++in) {
        const uint8_t byte = data[in];
        if (zeros >= 2 && byte == 0x03) {
            ++removed;
            zeros = 0;
            continue;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        data[out++] = byte;
    }
    return removed;
}

}  // namespace avcdec
