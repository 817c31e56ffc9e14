// Bit reader over the RBSP of one NAL unit: fixed-length fields, Exp-Golomb
// codes (ITU-T H.264 clause 9.1) and the CAVLC coded_block_pattern mapping.
// Each read loads the bytes under the position as one big-endian window;
// bytes past the end of the readable data read as zero, so no read leaves the
// access unit whatever the stream holds.
#pragma once

#include <cstdint>
#include <cstring>

#include <h264tables/CavlcTables.h>

#include "context.h"

namespace avcdec {

// nal_unit_type values the decoder reads; every other type is skipped.
enum NalType : int32_t {
    kNalSlice = 1,     // a coded slice of a picture other than an IDR picture
    kNalIdrSlice = 5,  // a coded slice of an IDR picture
    kNalSei = 6,
    kNalSps = 7,
    kNalPps = 8,
};

// Value of ue(v) codes that are too long (16 or more leading zero bits).
constexpr uint32_t kGolombInvalid = 0xFFFFFFFFu;
// Value of se(v) codes that are too long; outside every legal range.
constexpr int32_t kSignedGolombInvalid = INT32_MIN;

inline void AVCDEC264_init_bitstream(Bitstream* b, const uint8_t* data, const uint8_t* end) {
    b->data = data;
    b->pos = 0;
    b->end = end;
}

// The 64 bits from the position on, most significant first; at least 57 of
// them are stream bits (the rest are zero).
inline uint64_t Window64(const Bitstream* b) {
    const uint64_t byte = b->pos >> 3;
    const uint64_t avail = static_cast<uint64_t>(b->end - b->data);
    uint64_t w;
    if (byte + 8 <= avail) {
        std::memcpy(&w, b->data + byte, 8);
        w = __builtin_bswap64(w);
    } else {
        w = 0;
        for (uint64_t i = 0; i < 8; ++i) {
            w = (w << 8) | (byte + i < avail ? b->data[byte + i] : 0u);
        }
    }
    return w << (b->pos & 7);
}

inline uint32_t AVCDEC264_show_n_bits(const Bitstream* b, int n) {
    return n == 0 ? 0u : static_cast<uint32_t>(Window64(b) >> (64 - n));
}

inline void AVCDEC264_skip_n_bits(Bitstream* b, int n) {
    b->pos += static_cast<uint32_t>(n);
}

// n from 0 to 32.
inline uint32_t AVCDEC264_read_n_bits(Bitstream* b, int n) {
    const uint32_t v = AVCDEC264_show_n_bits(b, n);
    b->pos += static_cast<uint32_t>(n);
    return v;
}

inline uint32_t AVCDEC264_read_bit(Bitstream* b) {
    return AVCDEC264_read_n_bits(b, 1);
}

inline void AVCDEC264_stream_byte_align(Bitstream* b) {
    b->pos = (b->pos + 7) & ~7u;
}

inline uint32_t AVCDEC264_read_ue_golomb(Bitstream* b) {
    const uint64_t w = Window64(b);
    if (w == 0) {
        b->pos += 64;
        return kGolombInvalid;
    }
    const int lz = __builtin_clzll(w);
    const int len = 2 * lz + 1;
    b->pos += static_cast<uint32_t>(len);
    if (lz >= 16) {
        return kGolombInvalid;
    }
    return static_cast<uint32_t>(w >> (64 - len)) - 1;
}

inline int32_t AVCDEC264_read_se_golomb(Bitstream* b) {
    const uint32_t k = AVCDEC264_read_ue_golomb(b);
    if (k == kGolombInvalid) {
        return kSignedGolombInvalid;
    }
    return (k & 1) ? static_cast<int32_t>((k + 1) >> 1) : -static_cast<int32_t>(k >> 1);
}

// ue(v) of the 32-bit fields (codeNum up to 2^32 - 2, 31 leading zero bits
// at most); kGolombInvalid for longer codes.
inline uint32_t AVCDEC264_read_ue_golomb_long(Bitstream* b) {
    const uint64_t w = Window64(b);
    const int lz = w == 0 ? 64 : __builtin_clzll(w);
    if (lz < 16) {
        return AVCDEC264_read_ue_golomb(b);
    }
    if (lz > 31) {
        b->pos += static_cast<uint32_t>(2 * lz + 1);
        return kGolombInvalid;
    }
    b->pos += static_cast<uint32_t>(lz);
    return AVCDEC264_read_n_bits(b, lz + 1) - 1;
}

// se(v) of the 32-bit fields: -(2^31 - 1) to 2^31 - 1; kSignedGolombInvalid
// for longer codes.
inline int32_t AVCDEC264_read_se_golomb_long(Bitstream* b) {
    const uint32_t k = AVCDEC264_read_ue_golomb_long(b);
    if (k == kGolombInvalid) {
        return kSignedGolombInvalid;
    }
    return (k & 1) ? static_cast<int32_t>((k >> 1) + 1) : -static_cast<int32_t>(k >> 1);
}

// True while syntax data remain before the rbsp_stop_one_bit.
inline bool MoreRbspData(const Bitstream* b) {
    return b->pos < b->bit_length;
}

// Table 9-4 (chroma_format_idc 1): for codeNum k, byte 2k is the
// coded_block_pattern of Intra_4x4 and Intra_8x8 macroblocks, 2k + 1 of Inter.
inline constexpr const uint8_t (&AVCDEC264_NCBP)[48][2] = h264tables::kCodedBlockPattern;

// coded_block_pattern of a CAVLC macroblock; column 0 intra, 1 inter; -1 for
// a codeNum above 47.
inline int AVCDEC264_cavld_cbp(Bitstream* b, int column) {
    const uint32_t k = AVCDEC264_read_ue_golomb(b);
    if (k > 47) {
        return -1;
    }
    return AVCDEC264_NCBP[k][column];
}

// Removes every emulation-prevention byte 03 that follows two zero bytes,
// moving the rest down in place; returns the number of bytes removed.
int AVCDEC264_ebsp_to_rbsp(uint8_t* data, int32_t len);

}  // namespace avcdec
