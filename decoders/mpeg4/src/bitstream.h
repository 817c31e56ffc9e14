// The bit reader (most significant bit first) and the header parsers.
#pragma once

#include <cstdint>
#include <cstring>

#include "context.h"

namespace mp4dec {

// The 64 bits from the current position; bytes past the unit read as zero.
inline uint64_t BitstreamPeek64(const Bitstream& bs) {
    const uint32_t p = bs.byte_pos;
    uint64_t w;
    uint8_t next;
    if (p <= bs.unit_len && bs.unit_len - p >= 9) {
        std::memcpy(&w, bs.unit_start + p, 8);
        w = __builtin_bswap64(w);
        next = bs.unit_start[p + 8];
    } else {
        uint8_t b[9];
        for (uint32_t i = 0; i < 9; ++i) {
            const uint64_t at = static_cast<uint64_t>(p) + i;
            b[i] = at < bs.unit_len ? bs.unit_start[at] : 0;
        }
        w = 0;
        for (int i = 0; i < 8; ++i) {
            w = (w << 8) | b[i];
        }
        next = b[8];
    }
    // (bit_pos 0 shifts the next byte out entirely.)
    return (w << bs.bit_pos) | (static_cast<uint32_t>(next) >> (8 - bs.bit_pos));
}

// The 64 bits from the current position when at least 9 bytes of the unit
// lie from there on (BitstreamRoom).
inline uint64_t BitstreamPeek64Unchecked(const Bitstream& bs) {
    const uint8_t* p = bs.unit_start + bs.byte_pos;
    uint64_t w;
    std::memcpy(&w, p, 8);
    w = __builtin_bswap64(w);
    return (w << bs.bit_pos) | (static_cast<uint32_t>(p[8]) >> (8 - bs.bit_pos));
}

// Whether `bytes` more bytes and the 9 of a 64-bit window lie in the unit
// from the current position.
inline bool BitstreamRoom(const Bitstream& bs, uint32_t bytes) {
    return bs.byte_pos <= bs.unit_len && bs.unit_len - bs.byte_pos >= bytes + 9;
}

// Shows n bits (0..32).
inline uint32_t BitstreamShowBits(const Bitstream& bs, uint32_t n) {
    return n == 0 ? 0 : static_cast<uint32_t>(BitstreamPeek64(bs) >> (64 - n));
}

inline void BitstreamSkip(Bitstream* bs, uint32_t n) {
    const uint32_t bits = bs->bit_pos + n;
    bs->byte_pos += bits >> 3;
    bs->bit_pos = bits & 7;
}

inline uint32_t BitstreamGetBits(Bitstream* bs, uint32_t n) {
    const uint32_t v = BitstreamShowBits(*bs, n);
    BitstreamSkip(bs, n);
    return v;
}

inline uint32_t BitstreamGetBit(Bitstream* bs) {
    return BitstreamGetBits(bs, 1);
}

inline void BitstreamByteAlign(Bitstream* bs) {
    if (bs->bit_pos != 0) {
        bs->bit_pos = 0;
        ++bs->byte_pos;
    }
}

// A coded quantiser (vop_quant, quant_scale) as the decoder uses it: 1..31.
[[nodiscard]] int32_t MP4DEC_limit_quant(uint32_t q);

// Number of significant bits of v (0 for 0).
[[nodiscard]] uint32_t MP4DEC_log2bin(uint32_t v);

// Reads headers up to and including one VOP header: kOk, kErrUnsupported or kErrStream.
Status MP4DEC_read_headers(Context* ctx);
// Before each macroblock: 0, or the first macroblock number of a video packet starting here.
[[nodiscard]] uint32_t MP4DEC_get_video_packet_header(Context* ctx);
// False where neither macroblock stuffing nor a video packet header can
// start (most macroblocks): no stuffing code at the position, and not the
// 16 zeros that open a resynchronisation marker after the stuffing bits up
// to the next byte boundary. MP4DEC_get_video_packet_header would read
// nothing there and return 0.
[[nodiscard]] inline bool MP4DEC_packet_header_may_start(const Context& ctx) {
    if (!BitstreamRoom(ctx.bs, 0)) {
        return true;
    }
    const uint64_t w = BitstreamPeek64Unchecked(ctx.bs);
    const uint32_t stuffing = ctx.coding_type == kVopI ? 9 : (ctx.coding_type == kVopP ? 10 : 0);
    if (stuffing != 0 && (w >> (64 - stuffing)) == 1) {
        return true;
    }
    return ((w << (8 - ctx.bs.bit_pos)) >> 48) == 0;
}
// True when a resynchronisation marker of 17 + extra bits follows the stuffing.
[[nodiscard]] bool MP4DEC_check_resync_marker(const Bitstream& bs, uint32_t extra);

// Quantisation matrices (quant_matrix.cpp).
extern const uint8_t MP4DEC_SCAN[3][64];
extern const uint8_t MP4DEC_DEFAULT_INTRA_MATRIX[64];
extern const uint8_t MP4DEC_DEFAULT_INTER_MATRIX[64];
// Reads up to 64 weights in zigzag order into raster order.
void MP4DEC_get_matrix(Bitstream* bs, uint8_t* matrix);
void MP4DEC_set_intra_matrix(int16_t* matrices, const uint8_t* matrix);
void MP4DEC_set_inter_matrix(int16_t* matrices, const uint8_t* matrix);
void MP4DEC_init_mpeg_matrix(int16_t* matrices);

}  // namespace mp4dec
