// The command-line decoder on streams that x264 makes at test time, against
// ffmpeg's decoding of the same files (`-f rawvideo -pix_fmt yuv420p`, each
// picture at its own size): size changes, stale parameter sets ahead of new
// ones, streams cut inside a group of pictures, display and decoding order;
// and the exit status.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <testsupport/BitWriter.h>
#include <testsupport/Shell.h>
#include <testsupport/TempFiles.h>
#include "syntax.h"

namespace {

using orvo::testsupport::ReadFile;
using orvo::testsupport::Shell;
using orvo::testsupport::TempDir;

// Runs a command and fails the test when it fails.
std::string Must(const std::string& cmd) {
    int status = -1;
    const std::string out = Shell(cmd, &status);
    EXPECT_EQ(status, 0) << cmd;
    return out;
}

// testsrc2 pictures coded by x264 with the options, as Annex B.
std::string MakeStream(const TempDir& dir, const std::string& name, int w, int h, int frames,
                       const std::string& options) {
    const std::string y4m = dir.Path(name + ".y4m");
    const std::string out = dir.Path(name + ".264");
    Must("ffmpeg -v error -y -f lavfi -i testsrc2=size=" + std::to_string(w) + "x" +
         std::to_string(h) + ":rate=25 -frames:v " + std::to_string(frames) +
         " -pix_fmt yuv420p -f yuv4mpegpipe '" + y4m + "'");
    Must("x264 --quiet --threads 1 " + options + " -o '" + out + "' '" + y4m + "' 2>/dev/null");
    return ReadFile(out);
}

// One NAL unit of an Annex B stream: where its start code begins and its type.
struct Nal {
    size_t begin;
    int type;
    bool firstMb;  // a slice whose first_mb_in_slice is 0
};

std::vector<Nal> Nals(const std::string& s) {
    std::vector<Nal> out;
    for (size_t i = 0; i + 4 < s.size(); ++i) {
        if (s[i] != 0 || s[i + 1] != 0 || s[i + 2] != 1) continue;
        const auto header = static_cast<uint8_t>(s[i + 3]);
        const bool firstMb = (static_cast<uint8_t>(s[i + 4]) & 0x80) != 0;
        out.push_back({i > 0 && s[i - 1] == 0 ? i - 1 : i, header & 0x1F, firstMb});
        i += 3;
    }
    return out;
}

// The bytes of the stream's first sequence and picture parameter sets.
std::string FirstSets(const std::string& s) {
    const std::vector<Nal> nals = Nals(s);
    std::string sets;
    for (size_t k = 0; k + 1 < nals.size(); ++k) {
        if (nals[k].type == 7 || nals[k].type == 8)
            sets += s.substr(nals[k].begin, nals[k + 1].begin - nals[k].begin);
        if (nals[k].type == 8) break;
    }
    return sets;
}

// The stream with its parameter sets repeated ahead of every later IDR
// picture, as cameras send them.
std::string RepeatSets(const std::string& s) {
    const std::string sets = FirstSets(s);
    std::string out;
    size_t from = 0;
    bool first = true;
    for (const Nal& nal : Nals(s)) {
        if (nal.type != 5 || !nal.firstMb) continue;
        if (!first) {
            out += s.substr(from, nal.begin - from) + sets;
            from = nal.begin;
        }
        first = false;
    }
    return out + s.substr(from);
}

// The stream from the start code of its n-th picture (0-based) on.
std::string FromPicture(const std::string& s, int n) {
    int seen = 0;
    for (const Nal& nal : Nals(s)) {
        if ((nal.type == 1 || nal.type == 5) && nal.firstMb && seen++ == n)
            return s.substr(nal.begin);
    }
    return "";
}

struct ToolRun {
    int status = -1;
    std::string out;  // the line of counts
    std::string log;  // what it said on its standard error
    std::string yuv;
};

ToolRun RunTool(TempDir& dir, const std::string& stream, const std::string& flags = "") {
    const std::string in = dir.Write("in.264", stream);
    const std::string out = dir.Path("out.yuv");
    const std::string log = dir.Path("log.txt");
    ToolRun r;
    r.out = Shell(
        std::string(H264DEC_TOOL) + " " + flags + " '" + in + "' '" + out + "' 2>'" + log + "'",
        &r.status);
    r.log = ReadFile(log);
    r.yuv = ReadFile(out);
    return r;
}

// The stream with the cropping of every sequence parameter set rewritten by
// ffmpeg's h264_metadata filter (offsets in luma samples).
std::string Recropped(TempDir& dir, const std::string& stream, int left, int right, int top,
                      int bottom) {
    const std::string in = dir.Write("uncropped.264", stream);
    const std::string out = dir.Path("cropped.264");
    Must("ffmpeg -v error -y -i '" + in +
         "' -c copy -bsf:v h264_metadata=crop_left=" + std::to_string(left) +
         ":crop_right=" + std::to_string(right) + ":crop_top=" + std::to_string(top) +
         ":crop_bottom=" + std::to_string(bottom) + " '" + out + "'");
    return ReadFile(out);
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::string Ffmpeg(TempDir& dir, const std::string& stream) {
    const std::string in = dir.Write("ref.264", stream);
    const std::string out = dir.Path("ref.yuv");
    // Without -flags unaligned ffmpeg keeps the left columns of a left crop.
    Must("ffmpeg -v error -y -threads 1 -flags unaligned -i '" + in +
         "' -autoscale 0 -vsync passthrough -f rawvideo -pix_fmt yuv420p '" + out + "'");
    return ReadFile(out);
}

class H264decTool : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new TempDir("h264dec_test");
        const std::string gop = "--keyint 8 --min-keyint 8 --no-scenecut --qp 30 ";
        s_small = MakeStream(*s_dir, "small", 176, 144, 16, gop + "--bframes 2 --b-adapt 0");
        s_big = MakeStream(*s_dir, "big", 352, 288, 16, gop + "--bframes 2 --b-adapt 0");
        s_pyramid =
            MakeStream(*s_dir, "pyramid", 176, 144, 20,
                       gop + "--bframes 3 --b-pyramid normal --b-adapt 0 --ref 3 --profile high");
        s_repeated = RepeatSets(
            MakeStream(*s_dir, "repeated", 176, 144, 24, gop + "--bframes 2 --b-adapt 0"));
    }
    static void TearDownTestSuite() { delete s_dir; }
    static TempDir* s_dir;
    static std::string s_small, s_big, s_pyramid, s_repeated;
};
TempDir* H264decTool::s_dir = nullptr;
std::string H264decTool::s_small, H264decTool::s_big, H264decTool::s_pyramid,
    H264decTool::s_repeated;

// Every stream decodes to the same bytes as ffmpeg's, in display order. The
// decoder crops its own output and the tool writes it as it comes: cropped
// streams come out in their cropped size, also where the crop leaves a
// chroma plane of odd width.
TEST_F(H264decTool, PicturesEqualFfmpegsInDisplayOrder) {
    const std::string gop = "--keyint 8 --min-keyint 8 --no-scenecut --qp 30 --bframes 1 ";
    struct Case {
        const char* what;
        std::string stream;
        int frames;
        bool failures;  // units before the first key picture
        int width = 0;  // of every picture, when given
        int height = 0;
    };
    const std::vector<Case> cases = {
        {"B pictures, also as references", s_pyramid, 20, false},
        {"a change of size at a key picture", s_small + s_big, 32, false},
        {"a change of size behind the old stream's sets", s_small + FirstSets(s_small) + s_big, 32,
         false},
        {"cut inside a group of pictures", FromPicture(s_repeated, 5), 16, true},
        {"cropped on the right: 166 wide coded as 176",
         MakeStream(*s_dir, "w166", 166, 144, 8, gop), 8, false, 166, 144},
        {"cropped on the right, an odd chroma width: 170 wide",
         MakeStream(*s_dir, "w170", 170, 144, 8, gop), 8, false, 170, 144},
        {"cropped on the left and the right", Recropped(*s_dir, s_small, 8, 8, 0, 0), 16, false,
         160, 144},
        {"cropped at the top and the bottom", Recropped(*s_dir, s_small, 0, 0, 4, 6), 16, false,
         176, 134},
        {"cropped on all four sides, an odd chroma width", Recropped(*s_dir, s_small, 6, 8, 2, 4),
         16, false, 162, 138},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.stream.empty());
        const std::string ref = Ffmpeg(*s_dir, c.stream);
        const ToolRun r = RunTool(*s_dir, c.stream);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("frames " + std::to_string(c.frames) + ","), std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find("failed 0") == std::string::npos, c.failures) << r.out;
        if (c.width > 0) {
            EXPECT_EQ(r.yuv.size(), static_cast<size_t>(c.frames) * c.width * c.height * 3 / 2)
                << "the cropped size";
        }
        ASSERT_EQ(r.yuv.size(), ref.size());
        EXPECT_TRUE(r.yuv == ref) << "pictures differ from ffmpeg's";
    }
}

// A sequence parameter set the decoder refuses is reported once, with the
// reason, however often the stream repeats it; its pictures are skipped,
// never decoded with the sets of the stream before it.
TEST_F(H264decTool, ARefusedSetIsReportedOnceWithItsReason) {
    const std::string gop = "--keyint 8 --min-keyint 8 --no-scenecut --qp 30 --bframes 0 ";
    const std::string mbaff =
        RepeatSets(MakeStream(*s_dir, "mbaff", 176, 144, 24, gop + "--interlaced --tff"));
    const std::string chroma422 = RepeatSets(
        MakeStream(*s_dir, "c422", 176, 144, 24, gop + "--profile high422 --output-csp i422"));
    struct Case {
        const char* what;
        std::string stream;
        const char* reason;
        int frames;  // those of the stream ahead of the refused one
    };
    const std::string lossless =
        RepeatSets(MakeStream(*s_dir, "lossless", 176, 144, 24, gop + "--qp 0"));
    const std::vector<Case> cases = {
        {"MBAFF", mbaff, "MBAFF", 0},
        {"4:2:2", chroma422, "4:2:2 chroma", 0},
        {"lossless", lossless, "lossless", 0},
        {"MBAFF behind a stream that decodes", s_small + mbaff, "MBAFF", 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_GE(Count(c.stream, std::string("\0\0\1\x67", 4)), 3u) << "sets repeated";
        const ToolRun r = RunTool(*s_dir, c.stream);
        EXPECT_EQ(r.status, c.frames > 0 ? 0 : 1) << r.out;
        EXPECT_NE(r.out.find("frames " + std::to_string(c.frames) + ","), std::string::npos)
            << r.out;
        EXPECT_EQ(Count(r.log, "sequence parameter set was refused"), 1u) << r.log;
        EXPECT_NE(r.log.find(c.reason), std::string::npos) << r.log;
        EXPECT_EQ(Count(r.log, "h264dec:"), 1u) << "no line for each later unit:\n" << r.log;
    }
}

// The stream with the picture parameter set's num_slice_groups_minus1 set
// to 1 (slice_group_map_type 0, runs of one macroblock), the rest as it was.
std::string WithTwoSliceGroups(const std::string& s) {
    std::string out;
    const std::vector<Nal> nals = Nals(s);
    for (size_t k = 0; k < nals.size(); ++k) {
        const size_t end = k + 1 < nals.size() ? nals[k + 1].begin : s.size();
        std::string nal = s.substr(nals[k].begin, end - nals[k].begin);
        if (nals[k].type == 8) {
            const size_t header = nal.find('\x68');
            const auto* p = reinterpret_cast<const uint8_t*>(nal.data()) + header;
            h264dec::Bits b(p, nal.size() - header);
            avctest::BitWriter w;
            w.Ue(b.Ue());  // pic_parameter_set_id
            w.Ue(b.Ue());  // seq_parameter_set_id
            w.Bit(b.U(1));
            w.Bit(b.U(1));
            EXPECT_EQ(b.Ue(), 0u) << "one slice group";
            w.Ue(1);
            w.Ue(0);  // slice_group_map_type: interleaved
            w.Ue(0);  // run_length_minus1, each group
            w.Ue(0);
            // The rest up to the stop bit.
            std::vector<uint32_t> rest;
            while (!b.Over()) rest.push_back(b.U(1));
            while (!rest.empty() && rest.back() == 0) rest.pop_back();
            if (!rest.empty()) rest.pop_back();
            for (const uint32_t bit : rest) w.Bit(bit);
            w.Trailing();
            std::vector<uint8_t> bytes;
            avctest::AppendNal(&bytes, p[0] >> 5, 8, w.Bytes());
            nal = std::string(bytes.begin(), bytes.end());
        }
        out += nal;
    }
    return out;
}

// A picture parameter set with slice groups, which the decoder refuses:
// the units that name it say so.
TEST_F(H264decTool, SliceGroupsAreNamed) {
    const std::string gop = "--keyint 8 --min-keyint 8 --no-scenecut --qp 30 ";
    const std::string groups =
        WithTwoSliceGroups(MakeStream(*s_dir, "groups", 176, 144, 8, gop + "--profile baseline"));
    const ToolRun r = RunTool(*s_dir, groups);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(Count(r.log, "2 slice groups"), 8u) << r.log;
    EXPECT_EQ(r.log.find("picture incomplete"), std::string::npos) << r.log;
}

// An IDR picture that does not decode still ends the group before it: the
// order count starts again there, so the pictures after it never come out
// among the pictures of the group before, which are written whole and
// first.
TEST_F(H264decTool, ADamagedIdrPictureEndsTheGroupBeforeIt) {
    std::string damaged = s_small;
    int idrs = 0;
    const std::vector<Nal> nals = Nals(s_small);
    for (size_t k = 0; k + 1 < nals.size(); ++k) {
        if (nals[k].type != 5 || !nals[k].firstMb || idrs++ != 1) continue;
        // The second IDR picture's slice cut to a third of its bytes.
        const size_t length = nals[k + 1].begin - nals[k].begin;
        damaged = s_small.substr(0, nals[k].begin + length / 3) + s_small.substr(nals[k + 1].begin);
        break;
    }
    ASSERT_EQ(idrs, 2);
    const ToolRun r = RunTool(*s_dir, damaged);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("failed 1"), std::string::npos) << r.out;
    const std::string ref = Ffmpeg(*s_dir, s_small);
    const size_t frame = 176 * 144 * 3 / 2;
    ASSERT_GE(r.yuv.size(), 8 * frame);
    for (size_t k = 0; k < 8; ++k) {
        EXPECT_TRUE(r.yuv.compare(k * frame, frame, ref, k * frame, frame) == 0)
            << "display picture " << k << " of the first group";
    }
}

// With --decode-order the pictures come as the decoder returns them: the
// display picture k is the decoding picture that ffprobe numbers for it.
TEST_F(H264decTool, DecodeOrderOnRequest) {
    const std::string ref = Ffmpeg(*s_dir, s_pyramid);
    const std::string coded = Must(
        "ffprobe -v error -threads 1 -show_entries "
        "frame=coded_picture_number -of csv=p=0 '" +
        s_dir->Path("ref.264") + "'");
    // One number a frame; a frame with side data adds a comma and an empty line.
    std::vector<size_t> decodeIndex;
    for (size_t at = 0; at < coded.size();) {
        size_t end = coded.find('\n', at);
        if (end == std::string::npos) end = coded.size();
        if (end > at && isdigit(static_cast<unsigned char>(coded[at])))
            decodeIndex.push_back(std::strtoul(coded.c_str() + at, nullptr, 10));
        at = end + 1;
    }
    ASSERT_EQ(decodeIndex.size(), 20u);
    const ToolRun r = RunTool(*s_dir, s_pyramid, "--decode-order");
    ASSERT_EQ(r.status, 0);
    const size_t frame = 176 * 144 * 3 / 2;
    ASSERT_EQ(r.yuv.size(), 20 * frame);
    ASSERT_EQ(ref.size(), 20 * frame);
    EXPECT_NE(r.yuv, ref) << "the stream's decoding order is not its display order";
    for (size_t k = 0; k < decodeIndex.size(); ++k) {
        EXPECT_TRUE(r.yuv.compare(decodeIndex[k] * frame, frame, ref, k * frame, frame) == 0)
            << "display picture " << k;
    }
}

// Non-zero only when nothing decodes; a stream cut at its end keeps what
// came before the cut.
TEST_F(H264decTool, ExitStatus) {
    std::string noise(20000, '\0');
    uint32_t x = 12345;
    for (char& c : noise) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    const std::string firstGroup =
        s_repeated.substr(0, s_repeated.size() - FromPicture(s_repeated, 8).size());
    struct Case {
        const char* what;
        std::string stream;
        int status;
    };
    const std::vector<Case> cases = {
        {"bytes that are no stream", noise, 1},
        {"only the pictures ahead of a key picture, no sets",
         FromPicture(s_repeated, 1).substr(0, 3000), 1},
        {"the first group of pictures", firstGroup, 0},
        {"cut in the middle of its last picture", s_big.substr(0, s_big.size() - 300), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ToolRun r = RunTool(*s_dir, c.stream);
        EXPECT_EQ(r.status, c.status) << r.out;
        if (c.status == 0) {
            // What did decode equals ffmpeg's first pictures.
            const std::string ref = Ffmpeg(*s_dir, c.stream);
            ASSERT_FALSE(r.yuv.empty());
            EXPECT_TRUE(ref.compare(0, r.yuv.size(), r.yuv) == 0);
        }
    }
}

}  // namespace
