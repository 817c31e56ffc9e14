// The command-line decoder's own readers of Annex B bytes on hand-made
// inputs: where the NAL units of a byte stream begin and end (three- and
// four-byte start codes, runs of zeros, a stream ending inside a start
// code), and the bits of a NAL unit's payload with its emulation prevention
// bytes taken out.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "annexb.h"
#include "syntax.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct NalCase {
    const char* name;
    Bytes stream;
    std::vector<h264dec::Span> nals;  // start code included
};

TEST(FindNalUnits, StartCodesAndTheBytesBetweenThem) {
    const NalCase cases[] = {
        {"nothing", {}, {}},
        {"no start code", {0x12, 0x00, 0x00, 0x02, 0x00, 0x00}, {}},
        {"three-byte code", {0x00, 0x00, 0x01, 0x65, 0x88}, {{0, 5}}},
        {"four-byte code", {0x00, 0x00, 0x00, 0x01, 0x67, 0x42}, {{0, 6}}},
        {"bytes before the first code are left out",
         {0x55, 0x66, 0x00, 0x00, 0x01, 0x09, 0xF0},
         {{2, 7}}},
        // A leading zero of a longer run belongs to the unit before; the
        // zero right before 00 00 01 to the code.
        {"units in a row, zeros before each code",
         {0x00, 0x00, 0x01, 0x67, 0x00, 0x00, 0x00, 0x00, 0x01, 0x68, 0xCE, 0x00, 0x00, 0x01, 0x65},
         {{0, 5}, {5, 11}, {11, 15}}},
        {"a code with nothing behind it is no unit",
         {0x00, 0x00, 0x01, 0x41, 0x9A, 0x00, 0x00, 0x01},
         {{0, 5}}},
        {"00 00 03 inside a unit is no code",
         {0x00, 0x00, 0x01, 0x41, 0x00, 0x00, 0x03, 0x01, 0x00, 0x00, 0x02},
         {{0, 11}}},
        {"the stream ends inside a code", {0x00, 0x00, 0x01, 0x41, 0x10, 0x00, 0x00}, {{0, 7}}},
        {"a code in the last three bytes",
         {0x00, 0x00, 0x01, 0x41, 0x00, 0x00, 0x01, 0x06},
         {{0, 4}, {4, 8}}},
        {"zeros only", {0x00, 0x00, 0x00, 0x00, 0x00}, {}},
    };
    for (const NalCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<h264dec::Span> got =
            h264dec::FindNalUnits(c.stream.data(), c.stream.size());
        ASSERT_EQ(got.size(), c.nals.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].begin, c.nals[i].begin) << "unit " << i;
            EXPECT_EQ(got[i].end, c.nals[i].end) << "unit " << i;
        }
    }
}

// A code found far into a long unit: the search does not stop at the
// zeros of the payload before it.
TEST(FindNalUnits, CodesBehindLongPayloadsWithZeros) {
    Bytes s = {0x00, 0x00, 0x01, 0x65};
    for (int i = 0; i < 5000; ++i) {
        if (i % 5 == 0) {
            s.insert(s.end(), {0x00, 0x00, 0x02});
        } else {
            s.push_back(static_cast<uint8_t>(0x80 | (i & 0x7F)));
        }
    }
    const size_t second = s.size();
    s.insert(s.end(), {0x00, 0x00, 0x01, 0x41, 0x00, 0x00, 0x00, 0x03});
    const std::vector<h264dec::Span> got = h264dec::FindNalUnits(s.data(), s.size());
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].end, second);
    EXPECT_EQ(got[1].begin, second);
    EXPECT_EQ(got[1].end, s.size());
}

struct BitsCase {
    const char* name;
    Bytes nal;  // from the header byte on
    std::vector<int> widths;
    std::vector<uint32_t> values;
    bool over;  // the reads went past the payload
};

TEST(Bits, EmulationPreventionBytesAreSkipped) {
    const BitsCase cases[] = {
        {"the header byte is not read", {0x67, 0xA5}, {8}, {0xA5}, false},
        {"00 00 03 gives 00 00", {0x41, 0x00, 0x00, 0x03, 0x01}, {8, 8, 8}, {0, 0, 0x01}, false},
        {"only the first 03 of 00 00 03 03",
         {0x41, 0x00, 0x00, 0x03, 0x03, 0x7F},
         {8, 8, 8, 8},
         {0, 0, 0x03, 0x7F},
         false},
        {"two in a row",
         {0x41, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x02},
         {16, 16, 8},
         {0, 0, 2},
         false},
        {"the zeros before a taken-out 03 count no more",
         {0x41, 0x00, 0x00, 0x03, 0x00, 0x03, 0x11},
         {8, 8, 8, 8, 8},
         {0, 0, 0, 0x03, 0x11},
         false},
        {"03 after one zero is data", {0x41, 0x00, 0x03, 0x09}, {8, 8, 8}, {0, 0x03, 0x09}, false},
        {"a 03 at the end is skipped", {0x41, 0x00, 0x00, 0x03}, {16, 1}, {0, 0}, true},
        {"reads across bytes", {0x41, 0xF0, 0x0F}, {4, 8, 4}, {0xF, 0x00, 0xF}, false},
        {"past the end reads zeros", {0x41, 0xFF}, {8, 3}, {0xFF, 0}, true},
        {"nothing after the header", {0x41}, {1}, {0}, true},
    };
    for (const BitsCase& c : cases) {
        SCOPED_TRACE(c.name);
        h264dec::Bits b(c.nal.data(), c.nal.size());
        for (size_t i = 0; i < c.widths.size(); ++i) {
            EXPECT_EQ(b.U(c.widths[i]), c.values[i]) << "read " << i;
        }
        EXPECT_EQ(b.Over(), c.over);
    }
}

// Exp-Golomb codes: ue(v) 0 to 3 and se(v) -1; a code whose leading zeros
// run across an emulation prevention byte; zeros that never end a code.
TEST(Bits, ExpGolombCodes) {
    // 1 010 011 00100 011 | padding: 1010 0110 | 0100 0110 | 0000 0000 ...
    const Bytes nal = {0x41, 0xA6, 0x46};
    h264dec::Bits b(nal.data(), nal.size());
    EXPECT_EQ(b.Ue(), 0u);
    EXPECT_EQ(b.Ue(), 1u);
    EXPECT_EQ(b.Ue(), 2u);
    EXPECT_EQ(b.Ue(), 3u);
    EXPECT_EQ(b.Se(), -1);
    EXPECT_FALSE(b.Over());

    // 00 00 03 01: the 03 is taken out, 23 zeros, then the 1 of 0x01 ends
    // a code of 23 leading zeros.
    const Bytes escaped = {0x41, 0x00, 0x00, 0x03, 0x01, 0xFF, 0xFF, 0xFE};
    h264dec::Bits e(escaped.data(), escaped.size());
    EXPECT_EQ(e.Ue(), (1u << 23) - 1 + 0x7FFFFFu);
    EXPECT_FALSE(e.Over());

    const Bytes zeros = {0x41, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00};
    h264dec::Bits z(zeros.data(), zeros.size());
    EXPECT_EQ(z.Ue(), 0u);
    EXPECT_TRUE(z.Over());
}

}  // namespace
