// Access units of hand-built streams: I_PCM samples, parameter sets, slices
// the decoder refuses, cropping, and no heap allocation inside a decode.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include <avcdec/AVCDecoder.h>
#include <testsupport/AllocCounter.h>
#include "context.h"
#include "decoder_fixture.h"
#include "harness.h"
#include "stream_builder.h"

namespace avctest {
namespace {

uint8_t PcmSample(int mb, int plane, int i) {
    return static_cast<uint8_t>((mb * 7 + plane * 50 + i * 3) & 0xFF);
}

MbWriter PcmEverywhere() {
    return [](BitWriter& w, int mb) {
        WritePcm(w, [mb](int plane, int i) { return PcmSample(mb, plane, i); });
    };
}

MbWriter DcEverywhere(int qp_delta = 0) {
    return [qp_delta](BitWriter& w, int) { WriteIntra16Dc(w, qp_delta); };
}

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<uint8_t> Nal(int ref, int type, const std::vector<uint8_t>& rbsp) {
    std::vector<uint8_t> out;
    AppendNal(&out, ref, type, rbsp);
    return out;
}

TEST(Stream, PcmSamplesReachThePlanesUnchanged) {
    // Deblocking is on: I_PCM edges count as QP 0 and stay untouched at the
    // stream's QP of 26 only if the filter thresholds are those of QP 0.
    SliceOptions slice;
    slice.deblocking_idc = 0;
    TestDecoder d(352, 288);
    ASSERT_EQ(d.Decode(BuildIntraPicture({}, {}, slice, PcmEverywhere())), 1u);
    ASSERT_EQ(d.out_width(), 352);
    ASSERT_EQ(d.out_height(), 288);
    int wrong = 0;
    for (int my = 0; my < 18; ++my) {
        for (int mx = 0; mx < 22; ++mx) {
            const int mb = my * 22 + mx;
            for (int i = 0; i < 256; ++i) {
                const int x = mx * 16 + i % 16;
                const int y = my * 16 + i / 16;
                wrong += d.plane(0)[y * 352 + x] != PcmSample(mb, 0, i);
            }
            for (int p = 1; p <= 2; ++p) {
                for (int i = 0; i < 64; ++i) {
                    const int x = mx * 8 + i % 8;
                    const int y = my * 8 + i / 8;
                    wrong += d.plane(p)[y * 176 + x] != PcmSample(mb, p, i);
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(d.info()[0], 0);
    EXPECT_EQ(d.info()[1], 0);
}

TEST(Stream, ParameterSetsAloneGiveNoPicture) {
    TestDecoder d(352, 288);
    const std::vector<uint8_t> params = Concat(Nal(3, 7, SpsRbsp({})), Nal(3, 8, PpsRbsp({})));
    EXPECT_EQ(d.Decode(params), 0x80000005u);
    EXPECT_TRUE(d.PlanesAre(0xAB));
    // They were stored all the same: a slice alone now decodes.
    SliceOptions slice;
    slice.mb_count = 22 * 18;
    EXPECT_EQ(d.Decode(Nal(3, 5, SliceRbsp(slice, DcEverywhere()))), 1u);
    EXPECT_TRUE(d.PlanesAre(128));
}

TEST(Stream, ShortBuffersHoldNoUnit) {
    TestDecoder d(352, 288);
    // A start code must begin at least 5 bytes before the end.
    for (const std::vector<uint8_t>& au :
         {std::vector<uint8_t>{0}, std::vector<uint8_t>{0, 0, 1},
          std::vector<uint8_t>{0, 0, 1, 0x65}, std::vector<uint8_t>{0, 0, 1, 0, 0, 1, 0x65}}) {
        EXPECT_EQ(d.Decode(au), 0x80000005u) << au.size() << " bytes";
    }
    // Five bytes hold a slice header byte, but no picture was ever opened.
    EXPECT_EQ(d.Decode({0, 0, 0, 1, 0x65}), 0x80000004u);
    EXPECT_TRUE(d.PlanesAre(0xAB));
}

TEST(Stream, OtherPictureSizeIsRefusedAndTheStoredSetKept) {
    TestDecoder d(352, 288);
    ASSERT_EQ(d.Decode(BuildIntraPicture({}, {}, {}, DcEverywhere())), 1u);
    SpsOptions other;
    other.width_mbs = 20;
    SliceOptions slice;
    slice.mb_count = 22 * 18;
    d.Fill(0xAB);
    // The refused SPS of the same id leaves the stored one in force.
    EXPECT_EQ(
        d.Decode(Concat(Nal(3, 7, SpsRbsp(other)), Nal(3, 5, SliceRbsp(slice, DcEverywhere())))),
        0x80000005u);
    EXPECT_TRUE(d.PlanesAre(128)) << "the picture completed and was written";
    EXPECT_EQ(d.Decode(Nal(3, 5, SliceRbsp(slice, DcEverywhere()))), 1u);
}

TEST(Stream, BottomCropOf1088RowsGives1080) {
    SpsOptions sps;
    sps.width_mbs = 120;
    sps.height_map_units = 68;
    sps.crop = true;
    sps.crop_bottom = 4;
    TestDecoder d(1920, 1088);
    ASSERT_EQ(d.Decode(BuildIntraPicture(sps, {}, {}, DcEverywhere())), 1u);
    EXPECT_EQ(d.out_width(), 1920);
    EXPECT_EQ(d.out_height(), 1080);
}

TEST(Stream, CropLargerThanThePictureWritesNothingPastIt) {
    SpsOptions sps;
    sps.crop = true;
    sps.crop_top = 100;
    sps.crop_bottom = 100;
    TestDecoder d(352, 288);
    ASSERT_EQ(d.Decode(BuildIntraPicture(sps, {}, {}, DcEverywhere())), 1u);
    EXPECT_EQ(d.out_width(), 352);
    EXPECT_EQ(d.out_height(), 0);
}

// Streams the decoder must refuse, and the results they give.
TEST(Stream, RefusedUnits) {
    struct Case {
        const char* what;
        std::vector<uint8_t> au;
        uint32_t expected;
    };
    SpsOptions mbaff;
    mbaff.frame_mbs_only = 0;
    mbaff.mbaff = 1;
    mbaff.height_map_units = 9;
    PpsOptions refs32;
    refs32.num_ref_idx_l0_minus1 = 31;
    PpsOptions refs33;
    refs33.num_ref_idx_l0_minus1 = 32;
    SliceOptions partial;
    partial.mb_count = 100;
    const Case cases[] = {
        {"mb_qp_delta 26", BuildIntraPicture({}, {}, {}, DcEverywhere(26)), 0x80000005u},
        {"mb_qp_delta -27", BuildIntraPicture({}, {}, {}, DcEverywhere(-27)), 0x80000005u},
        {"mb_qp_delta 25", BuildIntraPicture({}, {}, {}, DcEverywhere(25)), 1u},
        {"mb_qp_delta -26", BuildIntraPicture({}, {}, {}, DcEverywhere(-26)), 1u},
        {"MBAFF", BuildIntraPicture(mbaff, {}, {}, DcEverywhere()), 0x80000005u},
        {"32 default references", BuildIntraPicture({}, refs32, {}, DcEverywhere()), 1u},
        {"33 default references", BuildIntraPicture({}, refs33, {}, DcEverywhere()), 0x80000005u},
        {"slice short of the picture", BuildIntraPicture({}, {}, partial, DcEverywhere()),
         0x80000005u},
    };
    for (const Case& c : cases) {
        TestDecoder d(352, 288);
        EXPECT_EQ(d.Decode(c.au), c.expected) << c.what;
    }
}

// Picture parameter sets the decoder refuses; a slice naming a refused set
// finds none and the unit fails.
TEST(Stream, RefusedPictureParameterSets) {
    struct Case {
        const char* what;
        PpsOptions pps;
        uint32_t expected;
    };
    const auto with = [](auto f) {
        PpsOptions o;
        f(o);
        return o;
    };
    const Case cases[] = {
        {"chroma offset 12", with([](PpsOptions& o) { o.chroma_qp_offset = 12; }), 1u},
        {"chroma offset 13", with([](PpsOptions& o) { o.chroma_qp_offset = 13; }), 0x80000005u},
        {"chroma offset -13", with([](PpsOptions& o) { o.chroma_qp_offset = -13; }), 0x80000005u},
        {"pic_init_qp 51", with([](PpsOptions& o) { o.init_qp_minus26 = 25; }), 1u},
        {"pic_init_qp 52", with([](PpsOptions& o) { o.init_qp_minus26 = 26; }), 0x80000005u},
        {"unknown SPS", with([](PpsOptions& o) { o.sps_id = 3; }), 0x80000005u},
    };
    for (const Case& c : cases) {
        SliceOptions slice;
        slice.qp_delta = c.pps.init_qp_minus26 > 0 ? -c.pps.init_qp_minus26 : 0;
        TestDecoder d(352, 288);
        EXPECT_EQ(d.Decode(BuildIntraPicture({}, c.pps, slice, DcEverywhere())), c.expected)
            << c.what;
    }
    // The SPS arriving after the PPS that names it does not rescue the PPS.
    TestDecoder d(352, 288);
    SliceOptions slice;
    slice.mb_count = 22 * 18;
    EXPECT_EQ(d.Decode(Concat(Concat(Nal(3, 8, PpsRbsp({})), Nal(3, 7, SpsRbsp({}))),
                              Nal(3, 5, SliceRbsp(slice, DcEverywhere())))),
              0x80000005u);
}

// A scaling list whose first delta makes nextScale 0 takes the default
// list (Table 7-3), in the storage order of the coefficients (4 column +
// row); an absent one falls back to the previous list.
TEST(Stream, ScalingListCodedAsDefault) {
    SpsOptions sps;
    sps.profile = 100;
    BitWriter w;
    w.Ue(0);
    w.Ue(0);
    w.Bits(0, 2);  // CAVLC, no bottom-field order
    w.Ue(0);
    w.Ue(0);
    w.Ue(0);
    w.Bits(0, 3);  // no weighted prediction
    w.Se(0);
    w.Se(0);
    w.Se(0);
    w.Bits(0b100, 3);  // deblocking control, no constrained intra, no redundant count
    w.Bit(0);          // transform_8x8_mode_flag
    w.Bit(1);          // pic_scaling_matrix_present_flag
    w.Bit(1);          // list 0: present, the default
    w.Se(-8);
    w.Bit(0);  // list 1: Intra Y
    for (int i = 2; i < 6; ++i) {
        w.Bit(0);
    }
    w.Se(0);
    w.Trailing();
    TestDecoder d(352, 288);
    d.Decode(Concat(Nal(3, 7, SpsRbsp(sps)), Nal(3, 8, w.Bytes())));
    const auto* ctx = static_cast<const avcdec::Context*>(d.handle());
    ASSERT_EQ(ctx->pps_count, 1);
    const uint8_t intra[16] = {6, 13, 20, 28, 13, 20, 28, 32, 20, 28, 32, 37, 28, 32, 37, 42};
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(ctx->pps[0].scaling4[0][i], intra[i]) << i;
        EXPECT_EQ(ctx->pps[0].scaling4[1][i], intra[i]) << i;
    }
}

TEST(Stream, SixteenPictureParameterSetsAreKept) {
    TestDecoder d(352, 288);
    std::vector<uint8_t> sets = Nal(3, 7, SpsRbsp({}));
    for (int id = 0; id < 16; ++id) {
        PpsOptions p;
        p.id = id;
        sets = Concat(sets, Nal(3, 8, PpsRbsp(p)));
    }
    // Sending a known id again overwrites its slot and keeps the ring where it is.
    PpsOptions again;
    again.id = 5;
    sets = Concat(sets, Nal(3, 8, PpsRbsp(again)));
    EXPECT_EQ(d.Decode(sets), 0x80000005u) << "parameter sets alone";
    const auto slice_with = [](int pps) {
        SliceOptions s;
        s.pps_id = pps;
        s.mb_count = 22 * 18;
        return Nal(3, 5, SliceRbsp(s, DcEverywhere()));
    };
    EXPECT_EQ(d.Decode(slice_with(0)), 1u);
    EXPECT_EQ(d.Decode(slice_with(15)), 1u);
    // The seventeenth id replaces the slot written first (id 0).
    PpsOptions seventeenth;
    seventeenth.id = 16;
    EXPECT_EQ(d.Decode(Nal(3, 8, PpsRbsp(seventeenth))), 0x80000005u);
    EXPECT_EQ(d.Decode(slice_with(16)), 1u);
    EXPECT_EQ(d.Decode(slice_with(0)), 0x80000005u);
    EXPECT_EQ(d.Decode(slice_with(1)), 1u);
}

TEST(Stream, SliceOfAnEarlierCallsPictureIsRefused) {
    TestDecoder d(352, 288);
    SliceOptions first;
    first.mb_count = 200;
    ASSERT_EQ(d.Decode(BuildIntraPicture({}, {}, first, DcEverywhere())), 0x80000005u);
    SliceOptions rest;
    rest.first_mb = 200;
    rest.mb_count = 22 * 18 - 200;
    d.Fill(0xAB);
    EXPECT_EQ(d.Decode(Nal(3, 5, SliceRbsp(rest, DcEverywhere()))), 0x80000005u);
    EXPECT_TRUE(d.PlanesAre(0xAB));
    // Both halves in one call make a picture.
    EXPECT_EQ(d.Decode(Concat(BuildIntraPicture({}, {}, first, DcEverywhere()),
                              Nal(3, 5, SliceRbsp(rest, DcEverywhere())))),
              1u);
}

TEST(Stream, NoSliceBeforeAnyPictureGivesNoBuffer) {
    TestDecoder d(352, 288);
    SliceOptions rest;
    rest.first_mb = 10;
    rest.mb_count = 5;
    EXPECT_EQ(d.Decode(Concat(Concat(Nal(3, 7, SpsRbsp({})), Nal(3, 8, PpsRbsp({}))),
                              Nal(3, 5, SliceRbsp(rest, DcEverywhere())))),
              0x80000004u);
}

TEST(Stream, RedundantSlicesAreDropped) {
    PpsOptions pps;
    pps.redundant_pic_cnt_present = true;
    SliceOptions primary;
    primary.redundant_pic_cnt = 0;
    std::vector<uint8_t> au = BuildIntraPicture({}, pps, primary, DcEverywhere());
    // A redundant copy made of I_PCM macroblocks would change the picture.
    SliceOptions redundant = primary;
    redundant.redundant_pic_cnt = 1;
    redundant.mb_count = 22 * 18;
    au = Concat(au, Nal(3, 5, SliceRbsp(redundant, PcmEverywhere())));
    TestDecoder d(352, 288);
    EXPECT_EQ(d.Decode(au), 1u);
    EXPECT_TRUE(d.PlanesAre(128));
}

TEST(Stream, ManyPicturesNeverRunOutOfBuffers) {
    // Reference and non-reference pictures, complete and cut short: every
    // slot comes back.
    TestDecoder d(352, 288, 0);
    SliceOptions cut;
    cut.mb_count = 50;
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(d.Decode(BuildIntraPicture({}, {}, {}, DcEverywhere())), 1u) << i;
        EXPECT_EQ(d.Decode(BuildIntraPicture({}, {}, cut, DcEverywhere())), 0x80000005u) << i;
    }
}

TEST(Stream, NoHeapAllocationInsideDecodeCalls) {
    {
        AllocationScope scope;
        void* volatile p = std::malloc(32);  // volatile: the pair is not elided
        ASSERT_EQ(scope.Count(), 1u) << "the counter sees allocations";
        std::free(p);
    }
    std::vector<uint8_t> stream = BuildIntraPicture({}, {}, {}, PcmEverywhere());
    stream = Concat(stream, BuildIntraPicture({}, {}, {}, DcEverywhere()));
    const DecodedStream s = DecodeAnnexB(stream);
    ASSERT_EQ(s.results.size(), 2u);
    EXPECT_EQ(s.results[0], 1u);
    EXPECT_EQ(s.results[1], 1u);
    EXPECT_EQ(s.allocations, 0u);
}

TEST(Stream, DecodersOnTwoThreads) {
    // Every creation rewrites the process-wide kernel table while the other
    // decoder runs.
    const std::vector<uint8_t> au = BuildIntraPicture({}, {}, {}, PcmEverywhere());
    auto worker = [&au](int rounds, int* ok) {
        for (int i = 0; i < rounds; ++i) {
            TestDecoder d(352, 288);
            *ok += d.Decode(au) == 1u;
        }
    };
    int ok_a = 0;
    int ok_b = 0;
    std::thread a(worker, 6, &ok_a);
    std::thread b(worker, 6, &ok_b);
    a.join();
    b.join();
    EXPECT_EQ(ok_a, 6);
    EXPECT_EQ(ok_b, 6);
}

}  // namespace
}  // namespace avctest
