// Time bounds that hold on a loaded machine. A wait may always end late (its
// thread is not run the moment its time comes), never early: a lower bound
// is checked on every try, an upper bound on the best of a few tries. A wait
// that is late by its own fault (a poll in slices, a coarse clock, a wake-up
// that never comes) misses the upper bound on every try.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <limits>
#include <memory>
#include <thread>

namespace orvo::testsupport {

// Runs `once`, which returns how long its try took (in milliseconds) and
// checks what must hold on every try, until a try takes at most `upper` or
// `tries` ran; returns the shortest try.
template <class Once>
int64_t ShortestTry(int tries, int64_t upper, Once once) {
    int64_t best = std::numeric_limits<int64_t>::max();
    for (int i = 0; i < tries && best > upper; ++i) {
        best = std::min<int64_t>(best, once());
    }
    return best;
}

// How many tries a bound gets before it counts as missed.
constexpr int kTimingTries = 5;

// Runs f on a thread of its own and gives its result, or aborts the whole
// run when it has not returned within the limit: a call that hangs (dead
// locked, or waiting on a peer for ever) would otherwise hang the suite.
template <class F>
auto WithinOrAbort(F f, std::chrono::milliseconds limit, const char* what) -> decltype(f()) {
    using R = decltype(f());
    auto done = std::make_shared<std::promise<R>>();
    std::future<R> result = done->get_future();
    std::thread([f, done] { done->set_value(f()); }).detach();
    if (result.wait_for(limit) != std::future_status::ready) {
        // On the test output: a suite may be capturing the standard error.
        std::printf("%s did not return within %lld ms\n", what,
                    static_cast<long long>(limit.count()));
        std::fflush(stdout);
        std::abort();
    }
    return result.get();
}

}  // namespace orvo::testsupport
