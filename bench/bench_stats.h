// The figures every benchmark reports: the CPU clock of the calling thread,
// and the min / median / max of rounds run side by side and of their ratios.
#pragma once

#include <algorithm>
#include <cstddef>
#include <ctime>
#include <utility>
#include <vector>

namespace bench_stats {

inline double ThreadCpu() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Spread {
    double min, median, max;
};

// The smallest, the median (the upper one of an even count) and the largest
// of the rounds' values; zeros for none.
inline Spread SpreadOf(std::vector<double> v) {
    if (v.empty()) {
        return {0, 0, 0};
    }
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

// a[i] / b[i] of the rounds run side by side.
inline std::vector<double> RatiosOf(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> r;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        r.push_back(a[i] / b[i]);
    }
    return r;
}

// The median of the values (the upper one of an even count); 0 for none.
inline double Median(std::vector<double> v) {
    return SpreadOf(std::move(v)).median;
}

}  // namespace bench_stats
