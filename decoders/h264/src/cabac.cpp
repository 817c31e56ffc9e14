// CABAC context initialisation and engine start.
#include "cabac.h"

namespace avcdec {

void AVCDEC264_init_cabad_context(uint8_t* states, int slice_type, int slice_qp, int init_idc) {
    const int8_t(*mn)[2] = slice_type == kSliceI ? CABAD_CTX_INIT_I : CABAD_CTX_INIT_PB[init_idc];
    const int qp = slice_qp < 0 ? 0 : (slice_qp > 51 ? 51 : slice_qp);
    for (int i = 0; i < kCabacContexts; ++i) {
        int pre = ((mn[i][0] * qp) >> 4) + mn[i][1];
        pre = pre < 1 ? 1 : (pre > 126 ? 126 : pre);
        if (pre <= 63) {
            states[2 * i] = static_cast<uint8_t>(63 - pre);
            states[2 * i + 1] = 0;
        } else {
            states[2 * i] = static_cast<uint8_t>(pre - 64);
            states[2 * i + 1] = 1;
        }
    }
}

Result AVCDEC264_cabad_decode_init(Cabac* e, Bitstream* b, uint8_t* states) {
    e->bs = b;
    e->states = states;
    e->avail = 0;
    e->range = 510;
    e->offset = detail::CabacBits(e, 9);
    return e->offset < 510 ? 1 : 0;
}

}  // namespace avcdec
