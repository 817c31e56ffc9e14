// Decoding speed of the standard H.264 decoder beside ffmpeg -threads 1 with
// and without its SIMD kernels (-cpuflags 0), on streams x264 makes from
// testsrc2: 720p intra (baseline, every picture an IDR, QP 26), 720p and
// 1080p main profile (CABAC, I and P pictures, x264's default rate control
// and weighted prediction), and 720p and 1080p High profile with x264's
// defaults (B pictures as references, weighted bi-prediction, direct
// prediction, the 8x8 transform and Intra 8x8); a camera's 4CIF stream in
// CAVLC with four slices a picture; 1080p intra in the High profile; and
// 2160p High with x264's defaults (at most 100 frames). Run it from a
// release build:
//
//   avc_decode_bench [frames, default 250] [rounds, default 5] [only]
//
// With `only`, just the streams whose names contain it ("four" for the four
// streams at once).
//
// Every decoder runs on one thread. A round times each decoder on the whole
// stream and on a cut of its first access unit, one after the other; the
// difference is the decoder's start-up-free time for the other frames, which
// takes ffmpeg's process start-up and stream probing out of its figure (and
// treats ours the same way). Prints min/median/max over the rounds of each
// decoder's start-up-free time and of the time ratios.
//
// Then four 1080p25 High streams at once: ours in four threads of this
// process, ffmpeg as four processes started together, each on one thread;
// CPU seconds per second of video for the four, start-up removed the same
// way (the four cuts decoded together in the same round).
//
// The kernel set is the one the decoder chooses; AVCDEC_PORTABLE_KERNELS=1
// in the environment times the portable one.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <avcdec/AVCDecoder.h>
#include "annexb.h"
#include "decode_bench_support.h"

namespace {

using decode_bench::ChildrenCpu;
using decode_bench::ReadAll;
using decode_bench::Run;
using decode_bench::ThreadCpu;

uint8_t* Aligned(size_t size, size_t alignment = 64) {
    void* p = nullptr;
    return posix_memalign(&p, alignment, size) == 0 ? static_cast<uint8_t*>(p) : nullptr;
}

// The decoder asks for large pages on the 2 MB-aligned part of its block; a
// block aligned to 2 MB has its context and first rows there too.
constexpr size_t kLargePage = size_t{2} << 20;

// One decoder of ours with its output planes.
class Ours {
public:
    Ours(int width, int height) {
        int32_t max_ref = 16;
        AVC_DEC_PARAM param{nullptr, 0, width, height, &max_ref};
        if (AVC_GetDecoderMemSize(&param) != AVC_OK) {
            return;
        }
        block_ = Aligned(param.nMemLen, kLargePage);
        param.pMemBlock = block_;
        if (block_ == nullptr || AVC_CreateDecoder(&param, &handle_) != AVC_OK) {
            handle_ = nullptr;
        }
        const size_t luma = static_cast<size_t>(width) * static_cast<size_t>((height + 15) & ~15);
        planes_[0] = Aligned(luma);
        planes_[1] = Aligned(luma / 4);
        planes_[2] = Aligned(luma / 4);
    }
    ~Ours() {
        for (uint8_t* p : planes_) {
            std::free(p);
        }
        std::free(block_);
    }
    Ours(const Ours&) = delete;
    Ours& operator=(const Ours&) = delete;

    // CPU seconds of decoding the first `count` access units; -1 on failure.
    // `frames` receives the pictures decoded.
    double Decode(const std::vector<uint8_t>& stream, const std::vector<h264dec::Span>& units,
                  size_t count, int* frames) {
        if (handle_ == nullptr || planes_[0] == nullptr || planes_[1] == nullptr ||
            planes_[2] == nullptr) {
            return -1;
        }
        // The decoder rewrites each unit in place: decode from a fresh copy.
        std::vector<uint8_t> copy = stream;
        int32_t info[2];
        int ok = 0;
        const double start = ThreadCpu();
        for (size_t i = 0; i < count && i < units.size(); ++i) {
            AVC_DEC_IO io{};
            io.pY = planes_[0];
            io.pCb = planes_[1];
            io.pCr = planes_[2];
            io.pStream = copy.data() + units[i].begin;
            io.nStreamLen = static_cast<int32_t>(units[i].end - units[i].begin);
            io.pPicInfo = info;
            ok += AVC_DecodeOneFrame(handle_, &io) == AVC_OK;
        }
        const double t = ThreadCpu() - start;
        *frames = ok;
        return t;
    }

private:
    uint8_t* block_ = nullptr;
    void* handle_ = nullptr;
    uint8_t* planes_[3] = {nullptr, nullptr, nullptr};
};

// CPU seconds of one ffmpeg run over the stream; -1 on failure.
double Ffmpeg(const std::string& stream, const char* extra) {
    const double start = ChildrenCpu();
    if (!Run(std::string("ffmpeg -v error -threads 1 -filter_threads 1 ") + extra + " -i '" +
             stream + "' -f null -")) {
        return -1;
    }
    return ChildrenCpu() - start;
}

struct Spread {
    double min, median, max;
};

Spread SpreadOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

struct Case {
    const char* name;
    int width, height;
    const char* x264;
    int max_frames;  // fewer frames than asked for, for the largest pictures (0: as asked)
};

constexpr Case kCases[] = {
    {"720p intra, baseline, QP 26", 1280, 720, "--profile baseline --keyint 1 --qp 26", 0},
    {"720p main, CABAC IPPP", 1280, 720, "--profile main --bframes 0", 0},
    {"1080p main, CABAC IPPP", 1920, 1080, "--profile main --bframes 0", 0},
    {"720p high, CABAC with B pictures", 1280, 720, "--profile high --preset medium", 0},
    {"1080p high, CABAC with B pictures", 1920, 1080, "--profile high --preset medium", 0},
    // A camera's stream: 4CIF, CAVLC, four slices a picture, IPPP, a key
    // picture every two seconds at a camera's bit rate.
    {"4CIF camera, CAVLC, 4 slices", 704, 576,
     "--profile baseline --slices 4 --keyint 50 --min-keyint 50 --no-scenecut --bitrate 2048 "
     "--vbv-maxrate 2048 --vbv-bufsize 2048",
     0},
    {"1080p intra, high, QP 26", 1920, 1080, "--profile high --keyint 1 --qp 26", 0},
    {"2160p high, CABAC with B pictures", 3840, 2160, "--profile high --preset medium", 100},
};

// The three decoders' start-up-free times of the rounds.
struct Times {
    std::vector<double> ours, ff, ff_c;
};

void PrintLine(const char* label, const std::vector<double>& t, int frames) {
    const Spread s = SpreadOf(t);
    std::printf("  %-30s %7.1f fps  %.3f / %.3f / %.3f s\n", label, frames / s.median, s.min,
                s.median, s.max);
}

void PrintRatio(const char* label, const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> r;
    for (size_t i = 0; i < a.size(); ++i) {
        r.push_back(a[i] / b[i]);
    }
    const Spread s = SpreadOf(r);
    std::printf("  %-30s %.2f / %.2f / %.2f\n", label, s.min, s.median, s.max);
}

// A case's stream made in dir (as `stream`) with its cut (`cut`): its
// bytes and access units; empty units when a tool fails.
struct Made {
    std::vector<uint8_t> bytes;
    std::vector<h264dec::Span> units;
};

Made MakeStream(const Case& c, int frames, const std::string& dir, const std::string& stream,
                const std::string& cut) {
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    const std::string raw = dir + "/src.yuv";
    Made m;
    if (!Run("ffmpeg -v error -y -f lavfi -i testsrc2=size=" + size + ":rate=25 -frames:v " +
             std::to_string(frames) + " -pix_fmt yuv420p -f rawvideo '" + raw + "'") ||
        !Run(std::string("x264 --quiet --no-progress --threads 1 ") + c.x264 + " --input-res " +
             size + " --fps 25 -o '" + stream + "' '" + raw + "' 2>/dev/null")) {
        std::fprintf(stderr, "cannot make the stream (ffmpeg and x264 needed)\n");
        return m;
    }
    m.bytes = ReadAll(stream);
    m.units = h264dec::SplitAccessUnits(m.bytes.data(), m.bytes.size());
    if (m.units.empty()) {
        std::fprintf(stderr, "%s: no access unit\n", c.name);
        return m;
    }
    // The cut: everything up to the end of the first access unit, parameter
    // sets included.
    FILE* f = std::fopen(cut.c_str(), "wb");
    const bool written =
        f != nullptr && std::fwrite(m.bytes.data(), 1, m.units[0].end, f) == m.units[0].end;
    if (f != nullptr) {
        std::fclose(f);
    }
    if (!written) {
        std::fprintf(stderr, "cannot write the cut\n");
        m.units.clear();
    }
    return m;
}

// Makes the case's stream and its one-unit cut in dir and times the three
// decoders alternately; false when a tool or a decode fails.
bool RunCase(const Case& c, int frames, int rounds, const std::string& dir) {
    if (c.max_frames > 0) {
        frames = std::min(frames, c.max_frames);
    }
    const std::string stream = dir + "/stream.264";
    const std::string cut = dir + "/cut.264";
    const Made made = MakeStream(c, frames, dir, stream, cut);
    if (made.units.empty()) {
        return false;
    }
    const std::vector<uint8_t>& bytes = made.bytes;
    const std::vector<h264dec::Span>& units = made.units;

    Ours ours(c.width, c.height);
    Times t;
    for (int round = 0; round < rounds; ++round) {
        int decoded = 0;
        int decoded_cut = 0;
        const double o = ours.Decode(bytes, units, units.size(), &decoded);
        const double o1 = ours.Decode(bytes, units, 1, &decoded_cut);
        const double ff = Ffmpeg(stream, "");
        const double ff1 = Ffmpeg(cut, "");
        const double ffc = Ffmpeg(stream, "-cpuflags 0");
        const double ffc1 = Ffmpeg(cut, "-cpuflags 0");
        if (o <= 0 || o1 < 0 || ff <= 0 || ff1 <= 0 || ffc <= 0 || ffc1 <= 0 || decoded != frames ||
            decoded_cut != 1) {
            std::fprintf(stderr, "%s: decoding failed (%d of %d frames)\n", c.name, decoded,
                         frames);
            return false;
        }
        t.ours.push_back(o - o1);
        t.ff.push_back(ff - ff1);
        t.ff_c.push_back(ffc - ffc1);
    }
    std::printf("%s, %d frames, %.1f MB; start-up-free, %d rounds, min / median / max\n", c.name,
                frames, static_cast<double>(bytes.size()) / 1e6, rounds);
    PrintLine("ours:", t.ours, frames - 1);
    PrintLine("ffmpeg -threads 1:", t.ff, frames - 1);
    PrintLine("ffmpeg -threads 1 -cpuflags 0:", t.ff_c, frames - 1);
    PrintRatio("time ratio ours / ffmpeg:", t.ours, t.ff);
    PrintRatio("ours / ffmpeg -cpuflags 0:", t.ours, t.ff_c);
    return true;
}

// CPU seconds of four ffmpeg processes started together on `stream`; -1
// on failure.
double FourFfmpeg(const std::string& stream) {
    const std::string one = "ffmpeg -v error -threads 1 -filter_threads 1 -i '" + stream +
                            "' -f null - || echo x >> '" + stream + ".failed'";
    const std::string failed = stream + ".failed";
    std::remove(failed.c_str());
    const double start = ChildrenCpu();
    Run("(" + one + ") & (" + one + ") & (" + one + ") & (" + one + ") & wait");
    const double t = ChildrenCpu() - start;
    FILE* f = std::fopen(failed.c_str(), "rb");
    if (f != nullptr) {
        std::fclose(f);
        return -1;
    }
    return t;
}

// Four decoders of ours, one per thread, each on the first `count` units:
// the sum of their CPU seconds; -1 when one fails.
double FourOurs(const Made& m, const Case& c, size_t count, int expect) {
    double cpu[4] = {0, 0, 0, 0};
    bool ok[4] = {false, false, false, false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            Ours ours(c.width, c.height);
            int frames = 0;
            cpu[i] = ours.Decode(m.bytes, m.units, count, &frames);
            ok[i] = cpu[i] >= 0 && frames == expect;
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    double sum = 0;
    for (int i = 0; i < 4; ++i) {
        if (!ok[i]) {
            return -1;
        }
        sum += cpu[i];
    }
    return sum;
}

bool RunFour(int frames, int rounds, const std::string& dir) {
    const Case& c = kCases[4];  // 1080p High with B pictures
    const std::string stream = dir + "/four.264";
    const std::string cut = dir + "/four_cut.264";
    const Made made = MakeStream(c, frames, dir, stream, cut);
    if (made.units.empty()) {
        return false;
    }
    std::vector<double> ours;
    std::vector<double> ff;
    for (int round = 0; round < rounds; ++round) {
        const double o = FourOurs(made, c, made.units.size(), frames);
        const double o1 = FourOurs(made, c, 1, 1);
        const double f = FourFfmpeg(stream);
        const double f1 = FourFfmpeg(cut);
        if (o <= 0 || o1 < 0 || f <= 0 || f1 <= 0) {
            std::fprintf(stderr, "four streams: decoding failed\n");
            return false;
        }
        ours.push_back(o - o1);
        ff.push_back(f - f1);
    }
    // Seconds of video of each stream after its first picture.
    const double video = (frames - 1) / 25.0;
    for (double& v : ours) {
        v /= video;
    }
    for (double& v : ff) {
        v /= video;
    }
    const Spread so = SpreadOf(ours);
    const Spread sf = SpreadOf(ff);
    std::printf(
        "four %s streams at once, %d frames each; CPU s per s of video, start-up-free, %d "
        "rounds, min / median / max\n",
        c.name, frames, rounds);
    std::printf("  %-30s %.2f / %.2f / %.2f\n", "ours, four threads:", so.min, so.median, so.max);
    std::printf("  %-30s %.2f / %.2f / %.2f\n", "ffmpeg -threads 1, four:", sf.min, sf.median,
                sf.max);
    PrintRatio("ratio ours / ffmpeg:", ours, ff);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 250;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    char dir[] = "/tmp/avc_bench_XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string only = argc > 3 ? argv[3] : "";
    bool ok = true;
    for (const Case& c : kCases) {
        if (std::string(c.name).find(only) != std::string::npos) {
            ok = RunCase(c, frames, rounds, dir) && ok;
        }
    }
    if (only.empty() || only == "four") {
        ok = RunFour(frames, rounds, dir) && ok;
    }
    Run(std::string("rm -rf '") + dir + "'");
    return ok ? 0 : 1;
}
