// Bit-exact comparison with ffmpeg (-threads 1) on streams that x264 makes at
// test time, on a hand-built stream of I_PCM and Intra 16x16 macroblocks,
// and of AVC_InterpretSPS with ffmpeg's trace_headers bitstream filter.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <avcdec/AVCDecoder.h>
#include "annexb.h"
#include "harness.h"
#include "run.h"
#include "stream_builder.h"
#include "syntax.h"
#include <testsupport/TempFiles.h>

namespace avctest {
namespace {

const std::string kStreams = AVC_STREAM_DIR;

std::vector<Recipe> Recipes() {
    return LoadRecipes(AVC_RECIPES);
}

class Matrix : public ::testing::TestWithParam<Recipe> {};

TEST_P(Matrix, EveryFrameEqualsFfmpeg) {
    const Recipe& r = GetParam();
    const std::string base = kStreams + "/" + r.name;
    const std::vector<uint8_t> stream = ReadFile(base + ".264");
    ASSERT_FALSE(stream.empty()) << "missing " << base << ".264 (made by the streams fixture)";
    const DecodedStream ours = DecodeAnnexB(stream);
    ASSERT_TRUE(ours.error.empty()) << ours.error;
    for (size_t i = 0; i < ours.results.size(); ++i) {
        EXPECT_EQ(ours.results[i], 1u) << "access unit " << i;
    }
    // The picture size ffmpeg shows (the recipe's, unless the stream is
    // cropped otherwise).
    int width = r.width;
    int height = r.height;
    std::ifstream md5(base + ".framemd5");
    for (std::string line; std::getline(md5, line);) {
        if (std::sscanf(line.c_str(), "#dimensions 0: %dx%d", &width, &height) == 2) {
            break;
        }
    }
    EXPECT_EQ(ours.width, width);
    EXPECT_EQ(ours.height, height);
    EXPECT_EQ(static_cast<int>(ours.frames.size()), r.frames);
    EXPECT_EQ(ours.allocations, 0u) << "heap allocations inside decode calls";
    const std::string report =
        CompareWithReference(ours, ReadFile(base + ".yuv"), ReadOrder(base + ".order"));
    EXPECT_TRUE(report.empty()) << r.name << ":\n" << report;
}

INSTANTIATE_TEST_SUITE_P(X264Intra, Matrix, ::testing::ValuesIn(Recipes()),
                         [](const ::testing::TestParamInfo<Recipe>& info) {
                             return info.param.name;
                         });

// The pictures the command-line decoder's run writes for a stream, in
// display order.
std::vector<uint8_t> ToolRunPictures(const std::vector<uint8_t>& stream,
                                     h264dec::RunCounts* counts) {
    std::vector<uint8_t> written;
    const h264dec::PictureSink sink = [&](const h264dec::PicturePlanes& p) {
        for (int i = 0; i < 3; ++i) {
            written.insert(written.end(), p.plane[i], p.plane[i] + p.PlaneBytes(i));
        }
        return true;
    };
    EXPECT_TRUE(h264dec::DecodeStream(stream.data(), stream.size(), {}, sink, counts));
    return written;
}

// The command-line decoder's whole run (its access units, output copy and
// display order) writes ffmpeg's pictures: the two fields of a frame decoded
// in one call, cropped pictures cropped once.
TEST(CommandLineRun, WritesFfmpegsPicturesOfFieldsAndCrops) {
    const char* const names[] = {
        "cif_paff_ip",   "cif_paff_ref3_slices", "cif_paff_b_spatial", "cif_paff_b_temporal",
        "d1_paff_ip",    "d1_paff_high_cavlc",   "cif_crop_right",     "hd_crop_1366",
        "d1_crop_sides", "cif_b3_pyramid_auto",
    };
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const std::string base = kStreams + "/" + name;
        const std::vector<uint8_t> stream = ReadFile(base + ".264");
        ASSERT_FALSE(stream.empty()) << "missing " << base << ".264 (made by the streams fixture)";
        h264dec::RunCounts counts;
        const std::vector<uint8_t> written = ToolRunPictures(stream, &counts);
        EXPECT_EQ(counts.failed, 0);
        const std::vector<uint8_t> reference = ReadFile(base + ".yuv");
        ASSERT_EQ(written.size(), reference.size());
        EXPECT_TRUE(written == reference) << "pictures differ from ffmpeg's";
    }
}

// The literal B-slice deblocking setting leaves B slices unfiltered:
// streams whose B pictures are no references then equal ffmpeg told to skip
// the loop filter of B pictures (and differ from its full filtering).
TEST(BSliceDeblocking, SkippedEqualsFfmpegSkippingBidir) {
    for (const char* name : {"cif_b1_cavlc_spatial", "cif_b2_temporal_wb", "d1_b2_temporal_wb"}) {
        SCOPED_TRACE(name);
        const std::string base = kStreams + "/" + name;
        bool ok = false;
        const std::string skipped =
            RunCommand("ffmpeg -v error -threads 1 -skip_loop_filter bidir -i '" + base +
                           ".264' -f rawvideo -pix_fmt yuv420p -",
                       &ok);
        ASSERT_TRUE(ok);
        const std::vector<uint8_t> reference(skipped.begin(), skipped.end());
        ASSERT_NE(reference, ReadFile(base + ".yuv")) << "the stream's B pictures are not filtered";
        DecodeOptions options;
        options.skip_b_deblocking = true;
        const DecodedStream ours = DecodeAnnexB(ReadFile(base + ".264"), options);
        ASSERT_TRUE(ours.error.empty()) << ours.error;
        const std::string report =
            CompareWithReference(ours, reference, ReadOrder(base + ".order"));
        EXPECT_TRUE(report.empty()) << report;
    }
}

// NAME=VALUE lines of every header field of a stream, and the unit names.
std::vector<std::string> TraceFields(const std::string& stream) {
    bool ok = false;
    const std::string out = RunCommand(
        std::string("/usr/bin/python3 '") + AVC_STREAMS_SCRIPT + "' trace-fields '" + stream + "'",
        &ok);
    std::vector<std::string> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

// The header rewriter's streams carry what it injects, as ffmpeg reads
// them (the streams fixture has already checked that ffmpeg decodes them
// without a complaint): weighted_bipred_idc 1 and a weight table with both
// lists in every B slice; SPS scaling lists, coded, default and falling back.
TEST(HeaderRewriter, InjectedFieldsShowInTraceHeaders) {
    for (const char* name : {"cif_explicit_b", "cif_explicit_b_cavlc", "d1_explicit_b"}) {
        SCOPED_TRACE(name);
        const std::vector<std::string> f = TraceFields(kStreams + "/" + name + ".264");
        int b_slices = 0;
        int with_table = 0;
        bool in_b = false;
        bool l1_flag = false;
        for (const std::string& line : f) {
            if (line.rfind("weighted_bipred_idc=", 0) == 0) {
                EXPECT_EQ(line, "weighted_bipred_idc=1");
            }
            if (line == "Slice Header") {
                in_b = false;
            } else if (line == "slice_type=1" || line == "slice_type=6") {
                in_b = true;
                l1_flag = false;
                ++b_slices;
            } else if (in_b && line.rfind("luma_weight_l1_flag", 0) == 0 && !l1_flag) {
                l1_flag = true;
                ++with_table;
            }
        }
        EXPECT_GT(b_slices, 0);
        EXPECT_EQ(with_table, b_slices) << "B slices with a list 1 weight table";
    }
    for (const char* name : {"cif_sps_scaling", "cif_sps_scaling_jvt", "fhd_sps_scaling"}) {
        SCOPED_TRACE(name);
        const std::vector<std::string> f = TraceFields(kStreams + "/" + name + ".264");
        // Lists 0, 2, 4 and 6 coded (3 as the default), 1, 5 and 7 falling back.
        const std::vector<std::string> present = {
            "seq_scaling_matrix_present_flag=1",  "seq_scaling_list_present_flag[0]=1",
            "seq_scaling_list_present_flag[1]=0", "seq_scaling_list_present_flag[2]=1",
            "seq_scaling_list_present_flag[3]=1", "seq_scaling_list_present_flag[4]=1",
            "seq_scaling_list_present_flag[5]=0", "seq_scaling_list_present_flag[6]=1",
            "seq_scaling_list_present_flag[7]=0"};
        size_t at = 0;
        for (const std::string& line : f) {
            if (at < present.size() &&
                line.rfind(present[at].substr(0, present[at].find('=')), 0) == 0) {
                EXPECT_EQ(line, present[at]);
                ++at;
            }
        }
        EXPECT_EQ(at, present.size()) << "fields found in order";
    }
}

// Files of a single test in a folder of this process's own: the streams
// folder is shared by every test process of the build tree.
std::string TempPath(const std::string& name) {
    static orvo::testsupport::TempDir dir("avc_bitexact");
    return dir.Path(name);
}

std::string WriteTemp(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = TempPath(name);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    return path;
}

std::vector<uint8_t> FfmpegDecode(const std::string& path, bool* ok) {
    const std::string out = RunCommand(
        "ffmpeg -v error -threads 1 -i '" + path + "' -f rawvideo -pix_fmt yuv420p -", ok);
    return std::vector<uint8_t>(out.begin(), out.end());
}

// `frames` CIF pictures of testsrc2 coded by x264 (Main profile) with the
// options.
std::vector<uint8_t> X264Cif(const std::string& name, int frames, const std::string& options,
                             bool* ok) {
    const std::string raw = TempPath(name + ".yuv");
    const std::string out = TempPath(name + ".264");
    RunCommand("ffmpeg -v error -y -f lavfi -i testsrc2=size=352x288:rate=25 -frames:v " +
                   std::to_string(frames) + " -pix_fmt yuv420p -f rawvideo '" + raw +
                   "' && x264 --quiet --no-progress --threads 1 --profile main " + options +
                   " --input-res 352x288 --fps 25 -o '" + out + "' '" + raw + "'",
               ok);
    return ReadFile(out);
}

// A stream joined mid-way: its parameter sets, then the access units from
// unit `first` on.
std::vector<uint8_t> JoinAt(const std::vector<uint8_t>& s, size_t first) {
    std::vector<uint8_t> out;
    for (const h264dec::Span& nal : h264dec::FindNalUnits(s.data(), s.size())) {
        const int type = h264dec::NalType(s.data(), nal);
        if (type == 1 || type == 5) {
            break;
        }
        if (type == 7 || type == 8) {
            out.insert(out.end(), s.begin() + static_cast<long>(nal.begin),
                       s.begin() + static_cast<long>(nal.end));
        }
    }
    const std::vector<h264dec::Span> units = h264dec::SplitAccessUnits(s.data(), s.size());
    for (size_t i = first; i < units.size(); ++i) {
        out.insert(out.end(), s.begin() + static_cast<long>(units[i].begin),
                   s.begin() + static_cast<long>(units[i].end));
    }
    return out;
}

// Joined mid-way, the decoder hands out no picture predicted from a
// reference it never decoded: the same pictures as ffmpeg, from the
// recovery point that an SEI names (periodic intra refresh) or from the next
// IDR picture on.
TEST(JoinedMidWay, PicturesFromTheRecoveryPointOnEqualFfmpeg) {
    struct Case {
        const char* name;
        const char* options;
        size_t first;  // the first access unit kept of 60
    } cases[] = {
        {"joined_intra_refresh", "--bframes 0 --intra-refresh --keyint 20", 27},
        {"joined_intra_refresh_early", "--bframes 0 --intra-refresh --keyint 20", 5},
        {"joined_mid_gop", "--bframes 0 --keyint 10 --ref 3", 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool ok = false;
        const std::vector<uint8_t> whole = X264Cif(c.name, 60, c.options, &ok);
        ASSERT_TRUE(ok);
        const std::vector<uint8_t> joined = JoinAt(whole, c.first);
        const std::string path = WriteTemp(std::string(c.name) + "_joined.264", joined);
        const std::vector<uint8_t> reference = FfmpegDecode(path, &ok);
        ASSERT_TRUE(ok);
        const size_t pictures = reference.size() / (352 * 288 * 3 / 2);
        ASSERT_GT(pictures, 0u);
        ASSERT_LT(pictures, 60 - c.first) << "ffmpeg hands out every picture";
        const DecodedStream ours = DecodeAnnexB(joined);
        ASSERT_TRUE(ours.error.empty()) << ours.error;
        ASSERT_EQ(ours.frames.size(), pictures);
        std::vector<int> order(pictures);
        for (size_t k = 0; k < order.size(); ++k) {
            order[k] = static_cast<int>(k);
        }
        EXPECT_TRUE(CompareWithReference(ours, reference, order).empty());
    }
}

// The index of the first access unit after the first whose first slice is
// an I slice: the start of the second group of pictures.
size_t SecondIntraUnit(const std::vector<uint8_t>& s) {
    const std::vector<h264dec::Span> units = h264dec::SplitAccessUnits(s.data(), s.size());
    for (size_t k = 1; k < units.size(); ++k) {
        for (const h264dec::Span& nal :
             h264dec::FindNalUnits(s.data() + units[k].begin, units[k].end - units[k].begin)) {
            const size_t at = units[k].begin + nal.begin;
            const size_t header = at + (s[at + 2] == 1 ? 3 : 4);
            const int type = s[header] & 0x1F;
            if (type != 1 && type != 5) {
                continue;
            }
            h264dec::Bits b(s.data() + header, units[k].begin + nal.end - header);
            b.Ue();  // first_mb_in_slice
            if (b.Ue() % 5 == 2) {
                return k;
            }
            break;
        }
    }
    return 0;
}

// Joined at the I picture of an open group (a recovery point SEI), the B
// pictures decoded after it but shown before it predict from the group that
// was cut off: like ffmpeg, the decoder hands out none of them, and every
// picture from the I picture on in display order.
TEST(JoinedMidWay, LeadingPicturesOfAnOpenGroupAreNotShown) {
    struct Case {
        const char* name;
        const char* options;
    } cases[] = {
        {"open_gop_b2", "--bframes 2 --b-adapt 0 --b-pyramid none"},
        {"open_gop_b3_pyramid", "--bframes 3 --b-adapt 0 --b-pyramid normal --ref 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool ok = false;
        const std::vector<uint8_t> stream = X264Cif(
            c.name, 40,
            std::string("--open-gop --keyint 12 --min-keyint 12 --no-scenecut ") + c.options, &ok);
        ASSERT_TRUE(ok);
        const size_t first = SecondIntraUnit(stream);
        ASSERT_GT(first, 0u);
        const std::vector<uint8_t> joined = JoinAt(stream, first);
        const std::string path = WriteTemp(std::string(c.name) + "_joined.264", joined);
        const std::vector<uint8_t> reference = FfmpegDecode(path, &ok);
        ASSERT_TRUE(ok);
        const size_t frame = 352 * 288 * 3 / 2;
        const size_t units = h264dec::SplitAccessUnits(joined.data(), joined.size()).size();
        ASSERT_LT(reference.size() / frame, units) << "ffmpeg drops the leading pictures";
        const DecodedStream ours = DecodeAnnexB(joined);
        ASSERT_TRUE(ours.error.empty()) << ours.error;
        EXPECT_EQ(ours.frames.size(), reference.size() / frame);
        h264dec::RunCounts counts;
        const std::vector<uint8_t> written = ToolRunPictures(joined, &counts);
        ASSERT_EQ(written.size(), reference.size());
        EXPECT_TRUE(written == reference) << "display order pictures differ from ffmpeg's";
    }
}

// I_PCM macroblocks among Intra 16x16 ones, deblocked: the PCM edges take
// QP 0 and the neighbours' mb_qp_delta changes their QP.
TEST(HandBuilt, PcmAndIntra16x16EqualFfmpeg) {
    std::vector<uint8_t> stream;
    for (int picture = 0; picture < 2; ++picture) {
        SliceOptions slice;
        slice.deblocking_idc = 0;
        slice.qp_delta = 10;
        const auto pcm = [picture](int addr) { return (addr + picture) % 3 == 0; };
        const auto mb = [pcm](BitWriter& w, int addr) {
            if (pcm(addr)) {
                WritePcm(w, [addr](int plane, int i) {
                    return static_cast<uint8_t>(plane == 0 ? (addr * 13 + i * 5) & 0xFF
                                                           : 60 + plane * 40 + (i & 7) * 3);
                });
            } else {
                // nC of the DC block: the left and upper neighbours' counts,
                // 16 for I_PCM, 0 for these macroblocks without AC.
                const bool left = addr % 22 > 0;
                const bool top = addr >= 22;
                const int na = left && pcm(addr - 1) ? 16 : 0;
                const int nb = top && pcm(addr - 22) ? 16 : 0;
                const int nc = left && top ? (na + nb + 1) >> 1 : na + nb;
                WriteIntra16Dc(w, addr % 5 == 0 ? 3 : (addr % 7 == 0 ? -4 : 0), nc);
            }
        };
        const std::vector<uint8_t> au = BuildIntraPicture({}, {}, slice, mb);
        stream.insert(stream.end(), au.begin(), au.end());
    }
    const std::string path = WriteTemp("handbuilt_pcm.264", stream);
    bool ok = false;
    const std::vector<uint8_t> reference = FfmpegDecode(path, &ok);
    ASSERT_TRUE(ok) << "ffmpeg could not decode " << path;
    const DecodedStream ours = DecodeAnnexB(stream);
    ASSERT_EQ(ours.frames.size(), 2u);
    EXPECT_EQ(ours.allocations, 0u);
    const std::string report = CompareWithReference(ours, reference, {0, 1});
    EXPECT_TRUE(report.empty()) << report;
}

// CAVLC levels as level_prefix and level_suffix, with the escapes a level
// needs (level_prefix 14 with a 4-bit suffix, 15 and above with longer
// ones); suffix_len starts as the block's first suffixLength and follows
// the levels. The first level is sent less 2 (fewer than 3 trailing ones).
void WriteLevels(BitWriter& w, const std::vector<int>& levels, int suffix_len) {
    for (size_t i = 0; i < levels.size(); ++i) {
        const int l = levels[i];
        int code = (l > 0 ? 2 * l - 2 : -2 * l - 1) - (i == 0 ? 2 : 0);
        int prefix = 0;
        int size = 0;
        int suffix = 0;
        if (suffix_len == 0 && code < 14) {
            prefix = code;
        } else if (suffix_len == 0 && code < 30) {
            prefix = 14;
            size = 4;
            suffix = code - 14;
        } else if (suffix_len > 0 && code < (15 << suffix_len)) {
            prefix = code >> suffix_len;
            size = suffix_len;
            suffix = code & ((1 << suffix_len) - 1);
        } else {
            suffix = code - (15 << suffix_len) - (suffix_len == 0 ? 15 : 0);
            prefix = 15;
            while (suffix >= (1 << (prefix - 3))) {
                suffix -= 1 << (prefix - 3);
                ++prefix;
            }
            size = prefix - 3;
        }
        w.Bits(1, prefix + 1);
        if (size > 0) {
            w.Bits(static_cast<uint32_t>(suffix), size);
        }
        suffix_len = suffix_len == 0 ? 1 : suffix_len;
        if (std::abs(l) > (3 << (suffix_len - 1)) && suffix_len < 6) {
            ++suffix_len;
        }
    }
}

// Intra 16x16 luma DC blocks (QP 0, so a level's every unit shows) whose
// levels take every kind of level_prefix escape: one coefficient with
// suffixLength 0 (prefix 14, 15 and 16 at their edges), or all 16, whose
// suffixLength starts at 1 and grows to 6 with an escape at each step.
TEST(HandBuilt, CavlcLevelEscapesEqualFfmpeg) {
    const std::vector<int> single = {9,     -12,  16,   17,    -30,  200,
                                     -1000, 2063, 2064, -2065, 2080, 2300};
    const std::vector<int> full = {40,   31, 61, -121, 241, 600, -3, 5,
                                   -490, 2,  -2, 1,    -1,  449, -9, 11};
    SliceOptions slice;
    slice.qp_delta = -26;
    const auto mb = [&](BitWriter& w, int addr) {
        w.Ue(3);  // I_16x16_2_0_0
        w.Ue(0);
        w.Se(0);
        // nC 0 everywhere: no macroblock has AC coefficients.
        if (addr % 2 == 0) {
            w.Bits(5, 6);  // coeff_token: TotalCoeff 1, TrailingOnes 0
            WriteLevels(w, {single[static_cast<size_t>(addr / 2) % single.size()]}, 0);
            w.Bits(1, 1);  // total_zeros 0
        } else {
            std::vector<int> levels = full;
            if (addr % 4 == 1) {
                for (int& l : levels) {
                    l = -l;
                }
            }
            w.Bits(4, 16);  // coeff_token: TotalCoeff 16, TrailingOnes 0
            WriteLevels(w, levels, 1);
        }
    };
    const std::vector<uint8_t> stream = BuildIntraPicture({}, {}, slice, mb);
    const std::string path = WriteTemp("handbuilt_escapes.264", stream);
    bool ok = false;
    const std::vector<uint8_t> reference = FfmpegDecode(path, &ok);
    ASSERT_TRUE(ok) << "ffmpeg could not decode " << path;
    const DecodedStream ours = DecodeAnnexB(stream);
    ASSERT_EQ(ours.frames.size(), 1u);
    EXPECT_EQ(ours.results[0], 1u);
    const std::string report = CompareWithReference(ours, reference, {0});
    EXPECT_TRUE(report.empty()) << report;
}

std::map<std::string, std::string> TraceHeadersSps(const std::string& stream) {
    bool ok = false;
    const std::string out = RunCommand(
        std::string("/usr/bin/python3 '") + AVC_STREAMS_SCRIPT + "' sps-fields '" + stream + "'",
        &ok);
    std::map<std::string, std::string> fields;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) {
            fields[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return fields;
}

int Field(const std::map<std::string, std::string>& f, const char* name, int fallback = 0) {
    const auto it = f.find(name);
    return it == f.end() ? fallback : std::stoi(it->second);
}

// x264 option sets whose SPSs differ in profile, level, references, frame
// number length, cropping and frame/field coding.
TEST(InterpretSps, AgreesWithTraceHeaders) {
    struct Case {
        const char* name;
        const char* size;
        const char* options;
    } cases[] = {
        {"sps_baseline", "352x288", "--profile baseline --keyint 1"},
        {"sps_main_ref4", "352x288", "--profile main --ref 4 --bframes 0"},
        {"sps_high_ref16", "352x288", "--profile high --ref 16 --bframes 0"},
        {"sps_high_cqm", "352x288", "--profile high --cqm jvt --keyint 1"},
        {"sps_level31", "704x576", "--profile main --level 3.1 --bframes 2"},
        {"sps_crop_bottom", "352x280", "--profile baseline --keyint 1"},
        {"sps_hd_crop", "1280x714", "--profile baseline --keyint 1"},
        {"sps_fake_interlaced", "352x288", "--profile main --fake-interlaced --bframes 0"},
        {"sps_long_keyint", "352x288", "--profile baseline --keyint 600 --ref 2"},
        {"sps_ref1_no_vui", "176x144", "--profile baseline --ref 1 --bframes 0"},
        {"sps_b_pyramid", "352x288", "--profile high --bframes 3 --b-pyramid normal --ref 3"},
        {"sps_weightp", "352x288", "--profile main --weightp 2 --ref 5 --bframes 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string raw = TempPath(std::string(c.name) + ".yuv");
        const std::string stream = TempPath(std::string(c.name) + ".264");
        bool ok = false;
        RunCommand(std::string("ffmpeg -v error -y -f lavfi -i testsrc2=size=") + c.size +
                       ":rate=25 -frames:v 2 -pix_fmt yuv420p -f rawvideo '" + raw +
                       "' && x264 --quiet --no-progress --threads 1 " + c.options +
                       " --input-res " + c.size + " --fps 25 -o '" + stream + "' '" + raw + "'",
                   &ok);
        ASSERT_TRUE(ok) << "x264 " << c.options;
        const std::map<std::string, std::string> ref = TraceHeadersSps(stream);
        ASSERT_FALSE(ref.empty()) << "trace_headers printed no SPS";
        std::vector<uint8_t> bytes = ReadFile(stream);
        // The first NAL unit behind a start code is the SPS.
        size_t start = 0;
        while (start + 4 < bytes.size() &&
               !(bytes[start] == 0 && bytes[start + 1] == 0 && bytes[start + 2] == 1)) {
            ++start;
        }
        start += 3;
        ASSERT_EQ(bytes[start] & 0x1F, 7);
        size_t end = start + 1;
        while (end + 3 < bytes.size() && !(bytes[end] == 0 && bytes[end + 1] == 0 &&
                                           (bytes[end + 2] == 1 || bytes[end + 2] == 0))) {
            ++end;
        }
        AVC_SPS_DETAIL d{};
        AVC_SPS_INFO info{0, 0, &d};
        ASSERT_EQ(AVC_InterpretSPS(bytes.data() + start, static_cast<int32_t>(end - start), &info),
                  1u);
        const int frame_mbs_only = Field(ref, "frame_mbs_only_flag", 1);
        EXPECT_EQ(d.nProfile, Field(ref, "profile_idc"));
        EXPECT_EQ(d.nLevel, Field(ref, "level_idc"));
        EXPECT_EQ(d.nLog2MaxFrameNum, Field(ref, "log2_max_frame_num_minus4") + 4);
        EXPECT_EQ(d.nNumRefFrames, Field(ref, "max_num_ref_frames"));
        EXPECT_EQ(d.nFieldCoding, frame_mbs_only ? 0 : 1);
        EXPECT_EQ(info.nWidth, (Field(ref, "pic_width_in_mbs_minus1") + 1) * 16);
        EXPECT_EQ(info.nHeight,
                  (Field(ref, "pic_height_in_map_units_minus1") + 1) * 16 * (2 - frame_mbs_only));
        const int unit = 2 * (2 - frame_mbs_only);
        EXPECT_EQ(d.nCropTop, Field(ref, "frame_crop_top_offset") * unit);
        EXPECT_EQ(d.nCropBottom, Field(ref, "frame_crop_bottom_offset") * unit);
        EXPECT_EQ(d.nCropLeft, 0);
        EXPECT_EQ(d.nCropRight, 0);
    }
}

}  // namespace
}  // namespace avctest
