// The bit reader, emulation prevention and the CAVLC coded_block_pattern map.
#include <gtest/gtest.h>

#include <vector>

#include <testsupport/BitWriter.h>
#include "bitstream.h"

namespace avcdec {
namespace {

// Writes known bit patterns, reads them back through the bit reader and compares both the value
// and the position it stops at. FromBits turns a string of digits into bytes, and a Reader holds
// such bytes with a Bitstream set to their first bit. That Bitstream is set up with pointers into
// the vector, so the vector has to stay alive and unresized while reading goes on. The last test
// needs no Bitstream: it removes emulation prevention bytes from a plain buffer.
struct Reader {
    explicit Reader(std::vector<uint8_t> bytes) : data(std::move(bytes)) {
        AVCDEC264_init_bitstream(&b, data.data(), data.data() + data.size());
    }
    std::vector<uint8_t> data;
    Bitstream b{};
};

// Characters other than 0 and 1 are skipped and the last byte is filled with zeros, so "1" becomes
// the byte 0x80.
std::vector<uint8_t> FromBits(const char* bits) {
    avctest::BitWriter w;
    for (const char* p = bits; *p; ++p) {
        if (*p == '0' || *p == '1') {
            w.Bit(static_cast<uint32_t>(*p - '0'));
        }
    }
    w.AlignZero();
    return w.Bytes();
}

TEST(BitReader, ExpGolombCodes) {
    // A code with n leading zeros has 2n + 1 bits and the value 2^n - 1 plus its last n bits:
    // 000010001 gives 15 + 1 = 16. The signed reading maps odd k to (k + 1) / 2 and even k to -k /
    // 2, so 16 becomes -8.
    struct Case {
        const char* bits;
        uint32_t ue;
        int32_t se;
        uint32_t length;
    } cases[] = {
        {"1", 0, 0, 1},     {"010", 1, 1, 3},         {"011", 2, -1, 3},
        {"00100", 3, 2, 5}, {"000010001", 16, -8, 9}, {"00000000100000000", 255, 128, 17},
    };
    for (const Case& c : cases) {
        Reader r(FromBits(c.bits));
        EXPECT_EQ(AVCDEC264_read_ue_golomb(&r.b), c.ue) << c.bits;
        EXPECT_EQ(r.b.pos, c.length) << c.bits;
        Reader s(FromBits(c.bits));
        EXPECT_EQ(AVCDEC264_read_se_golomb(&s.b), c.se) << c.bits;
    }
}

TEST(BitReader, LongCodesAtEveryBitOffset) {
    for (int offset = 0; offset < 8; ++offset) {
        for (uint32_t value : {32767u, 65533u, 65534u}) {
            avctest::BitWriter w;
            w.Bits(0x5, offset);
            w.Ue(value);  // 15 leading zeros: a 31-bit code
            // A set bit behind the code shows that the reader stopped exactly at its end.
            w.Bits(1, 1);
            w.AlignZero();
            Reader r(w.Bytes());
            AVCDEC264_skip_n_bits(&r.b, offset);
            EXPECT_EQ(AVCDEC264_read_ue_golomb(&r.b), value) << "offset " << offset;
            EXPECT_EQ(r.b.pos, static_cast<uint32_t>(offset + 31));
            EXPECT_EQ(AVCDEC264_read_bit(&r.b), 1u);
        }
    }
}

TEST(BitReader, OverlongCodesAreOutOfRange) {
    // 16 leading zero bits.
    Reader r({0x00, 0x00, 0x80, 0x00, 0x00});
    // Fifteen leading zeros reach 65534 at most, so the results for a longer prefix cannot be
    // mistaken for a decoded value.
    EXPECT_EQ(AVCDEC264_read_ue_golomb(&r.b), 0xFFFFFFFFu);
    Reader s({0x00, 0x00, 0x80, 0x00, 0x00});
    EXPECT_EQ(AVCDEC264_read_se_golomb(&s.b), INT32_MIN);
    Reader c({0x00, 0x00, 0x80, 0x00, 0x00});
    EXPECT_EQ(AVCDEC264_cavld_cbp(&c.b, 0), -1);
}

TEST(BitReader, ReadsPastTheEndGiveZeros) {
    std::vector<uint8_t> bytes = {0xFF, 0xFF, 0xFF};
    Bitstream b{};
    // The end is set after one byte while the memory goes on with set bits, so a reader that
    // ignored the end would return ones.
    AVCDEC264_init_bitstream(&b, bytes.data(), bytes.data() + 1);
    EXPECT_EQ(AVCDEC264_read_n_bits(&b, 4), 0xFu);
    EXPECT_EQ(AVCDEC264_read_n_bits(&b, 8), 0xF0u) << "the second byte lies past the end";
    b.pos = 1000000;
    EXPECT_EQ(AVCDEC264_read_n_bits(&b, 25), 0u);
    EXPECT_EQ(AVCDEC264_read_ue_golomb(&b), 0xFFFFFFFFu);
}

TEST(BitReader, FixedLengthAndAlignment) {
    Reader r({0xA5, 0x5A, 0xFF, 0x00, 0x12, 0x34});
    EXPECT_EQ(AVCDEC264_read_n_bits(&r.b, 0), 0u);
    EXPECT_EQ(r.b.pos, 0u);
    EXPECT_EQ(AVCDEC264_show_n_bits(&r.b, 12), 0xA55u);
    EXPECT_EQ(AVCDEC264_read_n_bits(&r.b, 3), 5u);
    // The look-ahead left the position alone, so this takes bits 3 to 27 and ends inside the
    // fourth byte.
    EXPECT_EQ(AVCDEC264_read_n_bits(&r.b, 25), 0x55AFF0u);
    r.b.pos = 40;
    AVCDEC264_stream_byte_align(&r.b);
    EXPECT_EQ(r.b.pos, 40u);
    r.b.pos = 41;
    AVCDEC264_stream_byte_align(&r.b);
    EXPECT_EQ(r.b.pos, 48u);
}

TEST(BitReader, CodedBlockPatternMap) {
    struct Case {
        uint32_t code_num;
        int intra, inter;
    } cases[] = {{0, 47, 0}, {1, 31, 16}, {3, 0, 2}, {12, 39, 47}, {29, 1, 43}, {47, 41, 41}};
    for (const Case& c : cases) {
        for (int column = 0; column < 2; ++column) {
            avctest::BitWriter w;
            w.Ue(c.code_num);
            w.AlignZero();
            Reader r(w.Bytes());
            EXPECT_EQ(AVCDEC264_cavld_cbp(&r.b, column), column == 0 ? c.intra : c.inter)
                << "codeNum " << c.code_num;
        }
    }
    avctest::BitWriter w;
    // The map covers codeNum 0 to 47, so 48 is the first value outside it.
    w.Ue(48);
    w.AlignZero();
    Reader r(w.Bytes());
    EXPECT_EQ(AVCDEC264_cavld_cbp(&r.b, 0), -1);
}

TEST(EmulationPrevention, RemovesOnlyEscapes) {
    struct Case {
        std::vector<uint8_t> in, out;
    } cases[] = {
        {{0x00, 0x00, 0x03, 0x00, 0x00, 0x03}, {0x00, 0x00, 0x00, 0x00}},
        {{0x00, 0x00, 0x03, 0x03}, {0x00, 0x00, 0x03}},
        {{0x00, 0x00, 0x03, 0x01, 0x00, 0x03, 0x00}, {0x00, 0x00, 0x01, 0x00, 0x03, 0x00}},
        {{0x00, 0x00, 0x00, 0x01, 0x65, 0x00, 0x00, 0x03, 0x02},
         {0x00, 0x00, 0x00, 0x01, 0x65, 0x00, 0x00, 0x02}},
    };
    for (Case& c : cases) {
        std::vector<uint8_t> buf = c.in;
        // The bytes are closed up in place and the number dropped is returned, by which the buffer
        // is then shortened. A 03 goes only after two zeros, and the count of zeros restarts
        // behind it, so 00 00 03 03 keeps its second 03.
        const int removed = AVCDEC264_ebsp_to_rbsp(buf.data(), static_cast<int32_t>(buf.size()));
        EXPECT_EQ(removed, static_cast<int>(c.in.size() - c.out.size()));
        buf.resize(buf.size() - static_cast<size_t>(removed));
        EXPECT_EQ(buf, c.out);
    }
}

}  // namespace
}  // namespace avcdec
