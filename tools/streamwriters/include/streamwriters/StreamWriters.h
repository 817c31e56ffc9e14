// Test-side writers of the streams a device sends: the maker's own stream
// format (media header, groups, blocks, packed dates, time ticks, optional
// encryption) and MPEG-2 program and transport streams with the private
// descriptors 0x40 to 0x44, private stream types and scrambling control.
// Written from the stream layouts alone; they share no code with the player.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace streamwriters {

using Bytes = std::vector<uint8_t>;

// AES (FIPS-197) forward cipher under a 128-bit key with `rounds` rounds (10
// is AES-128; fewer cut the schedule to its head), in ECB mode over the first
// min(length, 4096) bytes rounded down to whole blocks.
void AesEncrypt(const uint8_t key[16], uint8_t* data, size_t length, int rounds);

// ---- The 40-byte media header ----
Bytes MediaInfoHeader(uint16_t systemFormat, uint16_t video, uint16_t audio, uint8_t channels = 1,
                      uint8_t bits = 16, uint32_t sampleRate = 8000, uint32_t bitRate = 64000);
Bytes FileHeader(const char magic[4], uint32_t version, uint16_t standard, uint16_t channelCode,
                 uint16_t bits, uint32_t sampleRate, uint32_t resolution, uint32_t audioFileCode,
                 uint8_t pictureFlags);

// ---- Own stream format ----
struct OwnBlock {
    uint16_t type;  // 0x1001/2 audio, 0x1003 I, 0x1004 P, 0x1005 B
    uint32_t flags = 0;
    Bytes payload;
    uint16_t version = 7;
};

struct OwnGroup {
    uint32_t frameNumber = 0;
    uint32_t ticks = 0;  // 1/64 s
    uint32_t marker = 0;
    uint32_t resolution = 0x1001;
    uint32_t groupType = 0x1001;
    uint32_t frameRate = 25;  // 0: the reader derives it
    uint16_t detail = 0;      // time detail word
    uint32_t packedDate = 0;
    std::vector<OwnBlock> blocks;
};

uint32_t PackDate(int year, int month, int day, int hour, int minute, int second);
// The time detail word: valid bit, date milliseconds and extra milliseconds.
uint16_t DetailWord(uint32_t dateMs, uint32_t extraMs);
// Appends a group; blocks flagged 0x100 are encrypted with 3 rounds under
// `key` (when given).
void AppendGroup(Bytes* out, const OwnGroup& group, const uint8_t* key = nullptr);

// ---- MPEG-2 private descriptors ----
Bytes Descriptor40(int year, int month, int day, int hour, int minute, int second, int ms,
                   int mode = 0);
Bytes Descriptor41(const uint8_t body[16]);
Bytes Descriptor42(int width, int height, bool interlaced, int bFrames, uint32_t period90k);
Bytes Descriptor43(int channels, uint32_t sampleRate, uint32_t bitRate);
Bytes Descriptor44(uint16_t a, uint16_t b, uint16_t c, uint16_t d);

struct MuxStream {
    uint8_t streamType;
    uint8_t streamId;  // program stream; the PES stream id in both
    uint16_t pid;      // transport stream
    Bytes descriptors;
};

struct PesOptions {
    std::optional<uint64_t> pts;  // 90 kHz
    std::optional<uint64_t> dts;
    uint8_t scrambling = 0;
    // The private frame flags written (inverted) into the last stuffing byte:
    // bit 0 frame complete, bit 1 flag A, bit 2 flag B.
    std::optional<uint8_t> frameFlags;
};

// ISO/IEC 13818-1 CRC-32 of PSI sections.
uint32_t Crc32Mpeg(const uint8_t* data, size_t length);

class PsMuxer {
public:
    PsMuxer(std::vector<MuxStream> streams, Bytes programDescriptors)
        : m_streams(std::move(streams)), m_programDescriptors(std::move(programDescriptors)) {}
    // A pack header; with a counter, 6 stuffing bytes carry it in bytes 2 to 5.
    void Pack(uint64_t scr90k, std::optional<uint32_t> counter = std::nullopt);
    void Map();
    // One PES packet per 65000 bytes of the frame; every one carries `opt`.
    void Pes(size_t stream, const Bytes& frame, const PesOptions& opt);
    void End();
    Bytes& Out() { return m_out; }

private:
    std::vector<MuxStream> m_streams;
    Bytes m_programDescriptors;
    Bytes m_out;
};

class TsMuxer {
public:
    TsMuxer(std::vector<MuxStream> streams, Bytes programDescriptors, uint16_t programNumber = 1,
            uint16_t pmtPid = 0x100)
        : m_streams(std::move(streams)),
          m_programDescriptors(std::move(programDescriptors)),
          m_program(programNumber),
          m_pmtPid(pmtPid) {}
    void Pat();
    void Pmt();
    // The PES packet over as many transport packets as it needs; the first
    // carries the PCR when given.
    void Pes(size_t stream, const Bytes& frame, const PesOptions& opt,
             std::optional<uint64_t> pcr90k = std::nullopt);
    Bytes& Out() { return m_out; }

private:
    void Section(uint16_t pid, const Bytes& section);
    std::vector<MuxStream> m_streams;
    Bytes m_programDescriptors;
    uint16_t m_program;
    uint16_t m_pmtPid;
    uint8_t m_cc[0x2000] = {};
    Bytes m_out;
};

}  // namespace streamwriters
