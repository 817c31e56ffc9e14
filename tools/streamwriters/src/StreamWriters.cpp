/*
 * Builds test streams in memory: two kinds of 40-byte media header, groups of an own stream
 * format, and MPEG program and transport streams with private descriptors. The descriptor
 * functions return raw bytes that a caller joins and hands to a muxer, whose Map or Pmt copies
 * them into its tables. Both muxers append to m_out in call order and take their PES header fields
 * from PesHeaderTail. TsMuxer also keeps a continuity counter per PID in m_cc, shared by tables
 * and media. AppendGroup writes little-endian numbers and encrypts flagged payloads through
 * AesEncrypt, while the MPEG fields are big-endian.
 */
#include <streamwriters/StreamWriters.h>

#include <array>
#include <cstring>

namespace streamwriters {
namespace {

uint8_t Mul2(uint8_t x) {
    return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0));
}

// Shift-and-add multiplication: a is doubled once per bit of b and XORed in where the bit is set,
// so b = 3 gives a ^ Mul2(a).
uint8_t GfMul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    for (; b != 0; b >>= 1, a = Mul2(a)) {
        if (b & 1) r ^= a;
    }
    return r;
}

// The S-box from its definition: multiplicative inverse in GF(2^8), then the
// affine transform of FIPS-197 5.1.1.
std::array<uint8_t, 256> MakeSbox() {
    std::array<uint8_t, 256> s{};
    for (int x = 0; x < 256; ++x) {
        uint8_t inv = 0;
        // Finds the inverse by trying each y in turn. Zero has no inverse, so the loop is skipped
        // for it and inv stays 0, which makes s[0] = 0x63.
        for (int y = 1; y < 256 && x != 0; ++y) {
            if (GfMul(static_cast<uint8_t>(x), static_cast<uint8_t>(y)) == 1) {
                inv = static_cast<uint8_t>(y);
                break;
            }
        }
        uint8_t b = inv;
        uint8_t r = 0x63;
        // XORs in the inverse and its rotations by 1 to 4 bits. For x = 1 the inverse is 1, the
        // sum 1 ^ 2 ^ 4 ^ 8 ^ 16 is 0x1F, and 0x1F ^ 0x63 = 0x7C.
        for (int i = 0; i < 5; ++i) {
            r ^= b;
            b = static_cast<uint8_t>((b << 1) | (b >> 7));
        }
        s[x] = r;
    }
    return s;
}

const std::array<uint8_t, 256>& Sbox() {
    static const std::array<uint8_t, 256> s = MakeSbox();
    return s;
}

// The AES-128 key schedule, run only as far as needed: w must hold 16 * (rounds + 1) bytes, 64 for
// 3 rounds. The first 16 are the key itself.
void Expand(const uint8_t key[16], uint8_t* w, int rounds) {
    const auto& s = Sbox();
    std::memcpy(w, key, 16);
    uint8_t rcon = 1;
    for (int i = 4; i < 4 * (rounds + 1); ++i) {
        uint8_t t[4];
        std::memcpy(t, w + 4 * (i - 1), 4);
        if (i % 4 == 0) {
            // t[0] is overwritten first, so its old value is kept for t[3], which closes the
            // rotation.
            const uint8_t f = t[0];
            t[0] = static_cast<uint8_t>(s[t[1]] ^ rcon);
            t[1] = s[t[2]];
            t[2] = s[t[3]];
            t[3] = s[f];
            rcon = Mul2(rcon);
        }
        for (int j = 0; j < 4; ++j) w[4 * i + j] = static_cast<uint8_t>(w[4 * (i - 4) + j] ^ t[j]);
    }
}

void EncryptBlock(uint8_t* st, const uint8_t* w, int rounds) {
    const auto& s = Sbox();
    auto addKey = [&](int r) {
        for (int i = 0; i < 16; ++i) st[i] ^= w[16 * r + i];
    };
    auto subShift = [&] {
        // SubBytes and ShiftRows in one pass. Row r comes from r columns further on, so writing
        // straight into st would destroy bytes that later columns still read.
        uint8_t t[16];
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r) t[4 * c + r] = s[st[4 * ((c + r) % 4) + r]];
        std::memcpy(st, t, 16);
    };
    auto mix = [&] {
        for (int c = 0; c < 4; ++c) {
            uint8_t* a = st + 4 * c;
            const uint8_t a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
            a[0] = static_cast<uint8_t>(Mul2(a0) ^ (Mul2(a1) ^ a1) ^ a2 ^ a3);
            a[1] = static_cast<uint8_t>(a0 ^ Mul2(a1) ^ (Mul2(a2) ^ a2) ^ a3);
            a[2] = static_cast<uint8_t>(a0 ^ a1 ^ Mul2(a2) ^ (Mul2(a3) ^ a3));
            a[3] = static_cast<uint8_t>((Mul2(a0) ^ a0) ^ a1 ^ a2 ^ Mul2(a3));
        }
    };
    addKey(0);
    for (int r = 1; r < rounds; ++r) {
        subShift();
        mix();
        addKey(r);
    }
    subShift();
    addKey(rounds);
}

void Put16(Bytes* o, uint32_t v) {
    o->push_back(static_cast<uint8_t>(v >> 8));
    o->push_back(static_cast<uint8_t>(v));
}

void Le(Bytes* o, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) o->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The 5-byte PES form of a 33-bit time stamp with its 4-bit prefix.
void Stamp(Bytes* o, uint8_t prefix, uint64_t t) {
    // The 33 bits are split 3, 15 and 15, each part followed by a marker bit of 1. For t = 90000
    // and prefix 2 the bytes are 21 00 05 BF 21.
    o->push_back(static_cast<uint8_t>((prefix << 4) | (((t >> 30) & 7) << 1) | 1));
    o->push_back(static_cast<uint8_t>(t >> 22));
    o->push_back(static_cast<uint8_t>((((t >> 15) & 0x7F) << 1) | 1));
    o->push_back(static_cast<uint8_t>(t >> 7));
    o->push_back(static_cast<uint8_t>(((t & 0x7F) << 1) | 1));
}

// PES header bytes 6 onwards (flags, header data) for `opt`.
Bytes PesHeaderTail(const PesOptions& opt) {
    Bytes h;
    h.push_back(static_cast<uint8_t>(0x80 | (opt.scrambling << 4)));
    uint8_t flags = 0;
    if (opt.pts) flags |= 0x80;
    // A DTS counts only together with a PTS, whose prefix then changes from 2 to 3. A DTS alone is
    // left out.
    if (opt.pts && opt.dts) flags |= 0x40;
    h.push_back(flags);
    Bytes data;
    if (opt.pts) Stamp(&data, opt.dts ? 3 : 2, *opt.pts);
    if (opt.pts && opt.dts) Stamp(&data, 1, *opt.dts);
    // The frame flags are stored inverted, so 1 becomes 0xFE. No bit in flags announces this byte;
    // it is only covered by the header data length.
    if (opt.frameFlags) data.push_back(static_cast<uint8_t>(~*opt.frameFlags));
    h.push_back(static_cast<uint8_t>(data.size()));
    h.insert(h.end(), data.begin(), data.end());
    return h;
}

}  // namespace

// Encrypts in place the whole 16-byte blocks within the first 4096 bytes, each on its own with the
// same key. The rest stays clear: of 100 bytes 96 are encrypted, of 5000 bytes 4096. The schedule
// buffer holds 11 round keys, so rounds may be at most 10.
void AesEncrypt(const uint8_t key[16], uint8_t* data, size_t length, int rounds) {
    uint8_t w[176];
    Expand(key, w, rounds);
    const size_t head = (length < 4096 ? length : 4096) & ~static_cast<size_t>(15);
    for (size_t off = 0; off < head; off += 16) EncryptBlock(data + off, w, rounds);
}

Bytes MediaInfoHeader(uint16_t systemFormat, uint16_t video, uint16_t audio, uint8_t channels,
                      uint8_t bits, uint32_t sampleRate, uint32_t bitRate) {
    Bytes h = {'I', 'M', 'Z', 'X', 0, 0, 0, 0};
    Le(&h, systemFormat, 2);
    Le(&h, video, 2);
    Le(&h, audio, 2);
    h.push_back(channels);
    h.push_back(bits);
    Le(&h, sampleRate, 4);
    Le(&h, bitRate, 4);
    h.resize(40, 0);
    return h;
}

// magic needs four characters and no terminator. The version lands at offset 8, the gap up to 18
// is zero, and the fields from there end at offset 37, before the padding to 40.
Bytes FileHeader(const char magic[4], uint32_t version, uint16_t standard, uint16_t channelCode,
                 uint16_t bits, uint32_t sampleRate, uint32_t resolution, uint32_t audioFileCode,
                 uint8_t pictureFlags) {
    Bytes h(magic, magic + 4);
    Le(&h, 0, 4);
    Le(&h, version, 4);
    h.resize(18, 0);
    Le(&h, standard, 2);
    Le(&h, channelCode, 2);
    Le(&h, bits, 2);
    Le(&h, sampleRate, 4);
    Le(&h, resolution, 4);
    Le(&h, audioFileCode, 4);
    h.push_back(pictureFlags);
    h.resize(40, 0);
    return h;
}

// Packs a date into 32 bits: 6 for the year since 2000, then 4, 5, 5, 6 and 6 for month to second.
// Nothing is masked, so a value out of range spills into other fields; years run from 2000 to
// 2063. 2024-12-31 23:59:59 becomes 0x633F7EFB.
uint32_t PackDate(int year, int month, int day, int hour, int minute, int second) {
    return (static_cast<uint32_t>(year - 2000) << 26) | (static_cast<uint32_t>(month) << 22) |
           (static_cast<uint32_t>(day) << 17) | (static_cast<uint32_t>(hour) << 12) |
           (static_cast<uint32_t>(minute) << 6) | static_cast<uint32_t>(second);
}

// Bit 15 is set, dateMs takes bits 5 to 14 and extraMs bits 0 to 3. For 500 and 8 that is 0x8000 |
// 0x3E80 | 8 = 0xBE88.
uint16_t DetailWord(uint32_t dateMs, uint32_t extraMs) {
    return static_cast<uint16_t>(0x8000 | ((dateMs & 0x3FF) << 5) | (extraMs & 0xF));
}

// Appends a 48-byte group header and, for each block, a 20-byte header with its payload. Frame
// number, marker, block count and frame rate are stored with 0x1000 added, so two blocks are
// written as 0x1002.
void AppendGroup(Bytes* out, const OwnGroup& g, const uint8_t* key) {
    Le(out, 1, 4);
    Le(out, g.frameNumber + 0x1000, 4);
    Le(out, g.ticks, 4);
    Le(out, g.marker + 0x1000, 4);
    Le(out, static_cast<uint32_t>(g.blocks.size()) + 0x1000, 4);
    Le(out, g.resolution, 4);
    Le(out, g.groupType, 4);
    Le(out, g.frameRate + 0x1000, 4);
    Le(out, g.detail, 2);
    out->resize(out->size() + 10, 0);
    Le(out, g.packedDate, 4);
    for (const OwnBlock& b : g.blocks) {
        Le(out, b.type, 2);
        Le(out, b.version, 2);
        Le(out, 0, 4);
        Le(out, b.flags, 4);
        out->push_back(15);
        out->push_back(2);
        out->push_back(0);
        out->push_back(0);
        Le(out, static_cast<uint32_t>(b.payload.size()), 4);
        const size_t at = out->size();
        out->insert(out->end(), b.payload.begin(), b.payload.end());
        // Encryption keeps the payload size, so the length written above stays right. With a null
        // key the flag is still written but the payload stays clear.
        if ((b.flags & 0x100) != 0 && key != nullptr)
            AesEncrypt(key, out->data() + at, b.payload.size(), 3);
    }
}

// Packs the time into d[6] to d[11] without gaps, so day, minute, second and ms each straddle two
// bytes. 2024-02-29 23:59:59.900 with mode 1 gives 18 2E DF BE DC 21. As in the other descriptors,
// d[1] counts the bytes after itself.
Bytes Descriptor40(int year, int month, int day, int hour, int minute, int second, int ms,
                   int mode) {
    Bytes d(16, 0);
    d[0] = 0x40;
    d[1] = 14;
    d[2] = 'X';
    d[3] = 'Z';
    d[6] = static_cast<uint8_t>(year - 2000);
    d[7] = static_cast<uint8_t>((month << 4) | ((day >> 1) & 0xF));
    d[8] = static_cast<uint8_t>(((day & 1) << 7) | ((hour & 0x1F) << 2) | ((minute >> 4) & 3));
    d[9] = static_cast<uint8_t>(((minute & 0xF) << 4) | ((second >> 2) & 0xF));
    d[10] = static_cast<uint8_t>(((second & 3) << 6) | ((ms >> 5) & 0x1F));
    d[11] = static_cast<uint8_t>(((ms & 0x1F) << 3) | (mode & 7));
    return d;
}

Bytes Descriptor41(const uint8_t body[16]) {
    Bytes d(20, 0);
    d[0] = 0x41;
    d[1] = 18;
    d[2] = 'X';
    d[3] = 'Z';
    for (int i = 0; i < 16; ++i) d[4 + i] = body[i];
    return d;
}

// The period is a 23-bit number set one bit to the left in d[13] to d[15]: 3600 becomes 7200,
// bytes 00 1C 20. bFrames keeps just its low two bits.
Bytes Descriptor42(int width, int height, bool interlaced, int bFrames, uint32_t period90k) {
    Bytes d(16, 0);
    d[0] = 0x42;
    d[1] = 14;
    d[6] = static_cast<uint8_t>(width >> 8);
    d[7] = static_cast<uint8_t>(width);
    d[8] = static_cast<uint8_t>(height >> 8);
    d[9] = static_cast<uint8_t>(height);
    d[10] = static_cast<uint8_t>((interlaced ? 0x80 : 0) | ((bFrames & 3) << 5));
    d[13] = static_cast<uint8_t>(period90k >> 15);
    d[14] = static_cast<uint8_t>(period90k >> 7);
    d[15] = static_cast<uint8_t>(period90k << 1);
    return d;
}

// Both rates are 22-bit numbers shifted two bits left across three bytes: 8000 becomes 00 7D 00
// and 64000 becomes 03 E8 00. A channel count other than 2 is written as 0.
Bytes Descriptor43(int channels, uint32_t sampleRate, uint32_t bitRate) {
    Bytes d(12, 0);
    d[0] = 0x43;
    d[1] = 10;
    d[4] = static_cast<uint8_t>(channels == 2 ? 1 : 0);
    d[5] = static_cast<uint8_t>(sampleRate >> 14);
    d[6] = static_cast<uint8_t>(sampleRate >> 6);
    d[7] = static_cast<uint8_t>(sampleRate << 2);
    d[8] = static_cast<uint8_t>(bitRate >> 14);
    d[9] = static_cast<uint8_t>(bitRate >> 6);
    d[10] = static_cast<uint8_t>(bitRate << 2);
    return d;
}

// b is packed unlike the other three: 14 bits split seven and seven, the lower half shifted left
// by one, so 2 is written as 00 04.
Bytes Descriptor44(uint16_t a, uint16_t b, uint16_t c, uint16_t e) {
    Bytes d(12, 0);
    d[0] = 0x44;
    d[1] = 10;
    d[2] = static_cast<uint8_t>(a >> 8);
    d[3] = static_cast<uint8_t>(a);
    d[4] = static_cast<uint8_t>((b >> 7) & 0x7F);
    d[5] = static_cast<uint8_t>(b << 1);
    d[6] = static_cast<uint8_t>(c >> 8);
    d[7] = static_cast<uint8_t>(c);
    d[8] = static_cast<uint8_t>(e >> 8);
    d[9] = static_cast<uint8_t>(e);
    return d;
}

// Works from the top bit down, starts at all ones and has no final inversion. With the result
// appended big-endian, the CRC over data and checksum together comes out as 0.
uint32_t Crc32Mpeg(const uint8_t* data, size_t length) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) {
        crc ^= static_cast<uint32_t>(data[i]) << 24;
        for (int k = 0; k < 8; ++k) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

void PsMuxer::Pack(uint64_t scr, std::optional<uint32_t> counter) {
    Bytes& o = m_out;
    o.insert(o.end(), {0, 0, 1, 0xBA});
    o.push_back(static_cast<uint8_t>(0x44 | (((scr >> 30) & 7) << 3) | ((scr >> 28) & 3)));
    o.push_back(static_cast<uint8_t>(scr >> 20));
    o.push_back(static_cast<uint8_t>((((scr >> 15) & 0x1F) << 3) | 4 | ((scr >> 13) & 3)));
    o.push_back(static_cast<uint8_t>(scr >> 5));
    o.push_back(static_cast<uint8_t>(((scr & 0x1F) << 3) | 4));
    o.push_back(1);                         // SCR extension 0, marker
    o.insert(o.end(), {0x01, 0x89, 0xC3});  // mux rate, markers
    // The low three bits of the next byte give the number of stuffing bytes. With a counter these
    // are two of 0xFF and the four big-endian counter bytes, hence 6.
    if (counter) {
        o.push_back(0xF8 | 6);
        o.insert(o.end(), {0xFF, 0xFF});
        for (int i = 3; i >= 0; --i) o.push_back(static_cast<uint8_t>(*counter >> (8 * i)));
    } else {
        o.push_back(0xF8);
    }
}

void PsMuxer::Map() {
    Bytes es;
    for (const MuxStream& s : m_streams) {
        es.push_back(s.streamType);
        es.push_back(s.streamId);
        Put16(&es, static_cast<uint32_t>(s.descriptors.size()));
        es.insert(es.end(), s.descriptors.begin(), s.descriptors.end());
    }
    Bytes body = {0x80, 0x01};  // current, version 0; marker
    Put16(&body, static_cast<uint32_t>(m_programDescriptors.size()));
    body.insert(body.end(), m_programDescriptors.begin(), m_programDescriptors.end());
    Put16(&body, static_cast<uint32_t>(es.size()));
    body.insert(body.end(), es.begin(), es.end());
    Bytes map = {0, 0, 1, 0xBC};
    // The length counts what follows it, the body and 4 CRC bytes. The CRC covers the map from its
    // start code, so the length must be in place before it is computed.
    Put16(&map, static_cast<uint32_t>(body.size() + 4));
    map.insert(map.end(), body.begin(), body.end());
    const uint32_t crc = Crc32Mpeg(map.data(), map.size());
    for (int i = 3; i >= 0; --i) map.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    m_out.insert(m_out.end(), map.begin(), map.end());
}

void PsMuxer::Pes(size_t stream, const Bytes& frame, const PesOptions& opt) {
    const Bytes tail = PesHeaderTail(opt);
    constexpr size_t kChunk = 65000;
    size_t at = 0;
    // The 16-bit PES length also counts the header tail, at most 14 bytes, so chunks of 65000 fit.
    // A longer frame becomes several packets that repeat the same header fields: 130001 bytes give
    // 65000, 65000 and 1. An empty frame still yields one packet.
    do {
        const size_t n = frame.size() - at < kChunk ? frame.size() - at : kChunk;
        Bytes& o = m_out;
        o.insert(o.end(), {0, 0, 1, m_streams[stream].streamId});
        Put16(&o, static_cast<uint32_t>(tail.size() + n));
        o.insert(o.end(), tail.begin(), tail.end());
        o.insert(o.end(), frame.begin() + static_cast<ptrdiff_t>(at),
                 frame.begin() + static_cast<ptrdiff_t>(at + n));
        at += n;
    } while (at < frame.size());
}

void PsMuxer::End() {
    m_out.insert(m_out.end(), {0, 0, 1, 0xB9});
}

// Writes a section as one packet: four header bytes, a zero pointer field, the section, then 0xFF
// filling. The section may have at most 183 bytes, since resize cuts the packet at 188.
void TsMuxer::Section(uint16_t pid, const Bytes& section) {
    Bytes p = {0x47, static_cast<uint8_t>(0x40 | (pid >> 8)), static_cast<uint8_t>(pid),
               static_cast<uint8_t>(0x10 | (m_cc[pid]++ & 0xF)), 0};
    p.insert(p.end(), section.begin(), section.end());
    p.resize(188, 0xFF);
    m_out.insert(m_out.end(), p.begin(), p.end());
}

void TsMuxer::Pat() {
    Bytes s = {0x00, 0xB0, 13, 0x00, 0x01, 0xC1, 0, 0};
    Put16(&s, m_program);
    Put16(&s, 0xE000u | m_pmtPid);
    const uint32_t crc = Crc32Mpeg(s.data(), s.size());
    for (int i = 3; i >= 0; --i) s.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    Section(0, s);
}

void TsMuxer::Pmt() {
    Bytes body;
    Put16(&body, m_program);
    body.insert(body.end(), {0xC1, 0, 0});
    // Names the first stream's PID as the clock PID, so pcr belongs in the Pes calls for stream 0.
    // 0x1FFF stands for no clock.
    Put16(&body, 0xE000u | (m_streams.empty() ? 0x1FFF : m_streams[0].pid));
    Put16(&body, 0xF000u | static_cast<uint32_t>(m_programDescriptors.size()));
    body.insert(body.end(), m_programDescriptors.begin(), m_programDescriptors.end());
    for (const MuxStream& st : m_streams) {
        body.push_back(st.streamType);
        Put16(&body, 0xE000u | st.pid);
        Put16(&body, 0xF000u | static_cast<uint32_t>(st.descriptors.size()));
        body.insert(body.end(), st.descriptors.begin(), st.descriptors.end());
    }
    Bytes s = {0x02};
    Put16(&s, 0xB000u | static_cast<uint32_t>(body.size() + 4));
    s.insert(s.end(), body.begin(), body.end());
    const uint32_t crc = Crc32Mpeg(s.data(), s.size());
    for (int i = 3; i >= 0; --i) s.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    Section(m_pmtPid, s);
}

void TsMuxer::Pes(size_t stream, const Bytes& frame, const PesOptions& opt,
                  std::optional<uint64_t> pcr) {
    const MuxStream& st = m_streams[stream];
    Bytes pes = {0, 0, 1, st.streamId};
    const Bytes tail = PesHeaderTail(opt);
    const size_t length = tail.size() + frame.size();
    // A size past 16 bits is written as 0, which MPEG-2 allows for video in a transport stream.
    // The frame isn't split as in PsMuxer::Pes.
    Put16(&pes, length <= 0xFFFF ? static_cast<uint32_t>(length) : 0);
    pes.insert(pes.end(), tail.begin(), tail.end());
    pes.insert(pes.end(), frame.begin(), frame.end());
    size_t at = 0;
    bool first = true;
    while (at < pes.size()) {
        // The adaptation field: its body (after the length byte), or none.
        std::optional<Bytes> af;
        if (first && pcr) {
            const uint64_t base = *pcr;
            af = Bytes{0x10,
                       static_cast<uint8_t>(base >> 25),
                       static_cast<uint8_t>(base >> 17),
                       static_cast<uint8_t>(base >> 9),
                       static_cast<uint8_t>(base >> 1),
                       static_cast<uint8_t>(((base & 1) << 7) | 0x7E),
                       0};
        }
        const size_t left = pes.size() - at;
        const size_t room = 184 - (af ? af->size() + 1 : 0);
        if (left < room) {  // stuffing through the adaptation field fills the packet
            if (af) {
                af->resize(af->size() + room - left, 0xFF);
            } else {
                // With left = 183, k is 1 and a length byte of 0 alone fills the packet. With left
                // = 100, k is 84 and the body has 83 bytes, a zero flag byte and 82 of 0xFF: 4 + 1
                // + 83 + 100 = 188.
                const size_t k = 184 - left;  // adaptation bytes with the length byte
                af = Bytes{};
                if (k >= 2) {
                    af->push_back(0);
                    af->resize(k - 1, 0xFF);
                }
            }
        }
        Bytes p = {0x47, static_cast<uint8_t>((first ? 0x40 : 0) | (st.pid >> 8)),
                   static_cast<uint8_t>(st.pid),
                   static_cast<uint8_t>((af ? 0x30 : 0x10) | (m_cc[st.pid]++ & 0xF))};
        if (af) {
            p.push_back(static_cast<uint8_t>(af->size()));
            p.insert(p.end(), af->begin(), af->end());
        }
        // The stuffing above guarantees that at least this many bytes are left, so the copy can't
        // run past the end of pes.
        const size_t take = 188 - p.size();
        p.insert(p.end(), pes.begin() + static_cast<ptrdiff_t>(at),
                 pes.begin() + static_cast<ptrdiff_t>(at + take));
        at += take;
        first = false;
        m_out.insert(m_out.end(), p.begin(), p.end());
    }
}

}  // namespace streamwriters
