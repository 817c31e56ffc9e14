// Intra inverse quantisation, H.263 and MPEG methods (ISO/IEC 14496-2 clause 7.4.4).
#include <cstdlib>

#include "kernels.h"

namespace mp4dec {

namespace {

int16_t Saturate(int32_t v) {
    return static_cast<int16_t>(v < -2048 ? -2048 : (v > 2047 ? 2047 : v));
}

// DC times its scaler; every nonzero AC level L becomes sign(L) *
// magnitude(|L|, raster index); all saturated to -2048..2047.
template <typename Magnitude>
void DequantIntra(int16_t* blocks, const int* dc_scalers, Magnitude magnitude) {
    for (int b = 0; b < 6; ++b) {
        int16_t* c = blocks + 64 * b;
        c[0] = Saturate(c[0] * dc_scalers[b < 4 ? 0 : 1]);
        for (int i = 1; i < 64; ++i) {
            const int32_t level = c[i];
            if (level != 0) {
                const int32_t mag = magnitude(std::abs(level), i);
                c[i] = Saturate(level < 0 ? -mag : mag);
            }
        }
    }
}

}  // namespace

void MP4DEC_dequant_h263_intra_MB_c(int16_t* blocks, int q, const int* dc_scalers, const int16_t*) {
    const int32_t add = (q & 1) != 0 ? q : q - 1;
    DequantIntra(blocks, dc_scalers, [&](int32_t mag, int) { return 2 * q * mag + add; });
}

void MP4DEC_dequant_mpeg_intra_MB_c(int16_t* blocks, int q, const int* dc_scalers,
                                    const int16_t* matrices) {
    DequantIntra(blocks, dc_scalers,
                 [&](int32_t mag, int i) { return (mag * matrices[i] * q) >> 3; });
}

}  // namespace mp4dec
