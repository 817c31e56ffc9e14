// Silence on a voice link at the real time scale: six receive time-outs
// of 5 s, then one 0x8001.
#include "voice_support.h"

using namespace netsdk;
using namespace voice_test;

namespace {

const auto* const g_logCapture =
    ::testing::AddGlobalTestEnvironment(new logintest::LogCapture({kUser, kPassword}));

class VoiceRealScaleTest : public VoiceFixture {};

TEST_F(VoiceRealScaleTest, ThirtySecondsOfSilenceEndTheLink) {
    // Ten frames of the tone, then silence.
    const devsim::Device d =
        AddDevice(Json::object({{"talk_audio", 2},
                                {"voice", Json::object({{"file", FixturePath("tone.al")},
                                                        {"fault_after", 10},
                                                        {"fault", "silence"}})}}));
    const LONG user = Login(d);
    VoiceData data;
    const LONG h = Start(user, &data);
    ASSERT_GE(h, 0) << NET_DVR_GetLastError();
    ASSERT_TRUE(data.WaitPieces(10));
    const auto silent = std::chrono::steady_clock::now();
    ASSERT_TRUE(Exceptions::Get().Wait(EXCEPTION_VOICETALK, h, 60s));
    const auto waited = std::chrono::steady_clock::now() - silent;
    // The limit of 6 times the 5-second receive time-out.
    EXPECT_GE(waited, 29s);
    EXPECT_LE(waited, 40s);
    EXPECT_EQ(Exceptions::Get().Events(h)[0].user, user);
    WaitLinkClosed(d);
    EXPECT_TRUE(Stop(h));
    DrainExceptions();
    EXPECT_EQ(Exceptions::Get().Count(EXCEPTION_VOICETALK, h), 1u);
}

}  // namespace
