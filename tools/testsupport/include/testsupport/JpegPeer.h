// libjpeg as the peer of the snapshot encoder: decoding a JPEG to its
// planes with what its headers say, and libjpeg's own 4:2:0 encoding of the
// same planes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace jpegpeer {

using Bytes = std::vector<uint8_t>;

struct Component {
    int id;
    int h;  // sampling factors
    int v;
    int quantTable;
};

struct Decoded {
    bool ok = false;
    std::string error;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<std::string> comments;
    std::vector<Component> components;
    std::vector<uint16_t> quant[2];  // natural order
    // Huffman tables as read: bits[1..16] then the symbols, DC 0, AC 0, DC 1, AC 1.
    std::vector<uint8_t> huffman[4];
    Bytes y, cb, cr;  // planes: width x height, and half of each for chroma
};

Decoded Decode(const Bytes& jpeg);
// The quantisation tables (natural order) of jpeg_set_quality(quality, TRUE).
std::vector<uint16_t> ReferenceQuant(int quality, int table);
// libjpeg's standard Huffman tables in the layout of Decoded::huffman.
std::vector<uint8_t> ReferenceHuffman(int index);
// libjpeg's encoding of planar 4:2:0 planes (Y, Cb, Cr) at a quality.
Bytes Encode(const Bytes& y, const Bytes& cb, const Bytes& cr, uint32_t width, uint32_t height,
             int quality);

// PSNR in dB over the three planes together.
double Psnr(const Bytes& y0, const Bytes& cb0, const Bytes& cr0, const Bytes& y1, const Bytes& cb1,
            const Bytes& cr1);

}  // namespace jpegpeer
