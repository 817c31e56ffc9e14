// Decoding speed of the private-stream H.264 decoder on rewrapped x264
// streams beside ffmpeg -threads 1 decoding the x264 originals, with and
// without its SIMD kernels (-cpuflags 0). ffmpeg's start-up is measured on a
// one-picture run of the same stream and taken off. Run it from a release
// build:
//
//   xz264_decode_bench [frames, default 250]
//
// Prints frames per second of each decoder and the time ratios per stream.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <xz264/XZ264Decoder.h>
#include <testsupport/Xz264Groups.h>
#include <testsupport/Xz264Streams.h>

namespace {

double ThreadCpu() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double ChildrenCpu() {
    rusage ru{};
    getrusage(RUSAGE_CHILDREN, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

// Best of three runs of ffmpeg over the stream; `input` options go before
// the stream, `output` options (a picture count) behind it.
double Ffmpeg(const std::string& stream, const std::string& input, const std::string& output) {
    double best = -1;
    for (int run = 0; run < 3; ++run) {
        const double start = ChildrenCpu();
        const std::string cmd = "ffmpeg -v error -threads 1 " + input + " -i '" + stream + "' " +
                                output + " -f null - </dev/null";
        if (std::system(cmd.c_str()) != 0) {
            return -1;
        }
        const double t = ChildrenCpu() - start;
        best = best < 0 || t < best ? t : best;
    }
    return best;
}

// Best of three decodes of all groups, thread CPU seconds.
double Ours(const xz264test::Recipe& r, const std::vector<xz264test::Group>& groups) {
    double best = -1;
    for (int run = 0; run < 3; ++run) {
        xz264test::Decoder dec(r.width, r.height);
        if (!dec.ok()) {
            return -1;
        }
        const double start = ThreadCpu();
        for (const xz264test::Group& g : groups) {
            if (dec.Decode(g, nullptr) <= 0) {
                return -1;
            }
        }
        const double t = ThreadCpu() - start;
        best = best < 0 || t < best ? t : best;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 250;
    // The decoder's console lines would cost more than the decoding.
    std::freopen("/dev/null", "w", stdout);
    const xz264test::Recipe recipes[] = {
        {"bench_cif_b2", "pan", 352, 288, frames, 2, 25},
        {"bench_d1_ippp", "pan", 704, 576, frames, 0, 25},
        {"bench_d1_b2", "pan", 704, 576, frames, 2, 25},
    };
    for (const xz264test::Recipe& r : recipes) {
        const xz264test::StreamFiles f = xz264test::MakeStream(r);
        if (!f.ok) {
            std::fprintf(stderr, "cannot make %s: %s\n", r.name.c_str(), f.error.c_str());
            return 1;
        }
        const std::vector<xz264test::Group> groups = xz264test::ReadGroups(f.groups);
        const double ours = Ours(r, groups);
        const double start_up = Ffmpeg(f.h264, "", "-frames:v 1");
        const double ff = Ffmpeg(f.h264, "", "") - start_up;
        const double start_up_c = Ffmpeg(f.h264, "-cpuflags 0", "-frames:v 1");
        const double ff_c = Ffmpeg(f.h264, "-cpuflags 0", "") - start_up_c;
        if (ours <= 0 || start_up <= 0 || start_up_c <= 0 || ff <= 0 || ff_c <= 0) {
            std::fprintf(stderr, "%s: a decoder failed\n", r.name.c_str());
            return 1;
        }
        std::fprintf(stderr, "%s (%dx%d, %d pictures, %d B per group)\n", r.name.c_str(), r.width,
                     r.height, frames, r.bframes);
        std::fprintf(stderr, "  ours:                          %7.1f fps (%.3f s)\n", frames / ours,
                     ours);
        std::fprintf(stderr, "  ffmpeg -threads 1:             %7.1f fps (%.3f s)\n", frames / ff,
                     ff);
        std::fprintf(stderr, "  ffmpeg -threads 1 -cpuflags 0: %7.1f fps (%.3f s)\n", frames / ff_c,
                     ff_c);
        std::fprintf(stderr, "  time ratio ours / ffmpeg: %.2f; ours / ffmpeg -cpuflags 0: %.2f\n",
                     ours / ff, ours / ff_c);
    }
    return 0;
}
