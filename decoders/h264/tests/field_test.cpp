// Field pictures beyond the bit-exact matrix: a field without its second
// field, and MBAFF streams (x264 --interlaced), which the decoder refuses
// as unsupported without writing a picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <avcdec/AVCDecoder.h>
#include "annexb.h"
#include "decoder_fixture.h"
#include "harness.h"
#include "stream_gen.h"
#include <testsupport/TempFiles.h>

namespace avctest {
namespace {

// The coded pictures of a stream: every field on its own.
std::vector<std::vector<uint8_t>> Pictures(const std::vector<uint8_t>& s) {
    std::vector<std::vector<uint8_t>> out;
    for (const h264dec::Span& au : h264dec::SplitPictures(s.data(), s.size())) {
        out.emplace_back(s.begin() + static_cast<long>(au.begin),
                         s.begin() + static_cast<long>(au.end));
    }
    return out;
}

// bottom_field_flag of the first slice of a unit with its parameter sets
// (the generator's sets: 4 bits of frame_num, frame_mbs_only_flag 0).
bool FirstFieldIsBottom(const std::vector<uint8_t>& unit) {
    for (const h264dec::Span& nal : h264dec::FindNalUnits(unit.data(), unit.size())) {
        if (h264dec::NalType(unit.data(), nal) == 5) {
            const size_t at = nal.begin + (unit[nal.begin + 2] == 1 ? 4 : 5);
            // ue first_mb 0 (1), ue slice_type 7 (0001000), ue pps 0 (1),
            // frame_num (4 bits), field_pic_flag, bottom_field_flag: bit 14.
            return (unit[at + 1] >> 1) & 1;
        }
    }
    ADD_FAILURE() << "no IDR slice";
    return false;
}

// One field alone in its unit: written whole with the field layout, the
// info words naming the missing field.
TEST(Fields, AFieldWithoutItsPairIsWrittenAndNamesTheMissingField) {
    for (uint32_t seed : {1u, 2u, 3u, 4u}) {
        GenOptions o;
        o.structure = GenOptions::kFields;
        o.types = GenOptions::kIntra;
        o.pictures = 1;
        o.seed = seed;
        SCOPED_TRACE(Describe(o));
        const GeneratedStream g = GenerateStream(o);
        const std::vector<std::vector<uint8_t>> units = Pictures(g.bytes);
        ASSERT_EQ(units.size(), 2u) << "a unit per field";
        const bool bottom = FirstFieldIsBottom(units[0]);
        TestDecoder d(352, 288, 1);
        d.Fill(0x5A);
        EXPECT_EQ(d.Decode(units[0]), AVC_OK);
        EXPECT_EQ(d.info()[0], 1);
        EXPECT_EQ(d.info()[1], bottom ? 1 : 2) << "1: the top field is missing, 2: the bottom";
        EXPECT_EQ(d.out_width(), 352);
        EXPECT_EQ(d.out_height(), 288);
        EXPECT_FALSE(d.PlanesAre(0x5A));
    }
}

// Flips bottom_field_flag in the header of the first slice with
// first_mb_in_slice above 0 (the generator's headers: ue first_mb, ue
// slice_type, ue pps_id 0, 4 bits of frame_num, field_pic_flag); false when
// the stream has no such slice.
bool FlipParityOfALaterSlice(std::vector<uint8_t>* s) {
    for (const h264dec::Span& nal : h264dec::FindNalUnits(s->data(), s->size())) {
        const int type = h264dec::NalType(s->data(), nal);
        if (type != 1 && type != 5) {
            continue;
        }
        uint8_t* p = s->data() + nal.begin + ((*s)[nal.begin + 2] == 1 ? 4 : 5);
        size_t bit = 0;
        const auto read_bit = [&]() { return (p[bit >> 3] >> (7 - (bit & 7))) & 1; };
        const auto ue = [&]() {
            int zeros = 0;
            while (read_bit() == 0) {
                ++zeros;
                ++bit;
            }
            ++bit;
            uint32_t v = 0;
            for (int i = 0; i < zeros; ++i, ++bit) {
                v = v << 1 | static_cast<uint32_t>(read_bit());
            }
            return (1u << zeros) - 1 + v;
        };
        if (ue() == 0) {
            continue;
        }
        ue();
        ue();
        bit += 4;
        if (!read_bit()) {
            continue;  // a frame
        }
        ++bit;
        p[bit >> 3] ^= static_cast<uint8_t>(0x80 >> (bit & 7));
        return true;
    }
    return false;
}

// A later slice of a field that names the other parity is refused: it would
// decode into the first field of its frame, already a reference.
TEST(Fields, ALaterSliceOfTheOtherParityIsRefused) {
    int tried = 0;
    for (uint32_t seed = 1; seed < 60 && tried < 3; ++seed) {
        GenOptions o;
        o.structure = GenOptions::kFields;
        o.types = GenOptions::kIntraP;
        o.pictures = 2;
        o.seed = seed;
        GeneratedStream g = GenerateStream(o);
        if (!FlipParityOfALaterSlice(&g.bytes)) {
            continue;
        }
        ++tried;
        SCOPED_TRACE(Describe(o));
        const DecodedStream ours = DecodeAnnexB(g.bytes);
        ASSERT_TRUE(ours.error.empty()) << ours.error;
        ASSERT_FALSE(ours.results.empty());
        EXPECT_NE(std::count(ours.results.begin(), ours.results.end(), AVC_ERR_INCOMPLETE), 0);
    }
    EXPECT_EQ(tried, 3) << "streams with a field of two slices";
}

// x264 --interlaced codes MBAFF frames: the SPS is refused as unsupported,
// and no unit of the stream writes a picture.
TEST(Fields, MbaffStreamsAreRefusedWithoutAPicture) {
    orvo::testsupport::TempDir dir("avc_fields");
    const std::string raw = dir.Path("src.yuv");
    const std::string out = dir.Path("mbaff.264");
    bool ok = false;
    RunCommand(
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 3 "
        "-pix_fmt yuv420p -f rawvideo '" +
            raw + "'",
        &ok);
    ASSERT_TRUE(ok);
    RunCommand(
        "x264 --quiet --no-progress --threads 1 --interlaced --tff --input-res 352x288 "
        "--fps 25 -o '" +
            out + "' '" + raw + "' 2>/dev/null",
        &ok);
    ASSERT_TRUE(ok);
    const std::vector<uint8_t> stream = ReadFile(out);
    std::vector<uint8_t> sps = FirstSps(stream);
    ASSERT_FALSE(sps.empty()) << "no SPS in x264's stream";
    AVC_SPS_DETAIL detail{};
    AVC_SPS_INFO info{0, 0, &detail};
    EXPECT_EQ(AVC_InterpretSPS(sps.data(), static_cast<int32_t>(sps.size()), &info), 0x80000006u);
    TestDecoder d(352, 288, 4);
    d.Fill(0x5A);
    for (const std::vector<uint8_t>& unit : Pictures(stream)) {
        EXPECT_EQ(d.Decode(unit), AVC_ERR_INCOMPLETE);
    }
    EXPECT_TRUE(d.PlanesAre(0x5A));
}

}  // namespace
}  // namespace avctest
