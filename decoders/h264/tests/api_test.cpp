// The AVC_ interface: memory sizing and carve-up, creation, argument checks,
// the stand-alone SPS interpretation and the watermark switch.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <avcdec/AVCDecoder.h>
#include "decoder_fixture.h"
#include "stream_builder.h"

namespace avctest {
namespace {

// The zeroed record has a size but null pointer members, and it gets the same 0x80000001 as a null
// record. Reference counts up to 16 are accepted and 17 gets a code of its own.
TEST(MemorySize, RefusesBadRecords) {
    uint32_t len = 0;
    EXPECT_EQ(AVC_GetDecoderMemSize(nullptr), 0x80000001u);
    AVC_DEC_PARAM p{};
    p.nWidth = 352;
    p.nHeight = 288;
    EXPECT_EQ(AVC_GetDecoderMemSize(&p), 0x80000001u);
    EXPECT_EQ(MemSize(352, 288, 17, &len), 0x80000003u);
    // len was set to 0 above, so the marker can only come from MemSize, which presets it before
    // asking for the size. The check has to follow the refused call directly, because the next
    // call overwrites len.
    EXPECT_EQ(len, 0xDEADBEEFu) << "nothing written for a refused count";
    EXPECT_EQ(MemSize(352, 288, 16, &len), 1u);
    // 18 picture slots of 8192x8192 need more than 0x40000000 bytes, 2 do not.
    EXPECT_EQ(MemSize(8192, 8192, 16, &len), 0x80000002u);
    // With the padding used in the next test, one slot of this size takes 8256 x 8272 luma bytes,
    // half of that for chroma and 69 bytes for each of 262144 macroblocks, 120528384 in all. Two
    // slots stay near 241 million bytes, while 18 need about 2170 million against a limit of
    // 1073741824.
    EXPECT_EQ(MemSize(8192, 8192, 0, &len), 1u);
}

TEST(MemorySize, GrowsByOnePictureSlotPerReference) {
    // 352x288: luma 416 x 368, chroma half of it, 4, 64 and 1 bytes per
    // macroblock (396), each piece rounded up to 64 bytes.
    constexpr uint32_t kSlot = 153088 + 76544 + 1600 + 25344 + 448;
    // Only differences are compared, so the parts of the block that don't depend on the reference
    // count cancel out and may change size without touching this test. For example, 396
    // macroblocks at 4 bytes are 1584, rounded up to 1600, and the one-byte piece goes from 396 to
    // 448.
    uint32_t one = 0;
    uint32_t two = 0;
    uint32_t sixteen = 0;
    ASSERT_EQ(MemSize(352, 288, 1, &one), 1u);
    ASSERT_EQ(MemSize(352, 288, 2, &two), 1u);
    ASSERT_EQ(MemSize(352, 288, 16, &sixteen), 1u);
    EXPECT_EQ(two - one, kSlot);
    EXPECT_EQ(sixteen - one, 15 * kSlot);
}

// 1000 columns are 62.5 macroblocks, so both widths are sized as 63 macroblocks, or 1008 columns.
TEST(MemorySize, WidthIsRoundedUpTo16) {
    uint32_t a = 0;
    uint32_t b = 0;
    ASSERT_EQ(MemSize(1000, 288, 1, &a), 1u);
    ASSERT_EQ(MemSize(1008, 288, 1, &b), 1u);
    EXPECT_EQ(a, b);
}

TEST(Create, SucceedsAtAnyAlignmentWithTheReportedLength) {
    uint32_t len = 0;
    ASSERT_EQ(MemSize(352, 288, 1, &len), 1u);
    // The 64 extra bytes let the largest offset, 63, still leave len bytes behind the pointer that
    // is passed in.
    AlignedBytes raw = AlignedAlloc(len + 64);
    int32_t max_ref = 1;
    for (int offset : {0, 1, 17, 63}) {
        AVC_DEC_PARAM p{raw.get() + offset, len, 352, 288, &max_ref};
        void* h = nullptr;
        EXPECT_EQ(AVC_CreateDecoder(&p, &h), 1u) << "offset " << offset;
        EXPECT_NE(h, nullptr);
        // The handle is on a 64-byte boundary even when the block isn't, so the reported length
        // has to leave room for moving up by as much as 63 bytes.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(h) % 64, 0u);
    }
    // Taking away 1100 bytes goes well beyond those 63 bytes of alignment room, so the pictures
    // can't fit at whatever address the block starts.
    AVC_DEC_PARAM shorter{raw.get(), len - 1100, 352, 288, &max_ref};
    void* h = &max_ref;
    EXPECT_EQ(AVC_CreateDecoder(&shorter, &h), 0x80000002u);
}

// The VmFlags line of the mapping of /proc/self/smaps holding address a;
// empty when none does.
std::string MappingFlags(uintptr_t a) {
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        unsigned long long begin = 0;
        unsigned long long end = 0;
        // Only a mapping's first line starts with two hex numbers and a dash.
        if (std::sscanf(line.c_str(), "%llx-%llx ", &begin, &end) == 2) {
            // Each mapping's first line sets the flag afresh, so a VmFlags line is returned only
            // when it belongs to the range holding a. The end address is exclusive.
            inside = a >= begin && a < end;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line;
        }
    }
    // This is also the result when smaps can't be opened, since the loop then never runs.
    return "";
}

TEST(Create, AsksForLargePagesOnTheBlock) {
    if (access("/sys/kernel/mm/transparent_hugepage/enabled", F_OK) != 0) {
        GTEST_SKIP() << "no transparent huge pages here";
    }
    // A 1080p block spans several 2 MB pages; the decoder advises the ones
    // wholly inside it before its first write.
    uint32_t len = 0;
    ASSERT_EQ(MemSize(1920, 1080, 4, &len), 1u);
    AlignedBytes raw = AlignedAlloc(len);
    ASSERT_NE(raw.get(), nullptr);
    int32_t max_ref = 4;
    AVC_DEC_PARAM p{raw.get(), len, 1920, 1080, &max_ref};
    void* h = nullptr;
    ASSERT_EQ(AVC_CreateDecoder(&p, &h), 1u);
    constexpr uintptr_t kLarge = uintptr_t{2} << 20;
    // Adding one byte less than 2 MB and clearing the low 21 bits rounds up to the next 2 MB
    // boundary; an address already on one stays put. The lookup uses this address and not the
    // start of the block, because advice on part of a mapping splits it and the bytes before the
    // boundary may end up in a mapping without the flag.
    const uintptr_t first = (reinterpret_cast<uintptr_t>(raw.get()) + kLarge - 1) & ~(kLarge - 1);
    // At least one whole 2 MB page must lie inside the block, or there would be nothing to advise
    // and the flag check would mean nothing.
    ASSERT_LT(first + kLarge, reinterpret_cast<uintptr_t>(raw.get()) + len);
    const std::string flags = MappingFlags(first);
    ASSERT_FALSE(flags.empty());
    // The kernel lists hg for a mapping advised with MADV_HUGEPAGE, whether or not large pages
    // were actually handed out, so the result doesn't depend on free memory.
    EXPECT_NE(flags.find(" hg"), std::string::npos) << flags;
}

TEST(Create, RefusesMissingPointers) {
    int32_t max_ref = 1;
    uint8_t byte = 0;
    // The handle starts out non-null so that its clearing can be seen below.
    void* h = &byte;
    AVC_DEC_PARAM no_ref{&byte, 1, 352, 288, nullptr};
    AVC_DEC_PARAM no_block{nullptr, 1 << 20, 352, 288, &max_ref};
    AVC_DEC_PARAM tiny{&byte, 1, 352, 288, &max_ref};
    EXPECT_EQ(AVC_CreateDecoder(nullptr, &h), 0x80000001u);
    EXPECT_EQ(AVC_CreateDecoder(&no_block, nullptr), 0x80000001u);
    EXPECT_EQ(AVC_CreateDecoder(&no_ref, &h), 0x80000001u);
    EXPECT_EQ(AVC_CreateDecoder(&no_block, &h), 0x80000001u);
    EXPECT_EQ(h, nullptr) << "the handle is cleared before the block is checked";
    // A block too small for the decoder's own record is refused before any write.
    EXPECT_EQ(AVC_CreateDecoder(&tiny, &h), 0x80000002u);
    EXPECT_EQ(byte, 0);
}

TEST(DecodeOneFrame, ChecksArgumentsInOrder) {
    TestDecoder d(352, 288);
    AlignedBytes planes = AlignedAlloc(352 * 288 * 2, 64);
    std::vector<uint8_t> au =
        BuildIntraPicture({}, {}, {}, [](BitWriter& w, int) { WriteIntra16Dc(w); });
    int32_t info[2];
    // Each record starts zeroed and always carries the real stream length, so a refusal comes from
    // the one pointer a case changes. The records point into au, which must not be resized while
    // they are in use.
    const auto io = [&](uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* s, int32_t* pi) {
        AVC_DEC_IO r{};
        r.pY = y;
        r.pCb = u;
        r.pCr = v;
        r.pStream = s;
        r.nStreamLen = static_cast<int32_t>(au.size());
        r.pPicInfo = pi;
        return r;
    };
    uint8_t* y = planes.get();
    // The plane offsets, 101376 and 25344 bytes, are multiples of 64, so Cb and Cr are as well
    // aligned as Y up to 64 bytes. Adding 8 in the cases below is enough to break the alignment
    // the decoder asks for.
    uint8_t* u = y + 352 * 288;
    uint8_t* v = u + 352 * 288 / 4;
    // A missing handle, record or info array gives 0x80000001, while an unusable stream or plane
    // pointer gives 0x80000002.
    struct Case {
        const char* what;
        AVC_DEC_IO rec;
        bool null_handle;
        uint32_t expected;
    } cases[] = {
        {"null handle", io(y, u, v, au.data(), info), true, 0x80000001u},
        {"null info", io(y, u, v, au.data(), nullptr), false, 0x80000001u},
        {"null stream", io(y, u, v, nullptr, info), false, 0x80000002u},
        {"null Y", io(nullptr, u, v, au.data(), info), false, 0x80000002u},
        {"Cb on 8 bytes", io(y, u + 8, v, au.data(), info), false, 0x80000002u},
        {"Cr on 8 bytes", io(y, u, v + 8, au.data(), info), false, 0x80000002u},
    };
    for (Case& c : cases) {
        EXPECT_EQ(AVC_DecodeOneFrame(c.null_handle ? nullptr : d.handle(), &c.rec), c.expected)
            << c.what;
    }
    EXPECT_EQ(AVC_DecodeOneFrame(d.handle(), nullptr), 0x80000001u);
    // Nothing was read yet: the same unit still decodes.
    AVC_DEC_IO good = io(y, u, v, au.data(), info);
    EXPECT_EQ(AVC_DecodeOneFrame(d.handle(), &good), 1u);
}

// SPS interpretation by the rules the player relies on before creating a decoder.
TEST(InterpretSps, ResultsByTable) {
    struct Case {
        const char* what;
        SpsOptions o;
        uint32_t expected;
    };
    SpsOptions base;
    // The change is made on a copy of base, so each row differs from the accepted baseline set
    // only in the fields it names.
    const auto with = [&](auto f) {
        SpsOptions o = base;
        f(o);
        return o;
    };
    // In the byte after the profile, 0x08 and 0x04 are constraint_set4 and constraint_set5 and the
    // low two bits are reserved, hence 0x0C passes and 0x01 is refused.
    const Case cases[] = {
        {"baseline", base, 1u},
        {"profile 83", with([](SpsOptions& o) { o.profile = 83; }), 0x80000006u},
        {"high, chroma 4:2:2", with([](SpsOptions& o) {
             o.profile = 100;
             o.chroma_format = 2;
         }),
         0u},
        {"high, 4:2:0", with([](SpsOptions& o) { o.profile = 100; }), 1u},
        {"reserved bits", with([](SpsOptions& o) { o.constraint_bits = 0x01; }), 0u},
        {"constraint_set4 and 5", with([](SpsOptions& o) { o.constraint_bits = 0x0C; }), 1u},
        {"POC type 3", with([](SpsOptions& o) { o.poc_type = 3; }), 0x80000005u},
        {"POC cycle 128", with([](SpsOptions& o) {
             // 128 and 129 sit on either side of the longest accepted cycle.
             o.poc_type = 1;
             o.poc_cycle = 128;
         }),
         1u},
        {"POC cycle 129", with([](SpsOptions& o) {
             o.poc_type = 1;
             o.poc_cycle = 129;
         }),
         0x80000005u},
        {"17 references", with([](SpsOptions& o) { o.num_ref_frames = 17; }), 0x80000006u},
        {"left crop", with([](SpsOptions& o) {
             o.crop = true;
             o.crop_left = 1;
         }),
         1u},
        {"right crop", with([](SpsOptions& o) {
             o.crop = true;
             o.crop_right = 2;
         }),
         1u},
        {"left and right crop leaving 2 of 352 columns", with([](SpsOptions& o) {
             // One crop unit is two luma columns in 4:2:0, so 100 + 75 units remove 350 of 352
             // columns and leave a picture. One unit more, as in the next case, removes all 352
             // and is refused.
             o.crop = true;
             o.crop_left = 100;
             o.crop_right = 75;
         }),
         1u},
        {"left and right crop of all 352 columns", with([](SpsOptions& o) {
             o.crop = true;
             o.crop_left = 100;
             o.crop_right = 76;
         }),
         0x80000006u},
        {"MBAFF", with([](SpsOptions& o) {
             o.frame_mbs_only = 0;
             o.mbaff = 1;
         }),
         0x80000006u},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> nal;
        // This writes a four-byte start code and then the header byte 0x67 (nal_ref_idc 3, type
        // 7). The call skips those four bytes, because the interpreter expects the header byte
        // first.
        AppendNal(&nal, 3, 7, SpsRbsp(c.o));
        AVC_SPS_DETAIL detail;
        AVC_SPS_INFO info{-1, -1, &detail};
        EXPECT_EQ(AVC_InterpretSPS(nal.data() + 4, static_cast<int32_t>(nal.size() - 4), &info),
                  c.expected)
            << c.what;
    }
}

TEST(InterpretSps, FillsSizesAndCrops) {
    struct Case {
        SpsOptions o;
        int width, height, field, crop_top, crop_bottom, refs, log2_frame_num;
    };
    // 68 map units give 1088 rows. The size is reported uncropped, and the 4 bottom crop units
    // come back separately as 8 rows. The frame number length is 5 + 4 = 9 bits.
    SpsOptions hd;
    hd.width_mbs = 120;
    hd.height_map_units = 68;
    hd.crop = true;
    hd.crop_bottom = 4;
    hd.num_ref_frames = 4;
    hd.log2_max_frame_num_minus4 = 5;
    // With field coding a map unit covers 32 rows, so 9 units make 288. A vertical crop unit
    // doubles to 4 rows, which turns crops of 1 and 2 into 4 and 8.
    SpsOptions field;
    field.frame_mbs_only = 0;
    field.height_map_units = 9;
    field.crop = true;
    field.crop_top = 1;
    field.crop_bottom = 2;
    SpsOptions cif_crop8;
    cif_crop8.crop = true;
    cif_crop8.crop_bottom = 4;
    const Case cases[] = {
        {hd, 1920, 1088, 0, 0, 8, 4, 9},
        {field, 352, 288, 1, 4, 8, 1, 4},
        {cif_crop8, 352, 288, 0, 0, 8, 1, 4},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> nal;
        AppendNal(&nal, 3, 7, SpsRbsp(c.o));
        AVC_SPS_DETAIL d;
        // The fill pattern keeps a member that was never written from passing as a correct zero,
        // which matters for the crop and field checks.
        std::memset(&d, 0x55, sizeof(d));
        AVC_SPS_INFO info{-1, -1, &d};
        ASSERT_EQ(AVC_InterpretSPS(nal.data() + 4, static_cast<int32_t>(nal.size() - 4), &info),
                  1u);
        EXPECT_EQ(info.nWidth, c.width);
        EXPECT_EQ(info.nHeight, c.height);
        EXPECT_EQ(d.nFieldCoding, c.field);
        EXPECT_EQ(d.nProfile, 66);
        EXPECT_EQ(d.nLevel, 30);
        EXPECT_EQ(d.nLog2MaxFrameNum, c.log2_frame_num);
        EXPECT_EQ(d.nNumRefFrames, c.refs);
        EXPECT_EQ(d.nCropLeft, 0);
        EXPECT_EQ(d.nCropRight, 0);
        EXPECT_EQ(d.nCropTop, c.crop_top);
        EXPECT_EQ(d.nCropBottom, c.crop_bottom);
    }
}

TEST(InterpretSps, NullArguments) {
    uint8_t data[4] = {0x67, 0x42, 0, 0};
    AVC_SPS_DETAIL d;
    AVC_SPS_INFO info{0, 0, &d};
    AVC_SPS_INFO no_detail{0, 0, nullptr};
    EXPECT_EQ(AVC_InterpretSPS(data, 4, nullptr), 0x80000001u);
    EXPECT_EQ(AVC_InterpretSPS(data, 4, &no_detail), 0x80000001u);
    EXPECT_EQ(AVC_InterpretSPS(nullptr, 4, &info), 0x80000002u);
    // A unit cut short reads zeros past its end rather than beyond the buffer.
    EXPECT_EQ(AVC_InterpretSPS(data, 2, &info), 0x80000005u);
}

TEST(Watermark, SwitchAndChromaBytes) {
    TestDecoder d(352, 288);
    // The address of d serves as a marker that can't be a watermark buffer, so an unchanged out
    // shows that nothing was stored.
    uint8_t* out = reinterpret_cast<uint8_t*>(&d);
    EXPECT_EQ(AVC_SetDecWatermark(nullptr, 1), 0x80000001u);
    // The return value is signed because it is a byte count on success, so the error codes are
    // cast before comparing.
    EXPECT_EQ(AVC_GetDecoderWatermark(nullptr, &out), static_cast<int32_t>(0x80000001u));
    EXPECT_EQ(AVC_GetDecoderWatermark(d.handle(), nullptr), static_cast<int32_t>(0x80000001u));
    std::vector<uint8_t> au =
        BuildIntraPicture({}, {}, {}, [](BitWriter& w, int) { WriteIntra16Dc(w); });
    ASSERT_EQ(d.Decode(au), 1u);
    EXPECT_EQ(AVC_GetDecoderWatermark(d.handle(), &out), 0);
    EXPECT_EQ(out, reinterpret_cast<uint8_t*>(&d)) << "left untouched while off";
    ASSERT_EQ(AVC_SetDecWatermark(d.handle(), 1), 1u);
    ASSERT_EQ(d.Decode(au), 1u);
    // Four bytes for each of the 22 x 18 macroblocks of a CIF picture.
    EXPECT_EQ(AVC_GetDecoderWatermark(d.handle(), &out), 1584);
    // I_PCM macroblocks give none.
    std::vector<uint8_t> pcm = BuildIntraPicture(
        {}, {}, {}, [](BitWriter& w, int) { WritePcm(w, [](int, int) { return uint8_t{7}; }); });
    // The switch is still on here, so a count of 0 also shows that the 1584 bytes of the picture
    // before are not carried over.
    ASSERT_EQ(d.Decode(pcm), 1u);
    EXPECT_EQ(AVC_GetDecoderWatermark(d.handle(), &out), 0);
}

}  // namespace
}  // namespace avctest
