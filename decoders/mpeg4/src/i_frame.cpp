// The I-VOP macroblock loop with video packets, and the macroblock header
// codes (ISO/IEC 14496-2 clause 6.2.6, Tables B-6 to B-8).
#include <algorithm>
#include <array>
#include <cstring>

#include "decoding.h"
#include "image.h"

namespace mp4dec {

// The two-bit code read after an IntraQ header picks the quantiser change: codes 0, 1, 2, 3 give
// -1, -2, +1, +2. The I-VOP loop clamps the sum, so code 1 at qp 2 gives 0 and then 1.
const int8_t MP4DEC_DEQUANT[4] = {-1, -2, 1, 2};

namespace {

// A `len` of 0 marks a 6-bit pattern that begins no code.
struct CbpyCode {
    uint8_t value;
    uint8_t len;
};

// cbpy (intra meaning), indexed by the next 6 bits.
constexpr auto kCbpyTable = [] {
    struct {
        uint32_t code, len, value;
    } codes[16] = {{0x3, 4, 0},  {0x5, 5, 1},  {0x4, 5, 2},  {0x9, 4, 3},
                   {0x3, 5, 4},  {0x7, 4, 5},  {0x2, 6, 6},  {0xB, 4, 7},
                   {0x2, 5, 8},  {0x3, 6, 9},  {0x5, 4, 10}, {0xA, 4, 11},
                   {0x4, 4, 12}, {0x8, 4, 13}, {0x6, 4, 14}, {0x3, 2, 15}};
    // Value-initialised, so patterns 0 and 1, which no code covers, keep len 0.
    std::array<CbpyCode, 64> t{};
    for (auto& c : codes) {
        // A code shorter than 6 bits owns every index it prefixes: value 15 is the 2-bit code 3,
        // so first = 3 << 4 = 48 and it fills entries 48..63.
        const uint32_t first = c.code << (6 - c.len);
        for (uint32_t i = 0; i < (1u << (6 - c.len)); ++i) {
            t[first + i] = CbpyCode{static_cast<uint8_t>(c.value), static_cast<uint8_t>(c.len)};
        }
    }
    return t;
}();

}  // namespace

// Peeks 9 bits, the longest code, and compares downwards, so each test needs only its lower bound.
// The bits after the prefix give cbpc: 011000000 is 0xC0, where (v >> 6) & 1 = 1 makes cbpc 3. A
// pattern that matches nothing gives mode 255, which the caller must reject.
void MP4DEC_get_mcbpc_intra(Bitstream* bs, uint32_t* mode, uint32_t* cbpc) {
    const uint32_t v = BitstreamShowBits(*bs, 9);
    uint32_t len;
    if (v >= 0x100) {  // 1
        *mode = kModeIntra, *cbpc = 0, len = 1;
    } else if (v >= 0x80) {  // 01x
        *mode = kModeIntra, *cbpc = 2 + ((v >> 6) & 1), len = 3;
    } else if (v >= 0x40) {  // 001
        *mode = kModeIntra, *cbpc = 1, len = 3;
    } else if (v >= 0x20) {  // 0001
        *mode = kModeIntraQ, *cbpc = 0, len = 4;
    } else if (v >= 0x10) {  // 00001x
        *mode = kModeIntraQ, *cbpc = 2 + ((v >> 3) & 1), len = 6;
    } else if (v >= 0x08) {  // 000001
        *mode = kModeIntraQ, *cbpc = 1, len = 6;
    } else if (v == 1) {  // stuffing
        *mode = kModeStuffing, *cbpc = 0, len = 9;
    } else {
        *mode = 255, *cbpc = 0, len = 9;
    }
    BitstreamSkip(bs, len);
}

// The same code means the complement in an inter macroblock: the code for 15 in intra meaning
// gives 0 there. An invalid pattern skips 6 bits and reports no error.
uint32_t MP4DEC_get_cbpy(Bitstream* bs, bool intra) {
    const CbpyCode c = kCbpyTable[BitstreamShowBits(*bs, 6)];
    BitstreamSkip(bs, c.len == 0 ? 6 : c.len);
    return intra ? c.value : 15u - c.value;
}

bool MP4DEC_macroblock_start(Context* ctx, MbLoop* loop) {
    // The rows before this macroblock are finished: out to the caller while
    // they are in the cache.
    if (ctx->row_out != nullptr && loop->pos >= ctx->out_next) {
        // out_next lies one full row past the rows already out, so this passes at least one new
        // finished row. With 10 macroblocks per row and 1 row out, out_next is 20 and rows becomes
        // 2.
        MP4DEC_image_output_rows(ctx, loop->pos / ctx->mb_width);
    }
    const uint32_t n =
        MP4DEC_packet_header_may_start(*ctx) ? MP4DEC_get_video_packet_header(ctx) : 0;
    if (n != 0) {
        // A packet that starts in a row already out writes it again.
        if (ctx->row_out != nullptr && n / ctx->mb_width < ctx->out_rows) {
            // With 10 macroblocks per row, n = 25 and 4 rows out, out_rows falls to 2 and out_next
            // to 30, so row 2 is copied again once the loop reaches macroblock 30.
            ctx->out_rows = n / ctx->mb_width;
            ctx->out_next = (ctx->out_rows + 1) * ctx->mb_width;
        }
        loop->pos = n;
        loop->qp = ctx->quant;
        loop->packet_start = n;
    }
    return ctx->bs.byte_pos <= ctx->bs.unit_len;
}

Status MP4DEC_iframe(Context* ctx) {
    Bitstream* bs = &ctx->bs;
    const uint32_t mbw = ctx->mb_width;
    const uint32_t mbs = mbw * ctx->mb_height;
    std::memset(ctx->mvs, 0, sizeof(MbVectors) * mbs);
    std::memset(ctx->fields, 0, sizeof(FieldRecord) * mbs);
    MbLoop loop{0, ctx->quant, 0};
    while (loop.pos < mbs) {
        if (!MP4DEC_macroblock_start(ctx, &loop)) {
            return kErrVopData;
        }
        // Read after MP4DEC_macroblock_start, since a packet header can move loop.pos.
        const uint32_t pos = loop.pos;
        // A reference, so a change by an IntraQ macroblock carries over to the following ones
        // until a packet header reloads it.
        int32_t& qp = loop.qp;
        const uint32_t packet_start = loop.packet_start;
        const uint32_t x = pos % mbw;
        const uint32_t y = pos / mbw;
        MbInfo* mb = &ctx->mb_info[pos];
        uint32_t mode;
        uint32_t cbpc;
        MP4DEC_get_mcbpc_intra(bs, &mode, &cbpc);
        mb->mode = mode;
        const uint32_t ac_pred_flag = BitstreamGetBit(bs);
        const uint32_t cbpy = MP4DEC_get_cbpy(bs, true);
        // The four luma bits sit above the two chroma bits: cbpy 15 with cbpc 2 gives 62.
        mb->cbp = (cbpy << 2) | cbpc;
        if (mode != kModeIntra && mode != kModeIntraQ) {
            return kErrVopData;
        }
        if (mode == kModeIntraQ) {
            qp = std::clamp(qp + MP4DEC_DEQUANT[BitstreamGetBits(bs, 2)], 1, 31);
        }
        mb->quant = qp;
        mb->field_dct = ctx->interlaced != 0 ? BitstreamGetBit(bs) : 0;
        MP4DEC_mb_intra(ctx, mb, x, y, ac_pred_flag, packet_start);
        // At a row's end the AC/DC records just filled become the row above, and the older buffer
        // is reused for the next row.
        if (++loop.pos % mbw == 0) {
            std::swap(ctx->acdc_row, ctx->acdc_prev_row);
        }
    }
    return kOk;
}

}  // namespace mp4dec
