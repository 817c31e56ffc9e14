// The display timer's period, measured where the pictures are drawn: on the
// timer thread.
#include <algorithm>

#include "PlayerFixture.h"

namespace {

using testbench::B;

using DisplayTimer = PlayerFixture;

// Median gap between consecutive draws [from, to).
double MedianGapMs(uint32_t from, uint32_t to) {
    std::vector<int64_t> gaps;
    for (uint32_t i = from + 1; i < to; ++i)
        gaps.push_back(B().drawMicros[i].load() - B().drawMicros[i - 1].load());
    std::sort(gaps.begin(), gaps.end());
    return static_cast<double>(gaps[gaps.size() / 2]) / 1000.0;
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
        {"recorded, 25 fps", 1, 25, 40},
        {"recorded, 30 fps", 1, 30, 33},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        B().Reset();
        MP_HANDLE h = Make();
        ASSERT_EQ(Open(h, c.mode), MP_OK);
        ASSERT_EQ(MP_Play(h), MP_OK);
        constexpr uint32_t kFrames = 26;
        ASSERT_EQ(Input(h, Units(testbench::kVideo, 0, kFrames, c.fps)), MP_OK);
        ASSERT_TRUE(WaitFor([] { return B().draws.load() >= kFrames; }, 10000));
        ASSERT_EQ(MP_Stop(h), MP_OK);
        // The timer takes 1 ms off every wait, so a short tick repeats 1 ms early.
        EXPECT_NEAR(MedianGapMs(4, kFrames), c.interval - 1, 2.5);
        EXPECT_EQ(B().drawThreadChanges.load(), 1u) << "one timer thread draws";
        EXPECT_NE(B().drawThread.load(), testbench::ThreadKey());
        MP_Close(h);
    }
}

TEST_F(DisplayTimer, RestartedLiveTimerStaysAtTwentyWithAnUnchangedRate) {
    MP_HANDLE h = Make();
    ASSERT_EQ(Open(h, 0), MP_OK);
    ASSERT_EQ(MP_Play(h), MP_OK);
    ASSERT_EQ(Input(h, Units(testbench::kVideo, 0, 4, 30)), MP_OK);
    ASSERT_TRUE(WaitFor([] { return B().draws.load() >= 4; }));
    ASSERT_EQ(MP_Stop(h), MP_OK);
    ASSERT_EQ(MP_Play(h), MP_OK);
    const uint32_t first = B().draws.load();
    ASSERT_EQ(Input(h, Units(testbench::kVideo, 4, 20, 30)), MP_OK);
    ASSERT_TRUE(WaitFor([&] { return B().draws.load() >= first + 20; }));
    EXPECT_NEAR(MedianGapMs(first + 2, first + 20), 19, 2.5);
}

}  // namespace
