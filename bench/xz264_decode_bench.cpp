// Decoding speed of the private-stream H.264 decoder on rewrapped x264
// streams beside ffmpeg -threads 1 decoding the x264 originals of the same
// pictures, and beside ffmpeg without its SIMD kernels (-cpuflags 0), on what
// a fixed camera sends: a detailed still scene with sensor noise, moving
// objects and a clock, D1 at QP 28 and 30 without B pictures and at QP 28
// with two, 720p with two, 1080p without. Run it from a release build:
//
//   xz264_decode_bench [rounds, default 5] [only] [seconds, default 2]
//
// With `only`, just the streams whose names contain it.
//
// Every decoder runs on one thread. Each stream is made long enough for
// every side to take `seconds` of CPU on it in every round, ffmpeg about
// 1.7 times that (the streams are kept in the build tree's fixtures). A
// round times each decoder on the whole stream and on a cut of its first
// picture (ours: the key group; ffmpeg: the first access unit with the
// parameter sets), one after the other; the difference is the decoder's
// start-up-free time for the other pictures, which takes ffmpeg's process
// start-up and stream probing out of its figure and treats ours the same
// way. Prints min/median/max over the rounds of each decoder's
// start-up-free time and of the time ratios, and the load averages before
// and after.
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
using decode_bench::Ffmpeg;
using decode_bench::Least;
using decode_bench::ReadAll;
using decode_bench::Run;
using decode_bench::ThreadCpu;

const decode_bench::Report kReport{stderr, 30};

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

struct Made {
    xz264test::StreamFiles files;
    std::vector<xz264test::Group> groups;
};

bool Make(const xz264test::Recipe& r, const std::string& cut, Made* m) {
    m->files = xz264test::MakeStream(r, xz264test::Reference::kNone);
    if (!m->files.ok) {
        std::fprintf(stderr, "cannot make %s: %s\n", r.name.c_str(), m->files.error.c_str());
        return false;
    }
    m->groups = xz264test::ReadGroups(m->files.groups);
    if (m->groups.empty() || !WriteCut(m->files.h264, cut)) {
        std::fprintf(stderr, "%s: no groups or no cut\n", r.name.c_str());
        return false;
    }
    return true;
}

bool RunCase(xz264test::Recipe r, double seconds, int rounds, const std::string& dir) {
    const std::string cut = dir + "/cut.264";
    Made m;
    if (!Make(r, cut, &m)) {
        return false;
    }
    // Long enough for every side to take `seconds` of CPU in every round:
    // ffmpeg about 1.7 times that when made (ours takes less, and a round on
    // a less loaded machine less again).
    const double once = Ffmpeg(m.files.h264, "") - Ffmpeg(cut, "");
    if (once > 0 && once < seconds * 1.4) {
        r.frames = (static_cast<int>(r.frames * seconds * 1.7 / once) + 49) / 50 * 50;
        if (!Make(r, cut, &m)) {
            return false;
        }
    }
    std::vector<double> ours, ff, ff_c;
    for (int round = 0; round < rounds; ++round) {
        const double o = Ours(r, m.groups, m.groups.size());
        const double o1 = Ours(r, m.groups, 1);
        const double f0 = Ffmpeg(m.files.h264, "");
        const double f1 = Ffmpeg(cut, "");
        const double c0 = Ffmpeg(m.files.h264, "-cpuflags 0");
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
                 "%s (%dx%d, QP %d, %d pictures, %d B a group, %.1f MB); start-up-free, %d "
                 "rounds, min / median / max\n",
                 r.name.c_str(), r.width, r.height, r.qp, r.frames, r.bframes,
                 static_cast<double>(ReadAll(m.files.h264).size()) / 1e6, rounds);
    kReport.Line("ours:", ours, r.frames - 1);
    kReport.Line("ffmpeg -threads 1:", ff, r.frames - 1);
    kReport.Line("ffmpeg -threads 1 -cpuflags 0:", ff_c, r.frames - 1);
    kReport.Ratio("time ratio ours / ffmpeg:", ours, ff);
    kReport.Ratio("ours / ffmpeg -cpuflags 0:", ours, ff_c);
    if (Least(ours) < seconds || Least(ff) < seconds) {
        std::fprintf(stderr, "  (a side took less than %.1f s of CPU in a round)\n", seconds);
    }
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
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string only = argc > 2 ? argv[2] : "";
    const double seconds = argc > 3 ? std::atof(argv[3]) : 2.0;
    char dir[] = "/tmp/xz264_bench_XXXXXX";
    if (seconds <= 0 || mkdtemp(dir) == nullptr) {
        std::fprintf(stderr, "usage: xz264_decode_bench [rounds] [only] [seconds]\n");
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
    // A fixed camera's scene, groups of 50, the frame counts to begin with.
    // The sensor noise sets the rate: about 4 Mbit/s at D1 and QP 28,
    // 1.8 Mbit/s at QP 30.
    const xz264test::Recipe recipes[] = {
        {"camera_d1_ippp_qp28", "camera", 704, 576, 1000, 0, 50, false, 28},
        {"camera_d1_ippp_qp30", "camera", 704, 576, 1000, 0, 50, false, 30},
        {"camera_d1_b2_qp28", "camera", 704, 576, 1000, 2, 50, false, 28},
        {"camera_720p_b2_qp29", "camera", 1280, 720, 500, 2, 50, false, 29},
        {"camera_1080p_ippp_qp30", "camera", 1920, 1080, 300, 0, 50, false, 30},
    };
    bool ok = true;
    for (const xz264test::Recipe& r : recipes) {
        if (r.name.find(only) != std::string::npos) {
            ok = RunCase(r, seconds, rounds, dir) && ok;
        }
    }
    PrintLoad("after");
    Run(std::string("rm -rf '") + dir + "'");
    return ok ? 0 : 1;
}
