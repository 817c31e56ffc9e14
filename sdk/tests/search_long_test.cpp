// Silence on a search link at the real time scale: six receive time-outs
// of 5 s end the search with 1004 after the files that came.
#include "search_fixture.h"

using namespace netsdk;
using namespace search_test;

namespace {

const auto* const g_logCapture =
    ::testing::AddGlobalTestEnvironment(new logintest::LogCapture({kUser, kPassword}));

class SearchRealScaleTest : public SearchFixture {};

TEST_F(SearchRealScaleTest, ThirtySecondsOfSilenceEndTheSearch) {
    const devsim::Device d = AddRecorder(
        Recordings(4),
        Json::object({{"packet_records", 2}, {"fault_after", 1}, {"fault", "silence"}}));
    const LONG user = Login(d);
    const LONG h = Find(user, DayCond(1));
    ASSERT_GE(h, 0) << NET_DVR_GetLastError();
    const auto start = std::chrono::steady_clock::now();
    const Found f = FindAll(h, 90s);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(f.files.size(), 2u);
    EXPECT_EQ(f.last, 1004);
    EXPECT_EQ(f.results, (std::vector<LONG>{1002, 1004}));
    // Six ticks of 5 s after the last packet.
    EXPECT_GE(waited, 29s);
    EXPECT_LE(waited, 40s);
}

}  // namespace
