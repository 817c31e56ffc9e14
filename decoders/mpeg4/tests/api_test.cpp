// The public interface: memory sizes, creation, frame groups, and decode
// calls that allocate nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <mp4dec/MP4Decoder.h>
#include <testsupport/AllocCounter.h>
#include "decoder_fixture.h"
#include "hand_streams.h"

namespace mp4test {
namespace {

struct SizeCase {
    uint32_t width, height, display_width, display_height, bytes;
};

TEST(Mp4ApiTest, MemorySizeOfTheWorkedExamples) {
    const SizeCase cases[] = {
        {352, 288, 352, 288, 962995},
        {704, 576, 704, 576, 3484092},
        {720, 576, 704, 576, 4181909},
    };
    for (const SizeCase& c : cases) {
        MP4DEC_PARAM p{};
        p.width = c.width;
        p.height = c.height;
        p.display_width = c.display_width;
        p.display_height = c.display_height;
        EXPECT_EQ(MP4DEC_GetMemSize(&p), 1u);
        EXPECT_EQ(p.buffer_len, c.bytes) << c.width << "x" << c.height;
    }
}

TEST(Mp4ApiTest, CreateRefusals) {
    void* handle = nullptr;
    EXPECT_EQ(MP4DEC_Create(nullptr, &handle), 0x80000000u);
    MP4DEC_PARAM p{};
    p.width = 360;  // checked before the memory
    p.height = 288;
    p.display_width = 360;
    p.display_height = 288;
    EXPECT_EQ(MP4DEC_Create(&p, &handle), 0x80000002u);
    p.width = 352;
    p.height = 100;
    EXPECT_EQ(MP4DEC_Create(&p, &handle), 0x80000003u);
    p.height = 288;
    p.display_width = 352;
    EXPECT_EQ(MP4DEC_Create(&p, &handle), 0x80000001u);  // no block
    ASSERT_EQ(MP4DEC_GetMemSize(&p), 1u);
    std::vector<uint8_t> block(p.buffer_len);
    p.buffer = block.data();
    p.buffer_len -= 1;
    EXPECT_EQ(MP4DEC_Create(&p, &handle), 0x80000001u);
    p.buffer_len += 1;
    EXPECT_EQ(MP4DEC_Create(&p, &handle), 1u);
    EXPECT_NE(handle, nullptr);
    EXPECT_EQ(p.buffer_len, 962995u);
    // Any alignment of the block: the context is placed at a 64-byte boundary.
    std::vector<uint8_t> odd(p.buffer_len + 1);
    p.buffer = odd.data() + 1;
    EXPECT_EQ(MP4DEC_Create(&p, &handle), 1u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(handle) % 64, 0u);
    // Sizes the decoder cannot hold are refused as the memory is: a display
    // larger than the coded picture (the crop would read past it), a zero
    // size, and sizes whose block no longer fits 32 bits.
    struct Bad {
        uint32_t width, height, display_width, display_height;
    };
    for (const Bad b : {Bad{352, 288, 368, 288}, Bad{352, 288, 352, 304}, Bad{0, 288, 0, 288},
                        Bad{8192, 4096, 8192, 4096}}) {
        MP4DEC_PARAM q{};
        q.width = b.width;
        q.height = b.height;
        q.display_width = b.display_width;
        q.display_height = b.display_height;
        q.buffer = odd.data();
        q.buffer_len = static_cast<uint32_t>(odd.size());
        EXPECT_EQ(MP4DEC_Create(&q, &handle), 0x80000001u) << b.width << "x" << b.height;
    }
    EXPECT_EQ(MP4DEC_GetMemSize(nullptr), 0x80000000u);
}

TEST(Mp4ApiTest, CreateFillsTheContext) {
    TestDecoder d(720, 576, 704, 576);
    ASSERT_EQ(d.status(), 1u);
    const mp4dec::Context* c = d.ctx();
    EXPECT_EQ(c->mb_width, 45u);
    EXPECT_EQ(c->mb_height, 36u);
    EXPECT_EQ(c->edged_width, 752u);
    EXPECT_EQ(c->edged_height, 608u);
    EXPECT_EQ(c->time_resolution, 1);
    EXPECT_EQ(c->time_bits, 0u);
    EXPECT_EQ(c->b_decode_num, 2);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(c->blocks) % 128, 0u);
    for (const mp4dec::Picture* pic : {&c->cur, &c->ref_new, &c->ref_old, &c->pp_pic}) {
        EXPECT_EQ((reinterpret_cast<uintptr_t>(pic->y) - 16 * 752 - 16) % 64, 0u);
        EXPECT_EQ((reinterpret_cast<uintptr_t>(pic->u) - 8 * 376 - 8) % 64, 0u);
    }
    // The default matrices of the standard, intra weight 0 stored as 8.
    EXPECT_EQ(c->matrices[0], 8);
    EXPECT_EQ(c->matrices[1], 17);
    EXPECT_EQ(c->matrices[63], 45);
    EXPECT_EQ(c->matrices[64], 16);
    EXPECT_EQ(c->matrices[127], 33);
}

TEST(Mp4ApiTest, SetBDecodeNum) {
    EXPECT_EQ(MP4DEC_SetBDecodeNum(nullptr, 1), 0u);
    TestDecoder d(352, 288);
    EXPECT_EQ(MP4DEC_SetBDecodeNum(d.handle(), -3), 1u);
    EXPECT_EQ(d.ctx()->b_decode_num, 0);
    EXPECT_EQ(MP4DEC_SetBDecodeNum(d.handle(), 1), 1u);
    EXPECT_EQ(d.ctx()->b_decode_num, 1);
}

// A frame group: each unit behind its 20-byte header.
std::vector<uint8_t> Group(const std::vector<std::vector<uint8_t>>& units, uint16_t type = 0x1003) {
    std::vector<uint8_t> g;
    for (const auto& u : units) {
        uint8_t head[20] = {};
        head[0] = static_cast<uint8_t>(type);
        head[1] = static_cast<uint8_t>(type >> 8);
        const uint32_t len = static_cast<uint32_t>(u.size());
        std::memcpy(head + 16, &len, 4);
        g.insert(g.end(), head, head + 20);
        g.insert(g.end(), u.begin(), u.end());
    }
    return g;
}

TEST(Mp4ApiTest, GroupDecode) {
    TestDecoder d(352, 288);
    const std::vector<uint8_t> unit = FlatIVop(352, 288);
    const size_t slot = 352 * 288 * 3 / 2;
    std::vector<uint8_t> out(3 * slot, 7);
    std::vector<uint8_t> group = Group({unit});
    // Key and reference groups carry no B-VOP; 0x1002 and unknown codes read nothing.
    EXPECT_EQ(MP4DEC_Decode(d.handle(), group.data(), static_cast<uint32_t>(group.size()), 0x1001,
                            out.data()),
              1u);
    EXPECT_EQ(out[0], 128);
    EXPECT_EQ(out[slot - 1], 128);
    EXPECT_EQ(out[slot], 7);
    for (uint32_t code : {0x1002u, 0x1000u, 0x1006u}) {
        EXPECT_EQ(MP4DEC_Decode(d.handle(), group.data(), static_cast<uint32_t>(group.size()), code,
                                out.data()),
                  0u);
    }
    // With no B-VOP to decode, a 0x1005 group is its reference alone, in
    // slot 0, and the units after it are never read.
    MP4DEC_SetBDecodeNum(d.handle(), 0);
    std::vector<uint8_t> with_b = Group({unit, {0xFF, 0xFF}, {0xFF}});
    EXPECT_EQ(MP4DEC_Decode(d.handle(), with_b.data(), static_cast<uint32_t>(with_b.size()), 0x1005,
                            out.data()),
              1u);
    // One B-VOP decoded: the reference goes to slot 1, so slot 0 is the
    // announced B-VOP's, which here fails the group.
    MP4DEC_SetBDecodeNum(d.handle(), 1);
    std::fill(out.begin(), out.end(), 7);
    EXPECT_EQ(MP4DEC_Decode(d.handle(), with_b.data(), static_cast<uint32_t>(with_b.size()), 0x1005,
                            out.data()),
              0u);
    EXPECT_EQ(out[slot], 128);
    EXPECT_EQ(out[0], 7);
    // A unit of length 0, a header cut short and a payload past the group's end.
    std::vector<uint8_t> empty = Group({{}});
    EXPECT_EQ(MP4DEC_Decode(d.handle(), empty.data(), static_cast<uint32_t>(empty.size()), 0x1001,
                            out.data()),
              0u);
    EXPECT_EQ(MP4DEC_Decode(d.handle(), group.data(), 19, 0x1001, out.data()), 0u);
    EXPECT_EQ(MP4DEC_Decode(d.handle(), group.data(), static_cast<uint32_t>(group.size() - 1),
                            0x1001, out.data()),
              0u);
    // DecodeEx with caller planes.
    std::vector<uint8_t> y(352 * 288, 0), u(176 * 144, 0), v(176 * 144, 0);
    DEC_YUV_PICTURE pics[3] = {{y.data(), u.data(), v.data()}, {}, {}};
    EXPECT_EQ(MP4DEC_DecodeEx(d.handle(), group.data(), 0x1003, pics), 1u);
    EXPECT_EQ(y[1000], 128);
    EXPECT_EQ(u[1000], 128);
}

// The group of a stream's first reference (a stream joined at an I-VOP
// whose B-VOPs lie before it): the B-VOPs would be predicted from a past
// reference never decoded. The reference goes out alone, in slot 0, and the
// B-VOPs are not read; the next group decodes in full.
TEST(Mp4ApiTest, FirstGroupShowsItsReferenceAlone) {
    TestDecoder d(352, 288);
    const size_t slot = 352 * 288 * 3 / 2;
    std::vector<uint8_t> out(3 * slot, 7);
    const std::vector<uint8_t> unit = FlatIVop(352, 288);
    std::vector<uint8_t> with_b = Group({unit, {0xFF, 0xFF}, {0xFF}});
    EXPECT_EQ(MP4DEC_Decode(d.handle(), with_b.data(), static_cast<uint32_t>(with_b.size()), 0x1005,
                            out.data()),
              1u);
    EXPECT_EQ(out[0], 128);
    EXPECT_EQ(out[slot - 1], 128);
    EXPECT_EQ(out[slot], 7);
    EXPECT_EQ(out[2 * slot], 7);
    // With one reference decoded, the group's reference is the second: its
    // B-VOPs are read (and these fail the group).
    EXPECT_EQ(MP4DEC_Decode(d.handle(), with_b.data(), static_cast<uint32_t>(with_b.size()), 0x1005,
                            out.data()),
              0u);
    EXPECT_EQ(out[2 * slot], 128);
}

TEST(Mp4ApiTest, DecodeFrameRecord) {
    TestDecoder d(352, 288);
    MP4DEC_FRAME f{};
    EXPECT_EQ(MP4DEC_DecodeFrame(nullptr, &f), 0u);
    EXPECT_EQ(d.Decode({}), 0u);
    EXPECT_EQ(d.Decode(FlatIVop(352, 288), &f), 1u);
    EXPECT_EQ(f.frame_type, 0u);
    EXPECT_EQ(f.watermark_len, 0u);
    EXPECT_EQ(MP4DEC_GetWatermark(d.handle(), &f), 0u);
}

TEST(Mp4ApiTest, DecodeAllocatesNothing) {
    TestDecoder d(704, 576);
    const std::vector<uint8_t> unit = FlatIVop(704, 576);
    avctest::AllocationScope scope;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(d.Decode(unit), 1u);
    }
    EXPECT_EQ(scope.Count(), 0u);
}

// The payload is read only inside its bounds: a unit at the very end of its
// own allocation, starting at an odd address, decodes (AddressSanitizer
// builds report any byte read before or after it), and the bytes after a
// unit cut short never reach the decode.
TEST(Mp4ApiTest, UnitBoundedByItsLength) {
    TestDecoder d(352, 288);
    const std::vector<uint8_t> unit = FlatIVop(352, 288);
    for (size_t shift = 0; shift < 4; ++shift) {
        std::unique_ptr<uint8_t[]> exact(new uint8_t[unit.size() + shift]);
        std::memcpy(exact.get() + shift, unit.data(), unit.size());
        MP4DEC_FRAME f{};
        DEC_YUV_PICTURE pic{d.picture().data(), d.picture().data() + 352 * 288,
                            d.picture().data() + 352 * 288 * 5 / 4};
        f.data = exact.get() + shift;
        f.length = static_cast<uint32_t>(unit.size());
        f.picture = &pic;
        EXPECT_EQ(MP4DEC_DecodeFrame(d.handle(), &f), 1u) << shift;
    }
    // A cut unit followed by bytes of the real continuation: the cut part
    // decodes what it holds and reports the overrun.
    std::vector<uint8_t> buf = unit;
    MP4DEC_FRAME f{};
    DEC_YUV_PICTURE pic{d.picture().data(), d.picture().data() + 352 * 288,
                        d.picture().data() + 352 * 288 * 5 / 4};
    f.data = buf.data();
    f.length = static_cast<uint32_t>(buf.size() / 2);
    f.picture = &pic;
    EXPECT_EQ(MP4DEC_DecodeFrame(d.handle(), &f), 0u);
}

}  // namespace
}  // namespace mp4test
