// Field pictures beyond the bit-exact matrix: a field without its second
// field, and MBAFF streams (x264 --interlaced), which the decoder refuses
// as unsupported without writing a picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <avcdec/AVCDecoder.h>
#include "annexb.h"
#include "decoder_fixture.h"
#include "hand_streams.h"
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

// A field of I_PCM macroblocks textured as picture `id`: in an I slice
// (mb_type 25), or in a P slice after skip runs of 0 (mb_type 30).
std::vector<uint8_t> PcmField(int id, SliceOptions s) {
    s.mb_count = kMbs;
    const bool p = s.slice_type % 5 == 0;
    return BuildSlice(s, [id, p](BitWriter& w) {
        for (int addr = 0; addr < kMbs; ++addr) {
            if (p) {
                w.Ue(0);
            }
            WriteTexturedPcm(w, id, addr, p ? 30 : 25);
        }
    });
}

SliceOptions FieldSlice(int type, bool idr, int nal_ref_idc, int frame_num, int field, int poc) {
    SliceOptions s;
    s.slice_type = type;
    s.idr = idr;
    s.nal_ref_idc = nal_ref_idc;
    s.frame_num = frame_num;
    s.field = field;
    s.poc_lsb = poc;
    s.poc_lsb_bits = 8;
    return s;
}

// The initial lists of field pictures take the fields of the reference
// frames alternately from the current field's parity and the other one,
// the same parity first, and append what is left of one parity when the
// other has run out. Frames 0, 1 and 2 are reference field pairs of I_PCM
// fields textured 0 to 5 (top, bottom); frame 3 is a P field pair, frame 4
// a non-reference B field pair shown between frames 2 and 3. Every
// macroblock predicts, without a vector, from the list entry its address
// cycles to, so each field shows the order of its lists: pinned here by
// the texture each luma block copies, and compared with ffmpeg.
TEST(Fields, InitialListsAlternateTheParitiesSameFirst) {
    SpsOptions sps = Sps(4, 0);
    sps.frame_mbs_only = 0;
    sps.log2_max_poc_lsb_minus4 = 4;
    std::vector<uint8_t> stream;
    for (int frame = 0; frame < 3; ++frame) {
        for (int bottom = 0; bottom < 2; ++bottom) {
            const int id = 2 * frame + bottom;
            const int poc = 4 * frame + 2 * bottom;
            if (id == 0) {
                SliceOptions idr = FieldSlice(7, true, 3, 0, 1, 0);
                Append(&stream, TexturedIdr(sps, 0, idr));
            } else {
                Append(&stream, PcmField(id, FieldSlice(frame == 0 ? 7 : 5, false, 3, frame,
                                                        bottom + 1, poc)));
            }
        }
    }
    // Each list as the texture ids of its fields; -1: frame 3's top field.
    struct Field {
        int type;
        int bottom;
        std::vector<int> lists[2];
    };
    const Field fields[] = {
        // Frame 3, frame_num 3, order counts 16 and 18: by frame_num,
        // frames 2, 1, 0; the bottom field also has its own frame's top.
        {5, 0, {{4, 5, 2, 3, 0, 1}, {}}},
        {5, 1, {{5, -1, 3, 4, 1, 2, 0}, {}}},
        // Frame 4, order counts 12 and 14: list 0 the frames before it
        // (2, 1, 0) then after it (3), list 1 the other way round.
        {6, 0, {{4, 5, 2, 3, 0, 1, -1, -2}, {-1, -2, 4, 5, 2, 3, 0, 1}}},
        {6, 1, {{5, 4, 3, 2, 1, 0, -2, -1}, {-2, -1, 5, 4, 3, 2, 1, 0}}},
    };
    for (const Field& f : fields) {
        const bool b = f.type == 6;
        SliceOptions s = FieldSlice(f.type, false, b ? 0 : 2, b ? 4 : 3, f.bottom + 1,
                                    b ? 12 + 2 * f.bottom : 16 + 2 * f.bottom);
        const int n0 = static_cast<int>(f.lists[0].size());
        const int n1 = static_cast<int>(f.lists[1].size());
        s.num_ref_idx_active = n0;
        s.num_ref_idx_l1_active = b ? n1 : 1;
        Append(&stream, BuildSlice(s, [&](BitWriter& w) {
            for (int addr = 0; addr < kMbs; ++addr) {
                w.Ue(0);
                if (!b) {
                    WriteP16x16(w, addr % n0, n0, 0, 0);
                } else if (addr < kMbs / 2) {
                    WriteB16x16(w, 1, {addr % n0, 0, 0}, n0, {}, n1);
                } else {
                    WriteB16x16(w, 2, {}, n0, {addr % n1, 0, 0}, n1);
                }
            }
        }));
    }
    const std::string report = CompareWithFfmpeg(stream, "field_lists.264", 5);
    EXPECT_TRUE(report.empty()) << report;

    // The luma each macroblock copied, from the texture of its list entry;
    // frame 3's fields (-1 top, -2 bottom) hold the copies of their own.
    const DecodedStream ours = DecodeAnnexB(stream);
    ASSERT_EQ(ours.frames.size(), 5u);
    const int width = kMbCols * 16;
    const auto source = [&](const Field& f, int addr) {
        const bool b = f.type == 6;
        const std::vector<int>& list = !b || addr < kMbs / 2 ? f.lists[0] : f.lists[1];
        return list[static_cast<size_t>(addr) % list.size()];
    };
    // The texture id a macroblock of a field shows, following frame 3's
    // fields to the entries they copied.
    std::function<int(int, int)> shown = [&](int field, int addr) {
        const int id = source(fields[field], addr);
        return id >= 0 ? id : shown(id == -1 ? 0 : 1, addr);
    };
    for (int field = 0; field < 4; ++field) {
        SCOPED_TRACE("frame " + std::to_string(3 + field / 2) +
                     (fields[field].bottom ? ", bottom field" : ", top field"));
        const std::vector<uint8_t>& frame = ours.frames[static_cast<size_t>(3 + field / 2)];
        for (int addr = 0; addr < kMbs; ++addr) {
            const int id = shown(field, addr);
            const int mx = addr % kMbCols;
            const int my = addr / kMbCols;
            bool same = true;
            for (int y = 0; y < 16; ++y) {
                for (int x = 0; x < 16; ++x) {
                    const int row = fields[field].bottom * kMbRows * 16 + my * 16 + y;
                    same = same && frame[static_cast<size_t>(row * width + mx * 16 + x)] ==
                                       Texture(id, 0, mx * 16 + x, my * 16 + y);
                }
            }
            EXPECT_TRUE(same) << "macroblock " << addr << " is not field " << id;
        }
    }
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
