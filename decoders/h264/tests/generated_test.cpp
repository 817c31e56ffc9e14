// Streams of the random-syntax generator against ffmpeg (-threads 1): CABAC
// and CAVLC frame pictures, field pairs and mixed frame and field pictures
// of I, P and B types at 352x288 and 720x576, every picture bit-exact. A stream that
// ffmpeg reports as damaged is a fault of the generator. The default run
// takes a few seeds per configuration; AVC_GENERATED_SEEDS raises the count
// (the long-labelled run), and AVC_GENERATED_KEEP names a file that receives
// the first stream that differs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

#include "harness.h"
#include "stream_gen.h"
#include <testsupport/TempFiles.h>

namespace avctest {
namespace {

int SeedCount() {
    const char* v = std::getenv("AVC_GENERATED_SEEDS");
    const int n = v != nullptr ? std::atoi(v) : 0;
    return n > 0 ? n : 6;
}

std::string TempPath(const std::string& name) {
    static orvo::testsupport::TempDir dir("avc_generated");
    return dir.Path(name);
}

// ffmpeg's decoding, every picture once (a raw stream of mixed frames and
// fields has uneven time stamps), and what it said on its error output
// (lines about the time stamps of a raw stream's fields left out).
std::vector<uint8_t> FfmpegDecode(const std::vector<uint8_t>& stream, std::string* complaints) {
    const std::string in = TempPath("gen.264");
    const std::string err = TempPath("gen.err");
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(stream.data()), static_cast<long>(stream.size()));
    bool ok = false;
    const std::string out =
        RunCommand("ffmpeg -v error -threads 1 -f h264 -i '" + in +
                       "' -fps_mode passthrough -f rawvideo -pix_fmt yuv420p - 2> '" + err + "'",
                   &ok);
    std::ifstream e(err);
    std::string line;
    complaints->clear();
    while (std::getline(e, line)) {
        if (line.find("non monotonically increasing dts") == std::string::npos) {
            *complaints += line + "\n";
        }
    }
    if (!ok) {
        *complaints += "ffmpeg failed\n";
    }
    return std::vector<uint8_t>(out.begin(), out.end());
}

struct Config {
    bool cavlc;
    GenOptions::Structure structure;
    GenOptions::Types types;
    int width, height;
};

void PrintTo(const Config& c, std::ostream* os) {
    GenOptions o;
    o.cavlc = c.cavlc;
    o.structure = c.structure;
    o.types = c.types;
    o.width = c.width;
    o.height = c.height;
    *os << Describe(o);
}

class Generated : public ::testing::TestWithParam<Config> {};

TEST_P(Generated, EveryPictureEqualsFfmpeg) {
    const Config c = GetParam();
    const int seeds = SeedCount();
    int failures = 0;
    for (int seed = 1; seed <= seeds; ++seed) {
        GenOptions o;
        o.width = c.width;
        o.height = c.height;
        o.cavlc = c.cavlc;
        o.structure = c.structure;
        o.types = c.types;
        o.pictures = 5;
        o.seed = static_cast<uint32_t>(seed);
        SCOPED_TRACE(Describe(o));
        const GeneratedStream g = GenerateStream(o);
        std::string complaints;
        const std::vector<uint8_t> reference = FfmpegDecode(g.bytes, &complaints);
        if (!complaints.empty() && std::getenv("AVC_GENERATED_KEEP") != nullptr) {
            std::ofstream(std::getenv("AVC_GENERATED_KEEP"), std::ios::binary)
                .write(reinterpret_cast<const char*>(g.bytes.data()),
                       static_cast<long>(g.bytes.size()));
        }
        ASSERT_TRUE(complaints.empty()) << "the generator wrote a stream ffmpeg calls damaged:\n"
                                        << complaints;
        const DecodedStream ours = DecodeAnnexB(g.bytes);
        ASSERT_TRUE(ours.error.empty()) << ours.error;
        for (size_t i = 0; i < ours.results.size(); ++i) {
            ASSERT_EQ(ours.results[i], 1u) << "access unit " << i;
        }
        ASSERT_EQ(ours.frames.size(), g.display_to_decode.size());
        EXPECT_EQ(ours.field_coded, g.field_coded);
        EXPECT_EQ(ours.allocations, 0u);
        const std::string report = CompareWithReference(ours, reference, g.display_to_decode);
        if (!report.empty() && failures == 0 && std::getenv("AVC_GENERATED_KEEP") != nullptr) {
            // The failing stream, for a look with other tools.
            const std::string keep = std::getenv("AVC_GENERATED_KEEP");
            std::ofstream(keep, std::ios::binary)
                .write(reinterpret_cast<const char*>(g.bytes.data()),
                       static_cast<long>(g.bytes.size()));
            std::ofstream ours_file(keep + ".ours.yuv", std::ios::binary);
            for (const auto& f : ours.frames) {
                ours_file.write(reinterpret_cast<const char*>(f.data()),
                                static_cast<long>(f.size()));
            }
        }
        EXPECT_TRUE(report.empty()) << report;
        if (!report.empty() && ++failures == 3) {
            return;  // three differing seeds say enough
        }
    }
}

std::vector<Config> Configs(bool cavlc) {
    std::vector<Config> out;
    for (const auto& size : {std::pair{352, 288}, std::pair{720, 576}}) {
        for (auto s : {GenOptions::kFrames, GenOptions::kFields, GenOptions::kMixed}) {
            for (auto t : {GenOptions::kIntra, GenOptions::kIntraP, GenOptions::kIntraPB}) {
                out.push_back({cavlc, s, t, size.first, size.second});
            }
        }
    }
    return out;
}

std::string ConfigName(const ::testing::TestParamInfo<Config>& info) {
    static const char* const kStructure[] = {"frames", "fields", "mixed"};
    static const char* const kTypes[] = {"I", "IP", "IPB"};
    const Config& c = info.param;
    return std::string(kStructure[c.structure]) + "_" + kTypes[c.types] + "_" +
           std::to_string(c.width);
}

INSTANTIATE_TEST_SUITE_P(Cabac, Generated, ::testing::ValuesIn(Configs(false)), ConfigName);
INSTANTIATE_TEST_SUITE_P(Cavlc, Generated, ::testing::ValuesIn(Configs(true)), ConfigName);

}  // namespace
}  // namespace avctest
