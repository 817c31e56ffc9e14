// Decoding speed of the MPEG-4 Part 2 decoder beside ffmpeg -threads 1 with
// and without its SIMD kernels (-cpuflags 0) and beside libxvidcore's
// decoder on its portable C routines, on D1 streams that ffmpeg's mpeg4
// encoder makes from testsrc2: I-VOPs only, I/P groups of 12, groups with two
// B-VOPs, the same with quarter-sample motion and four vectors, and
// interlaced with field DCT and field motion. Run it from a release build:
//
//   mpeg4_decode_bench [frames, default 250] [rounds, default 9] [only]
//
// With `only`, just the streams whose names contain it.
//
// Every decoder runs on one thread. A round times each decoder on the whole
// stream and on a cut of its first VOP (with the headers before it), one
// after the other; the difference is the decoder's start-up-free time for
// the other frames, which takes ffmpeg's process start-up and stream probing
// out of its figure (and treats the others the same way). Prints min /
// median / max over the rounds of each decoder's start-up-free time and of
// the time ratios, and the load average before and after.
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
#include "decode_bench_support.h"
#include "m4v.h"

namespace {

using decode_bench::ChildrenCpu;
using decode_bench::ReadAll;
using decode_bench::Run;
using decode_bench::ThreadCpu;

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

void PrintLine(const char* label, const std::vector<double>& t, int frames) {
    const Spread s = SpreadOf(t);
    std::printf("  %-32s %7.1f fps  %.3f / %.3f / %.3f s\n", label, frames / s.median, s.min,
                s.median, s.max);
}

void PrintRatio(const char* label, const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> r;
    for (size_t i = 0; i < a.size(); ++i) {
        r.push_back(a[i] / b[i]);
    }
    const Spread s = SpreadOf(r);
    std::printf("  %-32s %.2f / %.2f / %.2f\n", label, s.min, s.median, s.max);
}

struct Case {
    const char* name;
    const char* encoder;  // ffmpeg mpeg4 options
};

constexpr Case kCases[] = {
    {"D1 I-VOPs, q 4", "-g 1 -qscale:v 4"},
    {"D1 I/P, groups of 12, q 4", "-g 12 -bf 0 -qscale:v 4"},
    {"D1 two B-VOPs, q 4", "-g 12 -bf 2 -qscale:v 4"},
    {"D1 quarter-sample, four vectors, B", "-g 12 -bf 2 -qscale:v 4 -flags +qpel+mv4"},
    {"D1 interlaced, field DCT and motion, B", "-g 12 -bf 2 -qscale:v 4 -flags +ildct+ilme"},
};

constexpr int kWidth = 704;
constexpr int kHeight = 576;

// The rounds' start-up-free times of each decoder.
struct Times {
    std::vector<double> ours, portable, xvid, ff, ff_c;
};

bool RunCase(const std::string& self, const Case& c, int frames, int rounds,
             const std::string& dir) {
    const std::string stream = dir + "/stream.m4v";
    const std::string cut = dir + "/cut.m4v";
    if (!Run("ffmpeg -v error -y -f lavfi -i testsrc2=size=704x576:rate=25 -frames:v " +
             std::to_string(frames) + " -threads 1 -c:v mpeg4 " + c.encoder + " -f m4v '" + stream +
             "'")) {
        std::fprintf(stderr, "cannot make the stream (ffmpeg needed)\n");
        return false;
    }
    const std::vector<uint8_t> bytes = ReadAll(stream);
    const std::vector<m4v::Span> units = m4v::SplitUnits(bytes.data(), bytes.size());
    FILE* f = units.empty() ? nullptr : std::fopen(cut.c_str(), "wb");
    const bool written =
        f != nullptr && std::fwrite(bytes.data(), 1, units[0].end, f) == units[0].end;
    if (f != nullptr) {
        std::fclose(f);
    }
    if (!written) {
        std::fprintf(stderr, "%s: cannot write the cut\n", c.name);
        return false;
    }
    Ours chosen(kWidth, kHeight);
    Times t;
    for (int round = 0; round < rounds; ++round) {
        uint64_t digest = 0;
        uint64_t portable_digest = 0;
        uint64_t unused = 0;
        int decoded[5] = {};
        int one[5] = {};
        const double o = chosen.Decode(bytes, units, units.size(), &digest, &decoded[0]);
        const double o1 = chosen.Decode(bytes, units, 1, &unused, &one[0]);
        const double p = DecodePortable(self, stream, units.size(), &portable_digest, &decoded[1]);
        const double p1 = DecodePortable(self, cut, 1, &unused, &one[1]);
        const double x = DecodeXvid(bytes, kWidth, kHeight, frames, &decoded[2]);
        const double x1 = DecodeXvid(bytes, kWidth, kHeight, 1, &one[2]);
        const double ff = Ffmpeg(stream, "");
        const double ff1 = Ffmpeg(cut, "");
        const double ffc = Ffmpeg(stream, "-cpuflags 0");
        const double ffc1 = Ffmpeg(cut, "-cpuflags 0");
        if (o <= 0 || p <= 0 || x <= 0 || ff <= 0 || ff1 <= 0 || ffc <= 0 || ffc1 <= 0 ||
            decoded[0] != frames || decoded[1] != frames || one[0] != 1) {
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
    std::printf("%s, %d frames, %.1f MB; start-up-free, %d rounds, min / median / max\n", c.name,
                frames, static_cast<double>(bytes.size()) / 1e6, rounds);
    PrintLine("ours, chosen kernels:", t.ours, frames - 1);
    PrintLine("ours, portable kernels:", t.portable, frames - 1);
    PrintLine("libxvidcore, C routines:", t.xvid, frames - 1);
    PrintLine("ffmpeg -threads 1:", t.ff, frames - 1);
    PrintLine("ffmpeg -threads 1 -cpuflags 0:", t.ff_c, frames - 1);
    PrintRatio("time ratio ours / ffmpeg:", t.ours, t.ff);
    PrintRatio("ours / ffmpeg -cpuflags 0:", t.ours, t.ff_c);
    PrintRatio("ours / libxvidcore C:", t.ours, t.xvid);
    PrintRatio("ours / ours portable:", t.ours, t.portable);
    std::printf("  the two kernel sets' pictures: identical\n");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0) {
        return Child(argv[2], static_cast<size_t>(std::atol(argv[3])));
    }
    const int frames = argc > 1 ? std::atoi(argv[1]) : 250;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
    const char* only = argc > 3 ? argv[3] : nullptr;
    char dir[] = "/tmp/mpeg4_bench_XXXXXX";
    if (frames < 2 || rounds < 1 || mkdtemp(dir) == nullptr) {
        std::fprintf(stderr, "usage: mpeg4_decode_bench [frames, at least 2] [rounds] [only]\n");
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
            ok = RunCase(self, c, frames, rounds, dir) && ok;
        }
    }
    std::printf("load average after: %s\n", LoadAverage().c_str());
    Run(std::string("rm -rf '") + dir + "'");
    return ok ? 0 : 1;
}
