/*
 * Builds a baseline JPEG header in memory as a fixed run of segments, and derives scaled
 * quantisation tables for it. The helpers each write one segment part and return the position
 * after it, so the calls must stay in file order. The output buffer's size is not checked here: it
 * must hold 618 bytes.
 */
#include "JpegHeader.h"

#include <cstring>

#include <jpegtables/JpegTables.h>
#include <rtpdemux/RTPDemux.h>

namespace mp {
namespace {

constexpr char kComment[] = "zanthorix";

// The length counts its own two bytes but not the two marker bytes, so a table segment of length
// 67 occupies 69.
uint8_t* Marker(uint8_t* p, uint8_t code, uint32_t length) {
    p[0] = 0xFF;
    p[1] = code;
    p[2] = static_cast<uint8_t>(length >> 8);
    p[3] = static_cast<uint8_t>(length);
    return p + 4;
}

uint8_t* Quant(uint8_t* p, uint8_t id, const uint8_t table[64]) {
    p = Marker(p, 0xDB, 67);
    *p++ = id;  // 8-bit precision
    std::memcpy(p, table, 64);
    return p + 64;
}

uint8_t* Huffman(uint8_t* p, uint8_t classAndId, const jpegtables::HuffSpec& huff) {
    p = Marker(p, 0xC4, 3 + 16 + huff.count);
    *p++ = classAndId;
    std::memcpy(p, huff.bits, 16);
    std::memcpy(p + 16, huff.values, huff.count);
    return p + 16 + huff.count;
}

}  // namespace

void RtpJpegTables(uint32_t q, uint8_t luma[64], uint8_t chroma[64]) {
    using jpegtables::kZigZag;
    const int scale = jpegtables::QualityScale(q > 100 ? 100 : static_cast<int>(q));
    // Entries are picked in zig-zag order because Quant copies them unchanged into the segment.
    for (int i = 0; i < 64; ++i) {
        luma[i] = jpegtables::ScaledQuant(jpegtables::kLumaQuant[kZigZag[i]], scale);
        chroma[i] = jpegtables::ScaledQuant(jpegtables::kChromaQuant[kZigZag[i]], scale);
    }
}

void WriteRtpJpegHeader(uint8_t* out, uint32_t width, uint32_t height, const uint8_t luma[64],
                        const uint8_t chroma[64]) {
    uint8_t* p = out;
    *p++ = 0xFF;
    *p++ = 0xD8;
    // The terminating zero is left out: 9 characters give length 11.
    p = Marker(p, 0xFE, 2 + sizeof(kComment) - 1);
    std::memcpy(p, kComment, sizeof(kComment) - 1);
    p += sizeof(kComment) - 1;
    p = Quant(p, 0, luma);
    p = Quant(p, 1, chroma);
    p = Marker(p, 0xC0, 17);
    *p++ = 8;
    *p++ = static_cast<uint8_t>(height >> 8);
    *p++ = static_cast<uint8_t>(height);
    *p++ = static_cast<uint8_t>(width >> 8);
    *p++ = static_cast<uint8_t>(width);
    *p++ = 3;
    // Triples of component id, sampling factors and quantisation table; 0x22 against 0x11 halves
    // chroma both ways.
    const uint8_t components[9] = {1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1};
    std::memcpy(p, components, 9);
    p += 9;
    p = Huffman(p, 0x00, jpegtables::kDcLuma);
    p = Huffman(p, 0x10, jpegtables::kAcLuma);
    p = Huffman(p, 0x01, jpegtables::kDcChroma);
    p = Huffman(p, 0x11, jpegtables::kAcChroma);
    p = Marker(p, 0xDA, 12);
    const uint8_t scan[10] = {3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0};
    std::memcpy(p, scan, 10);
    p += 10;
    (void)p;
}

// RTPDemux.cpp places the picture data at this offset, so a segment changed in size must change
// the constant too.
static_assert(2 + 13 + 2 * 69 + 19 + 2 * 33 + 2 * 183 + 14 == RTP_JPEG_HEADER_SIZE);

}  // namespace mp
