// Decoding speed of the standard H.264 decoder beside ffmpeg -threads 1 with
// and without its SIMD kernels (-cpuflags 0), on streams x264 makes from
// testsrc2: 720p intra (baseline, every picture an IDR, QP 26), 720p and
// 1080p main profile (CABAC, I and P pictures, x264's default rate control
// and weighted prediction), and 720p and 1080p High profile with x264's
// defaults (B pictures as references, weighted bi-prediction, direct
// prediction, the 8x8 transform and Intra 8x8). Run it from a release build:
//
//   avc_decode_bench [frames, default 250]
//
// Prints frames per second of each decoder and the time ratios per stream.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "AVCDecoder.h"
#include "decode_bench_support.h"
#include "annexb.h"

namespace {

using decode_bench::ChildrenCpu;
using decode_bench::ReadAll;
using decode_bench::Run;
using decode_bench::ThreadCpu;

uint8_t* Aligned(size_t size) {
    void* p = nullptr;
    return posix_memalign(&p, 64, size) == 0 ? static_cast<uint8_t*>(p) : nullptr;
}

// CPU seconds of our decoder over the whole stream, best of `runs`.
double DecodeOurs(const std::vector<uint8_t>& stream, int width, int height, int* frames) {
    int32_t max_ref = 16;
    AVC_DEC_PARAM param{nullptr, 0, width, height, &max_ref};
    if (AVC_GetDecoderMemSize(&param) != AVC_OK) {
        return -1;
    }
    uint8_t* block = Aligned(param.nMemLen);
    param.pMemBlock = block;
    void* handle = nullptr;
    if (AVC_CreateDecoder(&param, &handle) != AVC_OK) {
        return -1;
    }
    const size_t luma = static_cast<size_t>(width) * static_cast<size_t>((height + 15) & ~15);
    uint8_t* planes[3] = {Aligned(luma), Aligned(luma / 4), Aligned(luma / 4)};
    const std::vector<h264dec::Span> units =
        h264dec::SplitAccessUnits(stream.data(), stream.size());
    double best = -1;
    for (int run = 0; run < 3; ++run) {
        // The decoder rewrites each unit in place: decode from a fresh copy.
        std::vector<uint8_t> copy = stream;
        int32_t info[2];
        int ok = 0;
        const double start = ThreadCpu();
        for (const h264dec::Span& au : units) {
            AVC_DEC_IO io{};
            io.pY = planes[0];
            io.pCb = planes[1];
            io.pCr = planes[2];
            io.pStream = copy.data() + au.begin;
            io.nStreamLen = static_cast<int32_t>(au.end - au.begin);
            io.pPicInfo = info;
            ok += AVC_DecodeOneFrame(handle, &io) == AVC_OK;
        }
        const double t = ThreadCpu() - start;
        *frames = ok;
        if (best < 0 || t < best) {
            best = t;
        }
    }
    for (uint8_t* p : planes) {
        std::free(p);
    }
    std::free(block);
    return best;
}

double DecodeFfmpeg(const std::string& stream, const char* extra) {
    double best = -1;
    for (int run = 0; run < 3; ++run) {
        const double start = ChildrenCpu();
        if (!Run(std::string("ffmpeg -v error -threads 1 ") + extra + " -i '" + stream +
                 "' -f null -")) {
            return -1;
        }
        const double t = ChildrenCpu() - start;
        if (best < 0 || t < best) {
            best = t;
        }
    }
    return best;
}

struct Case {
    const char* name;
    int width, height;
    const char* x264;
};

constexpr Case kCases[] = {
    {"720p intra, baseline, QP 26", 1280, 720, "--profile baseline --keyint 1 --qp 26"},
    {"720p main, CABAC IPPP", 1280, 720, "--profile main --bframes 0"},
    {"1080p main, CABAC IPPP", 1920, 1080, "--profile main --bframes 0"},
    {"720p high, CABAC with B pictures", 1280, 720, "--profile high --preset medium"},
    {"1080p high, CABAC with B pictures", 1920, 1080, "--profile high --preset medium"},
};

// Makes the case's stream in dir and times the three decoders; false when a
// tool or a decode fails.
bool RunCase(const Case& c, int frames, const std::string& dir) {
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    const std::string raw = dir + "/src.yuv";
    const std::string stream = dir + "/stream.264";
    if (!Run("ffmpeg -v error -y -f lavfi -i testsrc2=size=" + size + ":rate=25 -frames:v " +
             std::to_string(frames) + " -pix_fmt yuv420p -f rawvideo '" + raw + "'") ||
        !Run(std::string("x264 --quiet --no-progress --threads 1 ") + c.x264 + " --input-res " +
             size + " --fps 25 -o '" + stream + "' '" + raw + "' 2>/dev/null")) {
        std::fprintf(stderr, "cannot make the stream (ffmpeg and x264 needed)\n");
        return false;
    }
    const std::vector<uint8_t> bytes = ReadAll(stream);
    int decoded = 0;
    const double ours = DecodeOurs(bytes, c.width, c.height, &decoded);
    const double ff = DecodeFfmpeg(stream, "");
    const double ff_c = DecodeFfmpeg(stream, "-cpuflags 0");
    if (ours <= 0 || ff <= 0 || ff_c <= 0 || decoded != frames) {
        std::fprintf(stderr, "%s: decoding failed (%d of %d frames)\n", c.name, decoded, frames);
        return false;
    }
    std::printf("%s, %d frames, %.1f MB\n", c.name, frames,
                static_cast<double>(bytes.size()) / 1e6);
    std::printf("  ours:                          %7.1f fps (%.3f s)\n", frames / ours, ours);
    std::printf("  ffmpeg -threads 1:             %7.1f fps (%.3f s)\n", frames / ff, ff);
    std::printf("  ffmpeg -threads 1 -cpuflags 0: %7.1f fps (%.3f s)\n", frames / ff_c, ff_c);
    std::printf("  time ratio ours / ffmpeg: %.2f; ours / ffmpeg -cpuflags 0: %.2f\n", ours / ff,
                ours / ff_c);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 250;
    char dir[] = "/tmp/avc_bench_XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    bool ok = true;
    for (const Case& c : kCases) {
        ok = RunCase(c, frames, dir) && ok;
    }
    Run(std::string("rm -rf '") + dir + "'");
    return ok ? 0 : 1;
}
