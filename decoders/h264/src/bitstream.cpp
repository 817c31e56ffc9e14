// Bit-level helpers of the NAL unit layer: emulation prevention.
#include "bitstream.h"

namespace avcdec {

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
