/*
 * Writes, reads and alters RTP packets held as plain byte vectors. Write and Read mirror each
 * other, and Rewrap joins them to rebuild a packet around the same payload. The editors take the
 * packet list by value and return the changed list, so a test keeps its original. Blocks and
 * HeaderBlock give the length-prefixed form for the splitter, while Payload obtains real packets
 * from GStreamer, which ToDeviceJpeg can then convert.
 */
#include "RtpTools.h"

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <random>
#include <stdexcept>

#include <streamwriters/StreamWriters.h>

namespace rtptools {
namespace {

// Appends the low `bytes` bytes of `v`, highest first: 0x1234 with 2 gives 0x12, 0x34.
void Be(Bytes* out, uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The caller must make sure that `at + bytes` lies within the packet.
uint32_t BeAt(const Bytes& b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | b[at + static_cast<size_t>(i)];
    return v;
}

// The natural position of each zig-zag index (ITU-T T.81 figure A.6).
constexpr int kZigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                             12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                             35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                             58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

}  // namespace

Bytes Write(const Packet& p) {
    Bytes b;
    // Version 2 alone gives 0x80, and with padding 0xA0. The CSRC count has four bits, so a list
    // of more than 15 would not match the count.
    b.push_back(static_cast<uint8_t>((p.version << 6) | (p.padding != 0 ? 0x20 : 0) |
                                     (p.extension ? 0x10 : 0) | (p.csrc.size() & 0xF)));
    b.push_back(static_cast<uint8_t>((p.marker ? 0x80 : 0) | (p.payloadType & 0x7F)));
    Be(&b, p.sequence, 2);
    Be(&b, p.timeStamp, 4);
    Be(&b, p.ssrc, 4);
    for (uint32_t c : p.csrc) Be(&b, c, 4);
    if (p.extension) {
        Be(&b, 0xABAC, 2);
        // The length counts 32-bit words without the 4-byte extension header, so a body of 8 bytes
        // is stated as 2.
        Be(&b, static_cast<uint32_t>(p.extension->size() / 4), 2);
        b.insert(b.end(), p.extension->begin(), p.extension->end());
    }
    b.insert(b.end(), p.payload.begin(), p.payload.end());
    if (p.padding != 0) {
        // The last byte counts itself: padding 4 writes three zeros and then a 4.
        b.insert(b.end(), p.padding - 1, 0);
        b.push_back(p.padding);
    }
    return b;
}

Header Read(const Bytes& packet) {
    Header h{};
    h.marker = (packet[1] & 0x80) != 0;
    h.payloadType = packet[1] & 0x7F;
    h.sequence = static_cast<uint16_t>(BeAt(packet, 2, 2));
    h.timeStamp = BeAt(packet, 4, 4);
    // With two CSRCs and an 8-byte extension the payload starts at 12 + 8 + 4 + 8 = 32; the word
    // count is read at offset 22. The packet must hold the whole header it announces.
    size_t at = 12 + 4 * static_cast<size_t>(packet[0] & 0xF);
    if ((packet[0] & 0x10) != 0) at += 4 + 4 * static_cast<size_t>(BeAt(packet, at + 2, 2));
    h.payloadOffset = at;
    h.payloadEnd = packet.size() - ((packet[0] & 0x20) != 0 ? packet.back() : 0);
    return h;
}

Bytes DescriptorPacket(uint16_t sequence, uint32_t timeStamp, const Bytes& descriptors) {
    Packet p;
    p.payloadType = 112;
    p.sequence = sequence;
    p.timeStamp = timeStamp;
    Bytes body = descriptors;
    // Rounds up to whole words: 5 bytes become 8, and 8 stay 8.
    body.resize((body.size() + 3) / 4 * 4, 0);
    p.extension = body;
    return Write(p);
}

Packets ReadStreamFile(const std::string& path) {
    const Bytes file = peers::ReadFile(path);
    Packets out;
    // A single byte left at the end stops the loop quietly, while a packet shorter than its length
    // prefix throws.
    for (size_t at = 0; at + 2 <= file.size();) {
        const size_t n = BeAt(file, at, 2);
        if (at + 2 + n > file.size()) throw std::runtime_error("cut rtpstreampay file " + path);
        out.emplace_back(file.begin() + static_cast<ptrdiff_t>(at + 2),
                         file.begin() + static_cast<ptrdiff_t>(at + 2 + n));
        at += 2 + n;
    }
    return out;
}

Bytes Blocks(const Packets& packets) {
    Bytes out;
    for (const Bytes& p : packets) {
        const auto n = static_cast<uint32_t>(p.size());
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

Bytes HeaderBlock(uint16_t video, uint16_t audio, uint8_t channels, uint8_t bits,
                  uint32_t sampleRate, uint32_t bitRate) {
    // The media header goes through Blocks as if it were a packet, which puts the length word in
    // front.
    return Blocks(
        {streamwriters::MediaInfoHeader(4, video, audio, channels, bits, sampleRate, bitRate)});
}

Packets Drop(Packets p, size_t index) {
    p.erase(p.begin() + static_cast<ptrdiff_t>(index));
    return p;
}

Packets Swap(Packets p, size_t a, size_t b) {
    std::swap(p[a], p[b]);
    return p;
}

Packets Duplicate(Packets p, size_t index) {
    // The copy lands right behind the original with the same sequence number.
    const Bytes copy = p[index];
    p.insert(p.begin() + static_cast<ptrdiff_t>(index) + 1, copy);
    return p;
}

Packets Cut(Packets p, size_t index, size_t keep) {
    // A `keep` beyond the packet's size leaves it as it is; a cut never lengthens.
    p[index].resize(std::min(keep, p[index].size()));
    return p;
}

Packets FlipBits(Packets p, uint32_t seed, size_t count, size_t from) {
    // The generator's sequence is fixed by the standard, so a seed names the same damage on every
    // run.
    std::mt19937 rng(seed);
    for (size_t i = 0; i < count; ++i) {
        Bytes& packet = p[rng() % p.size()];
        // A packet with nothing past `from` uses up its turn, so fewer than `count` bits may flip.
        // The same bit can also be drawn twice and return to its old value.
        if (packet.size() <= from) continue;
        const size_t at = from + rng() % (packet.size() - from);
        packet[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
    }
    return p;
}

Bytes Rewrap(const Bytes& packet, std::vector<uint32_t> csrc, std::optional<Bytes> extension,
             uint8_t padding) {
    const Header h = Read(packet);
    Packet p;
    p.marker = h.marker;
    p.payloadType = h.payloadType;
    p.sequence = h.sequence;
    p.timeStamp = h.timeStamp;
    // Header has no SSRC field, so it is read straight from its place at offset 8.
    p.ssrc = BeAt(packet, 8, 4);
    p.csrc = std::move(csrc);
    p.extension = std::move(extension);
    p.padding = padding;
    p.payload.assign(packet.begin() + static_cast<ptrdiff_t>(h.payloadOffset),
                     packet.begin() + static_cast<ptrdiff_t>(h.payloadEnd));
    return Write(p);
}

void ScaledJpegTables(int q, uint8_t luma[64], uint8_t chroma[64]) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    c.in_color_space = JCS_YCbCr;
    c.input_components = 3;
    jpeg_set_defaults(&c);
    // TRUE keeps the entries within the baseline range of 1 to 255, so the casts to a byte below
    // lose nothing.
    jpeg_set_quality(&c, q, TRUE);
    for (int k = 0; k < 64; ++k) {
        // libjpeg stores its tables in natural order, so they are reordered here: index 2 takes
        // entry 8.
        luma[k] = static_cast<uint8_t>(c.quant_tbl_ptrs[0]->quantval[kZigZag[k]]);
        chroma[k] = static_cast<uint8_t>(c.quant_tbl_ptrs[1]->quantval[kZigZag[k]]);
    }
    jpeg_destroy_compress(&c);
}

Packets ToDeviceJpeg(const Packets& packets, uint8_t q) {
    uint8_t luma[64];
    uint8_t chroma[64];
    ScaledJpegTables(q, luma, chroma);
    Packets out;
    for (const Bytes& packet : packets) {
        const Header h = Read(packet);
        Bytes head(packet.begin(), packet.begin() + static_cast<ptrdiff_t>(h.payloadOffset));
        Bytes jpeg(packet.begin() + static_cast<ptrdiff_t>(h.payloadOffset),
                   packet.begin() + static_cast<ptrdiff_t>(h.payloadEnd));
        // The fragment offset is 24 bits wide, behind the type-specific byte. Zero marks the first
        // packet of a picture, the one that carries the tables.
        const uint32_t offset = BeAt(jpeg, 1, 3);
        // One packet without Q 255 rejects the whole stream, not just that packet.
        if (jpeg[5] != 255) return {};
        jpeg[5] = q;
        if (offset == 0) {
            // Main header (8), then the table header (4) and the tables.
            const size_t length = BeAt(jpeg, 10, 2);
            // Two 8-bit tables of 64 entries make 128 bytes, luma at 12 to 75 and chroma at 76 to
            // 139. With the 4-byte table header, 132 bytes are then removed.
            if (length != 128 || jpeg[9] != 0 || !std::equal(luma, luma + 64, jpeg.begin() + 12) ||
                !std::equal(chroma, chroma + 64, jpeg.begin() + 76))
                return {};
            jpeg.erase(jpeg.begin() + 8, jpeg.begin() + 12 + static_cast<ptrdiff_t>(length));
        }
        // The padding bytes were already left out by payloadEnd. With the flag still set, a reader
        // would take the last image byte for a padding count.
        head[0] &= static_cast<uint8_t>(~0x20);  // no padding in the rewritten packet
        head.insert(head.end(), jpeg.begin(), jpeg.end());
        out.push_back(std::move(head));
    }
    return out;
}

Packets Payload(const peers::TempDir& dir, const std::string& name, const std::string& source,
                const std::string& payloader) {
    const std::string path = dir.Path(name + ".rtp");
    const std::string cmd = "gst-launch-1.0 -q " + source + " ! " + payloader +
                            " ! rtpstreampay ! filesink location='" + path + "'";
    // The packets are read back after the pipeline has finished, so the file is complete by then.
    if (!peers::Run(cmd)) throw std::runtime_error("GStreamer failed: " + cmd);
    return ReadStreamFile(path);
}

}  // namespace rtptools
