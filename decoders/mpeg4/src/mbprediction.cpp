// AC/DC prediction of intra blocks (ISO/IEC 14496-2 clause 7.4.3).
#include <cstdlib>

#include "decoding.h"

namespace mp4dec {

// 65536 / q + 1 (entry 0: 65537): the rescale of a neighbour's AC levels to
// the current quantiser by a multiplication.
const uint32_t MP4DEC_DIVIDER[48] = {
    65537, 65537, 32769, 21846, 16385, 13108, 10923, 9363, 8193, 7282, 6554, 5958,
    5462,  5042,  4682,  4370,  4097,  3856,  3641,  3450, 3277, 3121, 2979, 2850,
    2731,  2622,  2521,  2428,  2341,  2260,  2185,  2115, 2049, 1986, 1928, 1873,
    1821,  1772,  1725,  1681,  1639,  1599,  1561,  1525, 1490, 1457, 1425, 1395};

namespace {

// The default predictor: DC 1024, no AC.
constexpr AcdcSlot MP4DEC_DEFAULT_ACDC = {{1024, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};

// A predictor slot with the quantiser its AC levels were coded at, which Rescale needs.
struct Neighbour {
    const AcdcSlot* slot;
    int quant;
};

// Per block: which macroblock (0 current, 1 left, 2 above-left, 3 above)
// and which of its blocks are A (left), B (above-left) and C (above).
struct Source {
    uint8_t mb;
    uint8_t block;
};
// For Y1, A is block 0 of the current macroblock, and B and C are blocks 2 and 3 of the one above.
constexpr Source kSources[6][3] = {
    {{1, 1}, {2, 3}, {3, 2}},  // Y0
    {{0, 0}, {3, 2}, {3, 3}},  // Y1
    {{1, 3}, {1, 1}, {0, 0}},  // Y2
    {{0, 2}, {0, 0}, {0, 1}},  // Y3
    {{1, 4}, {2, 4}, {3, 4}},  // Cb
    {{1, 5}, {2, 5}, {3, 5}},  // Cr
};

bool IsIntra(const MbInfo& mb) {
    return mb.mode == kModeIntra || mb.mode == kModeIntraQ;
}

// Computes v * qs / q, rounded to nearest on the magnitude so that both signs round alike. For v =
// -5, qs = 8, q = 6: (40 + 3) * 10923 >> 16 is 7, so the result is -7.
int16_t Rescale(int v, int qs, int q) {
    if (v == 0) {
        return 0;
    }
    const uint32_t mag = static_cast<uint32_t>(std::abs(v));
    const uint32_t p =
        ((mag * static_cast<uint32_t>(qs) + static_cast<uint32_t>(q / 2)) * MP4DEC_DIVIDER[q]) >>
        16;
    return static_cast<int16_t>(v < 0 ? -static_cast<int32_t>(p) : static_cast<int32_t>(p));
}

}  // namespace

// A neighbour counts only if it lies in the picture, is not before packet_start and is intra;
// otherwise its slot stays null. With mb_width 10, macroblock (3, 2) is at 23; a packet starting
// at 13 allows left (22) and above (13) but not above-left (12).
void MP4DEC_acdc_neighbours(const Context* ctx, uint32_t x, uint32_t y, int q,
                            uint32_t packet_start, AcdcNeighbours* out) {
    const uint32_t mbw = ctx->mb_width;
    const uint32_t pos = y * mbw + x;
    *out = AcdcNeighbours{{ctx->acdc_row[x].block, nullptr, nullptr, nullptr}, {q, q, q, q}};
    if (x > 0 && pos - 1 >= packet_start && IsIntra(ctx->mb_info[pos - 1])) {
        out->slots[1] = ctx->acdc_row[x - 1].block;
        out->quant[1] = ctx->mb_info[pos - 1].quant;
    }
    if (pos >= mbw && pos - mbw >= packet_start && IsIntra(ctx->mb_info[pos - mbw])) {
        out->slots[3] = ctx->acdc_prev_row[x].block;
        out->quant[3] = ctx->mb_info[pos - mbw].quant;
    }
    // Without the x > 0 test, the position would wrap to the end of an earlier row.
    if (x > 0 && pos >= mbw + 1 && pos - mbw - 1 >= packet_start &&
        IsIntra(ctx->mb_info[pos - mbw - 1])) {
        out->slots[2] = ctx->acdc_prev_row[x - 1].block;
        out->quant[2] = ctx->mb_info[pos - mbw - 1].quant;
    }
}

void MP4DEC_predict_acdc(Context* ctx, const AcdcNeighbours& nb, uint32_t x, int block, int q,
                         int dc_scaler, bool ac, int16_t* predictors) {
    Neighbour n[3];
    for (int i = 0; i < 3; ++i) {
        const Source s = kSources[block][i];
        // A missing neighbour gets the current quantiser.
        n[i] = nb.slots[s.mb] != nullptr ? Neighbour{nb.slots[s.mb] + s.block, nb.quant[s.mb]}
                                         : Neighbour{&MP4DEC_DEFAULT_ACDC, q};
    }
    const int a = n[0].slot->v[0];
    const int b = n[1].slot->v[0];
    const int c = n[2].slot->v[0];
    AcdcSlot* own = &ctx->acdc_row[x].block[block];
    const Neighbour* src;
    int offset;
    // The smaller gradient decides: A = 1000, B = 1010, C = 1200 gives 10 < 190, so C predicts. A
    // tie, as when all three are missing, goes to the left.
    if (std::abs(b - a) < std::abs(b - c)) {
        own->v[15] = 1;  // from above: C's first row
        src = &n[2];
        offset = 1;
    } else {
        own->v[15] = 2;  // from the left: A's first column
        src = &n[0];
        offset = 8;
    }
    // Slots keep the DC already multiplied by its scaler, so it is divided by this block's scaler
    // with rounding: 1024 with scaler 8 gives 128.
    predictors[0] = static_cast<int16_t>((src->slot->v[0] + dc_scaler / 2) / dc_scaler);
    for (int i = 1; i < 8; ++i) {
        predictors[i] = ac ? Rescale(src->slot->v[offset + i - 1], src->quant, q) : 0;
    }
}

// Expects v[15] as MP4DEC_predict_acdc or its caller left it: 1 adds to the first row, 2 to the
// first column, 0 to neither.
void MP4DEC_add_acdc(AcdcSlot* slot, int16_t* block, int dc_scaler, const int16_t* predictors) {
    block[0] = static_cast<int16_t>(block[0] + predictors[0]);
    int dc = block[0] * dc_scaler;
    // Only the stored copy is clipped; block[0] keeps the plain sum.
    slot->v[0] = static_cast<int16_t>(dc < -2048 ? -2048 : (dc > 2047 ? 2047 : dc));
    if (slot->v[15] == 1) {
        for (int i = 1; i < 8; ++i) {
            block[i] = static_cast<int16_t>(block[i] + predictors[i]);
        }
    } else if (slot->v[15] == 2) {
        for (int i = 1; i < 8; ++i) {
            block[8 * i] = static_cast<int16_t>(block[8 * i] + predictors[i]);
        }
    }
    // Saved after the addition, as neighbours predict from complete levels: v[1] to v[7] hold the
    // first row, v[8] to v[14] the first column.
    for (int i = 1; i < 8; ++i) {
        slot->v[i] = block[i];
        slot->v[7 + i] = block[8 * i];
    }
}

}  // namespace mp4dec
