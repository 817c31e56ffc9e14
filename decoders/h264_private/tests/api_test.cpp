// The H264_ interface: memory size, creation, the group loop's checks and
// slots, the unit header's refusals and the watermark entry.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <xz264/XZ264Decoder.h>
#include "bit_writer.h"
#include "console.h"
#include <testsupport/Xz264Groups.h>
#include "kernels.h"
#include <testsupport/Xz264Streams.h>

namespace xz264test {
namespace {

// Owns a 64-byte aligned, uninitialised buffer for decoder memory or picture slots. data stays
// null when the allocation fails, and free accepts that. Do not copy a Block: both copies would
// free the same pointer.
struct Block {
    explicit Block(size_t n) {
        void* p = nullptr;
        if (posix_memalign(&p, 64, n) == 0) {
            data = static_cast<uint8_t*>(p);
        }
    }
    ~Block() { std::free(data); }
    uint8_t* data = nullptr;
};

// Fields not set here are zero, so pMemBlock stays null and watermark detection off until a test
// fills them in.
H264_DEC_PARAM Param(int w, int h, int interlaced = 0) {
    H264_DEC_PARAM p{};
    p.nWidth = w;
    p.nHeight = h;
    p.nInterlaced = interlaced;
    p.nDeblockB = 1;
    return p;
}

TEST(MemorySize, ProgressiveCifNeeds587200Bytes) {
    H264_DEC_PARAM p = Param(352, 288);
    const std::string text = Printed([&] { EXPECT_EQ(H264_GetDecoderMemSize(&p), 1); });
    // The count is exact, so a change in the size of a decoder buffer for this picture size has to
    // be followed here and in the printed text.
    EXPECT_EQ(p.nMemLen, 587200u);
    EXPECT_EQ(text, "H264Dec need 587200 memory\n");
}

TEST(MemorySize, CreateNeedsRoomForTheLastRequest) {
    // The size holds 1024 spare bytes; an aligned block needs one byte more
    // than the carve-up's count.
    struct Case {
        uint32_t length;
        bool created;
    };
    // 587200 - 1023 = 586177 is the smallest length that works; 586176 fails although it equals
    // the carve-up's count.
    const Case cases[] = {{587200, true}, {587200 - 1023, true}, {587200 - 1024, false}};
    for (const Case& c : cases) {
        // The real block keeps its full size in each case, so the declared length alone decides
        // the outcome.
        Block block(587200);
        H264_DEC_PARAM p = Param(352, 288);
        p.pMemBlock = block.data;
        p.nMemLen = c.length;
        void* h = nullptr;
        const std::string text = Printed([&] { h = H264_CreateDecoder(&p); });
        EXPECT_EQ(h != nullptr, c.created) << c.length;
        if (!c.created) {
            EXPECT_EQ(text, "ERROR: init buffers failed!");
        }
    }
}

TEST(Create, Refusals) {
    Block block(4 << 20);
    struct Case {
        const char* what;
        bool null_param;
        bool null_block;
        int height;
        int interlaced;
        const char* message;
        bool created;
    };
    // A null message means the output is not compared. The two interlaced rows straddle the
    // condition: 349 lines cannot be split into two equal fields, 350 can.
    const Case cases[] = {
        {"null record", true, false, 288, 0, "ERROR! param is NULL", false},
        {"null block", false, true, 288, 0, "", false},
        {"interlaced 349 lines", false, false, 349, 1,
         "ERROR! image height 349 don't support interlace mode\n", false},
        {"interlaced 350 lines", false, false, 350, 1, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        H264_DEC_PARAM p = Param(352, c.height, c.interlaced);
        // The size is asked with a valid record even in the null cases, so that creation fails for
        // the one reason under test.
        ASSERT_EQ(H264_GetDecoderMemSize(&p), 1);
        ASSERT_LE(p.nMemLen, 4u << 20);
        p.pMemBlock = c.null_block ? nullptr : block.data;
        void* h = nullptr;
        const std::string text =
            Printed([&] { h = H264_CreateDecoder(c.null_param ? nullptr : &p); });
        EXPECT_EQ(h != nullptr, c.created);
        if (c.message != nullptr) {
            EXPECT_EQ(text, c.message);
        }
    }
}

// Each creation stores the chosen set's kernels in every slot again, before
// it looks at its argument.
TEST(Create, WritesEveryKernelSlot) {
    int count = 0;
    const xz264::KernelSet* sets = xz264::H264_kernel_sets(&count);
    xz264::KernelTable chosen{};
    // The expected table comes from the same chooser and environment variable instead of a fixed
    // set, so the test holds on machines that choose different sets.
    sets[xz264::H264_choose_kernel_set(std::getenv("XZ264_PORTABLE_KERNELS"))].fill(&chosen);
    // Clearing two slots first shows that creation writes them; if it left the table alone, the
    // loads below would return null. The null argument makes creation fail, yet the slots must be
    // filled.
    xz264::g_kernels.luma_prediction_6tap.store(nullptr);
    xz264::g_kernels.LinearField.store(nullptr);
    (void)Printed([] { EXPECT_EQ(H264_CreateDecoder(nullptr), nullptr); });
    EXPECT_EQ(xz264::g_kernels.luma_prediction_6tap.load(), chosen.luma_prediction_6tap.load());
    EXPECT_EQ(xz264::g_kernels.LinearField.load(), chosen.LinearField.load());
    EXPECT_EQ(xz264::g_kernels.DeblockMb_jm61e.load(), chosen.DeblockMb_jm61e.load());
}

TEST(Interface, NullHandle) {
    const std::string kMessage = "\nERROR! video decoder has not be initialized!";
    uint8_t buf[64] = {};
    uint8_t* body = nullptr;
    H264_YUV_PICTURE slots[3] = {};
    EXPECT_EQ(Printed([&] { EXPECT_EQ(H264_SetBDecodeNum(nullptr, 1), 0); }), kMessage);
    EXPECT_EQ(Printed([&] { EXPECT_EQ(H264_Decode(nullptr, buf, 0x1001, buf), 0); }), kMessage);
    EXPECT_EQ(Printed([&] { EXPECT_EQ(H264_DecodeEx(nullptr, buf, 0x1001, slots), 0); }), kMessage);
    EXPECT_EQ(Printed([&] { EXPECT_EQ(H264_GetWatermark(nullptr, &body), 0); }), kMessage);
    int anything = 0;
    // The argument is a plain int, not a decoder: release has to hand the pointer back without
    // treating it as a context.
    EXPECT_EQ(H264_ReleaseDecoder(&anything), &anything);
}

// A decoder and the groups of one of the suites' streams.
class Streams : public ::testing::Test {
protected:
    // Loading again replaces the previous stream, which lets a test loop over several names. An
    // ASSERT here returns from Load alone; the calling test goes on after it.
    void Load(const std::string& name) {
        recipe_ = RecipeNamed(name);
        const StreamFiles f = MakeStream(recipe_);
        ASSERT_TRUE(f.ok) << f.error;
        groups_ = ReadGroups(f.groups);
        reference_ = ReadFile(f.yuv);
        ASSERT_FALSE(groups_.empty());
    }
    // Bytes of one 4:2:0 picture, luma plus two quarter-size chroma planes: 352x288 gives 101376 *
    // 3 / 2 = 152064.
    size_t Frame() const {
        return static_cast<size_t>(recipe_.width) * static_cast<size_t>(recipe_.height) * 3 / 2;
    }
    // The reference picture of display index i, in the slot layout (Y, V, U).
    Bytes Reference(size_t i) const {
        // The file holds Y, U, V, so the last quarter-plane is copied before the first. For
        // 352x288, U starts at 101376 and V at 126720, and V goes out first.
        const size_t luma = Frame() * 2 / 3;
        const uint8_t* f = reference_.data() + i * Frame();
        Bytes out(f, f + luma);
        out.insert(out.end(), f + luma * 5 / 4, f + luma * 3 / 2);
        out.insert(out.end(), f + luma, f + luma * 5 / 4);
        return out;
    }
    Recipe recipe_;
    std::vector<Group> groups_;
    Bytes reference_;
};

TEST_F(Streams, BDecodeNumberChoosesSlots) {
    Load("cif_b2");
    Decoder dec(recipe_.width, recipe_.height);
    ASSERT_TRUE(dec.ok());
    Block slots(Frame() * 3);
    // Group 0 is the key group; group 1 a P picture (display 3) with B pictures 1 and 2.
    ASSERT_EQ(groups_[1].code, H264_GROUP_TWO_B);
    // Decoding removes emulation prevention in place, so each call gets its own copy of the group.
    // The resize appends zero bytes as the padding.
    Bytes g0 = groups_[0].data;
    g0.resize(g0.size() + H264_GROUP_PADDING);
    // A negative number is accepted and printed as given; the next group shows that it then acts
    // like 0 and no B picture is decoded.
    ASSERT_EQ(Printed([&] { EXPECT_EQ(H264_SetBDecodeNum(dec.handle(), -3), 1); }),
              "SetBDecodeNum set num = -3\n");
    ASSERT_EQ(H264_Decode(dec.handle(), g0.data(), groups_[0].code, slots.data), 1);
    EXPECT_EQ(Bytes(slots.data, slots.data + Frame()), Reference(0));
    Bytes g1 = groups_[1].data;
    g1.resize(g1.size() + H264_GROUP_PADDING);
    // Number 0: only the reference unit, into slot 0.
    EXPECT_EQ(H264_Decode(dec.handle(), g1.data(), groups_[1].code, slots.data), 1);
    EXPECT_EQ(Bytes(slots.data, slots.data + Frame()), Reference(3));
    // Number 1 on the next group (P at display 6, B at 4 and 5): the
    // reference lands in slot 1, the first B picture in slot 0.
    (void)Printed([&] { H264_SetBDecodeNum(dec.handle(), 1); });
    Bytes g2 = groups_[2].data;
    g2.resize(g2.size() + H264_GROUP_PADDING);
    // The return value counts the pictures put out, here one B picture and the reference. The
    // group's second B picture is left undecoded.
    EXPECT_EQ(H264_Decode(dec.handle(), g2.data(), groups_[2].code, slots.data), 2);
    EXPECT_EQ(Bytes(slots.data + Frame(), slots.data + 2 * Frame()), Reference(6));
    // The B picture was predicted from a P picture decoded without its B
    // pictures: it is still the right picture.
    EXPECT_EQ(Bytes(slots.data, slots.data + Frame()), Reference(4));
}

TEST_F(Streams, GroupCodesAndSlotAlignment) {
    Load("cif_b1");
    Decoder dec(recipe_.width, recipe_.height);
    ASSERT_TRUE(dec.ok());
    Block planes(Frame() * 3 + 64);
    Bytes g0 = groups_[0].data;
    g0.resize(g0.size() + H264_GROUP_PADDING);
    H264_YUV_PICTURE slots[3];
    const size_t luma = Frame() * 2 / 3;
    for (int k = 0; k < 3; ++k) {
        uint8_t* s = planes.data + static_cast<size_t>(k) * Frame();
        // The record's second and third pointers are U and V, while the slot memory holds V before
        // U, hence the offset 5/4 ahead of 1.
        slots[k] = {s, s + luma * 5 / 4, s + luma};
    }
    // The refused call comes first and the same decoder and buffer serve the next one, so an
    // unknown group code must leave both usable.
    const std::string refused =
        Printed([&] { EXPECT_EQ(H264_DecodeEx(dec.handle(), g0.data(), 0x1002, slots), 0); });
    EXPECT_EQ(refused, "error! video group mode 1002 \xB2\xBB\xD6\xA7\xB3\xD6!\n");
    // Slot 1 unaligned: a group without B pictures does not look at it.
    slots[1].pY += 1;
    EXPECT_EQ(H264_DecodeEx(dec.handle(), g0.data(), H264_GROUP_KEY, slots), 1);
    ASSERT_EQ(groups_[1].code, H264_GROUP_ONE_B);
    Bytes g1 = groups_[1].data;
    g1.resize(g1.size() + H264_GROUP_PADDING);
    // A group with one B picture writes slots 0 and 1, so the odd luma address of slot 1 now
    // matters. The refusal prints nothing.
    EXPECT_EQ(Printed([&] {
                  EXPECT_EQ(H264_DecodeEx(dec.handle(), g1.data(), groups_[1].code, slots), 0);
              }),
              "");
    // With the pointer restored, the very same buffer decodes to two pictures, which shows that
    // the refusal came before the units were altered.
    slots[1].pY -= 1;
    EXPECT_EQ(H264_DecodeEx(dec.handle(), g1.data(), groups_[1].code, slots), 2);
}

TEST_F(Streams, BoundedEntryRefusesUnitsBeyondTheData) {
    Load("cif_intra");
    Decoder dec(recipe_.width, recipe_.height);
    Block slots(Frame() * 3);
    Bytes g = groups_[0].data;
    const uint32_t length = static_cast<uint32_t>(g.size());
    g.resize(g.size() + H264_GROUP_PADDING);
    H264_YUV_PICTURE pictures[3];
    SlotsAt(slots.data, recipe_.width, recipe_.height, pictures);
    // The length is one byte short, so the unit's payload ends beyond the stated data. The bytes
    // are really there, which makes the length check the only reason to fail, and the buffer is
    // still good for the full-length call.
    EXPECT_EQ(Printed([&] {
                  EXPECT_EQ(
                      H264_DecodeBounded(dec.handle(), g.data(), length - 1, 0x1001, pictures), 0);
              }),
              "Error! decode I/P frame failed!");
    EXPECT_EQ(H264_DecodeBounded(dec.handle(), g.data(), length, 0x1001, pictures), 1);
}

// One damaged reference unit: the groups behind it may come out wrong or
// fail, but from the next key group on every picture is ffmpeg's again.
TEST_F(Streams, NextKeyGroupDecodesAfterADamagedUnit) {
    struct Case {
        const char* stream;
        Damage damage;
    };
    // Indexed by the value of the Damage enumerator, so the order must follow that enum.
    const char* kDamage[] = {"slice data lost", "tail lost", "garbage"};
    const Case cases[] = {
        {"cif_ippp", Damage::kSliceDataLost}, {"cif_b1", Damage::kSliceDataLost},
        {"d1_b2", Damage::kSliceDataLost},    {"cif_intra", Damage::kSliceDataLost},
        {"cif_ippp", Damage::kTailLost},      {"d1_ippp", Damage::kGarbage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stream) + ", " + kDamage[static_cast<int>(c.damage)]);
        Load(c.stream);
        // The second group is damaged; the next key group behind it recovers.
        size_t key = 2;
        // The search starts at group 2 because group 1 is the damaged one. A stream without a
        // later key group could not show recovery, so the ASSERT below stops the test.
        while (key < groups_.size() && groups_[key].code != H264_GROUP_KEY) {
            ++key;
        }
        ASSERT_LT(key, groups_.size()) << "the stream has a second key group";
        Decoder dec(recipe_.width, recipe_.height);
        ASSERT_TRUE(dec.ok());
        size_t display = 0;
        Bytes recovered;
        size_t first_recovered = 0;
        for (size_t i = 0; i < groups_.size(); ++i) {
            // Pictures the group should yield, taken from its code and not from the decoder's
            // return value. The display index therefore stays right even when the damaged group or
            // those after it fail.
            const uint32_t count = groups_[i].code == H264_GROUP_TWO_B   ? 3
                                   : groups_[i].code == H264_GROUP_ONE_B ? 2
                                                                         : 1;
            if (i == key) {
                first_recovered = display;
            }
            Bytes pictures;
            int n = 0;
            (void)Printed([&] {
                n = dec.Decode(i == 1 ? Damaged(groups_[i], c.damage) : groups_[i], &pictures);
            });
            // Results before the key group are ignored, both count and content; from it on each
            // group must deliver its full number of pictures.
            if (i >= key) {
                EXPECT_EQ(n, static_cast<int>(count)) << "group " << i;
                recovered.insert(recovered.end(), pictures.begin(), pictures.end());
            }
            display += count;
        }
        // All reference pictures from the key group's first one to the end of the stream. If the
        // key group starts at display index 6, the copy skips 6 * Frame() bytes.
        const Bytes expected(reference_.begin() + static_cast<long>(first_recovered * Frame()),
                             reference_.end());
        EXPECT_EQ(Compare(recovered, expected, recipe_.width, recipe_.height), "");
    }
}

// A P picture whose tail is lost is still stored as the reference, with the
// rows decoded before the loss (two and five macroblock rows of these
// streams): the next P picture's first macroblock row, whose content moves
// four lines a picture, comes out as in the undamaged stream.
TEST_F(Streams, ThePictureBehindADamagedOneKeepsItsDecodedRows) {
    for (const char* stream : {"cif_ippp", "d1_ippp"}) {
        SCOPED_TRACE(stream);
        Load(stream);
        ASSERT_EQ(groups_[1].code, H264_GROUP_REF);
        ASSERT_EQ(groups_[2].code, H264_GROUP_REF);
        Decoder dec(recipe_.width, recipe_.height);
        ASSERT_TRUE(dec.ok());
        Bytes pictures;
        int n[3] = {};
        (void)Printed([&] {
            n[0] = dec.Decode(groups_[0], &pictures);
            n[1] = dec.Decode(Damaged(groups_[1], Damage::kTailLost), &pictures);
            // Drops whatever the first two groups produced, so that the buffer starts with the
            // picture of group 2.
            pictures.clear();
            n[2] = dec.Decode(groups_[2], &pictures);
        });
        EXPECT_EQ(n[0], 1);
        // The damaged group reports no picture, although the rows it decoded are kept as the
        // reference for the next one.
        EXPECT_EQ(n[1], 0);
        ASSERT_EQ(n[2], 1);
        // The first 16 luma lines (I420 from the helper).
        const size_t top = static_cast<size_t>(recipe_.width) * 16;
        // The key group and two reference groups hold one picture each, so group 2 is display
        // index 2.
        const uint8_t* expected = reference_.data() + 2 * Frame();
        EXPECT_EQ(Bytes(pictures.begin(), pictures.begin() + static_cast<long>(top)),
                  Bytes(expected, expected + top));
    }
}

TEST_F(Streams, UnitHeaderRefusals) {
    Load("cif_intra");
    struct Case {
        const char* what;
        std::function<void(uint8_t*)> change;
        const char* message;  // null: decodes
    };
    // The changes hit single bytes of the unit header. Byte 0 is the low byte of the picture type,
    // so 0x06 turns it into 0x1006; byte 13 is read as signed, so 0xFF is -1 and passes where 3 is
    // refused.
    const Case cases[] = {
        {"loop-filter mode 3", [](uint8_t* h) { h[13] = 3; }, "ERROR! LFIdc 3 is error\n"},
        {"loop-filter mode -1", [](uint8_t* h) { h[13] = 0xFF; }, nullptr},
        {"picture type 0x1006", [](uint8_t* h) { h[0] = 0x06; },
         "ERROR! picture type 1006 is error\n"},
        {"encoder version 8", [](uint8_t* h) { h[2] = 8; },
         "ERROR! new zanthorix h.264 jm encoder version"},
        {"field flag on a progressive decoder", [](uint8_t* h) { h[8] |= 0x20; },
         "ERROR! \xB3\xA1\xB1\xE0\xC2\xEB\xB1\xEA\xD6\xBE\xB4\xED\xCE\xF3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new decoder for each row keeps one refusal from influencing the next.
        Decoder dec(recipe_.width, recipe_.height);
        Block slots(Frame() * 3);
        Bytes g = groups_[0].data;
        c.change(g.data());
        g.resize(g.size() + H264_GROUP_PADDING);
        int r = -1;
        const std::string text =
            Printed([&] { r = H264_Decode(dec.handle(), g.data(), H264_GROUP_KEY, slots.data); });
        if (c.message == nullptr) {
            EXPECT_EQ(r, 1);
            EXPECT_EQ(Bytes(slots.data, slots.data + Frame()), Reference(0));
        } else {
            EXPECT_EQ(r, 0);
            // Two messages arrive in a row: the header check's own, then that of the group loop,
            // which reports the failed reference unit.
            EXPECT_EQ(text, std::string(c.message) + "Error! decode I/P frame failed!");
        }
    }
}

TEST_F(Streams, EightByEightTransformFailsTheNewerGeneration) {
    Load("cif_intra");
    Decoder dec(recipe_.width, recipe_.height);
    Block slots(Frame() * 3);
    Bytes g = groups_[0].data;
    g[8] |= 0x08;
    g.resize(g.size() + H264_GROUP_PADDING);
    const std::string text =
        Printed([&] { EXPECT_EQ(H264_Decode(dec.handle(), g.data(), 0x1001, slots.data), 0); });
    // rfind with start 0 is a prefix test: the message must come first, and what is printed after
    // it is left open.
    EXPECT_EQ(text.rfind("0 0: need to trigger error concealment or something here\n", 0), 0u)
        << text;
}

// A B unit of one macroblock's worth of syntax behind a valid header.
Bytes BUnit(uint32_t mb_type) {
    // The bits follow the slice header order: first macroblock 0, slice type, parameter set 0, an
    // 11-bit frame number and a 14-bit order count. "1" is the Exp-Golomb code for 0.
    BitWriter w;
    w.Bits("1");
    w.Ue(1);  // B
    w.Bits("1");
    w.U(11, 2);
    w.U(14, 2 * 1);
    w.Bits("0");    // direct_spatial_mv_pred_flag
    w.Bits("000");  // override, reordering l0 and l1
    w.Se(0);
    w.Ue(0);  // mb_skip_run
    w.Ue(mb_type);
    w.Bits("1");
    const Bytes rbsp = w.Bytes(8);
    // A four-byte start code, then the NAL header 0x01: reference idc 0, type 1, a non-reference
    // slice that is not IDR.
    Bytes payload = {0, 0, 0, 1, 0x01};
    payload.insert(payload.end(), rbsp.begin(), rbsp.end());
    Bytes unit(20, 0);
    // Bytes 0 and 1 hold the type 0x1005, low byte first. Version 7 is accepted, while the refusal
    // test shows 8 failing.
    unit[0] = 0x05;
    unit[1] = 0x10;
    unit[2] = 7;
    unit[8] = 0x05;
    unit[12] = 26;
    unit[13] = 2;
    const uint32_t n = static_cast<uint32_t>(payload.size());
    // The payload length sits at offset 16 of the 20-byte header and counts the start code and NAL
    // header too. It must match the bytes appended, since the next unit is found through it.
    std::memcpy(unit.data() + 16, &n, 4);
    unit.insert(unit.end(), payload.begin(), payload.end());
    return unit;
}

// An IDR slice header with the given QP delta from 26, behind a unit header
// of the newer generation; no macroblock data follows.
Bytes IUnit(int32_t qp_delta) {
    BitWriter w;
    w.Bits("1");
    w.Ue(2);  // I
    w.Bits("1");
    w.U(11, 0);
    w.Ue(0);  // idr_pic_id
    w.U(14, 0);
    // An IDR slice has two marking flags here: no output of prior pictures and long-term
    // reference, both 0.
    w.Bits("00");  // reference marking
    w.Se(qp_delta);
    const Bytes rbsp = w.Bytes(8);
    Bytes unit(20, 0);
    unit[0] = 0x03;
    unit[1] = 0x10;
    unit[2] = 7;
    unit[8] = 0x15;
    unit[13] = 2;
    // NAL header 0x65 is reference idc 3 and type 5, an IDR slice, which is why the header above
    // carries an idr_pic_id.
    Bytes payload = {0, 0, 0, 1, 0x65};
    payload.insert(payload.end(), rbsp.begin(), rbsp.end());
    const uint32_t n = static_cast<uint32_t>(payload.size());
    std::memcpy(unit.data() + 16, &n, 4);
    unit.insert(unit.end(), payload.begin(), payload.end());
    return unit;
}

TEST(QuantiserRange, ChromaQuantiserBelowSixIsRefused) {
    struct Case {
        int32_t qp_delta;
        bool refused;
    };
    // QP 5 maps to chroma QP 5; QP 6 to 6.
    for (const Case c : {Case{-21, true}, Case{-20, false}}) {
        SCOPED_TRACE(c.qp_delta);
        Decoder dec(352, 288);
        ASSERT_TRUE(dec.ok());
        Block slots(352 * 288 * 3 / 2);
        Bytes g = IUnit(c.qp_delta);
        g.resize(g.size() + H264_GROUP_PADDING);
        // Both cases return 0, since no macroblock data follows the slice header. The text alone
        // tells a refused quantiser from one that passed and failed later.
        const std::string text = Printed(
            [&] { EXPECT_EQ(H264_Decode(dec.handle(), g.data(), H264_GROUP_KEY, slots.data), 0); });
        EXPECT_EQ(text.rfind("Error! quant(5) is error!\n", 0) == 0, c.refused) << text;
        // Looks through the whole output, so the accepted case must not mention the quantiser at
        // any point.
        EXPECT_EQ(text.find("quant(") != std::string::npos, c.refused) << text;
    }
}

TEST_F(Streams, BMacroblockTypesFourToTwentyTwoAreRefused) {
    Load("cif_b1");
    // The two ends of the refused range and one value inside it.
    for (uint32_t t : {4u, 13u, 22u}) {
        SCOPED_TRACE(t);
        Decoder dec(recipe_.width, recipe_.height);
        Block slots(Frame() * 3);
        Bytes g0 = groups_[0].data;
        g0.resize(g0.size() + H264_GROUP_PADDING);
        ASSERT_EQ(H264_Decode(dec.handle(), g0.data(), 0x1001, slots.data), 1);
        // The P unit of group 1, then the hand-made B unit.
        const Bytes& g1 = groups_[1].data;
        uint32_t p_len = 0;
        std::memcpy(&p_len, g1.data() + 16, 4);
        // Takes the reference unit whole, 20 header bytes plus its payload length, so that the
        // hand-made B unit starts exactly where the decoder expects the next unit.
        Bytes g(g1.begin(), g1.begin() + 20 + p_len);
        const Bytes b = BUnit(t);
        g.insert(g.end(), b.begin(), b.end());
        g.resize(g.size() + H264_GROUP_PADDING);
        // The P unit decodes, but the failing B unit makes the whole group return 0.
        const std::string text =
            Printed([&] { EXPECT_EQ(H264_Decode(dec.handle(), g.data(), 0x1004, slots.data), 0); });
        EXPECT_NE(text.find("macroblock type " + std::to_string(t) + " is error\n"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("Error! decode B frame failed!"), std::string::npos);
    }
}

TEST_F(Streams, FieldUnits) {
    Load("d1_fields");
    const size_t luma = Frame() * 2 / 3;
    struct Case {
        const char* what;
        std::function<void(uint8_t*)> change;
        const char* message;  // null: decodes
    };
    // memcpy writes a 32-bit header field at any byte offset without an alignment requirement.
    const auto set32 = [](uint8_t* h, int at, uint32_t v) { std::memcpy(h + at, &v, 4); };
    const Case cases[] = {
        {"second-field offset 0", [&](uint8_t* h) { set32(h, 4, 0); },
         "Error! decode top field failed!"},
        {"second-field offset beyond the payload",
         [&](uint8_t* h) {
             uint32_t n = 0;
             std::memcpy(&n, h + 16, 4);
             // Offset 4 holds the start of the second field's data within the payload. With n
             // payload bytes, n + 1 lies just past what a field could start at.
             set32(h, 4, n + 1);
         },
         "Error! decode top field failed!"},
        {"no field flag on an interlaced decoder", [](uint8_t* h) { h[8] &= ~0x20; },
         "ERROR! \xB3\xA1\xB1\xE0\xC2\xEB\xB1\xEA\xD6\xBE\xB4\xED\xCE\xF3"},
        {"bottom field not coded", [](uint8_t* h) { h[8] |= 0x80; }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The third argument makes the decoder interlaced; that is why clearing the field flag is
        // an error here, the reverse of the progressive case in UnitHeaderRefusals.
        Decoder dec(recipe_.width, recipe_.height, true);
        ASSERT_TRUE(dec.ok());
        Block slots(Frame() * 3);
        Bytes g = groups_[0].data;
        c.change(g.data());
        g.resize(g.size() + H264_GROUP_PADDING);
        int r = -1;
        const std::string text =
            Printed([&] { r = H264_Decode(dec.handle(), g.data(), H264_GROUP_KEY, slots.data); });
        if (c.message != nullptr) {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(text, std::string(c.message) + "Error! decode I/P frame failed!");
            continue;
        }
        ASSERT_EQ(r, 1);
        // The top field as decoded in full (ffmpeg's even lines); every
        // bottom line the rounded average of the two top lines around it,
        // the last one a copy.
        const uint8_t* ref = reference_.data();
        // The slot keeps the two fields one after the other: the top field fills the first half of
        // the luma plane and the bottom field starts at luma / 2.
        const uint8_t* out = slots.data;
        const int w = recipe_.width;
        const int field = recipe_.height / 2;
        for (int y = 0; y < field; ++y) {
            ASSERT_EQ(std::memcmp(out + static_cast<size_t>(y) * w,
                                  ref + 2 * static_cast<size_t>(y) * w, w),
                      0)
                << "top line " << y;
        }
        for (int y = 0; y < field; ++y) {
            const uint8_t* a = out + static_cast<size_t>(y) * w;
            // The last line has no top line below it, so a is averaged with itself: (2a + 1) >> 1
            // = a. Elsewhere 10 and 13 give 24 >> 1 = 12.
            const uint8_t* b = y + 1 < field ? a + w : a;
            const uint8_t* bottom = out + luma / 2 + static_cast<size_t>(y) * w;
            for (int x = 0; x < w; ++x) {
                ASSERT_EQ(bottom[x], (a[x] + b[x] + 1) >> 1) << "bottom line " << y << " x " << x;
            }
        }
    }
}

// E-frame signalling: in I(0x40), P1, P2, P3(0x40), P4 the I picture is kept
// as a long-term reference; P3 is predicted from it and P4 from P3. The
// oracle is a second decoder that sees I, P3 and P4 alone.
TEST_F(Streams, EFramesPredictFromTheLongTermReference) {
    Load("cif_ippp");
    ASSERT_GE(groups_.size(), 5u);
    // Decodes one single-picture group after setting the given bits in header byte 8. It works on
    // a copy, so both decoders start from the same unmodified groups.
    const auto decode = [&](Decoder& dec, const Group& g, uint32_t flags) {
        Bytes data = g.data;
        data[8] = static_cast<uint8_t>(data[8] | flags);
        data.resize(data.size() + H264_GROUP_PADDING);
        Block slots(Frame());
        int r = 0;
        (void)Printed([&] { r = H264_Decode(dec.handle(), data.data(), g.code, slots.data); });
        EXPECT_EQ(r, 1);
        return Bytes(slots.data, slots.data + Frame());
    };
    Decoder flagged(recipe_.width, recipe_.height);
    Decoder oracle(recipe_.width, recipe_.height);
    ASSERT_TRUE(flagged.ok() && oracle.ok());
    EXPECT_EQ(decode(flagged, groups_[0], 0x40), Reference(0));
    EXPECT_EQ(decode(flagged, groups_[1], 0), Reference(1));
    EXPECT_EQ(decode(flagged, groups_[2], 0), Reference(2));
    // The calls must stay in stream order, as each decode changes the references that the next one
    // uses.
    const Bytes p3 = decode(flagged, groups_[3], 0x40);
    const Bytes p4 = decode(flagged, groups_[4], 0);
    (void)decode(oracle, groups_[0], 0);
    EXPECT_EQ(p3, decode(oracle, groups_[3], 0)) << "P3 is predicted from the I picture";
    EXPECT_NE(p3, Reference(3));
    // The oracle's newest reference is its own P3, so equality shows that the flagged decoder went
    // back to ordinary prediction after the E-frame.
    EXPECT_EQ(p4, decode(oracle, groups_[4], 0)) << "P4 is predicted from P3";
}

TEST(Watermark, OffAndMissingTag) {
    for (int detect : {0, 1}) {
        H264_DEC_PARAM p = Param(352, 288);
        // Set before the size is asked, so that the memory request and the creation see the same
        // record.
        p.nWatermark = detect;
        ASSERT_EQ(H264_GetDecoderMemSize(&p), 1);
        Block block(p.nMemLen);
        p.pMemBlock = block.data;
        void* h = nullptr;
        (void)Printed([&] { h = H264_CreateDecoder(&p); });
        ASSERT_NE(h, nullptr);
        uint8_t* body = nullptr;
        const std::string text = Printed([&] { EXPECT_EQ(H264_GetWatermark(h, &body), 0); });
        // Both settings return 0 and differ in the message: detection switched off, or switched on
        // with no tag found, since nothing has been decoded yet.
        EXPECT_EQ(text, detect ? "\nWarning! cann't detect watermark!"
                               : "\nWarning! There has not set to detect watermark!");
    }
}

}  // namespace
}  // namespace xz264test
