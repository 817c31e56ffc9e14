// 512 playbacks at once against the device simulator: every one starts,
// streams and stops; the 513th start fails with 46 and leaves nothing.
#include <vector>

#include "vod_support.h"

using namespace vod_test;
using namespace netsdk;

namespace {

class VodScaleTest : public VodFixture {};

// Runs f when the scope ends, however it ends.
template <class F>
struct AtExit {
    F f;
    ~AtExit() { f(); }
};
template <class F>
AtExit(F) -> AtExit<F>;

TEST_F(VodScaleTest, FiveHundredTwelvePlaybacksAndNoMore) {
    const devsim::Device d = AddDevice(RecordingPlayback(1.0));
    const LONG user = Login(d);
    std::vector<Collector> c(512);
    std::vector<LONG> h;
    // Whatever ends the test (a failed assertion returns at once), the
    // playbacks it started stop before their collectors go.
    const AtExit stopAll{[&] {
        for (LONG x : h) {
            Stop(x);
        }
    }};
    for (int i = 0; i < 512; ++i) {
        const LONG x = Open(user);
        ASSERT_GE(x, 0) << "playback " << i << ": " << NET_DVR_GetLastError();
        h.push_back(x);
        ASSERT_TRUE(NET_DVR_SetPlayDataCallBack_V40(x, &Collector::OnData, &c[i]));
        c[i].Attached(x);
        ASSERT_TRUE(Control(x, PLAYCTRL_START));
    }
    EXPECT_EQ(Open(user), -1);
    EXPECT_EQ(NET_DVR_GetLastError(), 46u);
    EXPECT_EQ(Sim().log(d.id, 0x30102u).size(), 512u) << "the refused start reached the device";
    for (Collector& x : c) {
        EXPECT_TRUE(x.WaitStreamBytes(1, 60s));
    }
    EXPECT_EQ(CNetVODModule::SessionManage().m_sessionCount.load(), 512);
    for (LONG x : h) {
        EXPECT_TRUE(Stop(x));
    }
    h.clear();
    EXPECT_EQ(CNetVODModule::SessionManage().m_sessionCount.load(), 0);
    // The table is whole again.
    const LONG again = Open(user);
    EXPECT_GE(again, 0) << NET_DVR_GetLastError();
}

}  // namespace
