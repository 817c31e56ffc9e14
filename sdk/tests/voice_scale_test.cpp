// 512 voice sessions of one login at once; the 513th fails with 46, a
// freed slot starts again, and the logout ends them all.
#include "base/usercontrol/CloseLinkProxy.h"
#include "base/usercontrol/UserCtrl.h"
#include "voice_support.h"

using namespace netsdk;
using namespace voice_test;

namespace {

const auto* const g_logCapture =
    ::testing::AddGlobalTestEnvironment(new logintest::LogCapture({kUser, kPassword}));

class VoiceScaleTest : public VoiceFixture {};

TEST_F(VoiceScaleTest, FiveHundredTwelveSessionsAndNoMore) {
    // Frames typed 02 00 00 00 keep the 512 links from falling silent
    // while the test runs.
    const devsim::Device d =
        AddDevice(Json::object({{"voice", Json::object({{"type2_ms", 2000}})}}));
    const LONG user = Login(d);
    ASSERT_GE(user, 0);
    VoiceData data;
    std::vector<LONG> handles;
    for (int i = 0; i < 512; ++i) {
        const LONG h = NET_DVR_StartVoiceCom_MR_V30(user, 1, &VoiceData::OnData, &data);
        ASSERT_GE(h, 0) << "start " << i << ": " << NET_DVR_GetLastError();
        handles.push_back(h);
    }
    EXPECT_EQ(NET_DVR_StartVoiceCom_MR_V30(user, 1, &VoiceData::OnData, &data), -1);
    EXPECT_EQ(NET_DVR_GetLastError(), 46u);
    EXPECT_EQ(GetUserCtrl()->GetUserLongLinkNumByType(user, 8), 512);
    ASSERT_TRUE(NET_DVR_StopVoiceCom(handles[100]));
    const LONG again = NET_DVR_StartVoiceCom_MR_V30(user, 1, &VoiceData::OnData, &data);
    EXPECT_GE(again, 0) << NET_DVR_GetLastError();
    EXPECT_TRUE(Logout(user));
    EXPECT_EQ(ICloseLinkProxy::RetrieveLongLinkNumByUIDType(UID_LINK_VOICETALK), 0);
    EXPECT_EQ(CVoiceTalkModule::SessionManage().m_sessionCount.load(), 0);
    EXPECT_TRUE(WaitUntil([&] { return Sim().state(d.id)["voice"]["links"].as_int() == 0; }, 30s));
    DrainExceptions();
    for (LONG h : handles) {
        EXPECT_EQ(Exceptions::Get().Count(EXCEPTION_VOICETALK, h), 0u) << h;
    }
}

}  // namespace
