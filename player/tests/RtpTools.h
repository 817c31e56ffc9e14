// Test-side RTP tools, written from RFC 3550, 6184 and 2435 alone (they share
// no code with the player): a packet writer (CSRC lists, header extensions,
// padding; the private descriptor packets of payload type 112; G.722.1
// packets), the reader of GStreamer's rtpstreampay files, a packet editor
// (drop, swap, duplicate, cut, flip bits), a rewriter of RTP/JPEG to the
// device's form (Q 1 to 99, no in-band tables) and GStreamer payloaders run
// at test time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <testsupport/MediaPeers.h>

namespace rtptools {

using Bytes = std::vector<uint8_t>;
using Packets = std::vector<Bytes>;

struct Packet {
    uint8_t version = 2;
    bool marker = false;
    uint8_t payloadType = 96;
    uint16_t sequence = 0;
    uint32_t timeStamp = 0;
    uint32_t ssrc = 0x1234;
    std::vector<uint32_t> csrc;
    std::optional<Bytes> extension;  // the body (a multiple of 4 bytes), behind profile 0xABAC
    uint8_t padding = 0;             // bytes of padding, the count in the last one
    Bytes payload;
};

Bytes Write(const Packet& p);

// The fields of a packet as its header states them (no checks).
struct Header {
    bool marker;
    uint8_t payloadType;
    uint16_t sequence;
    uint32_t timeStamp;
    size_t payloadOffset;  // after the CSRC list and the extension
    size_t payloadEnd;     // before the padding
};
Header Read(const Bytes& packet);

// A packet of payload type 112 whose header extension holds `descriptors`
// (zero-filled to a multiple of 4 bytes).
Bytes DescriptorPacket(uint16_t sequence, uint32_t timeStamp, const Bytes& descriptors);

// The packets of a GStreamer rtpstreampay file (2-byte big-endian lengths).
Packets ReadStreamFile(const std::string& path);
// The packets as the player's stream source stores them: each led by its
// u32 little-endian length.
Bytes Blocks(const Packets& packets);
// The media header as the stream source hands it to the RTP splitter: a u32
// length word of 40, then the header.
Bytes HeaderBlock(uint16_t video, uint16_t audio, uint8_t channels = 1, uint8_t bits = 16,
                  uint32_t sampleRate = 8000, uint32_t bitRate = 64000);

// ---- Packet editor ----
Packets Drop(Packets p, size_t index);
Packets Swap(Packets p, size_t a, size_t b);
Packets Duplicate(Packets p, size_t index);
Packets Cut(Packets p, size_t index, size_t keep);  // keeps the first `keep` bytes
// Flips `count` bits at positions drawn from `seed`, past the first `from` bytes of each packet.
Packets FlipBits(Packets p, uint32_t seed, size_t count, size_t from = 0);
// Rewrites header fields of one packet in place of its bytes: a CSRC list,
// an extension or padding around the same payload.
Bytes Rewrap(const Bytes& packet, std::vector<uint32_t> csrc, std::optional<Bytes> extension,
             uint8_t padding);

// ---- RTP/JPEG ----
// The device's form of a Q 255 RTP/JPEG stream: Q `q` in every packet and the
// in-band tables removed. Fails (empty) unless the tables of each frame are
// the Annex K tables scaled for `q` (RFC 2435), so that the picture is unchanged.
Packets ToDeviceJpeg(const Packets& packets, uint8_t q);
// The Annex K tables scaled for Q by RFC 2435 (Q 1 to 99), zig-zag order.
void ScaledJpegTables(int q, uint8_t luma[64], uint8_t chroma[64]);

// ---- GStreamer payloaders ----
// Runs `source` ! `payloader` ! rtpstreampay ! filesink and reads the packets.
Packets Payload(const peers::TempDir& dir, const std::string& name, const std::string& source,
                const std::string& payloader);

}  // namespace rtptools
