// The JPEG header put in front of the first fragment of an RTP/JPEG frame
// (RFC 2435): SOI, a comment, two quantisation tables, a baseline frame
// header of three components (4:2:0), the four Huffman tables of ITU-T T.81
// Annex K and a scan header, 618 bytes in all.
#pragma once

#include <cstdint>

namespace mp {

// The luminance and chrominance tables of ITU-T T.81 Annex K scaled for Q by
// the rule of RFC 2435 (Q 0 counts as 1, 100 and above as 100), zig-zag order.
void RtpJpegTables(uint32_t q, uint8_t luma[64], uint8_t chroma[64]);

// Writes the 618-byte header for a picture of width x height pixels with
// the given tables (zig-zag order) at `out`.
void WriteRtpJpegHeader(uint8_t* out, uint32_t width, uint32_t height, const uint8_t luma[64],
                        const uint8_t chroma[64]);

}  // namespace mp
