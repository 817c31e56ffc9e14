// Helpers of the decoder benchmarks: the CPU clock of the finished child
// processes, running a shell command and ffmpeg, reading a file, and the
// lines of the rounds' min / median / max and of their ratios.
#pragma once

#include <sys/resource.h>

#include <algorithm>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "bench_stats.h"

namespace decode_bench {

using bench_stats::RatiosOf;
using bench_stats::Spread;
using bench_stats::SpreadOf;

using bench_stats::ThreadCpu;

inline double ChildrenCpu() {
    rusage ru{};
    getrusage(RUSAGE_CHILDREN, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

inline bool Run(const std::string& cmd) {
    return std::system(cmd.c_str()) == 0;
}

inline std::vector<uint8_t> ReadAll(const std::string& path) {
    std::vector<uint8_t> out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return out;
    }
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) {
        out.insert(out.end(), buf, buf + n);
    }
    std::fclose(f);
    return out;
}

// The CPU seconds of `ffmpeg -threads 1` decoding a stream to nothing, with
// `extra` options before the input (such as -cpuflags 0); -1 when it fails.
inline double Ffmpeg(const std::string& stream, const char* extra) {
    const double start = ChildrenCpu();
    if (!Run(std::string("ffmpeg -v error -threads 1 -filter_threads 1 ") + extra + " -i '" +
             stream + "' -f null - </dev/null")) {
        return -1;
    }
    return ChildrenCpu() - start;
}

// The smallest of the rounds' times.
inline double Least(const std::vector<double>& t) {
    return t.empty() ? 0 : *std::min_element(t.begin(), t.end());
}

// The lines a benchmark prints per decoder and per ratio, labels padded to
// `width`.
struct Report {
    FILE* out;
    int width;

    void Line(const char* label, const std::vector<double>& t, int frames) const {
        const Spread s = SpreadOf(t);
        std::fprintf(out, "  %-*s %7.1f fps  %.3f / %.3f / %.3f s\n", width, label,
                     frames / s.median, s.min, s.median, s.max);
    }
    void Ratio(const char* label, const std::vector<double>& a,
               const std::vector<double>& b) const {
        const Spread s = SpreadOf(RatiosOf(a, b));
        std::fprintf(out, "  %-*s %.2f / %.2f / %.2f\n", width, label, s.min, s.median, s.max);
    }
};

}  // namespace decode_bench
