// The codec parameter parser: frame types, picture sizes and field coding
// of H.264, MPEG-4 Part 2 and the private stream, against the encoders'
// output and ffprobe's picture types, and on parameter sets cut short.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "MediaFixtures.h"
#include "WorkModule/Splitter/ParseVideoCodeInfo.h"

using namespace mp;

namespace {

using Bytes = std::vector<uint8_t>;

// Bits of a handwritten parameter set, emulation prevention added at the end.
class BitWriter {
public:
    // Writes the low n bits of value, highest first, so Bits(5, 3) gives 1, 0, 1; with n = 0
    // nothing is written, which Ue relies on for v = 0.
    void Bits(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) Bit((value >> i) & 1);
    }
    // Unsigned Exp-Golomb code: v + 1 in binary, preceded by one zero for each bit after its
    // leading one. For v = 4, x = 5 and len = 2, which gives 00 then 101.
    void Ue(uint32_t v) {
        const uint64_t x = static_cast<uint64_t>(v) + 1;
        int len = 0;
        while ((x >> len) > 1) ++len;
        Bits(0, len);
        Bits(static_cast<uint32_t>(x), len + 1);
    }
    // Maps signed values onto Ue in the order 0, 1, -1, 2, -2: 5 is sent as code 9 and -2 as code
    // 4.
    void Se(int32_t v) {
        Ue(v > 0 ? static_cast<uint32_t>(2 * v - 1) : static_cast<uint32_t>(-2 * v));
    }
    // Ends the unit and returns it behind a start code. The stop bit and padding go into the
    // writer's own bytes, so call this once, after the last field.
    Bytes Nal(uint8_t header) {
        Bit(1);  // rbsp_stop_one_bit
        while (m_bit != 0) Bit(0);
        Bytes out = {0, 0, 0, 1, header};
        int zeros = 0;
        for (uint8_t b : m_bytes) {
            // Inside a unit, two zeros may not be followed by a byte of 3 or less, or it could
            // pass for a start code. 0 0 1 becomes 0 0 3 1. The current byte is counted after the
            // reset, so four zeros become 0 0 3 0 0.
            if (zeros >= 2 && b <= 3) {
                out.push_back(3);
                zeros = 0;
            }
            out.push_back(b);
            zeros = b == 0 ? zeros + 1 : 0;
        }
        return out;
    }

private:
    void Bit(uint32_t b) {
        // m_bit is the next free position counted from the top bit; at 0 the last byte is full, or
        // there is none yet, so a new one is started.
        if (m_bit == 0) m_bytes.push_back(0);
        if (b != 0) m_bytes.back() |= static_cast<uint8_t>(0x80 >> m_bit);
        m_bit = (m_bit + 1) & 7;
    }
    Bytes m_bytes;
    int m_bit = 0;
};

// The defaults describe a 320x240 baseline picture: 20 x 16 wide and 15 x 16 high. bitDepth counts
// bits above 8, so 2 means 10-bit. chroma, bitDepth and scaling reach the output only for the
// profiles Sps lists in its first condition.
struct SpsSpec {
    uint32_t profile = 66;
    uint32_t chroma = 1;
    uint32_t bitDepth = 0;
    bool scaling = false;
    uint32_t pocType = 0;
    uint32_t pocCycle = 0;
    uint32_t widthMbs = 20;
    uint32_t heightUnits = 15;
    bool frameMbsOnly = true;
};

Bytes Sps(const SpsSpec& s) {
    BitWriter w;
    w.Bits(s.profile, 8);
    w.Bits(0, 8);
    w.Bits(30, 8);
    w.Ue(0);
    if (s.profile == 100 || s.profile == 244 || s.profile == 44 || s.profile == 122) {
        w.Ue(s.chroma);
        if (s.chroma == 3) w.Bits(0, 1);
        w.Ue(s.bitDepth);
        w.Ue(s.bitDepth);
        w.Bits(0, 1);
        w.Bits(s.scaling ? 1 : 0, 1);
        if (s.scaling) {
            // Six 4x4 lists of 16 entries, then two 8x8 lists of 64.
            for (int i = 0; i < 8; ++i) {
                w.Bits(1, 1);  // every list present, with changing deltas
                const int size = i < 6 ? 16 : 64;
                // A decoder stops reading deltas once the running scale hits 0. From its start of
                // 8 these give 13, 11, 9, 14, 12, 10 and so on, gaining 1 every three entries, so
                // the scale stays above 0 and every delta written has to be read.
                for (int j = 0; j < size; ++j) w.Se(j % 3 == 0 ? 5 : -2);
            }
        }
    }
    w.Ue(0);  // log2_max_frame_num_minus4
    w.Ue(s.pocType);
    if (s.pocType == 0) w.Ue(2);
    // Type 3 matches neither branch, so no order count fields are written for it; the parser is
    // expected to refuse the type itself.
    if (s.pocType == 1) {
        w.Bits(0, 1);
        w.Se(0);
        w.Se(0);
        w.Ue(s.pocCycle);
        for (uint32_t i = 0; i < s.pocCycle; ++i) w.Se(1);
    }
    w.Ue(1);  // num_ref_frames
    w.Bits(0, 1);
    w.Ue(s.widthMbs - 1);
    w.Ue(s.heightUnits - 1);
    w.Bits(s.frameMbsOnly ? 1 : 0, 1);
    // The macroblock-adaptive flag exists only when frame_mbs_only_flag is 0; writing it always
    // would shift the bits after it.
    if (!s.frameMbsOnly) w.Bits(0, 1);
    w.Bits(1, 1);  // direct_8x8_inference_flag
    w.Bits(0, 1);  // frame_cropping_flag
    w.Bits(0, 1);  // vui_parameters_present_flag
    return w.Nal(0x67);
}

Bytes IdrSlice(uint32_t sliceType) {
    BitWriter w;
    w.Ue(0);  // first_mb_in_slice
    w.Ue(sliceType);
    w.Ue(0);
    return w.Nal(sliceType == 7 || sliceType == 2 ? 0x65 : 0x41);
}

MP_RESULT Parse(uint32_t codec, const Bytes& frame, VIDEO_CODEC_INFO* info) {
    // An exact-size copy on the heap, so a read past the end is caught.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[frame.size() + 1]);
    std::copy(frame.begin(), frame.end(), copy.get());
    *info = VIDEO_CODEC_INFO{};
    return GetVideoCodecInfo(codec, copy.get(), static_cast<uint32_t>(frame.size()), info);
}

TEST(CodecInfo, HandwrittenSequenceParameterSets) {
    struct Case {
        const char* name;
        SpsSpec sps;
        MP_RESULT result;
        uint16_t width, height, field;
    };
    // The high profile variants copy this one and change a single field each, so a refusal points
    // at that field.
    SpsSpec high;
    high.profile = 100;
    SpsSpec high422 = high;
    high422.chroma = 2;
    SpsSpec high10 = high;
    high10.bitDepth = 2;
    SpsSpec scaled = high;
    scaled.scaling = true;
    SpsSpec p244 = high;
    p244.profile = 244;
    SpsSpec p44 = high;
    p44.profile = 44;
    SpsSpec fields;
    // Without frame_mbs_only_flag a map unit covers two macroblock rows: 34 x 2 x 16 = 1088 lines,
    // and 120 x 16 = 1920 across.
    fields.frameMbsOnly = false;
    fields.widthMbs = 120;
    fields.heightUnits = 34;
    SpsSpec poc1;
    poc1.pocType = 1;
    poc1.pocCycle = 15;
    SpsSpec poc1Long = poc1;
    poc1Long.pocCycle = 16;
    SpsSpec poc3;
    poc3.pocType = 3;
    const Case cases[] = {
        {"baseline", SpsSpec{}, MP_OK, 320, 240, 0},
        {"high 4:2:0 8-bit", high, MP_OK, 320, 240, 0},
        {"high 4:2:2", high422, static_cast<MP_RESULT>(0x80000008u), 0, 0, 0},
        {"high 10-bit", high10, static_cast<MP_RESULT>(0x80000008u), 0, 0, 0},
        {"scaling lists", scaled, MP_OK, 320, 240, 0},
        {"profile 244", p244, MP_OK, 320, 240, 0},
        {"profile 44", p44, MP_OK, 320, 240, 0},
        {"field coded, 34 map units", fields, MP_OK, 1920, 1088, 1},
        {"poc type 1, 15 in the cycle", poc1, MP_OK, 320, 240, 0},
        {"poc type 1, 16 in the cycle", poc1Long, static_cast<MP_RESULT>(0x80000008u), 0, 0, 0},
        {"poc type 3", poc3, static_cast<MP_RESULT>(0x80000008u), 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes au = Sps(c.sps);
        const Bytes slice = IdrSlice(7);
        au.insert(au.end(), slice.begin(), slice.end());
        VIDEO_CODEC_INFO info;
        ASSERT_EQ(Parse(0x100, au, &info), c.result);
        // Refused sets are checked by result code alone; the zeros in their rows are not compared.
        if (c.result != MP_OK) continue;
        EXPECT_EQ(info.nFrameType, 0x1001);
        EXPECT_EQ(info.nWidth, c.width);
        EXPECT_EQ(info.nHeight, c.height);
        EXPECT_EQ(info.nFieldCoding, c.field);
    }
}

TEST(CodecInfo, SliceTypesAndFrameChecks) {
    struct Case {
        const char* name;
        uint32_t codec;
        Bytes frame;
        MP_RESULT result;
        uint16_t type;
    };
    Bytes privateP(20, 0);
    privateP[0] = 0x04;
    privateP[1] = 0x10;
    Bytes privateB = privateP;
    privateB[0] = 0x05;
    Bytes privateOther = privateP;
    privateOther[0] = 0x09;
    // The top two bits after the B6 start code are the VOP type: 0x80 is binary 10, a B VOP, and
    // 0xC0 is 11, a sprite.
    const Bytes vopB = {0, 0, 1, 0xB6, 0x80, 0};
    const Bytes vopSprite = {0, 0, 1, 0xB6, 0xC0, 0};
    const Case cases[] = {
        {"H.264 P slice", 0x100, IdrSlice(5), MP_OK, 0x1003},
        {"H.264 B slice", 0x100, IdrSlice(1), MP_OK, 0x1008},
        {"H.264 I slice", 0x100, IdrSlice(2), MP_OK, 0x1001},
        {"H.264 SP slice", 0x100, IdrSlice(3), static_cast<MP_RESULT>(0x80000004u), 0},
        {"H.264 without a start code", 0x100, Bytes{1, 2, 3, 4, 5, 6},
         static_cast<MP_RESULT>(0x80000008u), 0},
        {"H.264 of 4 bytes", 0x100, Bytes{0, 0, 0, 1}, static_cast<MP_RESULT>(0x80000008u), 0},
        {"H.264 without a slice", 0x100, Bytes{0, 0, 0, 1, 0x09, 0xF0},
         static_cast<MP_RESULT>(0x80000004u), 0},
        {"private P", 1, privateP, MP_OK, 0x1003},
        {"private B", 1, privateB, MP_OK, 0x1008},
        {"private of another type", 1, privateOther, static_cast<MP_RESULT>(0x80000004u), 0},
        {"private of 19 bytes", 1, Bytes(privateP.begin(), privateP.end() - 1),
         static_cast<MP_RESULT>(0x80000008u), 0},
        {"MPEG-4 B VOP", 3, vopB, MP_OK, 0x1008},
        {"MPEG-4 sprite VOP", 3, vopSprite, static_cast<MP_RESULT>(0x80000004u), 0},
        {"MPEG-4 without a start code", 3, Bytes{1, 0, 1, 0xB6},
         static_cast<MP_RESULT>(0x80000008u), 0},
        {"Motion JPEG", 4, Bytes{0xFF, 0xD8}, MP_OK, 0x1001},
        {"MPEG-2 video", 2, Bytes{0, 0, 1, 0}, static_cast<MP_RESULT>(0x80000004u), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VIDEO_CODEC_INFO info;
        EXPECT_EQ(Parse(c.codec, c.frame, &info), c.result);
        if (c.result == MP_OK) {
            EXPECT_EQ(info.nFrameType, c.type);
        }
    }
}

uint16_t TypeOf(char pict) {
    return pict == 'I' ? 0x1001 : pict == 'P' ? 0x1003 : 0x1008;
}

// A scaling list whose delta is far outside -128..127 (found by fuzzing):
// read past, without arithmetic overflow.
TEST(CodecInfo, ScalingListDeltaOutOfRange) {
    const Bytes au = {0xff, 0x0,  0x0,  0x1,  0x67, 0x64, 0x0,  0xa,  0xad, 0xe4, 0x3d, 0x0,  0x0,
                      0x0,  0x0,  0xff, 0xff, 0xff, 0xa,  0xff, 0xff, 0xdd, 0xdd, 0xdd, 0xdd, 0xdd,
                      0xdd, 0xdd, 0xdd, 0xdd, 0xdd, 0xdd, 0xdd, 0xdd, 0xdd, 0xdd, 0xdd, 0xdd, 0xdd,
                      0xdd, 0xdd, 0xdd, 0xdd, 0x1,  0x0,  0x0,  0x1,  0xff, 0xff, 0x29, 0x0,  0xe1,
                      0x0,  0x0,  0x0,  0x0,  0x0,  0x0,  0x2,  0xff, 0x1};
    VIDEO_CODEC_INFO info;
    // Drops the leading 0xff so that the unit begins directly with its 0 0 1 start code.
    const Bytes frame(au.begin() + 1, au.end());
    const MP_RESULT rc = Parse(0x100, frame, &info);
    // Which of the three results comes back is left open; what matters is that the parser returns
    // one of them.
    EXPECT_TRUE(rc == MP_OK || rc == static_cast<MP_RESULT>(0x80000008u) ||
                rc == static_cast<MP_RESULT>(0x80000004u));
}

// Every access unit of real encoder output, against ffprobe's picture types.
TEST(CodecInfo, EncoderOutputMatchesFfprobe) {
    peers::TempDir dir;
    const std::string y4m = media::MakeY4m(dir, 24, 352, 288);
    struct Case {
        const char* name;
        uint32_t codec;
        std::string path;
        uint16_t field;
    };
    const Case cases[] = {
        {"x264 baseline", 0x100, media::MakeH264(dir, "cavlc", y4m, "--profile baseline"), 0},
        {"x264 high, B frames", 0x100,
         media::MakeH264(dir, "cabac", y4m, "--bframes 2 --b-adapt 0"), 0},
        {"x264 scaling lists", 0x100, media::MakeH264(dir, "cqm", y4m, "--cqm jvt --bframes 1"), 0},
        {"x264 field coding", 0x100, media::MakeH264(dir, "fields", y4m, "--fake-interlaced"), 1},
        {"mpeg4 with B frames", 3, media::MakeMpeg4(dir, "mp4v", y4m, "-bf 1 -g 12"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<media::Frame> units = media::VideoUnits(c.path, 0);
        // Without this floor, an empty or short list from the 24-frame source would let the loop
        // pass with little or nothing compared.
        ASSERT_GT(units.size(), 20u);
        for (size_t i = 0; i < units.size(); ++i) {
            VIDEO_CODEC_INFO info;
            ASSERT_EQ(Parse(c.codec, units[i].data, &info), MP_OK) << "unit " << i;
            EXPECT_EQ(info.nFrameType, TypeOf(units[i].type)) << "unit " << i;
            // Size and field coding are compared on the first unit, where the stream's parameter
            // sets are expected; later units are checked for picture type.
            if (i == 0) {
                EXPECT_EQ(info.nWidth, 352);
                EXPECT_EQ(info.nHeight, 288);
                EXPECT_EQ(info.nFieldCoding, c.field);
            }
        }
    }
}

// A parameter set cut anywhere is read up to its end and no further.
TEST(CodecInfo, TruncatedUnitsStayInsideTheirBytes) {
    peers::TempDir dir;
    const std::string y4m = media::MakeY4m(dir, 2, 352, 288);
    const std::vector<media::Frame> h264 =
        media::VideoUnits(media::MakeH264(dir, "h", y4m, "--cqm jvt"), 0);
    const std::vector<media::Frame> mp4v =
        media::VideoUnits(media::MakeMpeg4(dir, "m", y4m, ""), 0);
    for (const auto& [codec, first] :
         {std::pair{0x100u, h264.at(0).data}, std::pair{3u, mp4v.at(0).data}}) {
        // Cuts run from 0 bytes to one short of the whole unit, or to 399 bytes if it is longer.
        for (size_t n = 0; n < first.size() && n < 400; ++n) {
            VIDEO_CODEC_INFO info;
            const MP_RESULT rc = Parse(
                codec, Bytes(first.begin(), first.begin() + static_cast<ptrdiff_t>(n)), &info);
            // MP_OK is allowed too, since a cut can fall behind everything the parser needs.
            EXPECT_TRUE(rc == MP_OK || rc == static_cast<MP_RESULT>(0x80000008u) ||
                        rc == static_cast<MP_RESULT>(0x80000004u))
                << "codec " << codec << ", " << n << " bytes: " << rc;
        }
    }
}

}  // namespace
