// Decoding speed of the MPEG-4 Part 2 decoder beside ffmpeg -threads 1 with
// and without its SIMD kernels (-cpuflags 0) and beside libxvidcore's
// decoder on its portable C routines, on what a fixed camera sends: a
// detailed still scene with sensor noise, moving objects and a clock, coded
// by ffmpeg's mpeg4 encoder at a camera's bitrates (D1 I/P at 1 and 4
// Mbit/s, D1 with two B-VOPs, quarter-sample motion and four vectors, D1
// interlaced with field DCT and field motion, 720p with two B-VOPs, 1080p
// I/P at 8 Mbit/s). Run it from a release build:
//
//   mpeg4_decode_bench [rounds, default 5] [only] [all|ffmpeg] [seconds, default 2]
//
// With `only`, just the streams whose names contain it; with `ffmpeg`, only
// our chosen kernels and ffmpeg -threads 1 are timed.
//
// Every decoder runs on one thread. Each stream is made long enough for
// every side to take `seconds` of CPU on it in every round, ffmpeg about
// 1.7 times that (the streams are kept in the build tree's fixtures). A
// round times each decoder on the whole stream and on a cut of its first
// VOP (with the headers before it), one after the other; the difference is
// the decoder's start-up-free time for the other frames, which takes
// ffmpeg's process start-up and stream probing out of its figure (and
// treats the others the same way). Prints min / median / max over the
// rounds of each decoder's start-up-free time and of the time ratios, and
// the load average before and after.
//
// Ours runs twice a round: in this process with the kernel set it chooses by
// the CPU's features, and in a child process of this program with the
// portable set (MP4DEC_PORTABLE_KERNELS=1), timed inside it the same way;
// both must give the same pictures.
#include <unistd.h>
#include <xvid.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <mp4dec/MP4Decoder.h>
#include <testsupport/CameraScene.h>
#include <testsupport/Fixtures.h>
#include "decode_bench_support.h"
#include "m4v.h"

namespace {

using decode_bench::ChildrenCpu;
using decode_bench::Ffmpeg;
using decode_bench::Least;
using decode_bench::ReadAll;
using decode_bench::Run;
using decode_bench::ThreadCpu;

const decode_bench::Report kReport{stdout, 32};

std::string LoadAverage() {
    const std::vector<uint8_t> l = ReadAll("/proc/loadavg");
    std::string s(l.begin(), l.end());
    return s.substr(0, s.find(' ', s.find(' ', s.find(' ') + 1) + 1));
}

// Our decoder with the kernel set it chooses.
class Ours {
public:
    Ours(int width, int height) : width_(width), height_(height) {}

    // CPU seconds over the first `count` units; the pictures' digest and
    // the count decoded. -1 on failure.
    double Decode(const std::vector<uint8_t>& stream, const std::vector<m4v::Span>& units,
                  size_t count, uint64_t* digest, int* decoded) {
        MP4DEC_PARAM p{};
        p.width = static_cast<uint32_t>((width_ + 15) & ~15);
        p.height = static_cast<uint32_t>((height_ + 15) & ~15);
        p.display_width = static_cast<uint32_t>(width_);
        p.display_height = static_cast<uint32_t>(height_);
        (void)MP4DEC_GetMemSize(&p);
        block_.assign(p.buffer_len, 0);
        p.buffer = block_.data();
        void* handle = nullptr;
        if (MP4DEC_Create(&p, &handle) != MP4DEC_OK) {
            return -1;
        }
        const size_t luma = static_cast<size_t>(width_) * height_;
        pic_.assign(luma * 3 / 2, 0);
        DEC_YUV_PICTURE out{pic_.data(), pic_.data() + luma, pic_.data() + luma * 5 / 4};
        uint64_t h = 1469598103934665603ull;
        int ok = 0;
        double cpu = 0;
        for (size_t i = 0; i < count && i < units.size(); ++i) {
            MP4DEC_FRAME f{};
            f.data = stream.data() + units[i].begin;
            f.length = static_cast<uint32_t>(units[i].end - units[i].begin);
            f.picture = &out;
            const double start = ThreadCpu();
            const bool one = MP4DEC_DecodeFrame(handle, &f) == 1;
            cpu += ThreadCpu() - start;
            if (one) {
                ++ok;
                for (size_t k = 0; k < pic_.size(); k += 61) {  // a sample of each picture
                    h = (h ^ pic_[k]) * 1099511628211ull;
                }
            }
        }
        *digest = h;
        *decoded = ok;
        return cpu;
    }

private:
    int width_;
    int height_;
    std::vector<uint8_t> block_;
    std::vector<uint8_t> pic_;
};

// Ours with the portable kernels: this program in a child process with
// MP4DEC_PORTABLE_KERNELS=1 decodes the first `count` units of `stream`
// and prints its CPU seconds, digest and count decoded.
double DecodePortable(const std::string& self, const std::string& stream, size_t count,
                      uint64_t* digest, int* decoded) {
    const std::string cmd = "MP4DEC_PORTABLE_KERNELS=1 '" + self + "' --child '" + stream + "' " +
                            std::to_string(count);
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        return -1;
    }
    double cpu = -1;
    unsigned long long h = 0;
    const int got = std::fscanf(p, "%lf %llu %d", &cpu, &h, decoded);
    if (pclose(p) != 0 || got != 3) {
        return -1;
    }
    *digest = h;
    return cpu;
}

int Child(const char* stream, size_t count) {
    const std::vector<uint8_t> bytes = ReadAll(stream);
    const std::vector<m4v::Span> units = m4v::SplitUnits(bytes.data(), bytes.size());
    m4v::LayerSize size;
    if (!m4v::FindLayerSize(bytes.data(), bytes.size(), &size)) {
        return 1;
    }
    Ours ours(size.width, size.height);
    uint64_t digest = 0;
    int decoded = 0;
    const double cpu = ours.Decode(bytes, units, count, &digest, &decoded);
    std::printf("%.6f %llu %d\n", cpu, static_cast<unsigned long long>(digest), decoded);
    return cpu < 0 ? 1 : 0;
}

// CPU seconds of libxvidcore's decoder, forced to its C routines, over the
// first `count` VOPs.
double DecodeXvid(const std::vector<uint8_t>& stream, int width, int height, int count,
                  int* decoded) {
    xvid_gbl_init_t init;
    std::memset(&init, 0, sizeof(init));
    init.version = XVID_VERSION;
    init.cpu_flags = XVID_CPU_FORCE;
    xvid_global(nullptr, XVID_GBL_INIT, &init, nullptr);
    std::vector<uint8_t> data = stream;
    data.resize(stream.size() + 64, 0);
    std::vector<uint8_t> pic(static_cast<size_t>(width) * height * 3 / 2);
    xvid_dec_create_t create;
    std::memset(&create, 0, sizeof(create));
    create.version = XVID_VERSION;
    if (xvid_decore(nullptr, XVID_DEC_CREATE, &create, nullptr) != 0) {
        return -1.0;
    }
    int ok = 0;
    size_t at = 0;
    const double start = ThreadCpu();
    while (at < stream.size() && ok < count) {
        xvid_dec_frame_t frame;
        std::memset(&frame, 0, sizeof(frame));
        frame.version = XVID_VERSION;
        frame.bitstream = data.data() + at;
        frame.length = static_cast<int>(stream.size() - at);
        frame.output.csp = XVID_CSP_PLANAR;
        frame.output.plane[0] = pic.data();
        frame.output.plane[1] = pic.data() + width * height;
        frame.output.plane[2] = pic.data() + width * height * 5 / 4;
        frame.output.stride[0] = width;
        frame.output.stride[1] = width / 2;
        frame.output.stride[2] = width / 2;
        xvid_dec_stats_t stats;
        std::memset(&stats, 0, sizeof(stats));
        stats.version = XVID_VERSION;
        const int used = xvid_decore(create.handle, XVID_DEC_DECODE, &frame, &stats);
        if (used <= 0) {
            break;
        }
        at += static_cast<size_t>(used);
        ok += stats.type > 0;
    }
    const double t = ThreadCpu() - start;
    xvid_decore(create.handle, XVID_DEC_DESTROY, nullptr, nullptr);
    *decoded = ok;
    return t;
}

struct Case {
    const char* name;
    int width;
    int height;
    bool interlaced;      // the scene's fields woven into pictures
    const char* encoder;  // ffmpeg mpeg4 options
    int frames;           // to begin with; more when ffmpeg is done too soon
};

// A fixed camera's scenes (detail, sensor noise, moving objects, a clock) at
// the sizes and rates cameras send, groups of 50.
constexpr Case kCases[] = {
    {"D1 I/P, 1 Mbit/s", 704, 576, false, "-g 50 -bf 0 -b:v 1M", 1500},
    {"D1 I/P, 4 Mbit/s", 704, 576, false, "-g 50 -bf 0 -b:v 4M", 1000},
    {"D1 two B-VOPs, quarter-sample, four vectors, 2 Mbit/s", 704, 576, false,
     "-g 50 -bf 2 -flags +qpel+mv4 -b:v 2M", 1000},
    {"D1 interlaced, field DCT and motion, two B-VOPs, 3 Mbit/s", 704, 576, true,
     "-g 50 -bf 2 -flags +ildct+ilme -b:v 3M", 1000},
    {"720p two B-VOPs, 4 Mbit/s", 1280, 720, false, "-g 50 -bf 2 -b:v 4M", 500},
    {"1080p I/P, 8 Mbit/s", 1920, 1080, false, "-g 50 -bf 0 -b:v 8M", 300},
};

// The rounds' start-up-free times of each decoder.
struct Times {
    std::vector<double> ours, portable, xvid, ff, ff_c;
};

// The case's stream of `frames` pictures, made once per build tree.
std::string MakeStream(const Case& c, int frames) {
    const std::string dir = orvo::testsupport::FixtureDir("mpeg4_bench");
    const std::string source = orvo::testsupport::CameraScene(c.width, c.height, 25, c.interlaced);
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i \"" + source + "\" -frames:v " +
                            std::to_string(frames) + " -threads 1 -c:v mpeg4 " + c.encoder +
                            " -f m4v ";
    uint64_t digest = 1469598103934665603ull;
    for (unsigned char ch : cmd) {
        digest = (digest ^ ch) * 1099511628211ull;
    }
    char name[32];
    std::snprintf(name, sizeof name, "/%016llx.m4v", static_cast<unsigned long long>(digest));
    const std::string path = dir + name;
    if (dir.empty() || !orvo::testsupport::MakeFixtureOnce(path, [&](const std::string& part) {
            return Run(cmd + "'" + part + "'");
        })) {
        std::fprintf(stderr, "%s: cannot make the stream (ffmpeg needed)\n", c.name);
        return "";
    }
    return path;
}

// The stream's first unit (the headers and the first VOP).
bool WriteCut(const std::vector<uint8_t>& bytes, const std::vector<m4v::Span>& units,
              const std::string& cut) {
    FILE* f = units.empty() ? nullptr : std::fopen(cut.c_str(), "wb");
    const bool written =
        f != nullptr && std::fwrite(bytes.data(), 1, units[0].end, f) == units[0].end;
    if (f != nullptr) {
        std::fclose(f);
    }
    return written;
}

bool RunCase(const std::string& self, const Case& c, double seconds, int rounds, bool all,
             const std::string& dir) {
    const std::string cut = dir + "/cut.m4v";
    int frames = c.frames;
    std::string stream = MakeStream(c, frames);
    std::vector<uint8_t> bytes = ReadAll(stream);
    std::vector<m4v::Span> units = m4v::SplitUnits(bytes.data(), bytes.size());
    if (stream.empty() || !WriteCut(bytes, units, cut)) {
        std::fprintf(stderr, "%s: no stream or no cut\n", c.name);
        return false;
    }
    // Long enough for every side to take `seconds` of CPU in every round:
    // ffmpeg about 1.7 times that when made (ours takes less, the other
    // decoders more, and a round on a less loaded machine less again).
    const double once = Ffmpeg(stream, "") - Ffmpeg(cut, "");
    if (once > 0 && once < seconds * 1.4) {
        frames = (static_cast<int>(frames * seconds * 1.7 / once) + 49) / 50 * 50;
        stream = MakeStream(c, frames);
        bytes = ReadAll(stream);
        units = m4v::SplitUnits(bytes.data(), bytes.size());
        if (stream.empty() || !WriteCut(bytes, units, cut)) {
            std::fprintf(stderr, "%s: no stream or no cut\n", c.name);
            return false;
        }
    }
    m4v::LayerSize size;
    if (!m4v::FindLayerSize(bytes.data(), bytes.size(), &size)) {
        std::fprintf(stderr, "%s: no layer header\n", c.name);
        return false;
    }
    const int width = size.width;
    const int height = size.height;
    Ours chosen(width, height);
    Times t;
    for (int round = 0; round < rounds; ++round) {
        uint64_t digest = 0;
        uint64_t portable_digest = 0;
        uint64_t unused = 0;
        int decoded[5] = {};
        int one[5] = {};
        const double o = chosen.Decode(bytes, units, units.size(), &digest, &decoded[0]);
        const double o1 = chosen.Decode(bytes, units, 1, &unused, &one[0]);
        const double ff = Ffmpeg(stream, "");
        const double ff1 = Ffmpeg(cut, "");
        double p = 0, p1 = 0, x = 0, x1 = 0, ffc = 0, ffc1 = 0;
        portable_digest = digest;
        bool failed = o <= 0 || ff <= 0 || ff1 <= 0 || decoded[0] != frames || one[0] != 1;
        if (all) {
            p = DecodePortable(self, stream, units.size(), &portable_digest, &decoded[1]);
            p1 = DecodePortable(self, cut, 1, &unused, &one[1]);
            x = DecodeXvid(bytes, width, height, frames, &decoded[2]);
            x1 = DecodeXvid(bytes, width, height, 1, &one[2]);
            ffc = Ffmpeg(stream, "-cpuflags 0");
            ffc1 = Ffmpeg(cut, "-cpuflags 0");
            failed = failed || p <= 0 || x <= 0 || ffc <= 0 || ffc1 <= 0 || decoded[1] != frames;
        }
        if (failed) {
            std::fprintf(stderr, "%s: decoding failed (%d of %d frames)\n", c.name, decoded[0],
                         frames);
            return false;
        }
        if (digest != portable_digest) {
            std::fprintf(stderr, "%s: the kernel sets decode differently\n", c.name);
            return false;
        }
        t.ours.push_back(o - o1);
        t.portable.push_back(p - p1);
        t.xvid.push_back(x - x1);
        t.ff.push_back(ff - ff1);
        t.ff_c.push_back(ffc - ffc1);
    }
    std::printf("%s, %dx%d, %d frames, %.1f MB; start-up-free, %d rounds, min / median / max\n",
                c.name, width, height, frames, static_cast<double>(bytes.size()) / 1e6, rounds);
    kReport.Line("ours, chosen kernels:", t.ours, frames - 1);
    kReport.Line("ffmpeg -threads 1:", t.ff, frames - 1);
    if (all) {
        kReport.Line("ours, portable kernels:", t.portable, frames - 1);
        kReport.Line("libxvidcore, C routines:", t.xvid, frames - 1);
        kReport.Line("ffmpeg -threads 1 -cpuflags 0:", t.ff_c, frames - 1);
    }
    kReport.Ratio("time ratio ours / ffmpeg:", t.ours, t.ff);
    if (all) {
        kReport.Ratio("ours / ffmpeg -cpuflags 0:", t.ours, t.ff_c);
        kReport.Ratio("ours / libxvidcore C:", t.ours, t.xvid);
        kReport.Ratio("ours / ours portable:", t.ours, t.portable);
        std::printf("  the two kernel sets' pictures: identical\n");
    }
    if (Least(t.ours) < seconds || Least(t.ff) < seconds) {
        std::printf("  (a side took less than %.1f s of CPU in a round)\n", seconds);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0) {
        return Child(argv[2], static_cast<size_t>(std::atol(argv[3])));
    }
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    const char* only = argc > 2 ? argv[2] : nullptr;
    const bool all = argc <= 3 || std::strcmp(argv[3], "ffmpeg") != 0;
    const double seconds = argc > 4 ? std::atof(argv[4]) : 2.0;
    char dir[] = "/tmp/mpeg4_bench_XXXXXX";
    if (rounds < 1 || seconds <= 0 || mkdtemp(dir) == nullptr) {
        std::fprintf(stderr, "usage: mpeg4_decode_bench [rounds] [only] [all|ffmpeg] [seconds]\n");
        return 2;
    }
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) {
        std::fprintf(stderr, "cannot find this program\n");
        return 2;
    }
    self[n] = '\0';
    std::printf("load average before: %s\n", LoadAverage().c_str());
    bool ok = true;
    for (const Case& c : kCases) {
        if (only == nullptr || std::strstr(c.name, only) != nullptr) {
            ok = RunCase(self, c, seconds, rounds, all, dir) && ok;
            std::fflush(stdout);
        }
    }
    std::printf("load average after: %s\n", LoadAverage().c_str());
    Run(std::string("rm -rf '") + dir + "'");
    return ok ? 0 : 1;
}
