// Hand-built P pictures decoded against ffmpeg: motion vectors reaching far
// outside the picture at every block size, skip runs, reference lists with
// long-term pictures, list modification and marking commands; skip runs
// longer than the slice; two decoders on two threads.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <avcdec/AVCDecoder.h>
#include "cabac_writer.h"
#include "hand_streams.h"

namespace avctest {
namespace {

// Every block of a picture with one vector V predicts V (its neighbours
// hold V or are unavailable), so only the slice's first block codes V.
TEST(PStream, VectorsFarOutsideThePictureEqualFfmpeg) {
    const int vectors[][2] = {
        {-2047, -1531}, {2045, 1535}, {-1, -83},   {-135, 2},
        {517, -3},      {6, 513},     {-641, 651}, {1023, -1027},
    };
    std::vector<uint8_t> stream = TexturedIdr(Sps(1, 2), 0);
    int frame_num = 1;
    for (const auto& v : vectors) {
        for (int sub : {0, 1}) {
            const SliceOptions slice = PSlice(frame_num, 0);
            Append(&stream, BuildSlice(slice, [&](BitWriter& w) {
                for (int addr = 0; addr < kMbs; ++addr) {
                    const bool first = addr == 0;
                    w.Ue(0);
                    if (sub == 0) {
                        WriteP16x16(w, 0, 1, first ? v[0] : 0, first ? v[1] : 0);
                    } else {
                        int mvd[16][2] = {};
                        if (first) {
                            mvd[0][0] = v[0];
                            mvd[0][1] = v[1];
                        }
                        WriteP8x8Of4x4(w, 0, 1, mvd);
                    }
                }
            }));
        }
    }
    const std::string report = CompareWithFfmpeg(stream, "far_vectors.264", 17);
    EXPECT_TRUE(report.empty()) << report;
}

TEST(PStream, SkipRunsEqualFfmpeg) {
    std::vector<uint8_t> stream = TexturedIdr(Sps(1, 2), 0);
    // The whole picture in one run.
    Append(&stream, BuildSlice(PSlice(1, 2), [](BitWriter& w) { w.Ue(kMbs); }));
    // A run of 3, a coded macroblock read without a new run, then the rest.
    Append(&stream, BuildSlice(PSlice(2, 2), [](BitWriter& w) {
        w.Ue(3);
        WriteP16x16(w, 0, 1, 8, -4);
        w.Ue(kMbs - 4);
    }));
    const std::string report = CompareWithFfmpeg(stream, "skip_runs.264", 3);
    EXPECT_TRUE(report.empty()) << report;
}

TEST(PStream, SkipRunLongerThanTheMacroblocksLeftIsBroken) {
    const std::vector<uint8_t> idr = TexturedIdr(Sps(1, 2), 0);
    struct Case {
        int skipped_first;  // coded macroblocks before the run (0: the run starts the slice)
        int run;
        uint32_t expected;
    } cases[] = {
        {0, kMbs, 1u},
        {0, kMbs + 1, 0x80000005u},
        {5, kMbs - 5, 1u},
        {5, kMbs - 4, 0x80000005u},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> stream = idr;
        Append(&stream, BuildSlice(PSlice(1, 2), [&](BitWriter& w) {
            for (int i = 0; i < c.skipped_first; ++i) {
                w.Ue(0);
                WriteP16x16(w, 0, 1, 0, 0);
            }
            w.Ue(static_cast<uint32_t>(c.run));
        }));
        const DecodedStream d = DecodeAnnexB(stream);
        ASSERT_EQ(d.results.size(), 2u);
        EXPECT_EQ(d.results[1], c.expected) << c.skipped_first << " coded, run " << c.run;
    }
}

// Long-term and short-term references with list modification and every
// marking command; each P picture that uses the lists cycles through the
// reference indices, so a wrong list entry shows in its macroblocks.
TEST(PStream, ReferenceListsAndMarkingEqualFfmpeg) {
    const SpsOptions sps = Sps(4, 0);
    const auto cycling = [](SliceOptions s, int refs) {
        s.num_ref_idx_active = refs;
        return BuildSlice(s, [refs](BitWriter& w) {
            for (int addr = 0; addr < kMbs; ++addr) {
                w.Ue(0);
                WriteP16x16(w, addr % refs, refs, 0, 0);
            }
        });
    };
    std::vector<uint8_t> stream;
    SliceOptions idr;
    idr.poc_lsb = 0;
    idr.long_term_reference = true;  // A: long-term 0
    Append(&stream, TexturedIdr(sps, 0, idr));
    Append(&stream, TexturedP(1, PSlice(1, 2, 2)));  // B, short-term
    Append(&stream, TexturedP(2, PSlice(2, 2, 4)));  // C, short-term
    // Initial list: C, B, A.
    Append(&stream, cycling(PSlice(3, 0, 6), 3));
    // P_8x8ref0 (reference 0 everywhere, no ref_idx coded) beside P_L0_16x16
    // with reference 2.
    SliceOptions ref0 = PSlice(3, 0, 7);
    ref0.num_ref_idx_active = 3;
    Append(&stream, BuildSlice(ref0, [](BitWriter& w) {
        const int zero[16][2] = {};
        for (int addr = 0; addr < kMbs; ++addr) {
            w.Ue(0);
            if (addr % 2 == 0) {
                WriteP8x8Of4x4(w, 0, 3, zero, true);
            } else {
                WriteP16x16(w, 2, 3, 0, 0);
            }
        }
    }));
    // A (long-term 0), then B (picture number 3 - 2), with two references:
    // the index is one inverted bit.
    SliceOptions reordered = PSlice(3, 0, 8);
    reordered.reorder = {{2, 0}, {0, 1}};
    Append(&stream, cycling(reordered, 2));
    // D; the long-term indices grow to 2 and C becomes long-term 1.
    SliceOptions to_long = PSlice(3, 2, 10);
    to_long.adaptive_marking = true;
    to_long.mmco = {{4, 3, 0}, {3, 0, 1}};
    Append(&stream, TexturedP(3, to_long));
    // Short-term D, B, then long-term A, C.
    Append(&stream, cycling(PSlice(4, 0, 12), 4));
    // E; long-term index 1 and up released (C), A unmarked, E long-term 0.
    SliceOptions replace_long = PSlice(4, 2, 14);
    replace_long.adaptive_marking = true;
    replace_long.mmco = {{4, 1, 0}, {2, 0, 0}, {6, 0, 0}};
    Append(&stream, TexturedP(4, replace_long));
    // D, B, E.
    Append(&stream, cycling(PSlice(5, 0, 0), 3));
    // F with memory_management_control_operation 5: every other reference
    // released, F becomes frame_num 0 and order count 0.
    SliceOptions reset = PSlice(5, 2, 2);
    reset.adaptive_marking = true;
    reset.mmco = {{1, 1, 0}, {5, 0, 0}};  // D (picture number 5 - 2), then all
    Append(&stream, TexturedP(5, reset));
    // frame_num 1 follows F's 0.
    Append(&stream, cycling(PSlice(1, 0, 2), 1));
    const std::string report = CompareWithFfmpeg(stream, "lists_marking.264", 12);
    EXPECT_TRUE(report.empty()) << report;
}

// A slice arriving after its picture's last macroblock would decode into a
// picture that is already a reference of its own lists (predicting from
// itself): it is refused, and the picture stays as its slices left it.
TEST(PStream, SliceOfACompletePictureIsRefused) {
    const auto slice = [](int begin, int end, int mvd_x, int mvd_y) {
        SliceOptions s = PSlice(1, 2);
        s.first_mb = begin;
        return BuildSlice(s, [=](BitWriter& w) {
            for (int addr = begin; addr < end; ++addr) {
                w.Ue(0);
                WriteP16x16(w, 0, 1, addr == begin ? mvd_x : 0, addr == begin ? mvd_y : 0);
            }
        });
    };
    const std::vector<uint8_t> first = slice(0, 40, 5, 3);
    const std::vector<uint8_t> second = slice(40, kMbs, 13, -7);
    const std::vector<uint8_t> next = BuildSlice(PSlice(2, 2), [](BitWriter& w) { w.Ue(kMbs); });
    std::vector<uint8_t> plain = TexturedIdr(Sps(1, 2), 0);
    std::vector<uint8_t> repeated = plain;
    for (auto* s : {&plain, &repeated}) {
        Append(s, first);
        Append(s, second);
    }
    Append(&repeated, second);
    Append(&plain, next);
    Append(&repeated, next);
    const DecodedStream a = DecodeAnnexB(plain);
    const DecodedStream b = DecodeAnnexB(repeated);
    ASSERT_EQ(a.results, (std::vector<uint32_t>{1u, 1u, 1u}));
    ASSERT_EQ(b.results, (std::vector<uint32_t>{1u, 0x80000005u, 1u}));
    ASSERT_EQ(b.frames.size(), 2u);
    EXPECT_TRUE(b.frames[1] == a.frames[2]) << "the next picture predicts from the same samples";
}

// Commands the decoder refuses: the slice fails and the access unit with it.
TEST(PStream, RefusedListModifications) {
    struct Case {
        const char* what;
        std::vector<std::array<int, 2>> reorder;
        int refs;
    } cases[] = {
        {"difference above MaxPicNum", {{0, 16}}, 1},
        {"long-term index above 15", {{2, 16}}, 1},
        {"unknown idc", {{4, 0}}, 1},
        {"more commands than entries", {{0, 0}, {0, 0}}, 1},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> stream = TexturedIdr(Sps(1, 2), 0);
        SliceOptions s = PSlice(1, 0);
        s.reorder = c.reorder;
        s.num_ref_idx_active = c.refs;
        Append(&stream, BuildSlice(s, [](BitWriter& w) { w.Ue(kMbs); }));
        const DecodedStream d = DecodeAnnexB(stream);
        ASSERT_EQ(d.results.size(), 2u) << c.what;
        EXPECT_EQ(d.results[1], 0x80000005u) << c.what;
    }
}

// A list modification that names a picture the decoder does not hold (a
// reference lost on the way, or pushed out by the frames that stand in for
// lost ones): the first entry of the initial list takes its place and the
// slice decodes, as ffmpeg decodes it.
TEST(PStream, AListModificationNamingAMissingPictureEqualFfmpeg) {
    const auto cycling = [](SliceOptions s) {
        s.num_ref_idx_active = 2;
        return BuildSlice(s, [](BitWriter& w) {
            for (int addr = 0; addr < kMbs; ++addr) {
                w.Ue(0);
                WriteP16x16(w, addr % 2, 2, 0, 0);
            }
        });
    };
    std::vector<uint8_t> stream = TexturedIdr(Sps(2, 2), 0);  // A
    Append(&stream, TexturedP(1, PSlice(1, 2)));              // B
    SliceOptions shortTerm = PSlice(2, 0);
    shortTerm.reorder = {{0, 4}};  // picture number 2 - 5: none
    Append(&stream, cycling(shortTerm));
    SliceOptions longTerm = PSlice(2, 0);
    longTerm.reorder = {{2, 1}};  // long-term index 1: empty
    Append(&stream, cycling(longTerm));
    const std::string report = CompareWithFfmpeg(stream, "missing_in_list.264", 4);
    EXPECT_TRUE(report.empty()) << report;
}

// Deblocking across slice edges: the second slice starts inside a row and
// lists the two references the other way round. Its macroblocks use either
// the same picture as the first slice's (under another index: no filtering)
// or the other one (bS 1 at the slice edge); with
// disable_deblocking_filter_idc 2 the slice edges stay unfiltered.
TEST(PStream, SliceEdgesDeblockByReferencePictureEqualFfmpeg) {
    constexpr int kSplit = 44;  // row 4, column 4
    struct Case {
        int idc;
        int second_ref;  // index in the second slice's list (A, B)
    } cases[] = {{0, 1}, {0, 0}, {2, 0}};
    std::vector<uint8_t> stream = TexturedIdr(Sps(2, 2), 0);  // A
    Append(&stream, TexturedP(1, PSlice(1, 2)));              // B
    for (const Case& c : cases) {
        SliceOptions first = PSlice(2, 0);
        first.num_ref_idx_active = 2;  // B, A
        first.deblocking_idc = c.idc;
        first.qp_delta = 20;
        SliceOptions second = first;
        second.first_mb = kSplit;
        second.reorder = {{0, 1}};  // A (picture number 2 - 2) first: A, B
        const auto body = [](int begin, int end, int ref) {
            return [=](BitWriter& w) {
                for (int addr = begin; addr < end; ++addr) {
                    w.Ue(0);
                    WriteP16x16(w, ref, 2, 0, 0);
                }
            };
        };
        Append(&stream, BuildSlice(first, body(0, kSplit, 0)));
        Append(&stream, BuildSlice(second, body(kSplit, kMbs, c.second_ref)));
    }
    const std::string report = CompareWithFfmpeg(stream, "slice_edges.264", 5);
    EXPECT_TRUE(report.empty()) << report;
}

// I_PCM macroblocks in a CABAC slice: each mb_type ends with a terminate
// bin of 1, the samples follow byte-aligned and the engine starts again on
// the nine bits after them. A reader left at the wrong bit breaks every
// macroblock after the first.
TEST(PStream, CabacPcmEqualsFfmpeg) {
    SpsOptions sps = Sps(1, 2);
    sps.profile = 77;
    PpsOptions pps;
    pps.cabac = true;
    SliceOptions slice;
    slice.cabac = true;
    std::vector<uint8_t> stream;
    AppendNal(&stream, 3, 7, SpsRbsp(sps));
    AppendNal(&stream, 3, 8, PpsRbsp(pps));
    Append(&stream, BuildSlice(slice, [](BitWriter& w) {
        // mb_type of I slices, bin 0: ctxIdx 3 + (left available and not
        // I_NxN) + (upper likewise), Table 9-12 at SliceQPY 26.
        CabacWriter::Context ctx[3] = {CabacWriter::Init(20, -15, 26), CabacWriter::Init(2, 54, 26),
                                       CabacWriter::Init(3, 74, 26)};
        auto enc = std::make_unique<CabacWriter>(&w);
        for (int addr = 0; addr < kMbs; ++addr) {
            const int inc = (addr % kMbCols > 0 ? 1 : 0) + (addr >= kMbCols ? 1 : 0);
            enc->Decision(&ctx[inc], 1);
            enc->Terminate(1);  // I_PCM
            const int mx = addr % kMbCols;
            const int my = addr / kMbCols;
            WritePcmSamples(w, [&](int plane, int i) {
                const int size = plane == 0 ? 16 : 8;
                return Texture(9, plane, mx * size + i % size, my * size + i / size);
            });
            enc = std::make_unique<CabacWriter>(&w);
            enc->Terminate(addr == kMbs - 1 ? 1 : 0);  // end_of_slice_flag
        }
    }));
    const std::string report = CompareWithFfmpeg(stream, "cabac_pcm.264", 1);
    EXPECT_TRUE(report.empty()) << report;
}

// x264 streams made here with one and with three references (boundary
// strengths compare vectors only, or reference pictures too), decoded on
// two threads at once: every decoder keeps its own per-slice choices.
TEST(PStream, DecodersOnTwoThreadsGiveTheirOwnPictures) {
    const std::string raw = TempPath("threads_src.yuv");
    std::vector<std::vector<uint8_t>> streams;
    for (const char* refs : {"1", "3"}) {
        const std::string out = TempPath(std::string("threads_ref") + refs + ".264");
        bool ok = false;
        RunCommand(
            "ffmpeg -v error -y -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 8 "
            "-pix_fmt yuv420p -f rawvideo '" +
                raw +
                "' && x264 --quiet --no-progress --threads 1 --profile main "
                "--bframes 0 --ref " +
                refs + " --input-res 176x144 --fps 25 -o '" + out + "' '" + raw + "'",
            &ok);
        ASSERT_TRUE(ok) << "x264 --ref " << refs;
        streams.push_back(ReadFile(out));
    }
    std::vector<DecodedStream> alone;
    for (const auto& s : streams) {
        alone.push_back(DecodeAnnexB(s));
        ASSERT_EQ(alone.back().frames.size(), 8u);
    }
    bool same[2] = {true, true};
    auto worker = [&](int k) {
        for (int round = 0; round < 4; ++round) {
            const DecodedStream d = DecodeAnnexB(streams[static_cast<size_t>(k)]);
            same[k] = same[k] && d.frames == alone[static_cast<size_t>(k)].frames;
        }
    };
    std::thread a(worker, 0);
    std::thread b(worker, 1);
    a.join();
    b.join();
    EXPECT_TRUE(same[0]);
    EXPECT_TRUE(same[1]);
}

}  // namespace
}  // namespace avctest
