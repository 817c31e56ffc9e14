// The video decoder wrapper with the private-stream decoder behind it
// (codec 1): whole frame groups in, pictures out in display order with
// their frame numbers and times, field pictures marked for deinterlacing,
// and B pictures dropped through the decode type.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <mp/MP_ModuleInterface.h>
#include "console.h"
#include <testsupport/Xz264Groups.h>
#include <testsupport/Xz264Streams.h>

namespace xz264test {
namespace {

// The decoder manager as the wrapper sees it: records every output.
class Manager : public mp::IModule {
public:
    struct Out {
        Bytes picture;  // empty: an output without a picture
        VIDEO_DISPLAY_PARA para{};
    };
    mp::CBaseInput* GetInput(uint32_t) override { return nullptr; }
    mp::CBaseOutput* GetOutput(uint32_t) override { return nullptr; }
    MP_RESULT RenderOutput(mp::CBaseOutput*) override { return MP_OK; }
    MP_RESULT ConnectPin(uint32_t, uint16_t) override { return MP_OK; }
    MP_RESULT DoOutput(uint32_t, const uint8_t* data, uint32_t length, void* para) override {
        Out o;
        if (data != nullptr) o.picture.assign(data, data + length);
        std::memcpy(&o.para, para, sizeof o.para);
        outs.push_back(std::move(o));
        return MP_OK;
    }
    MP_RESULT SetNextModule(mp::IModule*) override { return MP_OK; }
    std::vector<Out> outs;
};

// Reference picture i in the wrapper's YV12 layout; `stacked` puts the two
// fields one above the other as the decoder delivers them.
Bytes Yv12(const Recipe& r, const Bytes& yuv, size_t i, bool stacked) {
    const size_t luma = static_cast<size_t>(r.width) * static_cast<size_t>(r.height);
    const uint8_t* f = yuv.data() + i * luma * 3 / 2;
    Bytes out;
    const auto plane = [&](const uint8_t* p, size_t w, size_t h) {
        for (size_t y = 0; y < h; ++y) {
            const size_t src = !stacked ? y : y < h / 2 ? 2 * y : 2 * (y - h / 2) + 1;
            out.insert(out.end(), p + src * w, p + src * w + w);
        }
    };
    const size_t w = static_cast<size_t>(r.width);
    const size_t h = static_cast<size_t>(r.height);
    plane(f, w, h);
    plane(f + luma * 5 / 4, w / 2, h / 2);
    plane(f + luma, w / 2, h / 2);
    return out;
}

struct Case {
    const char* stream;
    uint32_t decode_type;  // 3: everything; 3 | 8: one B picture less per group
};

class Wrapper : public ::testing::TestWithParam<Case> {};

TEST_P(Wrapper, HandsOnThePicturesOfEachGroup) {
    const Case c = GetParam();
    const Recipe& r = RecipeNamed(c.stream);
    const StreamFiles files = MakeStream(r);
    ASSERT_TRUE(files.ok) << files.error;
    const std::vector<Group> groups = ReadGroups(files.groups);
    const Bytes reference = ReadFile(files.yuv);
    Manager m;
    // The player's built-in video decoder wrapper for the codec.
    const std::unique_ptr<mp::IDecoder> made(
        mp::GetPlayerModuleFactories().pfnMakeDecoder(&m, 0, MP_VIDEO_PRIVATE_H264));
    ASSERT_NE(made, nullptr);
    mp::IDecoder& d = *made;
    ASSERT_EQ(d.SetDecodeType(c.decode_type), MP_OK);
    const uint32_t drop = (c.decode_type & 8) != 0 ? 1 : 0;
    uint32_t first = 0;
    size_t expected_pictures = 0;
    std::vector<uint32_t> shown;  // display index of every picture handed on
    for (const Group& g : groups) {
        const uint32_t b = g.code == H264_GROUP_ONE_B ? 1 : g.code == H264_GROUP_TWO_B ? 2 : 0;
        VIDEO_FRAME_PARA para{};
        para.nFramePeriod = 40;
        para.nBFrameNum = b;
        para.nInterlace = r.interlaced ? 1 : 0;
        para.display.nType = g.code;
        para.display.nWidth = static_cast<uint32_t>(r.width);
        para.display.nHeight = static_cast<uint32_t>(r.height);
        para.display.nFrameNum = first;
        para.display.nTimeStamp = first * 40;
        const size_t before = m.outs.size();
        (void)Printed([&] {
            EXPECT_EQ(d.DecodeFrame(g.data.data(), static_cast<uint32_t>(g.data.size()), &para),
                      MP_OK);
        });
        // One output per picture of the group; the decoded ones carry pictures.
        ASSERT_EQ(m.outs.size(), before + b + 1);
        const uint32_t decoded = (b > 2 - drop ? 2 - drop : b) + 1;
        for (uint32_t k = 0; k <= b; ++k) {
            const Manager::Out& o = m.outs[before + k];
            EXPECT_EQ(o.para.nFrameNum, first + k);
            EXPECT_EQ(o.para.nTimeStamp, (first + k) * 40);
            EXPECT_EQ(o.para.nType, 3u);
            EXPECT_EQ(o.para.nKeyFrame, g.code == H264_GROUP_KEY ? 1u : 0u);
            EXPECT_EQ(o.para.nFlags & 1, r.interlaced ? 1u : 0u);
            EXPECT_EQ(o.picture.empty(), k >= decoded);
            if (o.picture.empty()) continue;
            // The reference picture comes last: it is the group's last in display order.
            const uint32_t display = k + 1 == decoded ? first + b : first + k;
            EXPECT_TRUE(o.picture == Yv12(r, reference, display, r.interlaced))
                << "group at " << first << ", output " << k;
            shown.push_back(display);
            ++expected_pictures;
        }
        first += b + 1;
    }
    EXPECT_EQ(shown.size(), expected_pictures);
    // The wrapper waits for no key group: a group that is not one is still
    // taken to the decoder (one waiting for a key group refuses it).
    const auto later = std::find_if(groups.rbegin(), groups.rend(),
                                    [](const Group& g) { return g.code != H264_GROUP_KEY; });
    ASSERT_NE(later, groups.rend());
    VIDEO_FRAME_PARA para{};
    para.nFramePeriod = 40;
    para.nBFrameNum = later->code == H264_GROUP_ONE_B ? 1 : later->code == H264_GROUP_TWO_B ? 2 : 0;
    para.nInterlace = r.interlaced ? 1 : 0;
    para.display.nType = later->code;
    para.display.nWidth = static_cast<uint32_t>(r.width);
    para.display.nHeight = static_cast<uint32_t>(r.height);
    para.display.nFrameNum = first;
    (void)Printed([&] {
        EXPECT_NE(
            d.DecodeFrame(later->data.data(), static_cast<uint32_t>(later->data.size()), &para),
            MP_E_DECODE);
    });
}

INSTANTIATE_TEST_SUITE_P(Streams, Wrapper,
                         ::testing::Values(Case{"cif_b2", 3}, Case{"cif_b2", 3 | 8},
                                           Case{"d1_fields", 3}, Case{"fields_720", 3}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.stream) +
                                    ((info.param.decode_type & 8) != 0 ? "_drop_one_b" : "");
                         });

}  // namespace
}  // namespace xz264test
