// The command-line decoder on streams that ffmpeg's MPEG-4 encoder makes at
// test time: a layer of another size in the middle of a stream.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <testsupport/Shell.h>
#include <testsupport/TempFiles.h>

namespace {

using orvo::testsupport::ReadFile;
using orvo::testsupport::Shell;
using orvo::testsupport::TempDir;

struct Size {
    int width;
    int height;
    size_t Bytes() const { return static_cast<size_t>(width) * height * 3 / 2; }
};

std::string Must(const std::string& cmd) {
    int status = -1;
    const std::string out = Shell(cmd, &status);
    EXPECT_EQ(status, 0) << cmd;
    return out;
}

// 8 pictures of testsrc2 at this size, with B-VOPs, as an elementary
// stream led by its layer header; `shift` moves the pattern on.
std::string Part(const TempDir& dir, Size s, int shift) {
    const std::string name =
        std::to_string(s.width) + "x" + std::to_string(s.height) + "_" + std::to_string(shift);
    const std::string m4v = dir.Path(name + ".m4v");
    Must("ffmpeg -v error -y -f lavfi -i testsrc2=size=" + std::to_string(s.width) + "x" +
         std::to_string(s.height) + ":rate=25 -vf trim=start_frame=" + std::to_string(shift) +
         " -frames:v 8 -threads 1 -c:v mpeg4 -g 12 -bf 2 -qscale:v 4 -f m4v '" + m4v + "'");
    return m4v;
}

// ffmpeg's decoding of a file, I420 pictures of one size.
std::vector<std::string> Pictures(const std::string& yuv, Size s) {
    const std::string all = ReadFile(yuv);
    std::vector<std::string> out;
    for (size_t at = 0; at + s.Bytes() <= all.size(); at += s.Bytes()) {
        out.push_back(all.substr(at, s.Bytes()));
    }
    return out;
}

double LumaDifference(const std::string& a, const std::string& b, Size s) {
    const size_t n = static_cast<size_t>(s.width) * s.height;
    uint64_t sum = 0;
    for (size_t k = 0; k < n; ++k) {
        sum += static_cast<uint64_t>(
            std::abs(static_cast<int>(static_cast<uint8_t>(a[k])) - static_cast<uint8_t>(b[k])));
    }
    return static_cast<double>(sum) / static_cast<double>(n);
}

// A stream whose layer changes size: the decoder is made again at each new
// size and every picture comes out at its own size, in order, each ffmpeg's
// picture of its part (within the transforms' rounding); no picture is
// counted as failed.
TEST(Mpeg4decTool, LayerOfAnotherSize) {
    const TempDir dir("mpeg4dec_tool");
    ASSERT_TRUE(dir.ok());
    const Size qcif{176, 144};
    const Size cif{352, 288};
    const std::vector<std::pair<const char*, std::vector<Size>>> cases = {
        {"larger", {qcif, cif}},
        {"smaller and back", {cif, qcif, cif}},
    };
    for (const auto& [name, sizes] : cases) {
        SCOPED_TRACE(name);
        std::string stream;
        std::vector<std::vector<std::string>> parts;
        for (size_t k = 0; k < sizes.size(); ++k) {
            const std::string m4v = Part(dir, sizes[k], static_cast<int>(8 * k));
            stream += ReadFile(m4v);
            const std::string yuv = m4v + ".yuv";
            Must("ffmpeg -v error -y -threads 1 -i '" + m4v +
                 "' -fps_mode passthrough -f rawvideo -pix_fmt yuv420p '" + yuv + "'");
            parts.push_back(Pictures(yuv, sizes[k]));
            ASSERT_EQ(parts.back().size(), 8u);
        }
        const std::string in = dir.Path("stream.m4v");
        const std::string out = dir.Path("stream.yuv");
        {
            FILE* f = std::fopen(in.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fwrite(stream.data(), 1, stream.size(), f);
            std::fclose(f);
        }
        const std::string said =
            Must(std::string(MPEG4DEC_TOOL) + " '" + in + "' '" + out + "' 2>&1");
        const std::string total = std::to_string(8 * sizes.size());
        EXPECT_NE(said.find("units " + total + ", pictures " + total + ", failed 0"),
                  std::string::npos)
            << said;
        EXPECT_NE(said.find("the layer is now " + std::to_string(sizes[1].width) + "x" +
                            std::to_string(sizes[1].height) + "; decoder made again"),
                  std::string::npos)
            << said;
        const std::string all = ReadFile(out);
        size_t at = 0;
        for (size_t k = 0; k < sizes.size(); ++k) {
            for (size_t i = 0; i < parts[k].size(); ++i) {
                ASSERT_LE(at + sizes[k].Bytes(), all.size()) << "part " << k << " picture " << i;
                const std::string picture = all.substr(at, sizes[k].Bytes());
                at += sizes[k].Bytes();
                EXPECT_LT(LumaDifference(picture, parts[k][i], sizes[k]), 1.0)
                    << "part " << k << " picture " << i;
            }
        }
        EXPECT_EQ(at, all.size());
    }
}

}  // namespace
