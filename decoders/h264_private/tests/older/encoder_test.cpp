// The encoder's streams decode in the model to exactly the encoder's own
// reconstruction, and at QP 20 they stay close to their source.
#include <gtest/gtest.h>

#include "encoder.h"
#include "model.h"
#include "source.h"

namespace xzenc {
namespace {

// One parameter set: name becomes the test's suffix, and the rest is copied into the StreamConfig.
struct Case {
    const char* name;
    int width, height;
    bool interlaced;
    uint32_t flags;
    int lf_mode;
};

// Runs all groups through one model instance, so its state carries over from group to group, and
// gathers the pictures in the order it emits them. Flags, filter mode and QP are not handed to the
// model's Config. On failure the result is empty and error holds the model's message.
std::vector<std::vector<uint8_t>> DecodeAll(const StreamConfig& c, const Stream& s,
                                            std::string* error) {
    xzmodel::Model::Config mc;
    mc.width = c.width;
    mc.height = c.height;
    mc.interlaced = c.interlaced;
    mc.deblock_b = c.deblock_b;
    xzmodel::Model m(mc);
    std::vector<std::vector<uint8_t>> pics;
    for (const Group& g : s.groups) {
        // The group is const here, so the model gets a copy it can take as a mutable buffer.
        std::vector<uint8_t> data = g.data;
        // A return of 0 means the group failed to decode.
        if (m.DecodeGroup(data.data(), data.size(), g.code, &pics) == 0) {
            *error = m.error();
            return {};
        }
    }
    return pics;
}

class Psnr20 : public ::testing::TestWithParam<Case> {};

TEST_P(Psnr20, ModelDecodesTheReconstructionAndStaysNearTheSource) {
    const Case& k = GetParam();
    StreamConfig c;
    c.width = k.width;
    c.height = k.height;
    c.interlaced = k.interlaced;
    c.flags = k.flags;
    c.lf_mode = k.lf_mode;
    c.qp = 20;
    c.groups = 5;
    c.seed = 3;
    std::string error;
    const std::vector<Picture> frames = SourceFrames("testsrc2", k.width, k.height, 16, &error);
    ASSERT_FALSE(frames.empty()) << error;
    const Stream s = Encode(c, frames);
    ASSERT_TRUE(s.error.empty()) << s.error;
    const std::vector<std::vector<uint8_t>> pics = DecodeAll(c, s, &error);
    // Also catches a failed decode, which returns no pictures, and has to stop the test because
    // the loop indexes recon by the same count.
    ASSERT_EQ(pics.size(), s.recon.size()) << error;
    for (size_t i = 0; i < pics.size(); ++i) {
        // The match must be exact to the byte: any drift between the two reconstructions would
        // build up through prediction. Expectations are used so that later pictures are still
        // checked after a failure.
        EXPECT_TRUE(pics[i] == s.recon[i])
            << "picture " << i << " differs from the encoder's reconstruction";
        // Measured against the coded source, so this catches poor encoder decisions that an exact
        // decode cannot reveal.
        const double psnr = xzmodel::Psnr(pics[i], s.source[i]);
        EXPECT_GE(psnr, 35.0) << "picture " << i;
        RecordProperty("psnr" + std::to_string(i), std::to_string(psnr));
        std::printf("%s picture %zu: %.2f dB\n", k.name, i, psnr);
    }
}

// Each filter mode from 0 to 2 appears with several flag sets. The sets containing 0x08 (0x09,
// 0x0D and 0x0E) also take the deblocking path that skips edges 1 and 3. Names must be unique and
// made of letters, digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Flags, Psnr20,
                         ::testing::Values(Case{"cif_2tap", 352, 288, false, 0x00, 0},
                                           Case{"cif_6tap", 352, 288, false, 0x01, 1},
                                           Case{"cif_bicubic", 352, 288, false, 0x02, 2},
                                           Case{"cif_std_q", 352, 288, false, 0x05, 2},
                                           Case{"cif_8x8", 352, 288, false, 0x09, 0},
                                           Case{"cif_std_8x8", 352, 288, false, 0x0D, 1},
                                           Case{"cif_eframe", 352, 288, false, 0x41, 0},
                                           Case{"d1_fields", 704, 576, true, 0x01, 0},
                                           Case{"d1_fields_8x8", 704, 576, true, 0x0E, 2},
                                           Case{"d1_frames", 704, 576, false, 0x02, 1}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace xzenc
