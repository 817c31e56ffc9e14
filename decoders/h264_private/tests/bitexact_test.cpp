// Rewrapped x264 streams decode to exactly what ffmpeg decodes from the x264
// originals, with no heap allocation inside a decode call.
#include <gtest/gtest.h>

#include "group_file.h"
#include "streams.h"
#include "testsupport/Shell.h"

namespace xz264test {
namespace {

class Matrix : public ::testing::TestWithParam<Recipe> {};

TEST_P(Matrix, EveryPictureEqualsFfmpeg) {
    const Recipe& r = GetParam();
    const StreamFiles files = MakeStream(r);
    ASSERT_TRUE(files.ok) << files.error;
    const FileResult ours = DecodeFile(files.groups, r.width, r.height, r.interlaced);
    ASSERT_TRUE(ours.ok) << ours.error;
    const Bytes reference = ReadFile(files.yuv);
    const size_t frame = static_cast<size_t>(r.width) * static_cast<size_t>(r.height) * 3 / 2;
    EXPECT_EQ(ours.pictures.size(), static_cast<size_t>(r.frames) * frame);
    // Field pictures come out as two stacked fields; ffmpeg weaves them.
    const Bytes pictures = r.interlaced ? Weave(ours.pictures, r.width, r.height) : ours.pictures;
    EXPECT_EQ(Compare(pictures, reference, r.width, r.height), "") << r.name;
    EXPECT_EQ(ours.allocations, 0u) << "heap allocations inside decode calls";
}

INSTANTIATE_TEST_SUITE_P(X264, Matrix, ::testing::ValuesIn(Recipes()),
                         [](const ::testing::TestParamInfo<Recipe>& info) {
                             return info.param.name;
                         });

// With deblock-B off the B pictures are left unfiltered: the pictures equal
// ffmpeg told to skip the loop filter of B pictures, and differ from its
// full filtering.
TEST(DeblockB, OffEqualsFfmpegSkippingBidir) {
    const Recipe& r = RecipeNamed("cif_b2");
    const StreamFiles files = MakeStream(r);
    ASSERT_TRUE(files.ok) << files.error;
    int status = -1;
    const std::string skipped =
        orvo::testsupport::Shell("ffmpeg -v error -threads 1 -skip_loop_filter bidir -i '" +
                                     files.h264 + "' -f rawvideo -pix_fmt yuv420p -",
                                 &status);
    ASSERT_EQ(status, 0);
    const Bytes reference(skipped.begin(), skipped.end());
    ASSERT_NE(reference, ReadFile(files.yuv));
    Decoder dec(r.width, r.height, false, 0);
    Bytes ours;
    for (const Group& g : ReadGroups(files.groups)) {
        ASSERT_GT(dec.Decode(g, &ours), 0);
    }
    EXPECT_EQ(Compare(ours, reference, r.width, r.height), "");
}

}  // namespace
}  // namespace xz264test
