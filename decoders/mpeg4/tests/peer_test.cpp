// I-VOP streams made at test time by ffmpeg's mpeg4 encoder and by libxvid
// through ffmpeg, decoded through the frame-group interface and compared
// with the reference decode of libxvidcore's decoder on its portable C
// routines, and with ffmpeg's decoder as a second opinion.
//
// The comparison allows a difference of one per sample: the reference's
// inverse transform is not the Chen-Wang integer transform this decoder
// uses (its output equals ffmpeg's with -idct xvid), so samples differ by
// rounding. Everything before the transform (headers, codes, prediction,
// dequantisation) must agree for the differences to stay at one. For
// interlaced streams this decoder deinterlaces the luma on output and the
// reference does not: the reference's luma goes through the same
// deinterlacer before the comparison, which can grow a rounding difference
// to three on the interpolated lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <mp4dec/MP4Decoder.h>
#include <testsupport/AllocCounter.h>
#include "kernels.h"
#include "m4v.h"
#include "stream_writer.h"
#include <testsupport/Fixtures.h>
#include <testsupport/Shell.h>

namespace mp4test {
namespace {

struct Recipe {
    const char* name;
    const char* source;  // lavfi source
    int width;
    int height;
    int frames;
    const char* encoder;  // ffmpeg output options
    bool interlaced;
    int gop = 1;  // pictures from one I-VOP to the next
    // Field motion that libxvidcore's decoder reconstructs otherwise than
    // the encoder (see kInterPsnr): held to ffmpeg's decoding only.
    bool ffmpeg_only = false;
    // Pictures the peers show, when fewer than the frames encoded (libxvid
    // with B-VOPs leaves the last ones out).
    int shown = 0;
};

// A custom intra matrix (raster order) for -intra_matrix.
#define MATRIX                                                                                  \
    "8,12,14,17,20,24,28,34,12,14,17,20,24,28,34,40,14,17,20,24,28,34,40,47,17,20,24,28,34,40," \
    "47,55,20,24,28,34,40,47,55,64,24,28,34,40,47,55,64,74,28,34,40,47,55,64,74,86,34,40,47,"   \
    "55,64,74,86,99"

const Recipe kRecipes[] = {
    // Quantiser 1 is coded only with qmin 1 (the encoder's default qmin is 2).
    {"cif_h263_q1", "testsrc2", 352, 288, 2, "-c:v mpeg4 -qmin 1 -qscale:v 1", false},
    {"cif_h263_q3", "mandelbrot", 352, 288, 2, "-c:v mpeg4 -qscale:v 3", false},
    {"cif_h263_q8", "testsrc2", 352, 288, 2, "-c:v mpeg4 -qscale:v 8", false},
    {"cif_h263_q16", "mandelbrot", 352, 288, 2, "-c:v mpeg4 -qscale:v 16", false},
    {"cif_h263_q25", "testsrc2", 352, 288, 2, "-c:v mpeg4 -qscale:v 25", false},
    {"cif_h263_q31", "mandelbrot", 352, 288, 2, "-c:v mpeg4 -qscale:v 31", false},
    {"cif_mpeg_q1", "mandelbrot", 352, 288, 2, "-c:v mpeg4 -mpeg_quant 1 -qmin 1 -qscale:v 1",
     false},
    {"cif_mpeg_q2", "testsrc2", 352, 288, 2, "-c:v mpeg4 -mpeg_quant 1 -qscale:v 2", false},
    {"cif_mpeg_q9", "mandelbrot", 352, 288, 2, "-c:v mpeg4 -mpeg_quant 1 -qscale:v 9", false},
    {"cif_mpeg_q31", "testsrc2", 352, 288, 2, "-c:v mpeg4 -mpeg_quant 1 -qscale:v 31", false},
    {"cif_mpeg_matrix", "mandelbrot", 352, 288, 2,
     "-c:v mpeg4 -mpeg_quant 1 -qscale:v 5 -intra_matrix " MATRIX, false},
    {"cif_packets", "testsrc2", 352, 288, 2, "-c:v mpeg4 -qscale:v 6 -ps 400", false},
    // Rate control with luminance masking: the quantiser changes from
    // macroblock to macroblock (dquant), so AC prediction rescales.
    {"cif_dquant", "mandelbrot", 352, 288, 3,
     "-c:v mpeg4 -b:v 1500k -qmin 2 -qmax 31 -lumi_mask 0.4 -dark_mask 0.4", false},
    {"crop_340x276", "testsrc2", 340, 276, 2, "-c:v mpeg4 -qscale:v 4", false},
    {"d1_h263_q4", "testsrc2", 704, 576, 2, "-c:v mpeg4 -qscale:v 4", false},
    {"d1_mpeg_packets", "mandelbrot", 704, 576, 2, "-c:v mpeg4 -mpeg_quant 1 -qscale:v 3 -ps 1000",
     false},
    {"d1_ildct_altscan", "testsrc2", 704, 576, 2,
     "-c:v mpeg4 -qscale:v 4 -flags +ildct -alternate_scan 1", true},
    {"d1_ildct_mpeg", "mandelbrot", 704, 576, 2,
     "-c:v mpeg4 -mpeg_quant 1 -qscale:v 9 -flags +ildct -ps 1200", true},
    {"w720_h263_q6", "mandelbrot", 720, 576, 2, "-c:v mpeg4 -qscale:v 6", false},
    {"cif_libxvid_q4", "testsrc2", 352, 288, 2, "-c:v libxvid -qscale:v 4", false},
    {"d1_libxvid_mpeg", "mandelbrot", 704, 576, 2, "-c:v libxvid -qscale:v 7 -mpeg_quant 1", false},
    // IPPP groups of 12: the reference's transform drifts over the P-VOPs,
    // so these are held to a bound (see kInterLimit) instead of one per sample.
    {"cif_ippp_h263", "testsrc2", 352, 288, 12, "-c:v mpeg4 -qscale:v 4 -bf 0", false, 12},
    {"cif_ippp_mv4_mpeg", "testsrc2", 352, 288, 12,
     "-c:v mpeg4 -mpeg_quant 1 -qscale:v 5 -flags +mv4 -bf 0", false, 12},
    {"cif_ippp_dquant", "mandelbrot", 352, 288, 12,
     "-c:v mpeg4 -b:v 1500k -qmin 2 -qmax 31 -lumi_mask 0.4 -dark_mask 0.4 -bf 0", false, 12},
    // Large vectors (long motion codes) and many escapes.
    {"d1_ippp_q2", "testsrc2", 704, 576, 12, "-c:v mpeg4 -qscale:v 2 -bf 0", false, 12},
    {"d1_ippp_mv4_packets", "testsrc2", 704, 576, 12,
     "-c:v mpeg4 -qscale:v 3 -flags +mv4 -ps 1000 -bf 0", false, 12},
    {"d1_ippp_ildct", "testsrc2", 704, 576, 12, "-c:v mpeg4 -qscale:v 4 -flags +ildct -bf 0", true,
     12},
    // Field-predicted macroblocks: each field from its reference field.
    {"d1_ippp_ilme", "testsrc2", 704, 576, 12, "-c:v mpeg4 -qscale:v 4 -flags +ildct+ilme -bf 0",
     true, 12},
    {"d1_ippp_ilme_packets", "mandelbrot", 704, 576, 12,
     "-c:v mpeg4 -qscale:v 3 -flags +ildct+ilme -ps 1200 -bf 0", true, 12},
    {"cif_ippp_qpel", "testsrc2", 352, 288, 12, "-c:v mpeg4 -qscale:v 3 -flags +qpel -bf 0", false,
     12},
    {"cif_ippp_qpel_mv4", "mandelbrot", 352, 288, 12,
     "-c:v mpeg4 -qscale:v 3 -flags +qpel+mv4 -bf 0", false, 12},
    {"cif_libxvid_ippp", "testsrc2", 352, 288, 12, "-c:v libxvid -qscale:v 4 -bf 0", false, 12},
    {"cif_libxvid_qpel", "mandelbrot", 352, 288, 12, "-c:v libxvid -qscale:v 4 -flags +qpel -bf 0",
     false, 12},
    // IBBP and IBP groups: all four B modes and direct.
    {"cif_ibp_h263", "testsrc2", 352, 288, 12, "-c:v mpeg4 -qscale:v 4 -bf 1", false, 12},
    {"cif_ibbp_mv4", "testsrc2", 352, 288, 12, "-c:v mpeg4 -qscale:v 4 -bf 2 -flags +mv4", false,
     12},
    {"cif_ibbp_qpel_mv4", "mandelbrot", 352, 288, 12,
     "-c:v mpeg4 -qscale:v 3 -bf 2 -flags +qpel+mv4", false, 12},
    {"cif_ibbp_qpel", "testsrc2", 352, 288, 12, "-c:v mpeg4 -qscale:v 3 -bf 2 -flags +qpel", false,
     12},
    {"cif_ibbp_dquant", "mandelbrot", 352, 288, 12,
     "-c:v mpeg4 -b:v 1500k -qmin 2 -qmax 31 -lumi_mask 0.4 -dark_mask 0.4 -bf 2", false, 12},
    // Open groups: the B-VOPs after the second I-VOP precede it and
    // predict from the P-VOP before it (see Mp4CutStreamTest).
    {"cif_ibbp_open_gop", "testsrc2", 352, 288, 30, "-c:v mpeg4 -qscale:v 4 -bf 2", false, 12},
    {"d1_ibbp_ilme_open_gop", "testsrc2", 704, 576, 30,
     "-c:v mpeg4 -qscale:v 4 -bf 2 -flags +ildct+ilme", true, 12, true},
    // Slices: packets whose last macroblocks are skipped in the B-VOPs
    // (their co-located macroblocks not coded), so the next packet's header
    // follows them with no bits between.
    {"cif_ibbp_slices", "testsrc2", 352, 288, 12,
     "-c:v mpeg4 -qscale:v 4 -bf 2 -flags +mv4 -slices 4 -ps 800", false, 12},
    // Video packets in B-VOPs whose fcodes are both 1 (the 18-bit marker).
    {"d1_ibbp_mpeg_packets", "testsrc2", 704, 576, 12,
     "-c:v mpeg4 -qscale:v 2 -bf 2 -mpeg_quant 1 -ps 1000", false, 12},
    {"d1_ibbp_ildct", "testsrc2", 704, 576, 12, "-c:v mpeg4 -qscale:v 4 -bf 2 -flags +ildct", true,
     12},
    // Field motion in B-VOPs (direct macroblocks over field-predicted
    // co-located ones), with quarter-sample vectors and in four-vector streams.
    {"d1_ibbp_ilme", "testsrc2", 704, 576, 12, "-c:v mpeg4 -qscale:v 4 -bf 2 -flags +ildct+ilme",
     true, 12, true},
    {"d1_ibp_ilme", "mandelbrot", 704, 576, 12, "-c:v mpeg4 -qscale:v 3 -bf 1 -flags +ilme", true,
     12, true},
    {"d1_ippp_ilme_qpel", "testsrc2", 704, 576, 12,
     "-c:v mpeg4 -qscale:v 4 -bf 0 -flags +ildct+ilme+qpel", true, 12, true},
    {"d1_ippp_ilme_mv4", "mandelbrot", 704, 576, 12,
     "-c:v mpeg4 -qscale:v 4 -bf 0 -flags +ildct+ilme+mv4", true, 12, true},
    {"d1_ibbp_ilme_qpel_mv4", "testsrc2", 704, 576, 12,
     "-c:v mpeg4 -qscale:v 4 -bf 2 -flags +ildct+ilme+qpel+mv4", true, 12, true},
    // 720p groups.
    {"hd_ippp_mv4_qpel", "mandelbrot", 1280, 720, 12,
     "-c:v mpeg4 -qscale:v 4 -bf 0 -flags +mv4+qpel", false, 12},
    {"hd_ibbp_mv4", "testsrc2", 1280, 720, 12, "-c:v mpeg4 -qscale:v 4 -bf 2 -flags +mv4", false,
     12},
    {"hd_ibbp_qpel_mv4", "mandelbrot", 1280, 720, 12,
     "-c:v mpeg4 -qscale:v 3 -bf 2 -flags +qpel+mv4", false, 12},
    // Not-coded VOPs where libxvid held a B-VOP back.
    {"hd_libxvid_ibbp_qpel", "testsrc2", 1280, 720, 12,
     "-c:v libxvid -qscale:v 4 -bf 2 -flags +qpel", false, 12, false, 10},
};

// Inter pictures: the largest difference per sample the reference's
// transform may drift to over a group of 12, and the least PSNR.
//
// A divergence of the reference: on streams with field motion in B-VOPs,
// with quarter-sample field vectors or in four-vector streams, libxvidcore's
// decoder reconstructs pictures far from the encoder's (17 to 45 dB from
// ffmpeg's decoding, which is the encoder's own reconstruction). This
// decoder follows the encoder there, within the transform's rounding of
// ffmpeg's decoding; those recipes are held to ffmpeg's decoding only.
constexpr int kInterLimit = 8;
constexpr double kInterPsnr = 45.0;

void PrintTo(const Recipe& r, std::ostream* os) {
    *os << r.name;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
    const std::string s = orvo::testsupport::ReadFile(path);
    return std::vector<uint8_t>(s.begin(), s.end());
}

bool RunQuiet(const std::string& cmd) {
    int status = 0;
    orvo::testsupport::Shell(cmd + " >/dev/null 2>&1", &status);
    return status == 0;
}

// The stream and its two reference decodes, made once per build tree.
struct Files {
    std::string stream, xvid, ffmpeg;
};

Files MakeFiles(const Recipe& r) {
    const std::string size = std::to_string(r.width) + "x" + std::to_string(r.height);
    // The file names carry a digest of the recipe: a changed recipe makes
    // its stream anew instead of taking the one kept from before.
    char digest[17];
    std::snprintf(digest, sizeof(digest), "%016zx",
                  std::hash<std::string>{}(std::string(r.source) + size + std::to_string(r.frames) +
                                           r.encoder + std::to_string(r.gop)));
    const std::string base =
        orvo::testsupport::FixtureDir("mpeg4_streams") + "/" + r.name + "_" + digest;
    Files f{base + ".m4v", base + ".xvid.yuv", base + ".ffmpeg.yuv"};
    EXPECT_TRUE(orvo::testsupport::MakeFixtureOnce(f.stream, [&](const std::string& part) {
        return RunQuiet("ffmpeg -v error -y -f lavfi -i " + std::string(r.source) + "=size=" +
                        size + ":rate=25 -frames:v " + std::to_string(r.frames) + " -g " +
                        std::to_string(r.gop) + " -threads 1 " + r.encoder + " -f m4v " + part);
    })) << r.name;
    EXPECT_TRUE(orvo::testsupport::MakeFixtureOnce(f.xvid, [&](const std::string& part) {
        return RunQuiet(std::string(MP4_XVID_REF) + " " + f.stream + " " + part);
    }));
    EXPECT_TRUE(orvo::testsupport::MakeFixtureOnce(f.ffmpeg, [&](const std::string& part) {
        return RunQuiet("ffmpeg -v error -y -threads 1 -i " + f.stream +
                        " -f rawvideo -pix_fmt yuv420p " + part);
    }));
    return f;
}

// Decodes every unit as a key group through MP4DEC_Decode; I420 pictures.
// With `kernel_set` 0 or more, that set's kernels in place of the chosen ones.
std::vector<std::vector<uint8_t>> DecodeGroups(const std::vector<uint8_t>& stream, int width,
                                               int height, size_t* allocations,
                                               int kernel_set = -1) {
    MP4DEC_PARAM p{};
    p.width = static_cast<uint32_t>((width + 15) & ~15);
    p.height = static_cast<uint32_t>((height + 15) & ~15);
    p.display_width = static_cast<uint32_t>(width);
    p.display_height = static_cast<uint32_t>(height);
    (void)MP4DEC_GetMemSize(&p);
    std::vector<uint8_t> block(p.buffer_len);
    p.buffer = block.data();
    void* handle = nullptr;
    EXPECT_EQ(MP4DEC_Create(&p, &handle), 1u);
    if (kernel_set >= 0) {
        int count = 0;
        mp4dec::MP4DEC_kernel_sets(&count)[kernel_set].fill(&mp4dec::g_kernels);
    }
    const size_t luma = static_cast<size_t>(width) * height;
    const size_t slot = luma * 3 / 2;
    std::vector<uint8_t> slots(3 * slot);
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<uint8_t> held;
    *allocations = 0;
    m4v::LayerSize layer;
    EXPECT_TRUE(m4v::FindLayerSize(stream.data(), stream.size(), &layer));
    for (const m4v::Span& u : m4v::SplitUnits(stream.data(), stream.size())) {
        std::vector<uint8_t> group(20, 0);
        group[0] = 0x03;
        group[1] = 0x10;
        const uint32_t len = static_cast<uint32_t>(u.end - u.begin);
        std::memcpy(group.data() + 16, &len, 4);
        group.insert(group.end(), stream.begin() + static_cast<long>(u.begin),
                     stream.begin() + static_cast<long>(u.end));
        uint32_t n;
        {
            avctest::AllocationScope scope;
            n = MP4DEC_Decode(handle, group.data(), static_cast<uint32_t>(group.size()), 0x1001,
                              slots.data());
            *allocations += scope.Count();
        }
        const int type = m4v::VopType(stream.data(), u);
        // A not-coded VOP (libxvid writes one where it held a B-VOP back)
        // fails as refused and shows nothing.
        if (!m4v::VopCoded(stream.data(), u, layer.time_bits)) {
            EXPECT_EQ(n, 0u);
            continue;
        }
        // A B-VOP that does not decode is not shown (the picture counts
        // hold each stream to its peers').
        if (n == 0 && type == 2) {
            continue;
        }
        EXPECT_EQ(n, 1u) << "unit " << pictures.size() << " type " << type;
        // The slot is Y, V, U; the references are I420.
        std::vector<uint8_t> pic(slots.begin(), slots.begin() + static_cast<long>(luma));
        pic.insert(pic.end(), slots.begin() + static_cast<long>(luma * 5 / 4),
                   slots.begin() + static_cast<long>(slot));
        pic.insert(pic.end(), slots.begin() + static_cast<long>(luma),
                   slots.begin() + static_cast<long>(luma * 5 / 4));
        // Display order: a reference waits for the B-VOPs that precede it.
        if (type == 2) {
            pictures.push_back(pic);
        } else {
            if (!held.empty()) {
                pictures.push_back(held);
            }
            held = pic;
        }
    }
    if (!held.empty()) {
        pictures.push_back(held);
    }
    return pictures;
}

// The reference's luma through the output deinterlacer.
void Deinterlace(std::vector<uint8_t>* pic, int width, int height) {
    std::vector<uint8_t> src(pic->begin(), pic->begin() + static_cast<long>(width) * height);
    MP4DEC_Deinterlace(src.data(), src.data() + width, pic->data(), static_cast<uint32_t>(width),
                       static_cast<uint32_t>(height), static_cast<uint32_t>(2 * width),
                       static_cast<uint32_t>(width), 0);
}

struct Difference {
    int max = 0;
    double psnr = 99.0;
    size_t first = 0;
};

Difference Compare(const std::vector<uint8_t>& a, const uint8_t* b) {
    Difference d;
    double se = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const int v = std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i]));
        if (v > d.max) {
            d.max = v;
            d.first = i;
        }
        se += static_cast<double>(v) * v;
    }
    if (se > 0) {
        d.psnr = 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / se);
    }
    return d;
}

class Mp4PeerTest : public ::testing::TestWithParam<Recipe> {};

TEST_P(Mp4PeerTest, MatchesTheReferenceDecoders) {
    const Recipe& r = GetParam();
    const Files f = MakeFiles(r);
    const std::vector<uint8_t> stream = ReadAll(f.stream);
    ASSERT_FALSE(stream.empty());
    size_t allocations = 0;
    const auto ours = DecodeGroups(stream, r.width, r.height, &allocations);
    EXPECT_EQ(allocations, 0u);
    ASSERT_EQ(ours.size(), static_cast<size_t>(r.shown != 0 ? r.shown : r.frames));
    const size_t frame = static_cast<size_t>(r.width) * r.height * 3 / 2;
    const int xvid_limit = r.gop > 1 ? kInterLimit : (r.interlaced ? 3 : 1);
    for (const auto& [path, limit] :
         {std::pair{f.xvid, xvid_limit}, std::pair{f.ffmpeg, r.ffmpeg_only ? kInterLimit : 255}}) {
        if (r.ffmpeg_only && path == f.xvid) {
            continue;
        }
        const std::vector<uint8_t> ref = ReadAll(path);
        ASSERT_EQ(ref.size(), frame * ours.size()) << path;
        for (size_t k = 0; k < ours.size(); ++k) {
            std::vector<uint8_t> expect(ref.begin() + static_cast<long>(k * frame),
                                        ref.begin() + static_cast<long>((k + 1) * frame));
            if (r.interlaced) {
                Deinterlace(&expect, r.width, r.height);
            }
            const Difference d = Compare(ours[k], expect.data());
            EXPECT_LE(d.max, limit) << path << " picture " << k << " first at byte " << d.first;
            EXPECT_GE(d.psnr, r.gop > 1 ? kInterPsnr : 50.0) << path << " picture " << k;
        }
    }
}

// Every kernel set the machine can run decodes each stream to the bytes of
// the portable set.
TEST_P(Mp4PeerTest, EveryKernelSetDecodesAlike) {
    const Recipe& r = GetParam();
    const std::vector<uint8_t> stream = ReadAll(MakeFiles(r).stream);
    ASSERT_FALSE(stream.empty());
    size_t allocations = 0;
    const auto portable = DecodeGroups(stream, r.width, r.height, &allocations, 0);
    int count = 0;
    const mp4dec::KernelSet* sets = mp4dec::MP4DEC_kernel_sets(&count);
    for (int k = 1; k < count; ++k) {
        if (!sets[k].usable()) {
            continue;
        }
        const auto ours = DecodeGroups(stream, r.width, r.height, &allocations, k);
        ASSERT_EQ(ours.size(), portable.size()) << sets[k].name;
        for (size_t i = 0; i < ours.size(); ++i) {
            ASSERT_TRUE(ours[i] == portable[i]) << sets[k].name << ", picture " << i;
        }
    }
    // The next creation stores the chosen set again.
    mp4dec::MP4DEC_x86_simd_switch();
}

INSTANTIATE_TEST_SUITE_P(Streams, Mp4PeerTest, ::testing::ValuesIn(kRecipes),
                         [](const auto& info) { return std::string(info.param.name); });

// A divergence the decoder's AC prediction causes on purpose: the
// neighbour's levels are rescaled with the reciprocal table, which at large
// levels gives one more than the division both peers make. A first-column
// level 1200 at quantiser 31 predicts 1201 into the next block (the peers:
// 1200), where a coded -1200 leaves the level 1 (93 after dequantisation,
// a vertical ramp) instead of 0 (a flat block). Everything else agrees.
TEST(Mp4DivergenceTest, ReciprocalAcRescaleAtLargeLevels) {
    StreamWriter w;
    w.Vos();
    w.Vo(1, false, false);
    VolOptions vol;
    vol.width = 64;
    vol.height = 32;
    w.Vol(vol);
    VopOptions vop;
    vop.quant = 31;
    w.Vop(vop);
    IntraMb mb;
    mb.ac_pred = 1;
    mb.cbp = 0x30;
    mb.blocks[0].coefs = {{1, 0, 1200}};
    mb.blocks[1].coefs = {{1, 0, -1200}};
    w.Mb(mb);
    for (int i = 1; i < 8; ++i) {
        w.Mb({});
    }
    const std::vector<uint8_t> unit = w.Finish();
    const std::string dir = orvo::testsupport::FixtureDir("mpeg4_tool");
    const std::string base = dir + "/rescale_" + std::to_string(getpid());
    FILE* fp = std::fopen((base + ".m4v").c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    std::fwrite(unit.data(), 1, unit.size(), fp);
    std::fclose(fp);
    ASSERT_TRUE(RunQuiet(std::string(MP4_XVID_REF) + " " + base + ".m4v " + base + ".xvid.yuv"));
    ASSERT_TRUE(RunQuiet("ffmpeg -v error -y -threads 1 -i " + base + ".m4v -f rawvideo -pix_fmt " +
                         "yuv420p " + base + ".ffmpeg.yuv"));
    size_t allocations = 0;
    const auto ours = DecodeGroups(unit, 64, 32, &allocations);
    ASSERT_EQ(ours.size(), 1u);
    // Column 8 of Y1 (block 1 of macroblock 0), rows 0 to 7.
    auto column = [](const uint8_t* pic) {
        std::vector<int> c;
        for (int r = 0; r < 8; ++r) {
            c.push_back(pic[r * 64 + 8]);
        }
        return c;
    };
    const std::vector<int> own = column(ours[0].data());
    EXPECT_GT(own.front() - own.back(), 20) << "the level 1 ramp";
    for (const char* peer : {".xvid.yuv", ".ffmpeg.yuv"}) {
        const std::vector<uint8_t> ref = ReadAll(base + peer);
        ASSERT_EQ(ref.size(), 64u * 32u * 3u / 2u) << peer;
        const std::vector<int> theirs = column(ref.data());
        const auto [lo, hi] = std::minmax_element(theirs.begin(), theirs.end());
        EXPECT_LE(*hi - *lo, 1) << peer << ": a flat block";
        // Outside Y0 and Y1 the pictures agree within the transform's
        // rounding (ffmpeg's Y0 differs too: it does not saturate the
        // dequantised 1200 at 2047 as the standard and both decoders do).
        for (size_t i = 0; i < ref.size(); ++i) {
            const bool first_blocks = i < 64 * 32 && (i % 64) < 16 && i / 64 < 8;
            if (!first_blocks) {
                ASSERT_LE(std::abs(ours[0][i] - ref[i]), 1) << peer << " byte " << i;
            }
        }
        std::remove((base + peer).c_str());
    }
    std::remove((base + ".m4v").c_str());
}

const Recipe& RecipeNamed(const std::string& name) {
    for (const Recipe& r : kRecipes) {
        if (name == r.name) {
            return r;
        }
    }
    ADD_FAILURE() << "no recipe " << name;
    return kRecipes[0];
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* fp = std::fopen(path.c_str(), "wb");
    ASSERT_NE(fp, nullptr) << path;
    std::fwrite(data, 1, size, fp);
    std::fclose(fp);
}

// A stream cut at its second I-VOP (its layer headers are repeated there):
// the two B-VOPs decoded after it precede it and predict from the P-VOP
// cut off. ffmpeg shows none of them, and neither does this decoder. The
// pictures from the I-VOP on are those of the uncut stream, as ffmpeg
// decodes it (ffmpeg's own decoding of the cut interlaced stream differs
// in the field direct macroblocks of the first group after the cut: it
// takes the frame period from the first B-VOP it reads, which predicts
// across the cut).
class Mp4CutStreamTest : public ::testing::TestWithParam<const char*> {};

TEST_P(Mp4CutStreamTest, BVopsBeforeTheSecondReferenceAreNotShown) {
    const Recipe& r = RecipeNamed(GetParam());
    const Files f = MakeFiles(r);
    const std::vector<uint8_t> stream = ReadAll(f.stream);
    const uint8_t vos[4] = {0, 0, 1, 0xB0};
    const auto second = std::search(stream.begin() + 4, stream.end(), vos, vos + 4);
    ASSERT_NE(second, stream.end());
    const std::vector<uint8_t> cut(second, stream.end());
    const std::string dir = orvo::testsupport::FixtureDir("mpeg4_tool");
    const std::string base = dir + "/cut_" + r.name + "_" + std::to_string(getpid());
    WriteFile(base + ".m4v", cut.data(), cut.size());
    ASSERT_TRUE(RunQuiet("ffmpeg -v error -y -threads 1 -i " + base + ".m4v -f rawvideo " +
                         "-pix_fmt yuv420p " + base + ".ffmpeg.yuv"));
    const size_t frame = static_cast<size_t>(r.width) * r.height * 3 / 2;
    // 30 pictures: the 10 before the cut, then the two B-VOPs not shown.
    EXPECT_EQ(ReadAll(base + ".ffmpeg.yuv").size(), 18 * frame);
    size_t allocations = 0;
    const auto ours = DecodeGroups(cut, r.width, r.height, &allocations);
    ASSERT_EQ(ours.size(), 18u);
    const std::vector<uint8_t> uncut = ReadAll(f.ffmpeg);
    ASSERT_EQ(uncut.size(), 30 * frame);
    for (size_t k = 0; k < ours.size(); ++k) {
        std::vector<uint8_t> expect(uncut.begin() + static_cast<long>((k + 12) * frame),
                                    uncut.begin() + static_cast<long>((k + 13) * frame));
        if (r.interlaced) {
            Deinterlace(&expect, r.width, r.height);
        }
        const Difference d = Compare(ours[k], expect.data());
        EXPECT_LE(d.max, r.ffmpeg_only ? kInterLimit : 255) << "picture " << k;
        EXPECT_GE(d.psnr, kInterPsnr) << "picture " << k;
    }
    std::remove((base + ".m4v").c_str());
    std::remove((base + ".ffmpeg.yuv").c_str());
}

INSTANTIATE_TEST_SUITE_P(Streams, Mp4CutStreamTest,
                         ::testing::Values("cif_ibbp_open_gop", "d1_ibbp_ilme_open_gop"),
                         [](const auto& info) { return std::string(info.param); });

// A layer with global motion compensation (sprite_enable 2, which libxvid
// writes with -gmc 1) is refused, and so is every VOP behind it: the tool
// writes no picture and says so in its exit status.
TEST(Mp4ToolTest, RefusedSpriteLayerGivesNoPicture) {
    const Recipe gmc{"cif_libxvid_gmc",
                     "testsrc2",
                     352,
                     288,
                     12,
                     "-c:v libxvid -gmc 1 -qscale:v 4 -bf 0",
                     false,
                     12};
    const Files f = MakeFiles(gmc);
    const std::string dir = orvo::testsupport::FixtureDir("mpeg4_tool");
    const std::string out = dir + "/gmc_" + std::to_string(getpid()) + ".yuv";
    int status = -1;
    const std::string said =
        orvo::testsupport::Shell(std::string(MP4_TOOL) + " " + f.stream + " " + out, &status);
    EXPECT_NE(status, 0);
    EXPECT_NE(said.find("units 12, pictures 0"), std::string::npos) << said;
    EXPECT_TRUE(ReadAll(out).empty());
    std::remove(out.c_str());
}

// The command-line decoder writes what the frame-group decode gives, and
// a stream with no decodable picture gives a non-zero exit.
TEST(Mp4ToolTest, DecodesAStreamAndFailsWithoutPictures) {
    const Recipe& r = RecipeNamed("cif_packets");
    const Files f = MakeFiles(r);
    const std::string dir = orvo::testsupport::FixtureDir("mpeg4_tool");
    const std::string out = dir + "/tool_" + std::to_string(getpid()) + ".yuv";
    int status = -1;
    const std::string said =
        orvo::testsupport::Shell(std::string(MP4_TOOL) + " " + f.stream + " " + out, &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(said.find("pictures 2"), std::string::npos) << said;
    size_t allocations = 0;
    const auto ours = DecodeGroups(ReadAll(f.stream), r.width, r.height, &allocations);
    std::vector<uint8_t> joined;
    for (const auto& p : ours) {
        joined.insert(joined.end(), p.begin(), p.end());
    }
    EXPECT_EQ(ReadAll(out), joined);
    // Only the headers and the first bytes of the first VOP.
    const std::vector<uint8_t> stream = ReadAll(f.stream);
    const std::string cut = dir + "/cut_" + std::to_string(getpid()) + ".m4v";
    FILE* fp = std::fopen(cut.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    std::fwrite(stream.data(), 1, 200, fp);
    std::fclose(fp);
    orvo::testsupport::Shell(std::string(MP4_TOOL) + " " + cut + " " + out + " 2>/dev/null",
                             &status);
    EXPECT_NE(status, 0);
    std::remove(out.c_str());
    std::remove(cut.c_str());
}

}  // namespace
}  // namespace mp4test
