// Decoding speed of the private-stream H.264 decoder on rewrapped x264
// streams beside ffmpeg -threads 1 decoding the x264 originals of the same
// pictures, and beside ffmpeg without its SIMD kernels (-cpuflags 0): a
// window panning over testsrc2 at QP 26, CIF with two B pictures a group,
// D1 and 720p with none and with two. Run it from a release build:
//
//   xz264_decode_bench [frames, default 250] [rounds, default 5] [only]
//
// With `only`, just the streams whose names contain it.
//
// Every decoder runs on one thread. A round times each decoder on the whole
// stream and on a cut of its first picture (ours: the key group; ffmpeg:
// the first access unit with the parameter sets), one after the other; the
// difference is the decoder's start-up-free time for the other pictures,
// which takes ffmpeg's process start-up and stream probing out of its
// figure and treats ours the same way. Prints min/median/max over the
// rounds of each decoder's start-up-free time and of the time ratios, and
// the load averages before and after.
//
// The kernel set is the one the decoder chooses; XZ264_PORTABLE_KERNELS=1
// in the environment times the portable one.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <xz264/XZ264Decoder.h>
#include <testsupport/Xz264Groups.h>
#include <testsupport/Xz264Streams.h>
#include "decode_bench_support.h"

namespace {

using decode_bench::ChildrenCpu;
using decode_bench::ReadAll;
using decode_bench::Run;
using decode_bench::ThreadCpu;

// CPU seconds of decoding the first `count` groups with a fresh decoder;
// -1 when a group fails.
double Ours(const xz264test::Recipe& r, const std::vector<xz264test::Group>& groups, size_t count) {
    xz264test::Decoder dec(r.width, r.height);
    if (!dec.ok()) {
        return -1;
    }
    const double start = ThreadCpu();
    for (size_t i = 0; i < count && i < groups.size(); ++i) {
        if (dec.Decode(groups[i], nullptr) <= 0) {
            return -1;
        }
    }
    return ThreadCpu() - start;
}

// CPU seconds of one ffmpeg run over the stream; -1 on failure.
double Ffmpeg(const std::string& stream, const char* extra) {
    const double start = ChildrenCpu();
    if (!Run(std::string("ffmpeg -v error -threads 1 -filter_threads 1 ") + extra + " -i '" +
             stream + "' -f null - </dev/null")) {
        return -1;
    }
    return ChildrenCpu() - start;
}

// The stream up to its second picture's slice: parameter sets, SEI and the
// first picture.
bool WriteCut(const std::string& stream, const std::string& cut) {
    const std::vector<uint8_t> b = ReadAll(stream);
    int slices = 0;
    size_t end = b.size();
    for (size_t i = 0; i + 3 < b.size(); ++i) {
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
            const int type = b[i + 3] & 0x1F;
            if ((type == 1 || type == 5) && ++slices == 2) {
                end = i > 0 && b[i - 1] == 0 ? i - 1 : i;
                break;
            }
        }
    }
    FILE* f = std::fopen(cut.c_str(), "wb");
    const bool ok = f != nullptr && std::fwrite(b.data(), 1, end, f) == end;
    if (f != nullptr) {
        std::fclose(f);
    }
    return ok && slices == 2;
}

struct Spread {
    double min, median, max;
};

Spread SpreadOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

void PrintLine(const char* label, const std::vector<double>& t, int frames) {
    const Spread s = SpreadOf(t);
    std::fprintf(stderr, "  %-30s %7.1f fps  %.3f / %.3f / %.3f s\n", label, frames / s.median,
                 s.min, s.median, s.max);
}

void PrintRatio(const char* label, const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> r;
    for (size_t i = 0; i < a.size(); ++i) {
        r.push_back(a[i] / b[i]);
    }
    const Spread s = SpreadOf(r);
    std::fprintf(stderr, "  %-30s %.2f / %.2f / %.2f\n", label, s.min, s.median, s.max);
}

bool RunCase(const xz264test::Recipe& r, int rounds, const std::string& dir) {
    const xz264test::StreamFiles f = xz264test::MakeStream(r);
    if (!f.ok) {
        std::fprintf(stderr, "cannot make %s: %s\n", r.name.c_str(), f.error.c_str());
        return false;
    }
    const std::vector<xz264test::Group> groups = xz264test::ReadGroups(f.groups);
    const std::string cut = dir + "/cut.264";
    if (groups.empty() || !WriteCut(f.h264, cut)) {
        std::fprintf(stderr, "%s: no groups or no cut\n", r.name.c_str());
        return false;
    }
    std::vector<double> ours, ff, ff_c;
    for (int round = 0; round < rounds; ++round) {
        const double o = Ours(r, groups, groups.size());
        const double o1 = Ours(r, groups, 1);
        const double f0 = Ffmpeg(f.h264, "");
        const double f1 = Ffmpeg(cut, "");
        const double c0 = Ffmpeg(f.h264, "-cpuflags 0");
        const double c1 = Ffmpeg(cut, "-cpuflags 0");
        if (o <= 0 || o1 < 0 || f0 <= 0 || f1 <= 0 || c0 <= 0 || c1 <= 0) {
            std::fprintf(stderr, "%s: a decoder failed\n", r.name.c_str());
            return false;
        }
        ours.push_back(o - o1);
        ff.push_back(f0 - f1);
        ff_c.push_back(c0 - c1);
    }
    std::fprintf(stderr,
                 "%s (%dx%d, %d pictures, %d B a group); start-up-free, %d rounds, "
                 "min / median / max\n",
                 r.name.c_str(), r.width, r.height, r.frames, r.bframes, rounds);
    PrintLine("ours:", ours, r.frames - 1);
    PrintLine("ffmpeg -threads 1:", ff, r.frames - 1);
    PrintLine("ffmpeg -threads 1 -cpuflags 0:", ff_c, r.frames - 1);
    PrintRatio("time ratio ours / ffmpeg:", ours, ff);
    PrintRatio("ours / ffmpeg -cpuflags 0:", ours, ff_c);
    return true;
}

void PrintLoad(const char* when) {
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3) {
        std::fprintf(stderr, "load %s: %.1f %.1f %.1f\n", when, load[0], load[1], load[2]);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 250;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const std::string only = argc > 3 ? argv[3] : "";
    char dir[] = "/tmp/xz264_bench_XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    // The decoder's console lines would cost more than the decoding: the
    // results go to stderr.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
        std::perror("stdout");
        return 1;
    }
    const char* portable = std::getenv("XZ264_PORTABLE_KERNELS");
    std::fprintf(stderr, "kernel set: %s\n",
                 portable != nullptr && portable[0] != '\0' && std::string(portable) != "0"
                     ? "portable"
                     : "chosen by the CPU");
    PrintLoad("before");
    const xz264test::Recipe recipes[] = {
        {"bench_cif_b2", "pan", 352, 288, frames, 2, 25},
        {"bench_d1_ippp", "pan", 704, 576, frames, 0, 25},
        {"bench_d1_b2", "pan", 704, 576, frames, 2, 25},
        {"bench_720p_ippp", "pan", 1280, 720, frames, 0, 25},
        {"bench_720p_b2", "pan", 1280, 720, frames, 2, 25},
    };
    bool ok = true;
    for (const xz264test::Recipe& r : recipes) {
        if (r.name.find(only) != std::string::npos) {
            ok = RunCase(r, rounds, dir) && ok;
        }
    }
    PrintLoad("after");
    Run(std::string("rm -rf '") + dir + "'");
    return ok ? 0 : 1;
}
