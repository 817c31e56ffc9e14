// Pictures of the older syntax generation through the interface: the
// generation latch, flat pictures with a known residual, field pictures and
// the bottom field that is not coded, the watermark record, and the temporal
// noise reducer over groups.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "XZ264Decoder.h"
#include "bit_writer.h"
#include "console.h"
#include "older_units.h"
#include "stages.h"

namespace xz264test {
namespace {

struct Options {
    bool interlaced = false;
    int denoise = 0;
    int watermark = 0;
};

class Dec {
public:
    Dec(int width, int height, Options o = {}) : width_(width), height_(height) {
        H264_DEC_PARAM p{};
        p.nWidth = width;
        p.nHeight = height;
        p.nInterlaced = o.interlaced ? 1 : 0;
        p.nOptions = o.denoise;
        p.nWatermark = o.watermark;
        p.nDeblockB = 1;
        (void)Printed([&] { (void)H264_GetDecoderMemSize(&p); });
        void* b = nullptr;
        void* s = nullptr;
        if (posix_memalign(&b, 64, p.nMemLen) != 0 || posix_memalign(&s, 64, 3 * Slot()) != 0) {
            return;
        }
        block_ = static_cast<uint8_t*>(b);
        slots_ = static_cast<uint8_t*>(s);
        std::memset(slots_, 7, 3 * Slot());
        p.pMemBlock = block_;
        (void)Printed([&] { handle_ = H264_CreateDecoder(&p); });
    }
    ~Dec() {
        std::free(block_);
        std::free(slots_);
    }
    Dec(const Dec&) = delete;
    Dec& operator=(const Dec&) = delete;

    size_t Luma() const { return static_cast<size_t>(width_) * static_cast<size_t>(height_); }
    size_t Slot() const { return Luma() * 3 / 2; }
    void* handle() const { return handle_; }
    // Slot k's planes (Y, then U and V of a quarter each).
    uint8_t* Y(int k) const { return slots_ + k * Slot(); }
    uint8_t* U(int k) const { return slots_ + k * Slot() + Luma(); }
    uint8_t* V(int k) const { return slots_ + k * Slot() + Luma() * 5 / 4; }

    int Decode(uint32_t code, const std::vector<OlderUnit>& units, std::string* text = nullptr) {
        std::vector<uint8_t> g = GroupBytes(units);
        const uint32_t n = static_cast<uint32_t>(g.size());
        g.resize(g.size() + H264_GROUP_PADDING);
        H264_YUV_PICTURE slots[3];
        for (int k = 0; k < 3; ++k) {
            slots[k] = {Y(k), U(k), V(k)};
        }
        int r = 0;
        const std::string t =
            Printed([&] { r = H264_DecodeBounded(handle_, g.data(), n, code, slots); });
        if (text != nullptr) {
            *text = t;
        }
        return r;
    }

private:
    int width_, height_;
    uint8_t* block_ = nullptr;
    uint8_t* slots_ = nullptr;
    void* handle_ = nullptr;
};

// Every sample of the n bytes equals v.
::testing::AssertionResult All(const uint8_t* p, size_t n, int v) {
    for (size_t i = 0; i < n; ++i) {
        if (p[i] != v) {
            return ::testing::AssertionFailure()
                   << "sample " << i << " is " << int(p[i]) << ", not " << v;
        }
    }
    return ::testing::AssertionSuccess();
}

std::vector<uint8_t> IntraFlat(int mbs) {
    BitWriter w;
    for (int i = 0; i < mbs; ++i) {
        older::IntraDc(w);
    }
    return w.Bytes(0);
}

// Every macroblock predicted with vector (0, 0), plus 4 on every luma sample
// at QP 16 (factor 256: (256 + 32) >> 6) when `residual`.
std::vector<uint8_t> InterFlat(int mbs, bool residual) {
    BitWriter w;
    for (int i = 0; i < mbs; ++i) {
        older::InterDc(w, 0, 0, 0, residual);
    }
    return w.Bytes(0);
}

std::vector<uint8_t> Skipped(int mbs) {
    BitWriter w;
    w.Ue(static_cast<uint32_t>(mbs));
    return w.Bytes(0);
}

OlderUnit Unit(uint16_t type, std::vector<uint8_t> bits, uint32_t flags = 0) {
    OlderUnit u;
    u.type = type;
    u.flags = flags;
    u.top = std::move(bits);
    return u;
}

TEST(OlderPictures, FlatPicturesAndTheirResidual) {
    Dec dec(48, 32);
    ASSERT_NE(dec.handle(), nullptr);
    const size_t luma = dec.Luma();
    // A P picture before any I picture is read, predicted from the zeroed references.
    ASSERT_EQ(dec.Decode(H264_GROUP_REF, {Unit(0x1004, InterFlat(6, true))}), 1);
    EXPECT_TRUE(All(dec.Y(0), luma, 4));
    // Intra 4x4 DC with no residual: 128 everywhere; chroma DC 128.
    ASSERT_EQ(dec.Decode(H264_GROUP_KEY, {Unit(0x1003, IntraFlat(6))}), 1);
    EXPECT_TRUE(All(dec.Y(0), luma, 128));
    EXPECT_TRUE(All(dec.U(0), luma / 2, 128));
    // P pictures add 4 each; P-skip copies the newer reference.
    for (const int expected : {132, 136}) {
        ASSERT_EQ(dec.Decode(H264_GROUP_REF, {Unit(0x1004, InterFlat(6, true))}), 1);
        EXPECT_TRUE(All(dec.Y(0), luma, expected));
        EXPECT_TRUE(All(dec.U(0), luma / 2, 128));
    }
    ASSERT_EQ(dec.Decode(H264_GROUP_REF, {Unit(0x1004, Skipped(6))}), 1);
    EXPECT_TRUE(All(dec.Y(0), luma, 136));
    // Two B pictures of direct macroblocks with zero co-located vectors:
    // (136 + 140 + 1) >> 1 of the older and the newer reference.
    ASSERT_EQ(dec.Decode(H264_GROUP_TWO_B, {Unit(0x1004, InterFlat(6, true)),
                                            Unit(0x1005, Skipped(6)), Unit(0x1005, Skipped(6))}),
              3);
    EXPECT_TRUE(All(dec.Y(2), luma, 140));
    EXPECT_TRUE(All(dec.Y(0), luma, 138));
    EXPECT_TRUE(All(dec.Y(1), luma, 138));
}

TEST(OlderPictures, GenerationLatch) {
    using namespace xz264;
    struct Step {
        uint16_t type;
        uint16_t version;
        uint32_t flags;
        int result;
        int generation;
    };
    const Step steps[] = {
        {0x1004, 0, 0, 1, kGeneration20},     // P before any I: the older generation
        {0x1003, 7, 0x10, 1, kGeneration90},  // I with 0x10 and version 7 switches
        {0x1004, 0, 0, 1, kGeneration90},     // P without 0x10 follows the I picture
        {0x1005, 0, 0, 1, kGeneration90},
        {0x1003, 8, 0, 0, kGeneration90},     // version 8 refused, generation unchanged
        {0x1003, 7, 0, 1, kGeneration20},     // I without 0x10 switches back
        {0x1004, 0, 0x10, 1, kGeneration20},  // 0x10 is read on I pictures only
    };
    Context ctx{};
    ctx.generation = kGeneration20;
    for (const Step& s : steps) {
        UnitHeader h{};
        h.type = s.type;
        h.version = s.version;
        h.flags = s.flags;
        int r = 0;
        (void)Printed([&] { r = H264_PictureHeader(&ctx, &h); });
        EXPECT_EQ(r, s.result) << std::hex << s.type;
        EXPECT_EQ(ctx.generation, s.generation) << std::hex << s.type;
        EXPECT_EQ(ctx.slice_header_latch, s.generation == kGeneration90 ? 1 : 0);
    }
}

TEST(OlderPictures, FieldsAndTheUncodedBottomField) {
    // 16 x 352 interlaced: fields of 16 x 176, eleven macroblocks each.
    constexpr int kMbs = 11;
    const auto interlaced = [](std::vector<uint8_t> top, std::vector<uint8_t> bottom, uint16_t type,
                               uint32_t flags) {
        OlderUnit u = Unit(type, std::move(top), 0x20 | flags);
        u.bottom = std::move(bottom);
        return u;
    };
    {
        // The bottom field of an I picture is a P field predicted from the top
        // field: skipped macroblocks copy it (the references still hold 0).
        Dec dec(16, 352, {true});
        ASSERT_NE(dec.handle(), nullptr);
        ASSERT_EQ(
            dec.Decode(H264_GROUP_KEY, {interlaced(IntraFlat(kMbs), Skipped(kMbs), 0x1003, 0)}), 1);
        EXPECT_TRUE(All(dec.Y(0), dec.Luma(), 128));
        // It is stored as the bottom field's reference.
        ASSERT_EQ(dec.Decode(H264_GROUP_REF,
                             {interlaced(InterFlat(kMbs, true), Skipped(kMbs), 0x1004, 0)}),
                  1);
        EXPECT_TRUE(All(dec.Y(0), dec.Luma() / 2, 132));
        EXPECT_TRUE(All(dec.Y(0) + dec.Luma() / 2, dec.Luma() / 2, 128));
    }
    {
        // Flag 0x80: only the top field is decoded and the lower half is
        // line-averaged from it; a later P picture without 0x80 decodes no
        // bottom field and leaves the lower half as the slot held it.
        Dec dec(16, 352, {true});
        OlderUnit i = interlaced(IntraFlat(kMbs), {}, 0x1003, 0x80);
        ASSERT_EQ(dec.Decode(H264_GROUP_KEY, {i}), 1);
        EXPECT_TRUE(All(dec.Y(0), dec.Luma(), 128));
        std::memset(dec.Y(0), 7, dec.Luma());
        ASSERT_EQ(dec.Decode(H264_GROUP_REF, {interlaced(InterFlat(kMbs, true), {}, 0x1004, 0)}),
                  1);
        EXPECT_TRUE(All(dec.Y(0), dec.Luma() / 2, 132));
        EXPECT_TRUE(All(dec.Y(0) + dec.Luma() / 2, dec.Luma() / 2, 7));
    }
}

TEST(OlderPictures, CroppedDisplay) {
    // 40 x 24 is coded as 48 x 32 and cropped into the slot.
    Dec dec(40, 24);
    ASSERT_NE(dec.handle(), nullptr);
    ASSERT_EQ(dec.Decode(H264_GROUP_KEY, {Unit(0x1003, IntraFlat(6))}), 1);
    ASSERT_EQ(dec.Decode(H264_GROUP_REF, {Unit(0x1004, InterFlat(6, true))}), 1);
    EXPECT_TRUE(All(dec.Y(0), dec.Luma(), 132));
    EXPECT_TRUE(All(dec.Y(0) + dec.Luma(), dec.Luma() / 2, 128));
    EXPECT_EQ(dec.Y(0)[dec.Slot()], 7) << "nothing beyond the slot";
}

}  // namespace
}  // namespace xz264test
