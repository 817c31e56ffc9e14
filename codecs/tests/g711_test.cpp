// G.711: the G.191 spot values, every code against sox's and ffmpeg's
// decoders, every 16-bit input against sox's encoder, and the call contract.
#include <algorithm>
#include <array>
#include <map>

#include "codec_test_support.h"
#include <codecs/g711_codec.h>

namespace {

using codec_test::Bytes;

// These values go into the record's law field and also serve as the test parameter of G711Peers,
// where non-zero again selects A-law.
constexpr int32_t kAlaw = 1;
constexpr int32_t kUlaw = 0;

// A failed call is recorded but does not stop the test, since gtest's ASSERT macros cannot be used
// in a function that returns a value; the result is then whatever out holds, 0 if nothing was
// written.
int16_t Decode1(int32_t law, uint8_t code) {
    int16_t out = 0;
    G711_PROC_PARAM p{law, 1, &code, &out};
    EXPECT_EQ(G711DEC_Decode(nullptr, &p), 1);
    return out;
}

uint8_t Encode1(int32_t law, int16_t sample) {
    uint8_t out = 0;
    G711_PROC_PARAM p{law, 1, &sample, &out};
    EXPECT_EQ(G711ENC_Encode(nullptr, &p), 1);
    return out;
}

TEST(G711, SpotValues) {
    struct Enc {
        int32_t law;
        int16_t sample;
        uint8_t code;
    };
    // A-law codes have their even bits inverted (XOR 0x55), so 0 gives 0x80 ^ 0x55 = 0xD5 and -1,
    // with the sign bit clear, gives 0x55. Mu-law inverts all bits, which puts the loudest samples
    // at 0x80 and 0x00.
    for (const Enc& c : {Enc{kAlaw, 0, 0xD5}, Enc{kAlaw, -1, 0x55}, Enc{kUlaw, 0, 0xFF},
                         Enc{kUlaw, 32767, 0x80}, Enc{kUlaw, -32768, 0x00}}) {
        EXPECT_EQ(Encode1(c.law, c.sample), c.code) << "law " << c.law << " sample " << c.sample;
    }
    struct Dec {
        int32_t law;
        uint8_t code;
        int16_t sample;
    };
    // A-law has no zero level: 0xD5 covers 0 to 15 and decodes to the midpoint 8. Mu-law has two
    // codes for zero, 0xFF and 0x7F.
    for (const Dec& c : {Dec{kAlaw, 0xD5, 8}, Dec{kUlaw, 0xFF, 0}, Dec{kUlaw, 0x7F, 0},
                         Dec{kUlaw, 0x80, 32124}, Dec{kUlaw, 0x00, -32124}}) {
        // The cast prints the code as a number; a uint8_t would be streamed as a character.
        EXPECT_EQ(Decode1(c.law, c.code), c.sample) << "law " << c.law << " code " << int(c.code);
    }
}

TEST(G711, CallContract) {
    int16_t pcm[4] = {1, 2, 3, 4};
    uint8_t coded[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    G711_PROC_PARAM p{kAlaw, 0, pcm, coded};
    EXPECT_EQ(G711ENC_Encode(nullptr, &p), 1);  // a count of 0 writes nothing
    EXPECT_EQ(coded[0], 0xAA);
    EXPECT_EQ(G711DEC_Decode(nullptr, &p), 1);
    EXPECT_EQ(pcm[0], 1);

    // Written as a number instead of CODEC_E_NULL_POINTER, so a changed value in the header fails
    // here.
    const int32_t kNull = static_cast<int32_t>(0x80000000);
    EXPECT_EQ(G711ENC_Encode(nullptr, nullptr), kNull);
    EXPECT_EQ(G711DEC_Decode(nullptr, nullptr), kNull);
    // Each record lacks just one pointer and has a positive count, so the null check alone decides
    // the result.
    G711_PROC_PARAM no_in{kAlaw, 4, nullptr, coded};
    G711_PROC_PARAM no_out{kAlaw, 4, pcm, nullptr};
    EXPECT_EQ(G711ENC_Encode(nullptr, &no_in), kNull);
    EXPECT_EQ(G711ENC_Encode(nullptr, &no_out), kNull);
    EXPECT_EQ(G711DEC_Decode(nullptr, &no_in), kNull);
    EXPECT_EQ(G711DEC_Decode(nullptr, &no_out), kNull);

    // Every field starts non-zero, so the zeros expected below must have been written by the call.
    CODEC_MEM_INFO mem{123, 456, pcm};
    EXPECT_EQ(G711ENC_GetMemSize(nullptr, &mem), 1);
    EXPECT_EQ(mem.size, 0u);
    EXPECT_EQ(mem.alignment, 0u);
    EXPECT_EQ(mem.base, nullptr);
    void* handle = pcm;
    EXPECT_EQ(G711DEC_Create(nullptr, &mem, &handle), 1);
    EXPECT_EQ(handle, nullptr);  // the handle is the base, null here
    mem.base = coded;
    EXPECT_EQ(G711ENC_Create(nullptr, &mem, &handle), 1);
    EXPECT_EQ(handle, coded);

    // Unaligned buffers and a long count.
    std::vector<uint8_t> in(2 * 1001 + 1), out(1001 + 1), back(2 * 1001 + 1);
    // 37 is odd, so the bytes pass through all 256 values before repeating.
    for (size_t i = 0; i < in.size(); i++) in[i] = static_cast<uint8_t>(i * 37);
    G711_PROC_PARAM e{kUlaw, 1001, in.data() + 1, out.data() + 1};
    EXPECT_EQ(G711ENC_Encode(nullptr, &e), 1);
    G711_PROC_PARAM d{kUlaw, 1001, out.data() + 1, back.data() + 1};
    EXPECT_EQ(G711DEC_Decode(nullptr, &d), 1);
}

// gtest builds a new fixture for each test and law, so every run has its own scratch folder,
// removed with the object.
class G711Peers : public ::testing::TestWithParam<int32_t> {
protected:
    const char* SoxType() const { return GetParam() ? "al" : "ul"; }
    const char* FfmpegFormat() const { return GetParam() ? "alaw" : "mulaw"; }
    codec_test::ScratchDir dir_;
};

// sox and ffmpeg expand all 256 codes exactly as G.191 does.
TEST_P(G711Peers, EveryCodeDecodesAsSoxAndFfmpeg) {
    Bytes codes(256);
    for (int i = 0; i < 256; i++) codes[i] = static_cast<uint8_t>(i);
    codec_test::WriteFile(dir_ / "codes", codes);
    // The / operator binds tighter than +, so each path is joined before the command is
    // concatenated. The -L flag asks for little-endian output, the order ToSamples expects.
    ASSERT_TRUE(codec_test::Run("sox -t " + std::string(SoxType()) + " -r 8000 -c 1 " +
                                dir_ / "codes" + " -t raw -e signed -b 16 -L " + dir_ / "sox.raw"));
    ASSERT_TRUE(codec_test::Run("ffmpeg -v error -y -f " + std::string(FfmpegFormat()) +
                                " -ar 8000 -ac 1 -i " + dir_ / "codes" + " -f s16le " +
                                dir_ / "ffmpeg.raw"));
    const auto sox = codec_test::ToSamples(codec_test::ReadFile(dir_ / "sox.raw"));
    const auto ff = codec_test::ToSamples(codec_test::ReadFile(dir_ / "ffmpeg.raw"));
    // The sizes are asserted first because the loop below indexes all 256 entries of both vectors.
    ASSERT_EQ(sox.size(), 256u);
    ASSERT_EQ(ff.size(), 256u);

    std::vector<int16_t> ours(256);
    G711_PROC_PARAM p{GetParam(), 256, codes.data(), ours.data()};
    ASSERT_EQ(G711DEC_Decode(nullptr, &p), 1);
    for (int i = 0; i < 256; i++) {
        EXPECT_EQ(ours[i], sox[i]) << "code " << i;
        EXPECT_EQ(ours[i], ff[i]) << "code " << i;
    }
}

// G.191 truncates where sox rounds: over all 65,536 inputs our code is the
// same quantisation level as sox's or a neighbouring one.
TEST_P(G711Peers, EncoderWithinOneLevelOfSoxOverAllInputs) {
    std::vector<int16_t> all(65536);
    for (int i = 0; i < 65536; i++) all[i] = static_cast<int16_t>(i - 32768);
    codec_test::WriteFile(dir_ / "all.raw", codec_test::FromSamples(all));
    ASSERT_TRUE(codec_test::Run("sox -t raw -r 8000 -c 1 -e signed -b 16 -L " + dir_ / "all.raw" +
                                " -t " + SoxType() + " " + dir_ / "sox.codes"));
    const Bytes sox = codec_test::ReadFile(dir_ / "sox.codes");
    ASSERT_EQ(sox.size(), 65536u);

    Bytes ours(65536);
    G711_PROC_PARAM p{GetParam(), 65536, all.data(), ours.data()};
    ASSERT_EQ(G711ENC_Encode(nullptr, &p), 1);

    // Level of a code: the rank of its decoded value among the law's values.
    std::map<int16_t, int> rank;
    // Codes with the same decoded value share one entry: mu-law's 0x7F and 0xFF both give 0,
    // leaving 255 levels against 256 for A-law.
    for (int c = 0; c < 256; c++) rank[Decode1(GetParam(), static_cast<uint8_t>(c))] = 0;
    int r = 0;
    // The map iterates in ascending key order, so the ranks follow the decoded values; in A-law,
    // -8 gets 127 and 8 gets 128.
    for (auto& [value, level] : rank) level = r++;
    int differ = 0;
    for (int i = 0; i < 65536; i++) {
        // The lookup never adds an entry, as the map already holds the decoded value of every
        // possible code.
        const int ours_level = rank[Decode1(GetParam(), ours[i])];
        const int sox_level = rank[Decode1(GetParam(), sox[i])];
        ASSERT_LE(std::abs(ours_level - sox_level), 1) << "input " << all[i];
        // This compares codes, not levels, so the two mu-law zeros count as different here
        // although their ranks are equal.
        differ += ours[i] != sox[i];
    }
    // They do differ: sox rounds, G.191 truncates.
    EXPECT_GT(differ, 0);
}

// Runs each G711Peers test once per law; the lambda replaces the numeric suffix in the test name
// with Alaw or Ulaw.
INSTANTIATE_TEST_SUITE_P(Laws, G711Peers, ::testing::Values(kAlaw, kUlaw),
                         [](const auto& info) { return info.param ? "Alaw" : "Ulaw"; });

}  // namespace
