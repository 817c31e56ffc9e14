// Silence at the real time scale: three 10-second receive time-outs while
// playing end the playback with 200 and one EXCEPTION_PLAYBACK (about 30 s),
// the keep-alives meanwhile every 5 s.
#include "vod_support.h"
#include <testsupport/ScaledClock.h>

using namespace vod_test;
using namespace netsdk;

namespace {

class VodLongTest : public VodFixture {};

TEST_F(VodLongTest, ThirtySecondsOfSilenceEndThePlayback) {
    ASSERT_EQ(orvo::testsupport::ClockScale(), 1u);
    Json pb = RecordingPlayback(1.0);
    pb.set("fault", "silence");
    pb.set("fault_after", 20000);
    const devsim::Device d = AddDevice(pb);
    const LONG user = Login(d);
    Collector c;
    const LONG h = Play(user, c);
    ASSERT_GE(h, 0);
    ASSERT_TRUE(WaitEvent(d, "fault"));
    const auto quiet = std::chrono::steady_clock::now();
    ASSERT_TRUE(Exceptions::Get().Wait(EXCEPTION_PLAYBACK, h, 60s));
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - quiet).count();
    EXPECT_GT(took, 28.0);
    EXPECT_LT(took, 40.0);
    EXPECT_EQ(GetPos(h), 200u);
    EXPECT_EQ(Exceptions::Get().Count(EXCEPTION_PLAYBACK, h), 1u);
    const std::vector<LinkCommand> ka = LinkCommands(d, {0x30109});
    ASSERT_GE(ka.size(), 5u);
    for (size_t i = 1; i < ka.size(); ++i) {
        EXPECT_NEAR(ka[i].t - ka[i - 1].t, 5.0, 0.5) << i;
    }
}

}  // namespace
