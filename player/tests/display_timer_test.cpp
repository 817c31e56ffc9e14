// The display timer's period, measured where the pictures are drawn: on the
// timer thread.
#include <algorithm>
#include <limits>

#include <testsupport/Timing.h>

#include "PlayerFixture.h"

namespace {

using orvo::testsupport::kTimingTries;
using orvo::testsupport::ShortestTry;
using testbench::B;

using DisplayTimer = PlayerFixture;

// The draws [from, to) of one run.
struct Draws {
    uint32_t from = 0, to = 0;
};

// A loaded machine wakes the timer late and may hold a draw up inside its
// tick, which shortens the gap after it; so the mean gap bounds the period
// from below (a late draw lengthens one gap as much as it shortens the next)
// on every run, and the shortest gap bounds it from above (lateness only
// adds) on the best of a few runs. `play` plays one run from a reset bench
// and says which draws to measure.
template <class Play>
void ExpectGaps(double loMs, double hiMs, Play play) {
    const auto at = [](uint32_t i) { return B().drawMicros[i].load(); };
    const int64_t hiUs = static_cast<int64_t>(hiMs * 1000.0);
    const int64_t best = ShortestTry(kTimingTries, hiUs, [&] {
        B().Reset();
        Draws d;
        play(d);
        if (::testing::Test::HasFatalFailure() || d.to < d.from + 2) return int64_t{0};
        int64_t shortest = std::numeric_limits<int64_t>::max();
        for (uint32_t i = d.from + 1; i < d.to; ++i)
            shortest = std::min(shortest, at(i) - at(i - 1));
        const double mean =
            static_cast<double>(at(d.to - 1) - at(d.from)) / (d.to - 1 - d.from) / 1000.0;
        EXPECT_GE(mean, loMs);
        return shortest;
    });
    EXPECT_LE(best, hiUs) << "shortest gap " << static_cast<double>(best) / 1000.0 << " ms";
}

// A timer set to `interval` ms takes 1 ms off every wait, so a short tick
// repeats 1 ms early.
template <class Play>
void ExpectPeriod(double interval, Play play) {
    ExpectGaps(interval - 1 - 2.5, interval - 1 + 4, play);
}

TEST_F(DisplayTimer, PeriodFollowsModeAndFrameRate) {
    struct Case {
        const char* name;
        uint32_t mode;
        float fps;
        double interval;  // ms the timer is set to
    };
    const Case cases[] = {
        {"live, 25 fps keeps 20 ms", 0, 25, 20},
        {"live, 30 fps", 0, 30, 33},
        {"live, 15 fps", 0, 15, 66},
        {"live, 24 fps: the first report always counts", 0, 24, 41},
        {"recorded, 25 fps", 1, 25, 40},
        {"recorded, 30 fps", 1, 30, 33},
        {"live, no frame rate", 0, 0, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectPeriod(c.interval, [&](Draws& d) {
            MP_HANDLE h = Make();
            ASSERT_EQ(Open(h, c.mode), MP_OK);
            ASSERT_EQ(MP_Play(h), MP_OK);
            constexpr uint32_t kFrames = 18;
            ASSERT_EQ(Input(h, Units(testbench::kVideo, 0, kFrames, c.fps)), MP_OK);
            ASSERT_TRUE(WaitFor([] { return B().draws.load() >= kFrames; }, 10000));
            ASSERT_EQ(MP_Stop(h), MP_OK);
            d = {4, kFrames};
            EXPECT_EQ(B().drawThreadChanges.load(), 1u) << "one timer thread draws";
            EXPECT_NE(B().drawThread.load(), testbench::ThreadKey());
            MP_Close(h);
        });
    }
}

TEST_F(DisplayTimer, RestartTakesTheStartPeriodWhenTheRateIsUnchanged) {
    struct Case {
        const char* name;
        uint32_t mode;
        double interval;  // after the restart, at an unchanged 30 fps
    };
    const Case cases[] = {
        {"live: back to 20 ms", 0, 20},
        {"recorded: the reported 33 ms", 1, 33},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectPeriod(c.interval, [&](Draws& d) {
            MP_HANDLE h = Make();
            ASSERT_EQ(Open(h, c.mode), MP_OK);
            ASSERT_EQ(MP_Play(h), MP_OK);
            ASSERT_EQ(Input(h, Units(testbench::kVideo, 0, 4, 30)), MP_OK);
            ASSERT_TRUE(WaitFor([] { return B().draws.load() >= 4; }));
            ASSERT_EQ(MP_Stop(h), MP_OK);
            ASSERT_EQ(MP_Play(h), MP_OK);
            const uint32_t first = B().draws.load();
            ASSERT_EQ(Input(h, Units(testbench::kVideo, 4, 16, 30)), MP_OK);
            ASSERT_TRUE(WaitFor([&] { return B().draws.load() >= first + 16; }));
            d = {first + 2, first + 16};
            ASSERT_EQ(MP_Stop(h), MP_OK);
            MP_Close(h);
        });
    }
}

// A stream that changes to a rate with no usable period: the timer goes back
// to 40 ms, or to its shortest wait, and never calls the display tick back to
// back.
TEST_F(DisplayTimer, UnusableFrameRatesNeverLeaveTheTimerWithoutAWait) {
    struct Case {
        const char* name;
        float fps;
        double lo, hi;  // gaps between draws, ms: the mean's floor, the shortest's ceiling
    };
    // 30 fps (33 ms) and a doubled period stay outside.
    const Case cases[] = {
        {"NaN: 40 ms", std::numeric_limits<float>::quiet_NaN(), 36.5, 43},
        {"infinite: 40 ms", std::numeric_limits<float>::infinity(), 36.5, 43},
        {"negative: 40 ms", -30, 36.5, 43},
        {"2000 fps: about 1 ms", 2000, 0.8, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectGaps(c.lo, c.hi, [&](Draws& d) {
            MP_HANDLE h = Make();
            ASSERT_EQ(Open(h, 0), MP_OK);
            ASSERT_EQ(MP_Play(h), MP_OK);
            // 30 fps first, so that the next period is reported.
            std::vector<uint8_t> data = Units(testbench::kVideo, 0, 3, 30);
            const auto later = Units(testbench::kVideo, 3, 40, c.fps);
            data.insert(data.end(), later.begin(), later.end());
            ASSERT_EQ(Input(h, data), MP_OK);
            ASSERT_TRUE(WaitFor([] { return B().draws.load() >= 14; }, 10000));
            ASSERT_EQ(MP_Stop(h), MP_OK);
            d = {6, 14};
            MP_Close(h);
        });
    }
}

}  // namespace
