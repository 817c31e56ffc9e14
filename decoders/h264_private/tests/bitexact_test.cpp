// Rewrapped x264 streams decode to exactly what ffmpeg decodes from the x264
// originals, with no heap allocation inside a decode call; random
// well-formed units of the older syntax generation decode whole, likewise
// without allocating.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <testsupport/Xz264AllocCount.h>
#include <testsupport/Xz264Groups.h>
#include "older_decoder.h"
#include <testsupport/Xz264Streams.h>
#include <testsupport/Shell.h>

namespace xz264test {
namespace {

// Each recipe becomes its own test, so a failing stream is reported under the recipe's name.
class Matrix : public ::testing::TestWithParam<Recipe> {};

// The same stream is decoded twice: our decoder reads the rewrapped groups, and files.yuv holds
// what ffmpeg made of the original. An ok flag that is false ends the test, since the later
// comparisons would have nothing to work on.
TEST_P(Matrix, EveryPictureEqualsFfmpeg) {
    const Recipe& r = GetParam();
    const StreamFiles files = MakeStream(r);
    ASSERT_TRUE(files.ok) << files.error;
    const FileResult ours = DecodeFile(files.groups, r.width, r.height, r.interlaced);
    ASSERT_TRUE(ours.ok) << ours.error;
    const Bytes reference = ReadFile(files.yuv);
    // Bytes of one 4:2:0 picture, a full luma plane and two quarter-size chroma planes: 352x288
    // gives 101376 * 3 / 2 = 152064.
    const size_t frame = static_cast<size_t>(r.width) * static_cast<size_t>(r.height) * 3 / 2;
    // This total catches dropped or repeated pictures. It does not stop the test, so the
    // comparison below can still report where the pictures differ.
    EXPECT_EQ(ours.pictures.size(), static_cast<size_t>(r.frames) * frame);
    // Field pictures come out as two stacked fields; ffmpeg weaves them.
    const Bytes pictures = r.interlaced ? Weave(ours.pictures, r.width, r.height) : ours.pictures;
    EXPECT_EQ(Compare(pictures, reference, r.width, r.height), "") << r.name;
    // The count means something only if the binary links alloc_counter.cpp; without those hooks it
    // is 0 whatever the decoder does.
    EXPECT_EQ(ours.allocations, 0u) << "heap allocations inside decode calls";
}

// gtest needs the recipe names to be unique and made of letters, digits and underscores, as they
// become part of the test names.
INSTANTIATE_TEST_SUITE_P(X264, Matrix, ::testing::ValuesIn(Recipes()),
                         [](const ::testing::TestParamInfo<Recipe>& info) {
                             return info.param.name;
                         });

// What the private stream cannot carry, the rewrap tool refuses, saying why.
TEST(Rewrap, RefusesWhatThePrivateStreamCannotCarry) {
    struct Case {
        Recipe recipe;
        const char* message;
    };
    // The QP in a message is the one the picture ends up with, not the recipe's number: 8 gives QP
    // 5 and 26 gives QP 23. The last row leaves out the trailing recipe fields, and its 320 lines
    // make two fields of 160.
    const Case cases[] = {
        {{"refused_pcm", "noise", 352, 288, 2, 0, 1, false, 16},
         "picture 0: macroblock 0 is I_PCM"},
        {{"refused_qp5", "testsrc2", 352, 288, 2, 0, 1, false, 8},
         "picture 0 has QP 5: the private stream's dequantisation starts at QP 6"},
        {{"refused_filter_off", "testsrc2", 352, 288, 2, 0, 1, false, 26, "--no-deblock"},
         "picture 0 has the loop filter off at QP 23"},
        {{"refused_mb_qp", "testsrc2", 352, 288, 2, 0, 1, false, 26, "--crf 26 --aq-mode 1"},
         "the quantiser changes inside the picture"},
        {{"refused_partitions", "pan", 352, 288, 6, 0, 25, false, 26, "--partitions p8x8,i4x4"},
         "is partitioned below 16x16"},
        {{"refused_field_pcm", "noise", 704, 576, 2, 0, 250, true, 16},
         "field picture 0: macroblock 0 is I_PCM"},
        {{"refused_crop_left", "testsrc2", 352, 288, 2, 0, 1, false, 26, "--crop-rect 16,0,0,0"},
         "the pictures are cropped at the left or the top"},
        {{"refused_crop_row", "testsrc2", 352, 288, 2, 0, 1, false, 26, "--crop-rect 0,0,0,16"},
         "the pictures are cropped by a macroblock or more"},
        {{"refused_short_fields", "testsrc2", 352, 320, 2, 0, 250, true},
         "fields of 160 lines make frames of 320 lines: the private decoder takes field pictures "
         "only in frames of 350 lines or more"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recipe.name);
        const StreamFiles files = MakeStream(c.recipe);
        EXPECT_FALSE(files.ok);
        // The message may stand anywhere in the error, so wording around it can change. Neither
        // check ends the loop, and the remaining cases still run.
        EXPECT_NE(files.error.find(c.message), std::string::npos) << files.error;
    }
}

// With deblock-B off the B pictures are left unfiltered: the pictures equal
// ffmpeg told to skip the loop filter of B pictures, and differ from its
// full filtering.
TEST(DeblockB, OffEqualsFfmpegSkippingBidir) {
    const Recipe& r = RecipeNamed("cif_b2");
    const StreamFiles files = MakeStream(r);
    ASSERT_TRUE(files.ok) << files.error;
    // Starts as a failure, so the assertion below holds only if the shell call stores a 0.
    int status = -1;
    const std::string skipped =
        orvo::testsupport::Shell("ffmpeg -v error -threads 1 -skip_loop_filter bidir -i '" +
                                     files.h264 + "' -f rawvideo -pix_fmt yuv420p -",
                                 &status);
    ASSERT_EQ(status, 0);
    const Bytes reference(skipped.begin(), skipped.end());
    // Guards against an empty proof: if skipping the filter changed nothing in this stream, the
    // final comparison could not tell deblock-B off from on.
    ASSERT_NE(reference, ReadFile(files.yuv));
    // The last argument is deblock_b; 0 is the setting under test.
    Decoder dec(r.width, r.height, false, 0);
    Bytes ours;
    for (const Group& g : ReadGroups(files.groups)) {
        // Decode returns the number of pictures it appended, so a group that yields none ends the
        // test.
        ASSERT_GT(dec.Decode(g, &ours), 0);
    }
    EXPECT_EQ(Compare(ours, reference, r.width, r.height), "");
}

// The fuzz target's older-generation seeds: random but well-formed syntax
// over every macroblock kind, both scans, the 8x8 sequences, fields, E-frames,
// the noise reducer and watermark detection. Every group decodes whole.
TEST(OlderPictures, RandomWellFormedSyntaxDecodes) {
    struct Size {
        int width, height;
        bool interlaced;
    };
    // The two low bits of a seed's first byte index this table, so reordering the entries would
    // decode existing seeds at the wrong size. Only the last entry is interlaced.
    constexpr Size kSizes[4] = {
        {176, 144, false}, {352, 288, false}, {64, 48, false}, {176, 352, true}};
    const char* names[] = {"older_2tap",    "older_6tap_wide_qp",      "older_bicubic_8x8",
                           "older_eframes", "older_denoise_watermark", "older_fields"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const Bytes data = ReadFile(std::string(XZ264_SEEDS) + "/" + name + ".bin");
        ASSERT_FALSE(data.empty());
        // The first byte holds the settings: bits 0 and 1 the size, bits 3 and 4 must both be set,
        // bit 5 the noise reducer, bit 6 the watermark. For example 0x3B gives size 3 (176x352
        // fields) with the noise reducer on and the watermark off.
        const int config = data[0];
        const Size size = kSizes[config & 3];
        Dec dec(size.width, size.height, {size.interlaced, (config >> 5) & 1, (config >> 6) & 1});
        ASSERT_NE(dec.handle(), nullptr);
        ASSERT_EQ((config >> 3) & 3, 3) << "seeds decode every B picture";
        size_t pos = 1;
        int groups = 0;
        // Each record is a code byte, a 16-bit length with the low byte first, and that many
        // payload bytes. One or two bytes left at the end are ignored.
        while (pos + 3 <= data.size()) {
            // Byte 0 maps to 0x1001, and 1, 2 and 3 map to 0x1003, 0x1004 and 0x1005; 0x1002
            // cannot be reached. The bytes 02 10 01 therefore mean code 0x1004 and a length of
            // 272.
            const uint32_t code = 0x1001 + (data[pos] == 0 ? 0 : data[pos] + 1u);
            const size_t n = data[pos + 1] | (data[pos + 2] << 8);
            pos += 3;
            ASSERT_LE(pos + n, data.size());
            std::vector<uint8_t> g(data.begin() + static_cast<long>(pos),
                                   data.begin() + static_cast<long>(pos + n));
            // The padding is added behind the payload but left out of the length passed to the
            // decoder, which stays n.
            g.resize(n + H264_GROUP_PADDING);
            H264_YUV_PICTURE slots[3];
            for (int k = 0; k < 3; ++k) {
                slots[k] = {dec.Y(k), dec.U(k), dec.V(k)};
            }
            int r = 0;
            size_t allocations = 0;
            const std::string text = Printed([&] {
                // The counter opens inside the captured body and is read before the body ends, so
                // that setting up the capture and building its text are not counted.
                CountAllocations counter;
                r = H264_DecodeBounded(dec.handle(), g.data(), static_cast<uint32_t>(n), code,
                                       slots);
                allocations = counter.count();
            });
            EXPECT_EQ(allocations, 0u) << "heap allocations inside the decode call";
            // The count of pictures depends on the code: 3 for 0x1005, 2 for 0x1004, and 1 for
            // 0x1001 and 0x1003.
            EXPECT_EQ(r, code == 0x1005   ? 3
                         : code == 0x1004 ? 2
                                          : 1)
                << "group " << groups << ": " << text;
            pos += n;
            ++groups;
        }
        // A seed cut down to its settings byte would skip the loop and check nothing; this makes
        // it fail.
        EXPECT_GE(groups, 2);
    }
}

}  // namespace
}  // namespace xz264test
