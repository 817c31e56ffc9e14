// The media header: both forms, the resolution table and the code mappings.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "WorkModule/Source/MediaHeader.h"

// The tests name the player's classes as the player does.
using namespace mp;

namespace {

// Builds 40-byte media headers in memory and holds the player's reading of them against tables of
// expected values. Put16 and Put32 write little-endian fields, and Form1 and Form2 use them to lay
// out the two header forms, which differ in magic and in where the fields sit. Each test fills one
// form, passes it to CheckMediaHeader or ParseMediaHeader and compares the results. The resolution
// test also calls LookupVideoFormat directly. The tests share no state, so they can run in any
// order.
void Put16(std::vector<uint8_t>& h, size_t at, uint16_t v) {
    h[at] = static_cast<uint8_t>(v);
    h[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& h, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) h[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// Codes go in unchecked, so a test can plant values the parser should turn down. The audio figures
// are fixed (2 channels, 16 bits, 16000 and 64000), and ReadsFieldsAtAnyAddress expects exactly
// these back, so changing them here means changing that test.
std::vector<uint8_t> Form1(uint16_t sys, uint16_t video, uint16_t audio) {
    std::vector<uint8_t> h(40, 0);
    std::memcpy(h.data(), "IMZX", 4);
    Put16(h, 8, sys);
    Put16(h, 10, video);
    Put16(h, 12, audio);
    // Channels and bits are single bytes in this form; Form2 gives each of them 16 bits, at 20 and
    // 22.
    h[14] = 2;
    h[15] = 16;
    Put32(h, 16, 16000);
    Put32(h, 20, 64000);
    return h;
}

// Form2 has no field for the system format: the tests expect format 1 whichever of its magics is
// used. The magic must point to at least 4 bytes, as memcpy takes exactly 4 and no terminator is
// stored.
std::vector<uint8_t> Form2(const char* magic, uint16_t standard, uint16_t channels, uint16_t bits,
                           uint32_t res, uint32_t audio, uint8_t flags = 0) {
    std::vector<uint8_t> h(40, 0);
    std::memcpy(h.data(), magic, 4);
    Put32(h, 8, 0x20040309);
    Put16(h, 18, standard);
    Put16(h, 20, channels);
    Put16(h, 22, bits);
    Put32(h, 24, 8000);
    Put32(h, 28, res);
    Put32(h, 32, audio);
    // Bit 0 set here is what MagicChoosesTheVideoCodec expects to read back as bInterlaced.
    h[36] = flags;
    return h;
}

TEST(MediaHeaderCheck, AcceptsBothFormsAndRefusesTheRest) {
    struct Case {
        std::vector<uint8_t> bytes;
        // Passed apart from the vector's size: the rows with 39 and 0 still hold 40 real bytes, so
        // the refusal comes from the stated length alone.
        uint32_t length;
        MP_RESULT rc;
        uint32_t format;
        bool file;
    };
    auto form1 = Form1(3, 0x100, 0);
    auto odd = Form1(9, 0, 0);
    auto junk = Form1(1, 0, 0);
    // Only the last letter of the magic differs from a good header, so a comparison of fewer than
    // 4 bytes would let this one through.
    std::memcpy(junk.data(), "IMZY", 4);
    const Case cases[] = {
        {form1, 40, MP_OK, 3, false},
        {odd, 40, MP_OK, 9, false},  // taken as it stands; no splitter is made for it later
        {Form2("4HZX", 0x1001, 1, 16, 0x1001, 0), 40, MP_OK, 1, true},
        {Form2("4MZX", 0x1001, 1, 16, 0x1001, 0), 40, MP_OK, 1, true},
        {Form2("4MSH", 0x1001, 1, 16, 0x1001, 0), 40, MP_OK, 1, true},
        {Form2("2MSH", 0x1001, 1, 16, 0x1001, 0), 40, MP_OK, 1, true},
        {form1, 39, MP_E_PARA, 0, false},
        {form1, 0, MP_E_PARA, 0, false},
        {junk, 40, MP_E_SUPPORT, 0, false},
    };
    for (const Case& c : cases) {
        uint32_t format = 0;
        bool file = false;
        EXPECT_EQ(CheckMediaHeader(c.bytes.data(), c.length, &format, &file), c.rc);
        // A refused row is judged by its result code only; the format and file values in those
        // rows are fillers.
        if (c.rc == MP_OK) {
            EXPECT_EQ(format, c.format);
            EXPECT_EQ(file, c.file);
        }
    }
    uint32_t format = 0;
    bool file = false;
    // The length is a valid 40, which leaves the null pointer as the one reason to refuse.
    EXPECT_EQ(CheckMediaHeader(nullptr, 40, &format, &file), MP_E_PARA);
}

TEST(MediaHeaderCheck, ReadsFieldsAtAnyAddress) {
    auto h = Form1(2, 3, 0x7110);
    // Three bytes in front put the 16-bit field at 8 on offset 11 and the 32-bit field at 16 on
    // offset 19, both odd. A parser that needed aligned fields would fail here on strict
    // platforms.
    std::vector<uint8_t> shifted(h.size() + 3);
    std::memcpy(shifted.data() + 3, h.data(), h.size());
    MP_MEDIA_HEADER_INFO info{};
    ASSERT_EQ(ParseMediaHeader(shifted.data() + 3, 40, &info), MP_OK);
    EXPECT_EQ(info.nSystemFormat, 2u);
    EXPECT_EQ(info.nVideoCodec, 3u);
    EXPECT_EQ(info.nAudioCodec, 0x7110u);
    EXPECT_EQ(info.nChannels, 2u);
    EXPECT_EQ(info.nBitsPerSample, 16u);
    EXPECT_EQ(info.nSampleRate, 16000u);
    EXPECT_EQ(info.nBitRate, 64000u);
}

// An unknown code does not fail the parse: it yields MP_OK with codec 0, and video and audio are
// judged separately. In the row {5, 0x7231} the video reads as 0 while the audio code survives.
TEST(MediaHeaderForm1, UnknownCodesReadAsAbsent) {
    struct Case {
        uint16_t video;
        uint16_t audio;
        uint32_t wantVideo;
        uint32_t wantAudio;
    };
    const Case cases[] = {
        {1, 0x1000, 1, 0x1000},
        {2, 0x2000, 2, 0x2000},
        {3, 0x7110, 3, 0x7110},
        {4, 0x7111, 4, 0x7111},
        {0x100, 0x7221, 0x100, 0x7221},
        {5, 0x7231, 0, 0x7231},
        {0x101, 0x7290, 0, 0x7290},
        {0, 0x7112, 0, 0},
        {0, 0x3000, 0, 0},
        {0, 0x7260, 0, 0},
        {0, 0x7261, 0, 0},
    };
    for (const Case& c : cases) {
        MP_MEDIA_HEADER_INFO info{};
        auto h = Form1(1, c.video, c.audio);
        ASSERT_EQ(ParseMediaHeader(h.data(), 40, &info), MP_OK);
        EXPECT_EQ(info.nVideoCodec, c.wantVideo) << std::hex << c.video;
        EXPECT_EQ(info.nAudioCodec, c.wantAudio) << std::hex << c.audio;
        EXPECT_FALSE(info.bFileHeader);
    }
}

TEST(MediaHeaderForm2, MagicChoosesTheVideoCodec) {
    struct Case {
        const char* magic;
        uint32_t codec;
    };
    // Two magics share codec 3, so the codec does not tell which magic a header carried.
    const Case cases[] = {{"4HZX", 1}, {"4MZX", 3}, {"4MSH", 3}, {"2MSH", 2}};
    for (const Case& c : cases) {
        auto h = Form2(c.magic, 0x1001, 0x1001, 16, 0x1001, 0x7111, 1);
        MP_MEDIA_HEADER_INFO info{};
        ASSERT_EQ(ParseMediaHeader(h.data(), 40, &info), MP_OK);
        EXPECT_EQ(info.nVideoCodec, c.codec) << c.magic;
        EXPECT_EQ(info.nSystemFormat, 1u);
        EXPECT_TRUE(info.bFileHeader);
        EXPECT_TRUE(info.bInterlaced);
        EXPECT_EQ(info.nVersion, 0x20040309u);
        EXPECT_EQ(info.nSampleRate, 8000u);
    }
}

TEST(MediaHeaderForm2, ChannelsAndBits) {
    struct Case {
        uint16_t channelCode;
        uint16_t bits;
        uint32_t channels;
        uint32_t wantBits;
    };
    // Of the channel codes here only 0x1002 gives 2 channels; 0x0002 gives 1, so the whole code
    // counts and not just its low digits. Bits other than 16 come out as 8, as 12 and 0 show.
    const Case cases[] = {{0x1001, 16, 1, 16},
                          {0x1002, 8, 2, 8},
                          {0x0002, 16, 1, 16},
                          {0x1002, 12, 2, 8},
                          {0, 0, 1, 8}};
    for (const Case& c : cases) {
        auto h = Form2("4HZX", 0x1001, c.channelCode, c.bits, 0x1001, 0);
        MP_MEDIA_HEADER_INFO info{};
        ASSERT_EQ(ParseMediaHeader(h.data(), 40, &info), MP_OK);
        EXPECT_EQ(info.nChannels, c.channels) << std::hex << c.channelCode;
        EXPECT_EQ(info.nBitsPerSample, c.wantBits) << c.bits;
    }
}

TEST(MediaHeaderForm2, AudioFileCodes) {
    struct Case {
        uint32_t file;
        uint32_t codec;
    };
    // Some file codes are translated rather than copied: 0x1001 becomes 0x1000, 0x1002 becomes
    // 0x7290, and 0x1011 to 0x1013 all become 0x7221. The neighbour 0x1003 has no mapping and
    // reads as 0.
    const Case cases[] = {{0x1000, 0x1000}, {0x1001, 0x1000}, {0x1002, 0x7290}, {0x1011, 0x7221},
                          {0x1012, 0x7221}, {0x1013, 0x7221}, {0x2000, 0x2000}, {0x7110, 0x7110},
                          {0x7111, 0x7111}, {0x7221, 0x7221}, {0x7231, 0x7231}, {0x7290, 0x7290},
                          {0x3000, 0},      {0x7260, 0},      {0x1003, 0},      {0, 0}};
    for (const Case& c : cases) {
        auto h = Form2("4HZX", 0x1001, 1, 16, 0x1001, c.file);
        MP_MEDIA_HEADER_INFO info{};
        ASSERT_EQ(ParseMediaHeader(h.data(), 40, &info), MP_OK);
        EXPECT_EQ(info.nAudioCodec, c.codec) << std::hex << c.file;
    }
}

// The size depends on code and standard together. Without a matching row the code itself is split,
// low 16 bits as width and high 16 as height: (576 << 16) | 800 gives 800 by 576, while 0x1006
// under 0x1001 gives width 0x1006 and height 0. An unknown standard does not borrow another
// standard's row.
TEST(MediaHeaderForm2, ResolutionTable) {
    struct Case {
        uint32_t code;
        uint16_t standard;
        uint32_t w;
        uint32_t h;
    };
    const Case cases[] = {
        {0x1001, 0x1001, 352, 288},
        {0x1001, 0x1002, 352, 240},
        {0x1002, 0x1001, 176, 144},
        {0x1002, 0x1002, 176, 128},
        {0x1003, 0x1001, 704, 576},
        {0x1003, 0x1002, 704, 480},
        {0x1004, 0x1001, 704, 288},
        {0x1004, 0x1002, 704, 240},
        {0x1005, 0x1001, 96, 80},
        {0x1005, 0x1002, 96, 64},
        {0x1006, 0x1002, 320, 240},
        {0x1007, 0x1002, 160, 128},
        {0x1008, 0x1001, 528, 384},
        {0x1008, 0x1002, 528, 320},
        {0x100F, 0x1001, 720, 576},
        // no row: the code is the size
        {0x1006, 0x1001, 0x1006, 0},
        {0x100F, 0x1002, 0x100F, 0},
        {(576u << 16) | 800u, 0x1001, 800, 576},
        {0x1003, 0x1003, 0x1003, 0},
    };
    for (const Case& c : cases) {
        uint32_t w = 0;
        uint32_t h = 0;
        LookupVideoFormat(c.code, c.standard, &w, &h);
        EXPECT_EQ(w, c.w) << std::hex << c.code << "/" << c.standard;
        EXPECT_EQ(h, c.h) << std::hex << c.code << "/" << c.standard;
        // The same pair goes through a whole header, so a parser that read the standard or the
        // resolution from the wrong offset would disagree with the direct lookup.
        auto header = Form2("4MSH", c.standard, 1, 16, c.code, 0);
        MP_MEDIA_HEADER_INFO info{};
        ASSERT_EQ(ParseMediaHeader(header.data(), 40, &info), MP_OK);
        EXPECT_EQ(info.nWidth, c.w);
        EXPECT_EQ(info.nHeight, c.h);
    }
}

}  // namespace
