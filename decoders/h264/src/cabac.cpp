// CABAC context initialisation and engine start.
#include "cabac.h"

namespace avcdec {

void AVCDEC264_init_cabad_context(uint8_t* states, int slice_type, int slice_qp, int init_idc) {
    const int8_t(*mn)[2] = slice_type == kSliceI ? CABAD_CTX_INIT_I : CABAD_CTX_INIT_PB[init_idc];
    const int qp = slice_qp < 0 ? 0 : (slice_qp > 51 ? 51 : slice_qp);
    for (int i = 0; i < kCabacContexts; ++i) {
        int pre = ((mn[i][0] * qp) >> 4) + mn[i][1];
        pre = pre < 1 ? 1 : (pre > 126 ? 126 : pre);
        states[i] = pre <= 63 ? CabacState(63 - pre, 0) : CabacState(pre - 64, 1);
    }
}

Status AVCDEC264_cabad_decode_init(Cabac* e, Bitstream* b, uint8_t* states) {
    e->bs = b;
    e->states = states;
    e->data = b->data;
    const uint64_t size = static_cast<uint64_t>(b->end - b->data);
    e->size = static_cast<uint32_t>(size < UINT32_MAX ? size : UINT32_MAX);
    // The 32 bits from the byte holding the position on; codIOffset is the
    // 9 from the position, the rest of the first 32 - skip follow it.
    const uint32_t skip = b->pos & 7;
    e->next = b->pos >> 3;
    uint32_t w = detail::Cabac16(e) << 16;
    e->next += 2;
    w |= detail::Cabac16(e);
    e->next += 2;
    w <<= skip;
    e->value = static_cast<uint64_t>(w) << 9;
    e->bits = 23 - static_cast<int32_t>(skip);
    e->range = 510;
    e->range_col = detail::CabacColumn(510);
    detail::CabacRefill(e);
    return (e->value >> 32) < 510 ? kOk : kRefused;
}

}  // namespace avcdec
